// The studio root: lockdown banner and toggle, the tab strip and its reset of the rules tab's state, the toast, and
// the rule editor sheet it presents (refusing bad input inline, saving good input and closing).

#include "../ViewModels/StudioTestSupport.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

using Mode = FirewallOperationMode;

void typeInto(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClicks(field, text);
}

TEST_F(StudioTest, LockdownBannerAndToggleReturnToTheModeBefore) {
    withSettings([](BrixSettings& s) { s.operationMode = Mode::silentDeny; });
    MainBrixStudioView root(vm());
    EXPECT_TRUE(root.lockdownBanner()->isHidden());
    EXPECT_EQ(root.lockdownButton()->text(), "Lockdown");
    EXPECT_EQ(root.lockdownButton()->symbolName(), "lock.open.fill");

    QTest::mouseClick(root.lockdownButton(), Qt::LeftButton);
    EXPECT_EQ(vm().settings().operationMode, Mode::lockdown);
    EXPECT_FALSE(root.lockdownBanner()->isHidden());
    EXPECT_EQ(root.lockdownButton()->text(), "Locked");
    EXPECT_EQ(root.lockdownButton()->symbolName(), "lock.shield.fill");

    QTest::mouseClick(root.exitLockdownButton(), Qt::LeftButton);
    EXPECT_EQ(vm().settings().operationMode, Mode::silentDeny);
    EXPECT_TRUE(root.lockdownBanner()->isHidden());

    // Started in lockdown with no other mode set since: leaving goes to alert.
    auto& started = makeFixture();
    BrixSettings locked = started.viewModel().settings();
    locked.operationMode = Mode::lockdown;
    started.viewModel().setSettings(locked);
    MainBrixStudioView second(started.viewModel());
    second.toggleLockdown();
    EXPECT_EQ(started.viewModel().settings().operationMode, Mode::alert);
}

// The studio's lists say "Blocked"; while no anchor is loaded the kernel cuts nothing off, and the studio says so
// above every tab, with the way to the tab that applies the anchor.
TEST_F(StudioTest, SaysWhileTheKernelDoesNotEnforceTheRulesAndLeadsToEnforcement) {
    MainBrixStudioView root(vm());
    vm().setSelectedTab(BrixStudioTab::liveRadar);
    EXPECT_TRUE(root.enforcementStrip()->isHidden()); // before the first status read nothing is known

    PFAnchorStatus status = vm().pfStatus();
    status.kernelStateRead = PFKernelStateRead::seen;
    vm().setPfStatus(status);
    ASSERT_FALSE(root.enforcementStrip()->isHidden());
    auto* notice = root.findChild<QLabel*>(QStringLiteral("kernelEnforcementNoticeText"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().startsWith("Not enforced by the kernel")) << notice->text().toStdString();
    EXPECT_EQ(root.openEnforcementButton()->text(), "Open Enforcement");
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_TRUE(notice->text().startsWith(QString::fromUtf8("Çekirdek uygulamıyor"))) << notice->text().toStdString();
    EXPECT_EQ(root.openEnforcementButton()->text(), QString::fromUtf8("Yaptırım'ı Aç"));

    QTest::mouseClick(root.openEnforcementButton(), Qt::LeftButton);
    EXPECT_EQ(vm().selectedTab(), BrixStudioTab::enforcement);
    EXPECT_FALSE(root.enforcementStrip()->isHidden());
    EXPECT_TRUE(root.openEnforcementButton()->isHidden()); // already there

    // Applied from the current rules: the notice goes.
    status.isPFEnabled = true;
    status.loadedRuleset = vm().pfStatus().generatedRuleset;
    status.generatedRuleset = vm().pfStatus().generatedRuleset;
    vm().setPfStatus(status);
    EXPECT_TRUE(root.enforcementStrip()->isHidden());
}

TEST_F(StudioTest, TabsSelectOneAndTheRulesTabStartsAfreshOnReturn) {
    MainBrixStudioView root(vm());
    ASSERT_EQ(root.tabButtons().size(), 5u);
    QTest::mouseClick(root.tabButtons()[1], Qt::LeftButton);
    EXPECT_EQ(vm().selectedTab(), BrixStudioTab::rulesProfiles);
    auto* tab = dynamic_cast<RulesAndProfilesTabView*>(root.tabContent());
    ASSERT_NE(tab, nullptr);
    typeInto(tab->ruleTesterCard()->portField(), "8080");
    tab->ruleTesterCard()->evaluate();
    EXPECT_TRUE(tab->testerState().testResult);

    QTest::mouseClick(root.tabButtons()[0], Qt::LeftButton);
    EXPECT_EQ(vm().selectedTab(), BrixStudioTab::liveRadar);
    EXPECT_EQ(dynamic_cast<RulesAndProfilesTabView*>(root.tabContent()), nullptr);
    QTest::mouseClick(root.tabButtons()[1], Qt::LeftButton);
    tab = dynamic_cast<RulesAndProfilesTabView*>(root.tabContent());
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->ruleTesterCard()->portField()->text(), "443");
    EXPECT_FALSE(tab->testerState().testResult);

    // Turkish: titles and tooltips switch, the product title stays.
    vm().setIsLiveMonitoringPaused(true);
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_EQ(root.tabButtons()[1]->text(), "Kurallar & Paketler");
    EXPECT_EQ(root.pauseButton()->toolTip(), "Canlı İzlemeyi Devam Ettir");
    EXPECT_EQ(root.pauseButton()->symbolName(), "play.fill");
    EXPECT_EQ(root.lockdownButton()->text(), "Tam Kilit");
}

TEST_F(StudioTest, ToastFollowsTheViewModel) {
    MainBrixStudioView root(vm());
    root.resize(1200, 800);
    EXPECT_TRUE(root.toast()->isHidden());
    vm().showToast("First", false);
    EXPECT_FALSE(root.toast()->isHidden());
    EXPECT_EQ(root.toast()->message(), "First");
    vm().showToast("Second", true);
    EXPECT_EQ(root.toast()->message(), "Second");
    EXPECT_TRUE(root.toast()->isError());
    // Fully in: 22 points above the bottom edge, centred.
    const QRect capsule = root.toast()->geometry().marginsRemoved(JelkToastBanner::shadowMargins());
    EXPECT_EQ(root.height() - capsule.bottom() - 1, 22);
    EXPECT_NEAR(capsule.center().x(), root.width() / 2, 1);
    // The view model clears it after 3 seconds; the root lets it go.
    for (BrixManualStudioTimer* timer : fixture().timers()) {
        timer->fire();
    }
    EXPECT_FALSE(vm().toastMessage());
    EXPECT_TRUE(root.toast()->isHidden());
}

TEST_F(StudioTest, RuleEditorRefusesBadInputInlineAndSavesGoodInput) {
    MainBrixStudioView root(vm());
    vm().openNewRuleEditor(std::nullopt);
    RuleEditorSheetView* sheet = root.ruleSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), RuleEditorSheetView::sheetSize());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    const std::size_t before = vm().rules().size();

    // Allow on every port by accident: refused, with the error beside the port field.
    sheet->actionPicker()->setSelectedIndex(0);
    emit sheet->actionPicker()->selectionChanged(0);
    typeInto(sheet->endpointField(), "https://api.example.com/v1");
    typeInto(sheet->portField(), "80 - 9x");
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    fixture().settle();
    EXPECT_EQ(vm().rules().size(), before);
    EXPECT_TRUE(vm().isRuleSheetPresented());
    EXPECT_FALSE(sheet->portError()->isHidden());
    EXPECT_FALSE(sheet->endpointError()->isHidden());
    EXPECT_FALSE(sheet->portError()->text().isEmpty());

    // Typing clears the field's error; good input saves, stores and closes.
    typeInto(sheet->endpointField(), "api.example.com");
    EXPECT_TRUE(sheet->endpointError()->isHidden());
    typeInto(sheet->portField(), "8000-8080");
    typeInto(sheet->nameField(), "  API ports ");
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    fixture().settle();
    EXPECT_FALSE(vm().isRuleSheetPresented());
    ASSERT_EQ(vm().rules().size(), before + 1);
    const BrixRule& saved = vm().rules().front();
    EXPECT_EQ(saved.name, "API ports");
    EXPECT_EQ(saved.action, BrixRuleAction::allow);
    EXPECT_EQ(saved.endpointScope, BrixEndpointScope::domainSuffix("api.example.com"));
    EXPECT_EQ(saved.portScope, BrixPortScope::range(8000, 8080));
    EXPECT_EQ(BrixStoreService(fixture().policyDirectory()).currentSnapshot().rules.front(), saved);
    EXPECT_EQ(vm().toastMessage(), "Rule saved: API ports");

    // Cancel only closes; a new editor starts from the defaults.
    vm().openNewRuleEditor(std::nullopt);
    QApplication::processEvents();
    sheet = root.ruleSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->form(), RuleEditorFormState{});
    typeInto(sheet->nameField(), "abandoned");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    fixture().settle();
    EXPECT_FALSE(vm().isRuleSheetPresented());
    EXPECT_EQ(vm().rules().size(), before + 1);
}

// What the user typed is shown as it is stored, once they leave the field and when they save; what is no target at
// all is refused in place.
TEST_F(StudioTest, RuleEditorShowsTheTargetAsStored) {
    std::vector<BrixRule> saved;
    RuleEditorSheetView sheet(vm(), std::nullopt, [&](const BrixRule& rule) { saved.push_back(rule); }, {});
    sheet.scopePicker()->setSelectedIndex(2);
    emit sheet.scopePicker()->selectionChanged(2);

    typeInto(sheet.endpointField(), "010.001.002.003");
    emit sheet.endpointField()->editingFinished();
    EXPECT_FALSE(sheet.endpointError()->isHidden());
    EXPECT_EQ(sheet.endpointField()->text(), "010.001.002.003");
    sheet.save();
    EXPECT_TRUE(saved.empty());

    typeInto(sheet.endpointField(), "[2001:0DB8:0:0:0:0:0:0001]");
    EXPECT_TRUE(sheet.endpointError()->isHidden());
    emit sheet.endpointField()->editingFinished();
    EXPECT_EQ(sheet.endpointField()->text(), "2001:db8::1");
    typeInto(sheet.endpointField(), "fe80::1%eth0");
    sheet.save();
    EXPECT_EQ(sheet.endpointField()->text(), "fe80::1");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.front().endpointScope, BrixEndpointScope::exactHost("fe80::1"));
}

} // namespace
