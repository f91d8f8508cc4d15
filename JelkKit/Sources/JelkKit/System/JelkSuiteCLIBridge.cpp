/*
 * Turns suite commands into runs of the applications' command-line tools and reports each run as
 * one result. A command envelope is mapped to an application and an argument list, the tool's
 * executable is looked up, the process runner executes it under a time limit, and a one-line
 * summary is drawn from its output. Raw calls skip the mapping and bring their own arguments, but
 * share the same execution step. No state is kept between calls. A separate pair of functions
 * names and posts the notification that an application's data has changed.
 */
#include "JelkKit/System/JelkSuiteCLIBridge.h"

#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Platform/JelkDistributedNotifications.h"
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <chrono>
#include <cmath>

namespace {

using Kind = JelkSuiteCommandKind;

// Makes a missing value and a blank one the same thing: "  " gives nullopt and " x " gives "x".
// The mapping below relies on this, so an optional that is set there holds real text.
std::optional<std::string> present(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    auto trimmed = jelkTrimmed(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<std::string> firstOf(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a ? a : b;
}

std::string trimmedText(const std::string& text) {
    return jelkTrimmed(text);
}

// Horizontal white space only (spaces and tabs), for the blank-line test of summaries.
bool hasVisibleCharacters(const std::string& line) {
    for (const char c : line) {
        if (c != ' ' && c != '\t') {
            return true;
        }
    }
    return false;
}

// Splits at every line break the summary rule knows: LF, VT, FF, CR, CR LF, NEL, LS, PS.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f') {
            breakLength = 1;
        } else if (c == '\r') {
            breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            breakLength = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            breakLength = 3;
        }
        if (breakLength > 0) {
            if (!current.empty()) {
                lines.push_back(current);
            }
            current.clear();
            // The loop's own increment supplies the last step, so a three-byte break adds 2 here.
            // "a\r\nb" gives "a" and "b", and empty pieces between breaks are not kept.
            i += breakLength - 1;
        } else {
            current.push_back(text[i]);
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

// Shared by runCLI and runRawCLI. A tool that ran gives its own exit code, and zero alone counts
// as success. A standard exception from the runner is turned into a failed result instead of
// reaching the caller.
JelkSuiteCommandResult runExecutable(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                     double timeoutSeconds, JelkProcessRunning& runner) {
    const std::string binaryName = executable.filename().string();
    // The time limit is at least one second and finite; the runner escalates from SIGTERM to SIGKILL itself, so a
    // tool that ignores the request to stop cannot hang the caller.
    double seconds = std::isfinite(timeoutSeconds) ? std::max(timeoutSeconds, 1.0) : 1.0;
    // The cap keeps the conversion to milliseconds in range: at most 1.0e12, which fits a long
    // long. A limit of 0.25 has already become 1 second, giving 1000 ms.
    seconds = std::min(seconds, 1.0e9);
    JelkProcessRequest request{
        .executable = executable,
        .arguments = arguments,
        .captureFullStdout = true,
        .cancellation = std::make_shared<JelkProcessCancellation>(),
        .timeLimit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)),
    };
    try {
        const auto result = runner.run(request);
        JelkSuiteCommandResult outcome;
        outcome.stdout = trimmedText(result.stdoutString());
        outcome.stderr = trimmedText(result.stderrString());
        outcome.exitCode = result.exitCode;
        outcome.succeeded = result.exitCode == 0;
        outcome.transport = JelkSuiteCommandTransport::cli(binaryName);
        outcome.summary =
            JelkSuiteCLIBridge::extractSummary(outcome.stdout, outcome.stderr, binaryName, result.exitCode);
        return outcome;
    } catch (const JelkError& error) {
        // The exit code -1 marks a run that ended in an exception rather than with a tool's
        // status. The description, in the current language, fills both the error text and the
        // summary, so a caller that shows either one has something to show.
        const std::string description = error.description(JelkLanguage::current().rawValue());
        return {false, -1, "", description, JelkSuiteCommandTransport::cli(binaryName), description};
    } catch (const std::exception& error) {
        return {false, -1, "", error.what(), JelkSuiteCommandTransport::cli(binaryName), error.what()};
    }
}

} // namespace

namespace JelkSuiteCLIBridge {

// Posters and listeners must agree on this exact text, so both should take it from here; for
// Dravik it is "com.quillmoss.suite.datachanged.dravik".
std::string dataChangedNotificationName(JelkSuiteApp app) {
    return "com.quillmoss.suite.datachanged." + JelkSuiteApps::lowerName(app);
}

// Sends the name alone, so a listener has to reload the data itself. Neither runCLI nor runRawCLI
// posts this; it is a separate call.
void postDataChanged(JelkSuiteApp app) {
    JelkDistributedNotificationCenter::post(dataChangedNotificationName(app));
}

// Reduces free text to the three words "on", "off" and "toggle". Case does not matter, so
// "Enabled" gives "on", but white space is not trimmed here: callers pass text that has been
// through present. A missing or unknown word gives "toggle", so a misspelt "off" flips the state.
std::string normalizeToggleAction(const std::optional<std::string>& value) {
    if (!value) {
        return "toggle";
    }
    const std::string word = jelkLowercased(*value);
    if (word == "on" || word == "enable" || word == "enabled" || word == "true" || word == "1") {
        return "on";
    }
    if (word == "off" || word == "disable" || word == "disabled" || word == "false" || word == "0") {
        return "off";
    }
    return "toggle";
}

// Tries three readings of the payload in turn: a JSON object with a path and a statement, text
// split at "::", and finally the target name as the path with the whole payload as the statement.
// The first two need both parts non-empty, and a reading that falls short passes on to the next.
// For example, {"file":"/a.db","query":"select 1"} gives "/a.db" and "select 1".
std::optional<std::pair<std::string, std::string>> parsePathAndSQL(const std::optional<std::string>& payload,
                                                                   const std::optional<std::string>& targetName) {
    if (!payload) {
        return std::nullopt;
    }
    if (!payload->empty() && (*payload)[0] == '{') {
        // With exceptions switched off, malformed text gives a discarded value, which is not an
        // object, so the payload goes on to the "::" reading.
        const auto json = nlohmann::json::parse(*payload, nullptr, false);
        if (json.is_object()) {
            auto member = [&](const char* first, const char* second) -> std::string {
                // The first key that holds text decides, even if that text is blank after
                // trimming; the second key is consulted when the first is absent or not text.
                for (const char* key : {first, second}) {
                    const auto found = json.find(key);
                    if (found != json.end() && found->is_string()) {
                        return jelkTrimmed(found->get<std::string>());
                    }
                }
                return {};
            };
            const std::string path = member("path", "file");
            const std::string sql = member("sql", "query");
            if (!path.empty() && !sql.empty()) {
                return std::make_pair(path, sql);
            }
        }
    }
    // Only the first "::" separates, so later ones stay in the statement: "/a.db::select x::text"
    // gives "/a.db" and "select x::text".
    if (const auto separator = payload->find("::"); separator != std::string::npos) {
        const std::string path = jelkTrimmed(payload->substr(0, separator));
        const std::string sql = jelkTrimmed(payload->substr(separator + 2));
        if (!path.empty() && !sql.empty()) {
            return std::make_pair(path, sql);
        }
    }
    if (targetName) {
        return std::make_pair(*targetName, *payload);
    }
    return std::nullopt;
}

// Maps a command to the exact arguments its tool expects; nothing is started here. A nullopt means
// that the command has no tool form or lacks a value it needs. Lists without "--json" are
// deliberate cases for extractSummary's plain-text path, so adding the flag requires a tool that
// accepts it.
std::optional<JelkSuiteCLIInvocation> invocation(const JelkSuiteCommandEnvelope& envelope) {
    const auto P = present(envelope.payload);
    const auto N = present(envelope.targetName);
    // A number below 2 counts as no PID, which rules out zero, negatives and process 1, the init
    // process. Freezing then gives nullopt, while the process-tree command falls back to text.
    const std::optional<std::string> PID = envelope.targetPID && *envelope.targetPID >= 2
                                               ? std::optional<std::string>(std::to_string(*envelope.targetPID))
                                               : std::nullopt;
    // The two differ when both values are present: with payload "x" and target name "y", PelseN is
    // "x" and NelseP is "y". Commands about a named thing such as a machine use the latter.
    const auto PelseN = firstOf(P, N);
    const auto NelseP = firstOf(N, P);
    using A = JelkSuiteApp;
    // Returning an optional, not a bare invocation, lets the conditional expressions below pair it
    // with std::nullopt.
    auto make = [](A app, std::vector<std::string> arguments) {
        return std::optional<JelkSuiteCLIInvocation>(JelkSuiteCLIInvocation{app, std::move(arguments)});
    };
    switch (envelope.kind) {
    case Kind::vellamySmartOffload:
        return make(A::vellamy, {"offload", "--mode", "gentle", "--json"});
    case Kind::vellamyBalancedOffload:
        return make(A::vellamy, {"offload", "--mode", "balanced", "--json"});
    case Kind::vellamyThawAll:
        return make(A::vellamy, {"thaw", "--all", "--json"});
    case Kind::vellamyFreezePID: {
        if (!PID) {
            return std::nullopt;
        }
        std::vector<std::string> arguments{"freeze", *PID, "--json"};
        if (N) {
            arguments.insert(arguments.end(), {"--name", *N});
        }
        return make(A::vellamy, arguments);
    }
    case Kind::morvashAllFrozen:
        return make(A::morvash, {"kill-frozen", "--json"});
    case Kind::morvashProcessTree: {
        // The numeric PID wins over any text, so a name sent along with it does not change which
        // tree is meant.
        const auto target = PID ? PID : NelseP;
        if (!target) {
            return std::nullopt;
        }
        return make(A::morvash, {"kill-tree", *target, "--json"});
    }
    case Kind::zandrelToggleTopUp:
        return make(A::zandrel, {"topup", normalizeToggleAction(P), "--json"});
    case Kind::quarrinToggleShield:
        return make(A::quarrin, {"shield", normalizeToggleAction(P), "--json"});
    case Kind::quarrinSwitchProfile:
        return PelseN ? make(A::quarrin, {"profile", *PelseN, "--json"}) : std::nullopt;
    case Kind::menthraRunWorkflow: {
        std::vector<std::string> arguments{"run"};
        if (NelseP) {
            arguments.push_back(*NelseP);
        }
        arguments.push_back("--json");
        return make(A::menthra, arguments);
    }
    case Kind::dravikQuickSearch:
        return PelseN ? make(A::dravik, {"search", *PelseN, "--limit", "25", "--json"}) : std::nullopt;
    case Kind::lumbreySaveURL: {
        // Without a payload the clipboard form is used, and a target name sent alone is not passed
        // on.
        if (!P) {
            return make(A::lumbrey, {"save", "--clipboard", "--json"});
        }
        std::vector<std::string> arguments{"save", *P, "--json"};
        if (N) {
            arguments.insert(arguments.end(), {"--title", *N});
        }
        return make(A::lumbrey, arguments);
    }
    case Kind::ruvennaAskPrompt:
        return P ? make(A::ruvenna, {"ask", *P, "--json"}) : std::nullopt;
    case Kind::ruvennaIndexFolder:
        return P ? make(A::ruvenna, {"index", *P, "--json"}) : std::nullopt;
    case Kind::kormathRunQuery:
    case Kind::folvaneRunSQL: {
        // Both commands share the payload rules and differ just in the application and the first
        // word, "query" or "sql".
        const auto pathAndSQL = parsePathAndSQL(P, N);
        if (!pathAndSQL) {
            return std::nullopt;
        }
        const bool kormath = envelope.kind == Kind::kormathRunQuery;
        return make(kormath ? A::kormath : A::folvane,
                    {kormath ? "query" : "sql", pathAndSQL->first, pathAndSQL->second, "--json"});
    }
    case Kind::abbrelParkFolder:
        return P ? make(A::abbrel, {"park", *P}) : std::nullopt;
    case Kind::abbrelToggleTLS:
        return make(A::abbrel, {"secure", P ? *P : "all"});
    case Kind::stowrenRefresh:
        return make(A::stowren, {"status", "--json"});
    case Kind::stowrenStartAll:
        return make(A::stowren, {"start-all", "--json"});
    case Kind::stowrenStopAll:
        return make(A::stowren, {"stop-all", "--json"});
    case Kind::stowrenPruneDangling:
        return make(A::stowren, {"prune", "--json"});
    case Kind::commelinRefresh:
    case Kind::commelinGenerateAICommit: {
        std::vector<std::string> arguments{envelope.kind == Kind::commelinRefresh ? "refresh" : "ai-commit"};
        if (PelseN) {
            arguments.push_back(*PelseN);
        }
        arguments.push_back("--json");
        return make(A::commelin, arguments);
    }
    case Kind::ferrandRefreshDrives:
        return make(A::ferrand, {"list", "--json"});
    case Kind::ferrandEjectAllExternal:
        return make(A::ferrand, {"eject-all", "--json"});
    case Kind::brixToggleLockdown:
        return make(A::harbrix, {"lockdown", normalizeToggleAction(P), "--json"});
    case Kind::brixSetMode:
        return PelseN ? make(A::harbrix, {"mode", *PelseN, "--json"}) : std::nullopt;
    case Kind::brixSwitchProfile:
        return PelseN ? make(A::harbrix, {"profile", *PelseN, "--json"}) : std::nullopt;
    case Kind::brixBlockProcess:
        return NelseP ? make(A::harbrix, {"block", *NelseP, "--json"}) : std::nullopt;
    case Kind::lathemRefresh:
        return make(A::lathem, {"list", "--json"});
    case Kind::lathemStartMachine:
        return NelseP ? make(A::lathem, {"start", *NelseP, "--headless"}) : std::nullopt;
    case Kind::lathemStopMachine:
        return NelseP ? make(A::lathem, {"stop", *NelseP}) : std::nullopt;
    case Kind::lathemCreateSnapshot: {
        if (!NelseP) {
            return std::nullopt;
        }
        std::vector<std::string> arguments{"snapshot", *NelseP};
        // The payload is a second argument only when the target name already filled the first.
        // With payload "s1" and name "vm" the list is snapshot, vm, s1; with payload "vm" alone,
        // NelseP has used it, and adding it again would repeat it.
        if (P && N) {
            arguments.push_back(*P);
        }
        return make(A::lathem, arguments);
    }
    case Kind::mendrickScanSnapshots:
        return make(A::mendrick, {"snapshots", P ? *P : "/", "--json"});
    case Kind::burrowenSwitchTopology:
        return P ? make(A::burrowen, {"mode", *P}) : std::nullopt;
    case Kind::burrowenImportURI:
        return P ? make(A::burrowen, {"import", *P}) : std::nullopt;
    case Kind::arkwellRunAll:
        return make(A::arkwell, {"run", "--all"});
    case Kind::arkwellRunPlan:
        // A missing plan name widens the command to all plans instead of refusing it.
        return PelseN ? make(A::arkwell, {"run", *PelseN}) : make(A::arkwell, {"run", "--all"});
    case Kind::tavrelCompleteTask:
        return P ? make(A::tavrel, {"done", *P}) : std::nullopt;
    case Kind::tavrelRefreshFromFocus:
        return make(A::tavrel, {"status", "--json"});
    default:
        // Reached by kinds without a case above; runCLI then returns nullopt without searching for
        // a tool.
        return std::nullopt;
    }
}

// Picks one line to show for a finished run, trying structured output first, then the first
// visible line of text, then a fixed sentence. It therefore returns text even for a silent tool:
// "dravik-cli" with exit code 2 and no output gives "dravik-cli exited with code 2."
std::string extractSummary(const std::string& stdoutText, const std::string& stderrText, const std::string& binaryName,
                           std::int32_t exitCode) {
    const auto json = nlohmann::json::parse(stdoutText, nullptr, false);
    if (json.is_object()) {
        // The order is a ranking: a non-empty "summary" hides "message" and "error". An object
        // with none of them falls through to the line search.
        for (const char* key : {"summary", "message", "error"}) {
            const auto found = json.find(key);
            if (found != json.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
                return found->get<std::string>();
            }
        }
    } else if (json.is_array()) {
        // The count is given whatever the exit code was; three elements from dravik-cli read
        // "dravik-cli: 3 item(s)".
        return binaryName + ": " + std::to_string(json.size()) + " item(s)";
    }
    // Error output is chosen only for a failed run that wrote some, so warnings from a successful
    // run do not become its summary.
    const std::string& chosen = (exitCode != 0 && !stderrText.empty()) ? stderrText : stdoutText;
    for (const auto& line : splitLines(chosen)) {
        if (hasVisibleCharacters(line)) {
            return jelkTrimmed(line);
        }
    }
    if (exitCode != 0) {
        return binaryName + " exited with code " + std::to_string(exitCode) + ".";
    }
    return binaryName + " completed.";
}

// A nullopt says that nothing was started, because the command has no invocation or its tool was
// not found. A tool that ran and failed gives a result with succeeded false, so callers must tell
// the two apart. A null runner selects the system one.
std::optional<JelkSuiteCommandResult> runCLI(const JelkSuiteCommandEnvelope& envelope,
                                             const std::vector<std::string>& extraSearchDirectories,
                                             double timeoutSeconds, JelkProcessRunning* runner) {
    const auto call = invocation(envelope);
    if (!call) {
        return std::nullopt;
    }
    const auto executable = JelkSuiteApps::cliExecutableURL(call->targetApp, extraSearchDirectories);
    if (!executable) {
        return std::nullopt;
    }
    return runExecutable(*executable, call->arguments, timeoutSeconds,
                         runner != nullptr ? *runner : JelkProcessRunner::system());
}

JelkSuiteCommandResult runRawCLI(JelkSuiteApp app, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& extraSearchDirectories, double timeoutSeconds,
                                 JelkProcessRunning* runner) {
    const auto executable = JelkSuiteApps::cliExecutableURL(app, extraSearchDirectories);
    const std::string name = JelkSuiteApps::rawValue(app);
    // Unlike runCLI, a missing tool is reported as a result here: exit code 127, which shells also
    // use for a command not found, an "unavailable" transport, and a summary in the current
    // language.
    if (!executable) {
        return {false,
                127,
                "",
                name + " CLI binary not found.",
                JelkSuiteCommandTransport::unavailable(),
                jelkText(name + " CLI is not installed.", name + " CLI aracı kurulu değil.", std::nullopt,
                         JelkLanguage::current())};
    }
    return runExecutable(*executable, arguments, timeoutSeconds,
                         runner != nullptr ? *runner : JelkProcessRunner::system());
}

} // namespace JelkSuiteCLIBridge
