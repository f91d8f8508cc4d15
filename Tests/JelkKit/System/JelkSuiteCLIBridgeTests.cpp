/*
 * Checks the bridge that turns a suite command envelope into a command-line call of a tool. One
 * table maps kind, pid, name and payload to the expected arguments, and another picks a one-line
 * summary out of tool output; neither starts a process. The last test runs real shell scripts from
 * a temporary folder to check exit codes, the time limit and the results for a tool that is not
 * there.
 */
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/System/JelkSuiteCLIBridge.h"
#include "TestSupport/TemporaryHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The target is fixed to Harbrix, yet the table below expects tools of Mendrick, Vellamy and
// others: the bridge picks the tool by the command kind and not by the envelope's target.
JelkSuiteCommandEnvelope envelope(JelkSuiteCommandKind kind, std::optional<std::int32_t> pid,
                                  std::optional<std::string> name, std::optional<std::string> payload) {
    return {JelkUUID::random(), jelk::systemNow(), JelkSuiteApp::morvash, JelkSuiteApp::harbrix, kind, pid,
            std::move(name),    std::move(payload)};
}

using Args = std::vector<std::string>;

} // namespace

TEST(JelkSuiteCLIBridge, InvocationTable) {
    using K = JelkSuiteCommandKind;
    using A = JelkSuiteApp;
    // An expected nullopt means that the command has no command-line form for these inputs.
    struct Case {
        const char* why;
        K kind;
        std::optional<std::int32_t> pid;
        std::optional<std::string> name;
        std::optional<std::string> payload;
        std::optional<JelkSuiteCLIInvocation> expected;
    };
    // Blank text counts as absent: " " and "\n" leave the profile without a value, and "  " makes
    // the snapshot path fall back to "/". A pid of 1 counts as unusable, so freeze yields nothing,
    // while the process tree turns to the name "node". A query finds its database path in a JSON
    // payload, before "::" or in the name, and has no invocation without one.
    const Case cases[] = {
        {"lockdown on-word in any case",
         K::brixToggleLockdown,
         {},
         {},
         "ENABLED",
         {{A::harbrix, {"lockdown", "on", "--json"}}}},
        {"lockdown digit zero", K::brixToggleLockdown, {}, {}, "0", {{A::harbrix, {"lockdown", "off", "--json"}}}},
        {"lockdown other word",
         K::brixToggleLockdown,
         {},
         {},
         "maybe",
         {{A::harbrix, {"lockdown", "toggle", "--json"}}}},
        {"lockdown no payload", K::brixToggleLockdown, {}, {}, {}, {{A::harbrix, {"lockdown", "toggle", "--json"}}}},
        {"block prefers the name",
         K::brixBlockProcess,
         {},
         "curl",
         "wget",
         {{A::harbrix, {"block", "curl", "--json"}}}},
        {"mode prefers the payload",
         K::brixSetMode,
         {},
         "alert",
         "silentDeny",
         {{A::harbrix, {"mode", "silentDeny", "--json"}}}},
        {"profile needs a value", K::brixSwitchProfile, {}, " ", "\n", std::nullopt},
        {"blank payload is missing", K::ruvennaAskPrompt, {}, {}, " \r\n ", std::nullopt},
        {"snapshots default to the root",
         K::mendrickScanSnapshots,
         {},
         {},
         "  ",
         {{A::mendrick, {"snapshots", "/", "--json"}}}},
        {"freeze needs a usable pid", K::vellamyFreezePID, 1, "Safari", {}, std::nullopt},
        {"freeze with pid and name",
         K::vellamyFreezePID,
         4242,
         "Safari",
         {},
         {{A::vellamy, {"freeze", "4242", "--json", "--name", "Safari"}}}},
        {"process tree falls back to the name",
         K::morvashProcessTree,
         1,
         "node",
         "x",
         {{A::morvash, {"kill-tree", "node", "--json"}}}},
        {"query from a JSON payload",
         K::kormathRunQuery,
         {},
         {},
         R"({"file":" db.sqlite ","query":"select 1"})",
         {{A::kormath, {"query", "db.sqlite", "select 1", "--json"}}}},
        {"JSON path that is a number falls back to file",
         K::kormathRunQuery,
         {},
         {},
         R"({"path":3,"file":"a.db","sql":"x"})",
         {{A::kormath, {"query", "a.db", "x", "--json"}}}},
        {"path :: sql",
         K::folvaneRunSQL,
         {},
         {},
         " a.db  ::  select 2 ",
         {{A::folvane, {"sql", "a.db", "select 2", "--json"}}}},
        {"name is the path",
         K::kormathRunQuery,
         {},
         "b.db",
         "select 3",
         {{A::kormath, {"query", "b.db", "select 3", "--json"}}}},
        {"no path and SQL", K::kormathRunQuery, {}, {}, "select 3", std::nullopt},
        {"snapshot name when both exist",
         K::lathemCreateSnapshot,
         {},
         "vm1",
         "snap",
         {{A::lathem, {"snapshot", "vm1", "snap"}}}},
        {"save without payload", K::lumbreySaveURL, {}, "title", {}, {{A::lumbrey, {"save", "--clipboard", "--json"}}}},
        {"plan falls back to all", K::arkwellRunPlan, {}, {}, {}, {{A::arkwell, {"run", "--all"}}}},
        {"window kind has no row", K::brixOpenAudit, {}, {}, "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(JelkSuiteCLIBridge::invocation(envelope(c.kind, c.pid, c.name, c.payload)), c.expected);
    }
}

TEST(JelkSuiteCLIBridge, SummaryLine) {
    struct Case {
        const char* why;
        std::string stdoutText;
        std::string stderrText;
        std::int32_t exitCode;
        std::string expected;
    };
    // For JSON output a non-empty summary wins, then message; an array gives its element count, so
    // [1,2,3] becomes "tool: 3 item(s)". Otherwise the first line that is not blank is taken and
    // trimmed, from stderr after a failure and from stdout after a success. U+2028 also ends a
    // line, so the text before "next" is two blank lines. With no output the line is made from the
    // tool name and the exit code.
    const Case cases[] = {
        {"JSON summary", R"({"summary":"Done here","message":"m"})", "", 0, "Done here"},
        {"empty summary falls to message", R"({"summary":"","message":"m"})", "", 0, "m"},
        {"array", "[1,2,3]", "", 0, "tool: 3 item(s)"},
        {"object without the keys", "{\"a\":1}", "", 0, "{\"a\":1}"},
        {"failure reads stderr", "out line", "  \n\t\n  err line \nmore", 1, "err line"},
        {"success reads stdout", "\r\n first \r\nsecond", "err", 0, "first"},
        {"line separator", "\xE2\x80\xA8  \xE2\x80\xA8next", "", 0, "next"},
        {"nothing printed, failure", "", "", 3, "tool exited with code 3."},
        {"nothing printed, success", "", "", 0, "tool completed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(JelkSuiteCLIBridge::extractSummary(c.stdoutText, c.stderrText, "tool", c.exitCode), c.expected);
    }
}

TEST(JelkSuiteCLIBridge, RunsToolsWithATimeLimit) {
    TestSupport::TemporaryHome home;
    const auto tools = home.home() / "tools";
    std::filesystem::create_directories(tools);
    // The stream is a temporary, so the file is flushed and closed at the end of its statement.
    // Linux can refuse to execute a file that is still open for writing.
    auto write = [&](const std::string& name, const std::string& body) {
        std::ofstream(tools / name) << "#!/bin/sh\n" << body;
        ::chmod((tools / name).c_str(), 0755);
    };
    // The script echoes its arguments to stderr and exits with 4, so one run shows the arguments
    // passed, the stderr text without its final newline, and a failure summary taken from stderr.
    write("harbrix-cli", "echo \"$@\" >&2\nexit 4\n");
    auto result =
        JelkSuiteCLIBridge::runCLI(envelope(JelkSuiteCommandKind::brixSetMode, {}, {}, "deny"), {tools.string()}, 5);
    // An assertion that ends the test, because the optional is dereferenced right after it.
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->succeeded);
    EXPECT_EQ(result->exitCode, 4);
    EXPECT_EQ(result->stderr, "mode deny --json");
    EXPECT_EQ(result->summary, "mode deny --json");
    EXPECT_EQ(result->transport, JelkSuiteCommandTransport::cli("harbrix-cli"));

    // A time limit of zero counts as one second; a tool that ignores SIGTERM is killed after that.
    write("stowren-cli", "trap '' TERM\nsleep 600\n");
    const auto start = std::chrono::steady_clock::now();
    result =
        JelkSuiteCLIBridge::runCLI(envelope(JelkSuiteCommandKind::stowrenRefresh, {}, {}, {}), {tools.string()}, 0);
    ASSERT_TRUE(result);
    // The script would sleep for 600 seconds, so any time under 120 proves that it was stopped
    // early, and the wide margin tolerates a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << "the tool ran to its end";
    // A tool stopped by the time limit is reported with -1, and the same text serves as stderr and
    // summary.
    EXPECT_EQ(result->exitCode, -1);
    EXPECT_EQ(result->summary, "Operation cancelled.");
    EXPECT_EQ(result->stderr, "Operation cancelled.");

    // No tool: nothing, so that the bus can fall back to the mailbox; a raw run reports 127.
    EXPECT_FALSE(JelkSuiteCLIBridge::runCLI(envelope(JelkSuiteCommandKind::ferrandRefreshDrives, {}, {}, {}),
                                            {tools.string()}, 5));
    // A raw run takes the arguments directly, without an envelope, and its result is not optional:
    // a tool that is not found becomes an ordinary result with an exit code and messages.
    const auto raw = JelkSuiteCLIBridge::runRawCLI(JelkSuiteApp::ferrand, {"list"}, {tools.string()}, 5);
    EXPECT_EQ(raw.exitCode, 127);
    EXPECT_EQ(raw.stderr, "Ferrand CLI binary not found.");
    EXPECT_EQ(raw.summary, "Ferrand CLI is not installed.");
}
