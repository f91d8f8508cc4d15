#pragma once

// The building blocks of the glass look: the ground behind a window, the glass card, the primary and glass
// buttons, the toast banner, the glass input field and the wrapping flow layout. Colours come from
// ChromatophoreTheme.h. Sizes are in points, which are logical pixels here.
//
// Shapes: rounded rectangles and capsules have continuous (squircle-like) corners; a border is a 1-point stroke
// drawn inside the shape (the shape inset by half the line width).

#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QLayout>
#include <QMarginsF>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

class QLineEdit;
class QVariantAnimation;

// A rounded rectangle with continuous corners: each corner eases into its edges over about 1.53 × radius, as a
// squircle does, instead of meeting them at a circle's tangent point. When the rectangle is too small for that
// (a capsule, for one), the corners fall back to circular arcs with the radius clamped to half the shorter side.
QPainterPath jelkContinuousRoundedRect(const QRectF& rect, double radius);
// A rounded rectangle whose corner radius is half its shorter side.
QPainterPath jelkCapsule(const QRectF& rect);
// Fills `shape(rect)` and draws its border of `lineWidth` inside the edge (the shape of the rectangle inset by half
// the line width). Either colour may be invalid to skip that step.
void jelkFillAndStrokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                             const QColor& border, double lineWidth = 1.0);

// The kit's font (DejaVu Sans) at `size` points. Points are logical pixels, so the font's pixel size is `size` at
// the usual 96 dots per inch (fractions such as 12.5 are kept).
QFont jelkSystemFont(double size, QFont::Weight weight = QFont::Normal);
// DejaVu Sans Mono at `size` points.
QFont jelkMonospacedFont(double size, QFont::Weight weight = QFont::Normal);
// Text styles of the views, in points: caption 10, footnote 10, subheadline 11, callout 12, body 13, headline 13
// semibold, title3 15, title2 17, title 22.
enum class JelkTextStyle { caption, footnote, subheadline, callout, body, headline, title3, title2, title };
QFont jelkFont(JelkTextStyle style, QFont::Weight weight = QFont::Normal);

// Draws `pixmap` with its top-left corner at the painter's origin, only where `area` (the paint event's region) lies,
// one rectangle of `area` at a time. An animation repaints many small spots at once; copied through a clip of all of
// them, the copy is one fill of many spans, which Qt hands to worker threads (waking them costs far more than the
// copy), where a piece per rectangle is copied at once. At a fractional pixel ratio the pixmap is drawn whole, so
// that no piece's edge falls between pixels.
void jelkDrawPixmapIn(QPainter& painter, const QPixmap& pixmap, const QRegion& area);

// A picture of a widget's still background, painted again only when the widget's size, its pixel ratio or what
// the picture shows (`look`, any number that changes with it) changes. Repainting a part of the widget (`area`, the
// paint event's region) then copies pixels, where filling gradients and antialiased shapes anew costs far more:
// every repaint of an animated child repaints what lies under it, and Qt hands each larger fill to worker threads.
class JelkBackgroundPicture {
public:
    void draw(QPainter& painter, const QWidget& widget, const QRegion& area, std::size_t look,
              const std::function<void(QPainter&, const QRectF&)>& paint);

private:
    QPixmap picture_;
    std::size_t look_ = 0;
};

// Fills its area with the palette's ground: a linear gradient through the three ground stops from the top-leading to
// the bottom-trailing corner, under a white glow (opacity 0.09, fading to clear from radius 20 to 520) centred on the
// top-leading corner. It takes no part in mouse handling: clicks go through to whatever lies behind or in front.
// Leading follows the widget's layout direction.
class JelkGroundBackground : public QWidget {
public:
    explicit JelkGroundBackground(JelkProductPalette palette, QWidget* parent = nullptr);

    JelkProductPalette palette() const { return palette_; }
    void setPalette(JelkProductPalette palette);

    static void paint(QPainter& painter, const QRectF& rect, JelkProductPalette palette,
                      Qt::LayoutDirection direction = Qt::LeftToRight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    JelkProductPalette palette_;
    JelkBackgroundPicture picture_;
};

// The content inset by `padding` on all four edges, on a rounded rectangle of `cornerRadius` filled with surface1
// and bordered inside with borderSubtle. The card owns the content widget (or layout) it is given.
class JelkGlassCard : public QWidget {
public:
    JelkGlassCard(double padding, double cornerRadius, QWidget* content, QWidget* parent = nullptr);
    JelkGlassCard(double padding, double cornerRadius, QLayout* content, QWidget* parent = nullptr);

    double padding() const { return padding_; }
    double cornerRadius() const { return cornerRadius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double padding_;
    double cornerRadius_;
    JelkBackgroundPicture picture_;
};

// What a button looks like in one state. Both button styles answer it from the pressed state alone.
struct JelkButtonAppearance {
    double fontSize = 0;
    QFont::Weight fontWeight = QFont::Normal;
    QColor foreground;
    double horizontalPadding = 0;
    double verticalPadding = 0;
    double cornerRadius = 0;
    QColor fill;
    QColor border; // invalid: no border
    double scale = 1;
    double opacity = 1;
    // How long the change into this state is animated (ease-out); 0 for none.
    int animationMilliseconds = 0;

    friend bool operator==(const JelkButtonAppearance&, const JelkButtonAppearance&) = default;
};

// The light primary button: semibold 13 in black 0.9, padded 14 × 7, on white 0.96 (0.82 while pressed) with
// corner radius 9, scaled to 0.98 while pressed, the change eased out over 0.12 seconds.
struct JelkPrimaryButtonStyle {
    JelkButtonAppearance makeBody(bool isPressed) const;
    friend bool operator==(const JelkPrimaryButtonStyle&, const JelkPrimaryButtonStyle&) = default;
};

// The translucent glass button: medium 12.5 in textPrimary, padded 11 × 6, corner radius 8, surface2 with a
// borderSubtle border (surface3 with borderStrong when active); opacity 0.78 while pressed, not animated.
struct JelkGlassButtonStyle {
    bool isActive = false;
    JelkButtonAppearance makeBody(bool isPressed) const;
    friend bool operator==(const JelkGlassButtonStyle&, const JelkGlassButtonStyle&) = default;
};

using JelkButtonStyle = std::variant<JelkPrimaryButtonStyle, JelkGlassButtonStyle>;

// A push button drawn in one of the two styles: an optional symbol (see JelkSymbols.h) and the text on one line,
// elided at the end when the button is narrower than its text. Only a click inside the rounded rectangle counts.
class JelkButton : public QAbstractButton {
    Q_OBJECT
public:
    JelkButton(const QString& text, JelkButtonStyle style, QWidget* parent = nullptr);

    JelkButtonStyle buttonStyle() const { return style_; }
    void setButtonStyle(JelkButtonStyle style);
    // A glass button's active state; a primary button ignores it.
    void setActive(bool active);

    // A symbol name of the kit's table drawn before the text in the text's colour; empty for none.
    std::string symbolName() const { return symbolName_; }
    void setSymbolName(std::string name);
    // The symbol's colour when it differs from the text's (an invalid colour returns to the text colour).
    void setSymbolColor(const QColor& color);

    // The appearance drawn now: the style's body for the pressed state, blended while the press animates.
    JelkButtonAppearance currentAppearance() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The font the label is drawn in: the one set with setFont(), else the style's.
    QFont labelFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void pressedChanged();

    JelkButtonStyle style_;
    std::string symbolName_;
    QColor symbolColor_;
    double pressProgress_ = 0; // 0 released … 1 pressed
    QVariantAnimation* pressAnimation_;
};

// What a toast shows besides its message.
struct JelkToastAppearance {
    std::string symbolName; // "exclamationmark.triangle.fill" for an error, else "checkmark.circle.fill"
    QColor symbolColor;     // warning for an error (never danger), else success
    static JelkToastAppearance forError(bool isError);
};

// A capsule in black 0.84 with a borderSubtle border and a soft shadow, holding the status symbol and the message
// in white (callout, medium), 8 points apart, padded 16 × 10. It has no timer: whoever shows it hides it. The
// message goes through jelkPlainText, since it usually carries names from outside.
// A soft shadow of `shape` in `colour`, blurred with `blurRadius` points (close to a Gaussian of that radius), as an
// image of `size` points.
QImage jelkBlurredShadow(const QSize& size, const QPainterPath& shape, const QColor& colour, double blurRadius,
                         double devicePixelRatio);

class JelkToastBanner : public QWidget {
public:
    JelkToastBanner(const QString& message, bool isError, QWidget* parent = nullptr);

    QString message() const { return message_; }
    bool isError() const { return isError_; }
    void setMessage(const QString& message, bool isError);

    QSize sizeHint() const override;

    // Room kept around the capsule for its shadow (blur 12, 4 points down).
    static QMargins shadowMargins();

    // How opaque the banner is drawn, 0…1: its owner fades it in and out with its slide.
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString message_;
    bool isError_;
    double opacity_ = 1;
};

// Turns a line edit into a glass input field: no bezel, the kit's font at 12.5 points in textPrimary, padded by
// the two paddings, on surface2 in a rounded rectangle of `cornerRadius` with a borderSubtle border inside.
void jelkGlassInputField(QLineEdit* field, double cornerRadius, double horizontalPadding, double verticalPadding);

// Lays its items out left to right in their order and wraps onto a new line when the next one does not fit, with
// `spacing` between items and `lineSpacing` between lines. Every item keeps its ideal size (its size hint). An item
// wider than the line sits alone on its line and overflows it. Placing tolerates an overshoot of 0.5 points at the
// right edge; measuring tolerates none.
class JelkFlowLayout : public QLayout {
public:
    explicit JelkFlowLayout(double spacing = 8, double lineSpacing = 8, QWidget* parent = nullptr);
    ~JelkFlowLayout() override;

    double flowSpacing() const { return spacing_; }
    void setFlowSpacing(double spacing);
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double lineSpacing);

    // The measuring and placing maths, on the items' ideal sizes. No proposed width means positive infinity;
    // the measured width is the proposed width when finite, else the widest line.
    static QSizeF sizeThatFits(std::optional<double> proposedWidth, std::span<const QSizeF> idealSizes, double spacing,
                               double lineSpacing);
    // The top-leading corner of each item, in order, inside `bounds`.
    static std::vector<QPointF> placeSubviews(const QRectF& bounds, std::span<const QSizeF> idealSizes, double spacing,
                                              double lineSpacing);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QLayoutItem*> visibleItems() const;
    std::vector<QSizeF> idealSizes() const;

    std::vector<QLayoutItem*> items_;
    double spacing_;
    double lineSpacing_;
};
