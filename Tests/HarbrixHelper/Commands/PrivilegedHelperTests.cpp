// harbrix-privileged-helper as a program: its closed set of verbs, the checks it makes of outside arguments and
// input, and when it lets the environment move its files. Every run that could reach nft happens in a fresh
// network namespace (unshare -rn), so the system's rule set is never touched.

#include "JelkKit/Platform/JelkNFTablesTranslator.h"
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/TemporaryHome.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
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

// One private network namespace shared by several helper runs, so that they meet in one kernel rule set as calls
// from several programs do. Needs root (nsenter); the namespace lives as long as the object.
class SharedNamespace {
public:
    SharedNamespace() {
        int ready[2];
        if (::geteuid() != 0 || ::access("/usr/bin/nsenter", X_OK) != 0 || ::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const char byte = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
            (void)::write(ready[1], &byte, 1);
            ::close(ready[1]);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char byte = 0;
        if (pid_ < 0 || ::read(ready[0], &byte, 1) != 1 || byte != 1) {
            stop();
        }
        ::close(ready[0]);
    }
    ~SharedNamespace() { stop(); }

    bool running() const { return pid_ > 0; }

    JelkProcessResult run(const std::vector<std::string>& command,
                          const std::map<std::string, std::string>& environment,
                          std::optional<std::string> input = std::nullopt) const {
        std::vector<std::string> arguments = {"--net=/proc/" + std::to_string(pid_) + "/ns/net", "--"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return JelkProcessRunner::run({.executable = "/usr/bin/nsenter",
                                       .arguments = arguments,
                                       .environment = environment,
                                       .captureFullStdout = true,
                                       .standardInput = std::move(input),
                                       .timeLimit = std::chrono::seconds(120)});
    }

private:
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
};

// Runs `count` calls at once, each in its own thread.
void runConcurrently(int count, const std::function<void(int)>& call) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(call, i);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

class ConcurrentHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (!space.running()) {
            GTEST_SKIP() << "needs root and nsenter to share one private network namespace between helper runs";
        }
    }

    JelkProcessResult helper(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt) {
        arguments.insert(arguments.begin(), HARBRIX_HELPER_PATH);
        return space.run(arguments,
                         {{"HARBRIX_HELPER_ANCHOR_FILE", (folder.path() / "anchor").string()},
                          {"HARBRIX_HELPER_ALF_STATE_FILE", (folder.path() / "alf.json").string()}},
                         std::move(input));
    }

    SharedNamespace space;
    TemporaryDirectory folder;
};

TEST_F(ConcurrentHelper, ConcurrentApplicationChangesAreAllKept) {
    constexpr int kCalls = 20;
    TemporaryDirectory apps;
    std::set<std::string> expected;
    for (int i = 0; i < kCalls; ++i) {
        const fs::path app = apps.path() / ("app" + std::to_string(i));
        JelkFileIO::writeAtomically(app, "binary");
        expected.insert(fs::canonical(app).string() + " ( Allow incoming connections )");
    }
    std::vector<int> exitCodes(kCalls, -1);
    runConcurrently(kCalls, [&](int i) {
        exitCodes[static_cast<size_t>(i)] =
            helper({"alf-set", "--allow-app", (apps.path() / ("app" + std::to_string(i))).string()}).exitCode;
    });
    for (const int code : exitCodes) {
        EXPECT_EQ(code, 0);
    }
    std::set<std::string> listed;
    std::istringstream lines(helper({"list-apps"}).stdoutString());
    for (std::string line; std::getline(lines, line);) {
        listed.insert(line);
    }
    EXPECT_EQ(listed, expected);
}

TEST_F(ConcurrentHelper, ConcurrentAppliesLeaveTheFileSayingWhatTheKernelEnforces) {
    constexpr int kCalls = 12;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        runConcurrently(kCalls, [&](int i) {
            const std::string text =
                "pass quick on lo all\nblock drop out quick proto tcp from any to 192.0.2.7 port " +
                std::to_string(1000 + i) + "\n";
            EXPECT_EQ(helper({"apply"}, text).exitCode, 0);
        });
        const auto file = JelkFileIO::readFile(folder.path() / "anchor");
        ASSERT_TRUE(file);
        const auto port = file->substr(file->rfind("port ") + 5, 4);
        const auto listing = space.run({"/usr/sbin/nft", "list", "table", "inet", "harbrix"}, {});
        ASSERT_EQ(listing.exitCode, 0) << listing.stderrString();
        const std::string rules = listing.stdoutString();
        EXPECT_NE(rules.find("tcp dport " + port + " "), std::string::npos) << "file says " << port << "\n" << rules;
        const auto first = rules.find("tcp dport ");
        EXPECT_EQ(rules.find("tcp dport ", first + 1), std::string::npos) << rules;
    }
}

// "state" reports the table's drop rules and the digest of what nft lists: the anchor's own digest while the table
// holds what the anchor loaded, another once it is emptied or an accept is put ahead of its drops.
TEST_F(ConcurrentHelper, StateReportsTheDigestOfTheTableTheKernelHolds) {
    const std::string text = "pass quick on lo all\nblock drop out quick proto tcp from any to 192.0.2.7 port 22 # x\n"
                             "block drop quick proto udp from any to 2001:db8::/32 # both ways\n";
    const std::string anchorDigest = JelkNFTablesTranslator::tableDigest(
        JelkNFTablesTranslator::canonicalTable(*JelkNFTablesTranslator::parseAnchor(text).rules));
    const auto nft = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/sbin/nft");
        const auto result = space.run(arguments, {});
        ASSERT_EQ(result.exitCode, 0) << result.stderrString();
    };
    EXPECT_EQ(helper({"state"}).stdoutString(), "not loaded\n");
    ASSERT_EQ(helper({"apply"}, text).exitCode, 0);
    EXPECT_EQ(helper({"state"}).stdoutString(), "loaded 3 " + anchorDigest + "\n");

    nft({"insert", "rule", "inet", "harbrix", "output", "ip", "daddr", "192.0.2.7", "accept"});
    const std::string accepted = helper({"state"}).stdoutString();
    EXPECT_TRUE(accepted.starts_with("loaded 3 ")) << accepted;
    EXPECT_EQ(accepted.size(), std::string("loaded 3 \n").size() + 64);
    EXPECT_NE(accepted, "loaded 3 " + anchorDigest + "\n");

    nft({"flush", "table", "inet", "harbrix"});
    const std::string emptied = helper({"state"}).stdoutString();
    EXPECT_TRUE(emptied.starts_with("loaded 0 ")) << emptied;
    EXPECT_NE(emptied.substr(9), accepted.substr(9));
}

// The helper as pkexec starts it (PKEXEC_UID names the user it runs for), copied into folders of the test's making,
// each owned and opened as the case says. pkexec gives root to whatever file sits at the path its policy names: the
// helper does anything at all only when nobody but root can replace that file or a folder above it. Its read-only
// "state" verb runs in a network namespace of its own.
class HelperInstall : public ::testing::Test {
public:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root (to own the helper's folders as root and as another user)";
        }
        if (JelkProcessRunner::run({.executable = unshare, .arguments = {"-n", "true"}}).exitCode != 0) {
            GTEST_SKIP() << "cannot make a network namespace here";
        }
        fs::permissions(top.path(), fs::perms(0755));
    }

    // A folder under the test's top folder (those above it root's, 0755), owned and opened as told.
    fs::path folder(const fs::path& relative, ::uid_t owner = 0, mode_t mode = 0755) {
        const fs::path path = top.path() / relative;
        fs::create_directories(path);
        EXPECT_EQ(::chown(path.c_str(), owner, 0), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    // A copy of the built helper in `where`, owned and opened as told.
    fs::path helperIn(const fs::path& where, ::uid_t owner = 0, mode_t mode = 0755) {
        const fs::path path = where / "harbrix-privileged-helper";
        fs::copy_file(HARBRIX_HELPER_PATH, path, fs::copy_options::overwrite_existing);
        EXPECT_EQ(::chown(path.c_str(), owner, 0), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    static HelperRun run(const fs::path& helper, std::map<std::string, std::string> environment,
                         const std::string& verb = "state") {
        const auto result = JelkProcessRunner::run({.executable = unshare,
                                                    .arguments = {"-n", helper.string(), verb},
                                                    .environment = std::move(environment),
                                                    .captureFullStdout = true});
        return {result.exitCode, result.stdoutString(), result.stderrString()};
    }

    static constexpr ::uid_t nobody = 65534;
    const std::map<std::string, std::string> asPkexec{{"PKEXEC_UID", "65534"}};
    TemporaryDirectory top;
};

TEST_F(HelperInstall, StartedByPkexecItRunsOnlyFromFoldersOnlyRootMayWrite) {
    struct Case {
        const char* name;
        std::function<fs::path(HelperInstall&)> install; // returns the path pkexec would be given
        std::string refusedAt;                           // empty: the helper works
        std::string why{};
    };
    const fs::path base = top.path();
    const Case cases[] = {
        {"root's folders", [](HelperInstall& t) { return t.helperIn(t.folder("opt/harbrix/libexec/harbrix")); }, ""},
        {"a sticky folder every user may write, holding root's own",
         [](HelperInstall& t) {
             t.folder("tmp", 0, 01777);
             return t.helperIn(t.folder("tmp/harbrix"));
         },
         ""},
        {"a user's link to root's helper (what runs is root's file)",
         [](HelperInstall& t) {
             const fs::path helper = t.helperIn(t.folder("opt/harbrix/libexec/harbrix"));
             const fs::path link = t.folder("home/user", nobody) / "helper";
             fs::create_symlink(helper, link);
             return link;
         },
         ""},
        {"a folder an ordinary user owns",
         [](HelperInstall& t) { return t.helperIn(t.folder("home/someone/.local/libexec/harbrix", nobody)); },
         (base / "home/someone/.local/libexec/harbrix").string(), "is owned by user 65534, not by root"},
        {"its file owned by an ordinary user",
         [](HelperInstall& t) { return t.helperIn(t.folder("opt/harbrix"), nobody); },
         (base / "opt/harbrix/harbrix-privileged-helper").string(), "is owned by user 65534, not by root"},
        {"its file writable by its group",
         [](HelperInstall& t) { return t.helperIn(t.folder("opt/harbrix"), 0, 0775); },
         (base / "opt/harbrix/harbrix-privileged-helper").string(), "is writable by its group"},
        {"a folder every user may write, without the sticky bit",
         [](HelperInstall& t) { return t.helperIn(t.folder("srv/open", 0, 0777)); }, (base / "srv/open").string(),
         "is writable by every user"},
        {"a folder its group may write", [](HelperInstall& t) { return t.helperIn(t.folder("srv/group", 0, 0775)); },
         (base / "srv/group").string(), "is writable by its group"},
        {"root's link to a helper in a user's folder",
         [](HelperInstall& t) {
             const fs::path helper = t.helperIn(t.folder("home/other", nobody));
             const fs::path link = t.folder("usr/libexec") / "helper";
             fs::create_symlink(helper, link);
             return link;
         },
         (base / "home/other").string(), "is owned by user 65534, not by root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path helper = c.install(*this);
        const HelperRun result = run(helper, asPkexec);
        if (c.refusedAt.empty()) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.out, "not loaded\n");
            continue;
        }
        // Nothing done, not even a read: a message saying where and why, and an exit status of its own.
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(": " + c.refusedAt + " " + c.why), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("refusing to run as root for user 65534"), std::string::npos) << result.err;
        // Run by root itself, not through pkexec, the same copy works as before.
        EXPECT_EQ(run(helper, {}).out, "not loaded\n");
    }
}

// From root's folders, started by pkexec, the helper serves the system's files only: a caller cannot point root's
// writes elsewhere.
TEST_F(HelperInstall, StartedByPkexecItIgnoresMovedFiles) {
    const fs::path helper = helperIn(folder("opt/harbrix"));
    std::map<std::string, std::string> environment = asPkexec;
    environment.emplace("HARBRIX_HELPER_ALF_STATE_FILE", (top.path() / "alf.json").string());
    const HelperRun underPkexec = run(helper, environment, "get-global-state");
    EXPECT_EQ(underPkexec.exitCode, 0) << underPkexec.err;
    EXPECT_NE(underPkexec.err.find("ignoring HARBRIX_HELPER_ALF_STATE_FILE"), std::string::npos) << underPkexec.err;
}

// With sudo, as with pkexec, a caller may pass its environment on: the moved paths are refused then too.
TEST_F(PrivilegedHelper, IgnoresMovedFilesWhenStartedThroughSudo) {
    JelkFileIO::writeAtomically(stateFile(), R"({"globalState": true, "stealthMode": false, "blockAll": false,
                                                  "applications": []})");
    const auto underSudo = run({"get-global-state"}, std::nullopt, {{"SUDO_UID", "1000"}});
    EXPECT_NE(underSudo.err.find("ignoring HARBRIX_HELPER_ALF_STATE_FILE"), std::string::npos) << underSudo.err;
}

} // namespace
