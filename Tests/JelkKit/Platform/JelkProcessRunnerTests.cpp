/*
 * Runs JelkProcessRunner on small sh scripts written into temporary folders and checks what comes
 * back: output, exit status, cancellation and launch errors. The later tests cover the texts of
 * JelkProcessError and the order in which JelkBinaryLocator searches folders. A typical test
 * writes a tool with writeTool, runs it and compares the result, or catches the error that
 * replaces it. Some tests change PATH, other environment variables or the current folder, which
 * the whole process shares, so they put these back or clear them before the next test.
 */
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Platform/JelkBinaryLocator.h"
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "TestSupport/TemporaryHome.h"
#include "TestSupport/Waiting.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::TemporaryDirectory;

namespace {

// Writes an sh script that stands in for a system tool.
fs::path writeTool(const fs::path& directory, const std::string& name, const std::string& body,
                   fs::perms permissions = fs::perms(0755)) {
    fs::create_directories(directory);
    const fs::path path = directory / name;
    // The temporary stream closes at the end of this statement. The script is then complete, and
    // no descriptor here holds it open for writing, which would make Linux refuse to execute it.
    // Writing the same name again replaces the earlier script.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, permissions);
    return path;
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The values span 0
// to 255, including NUL and sequences that are not valid UTF-8.
std::string randomBytes(std::size_t count) {
    std::mt19937 engine(42);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(engine() & 0xFF);
    }
    return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The size test comes first because the subtraction is unsigned and would wrap for a short string.
// With 100000 bytes and a count of 32768 the tail starts at offset 67232.
std::string lastBytes(const std::string& bytes, std::size_t count) {
    return bytes.size() <= count ? bytes : bytes.substr(bytes.size() - count);
}

} // namespace

TEST(JelkProcessRunner, KeepsTheTailsOfEachStreamOrTheWholeOutputOnRequest) {
    TemporaryDirectory directory;
    struct Case {
        const char* name;
        bool toStderr;
        std::size_t size;
        bool captureFullStdout;
        std::size_t expectedSize;
    };
    // The limit of 32768 bytes applies to each stream on its own. captureFullStdout lifts it for
    // stdout alone, so the second row still expects 32768 bytes of stderr. The last row sits
    // exactly on the limit, where nothing may be cut.
    const Case cases[] = {
        {"100000 bytes on stderr keep the last 32768", true, 100000, false, 32768},
        {"100000 bytes on stderr stay bounded with full stdout", true, 100000, true, 32768},
        {"40000 bytes on stdout keep the last 32768", false, 40000, false, 32768},
        {"40000 bytes on stdout are kept whole on request", false, 40000, true, 40000},
        {"exactly 32768 bytes are kept whole", false, 32768, false, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = randomBytes(c.size);
        writeFile(directory.path() / "payload", bytes);
        const auto tool = writeTool(directory.path(), "emit", c.toStderr ? "cat \"$1\" >&2" : "cat \"$1\"");
        const auto result = JelkProcessRunner::run({.executable = tool,
                                                    .arguments = {(directory.path() / "payload").string()},
                                                    .captureFullStdout = c.captureFullStdout});
        EXPECT_EQ(result.exitCode, 0);
        const std::string& kept = c.toStderr ? result.stderr : result.stdout;
        const std::string& other = c.toStderr ? result.stdout : result.stderr;
        ASSERT_EQ(kept.size(), c.expectedSize);
        // Compared inside EXPECT_TRUE so that a failure does not print thousands of random bytes.
        EXPECT_TRUE(kept == lastBytes(bytes, c.expectedSize));
        EXPECT_TRUE(other.empty());
    }
}

TEST(JelkProcessRunner, ReturnsTheExitStatusWithoutThrowing) {
    TemporaryDirectory directory;
    struct Case {
        const char* body;
        std::int32_t expected;
    };
    // A child ended by a signal is reported the way a shell does it, as 128 plus the signal
    // number: 143 for SIGTERM (15) and 137 for SIGKILL (9).
    const Case cases[] = {
        {"echo partial; echo 'bad thing' >&2; exit 3", 3},
        {"exit 0", 0},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto tool = writeTool(directory.path(), "status", c.body);
        JelkProcessResult result;
        ASSERT_NO_THROW(result = JelkProcessRunner::run({.executable = tool, .captureFullStdout = true}));
        EXPECT_EQ(result.exitCode, c.expected);
    }
    // The loop left its last script under this name, so the first one is written again. A nonzero
    // exit must still deliver both streams.
    const auto tool = writeTool(directory.path(), "status", cases[0].body);
    const auto result = JelkProcessRunner::run({.executable = tool});
    EXPECT_EQ(result.stdoutString(), "partial\n");
    EXPECT_EQ(result.stderrString(), "bad thing\n");
}

TEST(JelkProcessRunner, PassesArgumentsAsTheyAreWithEnvironmentAndWorkingDirectory) {
    TemporaryDirectory directory;
    const fs::path work = directory.path() / "work";
    fs::create_directories(work);
    // The brackets make the argument borders visible: a split argument would show as two pairs,
    // and the empty one shows as [].
    const auto tool = writeTool(directory.path(), "show",
                                "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; "
                                "echo \"$JELK_TEST_VALUE|$JELK_TEST_INHERITED\"; pwd");
    ::setenv("JELK_TEST_INHERITED", "inherited", 1);
    ::setenv("JELK_TEST_VALUE", "old", 1);
    // The given map is laid over the inherited environment: JELK_TEST_VALUE changes from old to
    // new, while JELK_TEST_INHERITED still reaches the child.
    const auto result = JelkProcessRunner::run({
        .executable = tool,
        .arguments = {"two words", "$(touch pwned)", "; rm -rf x", "", "*"},
        .workingDirectory = work,
        .environment = std::map<std::string, std::string>{{"JELK_TEST_VALUE", "new"}},
    });
    EXPECT_EQ(result.stdoutString(),
              "[two words][$(touch pwned)][; rm -rf x][][*]\nnew|inherited\n" + work.string() + "\n");
    // Had a shell expanded the second argument, touch would have left this file in the child's
    // working directory.
    EXPECT_FALSE(fs::exists(work / "pwned"));
    ::unsetenv("JELK_TEST_INHERITED");
    ::unsetenv("JELK_TEST_VALUE");
}

TEST(JelkProcessRunner, FeedsStandardInputAndSurvivesAChildThatDoesNotReadIt) {
    TemporaryDirectory directory;
    // More than a pipe holds, so the runner must write and read at the same time.
    const std::string input = randomBytes(300000);
    const auto echo = writeTool(directory.path(), "echo-input", "cat");
    const auto echoed = JelkProcessRunner::run({.executable = echo, .captureFullStdout = true, .standardInput = input});
    EXPECT_EQ(echoed.exitCode, 0);
    EXPECT_TRUE(echoed.stdout == input);

    const auto ignore = writeTool(directory.path(), "ignore-input", "exit 4");
    // The child exits without reading, so the runner ends up writing to a pipe with no reader.
    // That must neither kill this process with SIGPIPE nor hide the child's own status.
    const auto ignored = JelkProcessRunner::run({.executable = ignore, .standardInput = input});
    EXPECT_EQ(ignored.exitCode, 4);

    const auto count = writeTool(directory.path(), "count-input", "wc -c");
    // An empty string is still input: the child gets a pipe that ends at once, so wc counts 0
    // bytes instead of waiting.
    EXPECT_EQ(JelkProcessRunner::run({.executable = count, .standardInput = std::string()}).stdoutString(), "0\n");
    // Without input the child reads the null device, never this process's own standard input.
    EXPECT_EQ(JelkProcessRunner::run({.executable = count}).stdoutString(), "0\n");
}

TEST(JelkProcessRunner, WorksInAProcessWhoseStandardDescriptorsAreClosed) {
    TemporaryDirectory directory;
    const auto tool = writeTool(directory.path(), "talk", "read line; echo \"out:$line\"; echo err >&2");
    // A daemon-like parent: the pipes the runner makes get the numbers 0, 1 and 2.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The forked copy reports through its exit status, because a gtest failure recorded there
    // would never reach the parent. Here 0 means the output matched, 1 that it differed and 2 that
    // the run threw. _exit skips the exit handlers and buffers copied from the parent.
    if (child == 0) {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        try {
            // With these low numbers in use, moving the pipe ends onto the child's standard
            // streams could overwrite one that is still needed, or leave one marked close-on-exec.
            // All three streams carry data here, so a mix-up in any of them shows.
            const auto result = JelkProcessRunner::run({.executable = tool, .standardInput = std::string("in\n")});
            ::_exit(result.stdout == "out:in\n" && result.stderr == "err\n" ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit status has a meaning only after a normal exit, so this must hold before the next
    // check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(JelkProcessRunner, HandsValidChunksToOnOutputAndDecodesInvalidBytesWithReplacement) {
    TemporaryDirectory directory;
    const auto tool = writeTool(directory.path(), "talk", "printf 'hello '; printf 'world\\n'");
    // Chunks are joined before comparing, since the two printf calls may arrive as one chunk or as
    // two.
    std::string seen;
    const auto result =
        JelkProcessRunner::run({.executable = tool, .onOutput = [&](const std::string& chunk) { seen += chunk; }});
    EXPECT_EQ(seen, "hello world\n");
    EXPECT_EQ(result.stdout, "hello world\n");

    // Octal 377 is the byte 0xFF, which cannot occur in UTF-8. The raw stdout keeps it,
    // stdoutString() puts U+FFFD (EF BF BD) in its place, and onOutput receives nothing from this
    // output, not even the valid letters around it.
    const auto broken = writeTool(directory.path(), "broken", "printf 'a\\377b'");
    std::string brokenSeen;
    const auto brokenResult = JelkProcessRunner::run(
        {.executable = broken, .onOutput = [&](const std::string& chunk) { brokenSeen += chunk; }});
    // The literal is split because a hex escape takes as many hex digits as follow, and 'b' is
    // one.
    EXPECT_EQ(brokenResult.stdout, "a\xFF"
                                   "b");
    EXPECT_EQ(brokenResult.stdoutString(), "a\xEF\xBF\xBD"
                                           "b");
    EXPECT_EQ(brokenSeen, "");
}

TEST(JelkProcessRunner, CancelledTokenBeforeTheRunStartsNothing) {
    TemporaryDirectory directory;
    const fs::path marker = directory.path() / "ran";
    const auto tool = writeTool(directory.path(), "mark", "touch \"$1\"");
    auto token = std::make_shared<JelkProcessCancellation>();
    token->cancel();
    token->cancel(); // any number of times
    try {
        JelkProcessRunner::run({.executable = tool, .arguments = {marker.string()}, .cancellation = token});
        FAIL() << "expected cancelled";
    } catch (const JelkProcessError& error) {
        EXPECT_EQ(error.kind, JelkProcessError::Case::cancelled);
    }
    // The script's one action is to create the marker, so its absence shows that the child did not
    // run.
    EXPECT_FALSE(fs::exists(marker));
}

TEST(JelkProcessRunner, CancellingDuringTheRunEndsTheChild) {
    TemporaryDirectory directory;
    struct Case {
        const char* name;
        const char* body;
    };
    // The second child ignores SIGTERM and must be killed after the grace period. Left alone, either would run for
    // ten minutes: the limit below tells an ended child from one that was waited for, on any machine.
    const Case cases[] = {
        {"terminates", "echo ready; exec sleep 600"},
        {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tool = writeTool(directory.path(), "hang", c.body);
        auto token = std::make_shared<JelkProcessCancellation>();
        // Set by the first output. Both scripts print only when they are set up, so the second has
        // already ignored SIGTERM when the cancel comes; an earlier cancel could end it by the
        // plain signal. An ignored signal stays ignored across exec, so sleep ignores it too.
        std::atomic<bool> ready = false;
        std::thread canceller([&] {
            while (!ready) {
                std::this_thread::sleep_for(5ms);
            }
            token->cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        bool cancelled = false;
        try {
            JelkProcessRunner::run(
                {.executable = tool, .cancellation = token, .onOutput = [&](const std::string&) { ready = true; }});
        } catch (const JelkProcessError& error) {
            cancelled = error.kind == JelkProcessError::Case::cancelled;
        }
        // Joined before ready and token leave scope, as the thread refers to both.
        canceller.join();
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(token->isCancelled());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);
    }
}

TEST(JelkProcessRunner, TimeLimitEndsAHungChildWithoutTouchingTheToken) {
    TemporaryDirectory directory;
    // With exec, sleep takes the place of the shell, so ending the child ends the sleep itself and
    // leaves no process behind.
    const auto hang = writeTool(directory.path(), "hang", "exec sleep 600");
    auto token = std::make_shared<JelkProcessCancellation>();
    const auto start = std::chrono::steady_clock::now();
    try {
        JelkProcessRunner::run({.executable = hang, .cancellation = token, .timeLimit = 100ms});
        FAIL() << "expected cancelled";
    } catch (const JelkProcessError& error) {
        EXPECT_EQ(error.kind, JelkProcessError::Case::cancelled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 120s) << "the ten-minute child was waited for";
    // A time limit throws the same kind of error as a cancel, so the token's state is what tells a
    // caller which of the two happened.
    EXPECT_FALSE(token->isCancelled());

    // A child that finishes in time is unaffected, and the token can be used for the next run.
    const auto quick = writeTool(directory.path(), "quick", "echo done");
    const auto result = JelkProcessRunner::run({.executable = quick, .cancellation = token, .timeLimit = 10s});
    EXPECT_EQ(result.stdout, "done\n");
}

TEST(JelkProcessRunner, DoesNotWaitForOutputPipesHeldByALeftoverProcess) {
    TemporaryDirectory directory;
    // The child exits at once but leaves a process behind that keeps both pipes open until the test lets it go (or
    // a minute has passed), and that marks its end.
    const auto go = directory.path() / "go";
    const auto ended = directory.path() / "ended";
    // The background group inherits stdout and stderr, so a runner that read until end of file
    // would wait for it. Its 1200 rounds of 0.05 seconds make up the minute after which it gives
    // up.
    const auto tool = writeTool(directory.path(), "daemonize",
                                "echo parent\n(i=0; while [ ! -e '" + go.string() +
                                    "' ] && [ $i -lt 1200 ]; do sleep 0.05; "
                                    "i=$((i+1)); done; touch '" +
                                    ended.string() + "') &\nexit 0");
    const auto result = JelkProcessRunner::run({.executable = tool});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, "parent\n");
    // The group cannot have ended yet, since the go file is written only after this check.
    EXPECT_FALSE(fs::exists(ended)) << "the run waited for the leftover process";
    writeFile(go, "");
    // Waiting for the end also keeps the leftover process from writing into the folder after the
    // test has removed it.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return fs::exists(ended); }));
}

TEST(JelkProcessRunner, LaunchFailureIsThePlatformErrorNotAProcessError) {
    TemporaryDirectory directory;
    const auto notExecutable = writeTool(directory.path(), "plain", "exit 0", fs::perms(0644));
    struct Case {
        fs::path executable;
        int expectedErrno;
    };
    const Case cases[] = {
        {directory.path() / "missing", ENOENT}, {notExecutable, EACCES}, // even root needs an execute bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.string());
        try {
            JelkProcessRunner::run({.executable = c.executable});
            FAIL() << "expected a launch error";
        } catch (const JelkProcessError&) {
            FAIL() << "a launch failure is not a process error";
        } catch (const JelkError& error) {
            // The code is the errno of the failed start, so a caller can tell a missing file
            // (ENOENT) from one without an execute bit (EACCES).
            EXPECT_EQ(error.domain(), "posix");
            EXPECT_EQ(error.code(), c.expectedErrno);
        }
    }
}

TEST(JelkProcessError, DescriptionsInBothLanguages) {
    struct Case {
        JelkProcessError error;
        const char* english;
        const char* turkish;
    };
    // A nonzero exit is described by its stderr with the surrounding whitespace trimmed, so "
    // denied \n" reads "denied". If nothing is left after trimming, a sentence with the exit code
    // stands in. Neither text is translated, while the other two kinds are.
    const Case cases[] = {
        {JelkProcessError::binaryNotFound("lsof"), "Required executable 'lsof' was not found.",
         "Gerekli 'lsof' aracı bulunamadı."},
        {JelkProcessError::nonZeroExit(2, "  denied \n"), "denied", "denied"},
        {JelkProcessError::nonZeroExit(1, " \n\t"), "Process exited with code 1.", "Process exited with code 1."},
        {JelkProcessError::nonZeroExit(-3, ""), "Process exited with code -3.", "Process exited with code -3."},
        {JelkProcessError::cancelled(), "Operation cancelled.", "İşlem iptal edildi."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(c.error.description("en"), c.english);
        EXPECT_EQ(c.error.description("tr"), c.turkish);
        // what() gives the English text, whichever language was asked for just before.
        EXPECT_STREQ(c.error.what(), c.english);
    }
    // Only the description is trimmed; the field keeps the stderr text as it was given.
    EXPECT_EQ(JelkProcessError::nonZeroExit(2, "  denied \n").stderrText, "  denied \n");

    // Resolved in the current language each time it is read; the exit text never changes language.
    TestSupport::TemporaryHome home;
    const auto cancelled = JelkProcessError::cancelled();
    const auto exited = JelkProcessError::nonZeroExit(1, "");
    JelkLanguage::setCurrent(JelkLanguage::tr);
    EXPECT_EQ(cancelled.localizedDescription(), "İşlem iptal edildi.");
    EXPECT_EQ(exited.localizedDescription(), "Process exited with code 1.");
    JelkLanguage::setCurrent(JelkLanguage::en);
    EXPECT_EQ(cancelled.localizedDescription(), "Operation cancelled.");
}

// Saves PATH and the current folder before each test and restores them afterwards, since both
// belong to the whole process. Tests build their folders under root_, which is new for each test.
class JelkBinaryLocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // Kept as a copy, because the tests call setenv, and as an optional, so that an unset PATH
        // can be told from an empty one.
        savedPath_ = path ? std::optional<std::string>(path) : std::nullopt;
        savedDirectory_ = fs::current_path();
    }
    void TearDown() override {
        if (savedPath_) {
            ::setenv("PATH", savedPath_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        // Runs before root_ is destroyed, so the process does not stay in a folder that is about
        // to be deleted.
        fs::current_path(savedDirectory_);
    }

    TemporaryDirectory root_;

private:
    std::optional<std::string> savedPath_;
    fs::path savedDirectory_;
};

TEST_F(JelkBinaryLocatorTest, SearchesResourcesExtraFoldersSystemFoldersThenAbsolutePathEntries) {
    const fs::path resources = root_.path() / "resources";
    const fs::path first = root_.path() / "first";
    const fs::path second = root_.path() / "second";
    const fs::path onPath = root_.path() / "on-path";
    // Most names are planted in two places, so the path that is found shows which place is
    // searched first. Here the bin folder inside the resources must win over the resources folder
    // itself.
    writeTool(resources / "bin", "both", "exit 0");
    writeTool(resources, "both", "exit 0");
    writeTool(resources, "flat", "exit 0");
    writeTool(first, "flat", "exit 0");
    writeTool(first, "plain", "exit 0", fs::perms(0644)); // not executable: skipped
    writeTool(second, "plain", "exit 0");
    fs::create_directories(first / "folder"); // a folder is not a tool
    writeTool(second, "folder", "exit 0");
    writeTool(second, "sh", "exit 0"); // shadows /usr/bin/sh
    // The PATH set next surrounds this folder with empty and relative entries, which must not keep
    // the search from reaching it.
    writeTool(onPath, "pathonly", "exit 0");
    ::setenv("PATH", ("::relative:" + onPath.string() + ":").c_str(), 1);

    struct Case {
        std::string name;
        bool withResources;
        std::optional<fs::path> expected;
    };
    // The last three rows are not plain file names and are refused. "bin/both" does exist below
    // the resources folder, so joining the name to the folder unchecked would find it.
    const std::vector<Case> cases = {
        {"both", true, resources / "bin" / "both"},
        {"flat", true, resources / "flat"},
        {"flat", false, first / "flat"},
        {"plain", false, second / "plain"},
        {"folder", false, second / "folder"},
        {"sh", false, second / "sh"},
        {"pathonly", false, onPath / "pathonly"},
        {"no-such-tool-anywhere", true, std::nullopt},
        {"", false, std::nullopt},
        {"..", false, std::nullopt},
        {"bin/both", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both extra folders are passed in every case, so "flat" without resources falls through
        // to the first of them.
        const auto found = JelkBinaryLocator::locate(c.name, c.withResources ? std::optional(resources) : std::nullopt,
                                                     {first, second});
        EXPECT_EQ(found, c.expected);
    }

    // Without caller folders the system's own folders come before PATH.
    const auto sh = JelkBinaryLocator::locate("sh");
    ASSERT_TRUE(sh);
    EXPECT_EQ(sh->filename(), "sh");
    EXPECT_NE(sh->parent_path(), onPath);
}

TEST_F(JelkBinaryLocatorTest, NeverResolvesAgainstTheCurrentFolder) {
    const fs::path here = root_.path() / "here";
    // One copy lies in the current folder and one in sub, so a relative PATH entry below would
    // find a tool if it were followed.
    writeTool(here, "local-tool", "exit 0");
    writeTool(here / "sub", "local-tool", "exit 0");
    fs::current_path(here);
    // A shell takes an empty PATH entry as the current folder. The list covers an empty PATH,
    // empty entries at either end and in the middle, dots, and relative names with and without
    // "./".
    for (const char* path : {"", ":", ".", "sub", "::sub::.:", "./sub"}) {
        SCOPED_TRACE(path);
        ::setenv("PATH", path, 1);
        EXPECT_EQ(JelkBinaryLocator::locate("local-tool"), std::nullopt);
    }
    ::unsetenv("PATH");
    // An unset PATH is a case of its own: getenv then returns null rather than an empty string.
    EXPECT_EQ(JelkBinaryLocator::locate("local-tool"), std::nullopt);
}
