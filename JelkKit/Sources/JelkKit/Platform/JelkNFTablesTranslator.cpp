#include "JelkKit/Platform/JelkNFTablesTranslator.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace JelkNFTablesTranslator {
namespace {

// nft refuses longer rule comments.
constexpr std::size_t maxCommentBytes = 127;
// Offending lines are quoted in error messages up to this length.
constexpr std::size_t maxQuotedLineBytes = 160;

struct Address {
    int family = 0;   // 4 or 6
    std::string text; // canonical: the network address, then "/prefix" unless it names one host
};

bool isValidTableName(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(separator, start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return pieces;
}

std::vector<std::string_view> splitWhitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

// A decimal integer with an optional sign, as the anchor generator accepts prefix lengths.
std::optional<long long> parseSignedDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Address> formatAddress(int family, std::array<unsigned char, 16> bytes, long long prefix) {
    const int bits = family == 4 ? 32 : 128;
    if (prefix < 0 || prefix > bits) {
        return std::nullopt;
    }
    // Host bits are cleared, as pf does for a block written with them set.
    const std::size_t byteCount = static_cast<std::size_t>(bits / 8);
    for (std::size_t i = 0; i < byteCount; ++i) {
        const long long first = static_cast<long long>(i) * 8;
        if (first >= prefix) {
            bytes[i] = 0;
        } else if (first + 8 > prefix) {
            bytes[i] &= static_cast<unsigned char>(0xFFu << (8 - (prefix - first)));
        }
    }
    char buffer[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(family == 4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer) == nullptr) {
        return std::nullopt;
    }
    Address address{family, buffer};
    if (prefix != bits) {
        address.text.push_back('/');
        address.text += std::to_string(prefix);
    }
    return address;
}

std::optional<Address> parsePlainAddress(const std::string& text, long long prefix, bool prefixGiven) {
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
        return formatAddress(4, bytes, prefixGiven ? prefix : 32);
    }
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
        return formatAddress(6, bytes, prefixGiven ? prefix : 128);
    }
    return std::nullopt;
}

// A target as the anchor generator lets it through: an address, or a block written as address, slash and prefix
// where the address may carry brackets or a zone (the zone is dropped: a block matches on every interface).
std::optional<Address> parseAddressToken(std::string_view token) {
    if (token.find('/') != std::string_view::npos) {
        const auto pieces = splitDroppingEmpty(token, '/');
        if (pieces.size() != 2) {
            return std::nullopt;
        }
        const auto prefix = parseSignedDecimal(pieces[1]);
        if (!prefix) {
            return std::nullopt;
        }
        std::string_view first = pieces[0];
        if (first.size() >= 2 && first.front() == '[' && first.back() == ']') {
            first = first.substr(1, first.size() - 2);
        }
        first = first.substr(0, first.find('%'));
        return parsePlainAddress(std::string(first), *prefix, true);
    }
    return parsePlainAddress(std::string(token), 0, false);
}

struct PortSpec {
    std::string text; // "443" or "8000-8080"
};

std::optional<long long> parsePortNumber(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    const long long value = std::stoll(std::string(text));
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

std::optional<PortSpec> parsePort(std::string_view token) {
    const std::size_t colon = token.find(':');
    if (colon == std::string_view::npos) {
        const auto port = parsePortNumber(token);
        if (!port) {
            return std::nullopt;
        }
        return PortSpec{std::to_string(*port)};
    }
    auto low = parsePortNumber(token.substr(0, colon));
    auto high = parsePortNumber(token.substr(colon + 1));
    if (!low || !high) {
        return std::nullopt;
    }
    if (*low > *high) {
        std::swap(low, high);
    }
    if (*low == *high) {
        return PortSpec{std::to_string(*low)};
    }
    return PortSpec{std::to_string(*low) + "-" + std::to_string(*high)};
}

// The rule's name as an nft comment: hidden characters show as the views show them ("\u{202E}"; nft takes a
// backslash literally), a quote cannot end the string, and the length stays under nft's limit without cutting a
// character or an escape in half.
std::string commentClause(std::string_view comment) {
    std::string cleaned = jelkVisiblePlainText(comment);
    std::replace(cleaned.begin(), cleaned.end(), '"', '\'');
    cleaned = jelkTrimmed(cleaned);
    if (cleaned.size() > maxCommentBytes) {
        std::size_t cut = maxCommentBytes;
        while (cut > 0 && (static_cast<unsigned char>(cleaned[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        cleaned.resize(cut);
        const std::size_t escape = cleaned.rfind("\\u{");
        if (escape != std::string::npos && cleaned.find('}', escape) == std::string::npos) {
            cleaned.resize(escape);
        }
        cleaned = jelkTrimmed(cleaned);
    }
    if (cleaned.empty()) {
        return {};
    }
    return " comment \"" + cleaned + "\"";
}

bool isControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The offending text for a message: at most maxQuotedLineBytes of it, cut between characters, with every control
// byte shown as an escape ("\x00"), so the message shows exactly what was refused.
std::string quoted(std::string_view line) {
    std::size_t cut = std::min(line.size(), maxQuotedLineBytes);
    while (cut > 0 && cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    std::string text = "\"";
    for (const char c : line.substr(0, cut)) {
        if (isControlByte(c)) {
            static constexpr char digits[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        } else {
            text += c;
        }
    }
    return text + (cut < line.size() ? "…\"" : "\"");
}

enum class Direction { out, in, both };

struct Chains {
    std::vector<std::string> output;
    std::vector<std::string> input;
    int blockRuleCount = 0;

    void add(Direction direction, const std::string& rule, bool isBlock) {
        if (direction != Direction::in) {
            output.push_back(rule);
            blockRuleCount += isBlock ? 1 : 0;
        }
        if (direction != Direction::out) {
            input.push_back(rule);
            blockRuleCount += isBlock ? 1 : 0;
        }
    }
};

// Translates one statement (its words, comment removed). Returns an error message, empty on success.
std::string translateStatement(const std::vector<std::string_view>& words, std::string_view comment, Chains& chains) {
    using Words = std::vector<std::string_view>;
    if (words == Words{"pass", "quick", "on", "lo", "all"}) {
        return {}; // loopback always passes: every chain starts by accepting it
    }
    if (words.size() < 3 || words[0] != "block" || words[1] != "drop") {
        return "unsupported statement";
    }
    std::size_t next = 2;
    Direction direction = Direction::both;
    if (words[next] == "out" || words[next] == "in") {
        direction = words[next] == "out" ? Direction::out : Direction::in;
        ++next;
    }
    const Words rest(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    if (rest == Words{"quick", "on", "!lo", "all"}) {
        if (direction != Direction::in) {
            chains.output.push_back("oifname != \"lo\" drop");
            ++chains.blockRuleCount;
        }
        if (direction != Direction::out) {
            chains.input.push_back("iifname != \"lo\" drop");
            ++chains.blockRuleCount;
        }
        return {};
    }
    if (!(rest.size() == 7 || rest.size() == 9) || rest[0] != "quick" || rest[1] != "proto" || rest[3] != "from" ||
        rest[5] != "to" || (rest.size() == 9 && rest[7] != "port")) {
        return "unsupported statement";
    }
    const std::string_view protocol = rest[2];
    if (protocol != "tcp" && protocol != "udp") {
        return "unsupported protocol " + quoted(protocol);
    }
    std::optional<Address> source;
    std::optional<Address> destination;
    if (rest[4] != "any" && !(source = parseAddressToken(rest[4]))) {
        return "invalid address " + quoted(rest[4]);
    }
    if (rest[6] != "any" && !(destination = parseAddressToken(rest[6]))) {
        return "invalid address " + quoted(rest[6]);
    }
    if (source && destination && source->family != destination->family) {
        return "source and destination belong to different address families";
    }
    std::optional<PortSpec> port;
    if (rest.size() == 9 && !(port = parsePort(rest[8]))) {
        return "invalid port " + quoted(rest[8]);
    }

    std::string rule;
    const auto familyWord = [](const Address& address) { return address.family == 4 ? "ip" : "ip6"; };
    if (source) {
        rule += std::string(familyWord(*source)) + " saddr " + source->text + " ";
    }
    if (destination) {
        rule += std::string(familyWord(*destination)) + " daddr " + destination->text + " ";
    }
    if (port) {
        rule += std::string(protocol) + " dport " + port->text + " ";
    } else {
        rule += "meta l4proto " + std::string(protocol) + " ";
    }
    rule += "drop" + commentClause(comment);
    chains.add(direction, rule, true);
    return {};
}

void appendChain(std::string& script, const char* name, const char* hook, const char* loopbackMatch,
                 const std::vector<std::string>& rules) {
    script += "\tchain ";
    script += name;
    script += " {\n\t\ttype filter hook ";
    script += hook;
    script += " priority filter; policy accept;\n\t\t";
    script += loopbackMatch;
    script += " \"lo\" accept\n";
    for (const auto& rule : rules) {
        script += "\t\t" + rule + "\n";
    }
    script += "\t}\n";
}

} // namespace

Translation translateAnchor(std::string_view anchorText, std::string_view tableName) {
    Translation translation;
    if (!isValidTableName(tableName)) {
        translation.errorMessage = "invalid table name " + quoted(tableName);
        return translation;
    }
    if (!jelkIsValidUTF8(anchorText)) {
        translation.errorMessage = "the anchor text is not valid UTF-8";
        return translation;
    }
    Chains chains;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < anchorText.size()) {
        std::size_t end = anchorText.find('\n', start);
        if (end == std::string_view::npos) {
            end = anchorText.size();
        }
        std::string_view line = anchorText.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t hash = line.find('#');
        const std::string_view statement = line.substr(0, hash);
        const std::string_view comment = hash == std::string_view::npos ? std::string_view{} : line.substr(hash + 1);
        const auto words = splitWhitespace(statement);
        if (words.empty()) {
            continue;
        }
        // A NUL would end an address early for the system's parsers, so the kernel would get something other than
        // what the text says; no control byte belongs inside a word.
        const bool hasControlByte = std::any_of(words.begin(), words.end(), [](std::string_view word) {
            return std::any_of(word.begin(), word.end(), isControlByte);
        });
        const std::string error =
            hasControlByte ? "control character in a word" : translateStatement(words, comment, chains);
        if (!error.empty()) {
            translation.errorMessage = "line " + std::to_string(lineNumber) + ": " + error + ": " + quoted(line);
            return translation;
        }
    }

    const std::string table = "table inet " + std::string(tableName);
    std::string script = table + "\ndelete " + table + "\n" + table + " {\n";
    appendChain(script, "output", "output", "oifname", chains.output);
    appendChain(script, "input", "input", "iifname", chains.input);
    script += "}\n";
    translation.script = std::move(script);
    translation.blockRuleCount = chains.blockRuleCount;
    return translation;
}

std::string deleteTableScript(std::string_view tableName) {
    const std::string table = "table inet " + std::string(tableName);
    return table + "\ndelete " + table + "\n";
}

} // namespace JelkNFTablesTranslator
