/*
 * Turns one offload progress record into a banner in two steps. makeModel, which touches no
 * widget, works out the texts, colours, sizes, step pills and which button to offer; the
 * constructor then builds the child widgets once from that model, and paintEvent tints the card
 * behind them. The accent colour chosen from the record runs through the badge, the percentage,
 * the bar, the active pill and the card. Button presses go straight to the two callbacks the host
 * handed in.
 */
#include "JelkKit/Design/Controls/JelkOffloadProgressBanner.h"

#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

double heldFraction(double fraction) {
    return std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
}

// One step pill: icon and title centred on a capsule as wide as its cell.
class StepPill final : public QWidget {
public:
    // Expanding across and fixed in height, so a pill fills the width of its grid cell but stays
    // one text line tall.
    explicit StepPill(JelkOffloadStepPillModel pill) : pill_(std::move(pill)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Width is the 9.5 point icon, a 4 point gap, the title and 7 points of padding at each end;
    // height is the text plus 3 points above and below. Rounding up keeps a fraction of a point
    // from costing the title its last letter.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        const double width = 9.5 + 4 + metrics.horizontalAdvance(pill_.title) + 14;
        return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 6)));
    }
    // Hides QWidget::font(), which is not virtual: code in this class gets the pill's font, while
    // a call through a QWidget pointer gets the widget's own. sizeHint and paintEvent must both
    // use this one, or the measured and drawn widths drift apart.
    QFont font() const { return jelkSystemFont(9.5, pill_.isSemibold ? QFont::DemiBold : QFont::Normal); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.fillPath(jelkCapsule(QRectF(rect())), jelkWithOpacity(pill_.color, pill_.fillOpacity));
        const QFont labelFont = font();
        const QFontMetricsF metrics(labelFont);
        // 14 is the padding of both ends and 13.5 the icon with its gap, so a pill 135 wide leaves
        // 107.5 for the title before it is shortened with an ellipsis. The floor of 0 covers a
        // pill narrower than its fixed parts.
        const QString title = metrics.elidedText(pill_.title, Qt::ElideRight, std::max(0.0, width() - 14 - 13.5));
        const double used = 9.5 + 4 + metrics.horizontalAdvance(title);
        // Icon and title are centred as one block, never closer than 7 points to the leading end.
        // With a width of 135 and a title of 80, used is 93.5 and left 20.75: the icon starts at
        // 20.75 and the text at 34.25. Right to left, the icon starts at 104.75 and the text at
        // 20.75.
        const double left = std::max(7.0, (width() - used) / 2);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const double iconX = rtl ? width() - left - 9.5 : left;
        jelkPaintSymbol(painter, pill_.symbolName, QRectF(iconX, (height() - 9.5) / 2, 9.5, 9.5), pill_.color);
        painter.setFont(labelFont);
        painter.setPen(pill_.color);
        const double textX = rtl ? width() - left - used : left + 13.5;
        // The extra point of width leaves room for rounding in the text measurement, so an exactly
        // fitting title is not clipped.
        painter.drawText(QRectF(textX, 0, used - 13.5 + 1, height()), Qt::AlignVCenter | Qt::TextSingleLine, title);
    }

private:
    JelkOffloadStepPillModel pill_;
};

QWidget* label(const QString& value, const QFont& font, const QColor& colour) {
    return new JelkFittedText(value, font, colour);
}

} // namespace

// The completed test comes first, so a finished run is shown as a success even if its record still
// carries critical or warning pressure.
QColor JelkOffloadProgressBanner::accentColor(const VellamyOffloadLiveProgress& progress) {
    if (progress.isCompletedSummary) {
        return JelkGlassTokens::success();
    }
    if (progress.livePressure == "critical") {
        return JelkGlassTokens::danger();
    }
    if (progress.livePressure == "warning") {
        return JelkGlassTokens::warning();
    }
    return JelkGlassTokens::accentViolet();
}

// Holding the fraction before the multiplication bounds the result to 0…100 and keeps NaN away
// from llround. For example, 0.125 becomes 12.5 and then 13.
std::int64_t JelkOffloadProgressBanner::percentage(double fraction) {
    return static_cast<std::int64_t>(std::llround(heldFraction(fraction) * 100));
}

double JelkOffloadProgressBanner::barFillWidth(double fraction, double barWidth) {
    return JelkCapsuleBar::fillWidth(fraction, barWidth, 6);
}

JelkOffloadBannerModel JelkOffloadProgressBanner::makeModel(const VellamyOffloadLiveProgress& progress,
                                                            JelkLanguage language, bool compact, bool hasCancel,
                                                            bool hasDismiss) {
    JelkOffloadBannerModel model;
    // Both lists are positional and follow the field order of JelkOffloadBannerMetrics, from
    // stackSpacing to detailLines; a field inserted in the struct shifts every later number here.
    // The last two show the trade: compact has a 5 point bar and two detail lines, regular a 7
    // point bar and one.
    model.metrics = compact ? JelkOffloadBannerMetrics{6, 10, 8, 10, 12, 9, 11, 9.5, 10.5, 9.5, 9.5, 5, 2}
                            : JelkOffloadBannerMetrics{8, 14, 10, 11, 14, 9.5, 12.5, 10.5, 11.5, 10.5, 10.5, 7, 1};
    model.accent = accentColor(progress);
    model.showsSpinner = progress.isRunning;
    if (progress.isCompletedSummary) {
        model.badgeText = jelkQText("DONE", "TAMAMLANDI", language);
    } else {
        const std::string steps = std::to_string(progress.stepIndex) + "/" + std::to_string(progress.totalSteps);
        model.badgeText = jelkQText("STEP " + steps, "ADIM " + steps, language);
    }
    model.phaseTitle = jelkQText(progress.phaseTitleEN, progress.phaseTitleTR, language);
    // A record that is not running, or has no positive target, leaves the text empty, and the
    // constructor then adds no label for it.
    if (progress.isRunning && progress.targetBytes > 0) {
        model.bytesText = QString::fromStdString(JelkByteFormatter::format(progress.allocatedBytes) + " / " +
                                                 JelkByteFormatter::format(progress.targetBytes));
    }
    model.percentText = QString::number(percentage(progress.fractionCompleted)) + "%";
    // At most one button is offered. A running record without a cancel callback gets none, even if
    // a dismiss callback exists.
    if (progress.isRunning && hasCancel) {
        model.button = JelkOffloadBannerButton::cancel;
    } else if (!progress.isRunning && hasDismiss) {
        model.button = JelkOffloadBannerButton::dismiss;
    }
    model.cancelTitle = jelkQText("Cancel", "İptal", language);
    model.detailText = jelkQText(progress.detailEN, progress.detailTR, language);
    model.fraction = heldFraction(progress.fractionCompleted);
    if (!compact) {
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> titles{{
            {"1. Measure RAM", "1. Bellek Ölçümü"},
            {"2. Freeze Idle Apps", "2. Pasifleri Dondur"},
            {"3. Swap Wave", "3. Swap Dalgası"},
            {"4. Release & Verify", "4. İade & Sonuç"},
        }};
        // Counts from 1 to compare directly with the record's stepIndex; only the title lookup
        // subtracts 1. The pills are always these four, whereas the total in the badge comes from
        // the record.
        for (std::int64_t index = 1; index <= 4; ++index) {
            JelkOffloadStepPillModel pill;
            pill.index = index;
            pill.title = jelkQText(titles[static_cast<std::size_t>(index - 1)].first,
                                   titles[static_cast<std::size_t>(index - 1)].second, language);
            // While step 3 runs, pills 1 and 2 are done, 3 is active and 4 is idle. If the record
            // stops at step 3 without being a completed summary, 3 falls back to idle. A completed
            // summary marks all four done whatever stepIndex says.
            pill.isDone = progress.isCompletedSummary || index < progress.stepIndex;
            pill.isActive = progress.isRunning && index == progress.stepIndex;
            pill.color = pill.isDone ? JelkGlassTokens::success()
                                     : (pill.isActive ? model.accent : JelkGlassTokens::textMuted());
            // Here active wins over done, while colour and symbol test done first; the order
            // matters only for a record that is both running and a completed summary.
            pill.fillOpacity = pill.isActive ? 0.22 : (pill.isDone ? 0.14 : 0.06);
            pill.symbolName = pill.isDone ? "checkmark.circle.fill" : (pill.isActive ? "bolt.circle.fill" : "circle");
            pill.isSemibold = pill.isDone || pill.isActive;
            model.pills.push_back(std::move(pill));
        }
    }
    return model;
}

// model_ is declared before the callbacks and so initialised first, which lets makeModel test the
// parameters before they are moved from. Declaring the callback members ahead of model_ would have
// it test moved-from functions and could lose the buttons.
JelkOffloadProgressBanner::JelkOffloadProgressBanner(VellamyOffloadLiveProgress progress, JelkLanguage language,
                                                     bool compact, std::function<void()> onCancel,
                                                     std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent),
      model_(makeModel(progress, language, compact, static_cast<bool>(onCancel), static_cast<bool>(onDismiss))),
      onCancel_(std::move(onCancel)), onDismiss_(std::move(onDismiss)) {
    // Child widgets inherit this direction. The layouts mirror by themselves, and StepPill reads
    // it to place its icon and text by hand.
    setLayoutDirection(language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    const JelkOffloadBannerMetrics& m = model_.metrics;
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(static_cast<int>(m.stackSpacing));
    stack->setContentsMargins(static_cast<int>(m.horizontalPadding), static_cast<int>(m.verticalPadding),
                              static_cast<int>(m.horizontalPadding), static_cast<int>(m.verticalPadding));

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (model_.showsSpinner) {
        header->addWidget(new JelkActivitySpinner(m.sealSize, JelkGlassTokens::textSecondary()));
    } else {
        header->addWidget(new JelkSymbolView("checkmark.seal.fill", m.sealSize, JelkGlassTokens::success()));
    }
    header->addWidget(new JelkCapsuleText(model_.badgeText, jelkMonospacedFont(m.badgeFontSize, QFont::Bold),
                                          model_.accent, jelkWithOpacity(model_.accent, 0.24), 6, 2));
    auto* title =
        label(model_.phaseTitle, jelkSystemFont(m.titleFontSize, QFont::DemiBold), JelkGlassTokens::textPrimary());
    title->setObjectName(QStringLiteral("phaseTitle"));
    // The title is the only header item with a stretch factor, so it takes the spare width and
    // pushes the figures and the button to the far end.
    header->addWidget(title, 1);
    header->addSpacing(4);
    if (!model_.bytesText.isEmpty()) {
        header->addWidget(label(model_.bytesText, jelkMonospacedFont(m.bytesFontSize, QFont::DemiBold),
                                JelkGlassTokens::textSecondary()));
    }
    header->addWidget(label(model_.percentText, jelkMonospacedFont(m.percentFontSize, QFont::Bold), model_.accent));
    if (model_.button == JelkOffloadBannerButton::cancel) {
        auto* cancel = new JelkLabelButton(model_.cancelTitle, {}, JelkGlassButtonStyle{false},
                                           jelkSystemFont(m.cancelFontSize, QFont::DemiBold));
        cancel->setObjectName(QStringLiteral("cancel"));
        // Called without a check because the model picks the cancel button only when the callback
        // is set; calling an empty std::function would throw. The dismiss button relies on the
        // same rule.
        connect(cancel, &QAbstractButton::clicked, this, [this] { onCancel_(); });
        header->addWidget(cancel);
    } else if (model_.button == JelkOffloadBannerButton::dismiss) {
        auto* dismiss = new JelkSymbolButton("xmark", 9.5, JelkGlassTokens::textMuted());
        dismiss->setObjectName(QStringLiteral("dismiss"));
        connect(dismiss, &QAbstractButton::clicked, this, [this] { onDismiss_(); });
        header->addWidget(dismiss);
    }
    // Adding the header to the banner's own layout is what gives the widgets collected in it their
    // parent, and with it their owner.
    stack->addLayout(header);
    stack->addWidget(new JelkCapsuleBar(model_.fraction, 6, m.barHeight, QColor(255, 255, 255, 26),
                                        jelkWithOpacity(model_.accent, 0.75), model_.accent));
    if (!model_.detailText.isEmpty()) {
        stack->addWidget(new JelkFittedText(model_.detailText, jelkMonospacedFont(m.detailFontSize),
                                            JelkGlassTokens::textSecondary(), m.detailLines));
    }
    // The compact model has no pills, so that layout ends with the detail line.
    if (!model_.pills.empty()) {
        auto* grid = new JelkAdaptiveGridLayout(135, 6, 6);
        for (const JelkOffloadStepPillModel& pill : model_.pills) {
            grid->addWidget(new StepPill(pill));
        }
        stack->addLayout(grid);
    }
}

// Runs before the children paint, so the tinted card lies beneath them. Fill and outline are the
// same accent at 12 % and 40 %, which lets a change of pressure colour the whole card.
void JelkOffloadProgressBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    jelkFillAndStrokeInside(painter, QRectF(rect()), model_.metrics.cornerRadius, jelkWithOpacity(model_.accent, 0.12),
                            jelkWithOpacity(model_.accent, 0.4));
}
