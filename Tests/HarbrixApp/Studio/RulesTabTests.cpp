// The rules and profiles tab: the custom profile builder, the tester's port and colours, the tester over the
// compiled rules (odd input, a very long list), the packs' switch, the new-profile sheet and the .lsrules exchange
// through an injected file chooser; the rules list's rows, shown at once for a short list and made on the
// background queue for a long one.

#include "../ViewModels/StudioTestSupport.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

// Drives the rules and profiles tab from its plain functions up to whole widgets moved by mouse
// and key events. The table cases at the top need no fixture; the StudioTest cases build a tab, or
// one rules card, over the fixture's view model, act on it and then compare the widgets with that
// model. Work that is queued, such as storing or searching a long list, is finished by settle(),
// so a check made before that call sees the state in between. Cases about storage open a second
// store on the same folder. The long-list cases go one rule past
// RulesListCard::synchronousRuleLimit, which is what sends the search to the background queue.
const QColor accent = JelkProductPalette(JelkProductPalette::deepEmerald).accentColor();

// Opens a new store on the fixture's policy folder at each call instead of asking the view model,
// so a change that was never written cannot pass for a stored one. Callers settle the fixture
// first.
BrixPolicySnapshot stored(const BrixStudioFixture& fixture) {
    return BrixStoreService(fixture.policyDirectory()).currentSnapshot();
}

// The process pattern "*" and the default of any port leave the endpoint scope alone to decide a
// match, unless a port is passed. The shared priority of 40 means none of these rules outranks
// another. Each gets a random id, so cases that follow one rule through changes keep hold of its
// id and not its name.
BrixRule denyRule(std::string name, BrixEndpointScope scope, BrixPortScope port = BrixPortScope::anyPort()) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = std::move(name);
    rule.priority = 40;
    rule.processPattern = "*";
    rule.action = BrixRuleAction::deny;
    rule.endpointScope = std::move(scope);
    rule.portScope = port;
    rule.createdAt = BrixFixtureClock::now();
    return rule;
}

// Selecting the old text first makes the typed keys replace it. Real key events are used because
// QLineEdit emits textEdited for typing but not for setText, so a listener to either signal hears
// the change.
void type(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClicks(field, text);
}

// The name is trimmed and a blank one builds nothing, even with good patterns. Patterns are split
// at commas and trimmed, and empty pieces are dropped: "  *Office* ,  , Corp5G," gives four
// pieces, of which two are blank, leaving *Office* and Corp5G. Order and duplicates are kept, so
// ",a,,a , " yields a twice. The subtitle lists the cleaned patterns, or a fixed phrase when there
// are none.
TEST(RulesTabFunctions, CustomProfileBuilder) {
    struct Case {
        const char* name;
        const char* ssids;
        bool builds;
        const char* expectedName;
        std::vector<std::string> patterns;
        const char* subtitle;
    };
    const Case cases[] = {
        {" \n ", "*Office*", false, "", {}, ""},
        {"  Office Wi-Fi ",
         "  *Office* ,  , Corp5G,",
         true,
         "Office Wi-Fi",
         {"*Office*", "Corp5G"},
         "SSID: *Office*, Corp5G"},
        {"Cafe", "", true, "Cafe", {}, "Custom firewall profile"},
        {"Dupes", ",a,,a , ", true, "Dupes", {"a", "a"}, "SSID: a, a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuleTesterUIState form;
        form.newProfileName = c.name;
        form.newProfileSSIDs = c.ssids;
        form.newProfileMode = FirewallOperationMode::silentDeny;
        form.newProfileVPNTrigger = true;
        const auto profile = RulesTab::buildCustomProfile(form);
        // This must stop the test on a mismatch, since the checks further down dereference the
        // profile. The blank-name case agrees here and then leaves through the continue.
        ASSERT_EQ(profile.has_value(), c.builds);
        if (!profile) {
            continue;
        }
        EXPECT_EQ(profile->name, c.expectedName);
        EXPECT_EQ(profile->triggers.ssidPatterns, c.patterns);
        EXPECT_EQ(profile->subtitle, c.subtitle);
        EXPECT_EQ(profile->iconName, "shield.lefthalf.filled");
        EXPECT_EQ(profile->recommendedMode, FirewallOperationMode::silentDeny);
        // The form above was given a name, patterns, a mode and the VPN trigger; the other flags
        // checked from here on show what a profile gets when nobody chose them.
        EXPECT_TRUE(profile->autoBlockTelemetry);
        EXPECT_TRUE(profile->blockUnsignedOutbound);
        EXPECT_TRUE(profile->triggers.matchVPNActive);
        EXPECT_FALSE(profile->triggers.matchHotspotOrExpensive || profile->triggers.matchUntrustedWiFi);
        EXPECT_FALSE(profile->isBuiltIn);
    }
}

// A port counts only if the entire text is a decimal number from 0 to 65535, with a leading plus
// allowed. Anything else gives no port instead of a clamped or partly read one: "443 " fails on
// its trailing space, 70000 on the range, and the twenty nines do not even fit in 64 bits. Zero is
// a value of its own and differs from no port.
TEST(RulesTabFunctions, TesterPortAndVerdictColours) {
    const struct {
        const char* text;
        std::optional<std::int64_t> port;
    } ports[] = {
        {"443", 443},
        {"+80", 80},
        {"0", 0},
        {"65535", 65535},
        {"", {}},
        {"443 ", {}},
        {"abc", {}},
        {"-", {}},
        {"70000", {}},
        {"-1", {}},
        {"99999999999999999999", {}},
    };
    for (const auto& c : ports) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RulesTab::testerPort(c.text), c.port);
    }
    using V = ConnectionVerdict;
    // The four blocking verdicts share the danger colour and a pending one has the warning colour.
    // The two allowing verdicts return the accent that was passed in, so they follow the product's
    // palette and not a fixed token.
    const struct {
        V verdict;
        QColor colour;
    } colours[] = {
        {V::denied(std::nullopt, "r"), JelkGlassTokens::danger()},
        {V::silentDenied(), JelkGlassTokens::danger()},
        {V::lockdownBlocked(), JelkGlassTokens::danger()},
        {V::signatureMismatchBlocked(), JelkGlassTokens::danger()},
        {V::pendingPrompt(), JelkGlassTokens::warning()},
        {V::allowed(std::nullopt, "r"), accent},
        {V::silentAllowed(), accent},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(c.verdict.localizedBadge(JelkLanguage::en));
        EXPECT_EQ(RulesTab::verdictColor(c.verdict, accent), c.colour);
    }
}

// Zero and negative counts give an empty text, so a row without hits shows nothing. Numbers are
// written without a thousands separator. The middle dot is not ASCII, hence the conversion from
// UTF-8 in the comparison.
TEST(RulesTabFunctions, HitsTextSaysHitForOne) {
    const struct {
        std::int64_t count;
        const char* text;
    } cases[] = {{0, ""}, {-2, ""}, {1, "· 1 hit"}, {2, "· 2 hits"}, {1000, "· 1000 hits"}};
    for (const auto& c : cases) {
        EXPECT_EQ(BrixRuleRowDelegate::hitsText(c.count), QString::fromUtf8(c.text)) << c.count;
    }
}

// The sample host is taken from the first rule of the first pack, so the untouched form meets a
// deny rule as long as that pack is on. Reordering the packs moves both the sample and the
// expectation with them.
TEST_F(StudioTest, TesterStartsFromTheSampleAndTheDefaultPacksBlockIt) {
    RulesAndProfilesTabView tab(vm(), accent);
    RuleTesterCard* tester = tab.ruleTesterCard();
    EXPECT_EQ(tester->processField()->text(), "AdobeGCClient");
    EXPECT_EQ(tester->hostField()->text().toStdString(),
              PrivacyRulePacks::allPacks().front().rules.front().endpointScope.value);
    EXPECT_EQ(tester->portField()->text(), "443");
    // isHidden is asked instead of isVisible because the tab is not shown here: a child of an
    // unshown window is never visible, whereas isHidden tells whether the label itself was hidden.
    EXPECT_TRUE(tester->resultLabel()->isHidden());

    QTest::mouseClick(tester->evaluateButton(), Qt::LeftButton);
    const auto& result = tab.testerState().testResult;
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->verdict.isBlocked());
    ASSERT_TRUE(result->matchedRule);
    // The pack id shows that the block came from the pack's rule and not from a user rule or from
    // the operation mode.
    EXPECT_EQ(result->matchedRule->sourcePackID, PrivacyRulePacks::allPacks().front().id);
    EXPECT_FALSE(tester->resultLabel()->isHidden());
    EXPECT_EQ(tester->resultLabel()->palette().color(QPalette::WindowText), JelkGlassTokens::danger());
}

TEST_F(StudioTest, TesterOddInputIsNoMatchNeverAFault) {
    // With no packs on and the mode at alert, the two rules set below are all that could match,
    // and a connection that matches neither ends as pending. That makes "no match" visible in the
    // verdict too.
    withSettings([](BrixSettings& s) {
        s.enabledPackIDs.clear();
        s.operationMode = FirewallOperationMode::alert;
    });
    vm().setRules({denyRule("Block lab network", BrixEndpointScope::cidr("10.0.0.0/8")),
                   denyRule("Block port 9000", BrixEndpointScope::anyHost(), BrixPortScope::exact(9000))});
    RulesAndProfilesTabView tab(vm(), accent);
    RuleTesterCard* tester = tab.ruleTesterCard();
    const struct {
        const char* host;
        const char* port;
    } cases[] = {
        {"not-an-address.example", "443"}, // a host where the network rule expects an address
        {"10.0.0.0/8", "443"},
        {"", ""},
        {"[::1", "99999999999999999999"},
        {"other.example", "70000"},
        {"other.example", "-9000"},
        {"other.example", "9000 "},
        {"other.example", "9000x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.port);
        type(tester->hostField(), c.host);
        type(tester->portField(), c.port);
        ASSERT_NO_THROW(tester->evaluate());
        ASSERT_TRUE(tab.testerState().testResult);
        EXPECT_FALSE(tab.testerState().testResult->matchedRule);
        EXPECT_TRUE(tab.testerState().testResult->verdict.isPending());
    }
    // The same fields with good input do match.
    type(tester->hostField(), "10.0.0.5");
    type(tester->portField(), "443");
    tester->evaluate();
    ASSERT_TRUE(tab.testerState().testResult->matchedRule);
    EXPECT_EQ(tab.testerState().testResult->matchedRule->name, "Block lab network");
    type(tester->hostField(), "other.example");
    type(tester->portField(), "9000");
    tester->evaluate();
    ASSERT_TRUE(tab.testerState().testResult->matchedRule);
    EXPECT_EQ(tab.testerState().testResult->matchedRule->name, "Block port 9000");
}

// The compiled rules are kept between presses: two different hosts cost one compile, because the
// compiled form depends on the rules and not on the fields. Replacing the rules makes the next
// press compile again, which brings the count to 2. The row count at the end is read without
// settling, since a list with one user rule is short enough to be shown at once.
TEST_F(StudioTest, TesterAnswersOverAHundredThousandRulesAndCompilesOncePerChange) {
    std::vector<BrixRule> rules;
    rules.reserve(100000);
    for (int index = 0; index < 100000; ++index) {
        rules.push_back(denyRule("Block " + std::to_string(index),
                                 BrixEndpointScope::domainSuffix("blocked" + std::to_string(index) + ".example")));
    }
    vm().setRules(std::move(rules));
    RulesAndProfilesTabView tab(vm(), accent);
    RuleTesterCard* tester = tab.ruleTesterCard();
    // The host has an extra label in front, so it must match by suffix, and the rule it belongs to
    // is the last of the hundred thousand.
    type(tester->hostField(), "cdn.blocked99999.example");
    tester->evaluate();
    ASSERT_TRUE(tab.testerState().testResult && tab.testerState().testResult->matchedRule);
    EXPECT_EQ(tab.testerState().testResult->matchedRule->name, "Block 99999");
    type(tester->hostField(), "cdn.blocked5.example");
    tester->evaluate();
    EXPECT_EQ(tab.testerState().testResult->matchedRule->name, "Block 5");
    EXPECT_EQ(tester->compileCount(), 1);

    // A change of the rules is seen at the next press.
    vm().setRules({denyRule("Only rule", BrixEndpointScope::exactHost("cdn.blocked5.example"))});
    tester->evaluate();
    EXPECT_EQ(tab.testerState().testResult->matchedRule->name, "Only rule");
    EXPECT_EQ(tester->compileCount(), 2);
    // The rules list shows the model's rows, not a widget per rule.
    EXPECT_EQ(tab.rulesListCard()->model()->rowCount(),
              1 + static_cast<int>(PrivacyRulePacks::activePackRules(vm().settings().enabledPackIDs).size()));
}

TEST_F(StudioTest, PackSwitchTurnsADuplicatedPackOffInOneFlip) {
    const PrivacyRulePack& pack = PrivacyRulePacks::allPacks().front();
    // The same id is stored twice on purpose. Switching off has to remove both entries; if one
    // were left, the pack would still be on and the switch would need a second click.
    withSettings([&](BrixSettings& s) { s.enabledPackIDs = {pack.id, pack.id}; });
    RulesAndProfilesTabView tab(vm(), accent);
    StudioSwitch* toggle = tab.privacyPacksCard()->switches().front();
    EXPECT_TRUE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    fixture().settle();
    EXPECT_TRUE(vm().settings().enabledPackIDs.empty());
    // The switch is fetched again instead of reusing the earlier pointer, so the check does not
    // depend on the card keeping the same widget after a settings change.
    EXPECT_FALSE(tab.privacyPacksCard()->switches().front()->isChecked());
    // The tester no longer meets the pack's deny rule.
    tab.ruleTesterCard()->evaluate();
    ASSERT_TRUE(tab.testerState().testResult);
    EXPECT_FALSE(tab.testerState().testResult->matchedRule);
}

TEST_F(StudioTest, NewProfileSheetCreatesOnlyWithANameAndKeepsItsChoices) {
    RulesAndProfilesTabView tab(vm(), accent);
    // The list is not empty to begin with, so sizes are compared with this starting count.
    const std::size_t before = vm().profiles().size();
    QTest::mouseClick(tab.profilesCard()->addButton(), Qt::LeftButton);
    NewProfileSheet* sheet = tab.newProfileSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), NewProfileSheet::sheetSize());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    type(sheet->nameField(), "  \t ");
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    fixture().settle();
    EXPECT_EQ(vm().profiles().size(), before);
    // The same pointer means that the refused sheet stayed open with its content, and was not
    // closed and replaced by a new one.
    EXPECT_EQ(tab.newProfileSheet(), sheet);

    type(sheet->nameField(), " Office ");
    type(sheet->ssidField(), "*Office*, ,Corp5G,");
    sheet->modePicker()->setSelectedIndex(2);
    // The signal is emitted by hand so that whatever listens to the picker hears the choice made
    // from code. Index 2 is the silent-deny mode, as the finished profile shows below.
    emit sheet->modePicker()->selectionChanged(2);
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    fixture().settle();
    ASSERT_EQ(vm().profiles().size(), before + 1);
    // This refers to an element of the view model's list, so it is read before the deletion
    // further down changes that list.
    const FirewallProfile& made = vm().profiles().back();
    EXPECT_EQ(made.name, "Office");
    EXPECT_EQ(made.subtitle, "SSID: *Office*, Corp5G");
    EXPECT_EQ(made.recommendedMode, FirewallOperationMode::silentDeny);
    EXPECT_EQ(stored(fixture()).profiles.back(), made);
    // Creating a profile stores it but does not switch to it.
    EXPECT_NE(vm().settings().activeProfileID, made.id);
    EXPECT_EQ(vm().toastMessage(), "Profile saved: Office");
    EXPECT_EQ(tab.newProfileSheet(), nullptr);

    // Reopened: name and patterns empty, the mode kept.
    tab.setShowNewProfileSheet(true);
    EXPECT_TRUE(tab.newProfileSheet()->nameField()->text().isEmpty());
    EXPECT_TRUE(tab.newProfileSheet()->ssidField()->text().isEmpty());
    EXPECT_EQ(tab.newProfileSheet()->modePicker()->selectedIndex(), 2);
    QTest::mouseClick(tab.newProfileSheet()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(tab.newProfileSheet(), nullptr);

    // The new profile's row offers delete; deleting it removes it.
    ASSERT_EQ(tab.profilesCard()->rows().size(), before + 1);
    // The first row has no delete button at all, so the pointer is null there. The new profile is
    // last in the rows, as it is in the view model, which is why the last row's button is the one
    // clicked.
    EXPECT_EQ(tab.profilesCard()->rows().front().remove, nullptr);
    QTest::mouseClick(tab.profilesCard()->rows().back().remove, Qt::LeftButton);
    fixture().settle();
    EXPECT_EQ(vm().profiles().size(), before);
}

TEST_F(StudioTest, LSRulesImportStoresTheGroupInOneWriteAndExportWritesTheUserRules) {
    TestSupport::TemporaryDirectory folder;
    const auto groupPath = folder.path() / "community.lsrules";
    // writeAtomically returns a value that is true on failure, hence ASSERT_FALSE for a good
    // write. The group holds two denied domains and one rule with two remote hosts; that rule
    // becomes one rule per host, so 2 + 2 = 4 are imported.
    ASSERT_FALSE(JelkFileIO::writeAtomically(groupPath, R"({"name": "Community",
        "denied-remote-domains": ["ads.example", "track.example"],
        "rules": [{"action": "deny", "process": "any", "remote-hosts": ["a.example", "b.example"]}]})"));
    RulesAndProfilesTabView tab(vm(), accent);
    const std::size_t before = vm().rules().size();

    // The answer has to be set before the click, because the injected chooser hands it over in
    // place of a dialog.
    fixture().fileChooser().setOpenAnswer(groupPath);
    QTest::mouseClick(tab.lsRulesInteropCard()->importButton(), Qt::LeftButton);
    fixture().settle();
    EXPECT_EQ(fixture().fileChooser().titles().back(), "Import Little Snitch (.lsrules) Rule File");
    EXPECT_EQ(vm().rules().size(), before + 4);
    EXPECT_EQ(stored(fixture()).rules.size(), before + 4);
    EXPECT_EQ(vm().toastMessage(), "Imported 4 rules from community.lsrules");
    EXPECT_FALSE(vm().toastIsError());

    // A file that is not a rule group: an error toast, nothing stored.
    const auto badPath = folder.path() / "broken.lsrules";
    ASSERT_FALSE(JelkFileIO::writeAtomically(badPath, "[1, 2"));
    fixture().fileChooser().setOpenAnswer(badPath);
    QTest::mouseClick(tab.lsRulesInteropCard()->importButton(), Qt::LeftButton);
    fixture().settle();
    EXPECT_TRUE(vm().toastIsError());
    EXPECT_EQ(stored(fixture()).rules.size(), before + 4);

    // Cancelled panel: nothing happens.
    fixture().fileChooser().setOpenAnswer(std::nullopt);
    // The failed import left its error toast behind. Clearing it first means that a toast found
    // after the cancelled panel could come only from that cancelled import.
    vm().setToastMessage(std::nullopt);
    QTest::mouseClick(tab.lsRulesInteropCard()->importButton(), Qt::LeftButton);
    fixture().settle();
    EXPECT_FALSE(vm().toastMessage());

    const auto exportPath = folder.path() / "out.lsrules";
    fixture().fileChooser().setSaveAnswer(exportPath);
    QTest::mouseClick(tab.lsRulesInteropCard()->exportButton(), Qt::LeftButton);
    fixture().settle();
    EXPECT_EQ(fixture().fileChooser().lastDefaultName(), "Harbrix-Rules.lsrules");
    EXPECT_EQ(vm().toastMessage(), "Exported " + std::to_string(before + 4) + " rules to out.lsrules");
    const auto written = JelkFileIO::readFile(exportPath);
    ASSERT_TRUE(written);
    // Reading the export back with the importer shows that the file is valid .lsrules text, and
    // that no rule was lost, merged or split on the way. Only the count is compared, not the rules
    // themselves.
    EXPECT_EQ(PrivacyRulePacks::importLittleSnitchRules(*written).size(), before + 4);

    // A place that cannot be written (its "folder" is a file): an error toast.
    fixture().fileChooser().setSaveAnswer(groupPath / "x.lsrules");
    QTest::mouseClick(tab.lsRulesInteropCard()->exportButton(), Qt::LeftButton);
    fixture().settle();
    EXPECT_TRUE(vm().toastIsError());
}

TEST_F(StudioTest, RulesListRowsActOnTheirRule) {
    vm().setRules({denyRule("Mine", BrixEndpointScope::exactHost("mine.example"))});
    RulesAndProfilesTabView tab(vm(), accent);
    tab.resize(1200, 800);
    tab.show();
    QListView* list = tab.rulesListCard()->list();
    // The window must have been shown and laid out before visualRect gives usable rectangles. Row
    // 0 is the user's rule and the pack's rules follow it; the two rectangles are reused for the
    // clicks below, which works because "Mine" stays at row 0 until it is removed.
    QApplication::processEvents();
    const QRect mine = list->visualRect(tab.rulesListCard()->model()->index(0, 0));
    const QRect pack = list->visualRect(tab.rulesListCard()->model()->index(1, 0));
    using Part = BrixRuleRowDelegate::Part;
    const auto* delegate = tab.rulesListCard()->delegate();
    // A pack rule has no live parts.
    EXPECT_EQ(delegate->partAt(pack, BrixRuleRowDelegate::partRect(pack, Part::toggle).center(),
                               *tab.rulesListCard()->model()->ruleAt(1)),
              Part::none);

    // A new hit count draws its row again.
    struct Painted final : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                region += static_cast<QPaintEvent*>(event)->region();
            }
            // Returning false lets the event go on to the viewport, so the list still paints while
            // the filter just notes the region.
            return false;
        }
    } painted;
    // Installed after the first round of events, so the opening paint of the whole list is not
    // counted.
    list->viewport()->installEventFilter(&painted);
    tab.rulesListCard()->model()->setHitCount([](const BrixRule&) { return 7; });
    tab.rulesListCard()->model()->rulesChangedInPlace({vm().rules().front().id});
    QApplication::processEvents();
    // QRegion::contains with a rectangle is true on any overlap. The first check therefore asks
    // for some part of the changed row, while the second is strict: not one pixel of the pack's
    // row was painted again.
    EXPECT_TRUE(painted.region.contains(mine));
    EXPECT_FALSE(painted.region.contains(pack));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, BrixRuleRowDelegate::partRect(mine, Part::toggle).center());
    fixture().settle();
    EXPECT_FALSE(vm().rules().front().isEnabled);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, BrixRuleRowDelegate::partRect(mine, Part::edit).center());
    ASSERT_TRUE(vm().editingRule());
    EXPECT_EQ(vm().editingRule()->name, "Mine");
    EXPECT_TRUE(vm().isRuleSheetPresented());
    // The flag is put back so that the check after the new-rule button sees that button's effect
    // and not the one left by the edit click. An empty editingRule is what tells a new rule from
    // an edited one.
    vm().setIsRuleSheetPresented(false);

    QTest::mouseClick(tab.rulesListCard()->newRuleButton(), Qt::LeftButton);
    EXPECT_FALSE(vm().editingRule());
    EXPECT_TRUE(vm().isRuleSheetPresented());

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, BrixRuleRowDelegate::partRect(mine, Part::remove).center());
    fixture().settle();
    EXPECT_TRUE(std::none_of(vm().rules().begin(), vm().rules().end(),
                             [](const BrixRule& rule) { return rule.name == "Mine"; }));
}

// Rules list rows

// The ids of the rows the rules list shows.
std::vector<JelkUUID> shownIDs(const RulesListCard& card) {
    std::vector<JelkUUID> ids;
    for (int row = 0; row < card.model()->rowCount(); ++row) {
        ids.push_back(card.model()->ruleAt(row)->id);
    }
    return ids;
}

// Keeps the order of the input, so a comparison with shownIDs checks the order of the rows as well
// as which ones are there.
std::vector<JelkUUID> idsOf(const std::vector<BrixRule>& rules) {
    std::vector<JelkUUID> ids;
    for (const BrixRule& rule : rules) {
        ids.push_back(rule.id);
    }
    return ids;
}

// Rules for the search cases, after `filler` rules that no case's search finds (a long list is searched on the
// background queue).
std::vector<BrixRule> searchableRules(std::size_t filler) {
    // Filler number i stands at index i, with the four fixed rules after them. Later cases count
    // on this when they write rules[3005] for "Filler 3005".
    std::vector<BrixRule> rules;
    for (std::size_t i = 0; i < filler; ++i) {
        rules.push_back(
            denyRule("Filler " + std::to_string(i), BrixEndpointScope::domainSuffix("f" + std::to_string(i))));
    }
    BrixRule backup = denyRule("Allow Backup", BrixEndpointScope::domainSuffix("backup.example"));
    backup.processPattern = "restic";
    backup.bundleIdentifier = "org.restic.Restic";
    backup.profileID = FirewallProfile::workVPNProfileID;
    rules.push_back(backup);
    // Lower-casing İ gives two code points, an i and a combining dot, and Ş becomes ş. Searches
    // for this rule work only with full Unicode case mapping, not with an ASCII one.
    rules.push_back(denyRule("İstanbul Şube", BrixEndpointScope::exactHost("ŞUBE.example")));
    rules.push_back(denyRule("Subnet", BrixEndpointScope::cidr("10.20.0.0/16"), BrixPortScope::exact(8443)));
    BrixRule office = denyRule("Office mail", BrixEndpointScope::anyHost());
    office.processPattern = "/usr/bin/Thunderbird";
    office.profileID = FirewallProfile::workVPNProfileID;
    rules.push_back(office);
    return rules;
}

// The view model's filteredRules() is the reference, and the card has to show the same ids in the
// same order by either route. One card lives through all searches of a round, so each result must
// fully replace the one before.
TEST_F(StudioTest, RulesListShowsTheFilteredRulesForShortAndLongLists) {
    struct Case {
        const char* search;
        bool workProfile;
    };
    // Each field a search looks at, case and white space, non-ASCII text, a match only across two fields, the
    // profile filter with and without a search.
    const Case cases[] = {
        {"", false},
        {"backup", false},
        {"  BACKUP \n", false},
        {"*.backup.ex", false},
        {"RESTIC.restic", false},
        {"thunderbird", false},
        {"şube", false},
        {"i̇stanbul", false},
        {"10.20.", false},
        {"8443", false},
        {"restic\n*.backup", false},
        {"*", false},
        {"filler 1", false},
        {"", true},
        {"mail", true},
        {"backup", true},
        {"şube", true},
    };
    withSettings([](BrixSettings& s) { s.enabledPackIDs = {"pack.trackers.ads"}; });
    // With no filler the rows are made at once; one rule past the limit sends the same searches
    // through the background queue.
    for (const std::size_t filler : {std::size_t{0}, RulesListCard::synchronousRuleLimit + 1}) {
        vm().setRules(searchableRules(filler));
        RulesListCard card(vm(), accent);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(filler) + " filler rules, search \"" + c.search + "\"" +
                         (c.workProfile ? ", work profile" : ""));
            vm().setSelectedRuleProfileFilter(c.workProfile ? std::optional(FirewallProfile::workVPNProfileID)
                                                            : std::nullopt);
            vm().setRuleSearchText(c.search);
            fixture().settle();
            EXPECT_FALSE(card.isSearching());
            EXPECT_EQ(shownIDs(card), idsOf(vm().filteredRules()));
        }
        // The view model outlives the round, so the filter and the search are cleared before the
        // next list and card are set up.
        vm().setSelectedRuleProfileFilter(std::nullopt);
        vm().setRuleSearchText("");
    }
}

TEST_F(StudioTest, LongRulesListShowsOnlyTheNewestSearchAndKeepsItsRowsMeanwhile) {
    vm().setRules(searchableRules(RulesListCard::synchronousRuleLimit + 1));
    RulesListCard card(vm(), accent);
    fixture().settle();
    const std::vector<JelkUUID> all = shownIDs(card);
    ASSERT_EQ(all, idsOf(vm().filteredRules()));

    // Two keys typed while the first search runs: the rows stay until the second one's arrive.
    vm().setRuleSearchText("backup");
    vm().setRuleSearchText("filler 12");
    EXPECT_TRUE(card.isSearching());
    EXPECT_EQ(shownIDs(card), all);
    int resets = 0;
    QObject::connect(card.model(), &QAbstractItemModel::rowsRemoved, [&] { ++resets; });
    // Runs the waiting job, and the next line delivers its answer to the card. settle() would also
    // finish the second search and so hide the moment being checked here.
    fixture().backgroundQueue().runAll();
    QCoreApplication::sendPostedEvents();
    // The first search's rows were dropped; the second search now runs.
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(shownIDs(card), all);
    EXPECT_TRUE(card.isSearching());
    fixture().settle();
    EXPECT_FALSE(card.isSearching());
    EXPECT_EQ(shownIDs(card), idsOf(vm().filteredRules()));
    // The count is 1 + 10 + 100. It holds while the number of fillers is between 1300 and 12000,
    // so a change of synchronousRuleLimit beyond that needs a new number here.
    EXPECT_EQ(card.model()->rowCount(), 111); // Filler 12, 120 … 129 and 1200 … 1299

    // A short list shown at once wins over a long list's search still running.
    vm().setRuleSearchText("backup");
    vm().setRules(searchableRules(0));
    const std::vector<JelkUUID> shortRows = shownIDs(card);
    EXPECT_EQ(shortRows, idsOf(vm().filteredRules()));
    fixture().settle();
    EXPECT_EQ(shownIDs(card), shortRows);

    // A card closed while its search runs is left alone by it.
    vm().setRules(searchableRules(RulesListCard::synchronousRuleLimit + 1));
    auto closed = std::make_unique<RulesListCard>(vm(), accent);
    vm().setRuleSearchText("filler 9");
    // Destroys the card while its search is still queued. No check follows: the late answer must
    // simply find nobody to deliver to, and a touch of the dead card would show as a crash or in a
    // memory checker.
    closed.reset();
    fixture().settle();
}

TEST_F(StudioTest, LongRulesListFollowsRuleChangesUnderASearchAndRedrawsHitRowsOnly) {
    std::vector<BrixRule> rules = searchableRules(RulesListCard::synchronousRuleLimit + 1);
    vm().setRules(rules);
    RulesListCard card(vm(), accent);
    vm().setRuleSearchText("filler 300");
    fixture().settle();
    ASSERT_EQ(card.model()->rowCount(), 11); // Filler 300 and Filler 3000 … 3009

    // Looks the row up afresh at each call, since rows move as rules come and go. An id that is
    // not shown gives the row count, one past the last row.
    const auto rowOf = [&](const JelkUUID& id) {
        const std::vector<JelkUUID> ids = shownIDs(card);
        return static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    };
    // A rule of the rows changed in place, and one the search hides: one row's change.
    rules[3005].isEnabled = false;
    rules[7].isEnabled = false;
    vm().setRules(rules);
    // The spies start before settle(), because the new rows come from the background search and
    // their signals are sent in there.
    QSignalSpy changed(card.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy removed(card.model(), &QAbstractItemModel::rowsRemoved);
    fixture().settle();
    EXPECT_EQ(removed.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.front().front().value<QModelIndex>().row(), rowOf(rules[3005].id));
    EXPECT_FALSE(card.model()->ruleAt(rowOf(rules[3005].id))->isEnabled);

    // One rule renamed out of the search, one into it, one added.
    rules[300].name = "Renamed";
    rules[4000].name = "Filler 300 too";
    rules.push_back(denyRule("New Filler 300", BrixEndpointScope::exactHost("new.example")));
    vm().setRules(rules);
    fixture().settle();
    EXPECT_EQ(shownIDs(card), idsOf(vm().filteredRules()));
    // Eleven rows, less the renamed rule 300, plus the renamed rule 4000 and the added one, make
    // 12.
    EXPECT_EQ(card.model()->rowCount(), 12);

    // The keyboard's current rule stays with its rule while rows leave above it; the arrows and Space go on from it.
    card.resize(800, 600);
    card.show();
    QListView* list = card.list();
    const auto currentID = [&] {
        const BrixRule* rule = card.model()->ruleAt(list->currentIndex().row());
        return rule != nullptr ? std::optional(rule->id) : std::nullopt;
    };
    list->setFocus();
    list->setCurrentIndex(card.model()->index(rowOf(rules[3007].id)));
    // Erasing index 3001 moves the later rules down by one. "Filler 3007", current until now, is
    // afterwards found at rules[3006], and the row below it, "Filler 3008", at rules[3007], which
    // explains the indices in the checks that follow.
    rules.erase(rules.begin() + 3001);
    vm().setRules(rules);
    fixture().settle();
    ASSERT_EQ(shownIDs(card), idsOf(vm().filteredRules()));
    EXPECT_EQ(currentID(), rules[3006].id);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(currentID(), rules[3007].id);
    std::optional<JelkUUID> toggled;
    QObject::connect(card.delegate(), &BrixRuleRowDelegate::toggleRequested,
                     [&](const BrixRule& rule) { toggled = rule.id; });
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(toggled, rules[3007].id);

    // New hit counts redraw the rows of their rules (Filler 3009, New Filler 300), and nothing for a rule the search
    // hides.
    changed.clear();
    card.model()->rulesChangedInPlace({rules[3008].id, rules[1].id, rules.back().id});
    // Three ids give two signals, one for each shown rule and in the order passed: rules[1] is
    // "Filler 1", which the search for "filler 300" leaves out.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0].front().value<QModelIndex>().row(), rowOf(rules[3008].id));
    EXPECT_EQ(changed[1].front().value<QModelIndex>().row(), rowOf(rules.back().id));
}

} // namespace
