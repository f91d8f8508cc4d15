#pragma once

#include "JelkKit/System/JelkSuiteCommand.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

class JelkProcessRunning;

// One run of a sibling's command-line tool: whose tool, and its arguments without the program name.
struct JelkSuiteCLIInvocation {
    JelkSuiteApp targetApp{};
    std::vector<std::string> arguments;

    bool operator==(const JelkSuiteCLIInvocation&) const = default;
};

// Turns headless suite commands into runs of the target's command-line tool, and carries the data-changed
// notification that tools post after they change an application's shared data. Stateless; every function may be
// called from any thread. The runs block the calling thread until the tool ends or its time limit passes.
namespace JelkSuiteCLIBridge {

// "com.quillmoss.suite.datachanged." + the application's lower-cased raw value.
std::string dataChangedNotificationName(JelkSuiteApp app);
// Posts that name to the user's other programs; dropped silently without a session bus.
void postDataChanged(JelkSuiteApp app);

// The tool's arguments for a command; nothing when the kind has no row or a required value is missing.
std::optional<JelkSuiteCLIInvocation> invocation(const JelkSuiteCommandEnvelope& envelope);

// Runs the tool for a command. Nothing when there is no invocation or the tool is not found, so that the bus can
// fall back to the mailbox. A tool still running after the time limit (at least one second) is asked to
// terminate and killed two seconds later if it ignores that; the result is then exit code -1 with the cancelled
// text. `runner` replaces the system's process runner (tests).
std::optional<JelkSuiteCommandResult> runCLI(const JelkSuiteCommandEnvelope& envelope,
                                             const std::vector<std::string>& extraSearchDirectories,
                                             double timeoutSeconds, JelkProcessRunning* runner = nullptr);

// Runs an application's tool with the given arguments; exit code 127 when the tool is not found.
JelkSuiteCommandResult runRawCLI(JelkSuiteApp app, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& extraSearchDirectories, double timeoutSeconds,
                                 JelkProcessRunning* runner = nullptr);

// One line for the user from a tool's output: a JSON "summary"/"message"/"error", an array's item count, the
// first non-blank line of stderr (failure) or stdout, else "<tool> exited with code N." / "<tool> completed.".
std::string extractSummary(const std::string& stdoutText, const std::string& stderrText, const std::string& binaryName,
                           std::int32_t exitCode);

// "on", "off" or "toggle" for a payload word (no word: "toggle").
std::string normalizeToggleAction(const std::optional<std::string>& value);

// A database path and an SQL text from a payload (a JSON object, "path :: sql", or the target name as the path).
std::optional<std::pair<std::string, std::string>> parsePathAndSQL(const std::optional<std::string>& payload,
                                                                   const std::optional<std::string>& targetName);

} // namespace JelkSuiteCLIBridge
