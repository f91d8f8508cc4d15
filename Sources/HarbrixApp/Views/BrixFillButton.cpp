/*
 * Draws and sizes three small widgets of the live views: a flat button, a tinted box and a label
 * that shortens its text. Setters store the look and schedule a repaint, and the button also asks
 * its layout for new geometry when its font or symbol may have changed. Painting reads only that
 * stored state and the widget's current size, so shortened text is worked out afresh at each
 * paint.
 */
#include "HarbrixApp/Views/BrixFillButton.h"

#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace {
constexpr double horizontalPadding = 8;
constexpr double verticalPadding = 6;
constexpr double symbolGap = 5;
} // namespace

BrixFillButton::BrixFillButton(QWidget* parent) : QAbstractButton(parent) {
    // Tab reaches it; a click does not take the focus from the panel it sits on.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Gives the size hints a font to measure with until the owner calls setLook().
    look_.font = jelkSystemFont(12, QFont::Medium);
}

void BrixFillButton::setLook(const Look& look) {
    // Owners set the look again on each render; an equal one costs neither a layout pass nor a
    // repaint.
    if (look_ == look) {
        return;
    }
    look_ = look;
    updateGeometry();
    update();
}

void BrixFillButton::setSymbolName(std::string name) {
    symbolName_ = std::move(name);
    updateGeometry();
    update();
}

// Changes only the outline, which no size hint depends on, so a repaint is enough.
void BrixFillButton::setCapsule(bool capsule) {
    capsule_ = capsule;
    update();
}

QSize BrixFillButton::sizeHint() const {
    const QFontMetricsF metrics(look_.font);
    double width = metrics.horizontalAdvance(text()) + 2 * horizontalPadding;
    if (!symbolName_.empty()) {
        // Reserves a full line height although paintEvent() draws the symbol at 0.9 of it. With a
        // line height of 15 and text 40 wide, the hint is 40 + 16 + 15 + 5 = 76, which leaves the
        // text 76 - 16 - 13.5 - 5 = 41.5, so it is not cut.
        width += metrics.height() + (text().isEmpty() ? 0 : symbolGap);
    }
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 2 * verticalPadding))};
}

QSize BrixFillButton::minimumSizeHint() const {
    const QFontMetricsF metrics(look_.font);
    return {static_cast<int>(std::ceil(metrics.height() + 2 * horizontalPadding)), sizeHint().height()};
}

void BrixFillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled wins over pressed; the opacity fades everything painted after it.
    if (!isEnabled()) {
        painter.setOpacity(0.4);
    } else if (isDown()) {
        painter.setOpacity(0.78);
    }
    // The half-pixel inset keeps the 1-wide stroke, centred on the path, inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = capsule_ ? jelkCapsule(box) : jelkContinuousRoundedRect(box, look_.cornerRadius);
    painter.fillPath(shape, look_.fill);
    if (look_.stroke.isValid()) {
        painter.setPen(QPen(look_.stroke, 1));
        painter.drawPath(shape);
    }
    painter.setFont(look_.font);
    const QFontMetricsF metrics(look_.font);
    const double symbolSize = symbolName_.empty() ? 0 : metrics.height() * 0.9;
    const double gap = symbolName_.empty() || text().isEmpty() ? 0 : symbolGap;
    const double available = width() - 2 * horizontalPadding - symbolSize - gap;
    // At the minimum width the space can turn negative: 31 - 16 - 13.5 - 5 = -3.5 for a line
    // height of 15.
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, std::max(0.0, available));
    const double contentWidth = symbolSize + gap + metrics.horizontalAdvance(shown);
    double x = (width() - contentWidth) / 2;
    if (!symbolName_.empty()) {
        jelkPaintSymbol(painter, symbolName_, QRectF(x, (height() - symbolSize) / 2, symbolSize, symbolSize),
                        look_.foreground);
        x += symbolSize + gap;
    }
    painter.setPen(look_.foreground);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

BrixTintBox::BrixTintBox(double cornerRadius, QWidget* parent) : QWidget(parent), cornerRadius_(cornerRadius) {}

void BrixTintBox::setTint(const QColor& fill, const QColor& stroke) {
    fill_ = fill;
    stroke_ = stroke;
    update();
}

void BrixTintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    jelkFillAndStrokeInside(painter, QRectF(rect()), cornerRadius_, fill_, stroke_, 1.0);
}

BrixElidedLabel::BrixElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    // Ignored keeps a long text's size hint out of the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Counts once an owner replaces the Ignored width policy, as the alert's pills do.
QSize BrixElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

QString BrixElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), mode_, contentsRect().width());
}

QString BrixElidedLabel::effectiveToolTip() const {
    return isElided() ? jelkPlainTextToolTip(text()) : toolTip();
}

void BrixElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), shownText());
}

bool BrixElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), effectiveToolTip(), this);
        // Handled here, or QLabel would show its own tooltip instead.
        return true;
    }
    return QLabel::event(event);
}
