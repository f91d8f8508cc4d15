/*
 * Builds the studio window's content once as a fixed column of header, banners and notices, then
 * keeps it in step with the view model. Controls do not redraw themselves: a click changes the
 * view model, whose change signals lead back to refresh(), showSelectedTab(), syncToast(),
 * syncSheet() or refreshPolicyNotice(), and these read the state afresh. The build functions leave
 * most texts empty, so refresh() has to run before the window is of use. The tab's view is thrown
 * away and made again when the tab or the language changes, while the toast floats above the
 * column, outside its layout, and is placed by hand.
 */
#include "HarbrixApp/Views/MainBrixStudioView.h"

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/BrixFillButton.h"
#include "HarbrixApp/Views/KernelEnforcementNotice.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixApp/Views/StudioTabViews.h"
#include "HarbrixApp/Views/StudioViewKit.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkVersionBadge.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkBrandMark.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainLabel.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Utilities/JelkAppVersion.h"
#include "JelkKit/Utilities/JelkBundle.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// One row of the tab strip: the tab it selects, its symbol and its title in English and Turkish.
// The strings are literals, so the copies held by the buttons stay valid.
struct TabEntry {
    BrixStudioTab tab;
    const char* symbol;
    const char* en;
    const char* tr;
};

// The order here is the order on screen. buildHeader() makes one button for each row and refresh()
// pairs button and row by index, so both must go on walking this table from its start.
constexpr TabEntry tabEntries[] = {
    {BrixStudioTab::liveRadar, "globe.americas.fill", "Live Radar", "Canlı Radar"},
    {BrixStudioTab::rulesProfiles, "list.bullet.rectangle.portrait.fill", "Rules & Packs", "Kurallar & Paketler"},
    {BrixStudioTab::appTrust, "checkmark.seal.fill", "App Trust", "Uygulama Güveni"},
    {BrixStudioTab::enforcement, "shield.lefthalf.filled", "Enforcement", "Yaptırım"},
    {BrixStudioTab::auditSettings, "clock.arrow.circlepath", "Audit & Settings", "Denetim & Ayarlar"},
};

// A tab of the strip: symbol and title, drawn selected (accent 0.28 with an accent 0.72 border) or not.
class TabButton final : public QAbstractButton {
public:
    // The title is not set here: refresh() gives the button its text in the current language, and
    // entry_ serves the drawing only for its symbol.
    TabButton(const TabEntry& entry, QColor accent) : entry_(entry), accent_(std::move(accent)) {
        setCursor(Qt::PointingHandCursor);
    }
    // Selection changes the font weight and with it the text's width, so the layout has to ask for
    // the size again; a repaint alone would leave the title in a box measured for the other
    // weight.
    void setSelected(bool selected) {
        selected_ = selected;
        updateGeometry();
        update();
    }
    bool isSelected() const { return selected_; }
    // Left inset 10, symbol 13, gap 5, the text, right inset 10 and 2 more for the border. A title
    // 60 wide gives 10 + 13 + 5 + 60 + 10 + 2 = 100, and the height is 13 + 14 + 2 = 29. The paint
    // code repeats these numbers, so change both together.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {10 + 13 + 5 + metrics.horizontalAdvance(text()) + 10 + 2, 13 + 2 * 7 + 2};
    }
    // Hides QWidget::font(), which is not virtual: inside this class, measuring and drawing both
    // get this font, while code that holds a plain QWidget pointer still gets the widget's own.
    QFont font() const { return jelkSystemFont(11.5, selected_ ? QFont::DemiBold : QFont::Medium); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        QColor fill = selected_ ? accent_ : JelkGlassTokens::surface1();
        QColor border = selected_ ? accent_ : JelkGlassTokens::borderSubtle();
        if (selected_) {
            fill.setAlphaF(0.28f);
            border.setAlphaF(0.72f);
        }
        jelkFillAndStrokeInside(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, fill, border);
        const QColor foreground = selected_ ? QColor(Qt::white) : JelkGlassTokens::textSecondary();
        jelkPaintSymbol(painter, entry_.symbol, QRectF(10, (height() - 13) / 2.0, 13, 13), foreground);
        painter.setFont(font());
        painter.setPen(foreground);
        // The text begins at 28 (10 + 13 + 5) and stops 10 short of the right edge. In a button
        // 100 wide that leaves 62 for a title measured at 60.
        painter.drawText(QRectF(10 + 13 + 5, 0, width() - 28 - 10, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    TabEntry entry_;
    QColor accent_;
    bool selected_ = false;
};

// A banner's ground: its colour at 0.28 (danger for the lockdown banner).
class BannerPanel final : public QWidget {
public:
    explicit BannerPanel(QColor colour = JelkGlassTokens::danger()) : colour_(std::move(colour)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor fill = colour_;
        fill.setAlphaF(0.28f);
        painter.fillRect(rect(), fill);
    }

private:
    QColor colour_;
};

} // namespace

const std::vector<JelkReleaseLogRecord>& MainBrixStudioView::defaultReleaseRecords() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for whoever holds it.
    static const std::vector<JelkReleaseLogRecord> records = [] {
        JelkReleaseLogRecord record;
        record.timestamp = "2026-11-22T22:00:00+03:00";
        record.app = "Harbrix";
        record.fromVersion = "0.0.0";
        record.toVersion = "1.0.0";
        record.fromBuild = 0;
        record.toBuild = 100;
        record.bumpKind = "major";
        record.section = "Added";
        record.summary = "Initial production release of Harbrix for Linux (Deep Emerald Glass).";
        record.details = {
            "A floating deep-emerald connection alert with scope and lifetime choices and freeze-on-deny.",
            "A deterministic rule evaluator ranked by specificity, with IPv4 and IPv6 CIDR matching, profile "
            "scoping, package signature checks and Panic Lockdown.",
            "An offline classifier of regions and providers, a radar of telemetry and crypto-miner destinations, "
            "and an interactive world map of connections.",
            "Five curated privacy rule packs and two-way import and export of .lsrules rule groups.",
            "An enforcement centre in four layers: a process guard, the application firewall, an isolated "
            "packet-filter anchor with an nft -c validator, and a content-filter extension target.",
        };
        record.gitCommit = "";
        return std::vector<JelkReleaseLogRecord>{record};
    }();
    return records;
}

MainBrixStudioView::MainBrixStudioView(BrixStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel),
      accent_(JelkProductPalette(JelkProductPalette::deepEmerald).accentColor()) {
    // Widgets stack in the order they are added: header, divider, lockdown banner, enforcement
    // strip, policy notice, then the tab's view, which showSelectedTab() appends last. Insert new
    // notices before that call so that they stay above the tab.
    column_ = studioColumn(0, this);
    column_->addWidget(buildHeader());
    column_->addWidget(jelkDivider());
    banner_ = buildBanner();
    column_->addWidget(banner_);
    column_->addWidget(buildEnforcementStrip());
    policyNotice_ = buildPolicyNotice();
    column_->addWidget(policyNotice_);

    // Made before the first showSelectedTab(), which raises it, and never added to column_: it
    // lies over the tab and takes no room from it.
    toast_ = new JelkToastBanner(QString(), false, this);
    toast_->hide();
    toastAnimation_ = new QVariantAnimation(this);
    toastAnimation_->setDuration(200);
    toastAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(toastAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { placeToast(value.toDouble()); });
    // Runs at the end of a slide in either direction. After sliding in, the message is still set
    // and the toast stays; after sliding out it is gone and the toast is hidden. Asking the view
    // model, not the direction, also keeps a toast whose message came back in the meantime.
    connect(toastAnimation_, &QVariantAnimation::finished, this, [this] {
        if (!viewModel_.toastMessage()) {
            toast_->hide();
        }
    });

    connect(&viewModel_, &BrixStudioViewModel::selectedTabChanged, this, [this] { showSelectedTab(); });
    // Text and error look are two properties with two signals. Either one reads both again, so the
    // toast ends up right whichever is set first.
    connect(&viewModel_, &BrixStudioViewModel::toastMessageChanged, this, [this] { syncToast(); });
    connect(&viewModel_, &BrixStudioViewModel::toastIsErrorChanged, this, [this] { syncToast(); });
    connect(&viewModel_, &BrixStudioViewModel::isRuleSheetPresentedChanged, this, [this] { syncSheet(); });
    connect(&viewModel_, &BrixStudioViewModel::keptPolicyCopyChanged, this, [this] { refreshPolicyNotice(); });
    connect(&viewModel_, &BrixStudioViewModel::unreadPolicyFileChanged, this, [this] { refreshPolicyNotice(); });
    // Qt calls slots in the order they were connected, so on a tab change showSelectedTab() has
    // swapped the view before refresh() redraws the strip.
    for (auto signal : {&BrixStudioViewModel::settingsChanged, &BrixStudioViewModel::languageChanged,
                        &BrixStudioViewModel::isLiveMonitoringPausedChanged, &BrixStudioViewModel::selectedTabChanged,
                        &BrixStudioViewModel::pfStatusChanged, &BrixStudioViewModel::enforcementFailureChanged}) {
        connect(&viewModel_, signal, this, [this] { refresh(); });
    }
    connect(&viewModel_, &BrixStudioViewModel::languageChanged, this, [this] {
        rebuildVersionBadge();
        // The tab view draws in the new language from scratch. The language is republished with every settings
        // change: an unchanged one keeps the tab, its scroll position and its presentation state.
        if (content_ && viewModel_.language() == contentLanguage_) {
            return;
        }
        shownTab_ = viewModel_.selectedTab();
        // The pointer must be cleared after the delete: showSelectedTab() returns early while
        // content_ is set and the tab is unchanged, and otherwise deletes content_ itself.
        delete content_;
        content_ = nullptr;
        showSelectedTab();
    });
    // Signals report only later changes, so whatever the view model already holds, such as a
    // waiting toast or an open rule sheet, is picked up here once.
    showSelectedTab();
    refresh();
    syncToast();
    syncSheet();
}

MainBrixStudioView::~MainBrixStudioView() {
    // An open sheet goes first, while the members its callbacks reach through this view still
    // exist. The QPointer is null if the sheet is already gone, and deleting null does nothing.
    delete sheet_;
}

// Two lines: a row with brand, tab strip and actions, and the subtitle beneath it. It also fills
// tabButtons_, titleRow_ and the button members that refresh() uses without checking them for
// null.
QWidget* MainBrixStudioView::buildHeader() {
    auto* header = new QWidget;
    QVBoxLayout* column = studioColumn(1, header);
    column->setContentsMargins(78, 12, 18, 12);
    QHBoxLayout* row = studioRow(12);
    column->addLayout(row);

    QHBoxLayout* brand = studioRow(10);
    brand->addWidget(new JelkBrandMark(25, JelkBrandMarkStyle::currentApp()));
    QHBoxLayout* titleRow = studioRow(8);
    titleRow->addWidget(
        studioLabel(QStringLiteral("Harbrix"), jelkSystemFont(16, QFont::Bold), JelkGlassTokens::textPrimary()));
    // Must be set before the badge is built, because rebuildVersionBadge() adds the badge to this
    // row.
    titleRow_ = titleRow;
    rebuildVersionBadge();
    brand->addLayout(titleRow);
    row->addLayout(brand);
    row->addSpacing(8);
    // This stretch and the equal one after the strip share the spare width, which holds the strip
    // midway between the brand and the actions.
    row->addStretch(1);
    // The subtitle runs under the whole bar, beneath the title: beside the tab strip it had a fifth of the default
    // window's width, too little for either language. It is cut with an ellipsis only in a window narrower still.
    subtitle_ = studioElidedLabel(jelkSystemFont(11), JelkGlassTokens::textSecondary());
    subtitle_->setObjectName(QStringLiteral("headerSubtitle"));
    // Ignored takes the text's length out of the layout's minimum width, so a long subtitle is
    // shortened and does not keep the window from getting narrower.
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QHBoxLayout* subtitleRow = studioRow(0);
    // The brand mark's 25 and the brand row's spacing of 10: the subtitle starts 35 in, right
    // under the title.
    subtitleRow->addSpacing(25 + 10);
    subtitleRow->addWidget(subtitle_, 1);
    column->addLayout(subtitleRow);

    QHBoxLayout* strip = studioRow(5);
    for (const TabEntry& entry : tabEntries) {
        auto* button = new TabButton(entry, accent_);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The click leaves the button's look alone; it is drawn selected only when refresh() finds
        // its tab selected in the view model.
        connect(button, &QAbstractButton::clicked, this, [this, tab = entry.tab] { viewModel_.setSelectedTab(tab); });
        strip->addWidget(button);
        tabButtons_.push_back(button);
    }
    row->addLayout(strip);
    row->addSpacing(8);
    row->addStretch(1);

    QHBoxLayout* actions = studioRow(7);
    testAlert_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    testAlert_->setSymbolName("bell.badge.fill");
    pause_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    lockdown_ = new JelkButton(QString(), JelkPrimaryButtonStyle{});
    // Fixed sizes keep the buttons at their size hints, so the spare width goes to the two
    // stretches.
    for (JelkButton* button : {testAlert_, pause_, lockdown_}) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    actions->addWidget(testAlert_);
    actions->addWidget(pause_);
    actions->addWidget(lockdown_);
    row->addLayout(actions);

    connect(testAlert_, &QAbstractButton::clicked, this, [this] { viewModel_.triggerSimulatedAlertHUD(); });
    connect(pause_, &QAbstractButton::clicked, this,
            [this] { viewModel_.setIsLiveMonitoringPaused(!viewModel_.isLiveMonitoringPaused()); });
    connect(lockdown_, &QAbstractButton::clicked, this, [this] { toggleLockdown(); });
    return header;
}

// Text and visibility come from refresh(), which shows the banner only in lockdown mode. That is
// why its exit button can use the plain toggle: while the button can be clicked, toggling means
// leaving.
QWidget* MainBrixStudioView::buildBanner() {
    auto* banner = new BannerPanel;
    QHBoxLayout* row = studioRow(10, banner);
    row->setContentsMargins(18, 8, 18, 8);
    row->addWidget(studioSymbol("lock.shield.fill", 14, JelkGlassTokens::danger()));
    bannerText_ = studioLabel(QString(), jelkSystemFont(12, QFont::DemiBold), Qt::white);
    bannerText_->setWordWrap(true);
    row->addWidget(bannerText_, 1);
    exitLockdown_ = new JelkButton(QString(), JelkGlassButtonStyle{true});
    row->addWidget(exitLockdown_);
    connect(exitLockdown_, &QAbstractButton::clicked, this, [this] { toggleLockdown(); });
    return banner;
}

// The kernel's enforcement notice over the tabs, with a button that opens the tab where the anchor is applied, and
// under it the failure of an enforcement action until the user dismisses it.
QWidget* MainBrixStudioView::buildEnforcementStrip() {
    enforcementStrip_ = new QWidget;
    enforcementStrip_->setObjectName(QStringLiteral("studioEnforcementStrip"));
    QVBoxLayout* column = studioColumn(6, enforcementStrip_);
    column->setContentsMargins(18, 8, 18, 0);
    QHBoxLayout* row = studioRow(10);
    column->addLayout(row);
    enforcementFailure_ = new EnforcementFailureNotice;
    column->addWidget(enforcementFailure_);
    // Dismissing clears the failure in the view model instead of hiding the notice here; otherwise
    // the next refresh() would bring it back.
    connect(enforcementFailure_->dismissButton(), &QAbstractButton::clicked, this,
            [this] { viewModel_.setEnforcementFailure(std::nullopt); });
    enforcementNotice_ = new KernelEnforcementNoticeBox(11.5, QFont::DemiBold);
    row->addWidget(enforcementNotice_, 1);
    openEnforcement_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    openEnforcement_->setObjectName(QStringLiteral("studioOpenEnforcement"));
    openEnforcement_->setSymbolName("shield.lefthalf.filled");
    row->addWidget(openEnforcement_, 0, Qt::AlignVCenter);
    connect(openEnforcement_, &QAbstractButton::clicked, this,
            [this] { viewModel_.setSelectedTab(BrixStudioTab::enforcement); });
    // Hidden until refresh() finds that at least one of the two notices inside has something to
    // show.
    enforcementStrip_->hide();
    return enforcementStrip_;
}

// One notice serves two situations, a policy file not read yet and an unreadable one kept as a
// copy. refreshPolicyNotice() picks the texts and decides whether the buttons appear.
QWidget* MainBrixStudioView::buildPolicyNotice() {
    auto* notice = new BannerPanel(JelkGlassTokens::warning());
    notice->setObjectName(QStringLiteral("policyNotice"));
    QHBoxLayout* row = studioRow(10, notice);
    row->setContentsMargins(18, 8, 18, 8);
    row->addWidget(studioSymbol("exclamationmark.triangle.fill", 14, JelkGlassTokens::warning()), 0, Qt::AlignTop);
    QVBoxLayout* text = studioColumn(3);
    policyNoticeTitle_ = studioLabel(QString(), jelkSystemFont(12, QFont::DemiBold), Qt::white);
    policyNoticeTitle_->setWordWrap(true);
    policyNoticeDetail_ = studioLabel(QString(), jelkSystemFont(11), JelkGlassTokens::textSecondary());
    policyNoticeDetail_->setWordWrap(true);
    // The whole path, wrapped where it must be, to be read and copied: the user may want to mend that file.
    policyNoticePath_ = jelkWrapAnywhereLabel(QString(), jelkMonospacedFont(11), JelkGlassTokens::textPrimary());
    policyNoticePath_->setObjectName(QStringLiteral("policyNoticePath"));
    policyNoticePath_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A long path would otherwise set a minimum width for the whole window; this way it wraps into
    // the width there is.
    policyNoticePath_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->addWidget(policyNoticeTitle_);
    text->addWidget(policyNoticeDetail_);
    text->addWidget(policyNoticePath_);
    row->addLayout(text, 1);
    revealPolicyCopy_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    revealPolicyCopy_->setObjectName(QStringLiteral("revealPolicyCopy"));
    revealPolicyCopy_->setSymbolName("folder");
    dismissPolicyNotice_ = new JelkButton(QString(), JelkGlassButtonStyle{false});
    dismissPolicyNotice_->setObjectName(QStringLiteral("dismissPolicyNotice"));
    for (JelkButton* button : {revealPolicyCopy_, dismissPolicyNotice_}) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(button, 0, Qt::AlignTop);
    }
    connect(revealPolicyCopy_, &QAbstractButton::clicked, this, [this] { viewModel_.revealKeptPolicyCopy(); });
    // An empty value clears the kept copy in the view model, and refreshPolicyNotice() hides the
    // notice when no unread file is waiting either.
    connect(dismissPolicyNotice_, &QAbstractButton::clicked, this, [this] { viewModel_.setKeptPolicyCopy({}); });
    return notice;
}

// Called by the two policy signals and by every refresh(), so the text also follows a change of
// language.
void MainBrixStudioView::refreshPolicyNotice() {
    const auto& copy = viewModel_.keptPolicyCopy();
    const auto& unread = viewModel_.unreadPolicyFile();
    policyNotice_->setVisible(copy.has_value() || unread.has_value());
    const JelkLanguage language = viewModel_.language();
    const auto t = [language](std::string_view en, std::string_view tr) { return jelkQText(en, tr, language); };
    // Until the file is read there is nothing to show or dismiss: the notice goes once Harbrix has read it.
    revealPolicyCopy_->setVisible(!unread);
    dismissPolicyNotice_->setVisible(!unread);
    // The unread file comes first when both values are set. Once it has been read and the value is
    // cleared, the notice of the kept copy takes its place, with its buttons, if that copy is
    // still set.
    if (unread) {
        policyNoticeTitle_->setText(t("Your policy file keeps changing, so Harbrix has not read it yet.",
                                      "İlke dosyanız değişip duruyor; Harbrix onu henüz okuyamadı."));
        policyNoticeDetail_->setText(
            t("Another program is writing it. Harbrix reads it again once it stops changing; until then your rules "
              "are not in force and nothing is written over the file:",
              "Onu başka bir program yazıyor. Harbrix dosya değişmeyi bırakınca onu yeniden okuyacak; o zamana dek "
              "kurallarınız yürürlükte değil ve dosyanın üzerine hiçbir şey yazılmıyor:"));
        jelkSetWrapAnywhereText(policyNoticePath_, jelkPlainText(unread->string()));
        return;
    }
    // Neither value is set and the notice is already hidden, so its old texts may stay. Past this
    // point copy holds a path and can be dereferenced.
    if (!copy) {
        return;
    }
    policyNoticeTitle_->setText(t("Your policy file could not be read. Harbrix is using the default policy.",
                                  "İlke dosyanız okunamadı. Harbrix varsayılan ilkeyi kullanıyor."));
    policyNoticeDetail_->setText(t("Your rules and settings are in the unreadable file, kept unchanged as:",
                                   "Kurallarınız ve ayarlarınız okunamayan dosyada; dosya değiştirilmeden şu adla "
                                   "saklandı:"));
    jelkSetWrapAnywhereText(policyNoticePath_, jelkPlainText(copy->string()));
    revealPolicyCopy_->setText(t("Show in Folder", "Klasörde Göster"));
    dismissPolicyNotice_->setText(t("Dismiss", "Kapat"));
}

void MainBrixStudioView::rebuildVersionBadge() {
    // The badge takes its language when built: a change of language builds it again in place.
    const JelkAppVersion version = JelkAppVersion::current(JelkBundle::main(), "1.0.0", "100");
    auto* badge = new JelkVersionBadgeButton("Harbrix", version, &viewModel_.logger(), JelkProductPalette::deepEmerald,
                                             viewModel_.language(), false, true);
    // The first call comes from buildHeader(), when there is no badge yet, and appends it after
    // the title. Later calls come with each languageChanged signal, even one that repeats the same
    // language.
    if (versionBadge_) {
        titleRow_->replaceWidget(versionBadge_, badge);
        delete versionBadge_;
    } else {
        titleRow_->addWidget(badge);
    }
    versionBadge_ = badge;
}

// Shared by the header's button and the banner's. This view does not remember the earlier mode:
// the view model supplies the one to return to.
void MainBrixStudioView::toggleLockdown() {
    if (viewModel_.settings().operationMode == FirewallOperationMode::lockdown) {
        viewModel_.setOperationMode(viewModel_.lastModeBeforeLockdownValue());
    } else {
        viewModel_.setOperationMode(FirewallOperationMode::lockdown);
    }
}

// Writes the whole state anew at each call, whichever signal caused it, so it can run any number
// of times. It only reads the view model; setting a value from here could raise a signal that
// calls it again.
void MainBrixStudioView::refresh() {
    const JelkLanguage language = viewModel_.language();
    const auto t = [language](std::string_view en, std::string_view tr) { return jelkQText(en, tr, language); };
    subtitle_->setText(t("Interactive App Firewall · Signature Guard · Telemetry Radar",
                         "Etkileşimli Uygulama Güvenlik Duvarı · İmza Kalkanı · Telemetri Radarı"));
    for (std::size_t index = 0; index < tabButtons_.size(); ++index) {
        // The cast holds because buildHeader() puts nothing but TabButton objects into
        // tabButtons_, one for each row of tabEntries and in the same order.
        auto* button = static_cast<TabButton*>(tabButtons_[index]);
        button->setText(t(tabEntries[index].en, tabEntries[index].tr));
        button->setSelected(tabEntries[index].tab == viewModel_.selectedTab());
    }
    // This only spells out the keys for the tooltip; changing it here does not change a shortcut.
    const QString testKeys = studioKeyText(Qt::CTRL | Qt::ALT | Qt::Key_T);
    testAlert_->setToolTip(t("Test Floating Connection Alert HUD", "Yüzen Bağlantı Uyarı HUD'unu Test Et") + " (" +
                           testKeys + ")");
    const bool paused = viewModel_.isLiveMonitoringPaused();
    pause_->setSymbolName(paused ? "play.fill" : "pause.fill");
    pause_->setActive(paused);
    pause_->setToolTip(paused ? t("Resume Live Monitoring", "Canlı İzlemeyi Devam Ettir")
                              : t("Pause Live Monitoring", "Canlı İzlemeyi Duraklat"));
    // The one test behind the lockdown button's text and symbol and the banner's visibility, so
    // they cannot disagree.
    const bool locked = viewModel_.settings().operationMode == FirewallOperationMode::lockdown;
    lockdown_->setText(locked ? t("Locked", "Kilitli") : t("Lockdown", "Tam Kilit"));
    lockdown_->setSymbolName(locked ? "lock.shield.fill" : "lock.open.fill");
    lockdown_->setToolTip(t("Toggle Panic Lockdown Mode", "Tam Kilit Modunu Aç/Kapat") + " (" +
                          studioKeyText(Qt::CTRL | Qt::ALT | Qt::Key_L) + ")");
    // The banner names the platform's packet filter as the enforcement tab does.
    bannerText_->setText(t("PANIC LOCKDOWN ACTIVE — All non-loopback outbound traffic is marked blocked. Apply the "
                           "packet-filter anchor in Enforcement to drop kernel packets immediately.",
                           "TAM KİLİT (LOCKDOWN) AKTİF — Localhost dışındaki tüm giden trafik engelli işaretlendi. "
                           "Çekirdek düzeyinde paket düşürmek için Yaptırım sekmesinden paket filtresi kalkanını "
                           "uygulayın."));
    exitLockdown_->setText(t("Exit Lockdown", "Kilitten Çık"));
    banner_->setVisible(locked);
    // Must run before the lines below, which ask whether the notice is hidden after this status.
    enforcementNotice_->showStatus(viewModel_.pfStatus(), language);
    openEnforcement_->setText(t("Open Enforcement", "Yaptırım'ı Aç"));
    // The button appears only if its tab is not already open, the notice is showing and this
    // status is one that the tab can help with.
    openEnforcement_->setVisible(viewModel_.selectedTab() != BrixStudioTab::enforcement &&
                                 !enforcementNotice_->isHidden() &&
                                 kernelEnforcementNoticeOpensTab(viewModel_.pfStatus()));
    enforcementFailure_->showFailure(viewModel_.enforcementFailure(), language);
    // isHidden() tells whether the notice itself was hidden. isVisible() would also be false while
    // the strip around it is hidden, and the strip could then never come back.
    enforcementStrip_->setVisible(!enforcementNotice_->isHidden() || !enforcementFailure_->isHidden());
    refreshPolicyNotice();
}

// Does nothing if the tab's view is already up. The test of content_ matters on the first call:
// shownTab_ starts as liveRadar, so comparing tabs alone would leave that tab unbuilt.
void MainBrixStudioView::showSelectedTab() {
    const BrixStudioTab tab = viewModel_.selectedTab();
    if (content_ && tab == shownTab_) {
        return;
    }
    // The old tab's view goes, with its presentation state; the new one starts from its defaults.
    delete content_;
    shownTab_ = tab;
    // Recorded with each new view, so that the languageChanged handler can tell a real change from
    // a repeated one.
    contentLanguage_ = viewModel_.language();
    // A new tab needs a case here as well as a row in tabEntries, since content_ is used straight
    // after the switch.
    switch (tab) {
    case BrixStudioTab::liveRadar:
        content_ = makeLiveRadarTabView(viewModel_, accent_, this);
        break;
    case BrixStudioTab::rulesProfiles:
        content_ = makeRulesAndProfilesTabView(viewModel_, accent_, this);
        break;
    case BrixStudioTab::appTrust:
        content_ = makeAppTrustTabView(viewModel_, accent_, this);
        break;
    case BrixStudioTab::enforcement:
        content_ = makeEnforcementTabView(viewModel_, accent_, this);
        break;
    case BrixStudioTab::auditSettings:
        content_ = makeAuditSettingsTabView(viewModel_, accent_, defaultReleaseRecords(), this);
        break;
    }
    content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The only stretch in the column: the tab's view takes all the height that the header and the
    // visible notices leave.
    column_->addWidget(content_, 1);
    content_->show();
    // A newly made child lies above its older siblings, so without this the tab's view would cover
    // a toast that is showing.
    toast_->raise();
}

// Brings the toast in line with the message: a new one slides in, a cleared one slides out, and
// both start from where the toast is now. While the window is not visible the steps are skipped
// and the end state is set at once.
void MainBrixStudioView::syncToast() {
    const auto& message = viewModel_.toastMessage();
    if (message) {
        toast_->setMessage(QString::fromStdString(*message), viewModel_.toastIsError());
        toast_->adjustSize();
        toast_->show();
        toast_->raise();
        if (!isVisible()) {
            placeToast(1.0);
        } else if (toastProgress_ < 1.0) {
            // start() does nothing on a running animation, so it is stopped first. A message that
            // arrives when a leaving toast is at 0.4 turns it round there: it runs from 0.4 to 1.0
            // without a jump.
            toastAnimation_->stop();
            toastAnimation_->setStartValue(toastProgress_);
            toastAnimation_->setEndValue(1.0);
            toastAnimation_->start();
        } else {
            // Already fully in, so there is no slide, but the new text may have another size and
            // the toast has to be centred again.
            placeToast(1.0);
        }
    } else if (!isVisible()) {
        toastAnimation_->stop();
        toastProgress_ = 0;
        toast_->hide();
    } else if (!toast_->isHidden()) {
        // The toast is not hidden here, so it keeps its last text while it leaves; the animation's
        // finished handler hides it at the end.
        toastAnimation_->stop();
        toastAnimation_->setStartValue(toastProgress_);
        toastAnimation_->setEndValue(0.0);
        toastAnimation_->start();
    }
}

void MainBrixStudioView::placeToast(double progress) {
    // Kept so that a reversed slide or a resize goes on from this point.
    toastProgress_ = progress;
    const QSize size = toast_->sizeHint();
    // The widget is larger than the capsule by its shadow, so the lower margin is added back below
    // to measure the gap from the capsule's own edge.
    const QMargins shadow = JelkToastBanner::shadowMargins();
    // Fully in: the capsule's bottom 22 points above the window's; out: below the bottom edge.
    const double inY = height() - 22 - size.height() + shadow.bottom();
    const double outY = height();
    // In a window 700 high, with a toast 60 high and a lower shadow of 20, inY is 700 - 22 - 60 +
    // 20 = 638 and outY is 700. Progress 0.5 gives 669, halfway between.
    const int y = static_cast<int>(outY + (inY - outY) * progress);
    toast_->setGeometry((width() - size.width()) / 2, y, size.width(), size.height());
    // It fades as it slides: clear when in, gone when out.
    toast_->setOpacity(progress);
}

void MainBrixStudioView::syncSheet() {
    if (viewModel_.isRuleSheetPresented()) {
        // A repeated signal must not open a second sheet over the first and lose what was typed
        // there.
        if (sheet_) {
            return;
        }
        sheet_ = new RuleEditorSheetView(
            viewModel_, viewModel_.editingRule(),
            [this](const BrixRule& rule) {
                // The rule is stored first and the flag cleared after it. Clearing the flag is
                // what closes the sheet, by way of its signal and this same function.
                viewModel_.upsertRule(rule);
                viewModel_.setIsRuleSheetPresented(false);
            },
            [this] { viewModel_.setIsRuleSheetPresented(false); }, this);
        sheet_->open();
    } else if (sheet_) {
        // Closing often starts inside one of the sheet's own callbacks, so the sheet must outlive
        // this call: it is hidden now and deleted later from the event loop. sheet_ is cleared
        // first, so a new sheet can open before the old one is gone.
        RuleEditorSheetView* closing = sheet_;
        sheet_ = nullptr;
        closing->hide();
        closing->deleteLater();
    }
}

void MainBrixStudioView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const Qt::LayoutDirection direction = layoutDirection();
    // The layout direction is passed as a number beside the callback that paints with it; the two
    // must stay the same value.
    ground_.draw(painter, *this, event->region(), static_cast<std::size_t>(direction),
                 [direction](QPainter& onPicture, const QRectF& area) {
                     JelkGroundBackground::paint(onPicture, area, JelkProductPalette::deepEmerald, direction);
                 });
}

void MainBrixStudioView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout moves the toast, so it is placed again for the new size. Using the stored progress
    // keeps a toast that is halfway through its slide at the same stage.
    if (!toast_->isHidden()) {
        placeToast(toastProgress_);
    }
}
