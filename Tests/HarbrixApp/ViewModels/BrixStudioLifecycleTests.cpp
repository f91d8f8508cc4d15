// The poll loop, overlapping and late captures, termination, and the automatic profile switch on a network change.
// Time never passes: the fixture's timers fire when the test says so.

#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "StudioTestSupport.h"
#include "TestSupport/TemporaryHome.h"

#include <QSignalSpy>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using V = ConnectionVerdict;

TEST(StudioPollInterval, IsHeldBetweenOneSecondAndOneHour) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {0, 1s},   {-3, 1s}, {nan, 1s},     {inf, 1s},     {-inf, 1s},
        {0.5, 1s}, {1, 1s},  {2.5, 2500ms}, {3600, 3600s}, {1e12, 3600s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(BrixStudioViewModel::clampedPollInterval(c.seconds), c.expected);
    }
}

class StudioLoopTest : public StudioTest {
protected:
    BrixManualStudioTimer& pollTimer() { return *fixture().timers().at(1); }
};

TEST_F(StudioLoopTest, CapturesThenSleepsTheIntervalReadAfterEachCapture) {
    fixture().captureSource().setFlows({flow({.pid = 1, .verdict = V::silentAllowed()})});
    vm().startServices();
    ASSERT_TRUE(pollTimer().isActive());
    EXPECT_EQ(pollTimer().lastDelay(), 0ns); // the first capture as soon as the main thread is free

    pollTimer().fire();
    EXPECT_FALSE(pollTimer().isActive()); // no sleep until the capture has been published
    fixture().settle();
    EXPECT_EQ(fixture().captureSource().captureCount(), 1);
    // Judged by the whole policy: the user's rules, then the enabled packs' rules.
    ASSERT_FALSE(vm().settings().enabledPackIDs.empty());
    EXPECT_EQ(fixture().captureSource().lastRules(), vm().effectiveRules());
    EXPECT_EQ(vm().liveFlows().size(), 1u);
    EXPECT_EQ(pollTimer().lastDelay(), 2s); // the stored interval
    EXPECT_TRUE(fixture().captureSource().takeRecycledFlows().empty());
    const auto first = vm().liveFlows();

    withSettings([](BrixSettings& s) { s.pollIntervalSeconds = std::nan(""); });
    fixture().captureSource().setFlows({flow({.pid = 2, .verdict = V::silentAllowed()})});
    pollTimer().fire();
    fixture().settle();
    EXPECT_EQ(fixture().captureSource().captureCount(), 2);
    EXPECT_EQ(pollTimer().lastDelay(), 1s);
    // The capture the second one replaced goes back to the source as storage for the next.
    EXPECT_EQ(fixture().captureSource().takeRecycledFlows(), first);
    ASSERT_EQ(vm().liveFlows().size(), 1u);
    EXPECT_EQ(vm().liveFlows()[0].pid, 2);
}

TEST_F(StudioLoopTest, APausedLoopKeepsSleepingAndKeepsTheLists) {
    fixture().captureSource().setFlows({flow({.pid = 1})});
    vm().startServices();
    pollTimer().fire();
    fixture().settle();
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    const auto flows = vm().liveFlows();
    const auto stats = vm().stats();

    vm().setIsLiveMonitoringPaused(true);
    fixture().captureSource().setFlows({});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pollTimer().fire());
        fixture().settle();
    }
    EXPECT_EQ(fixture().captureSource().captureCount(), 1);
    EXPECT_EQ(vm().liveFlows(), flows);
    EXPECT_EQ(vm().stats(), stats);
    EXPECT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_TRUE(pollTimer().isActive());

    vm().setIsLiveMonitoringPaused(false);
    pollTimer().fire();
    fixture().settle();
    EXPECT_EQ(fixture().captureSource().captureCount(), 2);
    EXPECT_TRUE(vm().liveFlows().empty());
}

TEST_F(StudioLoopTest, OverlappingCapturesAreDroppedNotQueued) {
    int finished = 0;
    vm().refreshLiveSnapshot([&] { ++finished; });
    vm().refreshLiveSnapshot([&] { ++finished; });
    vm().refreshLiveSnapshot([&] { ++finished; });
    EXPECT_TRUE(vm().isCapturingSnapshot());
    EXPECT_EQ(finished, 2); // the dropped requests end at once
    fixture().settle();
    EXPECT_EQ(fixture().captureSource().captureCount(), 1);
    EXPECT_EQ(finished, 3);
    EXPECT_FALSE(vm().isCapturingSnapshot());

    vm().refreshLiveSnapshot();
    fixture().settle();
    EXPECT_EQ(fixture().captureSource().captureCount(), 2);
}

TEST_F(StudioLoopTest, TerminationDropsALateCaptureAndPrunesSessionRules) {
    BrixRule session;
    session.id = JelkUUID::random();
    session.name = "until quit";
    session.processPattern = "x";
    session.lifetime = BrixRuleLifetime::untilQuit();
    vm().upsertRule(session);
    fixture().settle();
    ASSERT_EQ(vm().rules().front().name, "until quit");

    vm().startServices();
    pollTimer().fire(); // a capture is on its way
    fixture().captureSource().setFlows({flow({.pid = 1})});
    vm().prepareForTermination();
    fixture().settle();
    EXPECT_TRUE(vm().liveFlows().empty());
    EXPECT_TRUE(vm().pendingPrompts().empty());
    EXPECT_FALSE(vm().isCapturingSnapshot());
    EXPECT_FALSE(pollTimer().isActive());
    EXPECT_FALSE(fixture().pathMonitor().isStarted());

    BrixStoreService reread(fixture().policyDirectory());
    for (const BrixRule& rule : reread.currentSnapshot().rules) {
        EXPECT_NE(rule.name, "until quit");
    }
}

TEST_F(StudioLoopTest, NetworkChangesSwitchTheProfileOnlyWhenAllowed) {
    const auto profiles = FirewallProfile::defaultProfiles();
    const auto hotspot = std::find_if(profiles.begin(), profiles.end(),
                                      [](const auto& p) { return p.triggers.matchHotspotOrExpensive; });
    ASSERT_NE(hotspot, profiles.end());
    NetworkPath metered;
    metered.isSatisfied = true;
    metered.isExpensive = true;
    metered.availableInterfaces = {{"wwan0", NetworkInterfaceType::cellular, true, false, true}};

    struct Case {
        const char* name;
        bool autoSwitch;
        FirewallOperationMode mode;
        JelkUUID active;
        bool switches;
    };
    const Case cases[] = {
        {"switches", true, FirewallOperationMode::alert, FirewallProfile::homeProfileID, true},
        {"automatic switching off", false, FirewallOperationMode::alert, FirewallProfile::homeProfileID, false},
        {"in lockdown", true, FirewallOperationMode::lockdown, FirewallProfile::homeProfileID, false},
        {"already active", true, FirewallOperationMode::alert, hotspot->id, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFixture();
        withSettings([&](BrixSettings& s) {
            s.autoSwitchProfiles = c.autoSwitch;
            s.operationMode = c.mode;
            s.activeProfileID = c.active;
        });
        vm().startServices();
        QSignalSpy environment(&vm(), &BrixStudioViewModel::networkEnvironmentChanged);
        QSignalSpy settings(&vm(), &BrixStudioViewModel::settingsChanged);
        // The monitor reports on a thread of its own.
        std::thread([&] { EXPECT_TRUE(fixture().pathMonitor().deliver(metered)); }).join();
        EXPECT_EQ(environment.count(), 0); // not before the main thread ran the queued call
        fixture().settle();
        EXPECT_EQ(environment.count(), 1);
        EXPECT_TRUE(vm().networkEnvironment().isExpensive);
        EXPECT_EQ(settings.count(), c.switches ? 1 : 0);
        if (c.switches) {
            EXPECT_EQ(vm().settings().activeProfileID, hotspot->id);
            EXPECT_EQ(vm().settings().operationMode, hotspot->recommendedMode);
            EXPECT_EQ(vm().toastMessage(), "Auto-switched profile → " + hotspot->name);
        }
        vm().prepareForTermination();
        fixture().settle();
    }
}

// Another program keeps writing the policy file in place while the app starts (a byte of it, every millisecond, so
// that no reading finds it whole, nor the same twice): the studio says so, holds none of the starter rules in its
// place, builds no packet-filter preview or anchor and writes nothing. Once the file settles, the next reading in the
// background takes the policy as the start would have, without the main thread waiting for it.
TEST_F(StudioLoopTest, APolicyThatKeepsChangingAtStartIsTakenOnceItSettles) {
    TestSupport::TemporaryDirectory folder;
    const std::filesystem::path policy = folder.path() / "harbrix-policy.json";
    {
        BrixStoreService store(folder.path());
        std::vector<BrixRule> rules;
        for (int i = 0; i < 200; ++i) {
            BrixRule rule;
            rule.id = JelkUUID::random();
            rule.name = "Saved rule " + std::to_string(i);
            rule.action = BrixRuleAction::deny;
            rule.endpointScope = BrixEndpointScope::cidr("198.51.100." + std::to_string(i) + "/32");
            rules.push_back(BrixRule::make(std::move(rule)));
        }
        ASSERT_FALSE(
            store.saveSnapshot({rules, FirewallProfile::defaultProfiles(), BrixStoreService::defaultSettings()}));
        ASSERT_FALSE(
            store.updateSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::silentDeny; }));
    }
    const std::string saved = *JelkFileIO::readFile(policy);
    struct stat before {};
    ASSERT_EQ(::stat(policy.c_str(), &before), 0);
    // The writer tells when its first write is done: on a busy machine it may not run before the studio reads the
    // file, which would then find the saved policy whole.
    int started[2] = {-1, -1};
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(started[0]);
        const int fd = ::open(policy.c_str(), O_WRONLY | O_CLOEXEC);
        for (unsigned turn = 0; fd >= 0; ++turn) {
            const char byte = turn % 2 == 0 ? '#' : '%';
            (void)!::pwrite(fd, &byte, 1, 0);
            if (turn == 0) {
                (void)!::write(started[1], &byte, 1);
                ::close(started[1]);
            }
            ::usleep(1000);
        }
        ::_exit(1);
    }
    ::close(started[1]);
    ASSERT_GT(writer, 0);
    char first = 0;
    const ssize_t told = ::read(started[0], &first, 1);
    ::close(started[0]);
    ASSERT_EQ(told, 1) << "the writer could not open the policy file";
    makeFixture({.policy = {}, .auditEvents = {}, .adjust = [&](BrixStudioEnvironment& environment) {
                     environment.store = std::make_shared<BrixStoreService>(folder.path());
                 }});
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);

    EXPECT_EQ(vm().unreadPolicyFile(), policy);
    EXPECT_TRUE(vm().rules().empty()) << "the starter rules stand in for the user's";
    vm().startServices();
    ASSERT_TRUE(pollTimer().fire());
    fixture().settle();
    EXPECT_EQ(fixture().captureSource().captureCount(), 1);
    EXPECT_EQ(fixture().captureSource().lastRules(), vm().effectiveRules());
    EXPECT_TRUE(vm().pfStatus().generatedRuleset.empty()) << "a preview built from rules that are not the user's";
    EXPECT_EQ(vm().pfStatus().activeAnchorRuleCount, 0);
    // The file settled as it was saved; the studio reads it again on its timer.
    const int fd = ::open(policy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, saved.data(), saved.size(), 0), static_cast<ssize_t>(saved.size()));
    ::close(fd);
    BrixManualStudioTimer& readAgain = *fixture().timers().at(2);
    ASSERT_TRUE(readAgain.isActive());
    EXPECT_EQ(readAgain.lastDelay(), 1s);
    ASSERT_TRUE(readAgain.fire());
    fixture().settle();

    EXPECT_FALSE(vm().unreadPolicyFile());
    ASSERT_EQ(vm().rules().size(), 200u);
    EXPECT_EQ(vm().rules().front().name, "Saved rule 0");
    EXPECT_EQ(vm().settings().operationMode, FirewallOperationMode::silentDeny);
    EXPECT_NE(vm().pfStatus().generatedRuleset.find("198.51.100.199"), std::string::npos);
    EXPECT_EQ(fixture().captureSource().captureCount(), 2);
    EXPECT_EQ(fixture().captureSource().lastRules(), vm().effectiveRules());
    EXPECT_FALSE(readAgain.isActive());
    // Nothing was written over the file.
    struct stat after {};
    ASSERT_EQ(::stat(policy.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(JelkFileIO::readFile(policy), saved);
}

} // namespace
