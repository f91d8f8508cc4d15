// The view model's state: initial values, derived members, published assignments and the two enumerations.

#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "StudioTestSupport.h"

#include <QSignalSpy>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using V = ConnectionVerdict;

// Drives a studio view model built by the fixture and checks what its readers return once
// policies, flows or settings have been put in. Tests that need a special start build a new studio
// with makeFixture, and vm() then reads that one; the others use the studio that is already there.
// Flows enter through captureFlows, change signals are counted with QSignalSpy, and the table
// tests loop over rows under SCOPED_TRACE so that a failure names its row. The last test needs no
// studio and checks raw values and titles of two enumerations.
TEST_F(StudioTest, StartsWithTheStoredPolicyAndTheNewestFourHundredAuditEvents) {
    std::vector<FirewallAuditEvent> events;
    // The index goes into the name, so the names tell the events apart. Events are pushed oldest
    // first, 0 to 449; keeping the newest 400 leaves 449 down to 50, which is why the last entry
    // must be "app 50".
    for (int i = 0; i < 450; ++i) {
        FirewallAuditEvent event =
            BrixStudioPipeline::makeAuditEvent(flow({.pid = i + 10, .verdict = ConnectionVerdict::silentAllowed()}),
                                               JelkUUID::random(), BrixFixtureClock::now());
        event.processName = "app " + std::to_string(i);
        events.push_back(event);
    }
    BrixPolicySnapshot policy = BrixStoreService::defaultSnapshot(BrixFixtureClock::now());
    // Only the mode departs from the default snapshot, so the same local policy object can serve
    // below as the expected rules and profiles.
    policy.settings.operationMode = FirewallOperationMode::lockdown;
    makeFixture({.policy = policy, .auditEvents = events, .adjust = {}});

    EXPECT_EQ(vm().rules(), policy.rules);
    EXPECT_EQ(vm().profiles(), policy.profiles);
    EXPECT_EQ(vm().settings().operationMode, FirewallOperationMode::lockdown);
    // Asserted rather than expected, because front() and back() on an empty list would be
    // undefined.
    ASSERT_EQ(vm().auditEvents().size(), 400u);
    EXPECT_EQ(vm().auditEvents().front().processName, "app 449"); // newest first
    EXPECT_EQ(vm().auditEvents().back().processName, "app 50");
    // Starting in lockdown remembers the interactive mode as the one to return to.
    EXPECT_EQ(vm().lastModeBeforeLockdownValue(), FirewallOperationMode::alert);

    EXPECT_EQ(vm().stats(), BrixStatistics{});
    EXPECT_EQ(vm().stats().privacyScore, 100);
    EXPECT_TRUE(vm().liveFlows().empty());
    EXPECT_EQ(vm().selectedTab(), BrixStudioTab::liveRadar);
    EXPECT_EQ(vm().pfStatus().anchorName, "com.quillmoss.harbrix");
    EXPECT_TRUE(vm().networkEnvironment().isConnected);
    EXPECT_EQ(vm().networkEnvironment().interfaceType, "Wi-Fi");
    // Nothing was started: no capture, no timer, no status read.
    EXPECT_EQ(fixture().captureSource().captureCount(), 0);
    EXPECT_EQ(fixture().backgroundQueue().pendingCount(), 0u);
}

// A policy file that stood damaged is kept aside for the defaults when the app opens it; the studio says so as it
// starts, in the user's language, rather than running on the defaults in silence.
TEST_F(StudioTest, StartsByTellingThatTheDamagedPolicyWasKeptAside) {
    TestSupport::TemporaryDirectory folder;
    const std::filesystem::path policy = folder.path() / "harbrix-policy.json";
    // The call yields a value only on failure, hence ASSERT_FALSE. The text breaks off inside an
    // array, so it cannot be read as JSON.
    ASSERT_FALSE(JelkFileIO::writeAtomically(policy, "{ \"rules\": [ damaged"));
    const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::minutes(1));
    // Entry 0 is the access time and entry 1 the modification time. Both go one minute back, so
    // that the damaged file has stood for a while when the store opens it instead of looking
    // freshly written.
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, policy.c_str(), times, 0), 0);
    makeFixture({.policy = {}, .auditEvents = {}, .adjust = [&](BrixStudioEnvironment& environment) {
                     // The store is pointed at the prepared folder, so that opening it meets the
                     // damaged file.
                     environment.store = std::make_shared<BrixStoreService>(folder.path());
                 }});

    // Told by the studio's notice until dismissed, not by a toast that goes (see the studio root's tests).
    ASSERT_TRUE(vm().keptPolicyCopy());
    // Only the start of the path is compared: what follows ".corrupt-" is left open by this test.
    EXPECT_TRUE(vm().keptPolicyCopy()->string().starts_with(policy.string() + ".corrupt-"));
    EXPECT_FALSE(vm().toastMessage());
    // Four is the size of the default rule set; the damaged text could supply no rules.
    EXPECT_EQ(vm().rules().size(), 4u);
}

// The two setters tried here signal even when the value equals the one held. The tab starts as
// liveRadar and is set to liveRadar twice, so its own signal and stateChanged both count 2.
TEST_F(StudioTest, EveryAssignmentNotifiesAlsoAnEqualOne) {
    QSignalSpy tab(&vm(), &BrixStudioViewModel::selectedTabChanged);
    QSignalSpy any(&vm(), &BrixStudioViewModel::stateChanged);
    vm().setSelectedTab(BrixStudioTab::liveRadar);
    vm().setSelectedTab(BrixStudioTab::liveRadar);
    EXPECT_EQ(tab.count(), 2);
    EXPECT_EQ(any.count(), 2);

    QSignalSpy search(&vm(), &BrixStudioViewModel::searchTextChanged);
    vm().setSearchText("");
    EXPECT_EQ(search.count(), 1);

    // A capture that shows something new assigns each derived list once; one that shows the same connections
    // again (seen at another time) assigns nothing, and nothing that draws them has to work.
    const auto firefox = flow({.verdict = ConnectionVerdict::silentAllowed()});
    const auto curl = flow({.pid = 5, .processName = "curl", .verdict = ConnectionVerdict::silentAllowed()});
    // Captured before the spies exist, so its signals are not in the counts. It sets the state
    // that the later captures are compared with.
    fixture().captureFlows({firefox});
    QSignalSpy flows(&vm(), &BrixStudioViewModel::liveFlowsChanged);
    QSignalSpy apps(&vm(), &BrixStudioViewModel::observedAppsChanged);
    QSignalSpy stats(&vm(), &BrixStudioViewModel::statsChanged);
    QSignalSpy pf(&vm(), &BrixStudioViewModel::pfStatusChanged);
    QSignalSpy anyChange(&vm(), &BrixStudioViewModel::stateChanged);
    // Only the two times differ from the flow already shown. The old flow has to stay in place,
    // which the check of lastSeenAt proves: it is still the first time and not the one two seconds
    // later.
    auto later = firefox;
    later.firstSeenAt += std::chrono::seconds(2);
    later.lastSeenAt += std::chrono::seconds(2);
    fixture().captureFlows({later});
    EXPECT_EQ(anyChange.count(), 0);
    EXPECT_EQ(vm().liveFlows().front().lastSeenAt, firefox.lastSeenAt);
    fixture().captureFlows({firefox, curl});
    EXPECT_EQ(flows.count(), 1);
    EXPECT_EQ(apps.count(), 1);
    EXPECT_EQ(stats.count(), 1);
    EXPECT_EQ(pf.count(), 0); // the rules, the mode and the resolved names are as they were
    // The new address for a host changes what the packet filter text is made from, so pf goes from
    // 0 to 1. Leaving curl out changes the list again, so flows goes from 1 to 2.
    fixture().captureSource().setResolvedHosts({{"example.org", {"93.184.216.34"}}});
    fixture().captureFlows({firefox});
    EXPECT_EQ(flows.count(), 2);
    EXPECT_EQ(pf.count(), 1);
}

// The id in the settings is looked up among the profiles. An id that matches none gives the first
// profile, an id held twice gives the earlier entry, and an empty list gives no profile.
TEST_F(StudioTest, ActiveProfileFallsBackToTheFirstProfile) {
    const auto defaults = FirewallProfile::defaultProfiles();
    // Both twins are copies of the same default and share its id, so only their names can show
    // which one was returned.
    FirewallProfile twinA = defaults[2];
    FirewallProfile twinB = defaults[2];
    twinA.name = "first twin";
    twinB.name = "second twin";
    struct Case {
        const char* name;
        std::vector<FirewallProfile> profiles;
        JelkUUID active;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"named profile", defaults, defaults[1].id, defaults[1].name},
        {"unknown id gives the first", defaults, JelkUUID::random(), defaults[0].name},
        {"no profiles gives none", {}, defaults[0].id, std::nullopt},
        {"two with the id give the first", {defaults[0], twinA, twinB}, twinA.id, "first twin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Profiles and active id are both replaced in each row, so nothing of the row before is
        // left when activeProfile is read.
        vm().setProfiles(c.profiles);
        withSettings([&](BrixSettings& s) { s.activeProfileID = c.active; });
        const auto active = vm().activeProfile();
        EXPECT_EQ(active ? std::optional(active->name) : std::nullopt, c.expected);
    }
}

// Pids 4 and 5 are trackers that a lockdown and a denial already stop, and pid 6 is allowed but
// has no threat category. That leaves the pending, the silently allowed and the allowed tracker:
// 1, 2 and 3.
TEST_F(StudioTest, UnblockedTrackerFlowsKeepUndecidedAndAllowedTrackersOnly) {
    const auto tracker = TelemetryThreatCategory::analytics;
    fixture().captureFlows({
        flow({.pid = 1, .host = "a.tracker.test", .verdict = V::pendingPrompt(), .threatCategory = tracker}),
        flow({.pid = 2, .host = "b.tracker.test", .verdict = V::silentAllowed(), .threatCategory = tracker}),
        flow({.pid = 3, .host = "c.tracker.test", .verdict = V::allowed(std::nullopt, "r"), .threatCategory = tracker}),
        flow({.pid = 4, .host = "d.tracker.test", .verdict = V::lockdownBlocked(), .threatCategory = tracker}),
        flow({.pid = 5, .host = "e.tracker.test", .verdict = V::denied(std::nullopt, "r"), .threatCategory = tracker}),
        flow({.pid = 6, .host = "plain.test", .verdict = V::silentAllowed()}),
    });
    std::set<std::int32_t> pids;
    // The list holds pointers to flows. Copying the pids into a set makes the comparison
    // independent of their order.
    for (const auto* f : vm().unblockedTrackerFlows()) {
        pids.insert(f->pid);
    }
    EXPECT_EQ(pids, (std::set<std::int32_t>{1, 2, 3}));
}

// A tracker that a rule in force denies to every process is left out, exactly where that rule's endpoint test covers
// its remote end: hosts and suffixes compared trimmed and lower-cased, a suffix only at a label boundary, an address
// beside the host, a block by its addresses.
TEST_F(StudioTest, UnblockedTrackerFlowsLeaveOutWhatADenialToEveryProcessCovers) {
    using Scope = BrixEndpointScope;
    struct Case {
        const char* name;
        Scope scope;
        std::string host;
        std::string address;
        // True when the denial covers the flow. It is the only flow captured, so the list must
        // then be empty.
        bool covered;
        std::string processPattern = "*";
    };
    const Case cases[] = {
        {"exact host, other spelling", Scope::exactHost("  Tracker.Example.TEST "), "tracker.example.test", "192.0.2.7",
         true},
        {"exact host, a subdomain", Scope::exactHost("tracker.example.test"), "a.tracker.example.test", "192.0.2.7",
         false},
        {"exact host naming the address", Scope::exactHost("fe80::1"), "named.test", "[FE80::1%eth0]", true},
        {"suffix, deeper host", Scope::domainSuffix("*.Example.test."), "a.b.example.test", "192.0.2.7", true},
        {"suffix, the domain itself", Scope::domainSuffix("example.test"), "example.test", "192.0.2.7", true},
        {"suffix, not at a label boundary", Scope::domainSuffix("example.test"), "badexample.test", "192.0.2.7", false},
        {"suffix of every host", Scope::domainSuffix("*."), "anything.test", "192.0.2.7", true},
        {"any host", Scope::anyHost(), "anything.test", "192.0.2.7", true},
        {"block holding the address", Scope::cidr("198.51.100.0/24"), "named.test", "198.51.100.9", true},
        {"block beside the address", Scope::cidr("198.51.100.0/24"), "named.test", "198.51.101.9", false},
        {"a denial for one program only", Scope::exactHost("tracker.example.test"), "tracker.example.test", "192.0.2.7",
         false, "curl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrixRule denial;
        denial.name = "Deny";
        denial.processPattern = c.processPattern;
        denial.action = BrixRuleAction::deny;
        denial.endpointScope = c.scope;
        BrixPolicySnapshot policy = BrixStoreService::defaultSnapshot();
        // The denial is the only rule and the packs are cleared below, so nothing but the row's
        // own rule can cover the flow.
        policy.rules = {BrixRule::make(denial)};
        policy.settings.enabledPackIDs.clear();
        makeFixture({.policy = policy});
        // The flow goes in as silently allowed, a verdict the previous test shows to be listed, so
        // an empty list points to the denial.
        fixture().captureFlows({flow({.host = c.host,
                                      .remoteIP = c.address,
                                      .verdict = V::silentAllowed(),
                                      .threatCategory = TelemetryThreatCategory::analytics})});
        EXPECT_EQ(vm().unblockedTrackerFlows().empty(), c.covered);
    }
}

// A call with lockdown is ignored and silentDeny stays remembered. If lockdown were stored,
// leaving lockdown would lead straight back into it.
TEST_F(StudioTest, RememberedModeIsNeverLockdown) {
    vm().rememberNonLockdownMode(FirewallOperationMode::silentDeny);
    EXPECT_EQ(vm().lastModeBeforeLockdownValue(), FirewallOperationMode::silentDeny);
    vm().rememberNonLockdownMode(FirewallOperationMode::lockdown);
    EXPECT_EQ(vm().lastModeBeforeLockdownValue(), FirewallOperationMode::silentDeny);
}

TEST(StudioEnumerations, RawValuesAreExactAndTitlesFollowTheLanguage) {
    // Raw values are matched with their letter case: "LiveRadar" with a capital L finds no tab.
    EXPECT_EQ(fromRawValue<BrixStudioTab>("auditSettings"), BrixStudioTab::auditSettings);
    EXPECT_EQ(fromRawValue<BrixStudioTab>("LiveRadar"), std::nullopt);
    EXPECT_EQ(fromRawValue<BrixStudioTab>(""), std::nullopt);
    ASSERT_EQ(allCases<BrixStudioTab>().size(), 5u);
    // This pins the order of allCases as well as the text: rulesProfiles is the second tab.
    EXPECT_EQ(rawValue(allCases<BrixStudioTab>()[1]), "rulesProfiles");

    // The enumerator ends in an underscore because unsigned is a C++ keyword; its raw value does
    // not.
    EXPECT_EQ(fromRawValue<ConnectionFilterScope>("unsigned"), ConnectionFilterScope::unsigned_);
    EXPECT_EQ(rawValue(ConnectionFilterScope::listening), "listening");
    EXPECT_EQ(localizedTitle(ConnectionFilterScope::telemetry, JelkLanguage::en), "Trackers");
    EXPECT_EQ(localizedTitle(ConnectionFilterScope::telemetry, JelkLanguage::tr), "Takipçi");
    EXPECT_EQ(localizedTitle(ConnectionFilterScope::listening, JelkLanguage::en), "Inbound Ports");
    EXPECT_EQ(localizedTitle(ConnectionFilterScope::listening, JelkLanguage::tr), "Dinleyen Port");
}

} // namespace
