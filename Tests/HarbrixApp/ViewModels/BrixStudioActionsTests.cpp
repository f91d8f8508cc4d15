// Prompt answers, simulated alerts, modes, profiles, settings, and rule, profile and pack editing.

#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "HarbrixCore/Platform/ProcessIdentity.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "StudioTestSupport.h"
#include "TestSupport/LoopbackSockets.h"

#include <QSignalSpy>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Drives the studio view model the way a user would: answering prompts, switching modes and
// profiles, editing settings, rules and packs. Connections go in through the fixture's captures,
// an action is called on vm(), and the result is read back from the view model's lists and toast
// and from the policy on disk. Prompts and toasts change at once, but stored rules and further
// captures are queued, so a test calls fixture().settle() before it checks them. The freeze tests
// act on a real child process and one listener test on real sockets; the others give the view
// model made-up connections.
extern char** environ;

namespace {

using V = ConnectionVerdict;
using Mode = FirewallOperationMode;

// Reads the policy through a second store opened on the same directory, so a check sees what was
// saved and not what the view model holds in memory. Call settle() first, as a queued write would
// not be there yet.
BrixPolicySnapshot stored(const BrixStudioFixture& fixture) {
    return BrixStoreService(fixture.policyDirectory()).currentSnapshot();
}

// Prompt answers

TEST_F(StudioTest, AnswerScopesFollowTheChoice) {
    // The host lies under a two-part suffix, so taking the last two labels would give "co.uk", a
    // rule for far too many servers; the domain choice must give "example.co.uk". Port 8443 and
    // UDP are set so that a choice that drops them can be told from one that keeps them.
    const auto named = flow({.processName = "curl",
                             .displayName = "Curl",
                             .host = "api.shop.example.co.uk",
                             .remotePort = 8443,
                             .transportProtocol = BrixTransportProtocol::udp});
    // With no host name the scope must come from the address, and with no port the host-and-port
    // choice has to widen to any port.
    const auto bare = flow({.processName = "curl",
                            .displayName = "Curl",
                            .host = "",
                            .remoteIP = "203.0.113.9",
                            .remotePort = std::nullopt});
    using P = PromptScopeChoice;
    // One answer and the rule it must give: `flow` and `choice` go in; `endpoint`, `port` and
    // `protocol` are what the rule must hold.
    struct Case {
        const char* name;
        BrixConnectionFlow flow;
        P choice;
        BrixEndpointScope endpoint;
        BrixPortScope port;
        BrixTransportProtocol protocol;
    };
    const auto any = BrixTransportProtocol::any;
    const Case cases[] = {
        {"any server", named, P::anyServer, BrixEndpointScope::anyHost(), BrixPortScope::anyPort(), any},
        {"domain of a name", named, P::domainSuffix, BrixEndpointScope::domainSuffix("example.co.uk"),
         BrixPortScope::anyPort(), any},
        {"domain of an address is that address", bare, P::domainSuffix, BrixEndpointScope::exactHost("203.0.113.9"),
         BrixPortScope::anyPort(), any},
        {"exact host", named, P::exactHost, BrixEndpointScope::exactHost("api.shop.example.co.uk"),
         BrixPortScope::anyPort(), any},
        {"host and port", named, P::exactHostAndPort, BrixEndpointScope::exactHost("api.shop.example.co.uk"),
         BrixPortScope::exact(8443), BrixTransportProtocol::udp},
        {"host and no port", bare, P::exactHostAndPort, BrixEndpointScope::exactHost("203.0.113.9"),
         BrixPortScope::anyPort(), BrixTransportProtocol::tcp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BrixRule rule =
            vm().promptAnswerRule(c.flow, BrixRuleAction::deny, c.choice, BrixRuleLifetime::forever(), false);
        EXPECT_EQ(rule.endpointScope, c.endpoint);
        EXPECT_EQ(rule.portScope, c.port);
        EXPECT_EQ(rule.transportProtocol, c.protocol);
        // The name ends in the scope's display form, not in the connection's host: the domain row
        // for `named` reads "Deny Curl → *.example.co.uk".
        EXPECT_EQ(rule.name, "Deny Curl → " + c.endpoint.displayString());
        EXPECT_EQ(rule.priority, 30);
    }

    // The last argument is true here, unlike in the table above, and the rule is expected to carry
    // the active profile's id.
    const BrixRule timed =
        vm().promptAnswerRule(named, BrixRuleAction::allow, P::domainSuffix, BrixRuleLifetime::minutes(15), true);
    EXPECT_EQ(timed.name, "Allow Curl → *.example.co.uk");
    EXPECT_EQ(timed.notes, "Created from Harbrix Alert HUD (15m)");
    // Measured from the rule's own creation time, so the check does not depend on when the test
    // runs.
    EXPECT_EQ(timed.expiresAt, timed.createdAt + std::chrono::minutes(15));
    EXPECT_EQ(timed.profileID, vm().settings().activeProfileID);
    EXPECT_TRUE(timed.requireValidSignature); // developer signed
    EXPECT_EQ(timed.direction, BrixRuleDirection::outbound);
}

TEST_F(StudioTest, AnsweringStoresTheRuleRemovesThePromptAndCapturesAgain) {
    fixture().captureFlows({flow({.pid = 1, .displayName = "Mail", .host = "imap.example.org"}),
                            flow({.pid = 2, .displayName = "Chat", .host = "chat.example.net"})});
    ASSERT_EQ(vm().pendingPrompts().size(), 2u);
    // A copy, because resolvePrompt() takes the question out of the list and the checks below
    // still need its connection.
    const auto prompt = vm().pendingPrompts()[0];
    const int captures = fixture().captureSource().captureCount();
    int callbacks = 0;
    // Set after the capture, so the count covers the answer alone and not the two questions being
    // raised.
    vm().onPendingPromptsChanged = [&](const auto&) { ++callbacks; };

    vm().resolvePrompt(prompt, BrixRuleAction::allow, PromptScopeChoice::domainSuffix, BrixRuleLifetime::forever(),
                       false, false);
    ASSERT_EQ(vm().pendingPrompts().size(), 1u); // at once
    EXPECT_EQ(callbacks, 1);
    // Which program is asked first is left open, so the expected domain follows the prompt taken:
    // imap.example.org gives *.example.org, chat.example.net gives *.example.net.
    EXPECT_EQ(vm().toastMessage(), "Allowed: " + prompt.flow.displayName + " → *.example." +
                                       (prompt.flow.displayName == "Mail" ? "org" : "net"));
    fixture().settle();
    // rfind() with position 0 can match only at the start, so a result of 0 means "begins with".
    // The new rule is looked for at the front of the list.
    EXPECT_EQ(vm().rules().front().name.rfind("Allow " + prompt.flow.displayName, 0), 0u);
    EXPECT_EQ(stored(fixture()).rules.front(), vm().rules().front());
    // Exactly one more capture: the answer has to trigger a new judgement of the connections by
    // itself, without waiting for the next poll.
    EXPECT_EQ(fixture().captureSource().captureCount(), captures + 1);
    // The next capture judged with the new rule in force.
    EXPECT_EQ(fixture().captureSource().lastRules().front().id, vm().rules().front().id);
}

TEST_F(StudioTest, SimulatedAlertsQueueAtTheHeadInAnyMode) {
    std::vector<BrixConnectionFlow> flows;
    // Eight programs, as many as the prompt queue's own test uses to find the queue full. The two
    // simulated alerts must still get in, which makes 8 + 2 = 10.
    for (int i = 0; i < 8; ++i) {
        flows.push_back(flow({.pid = 10 + i, .processName = "app" + std::to_string(i)}));
    }
    fixture().captureFlows(flows);
    ASSERT_EQ(vm().pendingPrompts().size(), 8u);
    vm().triggerSimulatedAlertHUD();
    vm().triggerSimulatedAlertHUD();
    ASSERT_EQ(vm().pendingPrompts().size(), 10u);
    const auto& first = vm().pendingPrompts()[0];
    EXPECT_TRUE(first.isSimulated);
    EXPECT_EQ(first.batchedFlowCount, 3);
    // A second trigger raises a question of its own and does not replace or join the first.
    EXPECT_NE(first.id, vm().pendingPrompts()[1].id);
    EXPECT_EQ(first.flow.pid, 99421);
    EXPECT_EQ(first.flow.processName.size(), 13u);
    EXPECT_EQ(first.flow.executablePath.size(), 62u);
    EXPECT_EQ(first.flow.remoteHostname.size(), 20u);
    EXPECT_EQ(first.flow.signature.teamIdentifier.size(), 10u);
    EXPECT_EQ(first.groupKey, first.flow.promptGroupKey());
    // A simulated alert must not enter its group among the seen ones, since a seen group is not
    // asked about again.
    EXPECT_EQ(vm().seenPromptGroups().count(first.groupKey), 0u);

    // Leaving the alert mode drops the eight questions about real connections and keeps the two
    // simulated ones: 10 - 8 = 2.
    vm().setOperationMode(Mode::silentDeny);
    fixture().settle();
    ASSERT_EQ(vm().pendingPrompts().size(), 2u);
    EXPECT_TRUE(vm().pendingPrompts()[1].isSimulated);
}

// Freezing after a deny

class FreezeTest : public StudioTest {
protected:
    void SetUp() override {
        // posix_spawn takes its arguments as char* const[], hence the casts, and the list must end
        // in a null pointer. The sleep only has to last longer than the test does.
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
        ASSERT_EQ(::posix_spawn(&child_, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    }
    void TearDown() override {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    // Gives the child's state letter from /proc, or '?' when the line is missing or too short. The
    // second field is the command in parentheses and may itself hold spaces or parentheses, so the
    // search is for the last ')'. In "4242 (sleep) S 1" that is index 11, and the letter is two
    // further on, at 13.
    char state() const {
        std::ifstream in("/proc/" + std::to_string(child_) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    }
    // Captures one undecided connection of the child and answers it with deny and freeze.
    void denyAndFreeze(std::function<std::optional<std::uint64_t>(std::int32_t)> startTime, bool simulated = false) {
        // The fixture is built anew because the start time source belongs to its environment and
        // must be in place before the capture that records the start time. The inner lambda holds
        // its own copy of `startTime`, as it is called later.
        makeFixture({.policy = {}, .auditEvents = {}, .adjust = [startTime](BrixStudioEnvironment& environment) {
                         environment.processStartTime = startTime;
                     }});
        fixture().captureFlows({flow({.pid = child_, .processName = "sleep"})});
        ASSERT_EQ(vm().pendingPrompts().size(), 1u);
        PendingConnectionPrompt prompt = vm().pendingPrompts()[0];
        // The capture made a real question, so it is marked by hand and put back in the list; the
        // question answered and the one pending then agree.
        if (simulated) {
            prompt.isSimulated = true;
            vm().setPendingPrompts({prompt});
        }
        // The last argument asks for the freeze.
        vm().resolvePrompt(prompt, BrixRuleAction::deny, PromptScopeChoice::exactHost, BrixRuleLifetime::once(), false,
                           true);
        fixture().settle();
    }
    pid_t child_ = -1;
};

TEST_F(StudioTest, EachProcessIsAskedForItsStartTimeOncePerCaptureEvenWhenItHasGone) {
    // Shared, because the function that counts is stored in the environment: its copies and the
    // test must see one map.
    auto asked = std::make_shared<std::map<std::int32_t, int>>();
    makeFixture({.policy = {}, .auditEvents = {}, .adjust = [asked](BrixStudioEnvironment& environment) {
                     environment.processStartTime = [asked](std::int32_t pid) -> std::optional<std::uint64_t> {
                         (*asked)[pid] += 1;
                         return pid == 7 ? std::nullopt : std::optional<std::uint64_t>(100); // 7 has gone
                     };
                 }});
    fixture().captureFlows({flow({.pid = 7, .host = "a.test"}), flow({.pid = 8, .host = "a.test"}),
                            flow({.pid = 7, .host = "b.test"}), flow({.pid = 7, .host = "c.test"}),
                            flow({.pid = 8, .host = "b.test"})});
    // Pid 7 has three connections and pid 8 two, so asking per connection would give 3 and 2. The
    // empty answer for pid 7 has to be remembered like any other; taking it for "not asked yet"
    // would ask again each time.
    EXPECT_EQ(*asked, (std::map<std::int32_t, int>{{7, 1}, {8, 1}}));
    EXPECT_FALSE(vm().pendingPrompts().empty());
}

TEST_F(FreezeTest, StopsTheCapturedProcess) {
    // The real start time is given, so the process captured and the process running under the pid
    // are the same.
    denyAndFreeze([](std::int32_t pid) { return readProcessStartTime(pid); });
    int status = 0;
    // WUNTRACED makes waitpid report a stop as well as an exit. Waiting here keeps the read of the
    // state below from racing with the signal. Had nothing stopped the child, the call would
    // return when its sleep ended, and the WIFSTOPPED check would fail.
    ASSERT_EQ(::waitpid(child_, &status, WUNTRACED), child_); // returns once the child has stopped
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(state(), 'T');
    EXPECT_EQ(vm().frozenPIDs(), (std::set<std::int32_t>{child_}));
}

TEST_F(FreezeTest, LeavesAReusedPidAlone) {
    // The pid was captured while it named another process (another start time).
    denyAndFreeze(
        [](std::int32_t pid) -> std::optional<std::uint64_t> { return readProcessStartTime(pid).value() + 1; });
    EXPECT_NE(state(), 'T');
    // A process that was not stopped must not be listed as frozen either.
    EXPECT_TRUE(vm().frozenPIDs().empty());
    EXPECT_EQ(vm().rules().front().action, BrixRuleAction::deny); // the rule is stored all the same
}

TEST_F(FreezeTest, NeverFreezesForASimulatedPrompt) {
    // The start time is the true one, so only the simulated mark can hold the freeze back.
    denyAndFreeze([](std::int32_t pid) { return readProcessStartTime(pid); }, true);
    EXPECT_NE(state(), 'T');
    EXPECT_TRUE(vm().frozenPIDs().empty());
}

// Modes and profiles

TEST_F(StudioTest, LockdownToggleReturnsToTheModeBeforeIt) {
    vm().setOperationMode(Mode::silentDeny);
    vm().setOperationMode(Mode::lockdown);
    vm().setOperationMode(Mode::lockdown); // again: the remembered mode stays
    EXPECT_EQ(vm().lastModeBeforeLockdownValue(), Mode::silentDeny);
    EXPECT_EQ(vm().toastMessage(), "Firewall Mode: Lockdown");
    // The first toggle leaves lockdown for the remembered silentDeny, and the second enters it
    // again. Had the repeated lockdown call above overwritten the remembered mode, the first
    // toggle would lead from lockdown to lockdown.
    vm().toggleLockdown();
    EXPECT_EQ(vm().settings().operationMode, Mode::silentDeny);
    vm().toggleLockdown();
    EXPECT_EQ(vm().settings().operationMode, Mode::lockdown);
    fixture().settle();
    EXPECT_EQ(stored(fixture()).settings.operationMode, Mode::lockdown);
    EXPECT_EQ(vm().pfStatus().activeAnchorRuleCount, 2); // the preview shows the lockdown drop rules
}

TEST_F(StudioTest, SwitchingProfileInLockdownKeepsLockdownAndForgetsSeenGroups) {
    fixture().captureFlows({flow({.pid = 1})});
    // Dismissing leaves the connection's group among the seen ones, so the same connection
    // captured again raises nothing.
    vm().dismissPrompt(vm().pendingPrompts()[0]);
    fixture().captureFlows({flow({.pid = 1})});
    ASSERT_TRUE(vm().pendingPrompts().empty()); // seen once this run

    const auto profiles = FirewallProfile::defaultProfiles();
    // Gives lockdown a known mode to remember, so the check after the switch can show that the
    // profile did not replace it.
    vm().setOperationMode(Mode::silentAllow);
    vm().setOperationMode(Mode::lockdown);
    vm().switchProfile(profiles[2], false);
    EXPECT_EQ(vm().settings().activeProfileID, profiles[2].id);
    EXPECT_EQ(vm().settings().operationMode, Mode::lockdown);
    EXPECT_EQ(vm().lastModeBeforeLockdownValue(), Mode::silentAllow);
    EXPECT_EQ(vm().toastMessage(), "Profile active: " + profiles[2].name);
    // With the seen groups cleared, the question dismissed at the start can be raised again, which
    // the last capture confirms.
    EXPECT_TRUE(vm().seenPromptGroups().empty());

    vm().switchProfile(profiles[0], false); // out of lockdown only through the mode
    vm().setOperationMode(Mode::alert);
    fixture().settle();
    fixture().captureFlows({flow({.pid = 1})});
    EXPECT_EQ(vm().pendingPrompts().size(), 1u); // prompted again after the switch
    EXPECT_EQ(stored(fixture()).settings.activeProfileID, profiles[0].id);
}

TEST_F(StudioTest, SettingsChangesMergeWithAChangeAnotherProgramSaved) {
    // The command-line tool switches the profile while the app runs.
    {
        // A store of its own on the same directory stands for the other program. updateSettings()
        // returns an error or nothing, so ASSERT_FALSE means that the save worked.
        BrixStoreService tool(fixture().policyDirectory());
        ASSERT_FALSE(
            tool.updateSettings([](BrixSettings& s) { s.activeProfileID = FirewallProfile::workVPNProfileID; }));
    }
    int dockCalls = 0;
    vm().onHideDockIconChanged = [&](bool hidden) {
        ++dockCalls;
        EXPECT_TRUE(hidden);
    };
    // Each update is a function that touches one field, so it can be applied to whatever is stored
    // by then. Saving the view model's whole copy would put back the profile it held before the
    // tool's change, and the last check would fail.
    vm().updateSettings([](BrixSettings& s) { s.playAlertSound = true; });
    vm().updateSettings([](BrixSettings& s) { s.hideDockIcon = true; });
    vm().updateSettings([](BrixSettings& s) { s.hideDockIcon = true; });
    // Two updates set the flag but only the first changes it, and the callback is for changes.
    EXPECT_EQ(dockCalls, 1);
    fixture().settle();
    const BrixSettings saved = stored(fixture()).settings;
    EXPECT_TRUE(saved.playAlertSound);
    EXPECT_TRUE(saved.hideDockIcon);
    EXPECT_EQ(saved.activeProfileID, FirewallProfile::workVPNProfileID); // not undone
}

TEST_F(StudioTest, OnlyARealLanguageChangeBecomesTheSuitesLanguage) {
    // The suite's language is state shared by the whole process. If a language were already fixed
    // here, the second check of the same condition could not show that the sound setting left it
    // alone.
    ASSERT_TRUE(JelkLanguage::isFollowingSystem());
    QSignalSpy language(&vm(), &BrixStudioViewModel::languageChanged);
    vm().updateSettings([](BrixSettings& s) { s.playAlertSound = true; });
    EXPECT_EQ(language.count(), 1); // published on every call
    EXPECT_TRUE(JelkLanguage::isFollowingSystem());

    vm().updateSettings([](BrixSettings& s) { s.preferredLanguage = JelkLanguage::tr; });
    EXPECT_EQ(vm().language(), JelkLanguage::tr);
    EXPECT_EQ(JelkLanguage::current(), JelkLanguage::tr);
    // The toast is made after the language change, so its text has to be the Turkish one.
    vm().setOperationMode(Mode::silentAllow);
    EXPECT_EQ(vm().toastMessage(), "Güvenlik Duvarı Modu: Sessiz İzin");
}

TEST_F(StudioTest, SwitchingOffAPackListedTwiceRemovesEveryListingInOneFlip) {
    const PrivacyRulePack pack = PrivacyRulePacks::allPacks().front();
    // Another pack stands between the two listings, so the test also shows that the rest of the
    // list survives.
    withSettings([&](BrixSettings& s) { s.enabledPackIDs = {pack.id, "other", pack.id}; });
    // Saves the doubled list too, so that the view model and the store start from the same state.
    // No value returned means no error.
    ASSERT_TRUE(fixture().viewModel().store().updateSettings(vm().settings()) == std::nullopt);
    vm().togglePrivacyPack(pack);
    // Removing just the first listing would leave {"other", pack.id}: the toast would say disabled
    // while the pack was still on.
    EXPECT_EQ(vm().settings().enabledPackIDs, (std::vector<std::string>{"other"}));
    EXPECT_EQ(vm().toastMessage(), "Disabled pack: " + pack.nameEN);
    fixture().settle();
    EXPECT_EQ(stored(fixture()).settings.enabledPackIDs, (std::vector<std::string>{"other"}));
    // Switching on again adds the pack once, at the end, so the doubled listing does not come
    // back.
    vm().togglePrivacyPack(pack);
    EXPECT_EQ(vm().toastMessage(), "Enabled pack: " + pack.nameEN);
    EXPECT_EQ(vm().settings().enabledPackIDs, (std::vector<std::string>{"other", pack.id}));
}

// Rules and profiles

TEST_F(StudioTest, TrackerPurgeMakesOneRulePerDomain) {
    const auto tracker = TelemetryThreatCategory::adTracker;
    // Four trackers that give two rules: the first two share the domain ads.example, the third has
    // only an address and gets a rule for exactly that, and the fourth is already denied and is
    // passed over.
    fixture().captureFlows({
        flow({.pid = 1, .host = "a.ads.example", .verdict = V::silentAllowed(), .threatCategory = tracker}),
        flow({.pid = 2, .host = "b.ads.example", .verdict = V::pendingPrompt(), .threatCategory = tracker}),
        flow({.pid = 3,
              .host = "",
              .remoteIP = "198.51.100.4",
              .verdict = V::silentAllowed(),
              .threatCategory = tracker}),
        flow({.pid = 4, .host = "blocked.example", .verdict = V::silentDenied(), .threatCategory = tracker}),
    });
    const std::size_t before = vm().rules().size();
    vm().blockAllActiveTrackers();
    fixture().settle();
    ASSERT_EQ(vm().rules().size(), before + 2);
    EXPECT_EQ(vm().toastMessage(), "Blocked 2 active tracker domains!");
    // Each rule went to the front, so the last tracker's rule leads.
    const std::vector<BrixEndpointScope> scopes = {vm().rules()[0].endpointScope, vm().rules()[1].endpointScope};
    EXPECT_EQ(scopes[0], BrixEndpointScope::exactHost("198.51.100.4")); // sorted: pending first, then by name
    EXPECT_EQ(scopes[1], BrixEndpointScope::domainSuffix("ads.example"));
    EXPECT_EQ(vm().rules()[1].name, "Auto-Block Tracker: *.ads.example");
    EXPECT_EQ(vm().rules()[1].priority, 28);

    // With no connections captured there is nothing to block, and the user is told so.
    fixture().captureFlows({});
    vm().blockAllActiveTrackers();
    EXPECT_EQ(vm().toastMessage(), "No unblocked active trackers right now.");
}

// "Block N Trackers" counts only trackers no rule denies yet and never stores a rule it has: a second click before
// the first is stored adds nothing, nor does a click once the rules are in while the connections still show the
// verdicts they had (nothing judged them again here); a purge rule switched off counts its tracker again and is
// switched on again rather than stored twice.
TEST_F(StudioTest, TrackerPurgeNeverStoresARuleItHas) {
    const auto tracker = TelemetryThreatCategory::adTracker;
    const std::vector<BrixConnectionFlow> flows = {
        flow({.pid = 1, .host = "a.ads.example", .verdict = V::silentAllowed(), .threatCategory = tracker}),
        flow({.pid = 2, .host = "t.metrics.example", .verdict = V::pendingPrompt(), .threatCategory = tracker}),
    };
    fixture().captureFlows(flows);
    ASSERT_EQ(vm().unblockedTrackerFlows().size(), 2u);
    const std::size_t before = vm().rules().size();
    vm().blockAllActiveTrackers();
    // Called before settle(), while the first click's rules may still be on their way to the
    // store; the final count shows whether they were added twice.
    vm().blockAllActiveTrackers();
    fixture().settle();
    ASSERT_EQ(vm().rules().size(), before + 2);

    // The same connections with the same old verdicts. Going by the verdict alone would count both
    // again, so the rules in force have to be looked at as well.
    fixture().captureFlows(flows);
    EXPECT_TRUE(vm().unblockedTrackerFlows().empty());
    vm().blockAllActiveTrackers();
    fixture().settle();
    EXPECT_EQ(vm().rules().size(), before + 2);
    EXPECT_EQ(vm().toastMessage(), "No unblocked active trackers right now.");

    const auto purged = std::find_if(vm().rules().begin(), vm().rules().end(), [](const BrixRule& rule) {
        return rule.endpointScope == BrixEndpointScope::domainSuffix("ads.example");
    });
    ASSERT_NE(purged, vm().rules().end());
    // Copied, because changing the rules can replace the list and leave `purged` pointing at
    // nothing valid.
    const JelkUUID id = purged->id;
    vm().toggleRuleEnabled(*purged);
    fixture().settle();
    // A rule that is switched off denies nothing, so its tracker is open again while the other one
    // stays covered.
    ASSERT_EQ(vm().unblockedTrackerFlows().size(), 1u);
    vm().blockAllActiveTrackers();
    fixture().settle();
    EXPECT_EQ(vm().rules().size(), before + 2);
    EXPECT_EQ(vm().toastMessage(), "Blocked 1 active tracker domains!");
    const auto again =
        std::find_if(vm().rules().begin(), vm().rules().end(), [&](const BrixRule& rule) { return rule.id == id; });
    // Looked up by id: finding the old id enabled, with the count unchanged, shows that the same
    // rule was switched on and not swapped for a new one.
    ASSERT_NE(again, vm().rules().end());
    EXPECT_TRUE(again->isEnabled);
}

// Real listeners on every IPv4 and IPv6 address, captured by the live monitor: the connections a user sees for them
// have no remote end. The copies tagged as outbound trackers are what a capture that took "*" for a place made of
// them; the actions must not turn either into a rule for "*" (which denied every process everything).
TEST_F(StudioTest, AListenerNeverBecomesARuleForEveryServer) {
    std::vector<std::unique_ptr<TestSupport::TcpListener>> listeners;
    std::vector<std::int64_t> ports;
    for (const int family : {AF_INET, AF_INET6}) {
        auto listener = std::make_unique<TestSupport::TcpListener>(family, true);
        // A machine without one of the two address families goes on with the other. A port is
        // noted only for a listener that opened, so the two lists stay the same length.
        if (listener->isOpen()) {
            ports.push_back(listener->port());
            listeners.push_back(std::move(listener));
        }
    }
    ASSERT_FALSE(listeners.empty());
    auto native = std::make_shared<NativeSocketSampler>();
    // Tried once up front, so a system that cannot list its sockets skips the test and does not
    // fail it.
    if (!native->sample()) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    LiveSocketMonitorService monitor(
        nullptr, LiveSocketMonitorOptions{.samplers = {native}, .resolver = {}, .applications = {}});
    std::vector<BrixConnectionFlow> flows;
    // The returned list lives until the loop ends, so its elements can be moved out.
    for (BrixConnectionFlow& captured :
         monitor.captureLiveFlows(std::vector<BrixRule>{}, vm().settings(), std::nullopt, BrixFixtureClock::now())) {
        // The live monitor lists the whole machine's sockets. Keeping this process's connections
        // on the ports opened above makes the count below independent of what else is running.
        if (captured.pid == ::getpid() &&
            std::find(ports.begin(), ports.end(), captured.localPort.value_or(0)) != ports.end()) {
            flows.push_back(std::move(captured));
        }
    }
    // The sockets are no longer needed: the captured connections are plain records of them.
    listeners.clear();
    ASSERT_EQ(flows.size(), ports.size());
    // Taken before the loop, which appends to the same list; using flows.size() as the bound would
    // tag the copies too and never end.
    const std::size_t listenerCount = flows.size();
    for (std::size_t i = 0; i < listenerCount; ++i) {
        EXPECT_EQ(flows[i].threatCategory, std::nullopt) << flows[i].id;
        // A copy, not a reference: push_back() can move the list's storage.
        BrixConnectionFlow tagged = flows[i];
        tagged.direction = BrixRuleDirection::outbound;
        tagged.threatCategory = TelemetryThreatCategory::unsignedOutbound;
        tagged.verdict = V::silentAllowed();
        flows.push_back(std::move(tagged));
    }
    // One genuine tracker among the listeners, so the test also fails if the purge blocks nothing
    // at all.
    flows.push_back(flow({.pid = 9,
                          .host = "t.ads.example",
                          .verdict = V::silentAllowed(),
                          .threatCategory = TelemetryThreatCategory::adTracker}));
    fixture().captureFlows(flows);
    const std::size_t before = vm().rules().size();

    vm().blockAllActiveTrackers();
    fixture().settle();
    // One more rule, for the genuine tracker; the tagged listeners add none, although they look
    // like allowed outbound trackers.
    ASSERT_EQ(vm().rules().size(), before + 1);
    EXPECT_EQ(vm().rules().front().endpointScope, BrixEndpointScope::domainSuffix("ads.example"));
    EXPECT_EQ(vm().toastMessage(), "Blocked 1 active tracker domains!");

    // Goes through both the captured listeners and their tagged copies, as both carry this
    // process's pid. The tracker with pid 9 is skipped.
    for (const BrixConnectionFlow& listener : flows) {
        if (listener.pid != ::getpid()) {
            continue;
        }
        SCOPED_TRACE(listener.id);
        const std::size_t count = vm().rules().size();
        vm().quickRuleForFlow(listener, BrixRuleAction::deny, true);
        fixture().settle();
        EXPECT_EQ(vm().rules().size(), count);
        // The refusal is told to the user, not passed over in silence.
        EXPECT_EQ(vm().toastMessage(), vm().noRemoteTargetText());
        // The three choices that aim at the connection's own remote end, which a listener does not
        // have. anyServer is tried separately below.
        for (const auto choice :
             {PromptScopeChoice::domainSuffix, PromptScopeChoice::exactHost, PromptScopeChoice::exactHostAndPort}) {
            const auto prompt =
                PendingConnectionPrompt::make(JelkUUID::random(), listener, 1, BrixFixtureClock::now(), false);
            vm().setPendingPrompts({prompt});
            vm().resolvePrompt(prompt, BrixRuleAction::deny, choice, BrixRuleLifetime::forever(), false, false);
            fixture().settle();
            EXPECT_EQ(vm().rules().size(), count);
            // The question is closed although no rule came of it; otherwise the user could never
            // get rid of it by answering.
            EXPECT_TRUE(vm().pendingPrompts().empty());
        }
        // The editor opens with an empty host for the user to fill in, not with "*", which would
        // cover every server.
        EXPECT_EQ(vm().prefilledRule(listener).endpointScope, BrixEndpointScope::exactHost(""));
    }
    // "Any Server" is the user's own choice of every server.
    const auto prompt =
        PendingConnectionPrompt::make(JelkUUID::random(), flows.front(), 1, BrixFixtureClock::now(), false);
    vm().setPendingPrompts({prompt});
    vm().resolvePrompt(prompt, BrixRuleAction::deny, PromptScopeChoice::anyServer, BrixRuleLifetime::forever(), false,
                       false);
    fixture().settle();
    EXPECT_EQ(vm().rules().front().endpointScope, BrixEndpointScope::anyHost());
    // Checks what was saved as a whole: a stored rule either says openly that it covers any host
    // or names a concrete one.
    for (const BrixRule& rule : stored(fixture()).rules) {
        if (rule.endpointScope.kind != BrixEndpointScope::Case::anyHost) {
            EXPECT_TRUE(CIDRAndGeoEngine::isConcreteRemoteHost(rule.endpointScope.value)) << rule.name;
        }
    }
}

TEST_F(StudioTest, PackRulesAndBuiltInProfilesAreProtected) {
    const BrixRule packRule = PrivacyRulePacks::allPacks().front().rules.front();
    QSignalSpy rules(&vm(), &BrixStudioViewModel::rulesChanged);
    QSignalSpy profiles(&vm(), &BrixStudioViewModel::profilesChanged);
    vm().toggleRuleEnabled(packRule);
    vm().deleteRule(packRule);
    vm().deleteCustomProfile(vm().profiles().front());
    // Looked at before settle(), so it shows that nothing was even queued, not merely that a write
    // changed nothing.
    EXPECT_EQ(fixture().storeQueue().pendingCount(), 0u);
    fixture().settle();
    EXPECT_EQ(rules.count(), 0);
    EXPECT_EQ(profiles.count(), 0);
    EXPECT_EQ(vm().toastMessage(), std::nullopt);
}

TEST_F(StudioTest, DeletingTheActiveCustomProfileActivatesTheFirst) {
    // A built-in profile serves as the template. It needs its own id and the flag cleared, since
    // built-in profiles cannot be deleted.
    FirewallProfile custom = FirewallProfile::defaultProfiles()[1];
    custom.id = JelkUUID::random();
    custom.name = "Library";
    custom.isBuiltIn = false;
    vm().saveCustomProfile(custom);
    fixture().settle();
    ASSERT_EQ(vm().profiles().back().name, "Library");
    EXPECT_EQ(vm().toastMessage(), "Profile saved: Library");
    // Makes the custom profile the active one, so deleting it would leave the settings pointing at
    // a profile that is gone, had nothing else been activated.
    vm().switchProfile(custom, false);
    vm().deleteCustomProfile(custom);
    fixture().settle();
    EXPECT_EQ(vm().profiles().size(), 5u);
    EXPECT_EQ(vm().settings().activeProfileID, vm().profiles().front().id);
    EXPECT_EQ(vm().toastMessage(), "Profile deleted: Library");
}

namespace {

// The records a test gives, as a sampler's sample.
class RecordSampler final : public SocketSampling {
public:
    // Open to the test, which shares the sampler with the monitor and swaps records between
    // captures.
    std::vector<RawSocketRecord> records;
    // Hands out a copy of the records as they are at that moment and does not fail, so a capture
    // sees the latest change.
    std::optional<SocketSample> sample() override { return SocketSample{records, std::nullopt}; }
};

} // namespace

// A connection a client made to a server here (python3 listening on 8765, the client on port 43362) is judged at
// the local port it arrived on. A rule made from its row, in the editor or by the row's quick Block, is an inbound
// rule on that port: it blocks that connection at the next capture, and the client's next one from another port of
// its own. While loopback connections are allowed before every rule, a quick block of a loopback client is stored
// but cannot take, and its toast says so.
TEST_F(StudioTest, RulesFromAnAcceptedConnectionCoverTheLocalPortItArrivedOn) {
    struct Case {
        const char* name;
        std::string client;
        bool allowLoopback;
        ConnectionVerdict::Case verdict; // of the client's connections once a rule is stored
        const char* toastEnd;            // after "Rule saved: <name>"
        const char* toastEndTurkish;
    };
    const Case cases[] = {
        {"a client on the local network", "192.168.1.34", true, ConnectionVerdict::Case::denied, "", ""},
        {"a loopback client, loopback not allowed first", "127.0.0.1", false, ConnectionVerdict::Case::denied, "", ""},
        {"a loopback client, loopback allowed first", "127.0.0.1", true, ConnectionVerdict::Case::allowed,
         ". Loopback connections stay allowed while “Always Allow Localhost (Loopback)” is on.",
         ". “Localhost (Loopback) Her Zaman İzinli” açık olduğu sürece loopback bağlantıları izinli kalır."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withSettings([&](BrixSettings& settings) {
            settings.autoAllowLoopback = c.allowLoopback;
            settings.preferredLanguage = JelkLanguage::en;
        });
        vm().setLanguage(JelkLanguage::en);
        auto sampler = std::make_shared<RecordSampler>();
        // The client's connection as the server's socket shows it: local port 8765, the client as
        // the remote end. It is recorded as outbound; only the listener on 8765 in the same sample
        // shows that it was accepted.
        const auto connectionFrom = [&](std::int64_t clientPort) {
            return RawSocketRecord{0x7ffffff0,     "python3",     BrixTransportProtocol::tcp,
                                   "192.168.1.20", 8765,          c.client,
                                   clientPort,     "ESTABLISHED", BrixRuleDirection::outbound};
        };
        // The client's connection must stay last: verdictsWith() replaces records.back() and reads
        // flows.back().
        sampler->records = {{0x7ffffff0, "python3", BrixTransportProtocol::tcp, "*", 8765, "0.0.0.0", 8765, "LISTEN",
                             BrixRuleDirection::inbound},
                            connectionFrom(43362)};
        LiveSocketMonitorService monitor(
            nullptr, LiveSocketMonitorOptions{.samplers = {sampler}, .resolver = {}, .applications = {}});
        // Judges the client's connection with `rule` as the only rule, first from port 43362 and
        // then from 43363. A rule tied to the client's port would catch the first and miss the
        // second.
        const auto verdictsWith = [&](const BrixRule& rule) {
            std::vector<ConnectionVerdict::Case> verdicts;
            for (const std::int64_t clientPort : {43362, 43363}) {
                sampler->records.back() = connectionFrom(clientPort);
                const auto flows = monitor.captureLiveFlows(std::vector<BrixRule>{rule}, vm().settings(), std::nullopt,
                                                            BrixFixtureClock::now());
                EXPECT_EQ(flows.size(), 2U);
                verdicts.push_back(flows.back().verdict.kind);
            }
            return verdicts;
        };
        const auto flows =
            monitor.captureLiveFlows(std::vector<BrixRule>{}, vm().settings(), std::nullopt, BrixFixtureClock::now());
        ASSERT_EQ(flows.size(), 2U);
        const BrixConnectionFlow& accepted = flows.back();
        ASSERT_TRUE(accepted.isAcceptedConnection());

        const BrixRule prefill = vm().prefilledRule(accepted);
        const BrixRule quick = vm().quickRule(accepted, BrixRuleAction::deny, true);
        for (const BrixRule& rule : {prefill, quick}) {
            SCOPED_TRACE(rule.name);
            EXPECT_EQ(rule.direction, BrixRuleDirection::inbound);
            EXPECT_EQ(rule.portScope, BrixPortScope::exact(8765));
            EXPECT_EQ(rule.transportProtocol, BrixTransportProtocol::tcp);
            EXPECT_EQ(rule.endpointScope, BrixEndpointScope::exactHost(c.client));
            // One verdict for each of the two client ports, both the same. In the third case both
            // are allowed although the rule denies, because loopback is let through before the
            // rules.
            EXPECT_EQ(verdictsWith(rule), std::vector<ConnectionVerdict::Case>(2, c.verdict));
        }

        const std::size_t before = vm().rules().size();
        vm().quickRuleForFlow(accepted, BrixRuleAction::deny, true);
        fixture().settle();
        ASSERT_EQ(vm().rules().size(), before + 1);
        EXPECT_EQ(vm().rules().front().portScope, BrixPortScope::exact(8765));
        EXPECT_EQ(vm().toastMessage(), "Rule saved: Block python3 → " + c.client + c.toastEnd);
        vm().setLanguage(JelkLanguage::tr);
        // The same click again in Turkish: the toast is translated, while the rule's own name
        // stays as it is.
        vm().quickRuleForFlow(accepted, BrixRuleAction::deny, true);
        fixture().settle();
        EXPECT_EQ(vm().toastMessage(), "Kural kaydedildi: Block python3 → " + c.client + c.toastEndTurkish);
        // Takes the rules of the English and the Turkish click off again, so the next case starts
        // from the same list. They are copied first, because deleteRule() changes the list they
        // come from.
        for (const BrixRule& rule : std::vector<BrixRule>(vm().rules().begin(), vm().rules().begin() + 2)) {
            vm().deleteRule(rule);
        }
        fixture().settle();
    }
    // A listening port has no client to aim at; its own row's rule is for its own port.
    const BrixConnectionFlow listener = flow({.host = "",
                                              .remoteIP = "0.0.0.0",
                                              .remotePort = 22,
                                              .localPort = 22,
                                              .direction = BrixRuleDirection::inbound});
    EXPECT_EQ(vm().prefilledRule(listener).portScope, BrixPortScope::exact(22));
    // A connection this machine made is covered at its remote port in the editor, at every port by a quick rule.
    const BrixConnectionFlow outbound = flow({.remotePort = 443, .localPort = 8765});
    // The local port is 8765 here as well, so taking it by mistake for a connection made from this
    // machine would show.
    EXPECT_EQ(vm().prefilledRule(outbound).portScope, BrixPortScope::exact(443));
    EXPECT_EQ(vm().quickRule(outbound, BrixRuleAction::deny, true).portScope, BrixPortScope::anyPort());
    EXPECT_EQ(vm().quickRule(outbound, BrixRuleAction::deny, true).transportProtocol, BrixTransportProtocol::any);
}

TEST_F(StudioTest, RulesFromConnectionsAndApplications) {
    const auto noPort = flow({.processName = "dig",
                              .displayName = "dig",
                              .executablePath = "/usr/bin/dig",
                              .host = "",
                              .remoteIP = "2001:db8::53",
                              .remotePort = std::nullopt,
                              .direction = BrixRuleDirection::both,
                              .transportProtocol = BrixTransportProtocol::udp});
    vm().openNewRuleEditor(noPort);
    ASSERT_TRUE(vm().isRuleSheetPresented());
    const BrixRule prefill = vm().editingRule().value();
    EXPECT_EQ(prefill.name, "Block dig → 2001:db8::53");
    EXPECT_EQ(prefill.priority, 40);
    EXPECT_EQ(prefill.portScope, BrixPortScope::anyPort());
    EXPECT_EQ(prefill.transportProtocol, BrixTransportProtocol::udp);
    EXPECT_EQ(prefill.direction, BrixRuleDirection::both);
    EXPECT_EQ(prefill.executablePath, "/usr/bin/dig");
    EXPECT_EQ(prefill.bundleIdentifier, std::nullopt);
    // Opening the editor without a connection must also clear the rule left from the one before.
    vm().openNewRuleEditor(std::nullopt);
    EXPECT_EQ(vm().editingRule(), std::nullopt);

    const BrixRule quick = vm().quickRule(noPort, BrixRuleAction::deny, true);
    EXPECT_EQ(quick.endpointScope, BrixEndpointScope::exactHost("2001:db8::53"));
    EXPECT_EQ(quick.name, "Block dig → 2001:db8::53");
    EXPECT_EQ(quick.priority, 35);
    // With the last argument false the rule is not tied to the connection's server, and its name
    // ends in "*".
    EXPECT_EQ(vm().quickRule(noPort, BrixRuleAction::allow, false).name, "Allow dig → *");

    ObservedAppProfile app;
    app.displayName = "Mail";
    app.processName = "mail";
    app.signature.status = SignatureTrustStatus::appleSigned;
    app.signature.teamIdentifier = "Debian";
    const BrixRule perApp = vm().appRule(app, BrixRuleAction::deny);
    EXPECT_EQ(perApp.name, "Block All Mail");
    // Each way to make a rule has its own priority in these tests: 40 from the editor, 35 from a
    // quick rule, 30 from a prompt answer, 28 from the tracker purge and 25 for a whole
    // application.
    EXPECT_EQ(perApp.priority, 25);
    EXPECT_TRUE(perApp.requireValidSignature);
    EXPECT_EQ(perApp.teamIdentifier, "Debian");
    // The application here was given no path, so the rule must leave the field unset and not hold
    // an empty one.
    EXPECT_EQ(perApp.executablePath, std::nullopt);

    // Saving an edited rule keeps its place in the list.
    vm().quickRuleForApp(app, BrixRuleAction::deny);
    fixture().settle();
    EXPECT_EQ(vm().toastMessage(), "Rule saved: Block All Mail");
    // A copy of a rule that is not at the front: an upsert that removed it and put it back first
    // would move it to index 0, and the name check at index 2 would fail.
    BrixRule edited = vm().rules()[2];
    edited.name = "renamed";
    vm().upsertRule(edited);
    fixture().settle();
    EXPECT_EQ(vm().rules()[2].name, "renamed");
    vm().deleteRule(edited);
    fixture().settle();
    EXPECT_EQ(vm().toastMessage(), "Rule deleted");
    // After an addition, an edit and a deletion, the list in memory and the one on disk must be
    // equal, order included.
    EXPECT_EQ(stored(fixture()).rules, vm().rules());
}

} // namespace
