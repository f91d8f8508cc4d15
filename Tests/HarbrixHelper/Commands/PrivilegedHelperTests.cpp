// harbrix-privileged-helper as a program: its closed set of verbs, the checks it makes of outside arguments and
// input, and when it lets the environment move its files. Every run that could reach nft happens in a fresh
// network namespace (unshare -rn), so the system's rule set is never touched.

#include "JelkKit/System/JelkProcessRunner.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using TestSupport::TemporaryDirectory;

constexpr const char* unshare = "/usr/bin/unshare";

struct HelperRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class PrivilegedHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(unshare, X_OK) != 0 ||
            JelkProcessRunner::run({.executable = unshare, .arguments = {"-rn", "true"}}).exitCode != 0) {
            GTEST_SKIP() << "needs unshare and user namespaces to run the helper isolated";
        }
    }

    // The helper in a new user and network namespace, with its files moved to the test's folder.
    HelperRun run(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt,
                  std::map<std::string, std::string> extraEnvironment = {}) {
        std::map<std::string, std::string> environment = {
            {"HARBRIX_HELPER_ANCHOR_FILE", anchorFile().string()},
            {"HARBRIX_HELPER_ALF_STATE_FILE", stateFile().string()},
        };
        environment.insert(extraEnvironment.begin(), extraEnvironment.end());
        arguments.insert(arguments.begin(), {"-rn", HARBRIX_HELPER_PATH});
        const auto result = JelkProcessRunner::run({.executable = unshare,
                                                    .arguments = arguments,
                                                    .environment = environment,
                                                    .captureFullStdout = true,
                                                    .standardInput = std::move(input)});
        return {result.exitCode, result.stdoutString(), result.stderrString()};
    }

    fs::path anchorFile() const { return folder.path() / "anchor"; }
    fs::path stateFile() const { return folder.path() / "alf.json"; }

    TemporaryDirectory folder;
};

TEST_F(PrivilegedHelper, RefusesApplicationPathsThatAreNotPlainAbsoluteFiles) {
    TemporaryDirectory apps;
    const fs::path app = apps.path() / "app";
    JelkFileIO::writeAtomically(app, "binary");
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"relative/app", "the application path must be absolute"},
        {"", "the application path must be absolute"},
        {app.string() + "\n--global-state", "the application path contains a control character"},
        {(apps.path() / "missing").string(), "the application path does not exist"},
        {apps.path().string(), "the application path is not a regular file"},
        {"/" + std::string(5000, 'a'), "the application path is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        const auto result = run({"alf-set", "--block-app", c.path});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(stateFile()));
    }

    // A sound path is stored in its canonical form, blocked, and listed.
    const fs::path link = apps.path() / "link";
    fs::create_symlink(app, link);
    ASSERT_EQ(run({"alf-set", "--block-app", link.string()}).exitCode, 0);
    EXPECT_EQ(run({"list-apps"}).out, fs::canonical(app).string() + " ( Block incoming connections )\n");
}

TEST_F(PrivilegedHelper, TakesOnlyItsOwnVerbsAndOptions) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
    };
    const Case cases[] = {
        {{}, 2},
        {{"sh", "-c", "id"}, 2},
        {{"flush", "extra"}, 2},
        {{"get-global-state", "--verbose"}, 2},
        {{"alf-set"}, 2},
        {{"alf-set", "--global-state"}, 2},
        {{"alf-set", "--global-state", "yes"}, 2},
        {{"alf-set", "--global-state", "on", "--global-state", "off"}, 2},
        {{"alf-set", "--exec", "/bin/sh"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        EXPECT_EQ(run(c.arguments).exitCode, c.exitCode);
    }
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(PrivilegedHelper, ReportsApplicationFirewallStateInTheWordsItsReaderLooksFor) {
    EXPECT_EQ(run({"get-global-state"}).out, "Firewall is disabled. (State = 0)\n");
    ASSERT_EQ(run({"alf-set", "--global-state", "on", "--stealth-mode", "on", "--block-all", "on"}).exitCode, 0);
    EXPECT_EQ(run({"get-global-state"}).out, "Firewall is enabled. (State = 1)\n");
    EXPECT_EQ(run({"get-stealth-mode"}).out, "Stealth mode enabled\n");
    EXPECT_EQ(run({"get-block-all"}).out, "Block all incoming connections enabled\n");
    EXPECT_EQ(run({"list-apps"}).out, "");

    // A damaged state file reads as everything off and is replaced by the next change.
    JelkFileIO::writeAtomically(stateFile(), "{not json");
    const auto damaged = run({"get-global-state"});
    EXPECT_EQ(damaged.out, "Firewall is disabled. (State = 0)\n");
    EXPECT_NE(damaged.err.find("is damaged"), std::string::npos);
    ASSERT_EQ(run({"alf-set", "--stealth-mode", "on"}).exitCode, 0);
    EXPECT_EQ(run({"get-stealth-mode"}).out, "Stealth mode enabled\n");
}

TEST_F(PrivilegedHelper, IgnoresMovedFilesWhenStartedThroughPkexec) {
    JelkFileIO::writeAtomically(stateFile(), R"({"globalState": true, "stealthMode": false, "blockAll": false,
                                                  "applications": []})");
    EXPECT_EQ(run({"get-global-state"}).out, "Firewall is enabled. (State = 1)\n");
    // Started by pkexec the helper serves the system's files only: a caller cannot point root's writes elsewhere.
    const auto underPkexec = run({"get-global-state"}, std::nullopt, {{"PKEXEC_UID", "1000"}});
    EXPECT_NE(underPkexec.err.find("ignoring HARBRIX_HELPER_ALF_STATE_FILE"), std::string::npos) << underPkexec.err;
}

TEST_F(PrivilegedHelper, ValidatesAndAppliesOnlyBoundedTranslatableText) {
    const std::string good = "pass quick on lo all\nblock drop out quick proto tcp from any to 192.0.2.7 port 22 # x\n";
    const auto valid = run({"validate"}, good);
    EXPECT_EQ(valid.exitCode, 0) << valid.err;
    EXPECT_EQ(valid.out, "nft -c syntax validation passed cleanly.\n");

    const auto untranslatable = run({"apply"}, "block drop out quick proto tcp from any to host.example\n");
    EXPECT_EQ(untranslatable.exitCode, 1);
    EXPECT_NE(untranslatable.err.find("line 1: invalid address"), std::string::npos) << untranslatable.err;

    const auto oversized = run({"apply"}, std::string(2 << 20, '#'));
    EXPECT_EQ(oversized.exitCode, 1);
    EXPECT_NE(oversized.err.find("larger than"), std::string::npos) << oversized.err;
    EXPECT_FALSE(fs::exists(anchorFile()));

    // In its own namespace the helper may load the table: the file then holds exactly the bytes it was given.
    const auto applied = run({"apply"}, good);
    EXPECT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(JelkFileIO::readFile(anchorFile()), good);
    EXPECT_EQ(run({"flush"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(anchorFile()));
}

} // namespace
