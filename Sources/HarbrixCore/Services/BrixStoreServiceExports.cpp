// The policy store's exports: the audit CSV and the Markdown security report.

#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Utilities/JelkEscaping.h"
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"

#include <algorithm>
#include <chrono>
#include <ctime>

std::string BrixStoreService::exportAuditCSV(const std::vector<FirewallAuditEvent>& events) {
    // The kernel's enforcement comes last, so that readers of the older columns find them where they were; it is
    // empty for events recorded before it was kept.
    std::string text = "Timestamp,Process,BundleID,Signature,Direction,Protocol,Endpoint,Port,Region,Provider,Verdict,"
                       "Rule,Threat,KernelEnforcement\n";
    for (const auto& event : events) {
        const std::string values[] = {
            jelkISO8601String(event.timestamp),
            event.processName,
            event.bundleIdentifier,
            rawValue(event.signatureStatus),
            rawValue(event.direction),
            displayLabel(event.transportProtocol),
            event.remoteEndpoint,
            event.remotePort ? std::to_string(*event.remotePort) : std::string(),
            event.regionCode,
            event.providerLabel,
            event.verdict.localizedBadge(JelkLanguage::en),
            event.matchedRuleName,
            event.threatCategory ? rawValue(*event.threatCategory) : std::string(),
            event.kernelEnforcement ? rawValue(*event.kernelEnforcement) : std::string(),
        };
        bool first = true;
        for (const auto& value : values) {
            text += first ? "" : ",";
            text += JelkByteFormatter::csvSafeField(value);
            first = false;
        }
        text += '\n';
    }
    return text;
}

namespace {

// Appends the visible form of a control character; true when `c` was one.
bool appendControlReplacement(std::string& out, unsigned char c) {
    if (c == '\n') {
        out += "\\n";
    } else if (c == '\r') {
        out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
        out += "\xEF\xBF\xBD"; // U+FFFD
    } else {
        return false;
    }
    return true;
}

// An outside value as plain Markdown text: characters that could open emphasis, links, code, strike-through or a
// table cell are backslash-escaped, HTML metacharacters become entities, line breaks show as "\n".
std::string markdownText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (appendControlReplacement(out, c)) {
            continue;
        }
        if (jelkAppendHTMLEntity(out, ch, JelkHTMLApostrophe::escaped)) {
            continue;
        }
        switch (ch) {
        case '\\':
        case '`':
        case '*':
        case '_':
        case '[':
        case ']':
        case '|':
        case '~':
            out += '\\';
            out += ch;
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// An outside value as a code span. Inside a code span neither markup nor HTML is interpreted and backslash escapes
// do not work, so the span is fenced by more backquotes than any run inside the value; only the table's cell
// separator needs its escape, which tables honour inside code spans too.
std::string markdownCode(std::string_view value) {
    std::string body;
    size_t longestRun = 0;
    size_t run = 0;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        run = ch == '`' ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
        if (appendControlReplacement(body, c)) {
            continue;
        }
        if (ch == '|') {
            body += "\\|";
        } else {
            body += ch;
        }
    }
    const std::string fence(longestRun + 1, '`');
    const bool allSpaces = body.find_first_not_of(' ') == std::string::npos;
    const bool pad = !body.empty() && (body.front() == '`' || body.back() == '`' ||
                                       (!allSpaces && body.front() == ' ' && body.back() == ' '));
    return fence + (pad ? " " : "") + body + (pad ? " " : "") + fence;
}

std::string localClockTime(jelk::TimePoint date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(jelkTruncatedToSeconds(date));
    ::tzset();
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return "";
    }
    char buffer[16];
    const size_t length = std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return std::string(buffer, length);
}

} // namespace

std::string BrixStoreService::exportMarkdownSecurityReport(const BrixPolicySnapshot& snapshot,
                                                           const BrixStatistics& stats,
                                                           const std::vector<FirewallAuditEvent>& events,
                                                           jelk::TimePoint generatedAt) {
    std::string profileName = "Default";
    for (const auto& profile : snapshot.profiles) {
        if (profile.id == snapshot.settings.activeProfileID) {
            profileName = profile.name;
            break;
        }
    }
    std::string text;
    auto line = [&text](const std::string& content) {
        text += content;
        text += '\n';
    };
    line("# Harbrix Security & Firewall Audit Report");
    line("");
    line("- **Generated:** " + jelkISO8601String(generatedAt));
    line("- **Operation Mode:** " + rawValue(snapshot.settings.operationMode));
    line("- **Active Profile:** " + markdownText(profileName));
    line("- **Privacy Posture Score:** " + std::to_string(stats.privacyScore) + " / 100");
    line("- **Active Custom Rules:** " + std::to_string(snapshot.rules.size()));
    line("- **Active Privacy Packs:** " + std::to_string(snapshot.settings.enabledPackIDs.size()));
    line("");
    line("## Summary Metrics");
    line("| Metric | Count |");
    line("|---|---|");
    line("| Allowed Connections | " + std::to_string(stats.allowedCount) + " |");
    line("| Blocked Connections | " + std::to_string(stats.blockedCount) + " |");
    line("| Telemetry / Trackers Caught | " + std::to_string(stats.telemetryCaughtCount) + " |");
    line("| Unsigned Outbound Flows | " + std::to_string(stats.unsignedFlowCount) + " |");
    line("| Listening Inbound Ports | " + std::to_string(stats.listeningPortsCount) + " |");
    line("");
    line("## Recent Security Events (Top 30)");
    line("| Time | Process | Endpoint | Region | Verdict | Rule | Kernel Enforcement |");
    line("|---|---|---|---|---|---|---|");
    const size_t shown = std::min<size_t>(events.size(), 30);
    for (size_t i = 0; i < shown; ++i) {
        const auto& event = events[i];
        const std::string endpoint =
            event.remotePort ? event.remoteEndpoint + ":" + std::to_string(*event.remotePort) : event.remoteEndpoint;
        line("| " + localClockTime(event.timestamp) + " | " + markdownCode(event.processName) + " | " +
             markdownCode(endpoint) + " | " + markdownText(event.regionCode) + " | " +
             markdownText(event.verdict.localizedBadge(JelkLanguage::en)) + " | " +
             markdownText(event.matchedRuleName) + " | " +
             (event.kernelEnforcement ? rawValue(*event.kernelEnforcement) : std::string()) + " |");
    }
    return text;
}
