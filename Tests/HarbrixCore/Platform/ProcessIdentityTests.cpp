// Which process a pid names: the start time from /proc, and signals sent only while the pid still names the
// process that was seen.

#include "HarbrixCore/Platform/ProcessIdentity.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks the parser on hand-written stat lines and the reader on live pids, then freezes and thaws
// a real child. The fixture spawns a sleeping process for the test and kills and reaps it
// afterwards. The signal test pairs the child's pid with the start time read for it, and confirms
// each stop or continue through waitpid.
extern char** environ;

namespace {

TEST(ProcessIdentity, StartTimeIsFieldTwentyTwoCountedAfterTheCommandName) {
    // The state letter is field 3, so the numbers 1 to 18 fill fields 4 to 21 and 987654 lands in
    // field 22.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 20 21";
    const struct {
        const char* name;
        std::string line;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"plain", "42 (sleep)" + tail, 987654},
        {"name with spaces and parentheses", "42 (a (b) c) d)" + tail, 987654},
        {"cut short", "42 (sleep) S 1 2 3", std::nullopt},
        {"no name", "42 sleep S 1", std::nullopt},
        {"not a number", "42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12a 20", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseProcessStartTime(c.line), c.expected);
    }
    EXPECT_TRUE(readProcessStartTime(static_cast<std::int32_t>(::getpid())).has_value());
    // Pid 0 has no directory under /proc, so there is nothing to read.
    EXPECT_EQ(readProcessStartTime(0), std::nullopt);
}

class SignalChild : public ::testing::Test {
protected:
    void SetUp() override {
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
        ASSERT_EQ(::posix_spawn(&child_, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    }
    // SIGKILL ends even a stopped child, so the reaping wait does not hang when a test fails
    // between freeze and thaw.
    void TearDown() override {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    // Looks for the last ')' because the name may hold some itself; in "42 (sleep) S" the letter
    // is two places after it. Gives '?' when the line is missing or too short.
    char state() const {
        std::ifstream in("/proc/" + std::to_string(child_) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    }
    pid_t child_ = -1;
};

TEST_F(SignalChild, OnlyTheProcessThatStartedThenIsSignalled) {
    const MacFirewallEnforcerService enforcer;
    const auto started = readProcessStartTime(child_);
    ASSERT_TRUE(started);
    // Another start time: the pid now names another process.
    EXPECT_FALSE(enforcer.freezeProcess(child_, *started + 1));
    // WNOHANG gives 0 when there is no change to report, and WUNTRACED makes a stop count as one.
    EXPECT_EQ(::waitpid(child_, nullptr, WUNTRACED | WNOHANG), 0); // not stopped
    ASSERT_TRUE(enforcer.freezeProcess(child_, *started));
    int status = 0;
    ASSERT_EQ(::waitpid(child_, &status, WUNTRACED), child_); // returns once the child has stopped
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(state(), 'T');
    ASSERT_TRUE(enforcer.thawProcess(child_, *started));
    ASSERT_EQ(::waitpid(child_, &status, WCONTINUED), child_);
    EXPECT_TRUE(WIFCONTINUED(status));
    // The start time is the right one here, so the refusal must come from the pid being the
    // caller's own.
    EXPECT_FALSE(enforcer.freezeProcess(static_cast<std::int32_t>(::getpid()),
                                        readProcessStartTime(static_cast<std::int32_t>(::getpid())).value()));
    EXPECT_FALSE(enforcer.freezeProcess(1, readProcessStartTime(1).value_or(0)));
}

} // namespace
