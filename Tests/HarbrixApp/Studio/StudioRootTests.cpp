// The studio root: lockdown banner and toggle, the tab strip and its reset of the rules tab's state, the toast, and
// the rule editor sheet it presents (refusing bad input inline, saving good input and closing).

#include "../ViewModels/StudioTestSupport.h"
#include "HarbrixApp/Controllers/BrixStudioWindowController.h"
#include "HarbrixApp/Views/EnforcementControlTabView.h"
#include "HarbrixApp/Views/KernelEnforcementNotice.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/System/JelkAppLogger.h"
#include "JelkKit/Utilities/JelkError.h"
#include "TestSupport/EarlierFile.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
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
    status.loadedRulesMatchAnchor = true;
    status.loadedRuleset = vm().pfStatus().generatedRuleset;
    status.generatedRuleset = vm().pfStatus().generatedRuleset;
    vm().setPfStatus(status);
    EXPECT_TRUE(root.enforcementStrip()->isHidden());
}

// Without the privileged helper no anchor can be loaded, and the Enforcement tab cannot help: the notice says how to
// install the helper, not to apply, and offers no way to the tab.
TEST_F(StudioTest, AMissingHelperIsToldHowToInstallItNotToApply) {
    auto& fixture = makeFixture({.adjust = [](BrixStudioEnvironment& environment) {
        MacFirewallEnforcerService::Configuration configuration;
        configuration.helperPath = "/nonexistent/harbrix-privileged-helper";
        configuration.runner = std::make_shared<BrixFixtureProcessRunner>();
        environment.enforcer = std::make_shared<MacFirewallEnforcerService>(configuration);
    }});
    MainBrixStudioView root(vm());
    vm().setSelectedTab(BrixStudioTab::liveRadar);
    vm().refreshSystemEnforcementStatus();
    fixture.settle();
    ASSERT_TRUE(vm().pfStatus().isHelperMissing);
    ASSERT_FALSE(root.enforcementStrip()->isHidden());
    auto* notice = root.findChild<QLabel*>(QStringLiteral("kernelEnforcementNoticeText"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Not enforced by the kernel: the privileged helper harbrix-privileged-helper is not "
                              "installed, so no packet-filter anchor can be loaded and denied connections stay open. "
                              "Install it with `make install` (as root) from the Harbrix source folder.");
    EXPECT_FALSE(notice->text().contains("Apply"));
    EXPECT_TRUE(root.openEnforcementButton()->isHidden());
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_TRUE(notice->text().startsWith(QString::fromUtf8("Çekirdek uygulamıyor: ayrıcalıklı yardımcı")))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("`make install`"));
    EXPECT_FALSE(notice->text().contains(QString::fromUtf8("uygulayın")));
}

// An enforcer running as a user (privileged runs go through pkexec) whose every tool run `answer` answers.
std::shared_ptr<MacFirewallEnforcerService> userEnforcer(BrixFixtureProcessRunner::Answer answer) {
    auto runner = std::make_shared<BrixFixtureProcessRunner>();
    runner->setAnswer(std::move(answer));
    MacFirewallEnforcerService::Configuration configuration;
    configuration.helperPath = "/bin/true";
    configuration.runner = runner;
    configuration.runsAsRoot = false;
    return std::make_shared<MacFirewallEnforcerService>(configuration);
}

// A helper that pkexec started from an install someone other than root could change refuses to run: the strip says
// so as plainly as it says a helper is missing, with what mends it, and the Enforcement tab adds the helper's own
// words (which path, and why).
TEST_F(StudioTest, AHelperThatRefusesItsInstallIsToldAsPlainlyAsAMissingOne) {
    const std::string words = "harbrix-privileged-helper: refusing to run as root for user 1000: /home/u/.local is "
                              "owned by user 1000, not by root.";
    auto& fixture = makeFixture({.adjust = [&words](BrixStudioEnvironment& environment) {
        environment.enforcer = userEnforcer([words](const JelkProcessRequest& request) -> JelkProcessResult {
            if (request.executable == MacFirewallEnforcerService::pkexecPath) {
                return {MacFirewallEnforcerService::helperUnsafeInstallExit, "", words + "\n"};
            }
            return {0, "", ""}; // polkit allows the read; the offline check passes
        });
    }});
    MainBrixStudioView root(vm());
    vm().setSelectedTab(BrixStudioTab::liveRadar);
    vm().refreshSystemEnforcementStatus();
    fixture.settle();
    ASSERT_EQ(vm().pfStatus().helperRefusal, words);
    EXPECT_TRUE(vm().areBackgroundEnforcementReadsPaused()) << "not refused again every five minutes";
    ASSERT_FALSE(root.enforcementStrip()->isHidden());
    auto* notice = root.findChild<QLabel*>(QStringLiteral("kernelEnforcementNoticeText"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Not enforced by the kernel: the privileged helper refuses to run as root, because "
                              "someone other than root could change its program or a folder above it. Install Harbrix "
                              "as root into folders only root may write (for instance `sudo make install` with "
                              "CMAKE_INSTALL_PREFIX=/opt/harbrix) to load packet-filter rules.");
    EXPECT_TRUE(EnforcementTab::kernelStateNotice(vm().pfStatus(), JelkLanguage::en)
                    .endsWith(QString::fromStdString("\n" + words)));
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_TRUE(notice->text().startsWith(
        QString::fromUtf8("Çekirdek uygulamıyor: ayrıcalıklı yardımcı root olarak çalışmayı reddediyor")))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("`sudo make install`"));
    EXPECT_TRUE(EnforcementTab::kernelStateNotice(vm().pfStatus(), JelkLanguage::tr)
                    .startsWith(QString::fromUtf8("Ayrıcalıklı yardımcı root olarak çalışmayı reddediyor")));
}

// A failed action on the enforcement (here pkexec itself cannot be started) stays on screen until dismissed, long
// after a toast would have gone; other toasts still go after their three seconds.
TEST_F(StudioTest, AFailedEnforcementActionStaysUntilDismissed) {
    auto& fixture = makeFixture({.adjust = [](BrixStudioEnvironment& environment) {
        environment.enforcer = userEnforcer([](const JelkProcessRequest& request) -> JelkProcessResult {
            if (request.executable == MacFirewallEnforcerService::pkexecPath) {
                throw JelkError("Could not launch '/usr/bin/pkexec': No such file or directory.",
                                "'/usr/bin/pkexec' başlatılamadı: No such file or directory.", "test", 1);
            }
            return {0, "", ""}; // the offline check passes
        });
    }});
    MainBrixStudioView root(vm());
    auto* failure = root.enforcementFailureNotice();
    EXPECT_TRUE(failure->isHidden());

    vm().applyPFAnchorWithAdminConsent();
    fixture.settle();
    ASSERT_FALSE(failure->isHidden());
    EXPECT_FALSE(root.enforcementStrip()->isHidden());
    auto* text = failure->findChild<QLabel*>(QStringLiteral("enforcementFailureText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(),
              "Enforcement action failed: Could not launch '/usr/bin/pkexec': No such file or directory.");
    EXPECT_EQ(failure->dismissButton()->text(), "Dismiss");
    vm().showToast("Saved", false);
    for (int round = 0; round < 3; ++round) {
        for (BrixManualStudioTimer* timer : fixture.timers()) {
            if (timer->isActive()) {
                timer->fire();
            }
        }
        fixture.settle();
    }
    EXPECT_FALSE(vm().toastMessage()) << "the other toast went";
    EXPECT_FALSE(failure->isHidden()) << "the failure did not";
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_TRUE(text->text().startsWith(QString::fromUtf8("Yaptırım işlemi başarısız: ")));
    EXPECT_EQ(failure->dismissButton()->text(), "Kapat");

    QTest::mouseClick(failure->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(vm().enforcementFailure());
    EXPECT_TRUE(failure->isHidden());
    EXPECT_TRUE(root.enforcementStrip()->isHidden());

    // pkexec's refusal comes in lines of its own: they show as lines, not as escapes.
    vm().setLanguage(JelkLanguage::en);
    vm().setEnforcementFailure("Error executing command as another user: Not authorized\n\nThis incident has been "
                               "reported.");
    EXPECT_EQ(text->text(), "Enforcement action failed: Error executing command as another user: Not authorized\n\n"
                            "This incident has been reported.");
    EXPECT_FALSE(text->text().contains(QStringLiteral("\\n")));
    root.resize(1360, 860);
    root.show();
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
    }
    EXPECT_GE(text->height(), 3 * text->fontMetrics().lineSpacing()) << "the lines are cut";
}

// A start that finds the policy file damaged keeps it aside and runs on the defaults. The studio says so in the
// user's language, with the whole path of the kept copy to read and copy and a way to its folder, until the user
// dismisses it; the decoder's own words go to the log, not on screen.
TEST_F(StudioTest, ADamagedPolicyIsToldWithItsKeptCopyUntilDismissed) {
    std::vector<std::filesystem::path> revealed;
    auto& fixture = makeFixture({.adjust = [&revealed](BrixStudioEnvironment& environment) {
        const std::filesystem::path folder = environment.store->baseDirectory();
        EXPECT_TRUE(TestSupport::writeEarlier(folder / "harbrix-policy.json", "{\"rules\": [ {\"name\": }"));
        environment.store = std::make_shared<BrixStoreService>(folder);
        environment.revealInFileManager = [&revealed](const std::filesystem::path& item) { revealed.push_back(item); };
    }});
    BrixStudioViewModel& model = fixture.viewModel();
    ASSERT_TRUE(model.keptPolicyCopy().has_value());
    const std::filesystem::path copy = *model.keptPolicyCopy();
    EXPECT_EQ(copy.parent_path(), fixture.policyDirectory());
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_FALSE(model.toastMessage().has_value()) << "no toast that goes after a few seconds";
    const auto logged = model.logger().recentEntries(20, JelkLogLevel::warn);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const JelkLogEntry& entry) {
        return entry.message.find(copy.filename().string()) != std::string::npos &&
               entry.message.find("line 1") != std::string::npos;
    })) << "the decoder's details are logged";

    MainBrixStudioView root(model);
    root.resize(studioWindowMinimumSize);
    root.show();
    QWidget* notice = root.policyNotice();
    ASSERT_TRUE(notice->isVisible());
    const auto labels = notice->findChildren<QLabel*>();
    const auto shown = [&] {
        QString all;
        for (const QLabel* label : labels) {
            all += jelkWithoutWrapBreaks(label->text()) + "\n";
        }
        return all;
    };
    EXPECT_TRUE(shown().contains("Your policy file could not be read. Harbrix is using the default policy."));
    EXPECT_FALSE(shown().contains("line 1")) << "no parser text on screen";
    auto* path = notice->findChild<QLabel*>(QStringLiteral("policyNoticePath"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(jelkWithoutWrapBreaks(path->text()), QString::fromStdString(copy.string()));
    EXPECT_TRUE(path->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(path->wordWrap());
    EXPECT_LE(path->geometry().right(), notice->width()) << "the whole path within the window";

    // Turkish, and still there after the time a toast would have gone.
    model.setLanguage(JelkLanguage::tr);
    EXPECT_TRUE(shown().contains("İlke dosyanız okunamadı. Harbrix varsayılan ilkeyi kullanıyor."));
    for (BrixManualStudioTimer* timer : fixture.timers()) {
        if (timer->isActive()) {
            timer->fire();
        }
    }
    fixture.settle();
    EXPECT_TRUE(notice->isVisible());

    auto* reveal = notice->findChild<QAbstractButton*>(QStringLiteral("revealPolicyCopy"));
    auto* dismiss = notice->findChild<QAbstractButton*>(QStringLiteral("dismissPolicyNotice"));
    ASSERT_NE(reveal, nullptr);
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(reveal->text(), "Klasörde Göster");
    QTest::mouseClick(reveal, Qt::LeftButton);
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{copy});
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(model.keptPolicyCopy().has_value());
}

// At its smallest the studio window still shows every tab title, header button and card in full, in English and
// Turkish: nothing is laid out wider than the window and cut at its edge.
TEST_F(StudioTest, TheSmallestWindowShowsEveryTabInFullInBothLanguages) {
    BrixStudioWindowController controller(vm(), nullptr);
    QMainWindow* window = controller.ensureWindow();
    for (const JelkLanguage language : {JelkLanguage::en, JelkLanguage::tr}) {
        vm().setLanguage(language);
        for (std::size_t tab = 0; tab < 5; ++tab) {
            vm().setSelectedTab(static_cast<BrixStudioTab>(tab));
            fixture().settle();
            window->resize(window->minimumSize());
            window->show();
            QCoreApplication::processEvents();
            const auto* root = window->centralWidget();
            SCOPED_TRACE(language.rawValue() + " tab " + std::to_string(tab));
            EXPECT_GE(window->minimumWidth(), studioWindowMinimumSize.width());
            EXPECT_GE(root->width(), root->minimumSizeHint().width());
            for (const QAbstractButton* button : static_cast<const MainBrixStudioView*>(root)->tabButtons()) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
                EXPECT_LE(button->mapTo(root, QPoint(button->width(), 0)).x(), root->width());
            }
        }
    }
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

// While the user writes a deny rule, the editor says what the kernel will do with it: nothing for a rule for one
// program that names no host, address or port; a block for every program once applied for one that does. A rule
// for every program, or an allow rule, needs no word.
TEST_F(StudioTest, RuleEditorSaysWhatTheKernelWillDoWithTheRule) {
    RuleEditorSheetView sheet(vm(), std::nullopt, {}, {});
    const auto pick = [](StudioSegmentedPicker* picker, int index) {
        picker->setSelectedIndex(index);
        emit picker->selectionChanged(index);
    };
    const QString programOnly = ruleKernelReachNote(BrixRuleKernelReach::programOnly, JelkLanguage::en);
    const QString everyProgram = ruleKernelReachNote(BrixRuleKernelReach::everyProgram, JelkLanguage::en);
    EXPECT_EQ(programOnly, "Not enforced by the kernel: rules for one program are judged and shown by Harbrix only.");
    EXPECT_TRUE(everyProgram.startsWith("Once applied, the packet filter blocks this host for every program"));
    struct Step {
        const char* name;
        std::function<void()> change;
        QString note; // empty: hidden
    };
    const Step steps[] = {
        {"any process, any host", [] {}, ""},
        {"one program, any host",
         [&] {
             typeInto(sheet.patternField(), "webfetch");
             pick(sheet.scopePicker(), 0);
         },
         programOnly},
        {"one program, an address",
         [&] {
             pick(sheet.scopePicker(), 2);
             typeInto(sheet.endpointField(), "203.0.113.12");
         },
         everyProgram},
        {"one program, a port on any host",
         [&] {
             pick(sheet.scopePicker(), 0);
             typeInto(sheet.portField(), "443");
         },
         everyProgram},
        {"allowed instead", [&] { pick(sheet.actionPicker(), 0); }, ""},
        {"denied for every process",
         [&] {
             pick(sheet.actionPicker(), 1);
             typeInto(sheet.patternField(), "*");
         },
         ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(sheet.kernelNote()->text(), step.note);
    }
    typeInto(sheet.patternField(), "webfetch");
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_EQ(sheet.kernelNote()->text(),
              QString::fromUtf8("Uygulandığında paket filtresi bu adresi yalnızca bu program için değil, tüm "
                                "programlar için engeller."));
}

} // namespace
