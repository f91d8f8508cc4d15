// The audit and settings tab: the audit list's 150-row cap and its search, the exports through the injected file
// chooser, the confirmation before the audit log is deleted, the settings switches and the language picker (also
// inside the studio root, which builds the tab anew for a new language), and launch at login, whose switch stays
// where it was when the autostart entry cannot be written.

#include "../ViewModels/StudioTestSupport.h"
#include "HarbrixApp/Views/AuditSettingsTabView.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Design/Controls/JelkLanguagePicker.h"
#include "JelkKit/Platform/JelkLaunchAtLogin.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

const QColor accent(62, 230, 168);

// The index serves twice: it is the event's age in seconds, so 0 is the fixture clock's present
// and -1 lies one second after it, and it makes the host name distinct. The id is random, so two
// calls with the same index give events that differ by id; tests that compare ids have to read
// both sides from the same stored list.
FirewallAuditEvent event(int index, std::string process, std::optional<std::int64_t> port = 443) {
    FirewallAuditEvent audit;
    audit.id = JelkUUID::random();
    audit.timestamp = BrixFixtureClock::now() - std::chrono::seconds(index);
    audit.processName = std::move(process);
    audit.remoteEndpoint = "host" + std::to_string(index) + ".example.org";
    audit.remotePort = port;
    audit.verdict = ConnectionVerdict::silentDenied();
    audit.matchedRuleName = "Silent Deny Default";
    audit.regionCode = "DE";
    return audit;
}

// `count` events, newest first; every other one from "alpha", the rest from "beta".
std::vector<FirewallAuditEvent> events(int count) {
    std::vector<FirewallAuditEvent> list;
    for (int index = 0; index < count; ++index) {
        // Index 0 is "alpha", so an odd count holds one more "alpha" than "beta": 10 events give 5
        // and 5, 3 events give 2 and 1. The expected search counts below rest on this split.
        list.push_back(event(index, index % 2 == 0 ? "alpha" : "beta"));
    }
    return list;
}

class AuditSettingsTabTest : public StudioTest {
protected:
    // The tab is built on the view model that vm() gives at the time of the call, so tests that
    // replace the fixture with makeFixture do that first and build the tab afterwards. The caller
    // owns the tab.
    std::unique_ptr<AuditSettingsTabView> makeTab() {
        return std::make_unique<AuditSettingsTabView>(vm(), MainBrixStudioView::defaultReleaseRecords(), accent);
    }
};

TEST(AuditSettingsTabTexts, EndpointShowsThePortOnlyWhenKnownAndBracketsIPv6) {
    struct Case {
        std::string endpoint;
        std::optional<std::int64_t> port;
        QString expected;
    };
    // Port 0 counts as known and is printed, so the test has to be whether the optional holds a
    // value, not whether the number is non-zero. Brackets appear only together with a port, where
    // the colon would otherwise blend into the IPv6 address.
    for (const Case& c : {
             Case{"api.example.com", std::nullopt, "api.example.com"},
             Case{"api.example.com", 443, "api.example.com:443"},
             Case{"203.0.113.9", 0, "203.0.113.9:0"},
             Case{"2001:db8::1", 8443, "[2001:db8::1]:8443"},
             Case{"2001:db8::1", std::nullopt, "2001:db8::1"},
         }) {
        SCOPED_TRACE(c.endpoint);
        FirewallAuditEvent audit;
        audit.remoteEndpoint = c.endpoint;
        audit.remotePort = c.port;
        EXPECT_EQ(AuditSettingsTab::endpointText(audit), c.expected);
    }
}

TEST_F(AuditSettingsTabTest, ListShowsTheFirst150FilteredEventsAndTheHeaderCountsThemAll) {
    struct Case {
        int stored;
        std::string search;
        int count;
        int rows;
    };
    // 149 and 151 sit on either side of the cap. "  ALPHA " matches only if blanks are trimmed and
    // case is ignored, and it shows that filtering comes before the cap: 400 events hold 200
    // matches, of which 150 are shown, whereas capping first would leave 75.
    for (const Case& c : {
             Case{0, "", 0, 0},
             Case{149, "", 149, 149},
             Case{151, "", 151, 150},
             Case{600, "", 600, 150},
             Case{400, "  ALPHA ", 200, 150},
             Case{200, "beta", 100, 100},
             Case{600, "no-such-process", 0, 0},
         }) {
        SCOPED_TRACE(std::to_string(c.stored) + " '" + c.search + "'");
        // Both the events and the search are set anew in each pass, because the view model is
        // shared by the cases and would otherwise carry over the previous search text.
        vm().setAuditEvents(events(c.stored));
        vm().setAuditSearchText(c.search);
        auto tab = makeTab();
        EXPECT_EQ(tab->auditTitle()->text(), "Security Audit Log (" + QString::number(c.count) + ")");
        ASSERT_EQ(tab->model()->rowCount(), c.rows);
        // isHidden() reports the widget's own hide flag. makeTab() does not show the tab, and
        // isVisible() is false for a child whose window is not shown, whichever of the two widgets
        // was chosen.
        EXPECT_EQ(tab->emptyLabel()->isHidden(), c.count != 0);
        EXPECT_EQ(tab->list()->isHidden(), c.count == 0);
        // front() and back() on an empty vector are undefined, so the cases without rows stop
        // here.
        if (c.rows > 0) {
            // Newest first, in the stored order: the first row is the first match, the last the rows-th.
            const auto filtered = vm().filteredAuditEvents();
            EXPECT_EQ(tab->model()->events().front().id, filtered.front()->id);
            // For the 400-event case this is match number 150, at filtered index 149, which is
            // event 298 because the matches have even indices.
            EXPECT_EQ(tab->model()->events().back().id, filtered[static_cast<std::size_t>(c.rows - 1)]->id);
        }
    }
}

// The numbers follow from 10 events with 5 from "alpha": "alp" matches 5, "alpx" matches none, and
// the added "alpha-new" makes 6. The inner block destroys the first tab, so the search text seen
// later can only come from the view model.
TEST_F(AuditSettingsTabTest, SearchFiltersOnEveryKeystrokeAndOutlivesTheTab) {
    vm().setAuditEvents(events(10));
    {
        auto tab = makeTab();
        QTest::keyClicks(tab->searchField(), "alp");
        EXPECT_EQ(vm().auditSearchText(), "alp");
        EXPECT_EQ(tab->auditTitle()->text(), "Security Audit Log (5)");
        QTest::keyClicks(tab->searchField(), "x");
        EXPECT_EQ(tab->auditTitle()->text(), "Security Audit Log (0)");
        EXPECT_FALSE(tab->emptyLabel()->isHidden());
        EXPECT_EQ(tab->emptyLabel()->text(), "No audit events recorded yet.");
        // Takes the "x" away again, leaving "alp" as the search the second tab has to start with.
        QTest::keyClick(tab->searchField(), Qt::Key_Backspace);
    }
    // A new capture adds an event; a tab built later shows the search and the new count.
    std::vector<FirewallAuditEvent> more = vm().auditEvents();
    // Index -1 gives the new event a later time than event 0, and inserting it at the front keeps
    // the list newest first, as the check on the first row expects.
    more.insert(more.begin(), event(-1, "alpha-new"));
    vm().setAuditEvents(more);
    auto again = makeTab();
    EXPECT_EQ(again->searchField()->text(), "alp");
    EXPECT_EQ(again->auditTitle()->text(), "Security Audit Log (6)");
    EXPECT_EQ(again->model()->events().front().processName, "alpha-new");
}

TEST_F(AuditSettingsTabTest, ExportButtonsWriteWhereTheChooserSaysAndNothingWhenCancelled) {
    const std::vector<FirewallAuditEvent> stored = events(3);
    // events() is newest first, while the fixture is handed the reverse, oldest first. The size
    // check after settling makes sure the events have been loaded before anything is exported.
    makeFixture({.auditEvents = {stored.rbegin(), stored.rend()}});
    fixture().settle();
    ASSERT_EQ(vm().auditEvents().size(), 3u);
    auto tab = makeTab();
    const std::filesystem::path folder = home_.home() / "exports";
    std::filesystem::create_directories(folder);

    struct Case {
        QAbstractButton* button;
        std::string title;
        std::string proposedName;
        std::string fileName;
        std::string expectedStart;
    };
    for (const Case& c : {
             Case{tab->csvButton(), "Export Firewall Audit CSV", "Harbrix-Audit.csv", "audit.csv",
                  "Timestamp,Process,"},
             Case{tab->markdownButton(), "Export Markdown Security Report", "Harbrix-Security-Report.md", "report.md",
                  "#"},
         }) {
        SCOPED_TRACE(c.title);
        // Cancelled: nothing is written.
        fixture().fileChooser().setSaveAnswer(std::nullopt);
        QTest::mouseClick(c.button, Qt::LeftButton);
        fixture().settle();
        EXPECT_EQ(fixture().fileChooser().titles().back(), c.title);
        EXPECT_EQ(fixture().fileChooser().lastDefaultName(), c.proposedName);
        // This holds only because the cancelled click comes before the saving one; once the second
        // click has written the file, its absence could no longer be checked.
        EXPECT_FALSE(std::filesystem::exists(folder / c.fileName));

        fixture().fileChooser().setSaveAnswer(folder / c.fileName);
        QTest::mouseClick(c.button, Qt::LeftButton);
        fixture().settle();
        const auto written = JelkFileIO::readFile(folder / c.fileName);
        ASSERT_TRUE(written);
        EXPECT_TRUE(written->starts_with(c.expectedStart)) << *written;
        // Each event has its own host name, so finding them all shows that no event was left out
        // of the export.
        for (const FirewallAuditEvent& audit : stored) {
            EXPECT_NE(written->find(audit.remoteEndpoint), std::string::npos) << audit.remoteEndpoint;
        }
        EXPECT_FALSE(vm().toastIsError());
    }
    // The message belongs to the last export made, so the Markdown case has to stay last in the
    // list above.
    EXPECT_EQ(*vm().toastMessage(), "Saved Markdown security report");
}

TEST_F(AuditSettingsTabTest, TrashDeletesTheAuditLogOnlyAfterTheUserConfirms) {
    struct Case {
        const char* name;
        bool hasConfirmer;
        bool answer;
        bool deleted;
    };
    // A missing confirmer counts as a refusal: the log must survive when nobody can be asked, just
    // as when the user declines.
    for (const Case& c : {
             Case{"declined", true, false, false},
             Case{"no confirmer", false, false, false},
             Case{"confirmed", true, true, true},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> questions;
        const std::vector<FirewallAuditEvent> stored = events(4);
        makeFixture(
            {.auditEvents = {stored.rbegin(), stored.rend()}, .adjust = [&](BrixStudioEnvironment& environment) {
                 if (c.hasConfirmer) {
                     // The confirmer holds questions and c by reference, and both end with this
                     // pass of the loop, so it may be called only until then. The next pass
                     // installs its own along with a new fixture.
                     environment.confirm = [&](const std::string& question) {
                         questions.push_back(question);
                         return c.answer;
                     };
                 } else {
                     environment.confirm = nullptr;
                 }
             }});
        fixture().settle();
        const std::filesystem::path auditFile = vm().store().auditLogURL();
        // Without this check the confirmed case could pass for a file that had never been written.
        ASSERT_TRUE(std::filesystem::exists(auditFile));
        auto tab = makeTab();

        QTest::mouseClick(tab->trashButton(), Qt::LeftButton);
        fixture().settle();
        if (c.hasConfirmer) {
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions.front(), "Delete the audit log? This cannot be undone.");
        }
        EXPECT_EQ(std::filesystem::exists(auditFile), !c.deleted);
        EXPECT_EQ(vm().auditEvents().size(), c.deleted ? 0u : 4u);
        EXPECT_EQ(tab->model()->rowCount(), c.deleted ? 0 : 4);
        // A new store on the same folder reads what is on disk, so the result does not depend on
        // what the view model holds in memory. The limit of 10 lies above the 4 stored events.
        EXPECT_EQ(BrixStoreService(fixture().policyDirectory()).loadRecentAuditEvents(10).size(), c.deleted ? 0u : 4u);
    }
}

// Switches and toggle descriptions are paired by index, and each description names its field
// through a pointer to member. The settings are not reset between passes, so each one starts from
// what the previous clicks left.
TEST_F(AuditSettingsTabTest, EachSwitchChangesItsOwnSettingAndTheStoredPolicy) {
    std::vector<bool> taskbarCalls;
    vm().onHideDockIconChanged = [&](bool hidden) { taskbarCalls.push_back(hidden); };
    auto tab = makeTab();
    const auto& toggles = AuditSettingsTab::settingToggles();
    ASSERT_EQ(tab->settingSwitches().size(), toggles.size());
    for (std::size_t index = 0; index < toggles.size(); ++index) {
        SCOPED_TRACE(std::string(toggles[index].titleEN));
        const BrixSettings before = vm().settings();
        SettingsToggleButton* toggle = tab->settingSwitches()[index];
        EXPECT_EQ(toggle->text().toStdString(), toggles[index].titleEN);
        EXPECT_EQ(toggle->isChecked(), before.*(toggles[index].field));

        QTest::mouseClick(toggle, Qt::LeftButton);
        fixture().settle();
        // The expectation is a full copy with one field flipped, so comparing whole settings also
        // catches a switch that changes a second field.
        BrixSettings expected = before;
        expected.*(toggles[index].field) = !(before.*(toggles[index].field));
        EXPECT_EQ(vm().settings(), expected);
        EXPECT_EQ(toggle->isChecked(), expected.*(toggles[index].field));
        EXPECT_EQ(BrixStoreService(fixture().policyDirectory()).currentSnapshot().settings, expected);
    }
    // Only the taskbar switch tells the application, once, with the new value.
    EXPECT_EQ(taskbarCalls, std::vector<bool>{!BrixStoreService::defaultSettings().hideDockIcon});
}

TEST_F(AuditSettingsTabTest, ChoosingTurkishSwitchesEveryTextAndTheRootBuildsTheTabAnew) {
    vm().setAuditEvents({event(0, "curl")});
    vm().setSelectedTab(BrixStudioTab::auditSettings);
    MainBrixStudioView root(vm());
    // A QPointer turns null when its object is destroyed, which is how the test later tells that
    // the old tab is gone and not merely replaced on screen.
    QPointer<AuditSettingsTabView> tab = dynamic_cast<AuditSettingsTabView*>(root.tabContent());
    ASSERT_TRUE(tab);

    // A settings switch keeps the tab (and its scroll position): the language did not change.
    QTest::mouseClick(tab->settingSwitches()[2], Qt::LeftButton);
    fixture().settle();
    ASSERT_EQ(root.tabContent(), tab.data());

    QComboBox* combo = tab->languagePicker()->comboBox();
    const int turkish = combo->findData(QStringLiteral("tr"));
    ASSERT_GE(turkish, 0);
    combo->setCurrentIndex(turkish);
    // setCurrentIndex() does not emit activated, which Qt sends only when the user picks an entry,
    // so the signal is raised by hand to stand for that choice.
    emit combo->activated(turkish);
    fixture().settle();
    EXPECT_EQ(vm().settings().preferredLanguage, JelkLanguage::tr);
    EXPECT_EQ(BrixStoreService(fixture().policyDirectory()).currentSnapshot().settings.preferredLanguage,
              JelkLanguage::tr);
    // The combo box was taken from this old tab, so it must not be used from here on; the checks
    // below go through the rebuilt tab.
    EXPECT_TRUE(tab.isNull());
    auto* rebuilt = dynamic_cast<AuditSettingsTabView*>(root.tabContent());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->auditTitle()->text(), "Güvenlik Denetim Günlüğü (1)");
    EXPECT_EQ(rebuilt->launchAtLoginSwitch()->text(), "Oturum Açılışında Başlat");
    EXPECT_EQ(rebuilt->markdownButton()->text(), "MD Rapor");
    EXPECT_EQ(rebuilt->csvButton()->text(), "CSV");
    EXPECT_EQ(rebuilt->searchField()->placeholderText(), "Denetim kaydı ara…");
    EXPECT_EQ(rebuilt->model()->language(), JelkLanguage::tr);
    EXPECT_EQ(rebuilt->languagePicker()->language(), JelkLanguage::tr);

    // On its own (no root), the tab follows a language change in place.
    auto standalone = makeTab();
    // The language is still Turkish when the standalone tab is built, so English texts can appear
    // only through an update of the existing widgets. The texts are checked without settling, so
    // the update has to happen within this call.
    vm().updateSettings([](BrixSettings& settings) { settings.preferredLanguage = JelkLanguage::en; });
    EXPECT_EQ(standalone->auditTitle()->text(), "Security Audit Log (1)");
    EXPECT_EQ(standalone->settingSwitches()[3]->text(), "Linux Notification on Tracker Block");
}

TEST_F(AuditSettingsTabTest, SystemLanguageKeepsFollowingTheDesktopWhileAnExplicitChoiceIsStored) {
    auto tab = makeTab();
    QComboBox* combo = tab->languagePicker()->comboBox();
    // An ASSERT inside the lambda leaves only the lambda, not the test, and it requires a void
    // return type.
    const auto choose = [&](const QString& code) {
        const int index = combo->findData(code);
        ASSERT_GE(index, 0) << code.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        fixture().settle();
    };

    choose(QStringLiteral("tr"));
    EXPECT_EQ(JelkLanguage::storedPreferenceCode(), "tr");
    EXPECT_EQ(vm().settings().preferredLanguage, JelkLanguage::tr);

    // The system entry has no code; after the settings change has run, "system" is still what is stored.
    choose(QString());
    EXPECT_TRUE(JelkLanguage::isFollowingSystem()) << JelkLanguage::storedPreferenceCode();
    // The settings hold a resolved language while the stored preference stays "system". On an
    // English desktop the settings would say English, and writing that back as an explicit choice
    // would fail the check above.
    EXPECT_EQ(vm().settings().preferredLanguage, JelkLanguage::systemResolved());
    EXPECT_EQ(tab->languagePicker()->selection().kind, JelkLanguageSelection::Case::system);
}

TEST_F(AuditSettingsTabTest, LaunchAtLoginChangesOnlyWhenTheAutostartEntryIsWritten) {
    // The identifier decides which entry file is used, so it is set before the tab is built, as
    // the tab takes its initial switch state from that entry.
    JelkLaunchAtLogin::configure("com.quillmoss.HarbrixTabTest", "Harbrix");
    const std::filesystem::path entry = JelkLaunchAtLogin::entryPath("com.quillmoss.HarbrixTabTest");
    const std::filesystem::path autostart = entry.parent_path();
    // The steps below create and delete files at this path, so the test stops here unless it lies
    // in the test's own home and not in the user's real autostart folder.
    ASSERT_TRUE(entry.string().starts_with(home_.home().string())) << entry;

    auto tab = makeTab();
    EXPECT_FALSE(tab->uiState().launchAtLogin);
    EXPECT_FALSE(tab->launchAtLoginSwitch()->isChecked());

    // Each step clicks the switch once, after preparing the autostart folder.
    struct Step {
        const char* name;
        std::function<void()> prepare;
        bool expectedOn;
        bool entryIsFile;
    };
    // The order matters, since each step starts from the state the previous one left: off, still
    // off after the refused write, on, still on after the refused removal, then off.
    const std::vector<Step> steps{
        {"write refused: a file stands where the autostart folder goes",
         [&] { std::ofstream(autostart) << "not a folder"; }, false, false},
        {"written", [&] { std::filesystem::remove(autostart); }, true, true},
        {"removal refused: the entry became a folder with a file in it",
         [&] {
             // A folder that is not empty cannot be removed like a plain file, so switching off
             // fails and the switch has to stay on.
             std::filesystem::remove(entry);
             std::filesystem::create_directories(entry);
             std::ofstream(entry / "keep") << "x";
         },
         true, false},
        {"removed",
         [&] {
             // Puts a plain file back in place of the folder, so that the removal can succeed this
             // time.
             std::filesystem::remove_all(entry);
             std::ofstream(entry) << "[Desktop Entry]\n";
         },
         false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.prepare();
        QTest::mouseClick(tab->launchAtLoginSwitch(), Qt::LeftButton);
        EXPECT_EQ(tab->uiState().launchAtLogin, step.expectedOn);
        EXPECT_EQ(tab->launchAtLoginSwitch()->isChecked(), step.expectedOn);
        // False covers both a missing entry and a folder in its place, which is why the refused
        // removal expects the switch on but no regular file.
        EXPECT_EQ(std::filesystem::is_regular_file(entry), step.entryIsFile);
    }

    // A tab built later reads the entry again: another program switched it on meanwhile.
    std::filesystem::create_directories(autostart);
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=harbrix\n";
    auto later = makeTab();
    EXPECT_TRUE(later->uiState().launchAtLogin);
    EXPECT_TRUE(later->launchAtLoginSwitch()->isChecked());
    // The older tab keeps the state from its last click; a change made to the file from outside
    // does not reach it.
    EXPECT_FALSE(tab->launchAtLoginSwitch()->isChecked());
}

} // namespace
