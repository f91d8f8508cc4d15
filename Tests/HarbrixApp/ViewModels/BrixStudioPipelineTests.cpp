// The capture pipeline: sort, per-application summaries, the prompt queue, the audit trail, statistics and the
// blocked-connection notification.

#include "HarbrixApp/ViewModels/BrixPromptQueue.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "StudioTestSupport.h"
#include "UI/ConnectingChildren.h"

#include <QSignalSpy>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace {

using V = ConnectionVerdict;

std::vector<std::string> displayNames(const std::vector<BrixConnectionFlow>& flows) {
    std::vector<std::string> names;
    for (const auto& f : flows) {
        names.push_back(f.displayName);
    }
    return names;
}

std::size_t auditFileLines(const std::filesystem::path& folder) {
    std::ifstream in(folder / "audit-events.jsonl");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    return lines;
}

// Sort

TEST_F(StudioTest, SortPutsUndecidedBlockedTrackersAndOutboundFirstThenNamesByLocale) {
    fixture().captureFlows({
        flow({.pid = 1, .displayName = "beta", .verdict = V::silentAllowed()}),
        flow({.pid = 2, .displayName = "Alpha", .verdict = V::silentAllowed()}),
        flow({.pid = 3, .displayName = "Zed", .direction = BrixRuleDirection::inbound, .verdict = V::silentAllowed()}),
        flow({.pid = 4, .displayName = "Abe", .direction = BrixRuleDirection::both, .verdict = V::silentAllowed()}),
        flow({.pid = 5,
              .displayName = "tracker",
              .verdict = V::silentAllowed(),
              .threatCategory = TelemetryThreatCategory::adTracker}),
        flow({.pid = 6, .displayName = "blocked", .verdict = V::silentDenied()}),
        flow({.pid = 7, .displayName = "waiting", .verdict = V::pendingPrompt()}),
        // Equal on every key: the capture's order stays.
        flow({.pid = 8, .displayName = "same", .host = "one.test", .verdict = V::silentAllowed()}),
        flow({.pid = 9, .displayName = "SAME", .host = "two.test", .verdict = V::silentAllowed()}),
    });
    EXPECT_EQ(displayNames(vm().liveFlows()), (std::vector<std::string>{"waiting", "blocked", "tracker", "Alpha",
                                                                        "beta", "same", "SAME", "Abe", "Zed"}));
}

// Observed applications

TEST_F(StudioTest, ApplicationsAreGroupedByBundleThenPathThenNameAndSummed) {
    fixture().captureFlows({
        flow({.pid = 30,
              .processName = "mail",
              .bundleIdentifier = "org.mail",
              .host = "b.test",
              .verdict = V::silentAllowed(),
              .bytesInPerSecond = 100}),
        flow({.pid = 30,
              .processName = "mail",
              .bundleIdentifier = "org.mail",
              .host = "a.test",
              .verdict = V::silentDenied(),
              .bytesInPerSecond = 300}),
        flow({.pid = 20,
              .processName = "mail-helper",
              .bundleIdentifier = "org.mail",
              .host = "a.test",
              .verdict = V::silentAllowed(),
              .bytesInPerSecond = 5}),
        flow({.pid = 40,
              .processName = "tool",
              .host = "",
              .remoteIP = "0.0.0.0",
              .localPort = 53,
              .direction = BrixRuleDirection::inbound,
              .verdict = V::silentAllowed()}),
        flow({.pid = 40,
              .processName = "tool",
              .host = "",
              .remoteIP = "0.0.0.0",
              .localPort = 53,
              .direction = BrixRuleDirection::inbound,
              .transportProtocol = BrixTransportProtocol::udp,
              .verdict = V::silentAllowed()}),
        flow({.pid = 40,
              .processName = "tool",
              .host = "",
              .remoteIP = "0.0.0.0",
              .localPort = std::nullopt,
              .direction = BrixRuleDirection::inbound,
              .verdict = V::silentAllowed()}),
        flow({.pid = 50,
              .processName = "unsigned-thing",
              .executablePath = "/opt/thing",
              .host = "c.test",
              .verdict = V::silentAllowed(),
              .signature = SignatureTrustStatus::unsigned_}),
    });
    const auto& apps = vm().observedApps();
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].key, "/opt/thing"); // untrusted first
    const auto mail = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.key == "org.mail"; });
    ASSERT_NE(mail, apps.end());
    EXPECT_EQ(mail->pids, (std::vector<std::int32_t>{20, 30}));
    EXPECT_EQ(mail->blockedCount, 1);
    EXPECT_EQ(mail->activeOutboundCount, 3);
    EXPECT_EQ(mail->uniqueDomains, (std::vector<std::string>{"a.test", "b.test"}));
    // One rate per process: the first flow of pid 30 in sort order (the blocked one) and pid 20's.
    EXPECT_DOUBLE_EQ(mail->bytesInPerSecond, 305);
    const auto tool = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.key == "tool"; });
    ASSERT_NE(tool, apps.end());
    EXPECT_EQ(tool->activeListeningPorts, (std::vector<std::int64_t>{53}));
    EXPECT_EQ(mail - apps.begin(), 1); // blocked before the listener without blocks
}

TEST_F(StudioTest, ApplicationSummariesCarryNothingOverFromEarlierCaptures) {
    // A capture's summaries are filled into the storage of an earlier list: a smaller capture must give exactly what
    // a first capture of the same connections gives, whichever list lends its storage.
    const std::vector<BrixConnectionFlow> bigger = {
        flow({.pid = 1, .processName = "big", .host = "a.test", .localPort = 1, .verdict = V::silentDenied()}),
        flow({.pid = 2,
              .processName = "big",
              .host = "b.test",
              .threatCategory = TelemetryThreatCategory::adTracker,
              .bytesInPerSecond = 9}),
        flow({.pid = 3, .processName = "big", .localPort = 8080, .direction = BrixRuleDirection::inbound}),
        flow({.pid = 4, .processName = "other", .host = "c.test"}),
    };
    const std::vector<BrixConnectionFlow> smaller = {
        flow({.pid = 5, .processName = "small", .host = "d.test", .verdict = V::silentAllowed()})};
    for (int round = 0; round < 6; ++round) {
        if (round % 3 == 0) {
            fixture().captureFlows(bigger);
            ASSERT_EQ(vm().observedApps().size(), 2u);
            continue;
        }
        fixture().captureFlows(smaller);
        ASSERT_EQ(vm().observedApps().size(), 1u);
        EXPECT_EQ(vm().observedApps(), BrixStudioPipeline::buildObservedApps(vm().liveFlows()));
        EXPECT_EQ(vm().observedApps()[0].uniqueDomains, (std::vector<std::string>{"d.test"}));
        EXPECT_TRUE(vm().observedApps()[0].activeListeningPorts.empty());
        EXPECT_FALSE(vm().observedApps()[0].hasTelemetryActivity);
    }
}

// Prompts

TEST_F(StudioTest, NineNewGroupsQueueEightAndTheNinthWaitsForRoom) {
    std::vector<BrixConnectionFlow> flows;
    for (int i = 0; i < 9; ++i) {
        flows.push_back(flow({.pid = 100 + i, .processName = "app" + std::to_string(i)}));
    }
    const auto names = [this] {
        std::vector<std::string> queued;
        for (const PendingConnectionPrompt& prompt : vm().pendingPrompts()) {
            queued.push_back(prompt.flow.processName);
        }
        return queued;
    };
    fixture().captureFlows(flows);
    ASSERT_EQ(vm().pendingPrompts().size(), 8u);
    EXPECT_EQ(vm().pendingPrompts().front().flow.processName, "app0");
    EXPECT_EQ(vm().currentPrompt()->id, vm().pendingPrompts().front().id);
    EXPECT_TRUE(vm().seenPromptGroups().empty()); // the ninth is not written off

    // The user dismisses the first: its group stays quiet this run, and the ninth takes the room.
    vm().dismissPrompt(vm().pendingPrompts().front());
    fixture().captureFlows(flows);
    EXPECT_EQ(names(), (std::vector<std::string>{"app1", "app2", "app3", "app4", "app5", "app6", "app7", "app8"}));
    EXPECT_EQ(vm().seenPromptGroups().size(), 1u);

    // Cleared memory: the dismissed group is asked again once there is room.
    vm().clearPromptGroupMemory();
    fixture().captureFlows(flows);
    EXPECT_EQ(vm().pendingPrompts().size(), 8u);
    vm().dismissPrompt(vm().pendingPrompts().front());
    fixture().captureFlows(flows);
    EXPECT_EQ(names(), (std::vector<std::string>{"app2", "app3", "app4", "app5", "app6", "app7", "app8", "app0"}));
}

TEST_F(StudioTest, LaterConnectionsOfAQueuedGroupOnlyRaiseItsCount) {
    const auto a = flow({.pid = 7, .host = "cdn.example.org", .localPort = 50001});
    const auto b = flow({.pid = 7, .host = "img.example.org", .localPort = 50002}); // same registrable domain
    fixture().captureFlows({a, b});
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_EQ(vm().pendingPrompts()[0].batchedFlowCount, 2);

    fixture().captureFlows({a});
    fixture().captureFlows({a});
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_EQ(vm().pendingPrompts()[0].batchedFlowCount, 4);
}

TEST_F(StudioTest, InterleavedGroupsAndAFullQueueCountEachConnectionOnce) {
    // One application (so the sort keeps the capture's order) to two domains, alternating.
    fixture().captureFlows({
        flow({.pid = 7, .host = "x.one.test", .localPort = 1}),
        flow({.pid = 7, .host = "two.test", .localPort = 2}),
        flow({.pid = 7, .host = "y.one.test", .localPort = 3}),
        flow({.pid = 7, .host = "two.test", .localPort = 4}),
        flow({.pid = 7, .host = "two.test", .localPort = 5}),
    });
    ASSERT_EQ(vm().pendingPrompts().size(), 2u);
    EXPECT_EQ(vm().pendingPrompts()[0].flow.remoteHostname, "x.one.test");
    EXPECT_EQ(vm().pendingPrompts()[0].batchedFlowCount, 2);
    EXPECT_EQ(vm().pendingPrompts()[1].batchedFlowCount, 3);

    // Six more groups fill the queue; a ninth group met twice in a row is never queued, the queued ones still count.
    std::vector<BrixConnectionFlow> flows;
    for (int i = 0; i < 6; ++i) {
        flows.push_back(flow({.pid = 7, .host = "d" + std::to_string(i) + ".test", .localPort = 10 + i}));
    }
    flows.push_back(flow({.pid = 7, .host = "ninth.test", .localPort = 20}));
    flows.push_back(flow({.pid = 7, .host = "ninth.test", .localPort = 21}));
    flows.push_back(flow({.pid = 7, .host = "z.one.test", .localPort = 22}));
    fixture().captureFlows(flows);
    ASSERT_EQ(vm().pendingPrompts().size(), 8u);
    EXPECT_EQ(vm().pendingPrompts()[0].batchedFlowCount, 3);
    EXPECT_EQ(vm().pendingPrompts()[1].batchedFlowCount, 3);
    for (std::size_t i = 2; i < 8; ++i) {
        EXPECT_EQ(vm().pendingPrompts()[i].batchedFlowCount, 1) << vm().pendingPrompts()[i].flow.remoteHostname;
    }
    EXPECT_TRUE(vm().seenPromptGroups().empty());
    EXPECT_EQ(std::count_if(vm().pendingPrompts().begin(), vm().pendingPrompts().end(),
                            [](const auto& p) { return p.flow.remoteHostname == "ninth.test"; }),
              0);
}

TEST_F(StudioTest, OwnProcessInboundAndDecidedConnectionsNeverPrompt) {
    const auto own = static_cast<std::int32_t>(::getpid());
    fixture().captureFlows({
        flow({.pid = own, .processName = "harbrix"}),
        flow({.pid = 9, .processName = "server", .direction = BrixRuleDirection::inbound}),
        flow({.pid = 10, .processName = "both", .direction = BrixRuleDirection::both}),
        flow({.pid = 11, .processName = "allowed", .verdict = V::silentAllowed()}),
    });
    EXPECT_TRUE(vm().pendingPrompts().empty());
    EXPECT_EQ(fixture().sounds().count(), 0);
    // Never asked, so never shown or recorded as waiting for an answer.
    for (const BrixConnectionFlow& f : vm().liveFlows()) {
        if (f.pid == own) {
            EXPECT_EQ(f.verdict, V::allowed(std::nullopt, std::string(BrixPromptQueue::ownConnectionReason)));
        }
    }
    for (const FirewallAuditEvent& event : vm().auditEvents()) {
        if (event.processName == "harbrix") {
            EXPECT_EQ(event.matchedRuleName, "Own connection auto-allowed");
        }
    }
}

// The alert shows its connection as the live list does: a host name found after the alert was raised, and the
// threat label that name gives, reach the queued prompt, which keeps its place. The connection's later captures
// count into it under its new group and raise no second alert.
TEST_F(StudioTest, AQueuedPromptShowsItsConnectionAsTheListDoes) {
    const auto byAddress = flow({.pid = 7, .host = "", .remoteIP = "198.51.100.20"});
    fixture().captureFlows({byAddress});
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    const JelkUUID id = vm().pendingPrompts()[0].id;
    EXPECT_EQ(vm().pendingPrompts()[0].flow.effectiveRemoteHost(), "198.51.100.20");

    const auto named = flow({.pid = 7,
                             .host = "px.ads.example",
                             .remoteIP = "198.51.100.20",
                             .threatCategory = TelemetryThreatCategory::adTracker,
                             .bytesInPerSecond = 900});
    ASSERT_EQ(named.id, byAddress.id);
    QSignalSpy changes(&vm(), &BrixStudioViewModel::pendingPromptsChanged);
    fixture().captureFlows({named});
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    const PendingConnectionPrompt& prompt = vm().pendingPrompts()[0];
    EXPECT_EQ(prompt.id, id);
    EXPECT_EQ(prompt.flow.remoteHostname, vm().liveFlows()[0].remoteHostname);
    EXPECT_EQ(prompt.flow.threatCategory, vm().liveFlows()[0].threatCategory);
    EXPECT_EQ(prompt.groupKey, named.promptGroupKey());
    EXPECT_EQ(prompt.batchedFlowCount, 2);
    EXPECT_EQ(changes.count(), 1);

    // A rate is not shown on the alert: a capture that changes only the rates publishes nothing new.
    auto busier = named;
    busier.bytesInPerSecond = 5000;
    fixture().captureFlows({busier, flow({.pid = 7, .host = "cdn.ads.example", .localPort = 50001})});
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_EQ(vm().pendingPrompts()[0].batchedFlowCount, 4);
    EXPECT_EQ(vm().pendingPrompts()[0].flow.remoteHostname, "px.ads.example");
}

// A prompt leaves the queue once nothing is left to ask: its connection got a verdict, or it closed and its process
// has exited (or its pid names another process now) and the program stayed quiet for the quiet time, or a rule made
// since decides it. While its process runs and nothing decides it, it stays.
TEST_F(StudioTest, AQueuedPromptLeavesOnceDecidedOrItsProcessHasGone) {
    using StartTimes = std::map<std::int32_t, std::uint64_t>;
    struct Case {
        std::string name;
        std::function<void(StartTimes&)> then;
        bool stays;
    };
    const auto asked = flow({.pid = 7, .host = "cdn.example.org"});
    // Captures that find the program quiet, a poll apart, until just past the quiet time: the prompt waits for the
    // program's next connection meanwhile.
    const auto quietCaptures = [this] {
        for (std::uint64_t i = 1; i < BrixPromptQueue::quietCaptures; ++i) {
            ASSERT_EQ(vm().pendingPrompts().size(), 1u) << "left before the quiet time, at capture " << i;
            BrixFixtureClock::advance(std::chrono::milliseconds(BrixPromptQueue::quietTime) /
                                      (BrixPromptQueue::quietCaptures - 1));
            fixture().captureFlows({});
        }
    };
    const jelk::TimePoint start = BrixFixtureClock::now();
    const std::vector<Case> cases = {
        {"its connection is decided",
         [&](StartTimes&) {
             auto decided = asked;
             decided.verdict = V::allowed(std::nullopt, "Allow Firefox");
             fixture().captureFlows({decided});
         },
         false},
        {"its connection closed and its process exited",
         [&](StartTimes& running) {
             running.erase(7);
             fixture().captureFlows({});
             quietCaptures();
         },
         false},
        {"its connection closed and its pid names another process",
         [&](StartTimes& running) {
             running[7] = 200;
             fixture().captureFlows({});
             quietCaptures();
         },
         false},
        {"its connection closed and a rule made since decides it",
         [this](StartTimes&) {
             fixture().captureFlows({});
             ASSERT_EQ(vm().pendingPrompts().size(), 1u);
             BrixRule rule;
             rule.id = JelkUUID::random();
             rule.name = "Allow Firefox";
             rule.processPattern = "firefox";
             rule.action = BrixRuleAction::allow;
             vm().upsertRule(BrixRule::make(rule)); // stored, then captured again
             fixture().settle();
         },
         false},
        {"its connection closed, its process runs and nothing decides it",
         [this](StartTimes&) {
             fixture().captureFlows({});
             withSettings([](BrixSettings& s) { s.pollIntervalSeconds = 5; }); // judged again: still undecided
             fixture().captureFlows({});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto running = std::make_shared<StartTimes>(StartTimes{{7, 100}});
        makeFixture({.policy = {}, .auditEvents = {}, .adjust = [running](BrixStudioEnvironment& environment) {
                         environment.processStartTime = [running](std::int32_t pid) -> std::optional<std::uint64_t> {
                             const auto found = running->find(pid);
                             return found == running->end() ? std::nullopt : std::optional(found->second);
                         };
                     }});
        fixture().captureFlows({asked});
        ASSERT_EQ(vm().pendingPrompts().size(), 1u);
        std::vector<std::size_t> told;
        vm().onPendingPromptsChanged = [&](const auto& prompts) { told.push_back(prompts.size()); };
        c.then(*running);
        EXPECT_EQ(vm().pendingPrompts().size(), c.stays ? 1u : 0u);
        EXPECT_EQ(told, c.stays ? std::vector<std::size_t>{} : std::vector<std::size_t>{0});
        BrixFixtureClock::set(start);
    }
}

TEST_F(StudioTest, LeavingAlertModeDropsRealPromptsAndKeepsSimulatedOnes) {
    fixture().captureFlows({flow({.pid = 1, .processName = "one"}), flow({.pid = 2, .processName = "two"})});
    ASSERT_EQ(vm().pendingPrompts().size(), 2u);
    auto queue = vm().pendingPrompts();
    queue.insert(queue.begin(), PendingConnectionPrompt::make(JelkUUID::random(), flow({.processName = "demo"}), 3,
                                                              BrixFixtureClock::now(), true));
    vm().setPendingPrompts(queue);
    int callbacks = 0;
    vm().onPendingPromptsChanged = [&](const auto& prompts) {
        ++callbacks;
        EXPECT_EQ(prompts.size(), 1u);
    };

    withSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::silentAllow; });
    fixture().captureFlows({flow({.pid = 3, .processName = "three"})});
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_TRUE(vm().pendingPrompts()[0].isSimulated);
    EXPECT_EQ(callbacks, 1);
}

TEST_F(StudioTest, AlertSoundPlaysOncePerCaptureThatQueuedSomething) {
    fixture().captureFlows({flow({.pid = 1, .processName = "quiet"})});
    EXPECT_EQ(fixture().sounds().count(), 0); // playAlertSound is off by default

    withSettings([](BrixSettings& s) { s.playAlertSound = true; });
    fixture().captureFlows({flow({.pid = 2, .processName = "a"}), flow({.pid = 3, .processName = "b"})});
    EXPECT_EQ(fixture().sounds().count(), 1);
    EXPECT_EQ(fixture().sounds().lastName(), "Tink");
    fixture().captureFlows({flow({.pid = 2, .processName = "a"})}); // only a count grows
    EXPECT_EQ(fixture().sounds().count(), 1);
}

TEST_F(StudioTest, AnEmptyCaptureEmptiesTheAppsAndLeavesThePromptsAlone) {
    fixture().captureFlows({flow({.pid = 1})});
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    fixture().captureFlows({});
    EXPECT_TRUE(vm().observedApps().empty());
    EXPECT_TRUE(vm().liveFlows().empty());
    EXPECT_EQ(vm().pendingPrompts().size(), 1u);
}

// Prompts of real programs

// Real processes of this test program, each holding one connection to a loopback listener, judged by the live
// monitor from the machine's socket table and the processes' real start times.
class RealPromptTest : public StudioTest {
protected:
    void SetUp() override {
        if (const std::string why = children_.unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    void TearDown() override {
        children_.endAll();
        BrixFixtureClock::set(clockAtStart_);
    }

    // A fresh studio in the alert mode on the live monitor, which does not allow loopback connections by itself.
    void makeStudio() {
        makeFixture({.policy = {}, .auditEvents = {}, .adjust = [this](BrixStudioEnvironment& environment) {
                         children_.captureInto(environment);
                     }});
        withSettings([](BrixSettings& s) {
            s.operationMode = FirewallOperationMode::alert;
            s.autoAllowLoopback = false;
        });
    }
    pid_t start() { return children_.start(); }
    void end(pid_t child) { children_.end(child); }
    void capture() {
        vm().refreshLiveSnapshot();
        fixture().settle();
    }
    // Captures a poll apart (on the fixture's clock), as many as a program's question waits for it to connect again.
    void captureThroughTheQuietTime() {
        for (std::uint64_t i = 0; i < BrixPromptQueue::quietCaptures; ++i) {
            BrixFixtureClock::advance(std::chrono::milliseconds(BrixPromptQueue::quietTime) /
                                      BrixPromptQueue::quietCaptures);
            capture();
        }
    }
    // The queued prompts about connections to the listener (not another program's).
    std::vector<PendingConnectionPrompt> childPrompts() {
        std::vector<PendingConnectionPrompt> prompts;
        std::copy_if(vm().pendingPrompts().begin(), vm().pendingPrompts().end(), std::back_inserter(prompts),
                     [&](const PendingConnectionPrompt& prompt) { return prompt.flow.remotePort == children_.port(); });
        return prompts;
    }

    TestSupport::ConnectingChildren children_;
    const jelk::TimePoint clockAtStart_ = BrixFixtureClock::now();
};

// A question the user never answered is asked again at the program's next undecided connection to the same host
// and port: after its process ended (a cron job, a script's curl), after the queue was full, after the alert mode
// was left and taken up again, and after the rule the user answered with has expired. A question the user dismissed
// is not, nor one whose answer still decides.
TEST_F(RealPromptTest, AQuestionLeftUnansweredIsAskedAgainAtTheNextConnection) {
    struct Case {
        std::string name;
        // Eight other programs' questions fill the queue before the first connection is seen.
        bool queueFull;
        // Given the first process, connected and captured, and the question about it (none when the queue was
        // full): the question goes without the user's answer, or with it.
        std::function<void(pid_t, const PendingConnectionPrompt*)> then;
        bool askedAgain;
    };
    const std::vector<Case> cases = {
        {"its process ended and the program stayed quiet", false,
         [this](pid_t first, const PendingConnectionPrompt*) {
             end(first);
             captureThroughTheQuietTime();
             EXPECT_TRUE(vm().pendingPrompts().empty()) << "a prompt whose program went quiet asks about nothing";
         },
         true},
        {"it found the queue full", true,
         [this](pid_t, const PendingConnectionPrompt*) { vm().dismissPrompt(vm().pendingPrompts()[3]); }, true},
        {"the alert mode was left and taken up again", false,
         [this](pid_t, const PendingConnectionPrompt*) {
             withSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::silentAllow; });
             capture();
             EXPECT_TRUE(vm().pendingPrompts().empty());
             withSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::alert; });
         },
         true},
        {"the user dismissed it", false,
         [this](pid_t, const PendingConnectionPrompt* asked) { vm().dismissPrompt(*asked); }, false},
        {"the user answered it", false,
         [this](pid_t, const PendingConnectionPrompt* asked) {
             vm().resolvePrompt(*asked, BrixRuleAction::allow, PromptScopeChoice::exactHostAndPort,
                                BrixRuleLifetime::forever(), false, false);
             // A capture judged before the answer's rule is in force (the store has not run yet) still finds the
             // connection undecided: no second alert for it.
             captureBeforeTheStore();
             ASSERT_EQ(vm().liveFlows().size(), 1u);
             EXPECT_TRUE(vm().liveFlows()[0].verdict.isPending());
             EXPECT_TRUE(vm().pendingPrompts().empty());
             fixture().settle();
             ASSERT_EQ(vm().liveFlows()[0].verdict.kind, ConnectionVerdict::Case::allowed);
         },
         false},
        {"the user answered it for 15 minutes, and they passed", false,
         [this](pid_t, const PendingConnectionPrompt* asked) {
             vm().resolvePrompt(*asked, BrixRuleAction::deny, PromptScopeChoice::exactHostAndPort,
                                BrixRuleLifetime::minutes(15), false, false);
             fixture().settle();
             ASSERT_TRUE(vm().liveFlows()[0].verdict.isBlocked());
             BrixFixtureClock::advance(std::chrono::minutes(16));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeStudio();
        if (c.queueFull) {
            std::vector<PendingConnectionPrompt> fillers;
            for (int i = 0; i < 8; ++i) {
                fillers.push_back(PendingConnectionPrompt::make(JelkUUID::random(),
                                                                flow({.processName = "filler" + std::to_string(i)}), 1,
                                                                BrixFixtureClock::now(), false));
            }
            vm().setPendingPrompts(fillers);
        }
        const pid_t first = start();
        capture();
        const std::vector<PendingConnectionPrompt> asked = childPrompts();
        ASSERT_EQ(asked.size(), c.queueFull ? 0u : 1u);
        ASSERT_EQ(vm().pendingPrompts().size(), c.queueFull ? 8u : 1u);
        c.then(first, asked.empty() ? nullptr : &asked[0]);
        if (HasFatalFailure()) {
            return;
        }
        end(first);
        // The same program again, another process, to the same host and port.
        const pid_t next = start();
        capture();
        const std::vector<PendingConnectionPrompt> prompts = childPrompts();
        EXPECT_EQ(prompts.size(), c.askedAgain ? 1u : 0u);
        if (c.askedAgain && prompts.size() == 1) {
            EXPECT_EQ(prompts[0].flow.pid, next);
            EXPECT_TRUE(prompts[0].flow.verdict.isPending());
        }
        end(next);
    }
}

// A program that runs in short bursts, each process living a few seconds and overlapping the next or not: one steady
// alert that moves to the process that still connects, rather than one that leaves and comes back. Once the program
// has been quiet for the quiet time, it leaves, and the next connection is asked about again.
TEST_F(RealPromptTest, AnAlertFollowsTheProgramsProcessThatStillConnects) {
    makeStudio();
    const pid_t a = start();
    const pid_t b = start();
    std::vector<std::size_t> told;
    vm().onPendingPromptsChanged = [&](const auto& prompts) { told.push_back(prompts.size()); };
    capture();
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    const PendingConnectionPrompt asked = vm().pendingPrompts()[0];
    EXPECT_EQ(asked.batchedFlowCount, 2);
    ASSERT_TRUE(asked.flow.pid == a || asked.flow.pid == b);
    const pid_t other = asked.flow.pid == a ? b : a;

    end(asked.flow.pid);
    capture();
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    PendingConnectionPrompt followed = vm().pendingPrompts()[0];
    EXPECT_EQ(followed.id, asked.id); // the same alert, in its place
    EXPECT_EQ(followed.flow.pid, other);
    EXPECT_NE(followed.flow.id, asked.flow.id);
    EXPECT_EQ(followed.batchedFlowCount, 3);

    // The next burst begins before the other ends: the alert stays with the connection it shows ...
    const pid_t third = start();
    capture();
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_EQ(vm().pendingPrompts()[0].flow.pid, other);
    // ... and follows the third once the other has ended: its start time came along, so its end is seen.
    end(other);
    capture();
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    followed = vm().pendingPrompts()[0];
    EXPECT_EQ(followed.id, asked.id);
    EXPECT_EQ(followed.flow.pid, third);

    // Between two bursts no process connects: the alert stays as it was, and the next burst's process takes it.
    end(third);
    BrixFixtureClock::advance(std::chrono::seconds(2));
    capture();
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_EQ(vm().pendingPrompts()[0].id, asked.id);
    EXPECT_EQ(vm().pendingPrompts()[0].flow.pid, third);
    const pid_t fourth = start();
    BrixFixtureClock::advance(std::chrono::seconds(2));
    capture();
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_EQ(vm().pendingPrompts()[0].id, asked.id);
    EXPECT_EQ(vm().pendingPrompts()[0].flow.pid, fourth);
    EXPECT_EQ(told, std::vector<std::size_t>{1}); // raised once, never dropped meanwhile

    // Quiet from then on: the alert waits through the quiet time and leaves at its end.
    end(fourth);
    for (std::uint64_t i = 1; i <= BrixPromptQueue::quietCaptures; ++i) {
        BrixFixtureClock::advance(std::chrono::milliseconds(BrixPromptQueue::quietTime) /
                                  BrixPromptQueue::quietCaptures);
        capture();
        EXPECT_EQ(vm().pendingPrompts().size(), i < BrixPromptQueue::quietCaptures ? 1u : 0u) << "capture " << i;
    }
    const pid_t fifth = start();
    capture();
    ASSERT_EQ(vm().pendingPrompts().size(), 1u);
    EXPECT_NE(vm().pendingPrompts()[0].id, asked.id);
    EXPECT_EQ(vm().pendingPrompts()[0].flow.pid, fifth);
    EXPECT_EQ(told, (std::vector<std::size_t>{1, 0, 1}));
}

// Audit

TEST_F(StudioTest, EachDecisionIsAuditedOnceAndCountsOneRuleHit) {
    const BrixRule rule = vm().rules().front();
    const auto allowed = flow({.pid = 5,
                               .displayName = "Notes",
                               .executablePath = "/tmp/evil",
                               .host = "",
                               .remoteIP = "10.0.0.5",
                               .remotePort = std::nullopt,
                               .verdict = V::allowed(rule.id, rule.name)});
    for (int i = 0; i < 10; ++i) {
        fixture().captureFlows({allowed});
    }
    ASSERT_EQ(vm().auditEvents().size(), 1u);
    const FirewallAuditEvent& event = vm().auditEvents().front();
    EXPECT_EQ(event.matchedRuleName, rule.name);
    EXPECT_EQ(event.remoteEndpoint, "10.0.0.5");
    EXPECT_EQ(event.remotePort, std::nullopt);
    // The program that held the connection, whatever name it is shown by.
    EXPECT_EQ(event.executablePath, "/tmp/evil");
    EXPECT_EQ(BrixStoreService(fixture().policyDirectory()).loadRecentAuditEvents(1).front().executablePath,
              "/tmp/evil");
    EXPECT_EQ(vm().seenAuditFlowKeys().count("5|10.0.0.5|0|Allowed"), 1u);
    // The store's new count comes back beside the list, which is not published again for it.
    QSignalSpy hits(&vm(), &BrixStudioViewModel::ruleHitsChanged);
    QSignalSpy rules(&vm(), &BrixStudioViewModel::rulesChanged);
    fixture().captureFlows({flow({.pid = 6, .remoteIP = "10.0.0.6", .verdict = V::allowed(rule.id, rule.name)})});
    EXPECT_EQ(hits.count(), 1);
    EXPECT_EQ(rules.count(), 0);
    EXPECT_EQ(vm().rules().front().hitCount, rule.hitCount);
    EXPECT_EQ(vm().ruleHitCount(vm().rules().front()), rule.hitCount + 2);
    // A change of the rule made from the published list keeps the newer count.
    vm().toggleRuleEnabled(vm().rules().front());
    fixture().settle();
    EXPECT_EQ(fixture().viewModel().store().currentSnapshot().rules.front().hitCount, rule.hitCount + 2);
    EXPECT_EQ(vm().rules().front().hitCount, rule.hitCount + 2);
    ASSERT_EQ(vm().auditEvents().size(), 2u);
    fixture().captureFlows({allowed});

    // The same connection on port 0 shares the key; a blocked verdict is a new decision.
    auto portZero = allowed;
    portZero.remotePort = 0;
    fixture().captureFlows({portZero});
    EXPECT_EQ(vm().auditEvents().size(), 2u);
    auto blocked = allowed;
    blocked.verdict = V::lockdownBlocked();
    fixture().captureFlows({blocked});
    ASSERT_EQ(vm().auditEvents().size(), 3u);
    EXPECT_EQ(vm().auditEvents().front().matchedRuleName, "Lockdown Mode");
    EXPECT_EQ(auditFileLines(fixture().policyDirectory()), 3u);
}

// A decision the kernel does not carry out is still recorded as the verdict it is; its line says what the kernel
// did with that connection, as the last status read found the table: a program's address rule is enforced while
// the table stands as loaded from the current rules, and drops the address for every program; a rule for one
// program never is, whatever the table (and where no table is loaded, that is the reason written).
TEST_F(StudioTest, EachAuditLineRecordsWhatTheKernelDidWithItsConnection) {
    const BrixRule webfetch = BrixStudioFixture::denyRule("Deny webfetch \u2192 203.0.113.12", "webfetch",
                                                          BrixEndpointScope::exactHost("203.0.113.12"));
    const BrixRule tracky = BrixStudioFixture::denyRule("Block All tracky", "tracky", BrixEndpointScope::anyHost());
    vm().setRules({webfetch, tracky});
    vm().recompilePFPreview();
    fixture().captureFlows({});
    const std::string current = vm().pfStatus().generatedRuleset;
    ASSERT_NE(current.find("203.0.113.12"), std::string::npos);
    using E = BrixFlowKernelEnforcement;
    struct Case {
        const char* label;
        PFKernelStateRead read;
        bool loaded;
        std::string loadedText;
        bool matchesAnchor;
        E webfetch; // denied by its address rule
        E tracky;   // denied by its rule for one program
        E curl;     // allowed, to webfetch's address
    };
    const Case cases[] = {
        {"not read yet", PFKernelStateRead::notRead, false, "", false, E::unknown, E::notInAnchor, E::unknown},
        {"no anchor loaded", PFKernelStateRead::seen, false, "", false, E::notApplied, E::notApplied, E::notApplied},
        {"an older anchor loaded", PFKernelStateRead::seen, true, "pass quick on lo all\n", true, E::outdated,
         E::notInAnchor, E::outdated},
        {"the current anchor loaded", PFKernelStateRead::seen, true, current, true, E::enforced, E::notInAnchor,
         E::droppedByKernel},
        {"the current anchor loaded, then emptied", PFKernelStateRead::seen, true, current, false, E::altered,
         E::notInAnchor, E::altered},
        {"the read refused", PFKernelStateRead::refused, false, "", false, E::unknown, E::notInAnchor, E::unknown},
    };
    std::int32_t pid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PFAnchorStatus status = vm().pfStatus();
        status.kernelStateRead = c.read;
        status.isPFEnabled = c.loaded;
        status.loadedRuleset = c.loadedText;
        status.loadedRulesMatchAnchor = c.matchesAnchor;
        vm().setPfStatus(status);
        pid += 3;
        fixture().captureFlows({
            flow({.pid = pid,
                  .processName = "webfetch",
                  .remoteIP = "203.0.113.12",
                  .verdict = V::denied(webfetch.id, webfetch.name)}),
            flow({.pid = pid + 1,
                  .processName = "tracky",
                  .remoteIP = "192.0.2.50",
                  .verdict = V::denied(tracky.id, tracky.name)}),
            flow({.pid = pid + 2,
                  .processName = "curl",
                  .remoteIP = "203.0.113.12",
                  .verdict = V::allowed(std::nullopt, "Allowed")}),
        });
        fixture().settle();
        // Newest first: this capture's three.
        std::map<std::string, std::optional<E>> shown;
        ASSERT_GE(vm().auditEvents().size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            shown[vm().auditEvents()[i].processName] = vm().auditEvents()[i].kernelEnforcement;
        }
        EXPECT_EQ(shown["webfetch"], c.webfetch);
        EXPECT_EQ(shown["tracky"], c.tracky);
        EXPECT_EQ(shown["curl"], c.curl);
        const auto stored = BrixStoreService(fixture().policyDirectory()).loadRecentAuditEvents(3);
        ASSERT_EQ(stored.size(), 3u);
        for (const FirewallAuditEvent& event : stored) {
            EXPECT_EQ(event.kernelEnforcement, shown[event.processName]) << event.processName;
        }
    }
}

// The kernel's truth is one object while the status keeps what it is made from (a view tells a change by it): a
// new one for another read, another loaded or compiled anchor; the same one for the rest of the status.
TEST_F(StudioTest, TheKernelTruthIsMadeAgainOnlyWhenItsTextsOrReadChange) {
    fixture().captureFlows({});
    const std::string current = vm().pfStatus().generatedRuleset;
    ASSERT_FALSE(current.empty());
    using E = BrixKernelTableState;
    struct Step {
        const char* name;
        std::function<void(PFAnchorStatus&)> change;
        bool madeAgain;
        E tableState;
    };
    const Step steps[] = {
        {"first read: nothing loaded", [](PFAnchorStatus& s) { s.kernelStateRead = PFKernelStateRead::seen; }, true,
         E::notApplied},
        {"a validation", [](PFAnchorStatus& s) { s.lastValidationPassed = true; }, false, E::notApplied},
        {"the current anchor loaded",
         [&](PFAnchorStatus& s) {
             s.isPFEnabled = true;
             s.loadedRuleset = current;
             s.loadedRulesMatchAnchor = true;
         },
         true, E::enforced},
        {"the kernel's count read again", [](PFAnchorStatus& s) { s.loadedRuleCount += 1; }, false, E::enforced},
        {"an older anchor loaded", [](PFAnchorStatus& s) { s.loadedRuleset = "pass quick on lo all\n"; }, true,
         E::outdated},
        {"another older anchor loaded", [](PFAnchorStatus& s) { s.loadedRuleset = "pass quick on lo all\n\n"; }, true,
         E::outdated},
        {"the same anchor read again", [](PFAnchorStatus& s) { s.lastValidationMessage = "checked"; }, false,
         E::outdated},
        {"the rules compile to another anchor", [](PFAnchorStatus& s) { s.generatedRuleset += "\n"; }, true,
         E::outdated},
        {"the table emptied from outside", [](PFAnchorStatus& s) { s.loadedRulesMatchAnchor = false; }, true,
         E::altered},
        {"the read refused", [](PFAnchorStatus& s) { s.kernelStateRead = PFKernelStateRead::refused; }, true,
         E::unknown},
    };
    std::shared_ptr<const BrixKernelTruth> last = vm().kernelTruth();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        PFAnchorStatus status = vm().pfStatus();
        step.change(status);
        vm().setPfStatus(status);
        const std::shared_ptr<const BrixKernelTruth> truth = vm().kernelTruth();
        EXPECT_EQ(truth != last, step.madeAgain);
        EXPECT_EQ(truth->tableState(), step.tableState);
        EXPECT_EQ(vm().kernelTruth(), truth);
        last = truth;
    }
}

// The user switches a rule off while the hits of the last capture are still queued for the store: the switch
// carries the count the studio last heard of, and the store keeps the hits it counted.
TEST_F(StudioTest, SwitchingARuleWhileItsHitsAreQueuedKeepsThem) {
    const BrixRule rule = vm().rules().front();
    std::vector<BrixConnectionFlow> flows;
    for (int i = 1; i <= 3; ++i) {
        flows.push_back(flow(
            {.pid = 70 + i, .remoteIP = "10.0.0." + std::to_string(i), .verdict = V::allowed(rule.id, rule.name)}));
    }
    fixture().captureSource().setFlows(flows);
    // The capture reaches the studio, which hands its hits to the store's queue; the store has not run yet.
    captureBeforeTheStore();
    ASSERT_EQ(vm().auditEvents().size(), 3u);
    ASSERT_EQ(vm().ruleHitCount(vm().rules().front()), rule.hitCount);

    vm().toggleRuleEnabled(vm().rules().front());
    fixture().settle();
    const BrixRule stored = fixture().viewModel().store().currentSnapshot().rules.front();
    EXPECT_NE(stored.isEnabled, rule.isEnabled);
    EXPECT_EQ(stored.hitCount, rule.hitCount + 3);
    EXPECT_EQ(BrixStoreService(fixture().policyDirectory()).currentSnapshot().rules.front().hitCount,
              rule.hitCount + 3);
    EXPECT_EQ(vm().ruleHitCount(vm().rules().front()), rule.hitCount + 3);
}

TEST_F(StudioTest, AConnectionThatGoesAwayAndComesBackIsNotAuditedAgain) {
    std::vector<BrixConnectionFlow> many;
    for (int i = 0; i < 1500; ++i) {
        many.push_back(flow({.pid = 1000 + i, .processName = "p" + std::to_string(i), .verdict = V::silentAllowed()}));
    }
    const auto extra = flow({.pid = 7, .processName = "extra", .verdict = V::silentDenied()});
    auto withExtra = many;
    withExtra.push_back(extra);
    fixture().captureFlows(withExtra);
    ASSERT_EQ(auditFileLines(fixture().policyDirectory()), 1501u);
    fixture().captureFlows({many[0]});
    fixture().captureFlows({});
    fixture().captureFlows(withExtra);
    EXPECT_EQ(auditFileLines(fixture().policyDirectory()), 1501u);
    EXPECT_EQ(vm().seenAuditFlowKeys().size(), 1501u);
    EXPECT_EQ(vm().seenAuditFlowKeys().count("7|example.org|443|Silent Deny"), 1u);
    // A new verdict for the same connection is a new decision.
    auto denied = extra;
    denied.verdict = V::lockdownBlocked();
    fixture().captureFlows({denied, many[1]});
    EXPECT_EQ(auditFileLines(fixture().policyDirectory()), 1502u);
}

// A connection still alive is recorded once however many there are; past the bound on remembered keys, the ones
// seen least recently are forgotten, never those of live connections.
TEST_F(StudioTest, ALiveConnectionIsRecordedOnceAndTheListKeepsSixHundred) {
    const auto batch = [](int first, int count) {
        std::vector<BrixConnectionFlow> flows;
        for (int i = first; i < first + count; ++i) {
            flows.push_back(
                flow({.pid = 1000 + i, .processName = "p" + std::to_string(i), .verdict = V::silentAllowed()}));
        }
        return flows;
    };
    const auto joined = [](std::vector<BrixConnectionFlow> a, const std::vector<BrixConnectionFlow>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<BrixConnectionFlow> live = batch(0, 3000);
    for (int capture = 0; capture < 5; ++capture) {
        fixture().captureFlows(live);
    }
    EXPECT_EQ(auditFileLines(fixture().policyDirectory()), 3000u);
    EXPECT_EQ(vm().auditEvents().size(), 600u);
    EXPECT_EQ(vm().auditEvents().front().processName, vm().liveFlows().back().displayName); // newest first

    // Three waves of 3,000 short connections beside the live ones take the memory past its bound of 8,192 keys.
    const std::vector<BrixConnectionFlow> waves[] = {batch(10000, 3000), batch(20000, 3000), batch(30000, 3000)};
    for (const auto& wave : waves) {
        fixture().captureFlows(joined(live, wave));
    }
    EXPECT_EQ(auditFileLines(fixture().policyDirectory()), 12000u);
    EXPECT_LE(vm().seenAuditFlowKeys().size(), 9000u);
    fixture().captureFlows(joined(live, waves[2]));
    EXPECT_EQ(auditFileLines(fixture().policyDirectory()), 12000u) << "live connections are never recorded twice";
    // The first wave was seen least recently: it was forgotten, and is recorded again when it comes back.
    fixture().captureFlows(joined(live, waves[0]));
    EXPECT_EQ(auditFileLines(fixture().policyDirectory()), 15000u);
    EXPECT_EQ(vm().auditEvents().size(), 600u);
}

TEST_F(StudioTest, BlockedThreatConnectionsRaiseOneNotification) {
    const auto threat = TelemetryThreatCategory::analytics;
    fixture().captureFlows({
        flow({.pid = 1,
              .displayName = "Mail",
              .host = "",
              .remoteIP = "10.0.0.5",
              .verdict = V::denied(std::nullopt, "Block Mail"),
              .threatCategory = threat}),
        flow({.pid = 2, .displayName = "NoThreat", .host = "plain.test", .verdict = V::silentDenied()}),
        flow({.pid = 3,
              .displayName = "Allowed",
              .host = "t.test",
              .verdict = V::silentAllowed(),
              .threatCategory = threat}),
        flow({.pid = 4,
              .displayName = "Six",
              .host = "",
              .remoteIP = "2001:db8::1",
              .remotePort = 443,
              .verdict = V::lockdownBlocked(),
              .threatCategory = threat}),
    });
    const auto requests = fixture().notifications().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].title, "Harbrix · Blocked Connection");
    EXPECT_EQ(requests[0].body, "Mail → 10.0.0.5:443 (Block Mail)");
    EXPECT_EQ(requests[1].body, "Six → [2001:db8::1]:443 (Lockdown Mode)");
    EXPECT_EQ(requests[0].identifier.rfind("harbrix.block.", 0), 0u);
    EXPECT_TRUE(JelkUUID::fromString(requests[0].identifier.substr(14)).has_value());
    EXPECT_NE(requests[0].identifier, requests[1].identifier);

    withSettings([](BrixSettings& s) {
        s.sendBlockedNotifications = false;
        s.preferredLanguage = JelkLanguage::tr;
    });
    fixture().captureFlows(
        {flow({.pid = 9, .host = "x.test", .verdict = V::silentDenied(), .threatCategory = threat})});
    EXPECT_EQ(fixture().notifications().requests().size(), 2u);
    EXPECT_EQ(BrixStudioPipeline::blockedNotificationTitle(JelkLanguage::tr), "Harbrix · Bağlantı Engellendi");
}

// Statistics

TEST_F(StudioTest, StatisticsCountThisCaptureAndBlockedEventsInMemory) {
    fixture().captureFlows({
        flow({.pid = 1, .host = "a.test", .verdict = V::silentDenied()}),
        flow({.pid = 2,
              .host = "b.test",
              .verdict = V::denied(std::nullopt, "r"),
              .threatCategory = TelemetryThreatCategory::adTracker}),
        flow({.pid = 3, .host = "a.test", .verdict = V::silentAllowed(), .signature = SignatureTrustStatus::tampered}),
        flow({.pid = 4,
              .host = "c.test",
              .verdict = V::allowed(std::nullopt, "r"),
              .signature = SignatureTrustStatus::unsigned_}),
        flow({.pid = 5, .host = "d.test", .verdict = V::pendingPrompt()}),
        flow({.pid = 6,
              .host = "",
              .remoteIP = "0.0.0.0",
              .direction = BrixRuleDirection::inbound,
              .verdict = V::silentAllowed()}),
        // A connection a client made to that listener.
        flow({.pid = 6,
              .host = "",
              .remoteIP = "198.51.100.20",
              .remotePort = 51476,
              .localPort = 50000,
              .direction = BrixRuleDirection::inbound,
              .verdict = V::silentAllowed(),
              .socketState = "ESTABLISHED"}),
    });
    const BrixStatistics& stats = vm().stats();
    EXPECT_EQ(stats.allowedCount, 4);
    EXPECT_EQ(vm().auditEvents().size(), 7U);
    EXPECT_EQ(stats.blockedCount, 2); // two blocked now, whose events were just recorded: each counted once
    EXPECT_EQ(stats.promptedCount, 1);
    EXPECT_EQ(stats.telemetryCaughtCount, 1);
    EXPECT_EQ(stats.unsignedFlowCount, 2);
    EXPECT_EQ(stats.activeAppsCount, static_cast<std::int64_t>(vm().observedApps().size()));
    EXPECT_EQ(stats.uniqueHostsCount, 4); // a, b, c, d
    EXPECT_EQ(stats.listeningPortsCount, 1);
}

// The Blocked counter counts connections: the live blocked ones and the blocked events of the audit list, where a
// live connection's own event (recorded when it was first seen) is not a second one.
TEST(StudioStatistics, EachBlockedConnectionCountsOnce) {
    using Fields = BrixStudioFixture::FlowFields;
    const auto blocked = [](Fields fields) {
        fields.verdict = V::denied(std::nullopt, "No ads");
        return BrixStudioFixture::flow(std::move(fields));
    };
    const BrixConnectionFlow ads = blocked({.pid = 10, .host = "ads.example"});
    const BrixConnectionFlow adsOtherProcess = blocked({.pid = 11, .host = "ads.example"});
    const BrixConnectionFlow adsOtherConnection = blocked({.pid = 10, .host = "ads.example", .localPort = 50001});
    const BrixConnectionFlow gone = blocked({.pid = 12, .host = "gone.example"});
    const BrixConnectionFlow allowed = BrixStudioFixture::flow({.pid = 13, .verdict = V::silentAllowed()});
    const BrixConnectionFlow accepted = blocked({.pid = 14,
                                                 .host = "",
                                                 .remoteIP = "198.51.100.20",
                                                 .remotePort = 51476,
                                                 .localPort = 22,
                                                 .direction = BrixRuleDirection::inbound,
                                                 .socketState = "ESTABLISHED"});
    const auto eventOf = [](const BrixConnectionFlow& flow) {
        return BrixStudioPipeline::makeAuditEvent(flow, JelkUUID::random(), BrixFixtureClock::now());
    };
    struct Case {
        const char* name;
        std::vector<BrixConnectionFlow> flows;
        std::vector<FirewallAuditEvent> events;
        std::int64_t blocked;
    };
    const std::vector<Case> cases = {
        {"a live connection and its event", {ads}, {eventOf(ads)}, 1},
        {"an accepted connection and its event", {accepted}, {eventOf(accepted)}, 1},
        {"and the event of one gone since", {ads}, {eventOf(ads), eventOf(gone)}, 2},
        {"only the event of one gone", {allowed}, {eventOf(gone), eventOf(allowed)}, 1},
        {"not yet recorded", {ads}, {}, 1},
        {"two processes of a program, an event each",
         {ads, adsOtherProcess},
         {eventOf(ads), eventOf(adsOtherProcess)},
         2},
        {"one process's two connections to one port, one event", {ads, adsOtherConnection}, {eventOf(ads)}, 2},
        {"the program's other event is another connection's", {ads}, {eventOf(ads), eventOf(adsOtherProcess)}, 2},
        {"nothing blocked", {allowed}, {eventOf(allowed)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BrixStatistics stats =
            BrixStudioPipeline::computeStatistics(c.flows, 0, 0, 0, c.events, ALFSystemStatus{}, BrixSettings{});
        EXPECT_EQ(stats.blockedCount, c.blocked);
    }
}

// A listening port is a socket that listens (or names no remote end); the connections accepted on it are not more
// of them, for the counter and the report, for an application's ports and for the Inbound Ports filter.
TEST_F(StudioTest, ListeningPortsAreTheListenersNotTheConnectionsTheyAccepted) {
    const auto server = [](Fields fields) {
        fields.processName = "sshd";
        fields.executablePath = "/usr/sbin/sshd";
        fields.host = "";
        fields.direction = BrixRuleDirection::inbound;
        fields.verdict = V::allowed(std::nullopt, "Inbound auto-allowed");
        return BrixStudioFixture::flow(std::move(fields));
    };
    // A listener without the word "LISTEN": its end is its own address and port.
    BrixConnectionFlow ownEnd = server({.pid = 813,
                                        .remoteIP = "192.168.1.20",
                                        .remotePort = 5353,
                                        .localPort = 5353,
                                        .transportProtocol = BrixTransportProtocol::udp,
                                        .socketState = "ESTABLISHED"});
    std::vector<BrixConnectionFlow> flows = {
        server({.pid = 812, .remoteIP = "0.0.0.0", .remotePort = 22, .localPort = 22}), ownEnd};
    for (const std::int64_t client : {51476, 51477, 51478}) {
        // Each connection in a process of its own, of another program than the listener's.
        Fields fields{.pid = static_cast<std::int32_t>(client),
                      .remoteIP = "198.51.100.20",
                      .remotePort = client,
                      .localPort = 22,
                      .socketState = "ESTABLISHED"};
        BrixConnectionFlow accepted = server(fields);
        accepted.processName = "sshd-session";
        accepted.displayName = "sshd-session";
        accepted.executablePath = "/usr/lib/openssh/sshd-session";
        flows.push_back(std::move(accepted));
    }
    flows.push_back(flow({.pid = 900, .host = "example.org"}));
    fixture().captureFlows(flows);

    EXPECT_EQ(vm().stats().listeningPortsCount, 2);
    const std::string report = BrixStoreService::exportMarkdownSecurityReport(
        BrixPolicySnapshot{}, vm().stats(), vm().auditEvents(), BrixFixtureClock::now());
    EXPECT_NE(report.find("| Listening Inbound Ports | 2 |"), std::string::npos);
    std::map<std::string, std::vector<std::int64_t>> ports;
    for (const ObservedAppProfile& app : vm().observedApps()) {
        ports[app.displayName] = app.activeListeningPorts;
    }
    EXPECT_EQ(ports, (std::map<std::string, std::vector<std::int64_t>>{
                         {"sshd", {22, 5353}}, {"sshd-session", {}}, {"firefox", {}}}));
    vm().setConnectionFilter(ConnectionFilterScope::listening);
    std::set<std::int32_t> shown;
    for (const BrixConnectionFlow* each : vm().filteredLiveFlows()) {
        shown.insert(each->pid);
    }
    EXPECT_EQ(shown, (std::set<std::int32_t>{812, 813}));
}

TEST_F(StudioTest, ApplicationHostsComeInTextOrderAndAHostSharedByApplicationsCountsOnce) {
    fixture().captureFlows({
        flow({.pid = 1, .processName = "one", .host = "c.test"}),
        flow({.pid = 2, .processName = "two", .host = "b.test"}),
        flow({.pid = 1, .processName = "one", .host = "a.test"}),
        flow({.pid = 1, .processName = "one", .host = "c.test"}),
        flow({.pid = 2, .processName = "two", .host = "", .remoteIP = "192.0.2.9"}),
        flow({.pid = 1, .processName = "one", .host = "b.test"}),
        flow({.pid = 2,
              .processName = "two",
              .host = "",
              .remoteIP = "0.0.0.0",
              .direction = BrixRuleDirection::inbound}),
    });
    const auto domainsOf = [&](const std::string& key) {
        for (const ObservedAppProfile& app : vm().observedApps()) {
            if (app.key == key) {
                return app.uniqueDomains;
            }
        }
        return std::vector<std::string>{"(no such application)"};
    };
    EXPECT_EQ(domainsOf("one"), (std::vector<std::string>{"a.test", "b.test", "c.test"}));
    EXPECT_EQ(domainsOf("two"), (std::vector<std::string>{"192.0.2.9", "b.test"}));
    EXPECT_EQ(vm().stats().uniqueHostsCount, 4); // a, b, c and the address; the listener reaches none
}

TEST(StudioPrivacyScore, FollowsTheFirewallModePacksAndUnblockedRisks) {
    std::vector<BrixConnectionFlow> risky;
    for (int i = 0; i < 10; ++i) {
        risky.push_back(BrixStudioFixture::flow(
            {.pid = i, .verdict = V::silentAllowed(), .threatCategory = TelemetryThreatCategory::analytics}));
    }
    for (int i = 0; i < 5; ++i) {
        risky.push_back(BrixStudioFixture::flow(
            {.pid = 100 + i, .verdict = V::silentAllowed(), .signature = SignatureTrustStatus::unsigned_}));
    }
    // Blocked risks do not count.
    risky.push_back(BrixStudioFixture::flow({.pid = 200,
                                             .verdict = V::silentDenied(),
                                             .threatCategory = TelemetryThreatCategory::analytics,
                                             .signature = SignatureTrustStatus::unsigned_}));
    struct Case {
        const char* name;
        bool firewall;
        bool stealth;
        FirewallOperationMode mode;
        std::vector<std::string> packs;
        bool withRisks;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"all well", true, true, FirewallOperationMode::alert, {"pack.trackers.ads"}, false, 100},
        {"everything wrong", false, false, FirewallOperationMode::silentAllow, {}, true, 15},
        {"lockdown adds ten", false, false, FirewallOperationMode::lockdown, {}, true, 35},
        {"lockdown caps at 100", true, true, FirewallOperationMode::lockdown, {"p"}, false, 100},
        {"one threat", true, true, FirewallOperationMode::alert, {"p"}, false, 95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ALFSystemStatus alf;
        alf.isEnabled = c.firewall;
        alf.stealthModeEnabled = c.stealth;
        BrixSettings settings;
        settings.operationMode = c.mode;
        settings.enabledPackIDs = c.packs;
        std::vector<BrixConnectionFlow> flows = c.withRisks ? risky : std::vector<BrixConnectionFlow>{};
        if (std::string(c.name) == "one threat") {
            flows = {risky.front()};
        }
        EXPECT_EQ(BrixStudioPipeline::privacyScore(flows, alf, settings), c.expected);
    }
}

// Key sets

TEST(StudioTextKeySet, EveryByteOfAKeyOfAnyLengthCountsInItsHash) {
    // Keys are read in overlapping pieces whose places depend on the length: a byte that no piece covers would make
    // two keys one. Each key differs from its neighbours by one byte or by its length alone.
    std::set<std::size_t> hashes;
    std::size_t keys = 0;
    for (std::size_t length = 0; length <= 48; ++length) {
        const std::string plain(length, 'a');
        hashes.insert(BrixStudioPipeline::TextKeySet::hash(plain));
        ++keys;
        for (std::size_t at = 0; at < length; ++at) {
            std::string changed = plain;
            changed[at] = 'b';
            hashes.insert(BrixStudioPipeline::TextKeySet::hash(changed));
            ++keys;
        }
    }
    hashes.insert(BrixStudioPipeline::TextKeySet::hash(std::string(1, '\0')));
    ++keys;
    EXPECT_EQ(hashes.size(), keys);
}

TEST(StudioTextKeySet, HoldsEachKeyOnceNumbersThemInOrderAndEmptiesForReuse) {
    BrixStudioPipeline::TextKeySet set;
    EXPECT_FALSE(set.contains(""));
    // Enough keys to grow the table several times; keys that share long prefixes, and the empty key.
    std::vector<std::string> keys{""};
    for (int i = 0; i < 3000; ++i) {
        keys.push_back("1234|host-" + std::to_string(i % 100) + ".example.net|" + std::to_string(i) + "|Allowed");
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto [index, added] = set.emplace(keys[i], BrixStudioPipeline::TextKeySet::hash(keys[i]));
        EXPECT_TRUE(added);
        EXPECT_EQ(index, i);
    }
    EXPECT_EQ(set.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(set.emplace(keys[i], BrixStudioPipeline::TextKeySet::hash(keys[i])), std::make_pair(i, false));
    }
    EXPECT_FALSE(set.contains("1234|host-1.example.net|1|Allowe"));
    EXPECT_FALSE(set.insert(keys[42]));

    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.count(keys[42]), 0u);
    EXPECT_EQ(set.emplace(keys[42], BrixStudioPipeline::TextKeySet::hash(keys[42])),
              std::make_pair(std::size_t{0}, true));
    EXPECT_TRUE(set.contains(keys[42]));
    EXPECT_FALSE(set.contains(keys[43]));
}

} // namespace
