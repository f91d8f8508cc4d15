#pragma once

// The whole content of the studio window: the header bar (brand, tab strip, test alert, pause and lockdown), the
// Panic Lockdown banner while the mode is lockdown, the notice while the kernel does not enforce the rules (with a
// button to the Enforcement tab where that tab can help) and a failed enforcement action's until dismissed, the notice
// of a policy file that could not be read (until the user dismisses it), the selected tab's view, and the view model's
// toast at the bottom. It presents the rule editor sheet while the view model's isRuleSheetPresented is set. It holds
// no state of its own: everything comes from the view model and every control calls it.

#include "HarbrixApp/ViewModels/BrixStudioTypes.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Localization/JelkReleaseLogReader.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <vector>

class BrixStudioViewModel;
class JelkButton;
class JelkToastBanner;
class EnforcementFailureNotice;
class KernelEnforcementNoticeBox;
class QAbstractButton;
class QHBoxLayout;
class QLabel;
class BrixElidedLabel;
class QVBoxLayout;
class QVariantAnimation;
class RuleEditorSheetView;

class MainBrixStudioView final : public QWidget {
public:
    explicit MainBrixStudioView(BrixStudioViewModel& viewModel, QWidget* parent = nullptr);
    ~MainBrixStudioView() override;

    // The fallback release history handed to the audit and settings tab: one record, built once.
    static const std::vector<JelkReleaseLogRecord>& defaultReleaseRecords();

    QColor accent() const { return accent_; }

    // The parts, for tests.
    QWidget* lockdownBanner() const { return banner_; }
    QWidget* policyNotice() const { return policyNotice_; }
    QWidget* tabContent() const { return content_; }
    JelkToastBanner* toast() const { return toast_; }
    // The tab buttons in tab order.
    const std::vector<QAbstractButton*>& tabButtons() const { return tabButtons_; }
    JelkButton* testAlertButton() const { return testAlert_; }
    JelkButton* pauseButton() const { return pause_; }
    JelkButton* lockdownButton() const { return lockdown_; }
    JelkButton* exitLockdownButton() const { return exitLockdown_; }
    QWidget* enforcementStrip() const { return enforcementStrip_; }
    JelkButton* openEnforcementButton() const { return openEnforcement_; }
    EnforcementFailureNotice* enforcementFailureNotice() const { return enforcementFailure_; }
    RuleEditorSheetView* ruleSheet() const { return sheet_; }

    // Enters Panic Lockdown, or returns to the mode before it.
    void toggleLockdown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildBanner();
    QWidget* buildEnforcementStrip();
    QWidget* buildPolicyNotice();
    void refreshPolicyNotice();
    void refresh();
    void showSelectedTab();
    void syncToast();
    void placeToast(double progress);
    void syncSheet();
    void rebuildVersionBadge();

    BrixStudioViewModel& viewModel_;
    QColor accent_;
    QVBoxLayout* column_ = nullptr;
    BrixElidedLabel* subtitle_ = nullptr;
    QHBoxLayout* titleRow_ = nullptr;
    QWidget* versionBadge_ = nullptr;
    std::vector<QAbstractButton*> tabButtons_;
    JelkButton* testAlert_ = nullptr;
    JelkButton* pause_ = nullptr;
    JelkButton* lockdown_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    JelkButton* exitLockdown_ = nullptr;
    QWidget* enforcementStrip_ = nullptr;
    KernelEnforcementNoticeBox* enforcementNotice_ = nullptr;
    JelkButton* openEnforcement_ = nullptr;
    EnforcementFailureNotice* enforcementFailure_ = nullptr;
    QWidget* policyNotice_ = nullptr;
    QLabel* policyNoticeTitle_ = nullptr;
    QLabel* policyNoticeDetail_ = nullptr;
    QLabel* policyNoticePath_ = nullptr;
    JelkButton* revealPolicyCopy_ = nullptr;
    JelkButton* dismissPolicyNotice_ = nullptr;
    QWidget* content_ = nullptr;
    BrixStudioTab shownTab_ = BrixStudioTab::liveRadar;
    // The language the shown tab was built in.
    JelkLanguage contentLanguage_ = JelkLanguage::en;
    JelkToastBanner* toast_ = nullptr;
    QVariantAnimation* toastAnimation_ = nullptr;
    double toastProgress_ = 0;
    QPointer<RuleEditorSheetView> sheet_;
    JelkBackgroundPicture ground_;
};
