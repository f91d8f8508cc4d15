/*
 * Shows the state of virtual memory as a clickable capsule with a dot, a symbol and a title. The
 * constructor turns the summary into a finished model once, and sizing and painting read that
 * model from then on, so new figures need a new pill. Measuring and painting walk the same spacing
 * constants and have to stay in step.
 */
#include "JelkKit/Design/Controls/JelkVirtualMemoryHeaderPill.h"

#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/System/JelkSuiteApp.h"

#include <QPainter>
#include <cmath>

namespace {

constexpr double dotSize = 6;
constexpr double symbolSize = 10;
constexpr double memoryPillSpacing = 5;
constexpr double horizontalPadding = 9;
constexpr double verticalPadding = 4;

QFont titleFont() {
    return jelkMonospacedFont(11, QFont::DemiBold);
}

} // namespace

// The order decides when several conditions hold: at "warning" with the expansion active the pill
// is violet, while "critical" wins either way. The level is compared as an exact string, so an
// unknown or empty one ends at cyan unless the expansion is active.
QColor JelkVirtualMemoryHeaderPill::tint(const JelkVirtualMemorySummary& summary) {
    if (summary.pressureLevel == "critical") {
        return JelkGlassTokens::danger();
    }
    if (summary.isVellamyVirtualExpansionActive()) {
        return JelkGlassTokens::accentViolet();
    }
    if (summary.pressureLevel == "warning") {
        return JelkGlassTokens::warning();
    }
    return JelkGlassTokens::accentCyan();
}

JelkVirtualMemoryPillModel JelkVirtualMemoryHeaderPill::makeModel(const JelkVirtualMemorySummary& summary,
                                                                  JelkLanguage language) {
    JelkVirtualMemoryPillModel model;
    model.isExpansionActive = summary.isVellamyVirtualExpansionActive();
    model.tint = tint(summary);
    // The symbol follows the expansion alone, not the pressure: critical pressure with the
    // expansion active pairs the danger tint with the drive symbol.
    model.symbolName = model.isExpansionActive ? "externaldrive.badge.timemachine" : "memorychip";
    const std::string badge = summary.compactBadgeText();
    model.title = QString::fromStdString(jelkText("VM", "Sanal Bellek", language) +
                                         (badge.empty() ? std::string(" ON") : ": " + badge));
    model.toolTip =
        QString::fromStdString(jelkText("Virtual Memory active — click to open Vellamy",
                                        "Sanal Bellek aktif — Vellamy ile yönetmek için tıklayın", language));
    model.fill = jelkWithOpacity(model.tint, 0.2);
    model.border = jelkWithOpacity(model.tint, 0.45);
    return model;
}

JelkVirtualMemoryHeaderPill::JelkVirtualMemoryHeaderPill(JelkVirtualMemorySummary summary, JelkLanguage language,
                                                         std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), model_(makeModel(summary, language)), onTap_(std::move(onTap)) {
    // paintEvent reads this direction to mirror its positions, so the pill follows the language
    // given here and not its parent's direction.
    setLayoutDirection(language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    setText(model_.title);
    setToolTip(model_.toolTip);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::pressed, this, [this] { update(); });
    connect(this, &QAbstractButton::released, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_) {
            onTap_();
        } else {
            JelkSuiteApps::launch(JelkSuiteApp::vellamy);
        }
    });
}

// The fixed parts add up to 6 + 5 + 10 + 5 + 2 × 9 = 44, so a title 56 wide asks for a pill 100
// wide. A part added in paintEvent must be added here too, or the title loses that room.
QSize JelkVirtualMemoryHeaderPill::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    const double width =
        dotSize + memoryPillSpacing + symbolSize + memoryPillSpacing + metrics.horizontalAdvance(model_.title);
    return QSize(static_cast<int>(std::ceil(width + 2 * horizontalPadding)),
                 static_cast<int>(std::ceil(std::max(metrics.height(), symbolSize) + 2 * verticalPadding)));
}

void JelkVirtualMemoryHeaderPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setOpacity(isDown() ? 0.7 : 1.0);
    jelkFillAndStrokeInside(painter, QRectF(rect()), height() / 2.0, model_.fill, model_.border);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Positions from the leading edge, mirrored for right-to-left.
    auto place = [&](double x, double w) { return rtl ? width() - x - w : x; };
    // x counts from the leading edge. In a pill 100 wide the dot starts at 9, the symbol at 20 and
    // the title at 35; mirrored, they start at 85, 70 and 9.
    double x = horizontalPadding;
    const double middle = height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(model_.tint);
    painter.drawEllipse(QRectF(place(x, dotSize), middle - dotSize / 2, dotSize, dotSize));
    x += dotSize + memoryPillSpacing;
    jelkPaintSymbol(painter, model_.symbolName,
                    QRectF(place(x, symbolSize), middle - symbolSize / 2, symbolSize, symbolSize), model_.tint);
    x += symbolSize + memoryPillSpacing;
    // The title gets what is left: 100 - 35 - 9 = 56, the width that sizeHint measured for it.
    const double room = width() - x - horizontalPadding;
    painter.setFont(titleFont());
    painter.setPen(model_.tint);
    painter.drawText(QRectF(place(x, room), 0, room, height()), Qt::AlignVCenter | Qt::TextSingleLine, model_.title);
}
