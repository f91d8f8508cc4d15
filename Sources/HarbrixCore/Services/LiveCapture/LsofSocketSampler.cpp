/*
 * Turns the text that lsof and nettop print into socket records and per-process byte totals. The
 * sampler finds an executable, runs it under a time limit and hands its whole output to the field
 * parser, which walks it line by line and splits each end of a connection into host and port. The
 * nettop parser works on its own input and shares only the line and number helpers. The parsers
 * keep their state in local variables, so nothing carries over from one call to the next, and
 * malformed input is dropped or given a default instead of raising an error.
 */
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "JelkKit/Platform/JelkBinaryLocator.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <charconv>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

// A decimal integer with an optional sign and nothing else.
template <typename Integer> std::optional<Integer> parseInteger(std::string_view text) {
    // std::from_chars accepts a minus but not a plus, so the plus is removed by hand. The second
    // sign check keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    Integer value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow shows up in ec, trailing text as a ptr short of the end: "80a" is refused, not read
    // as 80.
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The views point into the caller's text, which must outlive them. A last line without a newline
// is kept too.
std::vector<std::string_view> nonEmptyLineViews(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (newline == std::string_view::npos) {
            break;
        }
        text.remove_prefix(newline + 1);
    }
    return lines;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string uppercasedASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

} // namespace

// Brackets are handled first because an IPv6 address has colons of its own: "[::1]:443" gives
// "::1" and 443, and "[::1]:*" gives "::1" with no port.
std::pair<std::string, std::optional<std::int64_t>> LiveSocketMonitorService::splitHostPort(const std::string& text) {
    const std::string trimmed = jelkTrimmed(text);
    if (!trimmed.empty() && trimmed.front() == '[') {
        const auto close = trimmed.find(']');
        if (close != std::string::npos) {
            std::string host = trimmed.substr(1, close - 1);
            const std::string_view rest = std::string_view(trimmed).substr(close + 1);
            std::optional<std::int64_t> port;
            if (!rest.empty() && rest.front() == ':') {
                port = parseInteger<std::int64_t>(rest.substr(1));
            }
            return {std::move(host), port};
        }
    }
    const auto colon = trimmed.rfind(':');
    if (colon != std::string::npos) {
        if (const auto port = parseInteger<std::int64_t>(std::string_view(trimmed).substr(colon + 1))) {
            return {trimmed.substr(0, colon), port};
        }
    }
    return {trimmed, std::nullopt};
}

// Each line is a one-character tag and its value. A socket's state line can follow its name, so a
// socket is held back until a later line or the end of the output shows that it is complete.
std::vector<RawSocketRecord> LiveSocketMonitorService::parseLsofFieldOutput(const std::string& output) {
    std::vector<RawSocketRecord> records;
    std::int32_t pid = 0;
    std::string command;
    std::string name;
    std::string state;
    BrixTransportProtocol protocol = BrixTransportProtocol::tcp;

    auto flush = [&] {
        if (pid <= 0 || name.empty()) {
            return;
        }
        const auto arrow = name.find("->");
        if (arrow != std::string::npos) {
            // A name with a second arrow has no clear split into two ends and gives no record.
            if (name.find("->", arrow + 2) == std::string::npos) {
                const auto [localHost, localPort] = splitHostPort(name.substr(0, arrow));
                const auto [remoteHost, remotePort] = splitHostPort(name.substr(arrow + 2));
                if (!remoteHost.empty()) {
                    records.push_back(RawSocketRecord{pid, command, protocol, localHost, localPort, remoteHost,
                                                      remotePort, state.empty() ? "ESTABLISHED" : state,
                                                      BrixRuleDirection::outbound});
                }
            }
        } else if (uppercasedASCII(state) == "LISTEN") {
            const auto [host, port] = splitHostPort(name);
            if (port) {
                records.push_back(RawSocketRecord{pid, command, protocol, host.empty() ? "*" : host, port,
                                                  host.empty() ? "0.0.0.0" : host, port, "LISTEN",
                                                  BrixRuleDirection::inbound});
            }
        }
        // The process, command and protocol stay set, since the next socket may belong to the same
        // ones.
        name.clear();
        state.clear();
    };

    for (const std::string_view line : nonEmptyLineViews(output)) {
        const char tag = line.front();
        const std::string value(line.substr(1));
        switch (tag) {
        case 'p':
            // The held socket must be written before pid changes, or it would be credited to the
            // next process.
            flush();
            // An unreadable pid becomes 0, which makes flush skip the sockets that follow until a
            // valid process line.
            pid = parseInteger<std::int32_t>(value).value_or(0);
            command.clear();
            break;
        case 'c':
            command = value;
            break;
        case 'P':
            flush();
            protocol = uppercasedASCII(value).find("UDP") != std::string::npos ? BrixTransportProtocol::udp
                                                                               : BrixTransportProtocol::tcp;
            break;
        case 'n':
            if (!name.empty()) {
                flush();
            }
            name = value;
            break;
        case 'T':
            // Other TCP details, such as queue sizes, use this tag too; only the state is kept.
            if (value.rfind("ST=", 0) == 0) {
                state = value.substr(3);
            }
            break;
        default:
            break;
        }
    }
    // No further line follows the last socket to push it out.
    flush();
    return records;
}

std::map<std::int32_t, ProcessByteTotals> LiveSocketMonitorService::parseNettopTotals(const std::string& output) {
    std::map<std::int32_t, ProcessByteTotals> totals;
    for (const std::string_view line : nonEmptyLineViews(output)) {
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        for (;;) {
            const auto comma = rest.find(',');
            fields.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
        if (fields.size() < 4) {
            continue;
        }
        const std::string process = jelkTrimmed(fields[1]);
        // The last dot is used since a process name may contain dots: "my.app.512" gives pid 512.
        const auto dot = process.rfind('.');
        if (dot == std::string::npos) {
            continue;
        }
        const auto pid = parseInteger<std::int32_t>(std::string_view(process).substr(dot + 1));
        if (!pid || *pid < 1) {
            continue;
        }
        // A later row for the same pid replaces the earlier one and is not added to it. An
        // unreadable count becomes 0.
        totals[*pid] = ProcessByteTotals{parseInteger<std::int64_t>(jelkTrimmed(fields[2])).value_or(0),
                                         parseInteger<std::int64_t>(jelkTrimmed(fields[3])).value_or(0)};
    }
    return totals;
}

LsofSocketSampler::LsofSocketSampler(JelkProcessRunning& runner, std::chrono::milliseconds timeLimit,
                                     std::optional<std::filesystem::path> lsofPath)
    : runner_(runner), timeLimit_(timeLimit), lsofPath_(std::move(lsofPath)) {}

// No result means there is no lsof to run; an empty sample means it ran or was tried without
// usable output. A configured path that is not executable does not fall back to the search.
std::optional<SocketSample> LsofSocketSampler::sample() {
    const std::optional<std::filesystem::path> lsof = lsofPath_ ? lsofPath_ : JelkBinaryLocator::locate("lsof");
    if (!lsof || ::access(lsof->c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    JelkProcessResult result;
    try {
        // The -n and -P options keep addresses and ports numeric. With service names in place of
        // numbers, splitHostPort would find no port and listeners would be lost.
        result = runner_.run(JelkProcessRequest{.executable = *lsof,
                                                .arguments = {"-i", "-n", "-P", "-F", "pcnPtT"},
                                                .captureFullStdout = true,
                                                .timeLimit = timeLimit_});
    } catch (const std::exception&) {
        return SocketSample{}; // failed to start, or hung past the time limit: no sockets this time
    }
    // lsof can exit with an error and still have listed sockets, so a failure counts only when
    // nothing was printed.
    if (result.exitCode != 0 && result.stdout.empty()) {
        return SocketSample{};
    }
    return SocketSample{LiveSocketMonitorService::parseLsofFieldOutput(result.stdoutString()), std::nullopt};
}
