/*
 * Checks that launcher command lines are split into arguments without a shell, and that a
 * notification sent over a private session bus reaches only the observer of its name.
 */
#include "JelkKit/Platform/JelkDesktopApplications.h"
#include "JelkKit/Platform/JelkDistributedNotifications.h"
#include "TestSupport/PrivateBus.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono;

TEST(JelkDesktopApplications, SplitsExecLinesWithoutAShell) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* exec;
        std::optional<Args> expected;
    };
    // Field codes are filled in after splitting, so %c stays one argument although "My App" has a
    // space, while %i becomes two. %U is dropped, %% gives a percent sign, and a quoted "%F" stays
    // literal. Shell characters are plain text; an open quote or a blank line gives no result.
    const Case cases[] = {
        {"/usr/bin/app %U", Args{"/usr/bin/app"}},
        {"app --name=%c %k", Args{"app", "--name=My App", "/x/app.desktop"}},
        {"app %i", Args{"app", "--icon", "app-icon"}},
        {R"(app "two words" "quote \" and \\ back" 100%%)", Args{"app", "two words", "quote \" and \\ back", "100%"}},
        {R"("/opt/My App/run" "%F")", Args{"/opt/My App/run", "%F"}},
        {"app; rm -rf ~ $(id)", Args{"app;", "rm", "-rf", "~", "$(id)"}},
        {R"(app "unterminated)", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(JelkDesktopApplications::splitExecLine(c.exec, "My App", "app-icon", "/x/app.desktop"), c.expected);
    }
}

TEST(JelkDistributedNotifications, ObserverReceivesOnlyItsName) {
    TestSupport::PrivateSessionBus sessionBus;
    if (!sessionBus.running()) {
        GTEST_SKIP() << "needs dbus-daemon to run a private bus";
    }
    JelkDistributedNotificationCenter center;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    const auto a = center.addObserver("com.quillmoss.test.a", [&] {
        std::lock_guard lock(mutex);
        seen.push_back("a");
        changed.notify_all();
    });
    const auto b = center.addObserver("com.quillmoss.test.b", [&] {
        std::lock_guard lock(mutex);
        seen.push_back("b");
        changed.notify_all();
    });
    ASSERT_NE(a, 0u);
    EXPECT_TRUE(JelkDistributedNotificationCenter::post("com.quillmoss.test.b"));
    EXPECT_TRUE(JelkDistributedNotificationCenter::post("com.quillmoss.test.a"));
    std::unique_lock lock(mutex);
    // The predicate also covers handlers that ran before the wait began.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
    // Handlers need this mutex, so it is released before they are removed. Removal comes before
    // the end of the test because they refer to locals destroyed ahead of the center.
    lock.unlock();
    center.removeObserver(a);
    center.removeObserver(b);
}
