// Filtered lists, application icons, and the packet-filter preview and status.

#include "HarbrixApp/ViewModels/BrixAppIconProvider.h"
#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "StudioTestSupport.h"

#include <QSignalSpy>
#include <fstream>

namespace {

using V = ConnectionVerdict;

// Drives the studio's view model with captured flows, rules and a stubbed process runner, and
// checks what its lists, icons and packet-filter status then show. Filters stay set in the view
// model until the next setter call, so a test that reads several filtered lists must set or clear
// each filter first. pidsOf reduces a filtered list to a set of process ids, so a comparison tells
// which flows passed but not their order. The status test must let the background read finish with
// settle() before it looks at results.
std::set<std::int32_t> pidsOf(const std::vector<const BrixConnectionFlow*>& flows) {
    std::set<std::int32_t> pids;
    for (const auto* f : flows) {
        pids.insert(f->pid);
    }
    return pids;
}

TEST_F(StudioTest, LiveListFiltersByRegionScopeAndSearch) {
    fixture().captureFlows({
        flow({.pid = 1,
              .displayName = "Browser",
              .host = "news.test",
              .verdict = V::silentAllowed(),
              .regionCode = "US",
              .cityName = "Ashburn"}),
        flow({.pid = 2,
              .displayName = "Mail",
              .host = "mail.test",
              .verdict = V::denied(std::nullopt, "r"),
              .regionCode = "US",
              .cityName = "Seattle",
              .providerLabel = "Contoso Cloud"}),
        flow({.pid = 3,
              .displayName = "Chat",
              .host = "",
              .remoteIP = "203.0.113.9",
              .verdict = V::pendingPrompt(),
              .threatCategory = TelemetryThreatCategory::analytics,
              .signature = SignatureTrustStatus::tampered,
              .regionCode = "DE",
              .cityName = "Berlin",
              .serviceLabel = "XMPP"}),
        flow({.pid = 4,
              .displayName = "Server",
              .host = "",
              .remoteIP = "0.0.0.0",
              .direction = BrixRuleDirection::inbound,
              .verdict = V::allowed(std::nullopt, "r"),
              .regionCode = "LAN",
              .cityName = "Local"}),
        // A connection a client made to that server: inbound, but no listening port of its own.
        flow({.pid = 5,
              .displayName = "Server",
              .host = "",
              .remoteIP = "198.51.100.20",
              .remotePort = 51476,
              .localPort = 22,
              .direction = BrixRuleDirection::inbound,
              .verdict = V::allowed(std::nullopt, "r"),
              .regionCode = "GB",
              .cityName = "London",
              .socketState = "ESTABLISHED"}),
    });
    struct Case {
        const char* name;
        // nullopt means no region filter. A value can be a region code, a city, or both as "city,
        // code".
        std::optional<std::string> region;
        ConnectionFilterScope scope;
        std::string search;
        std::set<std::int32_t> expected;
    };
    using S = ConnectionFilterScope;
    // Each row picks out flows by pid. "allowed" takes silent and rule-made verdicts alike (1, 4,
    // 5), and "unsigned" takes the tampered signature of 3. Flows 4 and 5 are both inbound, but
    // "listening" keeps only 4, whose remote end is 0.0.0.0. The last row needs all conditions at
    // once: US leaves 1 and 2, and blocked and "mail" leave 2.
    const Case cases[] = {
        {"nothing set", std::nullopt, S::all, "", {1, 2, 3, 4, 5}},
        {"blank search filters nothing", std::nullopt, S::all, "  \n\t ", {1, 2, 3, 4, 5}},
        {"region code keeps every city", "US", S::all, "", {1, 2}},
        {"city name keeps that city", "Seattle", S::all, "", {2}},
        {"city and code keep that city", "Ashburn, US", S::all, "", {1}},
        {"region is case-sensitive", "us", S::all, "", {}},
        {"blocked", std::nullopt, S::blocked, "", {2}},
        {"allowed", std::nullopt, S::allowed, "", {1, 4, 5}},
        {"pending", std::nullopt, S::pending, "", {3}},
        {"trackers", std::nullopt, S::telemetry, "", {3}},
        {"unsigned includes tampered", std::nullopt, S::unsigned_, "", {3}},
        {"inbound ports are the listening ones", std::nullopt, S::listening, "", {4}},
        {"search by provider, any case", std::nullopt, S::all, " CONTOSO ", {2}},
        {"search by address", std::nullopt, S::all, "203.0.113", {3}},
        {"search by service label", std::nullopt, S::all, "xmpp", {3}},
        {"protocol is no searched field", std::nullopt, S::all, "tcp", {}},
        {"all three together", "US", S::blocked, "mail", {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One view model serves the whole loop, so every row sets all three filters; a region left
        // over from the row before would narrow the next result.
        vm().setSelectedRegionFilter(c.region);
        vm().setConnectionFilter(c.scope);
        vm().setSearchText(c.search);
        EXPECT_EQ(pidsOf(vm().filteredLiveFlows()), c.expected);
    }
}

// Mixes one rule of the user's own with the rules of an enabled pack, and narrows the list first
// by text and then by profile.
TEST_F(StudioTest, RuleListShowsPackRulesAndAProfileFilterHidesThem) {
    withSettings([](BrixSettings& s) { s.enabledPackIDs = {"pack.trackers.ads"}; });
    const auto packRules = PrivacyRulePacks::activePackRules(std::vector<std::string>{"pack.trackers.ads"});
    // With an empty pack, the size check below would pass without showing any pack rule, and
    // front() would have nothing to refer to.
    ASSERT_FALSE(packRules.empty());
    const JelkUUID work = FirewallProfile::workVPNProfileID;
    BrixRule mine;
    mine.id = JelkUUID::random();
    mine.name = "Allow Backup";
    mine.processPattern = "restic";
    mine.bundleIdentifier = "org.restic";
    mine.endpointScope = BrixEndpointScope::domainSuffix("backup.example");
    mine.profileID = work;
    vm().setRules({mine});

    EXPECT_EQ(vm().filteredRules().size(), 1 + packRules.size());
    vm().setRuleSearchText(packRules.front().name);
    ASSERT_FALSE(vm().filteredRules().empty());
    // Only a rule that came from a pack carries a sourcePackID, so this tells a pack rule from the
    // user's rule.
    EXPECT_TRUE(vm().filteredRules().front().sourcePackID.has_value());
    // The scope was given as "backup.example"; the match shows that a domain suffix is searched in
    // its "*." form and in any letter case.
    vm().setRuleSearchText("*.BACKUP");
    ASSERT_EQ(vm().filteredRules().size(), 1u);
    vm().setRuleSearchText("org.restic");
    EXPECT_EQ(vm().filteredRules().size(), 1u);

    // The search is cleared before the profile filter is tried: "org.restic" alone already leaves
    // one rule, so the next check would prove nothing.
    vm().setRuleSearchText("");
    vm().setSelectedRuleProfileFilter(work);
    ASSERT_EQ(vm().filteredRules().size(), 1u);
    EXPECT_EQ(vm().filteredRules().front().name, "Allow Backup");
    // No rule belongs to this new profile, and the pack rules do not slip through either, so the
    // list is empty rather than unfiltered.
    vm().setSelectedRuleProfileFilter(JelkUUID::random());
    EXPECT_TRUE(vm().filteredRules().empty());
}

TEST_F(StudioTest, AuditSearchLooksAtProviderAndRegionToo) {
    fixture().captureFlows({
        flow({.pid = 1,
              .displayName = "Browser",
              .host = "a.test",
              .verdict = V::silentAllowed(),
              .regionCode = "JP",
              .providerLabel = "Sakura"}),
        flow({.pid = 2, .displayName = "Mail", .host = "b.test", .verdict = V::silentAllowed(), .regionCode = "FR"}),
    });
    vm().setAuditSearchText("sakura");
    ASSERT_EQ(vm().filteredAuditEvents().size(), 1u);
    EXPECT_EQ(vm().filteredAuditEvents().front()->processName, "Browser");
    // Neither event has "fr" in its process name or host; it is found in the region code FR,
    // whatever the letter case.
    vm().setAuditSearchText("fr");
    ASSERT_EQ(vm().filteredAuditEvents().size(), 1u);
    EXPECT_EQ(vm().filteredAuditEvents().front()->processName, "Mail");
    vm().setAuditSearchText(" ");
    EXPECT_EQ(vm().filteredAuditEvents().size(), 2u);
}

// Builds a desktop entry and its program in the fixture's folder, then asks for icons by path and
// by bundle identifier. Each row expects the first source that can answer; a symbol is the last
// resort.
TEST_F(StudioTest, IconsComeFromDesktopEntriesThenTheThemeThenSymbols) {
    const auto folder = fixture().policyDirectory() / "applications";
    std::filesystem::create_directories(folder);
    const auto program = fixture().policyDirectory() / "bin" / "notes";
    std::filesystem::create_directories(program.parent_path());
    // The unnamed stream closes at the end of the statement, so the file is complete before its
    // permissions change. A file created this way is not executable until they are set.
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The file name without ".desktop" is what the bundle identifier row is matched by. The Exec
    // line ends in the field code %U, so the executable must be recognised without its arguments.
    std::ofstream(folder / "org.example.Notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Notes\nExec=" << program.string()
        << " %U\nIcon=accessories-text-editor\n";

    BrixAppIconProvider& icons = vm().iconProvider();
    using K = BrixAppIconSource::Kind;
    struct Case {
        const char* name;
        std::string path;
        std::string bundle;
        BrixAppIconSource expected;
    };
    // The fallback depends on what was asked: an unknown bundle identifier gives "app.dashed", a
    // path that does not exist gives "terminal.fill", and a file that exists gives the theme's
    // generic executable icon.
    const Case cases[] = {
        {"entry owning the executable", program.string(), "", {K::desktopEntry, "accessories-text-editor"}},
        {"entry of the bundle identifier", "", "org.example.Notes", {K::desktopEntry, "accessories-text-editor"}},
        {"unknown bundle identifier", "", "org.unknown", {K::symbol, "app.dashed"}},
        {"missing tool", "/nonexistent/bin/tool", "", {K::symbol, "terminal.fill"}},
        {"existing file without entry or theme icon", "/bin/true", "", {K::themeIcon, "application-x-executable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(icons.source(c.path, c.bundle), c.expected);
        // Whatever the source, symbols included, the view must get something it can draw.
        EXPECT_FALSE(vm().icon(c.path, c.bundle).isNull());
    }
    // Cached by path, else by bundle identifier: asking again adds nothing.
    const int cached = icons.cachedCount();
    // Five rows with five different keys; source() and icon() were both called for each row, yet a
    // row takes only one place in the cache.
    EXPECT_EQ(cached, 5);
    vm().icon(program.string(), "other");
    vm().icon("", "org.unknown");
    EXPECT_EQ(icons.cachedCount(), cached);
    // 200 new paths on top of the five cached keys would make 205 entries; the cache must stop at
    // its limit instead of growing with every program seen.
    for (int i = 0; i < 200; ++i) {
        vm().icon("/nonexistent/" + std::to_string(i), "");
    }
    EXPECT_EQ(icons.cachedCount(), BrixAppIconProvider::cacheLimit);
}

TEST_F(StudioTest, PreviewFollowsRulesAndModeAndKeepsWhatTheStatusReadFound) {
    // The status read: the helper says the anchor is loaded; the offline check fails.
    fixture().runner().setAnswer([](const JelkProcessRequest& request) {
        // Only a request whose first argument is "state" succeeds, and the 4 in its output is the
        // loadedRuleCount checked below. Every other process gets exit code 1, which makes the
        // validation fail.
        if (!request.arguments.empty() && request.arguments.front() == "state") {
            return JelkProcessResult{0, "loaded 4\n", ""};
        }
        return JelkProcessResult{1, "", "no checker here"};
    });
    QSignalSpy alf(&vm(), &BrixStudioViewModel::alfStatusChanged);
    std::vector<std::string> order;
    QObject::connect(&vm(), &BrixStudioViewModel::alfStatusChanged, [&] { order.push_back("alf"); });
    QObject::connect(&vm(), &BrixStudioViewModel::pfStatusChanged, [&] { order.push_back("pf"); });
    vm().refreshSystemEnforcementStatus();
    EXPECT_TRUE(order.empty()); // nothing before the background read ran
    fixture().settle();
    EXPECT_EQ(order, (std::vector<std::string>{"alf", "pf"}));
    ASSERT_TRUE(vm().pfStatus().isPFEnabled);
    ASSERT_EQ(vm().pfStatus().lastValidationPassed, false);
    // Kept as a copy, because the status is changed by the recompile and the message must be
    // compared with what it was before.
    const std::string message = vm().pfStatus().lastValidationMessage;

    BrixRule deny;
    deny.id = JelkUUID::random();
    deny.name = "Block host";
    deny.processPattern = "*";
    deny.action = BrixRuleAction::deny;
    deny.endpointScope = BrixEndpointScope::exactHost("198.51.100.7");
    // The new rule is added to a copy of the current list, so the rules already there still
    // compile and a higher count can only come from the addition.
    auto rules = vm().rules();
    rules.insert(rules.begin(), deny);
    vm().setRules(rules);
    // Read after setRules on purpose: storing the rules does not yet raise the count, the explicit
    // recompile does.
    const auto before = vm().pfStatus().activeAnchorRuleCount;
    vm().recompilePFPreview();
    EXPECT_GT(vm().pfStatus().activeAnchorRuleCount, before);
    EXPECT_NE(vm().pfStatus().generatedRuleset.find("198.51.100.7"), std::string::npos);
    // From here on the checks concern what the status read found. A recompile replaces the
    // generated text and its count, but must not overwrite the loaded state or the validation
    // result.
    EXPECT_TRUE(vm().pfStatus().isPFEnabled);
    EXPECT_EQ(vm().pfStatus().loadedRuleCount, 4); // the preview does not change what the kernel holds
    EXPECT_EQ(vm().pfStatus().lastValidationPassed, false);
    EXPECT_EQ(vm().pfStatus().lastValidationMessage, message);

    withSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::lockdown; });
    vm().recompilePFPreview();
    // The count falls to two although the deny rule is still in the list: in this mode the rules
    // add no lines of their own.
    EXPECT_EQ(vm().pfStatus().activeAnchorRuleCount, 2); // lockdown: only the two drop rules
}

} // namespace
