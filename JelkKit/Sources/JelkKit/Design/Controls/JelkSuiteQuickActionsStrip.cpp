/*
 * Offers one-press commands to the other apps of the suite as a row of chips that scrolls
 * sideways. makeModel decides which apps get a group and which chips each group holds, taking
 * counts from the two optional status records; the constructor turns that model into buttons once.
 * A press goes through trigger, which picks the command's route from the chip's delivery and
 * reports the outcome as one message to the feedback handler. With no other app present the strip
 * collapses to nothing and refuses to be shown.
 */
#include "JelkKit/Design/Controls/JelkSuiteQuickActionsStrip.h"

#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

namespace {

using Kind = JelkSuiteCommandKind;
using Delivery = JelkQuickActionDelivery;

// Held in a function-local static, so the colour is built on first use rather than during program
// start-up.
const QColor& coral() {
    static const QColor colour = jelkColor(255, 107, 129);
    return colour;
}

// The capsule of one chip; a plain button with only the platform's pressed effect.
class ChipButton final : public QAbstractButton {
public:
    // Copies the chip and the strip's sizes it needs, so the button keeps no reference to the
    // model it was made from.
    ChipButton(JelkQuickActionChipModel chip, const JelkQuickActionsStripModel& strip)
        : chip_(std::move(chip)), symbolSize_(strip.symbolSize),
          titleFont_(jelkSystemFont(strip.titleSize, QFont::DemiBold)), horizontalPadding_(strip.chipHorizontalPadding),
          verticalPadding_(strip.chipVerticalPadding) {
        // paintEvent draws chip_.title itself; the text set here gives the base class a label,
        // which accessibility tools read.
        setText(chip_.title);
        setToolTip(chip_.toolTip);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(this, &QAbstractButton::pressed, this, [this] { update(); });
        connect(this, &QAbstractButton::released, this, [this] { update(); });
    }
    const JelkQuickActionChipModel& chip() const { return chip_; }
    // Symbol, 5 point gap, title and padding at both ends. In the compact sizes a title 90 wide
    // gives 9.5 + 5 + 90 + 16 = 120.5, rounded up to 121. The size policy is fixed, so the row
    // never squeezes a chip and paintEvent needs no ellipsis.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(titleFont_);
        const double width = symbolSize_ + 5 + metrics.horizontalAdvance(chip_.title) + 2 * horizontalPadding_;
        const double height = std::max(symbolSize_, metrics.height()) + 2 * verticalPadding_;
        return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        // Set before anything is drawn, so a pressed chip dims its fill, border, symbol and title
        // together.
        painter.setOpacity(isDown() ? 0.7 : 1.0);
        jelkFillAndStrokeInside(painter, QRectF(rect()), height() / 2.0, chip_.fill, chip_.border);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // The painter does not mirror for right-to-left text, so the positions are worked out for
        // both directions. The compact chip 121 wide has its symbol at 8 and its title at 22.5;
        // mirrored, the symbol is at 103.5 and the title at 8.
        const double symbolX = rtl ? width() - horizontalPadding_ - symbolSize_ : horizontalPadding_;
        jelkPaintSymbol(painter, chip_.symbolName,
                        QRectF(symbolX, (height() - symbolSize_) / 2, symbolSize_, symbolSize_), chip_.foreground);
        painter.setFont(titleFont_);
        painter.setPen(chip_.foreground);
        const double textLeft = rtl ? horizontalPadding_ : horizontalPadding_ + symbolSize_ + 5;
        painter.drawText(QRectF(textLeft, 0, width() - 2 * horizontalPadding_ - symbolSize_ - 5, height()),
                         Qt::AlignVCenter | Qt::TextSingleLine, chip_.title);
    }

private:
    JelkQuickActionChipModel chip_;
    double symbolSize_;
    QFont titleFont_;
    double horizontalPadding_;
    double verticalPadding_;
};

} // namespace

// Presence comes in as a function rather than being looked up here, so the same inputs and answers
// give the same model, without a widget or a running app. A missing status record is valid input
// and only removes the counts and the chip that depends on them.
JelkQuickActionsStripModel
JelkSuiteQuickActionsStrip::makeModel(JelkSuiteApp currentApp, const std::optional<JelkVirtualMemorySummary>& vmSummary,
                                      const std::optional<MorvashLiveStatus>& morvashStatus, JelkLanguage language,
                                      bool compact, const std::function<bool(JelkSuiteApp)>& isPresent) {
    JelkQuickActionsStripModel model;
    model.compact = compact;
    // This list fixes the order of the groups. The current app is ruled out before isPresent is
    // asked, so the strip never offers an app commands to itself. Seen from thrennic with both
    // others present, the groups are vellamy, then morvash.
    for (JelkSuiteApp app : {JelkSuiteApp::vellamy, JelkSuiteApp::morvash, JelkSuiteApp::thrennic}) {
        if (app != currentApp && isPresent(app)) {
            model.groups.push_back(app);
        }
    }
    model.isEmpty = model.groups.empty();
    model.showsHeader = !compact && !model.isEmpty;
    model.headerTitle = jelkQText("Suite Actions", "Suite Hızlı İşlemler", language);
    // Only the compact layout sets sizes here; the regular one keeps the defaults the model was
    // created with.
    if (compact) {
        model.chipSpacing = 6;
        model.rowHorizontalInset = 2;
        model.rowVerticalInset = 0;
        model.symbolSize = 9.5;
        model.titleSize = 10;
        model.chipHorizontalPadding = 8;
        model.chipVerticalPadding = 4;
    }

    // One line of the chip table. fullOnly rows are dropped in the compact layout. The titles are
    // std::string because some are assembled with a count; the other texts are literals, so plain
    // pointers to them stay valid.
    struct Row {
        JelkSuiteApp group;
        bool fullOnly;
        std::string titleEnglish, titleTurkish;
        const char* symbol;
        QColor tint;
        bool emphasized;
        const char* tipEnglish;
        const char* tipTurkish;
        Kind kind;
        Delivery delivery;
        const char* successEnglish;
        const char* successTurkish;
    };
    // Rows are added for all three apps whatever the groups are, and filtered at the end. Within a
    // group, the order of the push_back calls is the order of the chips.
    std::vector<Row> rows;
    rows.push_back({JelkSuiteApp::vellamy, false, "Smart RAM Offload", "Akıllı RAM Aç", "bolt.fill",
                    JelkGlassTokens::accentViolet(), false, "Trigger Vellamy smart memory offload in the background",
                    "Arka planda Vellamy akıllı bellek rahatlatmayı çalıştır", Kind::vellamySmartOffload,
                    Delivery::background, "Sent Smart RAM Offload to Vellamy", "Vellamy Akıllı RAM Açma tetiklendi"});
    // Without a summary, or with no frozen app, there is nothing to thaw and the chip is left out
    // altogether. A count of 3 gives "Thaw Apps (3)".
    if (vmSummary && vmSummary->frozenAppCount >= 1) {
        const std::string n = std::to_string(vmSummary->frozenAppCount);
        rows.push_back({JelkSuiteApp::vellamy, false, "Thaw Apps (" + n + ")", "Donukları Uyandır (" + n + ")",
                        "sun.max.fill", JelkGlassTokens::warning(), false, "Resume all apps frozen by Vellamy",
                        "Vellamy tarafından dondurulan tüm uygulamaları uyandır", Kind::vellamyThawAll,
                        Delivery::background, "Sent Thaw All command to Vellamy",
                        "Vellamy tüm donukları uyandırma komutu gönderildi"});
    }
    rows.push_back({JelkSuiteApp::vellamy, true, "Virtual Disk Lab", "Sanal Disk Lab",
                    "externaldrive.badge.timemachine", JelkGlassTokens::accentViolet(), false,
                    "Open Vellamy Virtual Disk & mmap Pool Lab",
                    "Vellamy Sanal Disk ve Bellek Havuzu Laboratuvarını aç", Kind::vellamyOpenDiskLab, Delivery::window,
                    "Opening Vellamy Virtual Disk Lab", "Vellamy Sanal Disk Laboratuvarı açılıyor"});
    // The test for a status comes first, so the optional is read only when it holds a value.
    // Unlike the thaw chip, this one stays without a count: 2 gives an emphasized "Kill Frozen
    // (2)", while 0 or no status gives a plain "Kill Frozen".
    const bool problematic = morvashStatus && morvashStatus->problematicCount >= 1;
    const std::string p = problematic ? std::to_string(morvashStatus->problematicCount) : std::string();
    rows.push_back({JelkSuiteApp::morvash, false, problematic ? "Kill Frozen (" + p + ")" : "Kill Frozen",
                    problematic ? "Donmuşları Öldür (" + p + ")" : "Donmuşları Öldür", "xmark.octagon.fill",
                    JelkGlassTokens::danger(), problematic, "Terminate unresponsive or frozen apps via Morvash",
                    "Yanıt vermeyen/donmuş uygulamaları Morvash ile sonlandır", Kind::morvashAllFrozen,
                    Delivery::background, "Sent Kill All Frozen command to Morvash",
                    "Morvash'e donmuş uygulamaları öldürme komutu gönderildi"});
    rows.push_back({JelkSuiteApp::morvash, false, "Target Window", "Pencere Hedefle", "scope", coral(), false,
                    "Activate Morvash crosshair to click-kill any frozen window",
                    "Herhangi bir donmuş pencereyi tıklayıp öldürmek için Morvash nişangahını aç",
                    Kind::morvashOpenCrosshair, Delivery::overlay, "Morvash window targeter activated",
                    "Morvash pencere hedefleme nişangahı açıldı"});
    rows.push_back({JelkSuiteApp::morvash, false, "Quick Kill HUD", "Hızlı Öldür HUD", "bolt.circle.fill", coral(),
                    false, "Toggle Morvash floating Quick Kill HUD", "Morvash yüzen Hızlı Öldürme panelini aç/kapat",
                    Kind::morvashToggleQuickHUD, Delivery::overlay, "Toggled Morvash Quick HUD",
                    "Morvash Hızlı Öldür HUD açıldı/kapatıldı"});
    rows.push_back({JelkSuiteApp::morvash, true, "24h Usage", "24s Analiz", "chart.bar.xaxis", coral(), false,
                    "Open Morvash 24h CPU / RAM / Disk analytics", "Morvash 24 saatlik CPU / RAM / Disk analizini aç",
                    Kind::morvashOpenAnalytics24h, Delivery::window, "Opening Morvash 24h Analytics",
                    "Morvash 24 Saatlik Analiz açılıyor"});
    rows.push_back({JelkSuiteApp::thrennic, false, "Thrennic HUD", "Thrennic HUD", "rectangle.inset.topright.filled",
                    JelkGlassTokens::accentCyan(), false, "Show or hide the Thrennic floating desktop telemetry HUD",
                    "Thrennic masaüstü yüzen sensör HUD'unu aç/kapat", Kind::thrennicToggleHUD, Delivery::overlay,
                    "Toggled Thrennic Floating HUD", "Thrennic Masaüstü HUD açıldı/kapatıldı"});
    rows.push_back({JelkSuiteApp::thrennic, true, "Thermals & Fan", "Sıcaklık & Fan", "thermometer.medium",
                    JelkGlassTokens::accentCyan(), false, "Open Thrennic live thermal sensors, fan RPM & power view",
                    "Thrennic canlı sıcaklık sensörleri, fan RPM ve güç ekranını aç", Kind::thrennicOpenThermalsPower,
                    Delivery::window, "Opening Thrennic Thermals & Power", "Thrennic Sıcaklık ve Fan ekranı açılıyor"});

    // Walking the groups outside and the rows inside keeps each app's chips together in group
    // order. With vellamy and morvash as groups and nothing frozen, the regular layout gets 2 + 4
    // chips and the compact one 1 + 3.
    for (JelkSuiteApp group : model.groups) {
        for (const Row& row : rows) {
            if (row.group != group || (compact && row.fullOnly)) {
                continue;
            }
            JelkQuickActionChipModel chip;
            chip.title = jelkQText(row.titleEnglish, row.titleTurkish, language);
            chip.symbolName = row.symbol;
            chip.tint = row.tint;
            chip.isEmphasized = row.emphasized;
            chip.toolTip = jelkQText(row.tipEnglish, row.tipTurkish, language);
            chip.kind = row.kind;
            chip.target = row.group;
            chip.delivery = row.delivery;
            // Both languages travel with the chip, since the message is put together only when the
            // command has been sent or has reported back.
            chip.successEnglish = row.successEnglish;
            chip.successTurkish = row.successTurkish;
            // An emphasized chip gets a stronger fill and border in its own tint and a white
            // foreground; the others draw symbol and title in the tint itself.
            chip.fill = jelkWithOpacity(row.tint, row.emphasized ? 0.30 : 0.14);
            chip.border = jelkWithOpacity(row.tint, row.emphasized ? 0.65 : 0.32);
            chip.foreground = row.emphasized ? QColor(Qt::white) : row.tint;
            model.chips.push_back(std::move(chip));
        }
    }
    return model;
}

// Presence is asked here, while the model is being built, and the chips come from that answer;
// showing the strip again does not ask anew.
JelkSuiteQuickActionsStrip::JelkSuiteQuickActionsStrip(JelkSuiteApp currentApp,
                                                       std::optional<JelkVirtualMemorySummary> vmSummary,
                                                       std::optional<MorvashLiveStatus> morvashStatus,
                                                       JelkLanguage language, bool compact,
                                                       JelkSuiteFeedbackHandler onFeedback, QWidget* parent)
    : QWidget(parent), currentApp_(currentApp), language_(language), onFeedback_(std::move(onFeedback)),
      model_(makeModel(currentApp, vmSummary, morvashStatus, language, compact, JelkSuiteWidgetCommands::isPresent)) {
    setLayoutDirection(language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Returns before any row exists, so row_ stays unset and sizeHint has to allow for that. The
    // zero height and the ignored width keep the strip from claiming room, and the explicit hide
    // keeps it hidden when its parent is shown.
    if (model_.isEmpty) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(0);
        setVisible(false);
        return;
    }
    row_ = new QWidget;
    row_->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row_);
    layout->setSpacing(static_cast<int>(model_.chipSpacing));
    layout->setContentsMargins(static_cast<int>(model_.rowHorizontalInset), static_cast<int>(model_.rowVerticalInset),
                               static_cast<int>(model_.rowHorizontalInset), static_cast<int>(model_.rowVerticalInset));
    if (model_.showsHeader) {
        auto* header = new QWidget;
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, 2, 0);
        headerRow->setSpacing(5);
        headerRow->addWidget(new JelkSymbolView("square.grid.2x2.fill", 10, JelkGlassTokens::textMuted()));
        headerRow->addWidget(
            new JelkFittedText(model_.headerTitle, jelkSystemFont(10.5, QFont::Bold), JelkGlassTokens::textMuted()));
        header->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(header);
    }
    for (const JelkQuickActionChipModel& chip : model_.chips) {
        auto* button = new ChipButton(chip, model_);
        // The button is the sender, so the captured pointer is valid whenever this runs, and the
        // chip is read from the button's own copy.
        connect(button, &QAbstractButton::clicked, this, [this, button] { trigger(button->chip()); });
        layout->addWidget(button);
    }
    // Takes up the slack when the row is wider than its chips, keeping them together at the
    // leading end.
    layout->addStretch();
    auto* scroll = jelkBareScrollArea(Qt::Horizontal);
    // The scroll area takes ownership of the row here. The row's layout has to be in place before
    // this call, as Qt asks, or its contents may not show.
    scroll->setWidget(row_);
    // Needed a second time because QScrollArea::setWidget switches the background fill on, which
    // would cover what the strip paints behind the chips.
    row_->setAutoFillBackground(false);
    // Read after all chips are added, so the height is that of the finished row and nothing needs
    // to scroll vertically.
    scroll->setFixedHeight(row_->sizeHint().height());
    outer->addWidget(scroll);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// show() arrives here as well, so an empty strip stays hidden even when a host asks for it
// explicitly. Hiding always goes through.
void JelkSuiteQuickActionsStrip::setVisible(bool visible) {
    QWidget::setVisible(visible && !model_.isEmpty);
}

// Reports the full width of the row, not a minimum: given less, the strip shrinks and the chips
// scroll.
QSize JelkSuiteQuickActionsStrip::sizeHint() const {
    return row_ == nullptr ? QSize(0, 0) : row_->sizeHint();
}

// Only the layout with a header gets a backing surface; the compact strip lets its host's
// background show through.
void JelkSuiteQuickActionsStrip::paintEvent(QPaintEvent*) {
    if (!model_.showsHeader) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), JelkGlassTokens::surface1());
}

// The command is sent whether or not a feedback handler is set; the handler only decides if a
// message follows. Background chips report later from the command's result, the others at once
// from whether sending succeeded.
void JelkSuiteQuickActionsStrip::trigger(const JelkQuickActionChipModel& chip) {
    // What a message needs is taken now: the command outlives the strip and still reports to this callback.
    const JelkSuiteFeedbackHandler onFeedback = onFeedback_;
    const JelkLanguage language = language_;
    if (chip.delivery == JelkQuickActionDelivery::background) {
        // The callback captures copies only, neither this nor the chip, which is a reference into
        // a button that may be gone by the time the result arrives.
        JelkSuiteWidgetCommands::executeInBackground(
            chip.kind, currentApp_, chip.target,
            [onFeedback, language, target = chip.target, en = chip.successEnglish,
             tr = chip.successTurkish](const JelkSuiteCommandResult& result) {
                if (onFeedback) {
                    onFeedback(JelkSuiteWidgetCommands::backgroundMessage(result, en, tr, target, language));
                }
            });
        return;
    }
    // Window chips open a screen of the target app, so that app is brought forward. Overlay chips
    // leave the front app as it is.
    const bool bringToFront = chip.delivery == JelkQuickActionDelivery::window;
    const bool sent = JelkSuiteWidgetCommands::sendToWindow(chip.kind, currentApp_, chip.target, bringToFront);
    if (!onFeedback) {
        return;
    }
    // Success text is the chip's own, in the language noted above; a failed send names the target
    // app's failure instead.
    onFeedback(sent ? jelkQText(chip.successEnglish, chip.successTurkish, language)
                    : JelkSuiteWidgetCommands::sendFailureMessage(chip.target, language));
}
