// The Live Radar tab off screen: the empty state, the cards in both languages, the pending button, clicks on the
// rows' buttons, and what survives a capture.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Design/Theme/JelkDarkPalette.h"
#include "LiveRadarTestSupport.h"
#include "TestSupport/TemporaryHome.h"

#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Fields = BrixStudioFixture::FlowFields;
using V = ConnectionVerdict;

using LiveRadarTest::flow;

// Drives the tab through a real view model. A test feeds flows or state into the fixture, calls
// show(), then reads the list model or clicks. show() has to come before rowKeys() and click(),
// since both use tab_ without checking it.
class LiveRadarTab : public ::testing::Test {
protected:
    BrixStudioViewModel& vm() { return fixture_->viewModel(); }
    // The fixed size gives the rows a repeatable geometry, and the events are processed so that
    // the layout is done before a test measures or clicks. A second call destroys the earlier tab,
    // so references from the first call must not be used after it.
    LiveShieldRadarTabView& show() {
        tab_ = std::make_unique<LiveShieldRadarTabView>(vm(), JelkProductPalette::deepEmerald.accentColor());
        tab_->resize(1100, 700);
        tab_->show();
        QCoreApplication::processEvents();
        return *tab_;
    }
    std::vector<std::string> rowKeys() {
        std::vector<std::string> keys;
        for (int i = 0; i < tab_->listModel().rowCount(); ++i) {
            keys.push_back(tab_->listModel().rowAt(i).key);
        }
        return keys;
    }
    // Clicks the row's button for `action` (or its toggle) where the delegate draws it.
    void click(const std::string& key, LiveRadarRowAction action) {
        const int row = tab_->listModel().rowOfKey(key);
        // A failed ASSERT leaves only this function, not the calling test, which goes on with its
        // own checks.
        ASSERT_GE(row, 0) << key;
        QListView* list = tab_->listView();
        const QModelIndex index = tab_->listModel().index(row);
        // A row outside the visible part has a rectangle outside the viewport, where a click would
        // miss it, so the list is scrolled before the rectangle is asked for.
        list->scrollTo(index);
        QCoreApplication::processEvents();
        const LiveRadarRowGeometry g =
            tab_->rowDelegate().geometry(tab_->listModel().rowAt(row), list->visualRect(index));
        // The toggle is the target unless the action is found among the row's actions. actions and
        // buttons run in parallel: buttons[i] is the place of actions[i].
        QPoint at = g.toggle.center();
        for (std::size_t i = 0; i < g.actions.size(); ++i) {
            if (g.actions[i] == action) {
                at = g.buttons[i].center();
            }
        }
        // The click goes to the viewport because visualRect is given in its coordinates and mouse
        // events on items arrive there.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    // Members are built in this order and destroyed in reverse. The temporary home exists before
    // the fixture and outlasts it, and the tab goes before the view model it refers to.
    TestSupport::TemporaryHome home_;
    std::unique_ptr<BrixStudioFixture> fixture_ = std::make_unique<BrixStudioFixture>();
    std::unique_ptr<LiveShieldRadarTabView> tab_;
};

// One tab lives through the whole test, so each check after the first also shows that the tab
// follows the view model without being built again.
TEST_F(LiveRadarTab, EmptyStateCountAndTrackerButton) {
    auto& tab = show();
    EXPECT_TRUE(tab.showsEmptyState());
    EXPECT_EQ(tab.countBadge()->text(), "0");
    // isVisible() is true only when the parents are shown as well, so the checks on this button
    // mean something only after show().
    EXPECT_FALSE(tab.trackerButton()->isVisible());
    EXPECT_EQ(tab.emptyStateText(), "No live sockets match the current filter.");

    // Three flows of two applications; one tracker the filter will hide.
    fixture_->captureFlows({
        flow({.pid = 1, .processName = "a", .host = "one.example", .verdict = V::allowed(std::nullopt, "")}),
        flow({.pid = 1,
              .processName = "a",
              .host = "two.example",
              .verdict = V::allowed(std::nullopt, ""),
              .threatCategory = TelemetryThreatCategory::analytics}),
        flow({.pid = 2, .processName = "b", .host = "three.example", .verdict = V::silentDenied()}),
    });
    EXPECT_FALSE(tab.showsEmptyState());
    EXPECT_EQ(tab.countBadge()->text(), "3");
    vm().setGroupLiveFlowsByApp(true);
    EXPECT_EQ(tab.listModel().rowCount(), 2); // two applications, still three connections counted
    EXPECT_EQ(tab.countBadge()->text(), "3");

    // Nothing passes the filter: the empty state in grouped and in flat mode; the tracker button still counts all.
    for (const bool grouped : {true, false}) {
        // The search is cleared at the end of each pass, so the second one also starts from a full
        // list. The loop ends in flat mode.
        vm().setGroupLiveFlowsByApp(grouped);
        vm().setSearchText("nothing-matches");
        EXPECT_TRUE(tab.showsEmptyState()) << grouped;
        EXPECT_EQ(tab.countBadge()->text(), "0");
        EXPECT_TRUE(tab.trackerButton()->isVisible());
        EXPECT_EQ(tab.trackerButton()->text(), "Block 1 Trackers");
        vm().setSearchText("");
    }
    vm().setLanguage(JelkLanguage::tr);
    // The filter is set again because the loop cleared it, and the empty state needs a list
    // without rows.
    vm().setSearchText("nothing-matches");
    EXPECT_EQ(tab.emptyStateText(), "Geçerli filtreye uyan aktif soket bağlantısı yok.");
    EXPECT_EQ(tab.trackerButton()->text(), "1 Takipçiyi Engelle");
}

TEST_F(LiveRadarTab, CardsInBothLanguages) {
    // The statistics and the mode are set before the tab exists, so it has to read them when it is
    // built and not only when they change. The four counts differ, so two swapped counters would
    // be noticed.
    BrixStatistics stats;
    stats.allowedCount = 12;
    stats.blockedCount = 3;
    stats.telemetryCaughtCount = 4;
    stats.listeningPortsCount = 2;
    stats.privacyScore = 72;
    vm().setStats(stats);
    // A copy is changed and assigned as a whole, which keeps the other settings as they are.
    BrixSettings settings = vm().settings();
    settings.operationMode = FirewallOperationMode::lockdown;
    vm().setSettings(settings);
    auto& tab = show();

    struct Case {
        JelkLanguage language;
        const char* title;
        std::vector<const char*> labels;
        std::vector<const char*> modes;
    };
    const Case cases[] = {
        {JelkLanguage::en,
         "Firewall Posture",
         {"Allowed", "Blocked", "Trackers", "Ports"},
         {"Alert Mode", "Silent Allow", "Silent Deny", "Lockdown"}},
        {JelkLanguage::tr,
         "Güvenlik Skoru",
         {"İzinli", "Engelli", "Takipçi", "Port"},
         {"Uyarı Modu", "Sessiz İzin", "Sessiz Engel", "Tam Kilit"}},
    };
    for (const Case& c : cases) {
        // Only the language changes between the passes. The cards are read from the same tab,
        // which must have renewed its texts by the time setLanguage returns.
        vm().setLanguage(c.language);
        EXPECT_EQ(tab.postureCard()->title(), c.title);
        const auto counters = tab.postureCard()->counters();
        ASSERT_EQ(counters.size(), 4U);
        const char* values[] = {"12", "3", "4", "2"};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(counters[i].first, c.labels[i]);
            EXPECT_EQ(counters[i].second, values[i]);
        }
        ASSERT_EQ(tab.modeButtons().size(), 4U);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(tab.modeButtons()[i]->text(), c.modes[i]);
        }
    }
    // Lockdown active: white on danger; the others plain.
    EXPECT_EQ(tab.modeButtons()[3]->fillColor(), JelkGlassTokens::danger());
    EXPECT_EQ(tab.modeButtons()[0]->fillColor(), JelkGlassTokens::surface2());
    // No profile at all: "Default" and an empty menu.
    vm().setProfiles({});
    // The loop ended in Turkish, so this text is expected there too.
    EXPECT_EQ(tab.profileMenuButton()->text(), "Default");
    EXPECT_TRUE(tab.profileMenuButton()->menu()->actions().isEmpty());
    // Its drop-down is dark like the app, so the profiles' light symbols and names show.
    EXPECT_EQ(tab.profileMenuButton()->menu()->palette().color(QPalette::Window),
              jelkDarkPalette().color(QPalette::Window));

    // A mode button calls the view model.
    QTest::mouseClick(tab.modeButtons()[1], Qt::LeftButton);
    // The mode was lockdown until the click, so silentAllow can only come from the button at index
    // 1.
    EXPECT_EQ(vm().settings().operationMode, FirewallOperationMode::silentAllow);
}

TEST_F(LiveRadarTab, PendingButtonBringsTheQueueBack) {
    auto& tab = show();
    EXPECT_FALSE(tab.pendingButton()->isVisible());
    // Each simulated alert adds one prompt to the queue, hence the 3 in the button's text.
    for (int i = 0; i < 3; ++i) {
        vm().triggerSimulatedAlertHUD();
    }
    EXPECT_TRUE(tab.pendingButton()->isVisible());
    EXPECT_EQ(tab.pendingButton()->text(), "3 Pending");
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_EQ(tab.pendingButton()->text(), "3 Bekleyen");

    // The alert panel follows assignments of the queue: pressing the button assigns it again, unchanged, and
    // hands it to the prompt hook when one is installed.
    std::vector<JelkUUID> before;
    // The ids are copied, since the press assigns the queue anew and the comparison needs the
    // state from before it.
    for (const auto& prompt : vm().pendingPrompts()) {
        before.push_back(prompt.id);
    }
    std::size_t hookSaw = 0;
    vm().onPendingPromptsChanged = [&](const std::vector<PendingConnectionPrompt>& queue) { hookSaw = queue.size(); };
    // Created after the three alerts, so the count starts at zero and shows only what the button
    // causes.
    QSignalSpy assigned(&vm(), &BrixStudioViewModel::pendingPromptsChanged);
    QTest::mouseClick(tab.pendingButton(), Qt::LeftButton);
    EXPECT_EQ(assigned.count(), 1);
    EXPECT_EQ(hookSaw, 3U);
    std::vector<JelkUUID> after;
    for (const auto& prompt : vm().pendingPrompts()) {
        after.push_back(prompt.id);
    }
    // Compared as lists, so a prompt lost, added or moved by the reassignment would fail.
    EXPECT_EQ(after, before);

    // Without a hook the reassignment alone is the effect.
    vm().onPendingPromptsChanged = nullptr;
    QTest::mouseClick(tab.pendingButton(), Qt::LeftButton);
    // The spy keeps counting: one signal from the first press and one from this.
    EXPECT_EQ(assigned.count(), 2);
}

TEST_F(LiveRadarTab, RowButtonsCallTheViewModel) {
    // The bundle identifier is set on both flows and becomes the id of their common bucket.
    const auto firefoxWiki = flow({.pid = 10,
                                   .processName = "firefox-esr",
                                   .displayName = "Firefox",
                                   .bundleIdentifier = "firefox-esr",
                                   .host = "www.wikipedia.org",
                                   .verdict = V::allowed(std::nullopt, "")});
    const auto firefoxAds = flow({.pid = 10,
                                  .processName = "firefox-esr",
                                  .displayName = "Firefox",
                                  .bundleIdentifier = "firefox-esr",
                                  .host = "ads.tracker.example",
                                  .remoteIP = "203.0.113.5",
                                  .verdict = V::allowed(std::nullopt, "")});
    // The order matters: firefoxWiki is captured first, and the application's rule is expected to
    // be the one made from it.
    fixture_->captureFlows({firefoxWiki, firefoxAds});
    show();

    struct Case {
        const char* name;
        bool grouped;
        std::string key;
        LiveRadarRowAction action;
        std::string expectedRule; // empty: the rule editor opens instead
    };
    // An application's row key is "a" and the bucket id, a connection's is "f" and the flow id.
    // The prefix keeps the two kinds apart in one list.
    const std::string app = "afirefox-esr";
    // The expected names come from quickRule itself, with true as the last argument for the domain
    // buttons and false for the application ones. The test thus pins which flow, action and scope
    // a button passes on, not the wording of the name.
    const Case cases[] = {
        {"allow by domain", false, "f" + firefoxWiki.id, LiveRadarRowAction::allowDomain,
         vm().quickRule(firefoxWiki, BrixRuleAction::allow, true).name},
        {"block by domain", false, "f" + firefoxAds.id, LiveRadarRowAction::blockDomain,
         vm().quickRule(firefoxAds, BrixRuleAction::deny, true).name},
        {"custom rule", false, "f" + firefoxAds.id, LiveRadarRowAction::customRule, ""},
        {"allow the application", true, app, LiveRadarRowAction::allowApp,
         vm().quickRule(firefoxWiki, BrixRuleAction::allow, false).name},
        {"block the application", true, app, LiveRadarRowAction::blockApp,
         vm().quickRule(firefoxWiki, BrixRuleAction::deny, false).name},
    };
    for (const Case& c : cases) {
        vm().setGroupLiveFlowsByApp(c.grouped);
        // The custom rule case leaves the sheet open. Closing it before each press means an open
        // sheet afterwards comes from that press.
        vm().setIsRuleSheetPresented(false);
        // Taken anew for each case, since the rules of the earlier presses stay in the list.
        const std::size_t rulesBefore = vm().rules().size();
        click(c.key, c.action);
        fixture_->settle();
        if (c.expectedRule.empty()) {
            EXPECT_TRUE(vm().isRuleSheetPresented()) << c.name;
            ASSERT_TRUE(vm().editingRule()) << c.name;
            // The editor must be filled from the clicked flow, firefoxAds, and not from the first
            // one.
            EXPECT_EQ(vm().editingRule()->name, vm().prefilledRule(firefoxAds).name) << c.name;
            continue;
        }
        // Exactly one rule per press, the application's from its first connection.
        ASSERT_EQ(vm().rules().size(), rulesBefore + 1) << c.name;
        // The size alone would also pass for a rule of the wrong flow or action, so the name is
        // counted too.
        EXPECT_EQ(std::count_if(vm().rules().begin(), vm().rules().end(),
                                [&](const BrixRule& rule) { return rule.name == c.expectedRule; }),
                  1)
            << c.name;
    }
}

TEST_F(LiveRadarTab, HeaderToggleExpandsOneApplication) {
    // The name "Tool" and the process name are the same throughout, so only the path separates the
    // buckets: /usr/bin/tool with three flows and /opt/bin/tool with one.
    fixture_->captureFlows({
        flow({.pid = 1,
              .processName = "tool",
              .displayName = "Tool",
              .executablePath = "/usr/bin/tool",
              .host = "a.example"}),
        flow({.pid = 1,
              .processName = "tool",
              .displayName = "Tool",
              .executablePath = "/usr/bin/tool",
              .host = "b.example"}),
        flow({.pid = 1,
              .processName = "tool",
              .displayName = "Tool",
              .executablePath = "/usr/bin/tool",
              .host = "c.example"}),
        // The same display name, another key.
        flow({.pid = 2,
              .processName = "tool",
              .displayName = "Tool",
              .executablePath = "/opt/bin/tool",
              .host = "d.example"}),
    });
    vm().setGroupLiveFlowsByApp(true);
    auto& tab = show();
    EXPECT_EQ(tab.listModel().rowCount(), 2);
    click("a/usr/bin/tool", LiveRadarRowAction::toggleExpanded);
    // The state holds the bucket id without the row key's "a", which is the form applyBuckets
    // expects.
    EXPECT_EQ(tab.uiState().expandedAppKeys(), (std::set<std::string>{"/usr/bin/tool"}));
    EXPECT_EQ(tab.listModel().rowCount(), 5); // three indented connections under the first application
    EXPECT_TRUE(tab.listModel().rowAt(tab.listModel().rowOfKey("a/usr/bin/tool")).expanded);
    EXPECT_FALSE(tab.listModel().rowAt(tab.listModel().rowOfKey("a/opt/bin/tool")).expanded);
    // The click looks the row up again, so it works wherever the header now stands.
    click("a/usr/bin/tool", LiveRadarRowAction::toggleExpanded);
    EXPECT_TRUE(tab.uiState().expandedAppKeys().empty());
    EXPECT_EQ(tab.listModel().rowCount(), 2);
}

// 300 connections of 30 applications; `round` changes the rates of one in twenty and replaces one in forty.
std::vector<BrixConnectionFlow> busyCapture(int round) {
    std::vector<BrixConnectionFlow> flows;
    for (int i = 0; i < 300; ++i) {
        const int app = i % 30;
        // For round 2 the flows 2, 42, 82 and so on up to 282 get port 8002, and the flows of the
        // round before return to 443. The rates move likewise: 2, 22, 42 and so on get 2000 B/s,
        // the earlier ones fall back to 0.
        const bool replaced = i % 40 == round % 40;
        flows.push_back(flow({.pid = 100 + app,
                              .processName = "app" + std::to_string(app),
                              .displayName = "App " + std::to_string(app),
                              .executablePath = "/usr/bin/app" + std::to_string(app),
                              .host = "h" + std::to_string(i) + ".example",
                              .remotePort = replaced ? 8000 + round : 443,
                              .localPort = 40000 + i,
                              .verdict = V::allowed(std::nullopt, ""),
                              .bytesInPerSecond = i % 20 == round % 20 ? 1000.0 * round : 0}));
    }
    return flows;
}

TEST_F(LiveRadarTab, CaptureKeepsScrollSelectionAndExpansion) {
    fixture_->captureFlows(busyCapture(1));
    auto& tab = show();
    QListView* list = tab.listView();
    // Selection is set and read by key, because a capture may move a connection to another row.
    // selectedKey gives "none" unless exactly one index is selected.
    auto selectKey = [&](const std::string& key) {
        const int row = tab.listModel().rowOfKey(key);
        list->selectionModel()->setCurrentIndex(tab.listModel().index(row), QItemSelectionModel::ClearAndSelect);
    };
    auto selectedKey = [&] {
        const auto rows = list->selectionModel()->selectedIndexes();
        return rows.size() == 1 ? tab.listModel().rowAt(rows.front().row()).key : std::string("none");
    };

    // Flat: a row in the middle selected, the list scrolled.
    const std::string kept = tab.listModel().rowAt(150).key;
    // Flow 150 is left alone by rounds 2 to 4, as 150 % 40 is 30 and 150 % 20 is 10. The selection
    // comes before the scrolling because making a row current can scroll the list to it.
    selectKey(kept);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    const int scrolled = list->verticalScrollBar()->value();
    // At 0 the checks below would prove little, since a list that jumped back to the top would
    // pass them too.
    ASSERT_GT(scrolled, 0);
    // A layout change carries this index along with its row, while a reset or a removed row would
    // make it invalid.
    const QPersistentModelIndex untouched = tab.listModel().index(tab.listModel().rowOfKey(kept));
    for (int round = 2; round < 5; ++round) {
        fixture_->captureFlows(busyCapture(round));
        QCoreApplication::processEvents();
        EXPECT_EQ(list->verticalScrollBar()->value(), scrolled) << round;
        EXPECT_EQ(selectedKey(), kept) << round;
        ASSERT_TRUE(untouched.isValid());
        EXPECT_EQ(tab.listModel().rowAt(untouched.row()).key, kept);
    }
    // The rows follow the capture: its flows, in its order.
    std::vector<std::string> expected;
    // The view model's own filtered list is the reference, compared in order, so missing, doubled
    // or misplaced rows all show.
    for (const auto& each : vm().filteredLiveFlows()) {
        expected.push_back("f" + each->id);
    }
    EXPECT_EQ(rowKeys(), expected);

    // Grouped: an expanded application stays expanded, a selected connection under it stays selected.
    vm().setGroupLiveFlowsByApp(true);
    // Expansion is switched through the tab's state with the bare id, without a click, so this
    // part does not depend on where the header is drawn.
    tab.uiState().toggleExpanded("/usr/bin/app7");
    const int header = tab.listModel().rowOfKey("a/usr/bin/app7");
    ASSERT_GE(header, 0);
    // In the capture's order header + 1 is flow 7, whose port round 7 changes to 8007. header + 2
    // is flow 37, which rounds 5 to 7 do not touch, so its key can stay selected.
    const std::string child = tab.listModel().rowAt(header + 2).key;
    selectKey(child);
    for (int round = 5; round < 8; ++round) {
        fixture_->captureFlows(busyCapture(round));
        QCoreApplication::processEvents();
        // The header is looked up in each round because it may move: in round 7 flow 7, the first
        // of app7, jumps from 0 to 7000 B/s, and buckets are ordered by rate.
        EXPECT_TRUE(tab.listModel().rowAt(tab.listModel().rowOfKey("a/usr/bin/app7")).expanded) << round;
        EXPECT_EQ(selectedKey(), child) << round;
    }
    // Filtered out and back in, it is still expanded.
    vm().setSearchText("app3");
    vm().setSearchText("");
    EXPECT_TRUE(tab.listModel().rowAt(tab.listModel().rowOfKey("a/usr/bin/app7")).expanded);
}

TEST_F(LiveRadarTab, OutsideTextIsShownWithVisibleEscapes) {
    // U+202E turns the display order of the text after it, so a name could read as something else,
    // and a line break could split the endpoint. The checks ask only that the raw characters are
    // gone, not which escape replaces them.
    fixture_->captureFlows({flow({.processName = "evil", .displayName = "gpj.\u202Eexe", .host = "a\nb.example"})});
    auto& tab = show();
    const LiveRadarRow& row = tab.listModel().rowAt(0);
    EXPECT_FALSE(row.name.contains(QChar(0x202E)));
    EXPECT_FALSE(row.endpoint.contains('\n'));
}

// Beside "Blocked", each row says what the kernel does with its connection: a program's address rule the loaded
// table holds is enforced, and drops that address for every program (an allowed row of another program says so);
// a rule for one program is not enforced. A table emptied from outside enforces nothing, and the rows follow the
// next status read.
TEST_F(LiveRadarTab, RowsSayBesideTheirVerdictWhatTheKernelDoes) {
    // The two rules differ in scope: one names an exact address, the other covers any host of one
    // program. Only the first can be held against an address alone.
    const BrixRule webfetch = BrixStudioFixture::denyRule("Deny webfetch \u2192 203.0.113.12", "webfetch",
                                                          BrixEndpointScope::exactHost("203.0.113.12"));
    const BrixRule tracky = BrixStudioFixture::denyRule("Block All tracky", "tracky", BrixEndpointScope::anyHost());
    vm().setRules({webfetch, tracky});
    // Comes before loadTable, which copies the status's generatedRuleset as the loaded one, so the
    // rules have to be in place by then.
    vm().recompilePFPreview();
    const auto fetched = flow({.pid = 11,
                               .processName = "webfetch",
                               .host = "203.0.113.12",
                               .remoteIP = "203.0.113.12",
                               .verdict = V::denied(webfetch.id, webfetch.name)});
    const auto tracked = flow({.pid = 12,
                               .processName = "tracky",
                               .host = "collect.tracky.example",
                               .remoteIP = "192.0.2.50",
                               .verdict = V::denied(tracky.id, tracky.name)});
    // Goes to the same address as webfetch but is allowed, which makes it the row where the
    // verdict and the kernel disagree.
    const auto curled = flow({.pid = 13,
                              .processName = "curl",
                              .host = "203.0.113.12",
                              .remoteIP = "203.0.113.12",
                              .verdict = V::allowed(std::nullopt, "Allowed")});
    const auto quiet = flow({.pid = 14, .processName = "firefox", .verdict = V::allowed(std::nullopt, "Allowed")});
    fixture_->captureFlows({fetched, tracked, curled, quiet});
    // Both calls set loadedRuleset to the generated text, so loadedRulesMatchAnchor alone tells a
    // loaded table from an emptied one. The status is copied, changed and assigned whole, which
    // keeps its other fields.
    const auto loadTable = [this](bool asLoaded) {
        PFAnchorStatus status = vm().pfStatus();
        status.kernelStateRead = PFKernelStateRead::seen;
        status.isPFEnabled = true;
        status.loadedRuleset = status.generatedRuleset;
        status.loadedRulesMatchAnchor = asLoaded;
        vm().setPfStatus(status);
    };
    loadTable(true);
    show();
    // A lambda that returns a value cannot use ASSERT, so a missing row is reported by EXPECT and
    // the check on row then avoids reading at a negative index.
    const auto badge = [this](const BrixConnectionFlow& f) {
        const int row = tab_->listModel().rowOfKey("f" + f.id);
        EXPECT_GE(row, 0);
        return row < 0 ? QString() : tab_->listModel().rowAt(row).kernelBadge;
    };
    struct Case {
        // A reference to one of the four flows above, which live until the end of the test.
        const BrixConnectionFlow& flow;
        const char* asLoaded;
        const char* emptied;
        const char* emptiedTR;
    };
    // An empty text means no badge. Once the table is emptied, fetched changes its badge, tracked
    // keeps its own, and curled loses its badge because nothing drops its traffic any more.
    const Case cases[] = {
        {fetched, "Kernel-enforced", "Not kernel-enforced", "Çekirdek uygulamıyor"},
        {tracked, "Not kernel-enforced", "Not kernel-enforced", "Çekirdek uygulamıyor"},
        {curled, "Dropped by kernel", "", ""},
        {quiet, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flow.processName);
        EXPECT_EQ(badge(c.flow), QString::fromUtf8(c.asLoaded));
    }
    // The badge sits left of the verdict and takes its room from the endpoint.
    QListView* list = tab_->listView();
    const int row = tab_->listModel().rowOfKey("f" + tracked.id);
    // tracked is used because its row has both a verdict and a kernel badge to place.
    const LiveRadarRowGeometry g =
        tab_->rowDelegate().geometry(tab_->listModel().rowAt(row), list->visualRect(tab_->listModel().index(row)));
    // Both comparisons are strict, so neighbouring rectangles may not share even one column.
    EXPECT_LT(g.kernelBadge.right(), g.badge.left());
    EXPECT_LT(g.endpoint.right(), g.kernelBadge.left());

    loadTable(false); // nft flush table inet harbrix, seen at the next read
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flow.processName);
        EXPECT_EQ(badge(c.flow), QString::fromUtf8(c.emptied));
    }
    // The status is not assigned again, so the badges must follow the language by themselves.
    vm().setLanguage(JelkLanguage::tr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flow.processName);
        EXPECT_EQ(badge(c.flow), QString::fromUtf8(c.emptiedTR));
    }
}

} // namespace
