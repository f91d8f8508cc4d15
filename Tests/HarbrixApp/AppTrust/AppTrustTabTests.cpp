// The App Trust tab off screen: the selection held by key while the list is republished and searched, the empty
// state, the detail pane's buttons and what each one calls, and "inspect" falling back to opening Morvash.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/AppTrustInspectorTabView.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/System/JelkSuiteCommandBus.h"
#include "TestSupport/TemporaryHome.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Drives the real tab view against a fixture's view model: a test publishes applications through
// vm(), acts by mouse and keys, and reads back rows, detail pane, messages and rules. The fixture
// class holds the view model, the current tab and the list of launched sibling applications.
// build() has to come before the first vm() or show() when a test replaces part of the
// environment, because vm() otherwise builds the default one. show() replaces the tab but keeps
// the view model, so published applications outlast a tab. This helper makes a signed profile with
// one process id unless told otherwise.
ObservedAppProfile app(std::string key, std::string name, std::vector<std::int32_t> pids = {100},
                       std::string path = "/usr/bin/tool") {
    ObservedAppProfile made;
    made.key = std::move(key);
    made.displayName = std::move(name);
    made.processName = "proc";
    made.executablePath = std::move(path);
    made.pids = std::move(pids);
    made.signature.status = SignatureTrustStatus::developerSigned;
    return made;
}

class AppTrustTab : public ::testing::Test {
protected:
    // `adjust` runs after the launch recorder is installed, so a test can add to the environment
    // or replace the recorder itself.
    void build(std::function<void(BrixStudioEnvironment&)> adjust = {}) {
        fixture_ = std::make_unique<BrixStudioFixture>(
            BrixStudioFixture::Options{.policy = {}, .auditEvents = {}, .adjust = [this, adjust](auto& environment) {
                                           environment.launchSiblingApp = [this](JelkSuiteApp sibling) {
                                               launched.push_back(sibling);
                                               // Reports success without starting a program; the
                                               // tests look at what was recorded.
                                               return true;
                                           };
                                           if (adjust) {
                                               adjust(environment);
                                           }
                                       }});
    }
    BrixStudioViewModel& vm() {
        if (!fixture_) {
            build();
        }
        return fixture_->viewModel();
    }
    // The previous tab is destroyed here, so a reference from an earlier show() is no longer
    // valid. Events are processed before returning so that the window is shown and laid out when a
    // test clicks into it.
    AppTrustInspectorTabView& show() {
        tab_ = std::make_unique<AppTrustInspectorTabView>(vm(), JelkProductPalette::deepEmerald.accentColor());
        tab_->resize(1100, 700);
        tab_->show();
        QCoreApplication::processEvents();
        return *tab_;
    }
    // Read from the list's model, so the result has the search applied and is in row order.
    std::vector<std::string> rowKeys() const {
        std::vector<std::string> out;
        for (int row = 0; row < tab_->listModel().rowCount(); ++row) {
            out.push_back(tab_->listModel().appAt(row).key);
        }
        return out;
    }
    // The key of the highlighted row, and the application the detail pane shows; they always agree.
    std::optional<std::string> shownKey() const {
        // The loop runs on after the first hit so that a second highlighted row is noticed.
        std::optional<std::string> highlighted;
        for (int row = 0; row < tab_->listModel().rowCount(); ++row) {
            if (tab_->listModel().isHighlighted(row)) {
                EXPECT_FALSE(highlighted) << "two highlighted rows";
                highlighted = tab_->listModel().appAt(row).key;
            }
        }
        // A highlighted row and a filled detail pane must come together; the pane's application is
        // read only when there is such a row.
        EXPECT_EQ(highlighted.has_value(), !tab_->showsEmptyDetail());
        if (highlighted) {
            EXPECT_EQ(tab_->detailPane()->app().key, *highlighted);
        }
        return highlighted;
    }
    // Clicks the row with a real mouse event, so the selection takes the same path as a user's
    // click. A missing key ends this helper with a failure, but the calling test goes on.
    void clickRow(const std::string& key) {
        const std::vector<std::string> listed = rowKeys();
        const auto found = std::find(listed.begin(), listed.end(), key);
        ASSERT_NE(found, listed.end()) << key;
        const QModelIndex index = tab_->listModel().index(static_cast<int>(found - listed.begin()));
        // The row must be inside the visible part, or the centre of its rectangle would lie
        // outside the viewport.
        tab_->listView()->scrollTo(index);
        QCoreApplication::processEvents();
        // Item views take mouse events on their viewport, and visualRect() is in the viewport's
        // coordinates.
        QTest::mouseClick(tab_->listView()->viewport(), Qt::LeftButton, {},
                          tab_->listView()->visualRect(index).center());
    }
    // Replaces the whole text. Typing an empty string would send no key and leave the old text
    // selected, so an empty text is entered as Backspace on the selection.
    void type(const QString& text) {
        tab_->searchField()->selectAll();
        if (text.isEmpty()) {
            QTest::keyClick(tab_->searchField(), Qt::Key_Backspace);
        } else {
            QTest::keyClicks(tab_->searchField(), text);
        }
    }

    // Members are destroyed in reverse order: the tab goes before the fixture whose view model it
    // uses, and the fixture before the home.
    TestSupport::TemporaryHome home_;
    std::unique_ptr<BrixStudioFixture> fixture_;
    std::unique_ptr<AppTrustInspectorTabView> tab_;
    std::vector<JelkSuiteApp> launched;
};

TEST_F(AppTrustTab, SelectionFollowsTheKeyThroughRepublishingAndSearch) {
    auto& tab = show();
    // No application: the empty state, and the search box stays usable.
    EXPECT_TRUE(tab.showsEmptyDetail());
    EXPECT_EQ(tab.emptyDetailText(), "Select an app to inspect its cryptographic code signature & sockets.");
    EXPECT_EQ(shownKey(), std::nullopt);
    type("zzz");
    EXPECT_EQ(tab.uiState().searchText(), "zzz");
    // Clears the box, or the filter "zzz" would hide the applications published next.
    type("");

    // Nothing stored: the first row is highlighted and shown; clicking it stores its key.
    vm().setObservedApps({app("a", "Alpha"), app("b", "Bravo"), app("c", "Charlie")});
    EXPECT_EQ(shownKey(), "a");
    // The first row is shown as a fallback, but it is not stored as the user's choice.
    EXPECT_EQ(tab.uiState().selectedAppKey(), std::nullopt);
    clickRow("b");
    EXPECT_EQ(tab.uiState().selectedAppKey(), "b");
    EXPECT_EQ(shownKey(), "b");

    // The steps build on each other: "b" stays the stored key throughout while list and search
    // change around it. An empty `shown` stands for no highlighted row.
    struct Step {
        const char* name;
        std::vector<ObservedAppProfile> apps;
        const char* search;
        std::vector<std::string> rows;
        std::string shown;
    };
    const std::vector<Step> steps = {
        {"a new capture reorders the list",
         {app("c", "Charlie"), app("b", "Bravo"), app("a", "Alpha")},
         "",
         {"c", "b", "a"},
         "b"},
        {"the selected application leaves the list", {app("c", "Charlie"), app("a", "Alpha")}, "", {"c", "a"}, "c"},
        {"and comes back", {app("a", "Alpha"), app("b", "Bravo")}, "", {"a", "b"}, "b"},
        {"a search hides it", {app("a", "Alpha"), app("b", "Bravo")}, "ALPH", {"a"}, "a"},
        {"clearing the search shows it again", {app("a", "Alpha"), app("b", "Bravo")}, "", {"a", "b"}, "b"},
        {"a search that matches nothing", {app("a", "Alpha"), app("b", "Bravo")}, "  zulu ", {}, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        vm().setObservedApps(step.apps);
        type(QString::fromUtf8(step.search));
        EXPECT_EQ(rowKeys(), step.rows);
        EXPECT_EQ(shownKey().value_or(""), step.shown);
        // Falling back never overwrites the stored key.
        EXPECT_EQ(tab.uiState().selectedAppKey(), "b");
    }
    // Two applications are still published after the last step, so the empty state also covers a
    // search without matches.
    EXPECT_TRUE(tab.showsEmptyDetail());

    // A new tab (another visit) starts unselected, with an empty search.
    type("");
    // From here on the test uses tab_, because `tab` referred to the view that this call replaces.
    show();
    EXPECT_EQ(tab_->uiState().selectedAppKey(), std::nullopt);
    EXPECT_EQ(tab_->searchField()->text(), "");
    // The view model still holds "a" and "b" from the last step; without a stored key the first
    // row is shown, not the earlier choice "b".
    EXPECT_EQ(shownKey(), "a");
}

TEST_F(AppTrustTab, DetailPaneShowsWhatTheApplicationHas) {
    ObservedAppProfile many = app("sync", "Syncthing", {7002, 7001, 7009}, "/usr/bin/syncthing");
    many.activeListeningPorts = {8384, 22000};
    // The hosts run from relay100 to relay144, so the last chip tells where the list was cut.
    for (int host = 0; host < 45; ++host) {
        many.uniqueDomains.push_back("relay" + std::to_string(100 + host) + ".example");
    }
    const ObservedAppProfile bare = app("bare", "bare", {}, "");
    vm().setObservedApps({many, bare});
    auto& tab = show();
    // The same pane is used to the end: frozen ids, selection and language change its contents in
    // place.
    AppTrustDetailPane& pane = *tab.detailPane();

    EXPECT_TRUE(pane.freezeButton()->isVisible());
    EXPECT_TRUE(pane.inspectButton()->isVisible());
    EXPECT_TRUE(pane.firewallButton()->isVisible());
    EXPECT_EQ(pane.firewallButton()->text(), "Block in Application Firewall");
    EXPECT_TRUE(pane.portsCard()->isVisible());
    EXPECT_EQ(pane.portChips(), (std::vector<QString>{":8384 (TCP/8384)", ":22000 (TCP/22000)"}));
    EXPECT_EQ(pane.hostsTitle()->text(), "Active Remote Hosts (45)");
    // The title counts the full 45 hosts, but 30 chips are shown: relay100 to relay129.
    ASSERT_EQ(pane.hostChips().size(), 30U);
    EXPECT_EQ(pane.hostChips().back(), "relay129.example");
    EXPECT_FALSE(pane.noHostsLabel()->isVisible());

    // Frozen: the same button reads "Resume Process" in the active style, following the published set.
    vm().setFrozenPIDs({7001});
    EXPECT_EQ(pane.freezeButton()->text(), "Resume Process");
    EXPECT_EQ(pane.freezeButton()->symbolName(), "play.circle.fill");
    EXPECT_EQ(pane.freezeButton()->buttonStyle(), JelkButtonStyle(JelkGlassButtonStyle{.isActive = true}));
    vm().setFrozenPIDs({});
    EXPECT_EQ(pane.freezeButton()->text(), "Freeze (SIGSTOP)");
    EXPECT_EQ(pane.freezeButton()->buttonStyle(), JelkButtonStyle(JelkGlassButtonStyle{.isActive = false}));

    // No process ids, no path, no ports, no hosts.
    tab.uiState().setSelectedAppKey("bare");
    // Freezing and inspecting need a process id and the firewall block needs a path, so these
    // three are hidden, while the two buttons below them stay.
    EXPECT_FALSE(pane.freezeButton()->isVisible());
    EXPECT_FALSE(pane.inspectButton()->isVisible());
    EXPECT_FALSE(pane.firewallButton()->isVisible());
    EXPECT_TRUE(pane.allowButton()->isVisible());
    EXPECT_TRUE(pane.networkAppButton()->isVisible());
    EXPECT_FALSE(pane.portsCard()->isVisible());
    EXPECT_EQ(pane.hostsTitle()->text(), "Active Remote Hosts (0)");
    EXPECT_TRUE(pane.noHostsLabel()->isVisible());
    EXPECT_EQ(pane.noHostsLabel()->text(), "No active outbound hosts.");
    // The indexes follow the order of signatureLines(): 0 is the path, 2 the team and 6 the
    // process ids.
    EXPECT_EQ(pane.shownSignatureLines().at(0).value, "—");
    EXPECT_EQ(pane.shownSignatureLines().at(2).value, "—");
    EXPECT_EQ(pane.shownSignatureLines().at(6).value, "");

    // Turkish, re-rendered in place.
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_EQ(pane.allowButton()->text(), "Tüm Çıkışa İzin Ver");
    // The button is hidden for this application, yet its text is translated too.
    EXPECT_EQ(pane.firewallButton()->text(), "Uygulama Güvenlik Duvarı ile Engelle");
    EXPECT_EQ(pane.hostsTitle()->text(), "Aktif Uzak Sunucular (0)");
    EXPECT_EQ(tab.searchField()->placeholderText(), "Uygulama, Ekip Kimliği, dosya yolu ara…");
}

TEST_F(AppTrustTab, EachButtonIsOneCallOnTheShownApplication) {
    std::vector<std::pair<JelkSuiteApp, std::optional<std::int32_t>>> sent;
    // Comes before vm() is first used, or the default environment would already be built.
    build([&sent](BrixStudioEnvironment& environment) {
        environment.sendSiblingCommand = [&sent](JelkSuiteCommandKind kind, JelkSuiteApp target,
                                                 std::optional<std::int32_t> pid, std::optional<std::string>) {
            EXPECT_EQ(kind, JelkSuiteCommandKind::morvashInspectPID);
            sent.emplace_back(target, pid);
            // True means delivered, so the view model has no reason to open Morvash; the empty
            // `launched` below checks that.
            return true;
        };
    });
    // The higher id stands first, which tells the lowest id from the first one. The path names no
    // file, so the firewall button ends in a message.
    vm().setObservedApps({app("sync", "Syncthing", {7002, 7001}, "/nonexistent/syncthing")});
    auto& tab = show();
    AppTrustDetailPane& pane = *tab.detailPane();

    // The process actions use the lowest process id.
    QTest::mouseClick(pane.inspectButton(), Qt::LeftButton);
    EXPECT_EQ(sent, (decltype(sent){{JelkSuiteApp::morvash, 7001}}));
    EXPECT_TRUE(launched.empty());
    QTest::mouseClick(pane.freezeButton(), Qt::LeftButton);
    // The fixture knows no start time for the process, so the view model refuses to signal it.
    EXPECT_EQ(vm().toastMessage(), "Cannot freeze PID 7001 (system/root owned)");

    QTest::mouseClick(pane.firewallButton(), Qt::LeftButton);
    EXPECT_EQ(vm().enforcementFailure(), "Cannot block /nonexistent/syncthing: no executable file there");

    QTest::mouseClick(pane.networkAppButton(), Qt::LeftButton);
    // Compares the whole list, so a launch caused by one of the earlier clicks would fail here as
    // well.
    EXPECT_EQ(launched, std::vector{JelkSuiteApp::bramwise});

    QTest::mouseClick(pane.allowButton(), Qt::LeftButton);
    fixture_->settle();
    QTest::mouseClick(pane.blockButton(), Qt::LeftButton);
    fixture_->settle();
    std::vector<std::pair<std::string, BrixRuleAction>> rules;
    for (const BrixRule& rule : vm().rules()) {
        // Picks out the rules these buttons made by their note, whatever else the policy holds.
        if (rule.notes == "Per-app policy from App Trust Inspector") {
            rules.emplace_back(rule.name, rule.action);
        }
    }
    // Sorted by name, so the check does not depend on the order in which the view model lists its
    // rules.
    std::sort(rules.begin(), rules.end());
    // Blocking adds a second rule beside the first; it does not replace the allow rule.
    EXPECT_EQ(rules, (decltype(rules){{"Allow Syncthing", BrixRuleAction::allow},
                                      {"Block All Syncthing", BrixRuleAction::deny}}));
}

// "Inspect" through the suite's real command bus, with Morvash neither running nor installed, and with a process id
// the bus refuses: nothing is delivered, and the button opens Morvash instead.
TEST_F(AppTrustTab, InspectOpensMorvashWhenTheBusCannotDeliver) {
    // The bus works in a directory under the test's own home, so the mailbox check below looks
    // only at what this test caused.
    const std::filesystem::path suite = home_.home() / "suite";
    JelkSuiteCommandBus bus(suite);
    build([&bus](BrixStudioEnvironment& environment) {
        environment.sendSiblingCommand = [&bus](JelkSuiteCommandKind kind, JelkSuiteApp target,
                                                std::optional<std::int32_t> pid, std::optional<std::string> name) {
            return bus.send(kind, JelkSuiteApp::harbrix, target, pid, std::move(name), std::nullopt, true, true);
        };
    });
    struct Case {
        const char* name;
        std::vector<std::int32_t> pids;
    };
    // The button sends the lowest id: 4242 in the first case, and 1 in the second, although 4242
    // is there too.
    for (const Case& c : {Case{"Morvash not installed", {4242}}, Case{"a process id below 2", {1, 4242}}}) {
        SCOPED_TRACE(c.name);
        // The recorder adds up over the cases, and the check below expects exactly one launch per
        // case.
        launched.clear();
        vm().setObservedApps({app("tool", "tool", c.pids)});
        auto& tab = show();
        QTest::mouseClick(tab.detailPane()->inspectButton(), Qt::LeftButton);
        EXPECT_EQ(launched, std::vector{JelkSuiteApp::morvash});
        // A refused command must leave no mailbox file behind that Morvash could find when it
        // opens.
        EXPECT_FALSE(std::filesystem::exists(bus.mailboxURL(JelkSuiteApp::morvash)));
    }
}

} // namespace
