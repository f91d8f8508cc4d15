/*
 * Draws the kit's glass look with QPainter and arranges items in wrapping lines. Cards, buttons
 * and input fields share one helper that fills a rounded path and strokes a border inside it. The
 * ground and the cards paint into a cached pixmap, rebuilt when a look number, the size or the
 * pixel ratio changes. Buttons ask their style for a released and a pressed appearance and mix the
 * two while an animation runs. Toasts add shadow margins to their size hint and remove them again
 * when painting. The flow layout measures and places with two functions that follow the same
 * wrapping rule.
 */
#include "JelkKit/Design/Controls/JelkGlassComponents.h"

#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

// Shapes and fonts

namespace {

// The continuous corner as cubic Bézier segments, in multiples of the radius, measured from the corner along the
// two edges: the curve leaves the edge 1.528665 radii from the corner, as the platform's squircle corners do.
constexpr double cornerExtent = 1.52866483;

// Appends one corner as three cubics. The opening lineTo draws the straight edge up to the curve,
// so the path must already stand on the arriving edge. The points mirror each other across the
// diagonal: the middle curve runs from (0.631, 0.075) to (0.075, 0.631). With r = 10 the curve
// starts 15.29 before the corner and ends 15.29 after it.
void addContinuousCorner(QPainterPath& path, QPointF corner, QPointF alongIn, QPointF alongOut, double r) {
    // alongIn points from the corner back along the edge we arrive on; alongOut along the edge we leave on.
    auto at = [&](double in, double out) { return corner + alongIn * (in * r) + alongOut * (out * r); };
    path.lineTo(at(cornerExtent, 0));
    path.cubicTo(at(1.08849323, 0), at(0.86840689, 0), at(0.63149399, 0.07491100));
    path.cubicTo(at(0.37282392, 0.16905899), at(0.16905899, 0.37282392), at(0.07491100, 0.63149399));
    path.cubicTo(at(0, 0.86840689), at(0, 1.08849323), at(0, cornerExtent));
}

// Points are logical pixels; Qt converts point sizes to pixels at the screen's logical DPI, 96 by default.
double logicalDpi() {
    return 96.0;
}

} // namespace

// Chooses among three outlines. No radius or no area gives a plain rectangle. Where a corner's
// reach, 1.528665 times the radius, exceeds half the shorter side, neighbouring corners would
// overlap, so circular arcs are used with the radius limited to that half. Otherwise the corners
// are continuous. At a height of 28, radius 9 reaches 13.76 and stays continuous, while radius 10
// reaches 15.29, more than 14, and gets arcs.
QPainterPath jelkContinuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const QRectF r = rect.normalized();
    const double shorter = std::min(r.width(), r.height());
    radius = std::max(0.0, radius);
    if (radius <= 0 || shorter <= 0) {
        path.addRect(r);
        return path;
    }
    if (radius * cornerExtent > shorter / 2) {
        const double clamped = std::min(radius, shorter / 2);
        path.addRoundedRect(r, clamped, clamped);
        return path;
    }
    const QPointF right(1, 0), left(-1, 0), down(0, 1), up(0, -1);
    path.moveTo(r.left() + radius * cornerExtent, r.top());
    addContinuousCorner(path, r.topRight(), left, down, radius);
    addContinuousCorner(path, r.bottomRight(), up, left, radius);
    addContinuousCorner(path, r.bottomLeft(), right, up, radius);
    addContinuousCorner(path, r.topLeft(), down, right, radius);
    path.closeSubpath();
    return path;
}

// A radius of half the shorter side is past the limit for continuous corners, so a capsule with
// any area takes the circular branch and its ends are half circles.
QPainterPath jelkCapsule(const QRectF& rect) {
    return jelkContinuousRoundedRect(rect, std::min(rect.width(), rect.height()) / 2);
}

void jelkFillAndStrokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                             const QColor& border, double lineWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill.isValid()) {
        painter.fillPath(jelkContinuousRoundedRect(rect, radius), fill);
    }
    if (border.isValid() && lineWidth > 0) {
        // A stroke straddles its path, so the path moves in by half the width and the radius
        // shrinks with it to keep both outlines parallel: width 1 and radius 9 draw along an inset
        // of 0.5 with radius 8.5.
        const double inset = lineWidth / 2;
        QPen pen(border, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(
            jelkContinuousRoundedRect(rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius - inset)));
    }
    painter.restore();
}

QFont jelkSystemFont(double size, QFont::Weight weight) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // Turns logical pixels into points: 13 becomes 9.75 points, which is 13 pixels again at 96
    // dpi.
    font.setPointSizeF(size * 72.0 / logicalDpi());
    font.setWeight(weight);
    return font;
}

QFont jelkMonospacedFont(double size, QFont::Weight weight) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(size * 72.0 / logicalDpi());
    font.setWeight(weight);
    return font;
}

QFont jelkFont(JelkTextStyle style, QFont::Weight weight) {
    switch (style) {
    case JelkTextStyle::caption:
    case JelkTextStyle::footnote:
        return jelkSystemFont(10, weight);
    case JelkTextStyle::subheadline:
        return jelkSystemFont(11, weight);
    case JelkTextStyle::callout:
        return jelkSystemFont(12, weight);
    case JelkTextStyle::body:
        return jelkSystemFont(13, weight);
    case JelkTextStyle::headline:
        return jelkSystemFont(13, std::max(weight, QFont::DemiBold));
    case JelkTextStyle::title3:
        return jelkSystemFont(15, weight);
    case JelkTextStyle::title2:
        return jelkSystemFont(17, weight);
    case JelkTextStyle::title:
        return jelkSystemFont(22, weight);
    }
    return jelkSystemFont(13, weight);
}

// Copies just the parts of a pixmap that lie in `area`. Source rectangles count device pixels and
// targets logical ones: at ratio 2 the piece of 20 by 8 at (10, 5) reads 40 by 16 at (20, 10). At
// a ratio such as 1.5 the scaled rectangles could fall between pixels, so the whole pixmap is
// drawn in one call.
void jelkDrawPixmapIn(QPainter& painter, const QPixmap& pixmap, const QRegion& area) {
    const double ratio = pixmap.devicePixelRatio();
    if (ratio != std::floor(ratio)) {
        painter.drawPixmap(0, 0, pixmap);
        return;
    }
    const QRect bounds(QPoint(0, 0), (QSizeF(pixmap.size()) / ratio).toSize());
    for (const QRect& piece : area) {
        const QRect shown = piece.intersected(bounds);
        if (!shown.isEmpty()) {
            painter.drawPixmap(shown, pixmap, QRect(shown.topLeft() * ratio, shown.size() * ratio));
        }
    }
}

// Draws from a pixmap kept between paints. `paint` runs when there is no picture yet or when the
// look, the pixel size or the ratio has changed, so `look` has to cover everything else the
// callback's result depends on; a value left out would keep the old picture on screen.
void JelkBackgroundPicture::draw(QPainter& painter, const QWidget& widget, const QRegion& area, std::size_t look,
                                 const std::function<void(QPainter&, const QRectF&)>& paint) {
    const double ratio = widget.devicePixelRatioF();
    const QSize pixels = widget.size() * ratio;
    if (pixels.isEmpty()) {
        return;
    }
    if (picture_.isNull() || look != look_ || picture_.size() != pixels || picture_.devicePixelRatio() != ratio) {
        picture_ = QPixmap(pixels);
        // With the ratio set, the callback can paint in logical coordinates. The fill is needed
        // because a new QPixmap has undefined content.
        picture_.setDevicePixelRatio(ratio);
        picture_.fill(Qt::transparent);
        QPainter onPicture(&picture_);
        paint(onPicture, QRectF(widget.rect()));
        look_ = look;
    }
    jelkDrawPixmapIn(painter, picture_, area);
}

namespace {

// A number that changes with any of `values`.
std::size_t lookOf(std::initializer_list<std::size_t> values) {
    std::size_t look = 0;
    for (const std::size_t value : values) {
        look = look * 1000003 ^ std::hash<std::size_t>{}(value);
    }
    return look;
}

} // namespace

// Ground background

JelkGroundBackground::JelkGroundBackground(JelkProductPalette palette, QWidget* parent)
    : QWidget(parent), palette_(palette) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Tells Qt not to clear behind this widget, so paintEvent() must cover the whole exposed area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void JelkGroundBackground::setPalette(JelkProductPalette palette) {
    // The cached picture needs no reset here, because the palette's kind is part of the look
    // number in paintEvent(). A palette value that changes the colours without changing the kind
    // would have to be added there.
    palette_ = palette;
    update();
}

void JelkGroundBackground::paint(QPainter& painter, const QRectF& rect, JelkProductPalette palette,
                                 Qt::LayoutDirection direction) {
    const bool rightToLeft = direction == Qt::RightToLeft;
    const QPointF topLeading = rightToLeft ? rect.topRight() : rect.topLeft();
    const QPointF bottomTrailing = rightToLeft ? rect.bottomLeft() : rect.bottomRight();
    const auto stops = palette.groundStops();
    QLinearGradient ground(topLeading, bottomTrailing);
    ground.setColorAt(0, stops.topLeft);
    ground.setColorAt(0.5, stops.middle);
    ground.setColorAt(1, stops.bottomRight);
    painter.fillRect(rect, ground);

    // White 0.09 up to radius 20, then fading to clear at radius 520.
    constexpr double startRadius = 20;
    constexpr double endRadius = 520;
    QRadialGradient glow(topLeading, endRadius);
    glow.setColorAt(0, jelkColor(255, 255, 255, 0.09));
    // 20 / 520 is about 0.038, so the glow is even over the first 4 percent of its radius. Beyond
    // 520 the gradient continues with its last stop, which is fully transparent, so the ground
    // shows unchanged there.
    glow.setColorAt(startRadius / endRadius, jelkColor(255, 255, 255, 0.09));
    glow.setColorAt(1, jelkColor(255, 255, 255, 0));
    painter.fillRect(rect, glow);
}

void JelkGroundBackground::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const auto look = lookOf({static_cast<std::size_t>(palette_.kind), static_cast<std::size_t>(layoutDirection())});
    picture_.draw(painter, *this, event->region(), look, [this](QPainter& onPicture, const QRectF& area) {
        paint(onPicture, area, palette_, layoutDirection());
    });
}

// Glass card

namespace {

QVBoxLayout* cardLayout(QWidget* card, double padding) {
    auto* layout = new QVBoxLayout(card);
    const int margin = static_cast<int>(std::lround(padding));
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    return layout;
}

} // namespace

JelkGlassCard::JelkGlassCard(double padding, double cornerRadius, QWidget* content, QWidget* parent)
    : QWidget(parent), padding_(padding), cornerRadius_(cornerRadius) {
    auto* layout = cardLayout(this, padding);
    if (content) {
        layout->addWidget(content);
    }
}

JelkGlassCard::JelkGlassCard(double padding, double cornerRadius, QLayout* content, QWidget* parent)
    : QWidget(parent), padding_(padding), cornerRadius_(cornerRadius) {
    auto* layout = cardLayout(this, padding);
    if (content) {
        layout->addLayout(content);
    }
}

void JelkGlassCard::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QColor fill = JelkGlassTokens::surface1();
    const QColor border = JelkGlassTokens::borderSubtle();
    // The colours are read at each paint and go into the number, so the card rebuilds its picture
    // at the next paint after the tokens return other colours.
    const auto look = lookOf({fill.rgba(), border.rgba(), std::hash<double>{}(cornerRadius_)});
    picture_.draw(painter, *this, event->region(), look, [&](QPainter& onPicture, const QRectF& area) {
        jelkFillAndStrokeInside(onPicture, area, cornerRadius_, fill, border);
    });
}

// Buttons

JelkButtonAppearance JelkPrimaryButtonStyle::makeBody(bool isPressed) const {
    JelkButtonAppearance body;
    body.fontSize = 13;
    body.fontWeight = QFont::DemiBold;
    body.foreground = jelkColor(0, 0, 0, 0.9);
    body.horizontalPadding = 14;
    body.verticalPadding = 7;
    body.cornerRadius = 9;
    // Pressing changes the fill's opacity and the scale, two of the fields that
    // currentAppearance() interpolates. A pressed change in a field it does not interpolate would
    // appear all at once when the animation ends.
    body.fill = jelkColor(255, 255, 255, isPressed ? 0.82 : 0.96);
    body.scale = isPressed ? 0.98 : 1;
    body.opacity = 1;
    body.animationMilliseconds = 120;
    return body;
}

JelkButtonAppearance JelkGlassButtonStyle::makeBody(bool isPressed) const {
    JelkButtonAppearance body;
    body.fontSize = 12.5;
    body.fontWeight = QFont::Medium;
    body.foreground = JelkGlassTokens::textPrimary();
    body.horizontalPadding = 11;
    body.verticalPadding = 6;
    body.cornerRadius = 8;
    body.fill = isActive ? JelkGlassTokens::surface3() : JelkGlassTokens::surface2();
    body.border = isActive ? JelkGlassTokens::borderStrong() : JelkGlassTokens::borderSubtle();
    body.scale = 1;
    body.opacity = isPressed ? 0.78 : 1;
    // Zero makes pressedChanged() switch at once, so the dimming to 0.78 has no fade.
    body.animationMilliseconds = 0;
    return body;
}

namespace {

JelkButtonAppearance bodyOf(const JelkButtonStyle& style, bool isPressed) {
    return std::visit([isPressed](const auto& s) { return s.makeBody(isPressed); }, style);
}

QColor blend(const QColor& a, const QColor& b, double t) {
    // An invalid colour has no components to mix, so the result jumps from one to the other
    // halfway. Valid colours are mixed per channel, alpha included: 0.96 to 0.82 at t = 0.5 gives
    // 0.89.
    if (!a.isValid() || !b.isValid()) {
        return t < 0.5 ? a : b;
    }
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

constexpr double buttonSymbolSpacing = 6;

} // namespace

JelkButton::JelkButton(const QString& text, JelkButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style), pressAnimation_(new QVariantAnimation(this)) {
    setText(text);
    setAttribute(Qt::WA_Hover);
    // Maximum lets a layout narrow the button as far as minimumSizeHint() but not widen it past
    // sizeHint().
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The platform's ease-out curve: cubic Bézier (0, 0) (0.58, 1).
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    // The spline has to end at (1, 1), or the animation's progress would not arrive at its target.
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    pressAnimation_->setEasingCurve(easeOut);
    connect(pressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pressProgress_ = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, &JelkButton::pressedChanged);
    connect(this, &QAbstractButton::released, this, &JelkButton::pressedChanged);
}

void JelkButton::setButtonStyle(JelkButtonStyle style) {
    style_ = style;
    updateGeometry();
    update();
}

void JelkButton::setActive(bool active) {
    if (auto* glass = std::get_if<JelkGlassButtonStyle>(&style_)) {
        glass->isActive = active;
        update();
    }
}

void JelkButton::setSymbolName(std::string name) {
    symbolName_ = std::move(name);
    updateGeometry();
    update();
}

void JelkButton::setSymbolColor(const QColor& color) {
    symbolColor_ = color;
    update();
}

// Runs for both press and release and reads the direction from isDown(). Starting at the present
// progress avoids a jump: a release at 0.4 runs from 0.4 back to 0, still over the full duration.
// Start and end are both doubles, since a QVariantAnimation interpolates between values of one
// type.
void JelkButton::pressedChanged() {
    const double target = isDown() ? 1 : 0;
    const int duration = bodyOf(style_, isDown()).animationMilliseconds;
    pressAnimation_->stop();
    if (duration <= 0) {
        pressProgress_ = target;
        update();
        return;
    }
    pressAnimation_->setDuration(duration);
    pressAnimation_->setStartValue(pressProgress_);
    pressAnimation_->setEndValue(target);
    pressAnimation_->start();
}

// Builds what paintEvent() shows at this moment from the two end states, made afresh at each call
// so that a changed style or token takes effect at the next paint. During the animation only fill,
// border, scale and opacity are mixed; font, padding and radius come from the released state.
JelkButtonAppearance JelkButton::currentAppearance() const {
    const JelkButtonAppearance released = bodyOf(style_, false);
    const JelkButtonAppearance pressed = bodyOf(style_, true);
    // Between animations the pressed state alone decides (setDown() included).
    const double t = pressAnimation_->state() == QAbstractAnimation::Running ? pressProgress_ : (isDown() ? 1 : 0);
    if (t <= 0) {
        return released;
    }
    if (t >= 1) {
        return pressed;
    }
    JelkButtonAppearance now = released;
    now.fill = blend(released.fill, pressed.fill, t);
    now.border = blend(released.border, pressed.border, t);
    now.scale = released.scale + (pressed.scale - released.scale) * t;
    now.opacity = released.opacity + (pressed.opacity - released.opacity) * t;
    return now;
}

// The size hints and paintEvent() measure with this same font, so a label given its hinted size
// has room for its whole text.
QFont JelkButton::labelFont() const {
    // A font set on the button wins (a caption-sized button); else the style's own size and weight.
    if (testAttribute(Qt::WA_SetFont)) {
        return font();
    }
    const JelkButtonAppearance body = bodyOf(style_, false);
    return jelkSystemFont(body.fontSize, body.fontWeight);
}

// Measures the released style, so a press does not alter the hint. The symbol takes a square of
// one line height: text 40 wide with a line height of 15, a symbol and the glass padding of 11 and
// 6 give 40 + 15 + 6 + 22 = 83 by 15 + 12 = 27.
QSize JelkButton::sizeHint() const {
    const JelkButtonAppearance body = bodyOf(style_, false);
    const QFontMetricsF metrics(labelFont());
    double width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    if (jelkHasSymbol(symbolName_)) {
        width += metrics.height() + (text().isEmpty() ? 0 : buttonSymbolSpacing);
    }
    const double height = metrics.height();
    return QSize(static_cast<int>(std::ceil(width + 2 * body.horizontalPadding)),
                 static_cast<int>(std::ceil(height + 2 * body.verticalPadding)));
}

// Leaves out the text, which paintEvent() can elide, and keeps the symbol and the padding; the
// height cannot shrink below the hint.
QSize JelkButton::minimumSizeHint() const {
    const JelkButtonAppearance body = bodyOf(style_, false);
    const QFontMetricsF metrics(labelFont());
    const double symbol = jelkHasSymbol(symbolName_) ? metrics.height() : 0;
    return QSize(static_cast<int>(std::ceil(symbol + 2 * body.horizontalPadding)), sizeHint().height());
}

bool JelkButton::hitButton(const QPoint& position) const {
    const JelkButtonAppearance body = bodyOf(style_, false);
    // Clicks in the cut-off corners miss the button. Adding 0.5 tests the centre of the pixel and
    // not its top left corner.
    return jelkContinuousRoundedRect(rect(), body.cornerRadius).contains(QPointF(position) + QPointF(0.5, 0.5));
}

void JelkButton::paintEvent(QPaintEvent*) {
    const JelkButtonAppearance body = currentAppearance();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setOpacity(isEnabled() ? body.opacity : body.opacity * 0.45);
    const QPointF centre = QRectF(rect()).center();
    // Moving the centre to the origin and back makes the button shrink toward its middle, not
    // toward the top left.
    painter.translate(centre);
    painter.scale(body.scale, body.scale);
    painter.translate(-centre);

    jelkFillAndStrokeInside(painter, rect(), body.cornerRadius, body.fill, body.border);

    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const QRectF content = QRectF(rect()).adjusted(body.horizontalPadding, body.verticalPadding,
                                                   -body.horizontalPadding, -body.verticalPadding);
    const bool hasSymbol = jelkHasSymbol(symbolName_);
    const double symbolSize = hasSymbol ? metrics.height() : 0;
    const double gap = hasSymbol && !text().isEmpty() ? buttonSymbolSpacing : 0;
    const double textRoom = std::max(0.0, content.width() - symbolSize - gap);
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, textRoom);
    const double used = symbolSize + gap + (shown.isEmpty() ? 0 : metrics.horizontalAdvance(shown));
    // Symbol, gap and elided text are centred as one group; if they are wider than the room, the
    // group starts at the left edge and not before it.
    double x = content.left() + std::max(0.0, (content.width() - used) / 2);
    if (hasSymbol) {
        // The drawing takes 0.92 of its slot and is centred there: a slot of 15 gives a side of
        // 13.8 with 0.6 free left and right.
        const double side = std::min(symbolSize * 0.92, content.height());
        const QRectF symbolRect(x + (symbolSize - side) / 2, content.center().y() - side / 2, side, side);
        jelkPaintSymbol(painter, symbolName_, symbolRect, symbolColor_.isValid() ? symbolColor_ : body.foreground);
        x += symbolSize + gap;
    }
    if (!shown.isEmpty()) {
        painter.setFont(font);
        painter.setPen(body.foreground);
        painter.drawText(QRectF(x, content.top(), content.right() - x, content.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
}

// Toast banner

JelkToastAppearance JelkToastAppearance::forError(bool isError) {
    if (isError) {
        return {"exclamationmark.triangle.fill", JelkGlassTokens::warning()};
    }
    return {"checkmark.circle.fill", JelkGlassTokens::success()};
}

namespace {

constexpr double toastSpacing = 8;
constexpr double toastHorizontalPadding = 16;
constexpr double toastVerticalPadding = 10;
constexpr double toastShadowBlur = 12;
constexpr double toastShadowOffset = 4;

QFont toastFont() {
    return jelkFont(JelkTextStyle::callout, QFont::Medium);
}

// A soft shadow: the capsule's silhouette in black 0.35, blurred with radius 12 (QGraphicsBlurEffect's Gaussian).
QImage blurredShadow(const QSize& size, const QRectF& capsule, double devicePixelRatio) {
    return jelkBlurredShadow(size, jelkCapsule(capsule), jelkColor(0, 0, 0, 0.35), toastShadowBlur, devicePixelRatio);
}

} // namespace

// Draws the shape once, then blurs the copy in place along columns and rows. The image is
// premultiplied so that averaging weights each colour by its alpha; otherwise transparent pixels
// would darken the edge. The shape needs blank room of about the blur radius around it, because
// what spreads past the image is lost.
QImage jelkBlurredShadow(const QSize& size, const QPainterPath& shape, const QColor& colour, double blurRadius,
                         double devicePixelRatio) {
    QImage silhouette(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    silhouette.setDevicePixelRatio(devicePixelRatio);
    silhouette.fill(Qt::transparent);
    {
        QPainter painter(&silhouette);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape, colour);
    }
    // A separable box blur run three times approximates a Gaussian of the same radius.
    QImage blurred = silhouette;
    // Three passes reach three times this radius: blur 12 at ratio 1 gives 4 and a reach of 12
    // pixels, at ratio 2 it gives 8 and 24 device pixels. The lower limit of 1 means even a tiny
    // radius blurs a little.
    const int radius = std::max(1, static_cast<int>(std::lround(blurRadius * devicePixelRatio / 3)));
    const int width = blurred.width();
    const int height = blurred.height();
    // Holds a line as it was before the pass, since the pass overwrites pixels that it still has
    // to subtract. The longer side sets the size, so it serves rows and columns alike.
    std::vector<std::array<int, 4>> line(static_cast<std::size_t>(std::max(width, height)));
    for (int pass = 0; pass < 3; ++pass) {
        for (int horizontal = 0; horizontal < 2; ++horizontal) {
            const int lines = horizontal ? height : width;
            const int length = horizontal ? width : height;
            for (int l = 0; l < lines; ++l) {
                auto pixel = [&](int i) -> QRgb* {
                    return horizontal ? reinterpret_cast<QRgb*>(blurred.scanLine(l)) + i
                                      : reinterpret_cast<QRgb*>(blurred.scanLine(i)) + l;
                };
                for (int i = 0; i < length; ++i) {
                    const QRgb p = *pixel(i);
                    line[static_cast<std::size_t>(i)] = {qAlpha(p), qRed(p), qGreen(p), qBlue(p)};
                }
                std::array<int, 4> sum{0, 0, 0, 0};
                const int window = 2 * radius + 1;
                auto add = [&](int i, int sign) {
                    // Positions outside the image count as transparent while the divisor stays the
                    // same, so the shadow fades toward the border.
                    if (i >= 0 && i < length) {
                        for (int c = 0; c < 4; ++c) {
                            sum[static_cast<std::size_t>(c)] +=
                                sign * line[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
                        }
                    }
                };
                // Primes the running sum with all but the last pixel of the first window; the next
                // loop adds the pixel entering, writes the average, then drops the one leaving.
                // With radius 4 the window is 9 pixels, and at i = 0 the sum holds pixels 0 to 4.
                // The cost per pixel does not grow with the radius.
                for (int i = -radius; i < radius; ++i) {
                    add(i, 1);
                }
                // Alpha and colours are divided by the same window and rounded down, so no colour
                // exceeds its alpha, as the premultiplied format requires.
                for (int i = 0; i < length; ++i) {
                    add(i + radius, 1);
                    *pixel(i) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
                    add(i - radius, -1);
                }
            }
        }
    }
    return blurred;
}

JelkToastBanner::JelkToastBanner(const QString& message, bool isError, QWidget* parent)
    : QWidget(parent), message_(message), isError_(isError) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void JelkToastBanner::setMessage(const QString& message, bool isError) {
    message_ = message;
    isError_ = isError;
    updateGeometry();
    update();
}

// The blur reaches 12 on each side and is shifted down by 4, so the margins are 12 at the sides, 8
// above and 16 below. sizeHint() adds them and paintEvent() takes them off; if the two disagreed,
// the capsule would no longer fit its text.
QMargins JelkToastBanner::shadowMargins() {
    const int blur = static_cast<int>(toastShadowBlur);
    return QMargins(blur, blur - static_cast<int>(toastShadowOffset), blur, blur + static_cast<int>(toastShadowOffset));
}

// Text 100 wide with a line height of 15 needs 15 + 8 + 100 + 32 = 155 by 15 + 20 = 35 for the
// capsule, and 179 by 59 with the shadow. It measures the plain text, the same string that
// paintEvent() draws.
QSize JelkToastBanner::sizeHint() const {
    const QFontMetricsF metrics(toastFont());
    const double symbol = metrics.height();
    const double width =
        symbol + toastSpacing + metrics.horizontalAdvance(jelkPlainText(message_)) + 2 * toastHorizontalPadding;
    const double height = std::max(symbol, metrics.height()) + 2 * toastVerticalPadding;
    const QMargins shadow = shadowMargins();
    return QSize(static_cast<int>(std::ceil(width)) + shadow.left() + shadow.right(),
                 static_cast<int>(std::ceil(height)) + shadow.top() + shadow.bottom());
}

void JelkToastBanner::setOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity != opacity_) {
        opacity_ = opacity;
        update();
    }
}

void JelkToastBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setOpacity(opacity_);
    const QRectF capsule = QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins()));

    // The shadow must come first, since the capsule is painted over its middle. The image has the
    // widget's full size and so goes at the origin.
    painter.drawImage(QPointF(0, 0),
                      blurredShadow(size(), capsule.translated(0, toastShadowOffset), devicePixelRatioF()));
    painter.fillPath(jelkCapsule(capsule), jelkColor(0, 0, 0, 0.84));
    const QPainterPath border = jelkCapsule(capsule.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.strokePath(border, QPen(JelkGlassTokens::borderSubtle(), 1));

    const JelkToastAppearance look = JelkToastAppearance::forError(isError_);
    const QFont font = toastFont();
    const QFontMetricsF metrics(font);
    const QRectF content =
        capsule.adjusted(toastHorizontalPadding, toastVerticalPadding, -toastHorizontalPadding, -toastVerticalPadding);
    const double symbol = metrics.height();
    jelkPaintSymbol(painter, look.symbolName, QRectF(content.left(), content.center().y() - symbol / 2, symbol, symbol),
                    look.symbolColor);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRectF textRect = content.adjusted(symbol + toastSpacing, 0, 0, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(jelkPlainText(message_), Qt::ElideRight, textRect.width()));
}

// Glass input field

namespace {

// Paints the field's glass background just before the line edit paints its text over it.
class GlassInputBackground final : public QObject {
public:
    GlassInputBackground(QLineEdit* field, double cornerRadius) : QObject(field), cornerRadius_(cornerRadius) {}

    // Returning false lets the field go on to paint itself over the background. The painter is
    // local to the block because it must end before the field opens its own on the same widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* field = static_cast<QWidget*>(watched);
            QPainter painter(field);
            jelkFillAndStrokeInside(painter, field->rect(), cornerRadius_, JelkGlassTokens::surface2(),
                                    JelkGlassTokens::borderSubtle());
        }
        return false;
    }

private:
    double cornerRadius_;
};

} // namespace

// Call it once per field: each call installs a further filter, which would paint the background
// once more on top. The text colours are copied into the palette here and stay as they are, while
// the background reads its tokens at each paint.
void jelkGlassInputField(QLineEdit* field, double cornerRadius, double horizontalPadding, double verticalPadding) {
    field->setFrame(false);
    field->setAttribute(Qt::WA_TranslucentBackground);
    field->setAutoFillBackground(false);
    field->setFont(jelkSystemFont(12.5));
    QPalette colours = field->palette();
    // A solid base would cover the background that the filter has just painted.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, JelkGlassTokens::textPrimary());
    colours.setColor(QPalette::PlaceholderText, JelkGlassTokens::textMuted());
    field->setPalette(colours);
    const int h = static_cast<int>(std::lround(horizontalPadding));
    const int v = static_cast<int>(std::lround(verticalPadding));
    field->setTextMargins(h, v, h, v);
    field->installEventFilter(new GlassInputBackground(field, cornerRadius));
}

// Flow layout

JelkFlowLayout::JelkFlowLayout(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. Deleting a widget's layout item leaves the widget itself alone, which
// belongs to its parent.
JelkFlowLayout::~JelkFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void JelkFlowLayout::setFlowSpacing(double spacing) {
    spacing_ = spacing;
    invalidate();
}

void JelkFlowLayout::setLineSpacing(double lineSpacing) {
    lineSpacing_ = lineSpacing;
    invalidate();
}

// Three items of 40 by 20 in a width of 100, with spacing 6 and line spacing 4: the second ends at
// 86, the third would end at 132 and wraps, so the result is 100 by 20 + 4 + 20 = 44. With no
// proposed width nothing wraps, and the result is 132 by 20.
QSizeF JelkFlowLayout::sizeThatFits(std::optional<double> proposedWidth, std::span<const QSizeF> idealSizes,
                                    double spacing, double lineSpacing) {
    const double available = proposedWidth.value_or(std::numeric_limits<double>::infinity());
    double x = 0;
    double lineHeight = 0;
    double completedHeight = 0;
    double widest = 0;
    for (const QSizeF& size : idealSizes) {
        const double w = size.width();
        const double h = size.height();
        // The test x > 0 keeps an item wider than the line from wrapping at the line's start,
        // which would add an empty line above it.
        if (x > 0 && x + w > available) {
            completedHeight += lineHeight + lineSpacing;
            lineHeight = 0;
            x = 0;
        }
        widest = std::max(widest, x + w);
        x += w + spacing;
        lineHeight = std::max(lineHeight, h);
    }
    return QSizeF(std::isfinite(available) ? available : widest, completedHeight + lineHeight);
}

// Follows the same wrapping as sizeThatFits(); a change to one needs the same change to the other,
// or the reserved height no longer fits the lines. The three items of the example there get the
// origins (0, 0), (46, 0) and (0, 24) in bounds that start at (0, 0).
std::vector<QPointF> JelkFlowLayout::placeSubviews(const QRectF& bounds, std::span<const QSizeF> idealSizes,
                                                   double spacing, double lineSpacing) {
    // Lets a line overshoot by up to half a pixel, so rounding does not push its last item to a
    // new line.
    constexpr double tolerance = 0.5;
    std::vector<QPointF> origins;
    origins.reserve(idealSizes.size());
    double x = bounds.left();
    double y = bounds.top();
    double lineHeight = 0;
    for (const QSizeF& size : idealSizes) {
        if (x > bounds.left() && x + size.width() > bounds.right() + tolerance) {
            y += lineHeight + lineSpacing;
            x = bounds.left();
            lineHeight = 0;
        }
        origins.emplace_back(x, y);
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    return origins;
}

void JelkFlowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

int JelkFlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* JelkFlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* JelkFlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

Qt::Orientations JelkFlowLayout::expandingDirections() const {
    return {};
}

bool JelkFlowLayout::hasHeightForWidth() const {
    return true;
}

std::vector<QLayoutItem*> JelkFlowLayout::visibleItems() const {
    // Hidden widgets take no room and no spacing, as in Qt's own layouts.
    std::vector<QLayoutItem*> visible;
    std::copy_if(items_.begin(), items_.end(), std::back_inserter(visible),
                 [](QLayoutItem* item) { return !item->isEmpty(); });
    return visible;
}

std::vector<QSizeF> JelkFlowLayout::idealSizes() const {
    std::vector<QSizeF> sizes;
    // Keeps the order and count of visibleItems(), which setGeometry() relies on to pair sizes
    // with items by index.
    for (QLayoutItem* item : visibleItems()) {
        sizes.emplace_back(item->sizeHint());
    }
    return sizes;
}

int JelkFlowLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const double inner = std::max(0, width - margins.left() - margins.right());
    const QSizeF fitted = sizeThatFits(inner, idealSizes(), spacing_, lineSpacing_);
    return static_cast<int>(std::ceil(fitted.height())) + margins.top() + margins.bottom();
}

QSize JelkFlowLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    // The preferred size is a single line holding everything; wrapping comes in through
    // heightForWidth().
    const QSizeF fitted = sizeThatFits(std::nullopt, idealSizes(), spacing_, lineSpacing_);
    return QSize(static_cast<int>(std::ceil(fitted.width())) + margins.left() + margins.right(),
                 static_cast<int>(std::ceil(fitted.height())) + margins.top() + margins.bottom());
}

QSize JelkFlowLayout::minimumSize() const {
    // At least the widest item, so a narrow parent still shows each item whole.
    QSize widest(0, 0);
    for (const QSizeF& size : idealSizes()) {
        widest = widest.expandedTo(size.toSize());
    }
    const QMargins margins = contentsMargins();
    // The height is taken at the narrowest width, where wrapping is greatest: three items of 40 by
    // 20 with line spacing 4 need 3 * 20 + 2 * 4 = 68 plus the margins.
    return QSize(widest.width() + margins.left() + margins.right(),
                 heightForWidth(widest.width() + margins.left() + margins.right()));
}

void JelkFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRectF bounds = QRectF(rect).marginsRemoved(QMarginsF(contentsMargins()));
    const std::vector<QLayoutItem*> visible = visibleItems();
    const std::vector<QSizeF> sizes = idealSizes();
    const std::vector<QPointF> origins = placeSubviews(bounds, sizes, spacing_, lineSpacing_);
    for (std::size_t i = 0; i < visible.size(); ++i) {
        // Each origin is rounded by itself, so fractions do not add up along a line. Items get
        // their hinted size and are not stretched to fill the line.
        const QPoint origin(static_cast<int>(std::lround(origins[i].x())),
                            static_cast<int>(std::lround(origins[i].y())));
        visible[i]->setGeometry(QRect(origin, sizes[i].toSize()));
    }
}
