/*
 * Tests the glass controls at three levels: the values they compute, the way they answer input,
 * and the pixels they paint. Styles, fonts and toast appearances are compared as plain data,
 * without painting. Buttons get synthetic mouse events and are read back through their current
 * appearance. For cards, toasts and fields a helper shows the widget off screen and renders it
 * into a transparent image, where single pixels are compared or pixels of a colour are counted.
 * Expected alphas follow from the token opacities, so changing a token also changes numbers here.
 */
#include "JelkKit/Design/Controls/JelkGlassComponents.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Showing the widget makes Qt polish it and lay out its children, and the attribute keeps it from
// appearing on screen. The size is set first so that layout already uses it. Only DrawChildren is
// passed: the default flags would also paint the window background, and the transparent pixels
// that the tests look for would be filled.
QImage render(QWidget& widget, QSize size) {
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.resize(size);
    widget.show();
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Components 0…255 of a pixel, unpremultiplied, against the expected (r, g, b, a) within `tolerance`.
void expectPixel(const QImage& image, QPoint at, int r, int g, int b, int a, int tolerance = 2) {
    const QRgb pixel = image.pixel(at);
    SCOPED_TRACE(::testing::Message() << "pixel " << at.x() << "," << at.y() << " = " << qRed(pixel) << ","
                                      << qGreen(pixel) << "," << qBlue(pixel) << "," << qAlpha(pixel));
    EXPECT_NEAR(qAlpha(pixel), a, tolerance);
    // A fully transparent pixel has no meaningful colour, so only its alpha is compared.
    if (a > 0) {
        EXPECT_NEAR(qRed(pixel), r, tolerance);
        EXPECT_NEAR(qGreen(pixel), g, tolerance);
        EXPECT_NEAR(qBlue(pixel), b, tolerance);
    }
}

// Counts nearly opaque pixels, alpha above 200, whose three components all lie within the
// tolerance. Faint antialiased edges are left out, so a result of zero means the colour isn't
// drawn solidly anywhere.
int countPixelsNear(const QImage& image, const QColor& colour, int tolerance) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 200 && std::abs(qRed(p) - colour.red()) <= tolerance &&
                std::abs(qGreen(p) - colour.green()) <= tolerance && std::abs(qBlue(p) - colour.blue()) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace

// The shape is probed with points close to an edge, since its bounding box alone is the same for a
// sharp or a rounded rectangle. The point at x = 14 lies just beyond 1.53 × 9 = 13.77, where the
// straight edge begins.
TEST(JelkContinuousRoundedRect, KeepsTheRectangleAndRoundsItsCornersOrFallsBackToArcs) {
    const QRectF rect(0, 0, 100, 40);
    const QPainterPath card = jelkContinuousRoundedRect(rect, 9);
    EXPECT_EQ(card.boundingRect(), rect);
    EXPECT_FALSE(card.contains(QPointF(0.5, 0.5))); // the corner itself is cut away
    EXPECT_TRUE(card.contains(QPointF(50, 0.5)));   // the straight edge is kept
    EXPECT_TRUE(card.contains(QPointF(14, 0.5)));   // 1.53 radii from the corner the edge is straight again
    EXPECT_FALSE(card.contains(QPointF(3, 0.6)));   // a circular arc of radius 9 would cover this; the squircle not
    // Too short for continuous corners: a capsule of circular ends.
    const QPainterPath capsule = jelkCapsule(QRectF(0, 0, 80, 20));
    EXPECT_EQ(capsule.boundingRect(), QRectF(0, 0, 80, 20));
    EXPECT_TRUE(capsule.contains(QPointF(10, 10)));
    // The ends have radius 10 around (10, 10). The point (1, 1) is about 12.7 away from that
    // centre, so it lies outside.
    EXPECT_FALSE(capsule.contains(QPointF(1, 1)));
    // A radius of zero must still give the full rectangle and not an empty path.
    EXPECT_EQ(jelkContinuousRoundedRect(rect, 0).boundingRect(), rect);
}

// The kit's sizes are pixels at 96 dots per inch, while QFont holds points of 1/72 inch. A size of
// 13 is therefore stored as 13 × 72 / 96 = 9.75 points, and the check converts it back.
TEST(JelkFonts, TheKitsFontsResolveToDejaVuAtTheirSizeInPoints) {
    struct Case {
        QFont font;
        const char* family;
        double pixels;
    };
    const Case cases[] = {
        {jelkSystemFont(13, QFont::DemiBold), "DejaVu Sans", 13},
        {jelkSystemFont(12.5), "DejaVu Sans", 12.5},
        {jelkMonospacedFont(11), "DejaVu Sans Mono", 11},
        {jelkFont(JelkTextStyle::callout, QFont::Medium), "DejaVu Sans", 12},
        {jelkFont(JelkTextStyle::headline), "DejaVu Sans", 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        // Not a fallback: fonts-dejavu-core is installed by the setup script.
        EXPECT_EQ(QFontInfo(c.font).family(), QString::fromLatin1(c.family));
        EXPECT_NEAR(c.font.pointSizeF() * 96.0 / 72.0, c.pixels, 1e-9);
    }
    // At least DemiBold, so a headline stands out by weight: in the table above it has the same
    // size, 13, as the demi-bold system font.
    EXPECT_GE(jelkFont(JelkTextStyle::headline).weight(), QFont::DemiBold);
}

// Pressing changes different things in the two styles. The primary button lowers its fill from
// 0.96 to 0.82 and shrinks to 0.98 over 120 ms; the glass button keeps its fill and border and
// drops its overall opacity to 0.78 at once. Being active changes only the glass fill and border.
TEST(JelkButtonStyles, BodiesInEveryState) {
    struct Case {
        const char* name;
        JelkButtonStyle style;
        bool pressed;
        double fontSize;
        QFont::Weight weight;
        QColor foreground, fill, border;
        double hPadding, vPadding, radius, scale, opacity;
        int animation;
    };
    // A default QColor is invalid, and here it stands for no border. It is not equal to a
    // transparent colour, so a style has to return an invalid one to match.
    const QColor none;
    const Case cases[] = {
        {"primary", JelkPrimaryButtonStyle{}, false, 13, QFont::DemiBold, jelkColor(0, 0, 0, 0.9),
         jelkColor(255, 255, 255, 0.96), none, 14, 7, 9, 1, 1, 120},
        {"primary pressed", JelkPrimaryButtonStyle{}, true, 13, QFont::DemiBold, jelkColor(0, 0, 0, 0.9),
         jelkColor(255, 255, 255, 0.82), none, 14, 7, 9, 0.98, 1, 120},
        {"glass", JelkGlassButtonStyle{false}, false, 12.5, QFont::Medium, JelkGlassTokens::textPrimary(),
         JelkGlassTokens::surface2(), JelkGlassTokens::borderSubtle(), 11, 6, 8, 1, 1, 0},
        {"glass pressed", JelkGlassButtonStyle{false}, true, 12.5, QFont::Medium, JelkGlassTokens::textPrimary(),
         JelkGlassTokens::surface2(), JelkGlassTokens::borderSubtle(), 11, 6, 8, 1, 0.78, 0},
        {"glass active", JelkGlassButtonStyle{true}, false, 12.5, QFont::Medium, JelkGlassTokens::textPrimary(),
         JelkGlassTokens::surface3(), JelkGlassTokens::borderStrong(), 11, 6, 8, 1, 1, 0},
        {"glass active pressed", JelkGlassButtonStyle{true}, true, 12.5, QFont::Medium, JelkGlassTokens::textPrimary(),
         JelkGlassTokens::surface3(), JelkGlassTokens::borderStrong(), 11, 6, 8, 1, 0.78, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table stores both styles in one variant type, and the visit calls makeBody on
        // whichever the row holds. A further style in the variant would need the same method to
        // compile here.
        const JelkButtonAppearance body =
            std::visit([&](const auto& style) { return style.makeBody(c.pressed); }, c.style);
        EXPECT_EQ(body.fontSize, c.fontSize);
        EXPECT_EQ(body.fontWeight, c.weight);
        EXPECT_EQ(body.foreground, c.foreground);
        EXPECT_EQ(body.fill, c.fill);
        EXPECT_EQ(body.border, c.border);
        EXPECT_EQ(body.horizontalPadding, c.hPadding);
        EXPECT_EQ(body.verticalPadding, c.vPadding);
        EXPECT_EQ(body.cornerRadius, c.radius);
        EXPECT_EQ(body.scale, c.scale);
        EXPECT_EQ(body.opacity, c.opacity);
        EXPECT_EQ(body.animationMilliseconds, c.animation);
    }
}

// The pressed look is read while the button is held down, so press and release are sent
// separately; a click would be over before the state could be seen.
TEST(JelkButton, PressingShowsThePressedBodyAndOnlyTheRoundedShapeTakesClicks) {
    JelkButton glass(QStringLiteral("Refresh"), JelkGlassButtonStyle{false});
    glass.setSymbolName("arrow.clockwise");
    // Without a layout the button keeps whatever size it is given, so it takes its own hint first.
    // The points used below, the centre and the corner, depend on that size.
    glass.resize(glass.sizeHint());
    glass.setAttribute(Qt::WA_DontShowOnScreen);
    glass.show();
    QSignalSpy clicks(&glass, &QAbstractButton::clicked);

    QTest::mousePress(&glass, Qt::LeftButton, {}, glass.rect().center());
    EXPECT_EQ(glass.currentAppearance().opacity, 0.78); // at once: the glass button does not animate
    QTest::mouseRelease(&glass, Qt::LeftButton, {}, glass.rect().center());
    EXPECT_EQ(glass.currentAppearance().opacity, 1);
    EXPECT_EQ(clicks.count(), 1);

    QTest::mouseClick(&glass, Qt::LeftButton, {}, QPoint(1, 1)); // outside the rounded corner ((0, 0) means "centre")
    // Still one: the click at the corner fell inside the widget's rectangle but outside its shape,
    // so it wasn't counted.
    EXPECT_EQ(clicks.count(), 1);

    glass.setActive(true);
    EXPECT_EQ(glass.currentAppearance().fill, JelkGlassTokens::surface3());

    JelkButton primary(QStringLiteral("Apply"), JelkPrimaryButtonStyle{});
    primary.resize(primary.sizeHint());
    primary.setAttribute(Qt::WA_DontShowOnScreen);
    primary.show();
    // The button is held down while the wait runs. The wait processes events, which lets the
    // animation advance, and returns as soon as the scale is exactly 0.98; the 30000 ms are a
    // limit for slow machines, not a delay. The fill is read only afterwards, once the change has
    // settled.
    QTest::mousePress(&primary, Qt::LeftButton, {}, primary.rect().center());
    // The primary button eases into its pressed body; it ends exactly there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return primary.currentAppearance().scale == 0.98; }, 30000));
    EXPECT_EQ(primary.currentAppearance().fill, jelkColor(255, 255, 255, 0.82));
    QTest::mouseRelease(&primary, Qt::LeftButton, {}, primary.rect().center());
    // Release runs the same way back, and the scale must land on exactly 1, or the button would
    // stay slightly shrunk.
    EXPECT_TRUE(QTest::qWaitFor([&] { return primary.currentAppearance().scale == 1; }, 30000));
}

TEST(JelkButton, SizeFollowsTheLabelAndPaddingOnOneLine) {
    JelkButton button(QStringLiteral("Dry-Run Validate"), JelkGlassButtonStyle{false});
    const QFontMetricsF metrics(jelkSystemFont(12.5, QFont::Medium));
    const QSize hint = button.sizeHint();
    // The 22 is the glass style's horizontal padding of 11 on both sides, and the 12 below is 2 ×
    // 6. Rounding up keeps a fractional text width from losing its last pixel.
    EXPECT_EQ(hint.width(), static_cast<int>(std::ceil(metrics.horizontalAdvance(button.text()) + 22)));
    EXPECT_EQ(hint.height(), static_cast<int>(std::ceil(metrics.height() + 12)));
    button.setSymbolName("checkmark.rectangle.stack");
    EXPECT_GT(button.sizeHint().width(), hint.width());
    button.setSymbolName("no.such.symbol"); // an unknown symbol takes no room
    // The whole hint must match the one taken without a symbol, so the gap beside the symbol has
    // to go away with it.
    EXPECT_EQ(button.sizeHint(), hint);
}

// Paints straight into images to check the gradient, then lays the widget over a button to check
// that the mouse passes through. The expected colours allow a difference of 2 per component for
// rounding in the painter.
TEST(JelkGroundBackground, PaintsThePaletteGradientUnderTheGlowAndLetsClicksThrough) {
    QImage image(600, 400, QImage::Format_ARGB32);
    {
        // The inner scope ends the painter before pixels are read. The image isn't filled
        // beforehand, so the background itself has to cover the probed points opaquely to give
        // alpha 255.
        QPainter painter(&image);
        JelkGroundBackground::paint(painter, image.rect(), JelkProductPalette::deepEmerald);
    }
    // Top left: the first stop under white 0.09; centre: the middle stop under a glow faded to 0.0288 (radius
    // 360 of 20…520); bottom right, beyond the glow: the last stop.
    expectPixel(image, {0, 0}, 42, 110, 99, 255);
    // The centre is about 360 from the top left corner, so the glow keeps (520 − 360) / 500 = 0.32
    // of its 0.09, which is 0.0288. Red is then 16 + 0.0288 × (255 − 16), about 23.
    expectPixel(image, {300, 200}, 23, 69, 67, 255);
    expectPixel(image, {599, 399}, 11, 33, 36, 255);

    // Right to left, gradient and glow start at the top right instead, so the same two colours are
    // expected at x mirrored: 0 becomes 599 and 599 becomes 0.
    QImage mirrored(600, 400, QImage::Format_ARGB32);
    {
        QPainter painter(&mirrored);
        JelkGroundBackground::paint(painter, mirrored.rect(), JelkProductPalette::deepEmerald, Qt::RightToLeft);
    }
    expectPixel(mirrored, {599, 0}, 42, 110, 99, 255);
    expectPixel(mirrored, {0, 399}, 11, 33, 36, 255);

    // Laid over a button, the ground does not catch the click.
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton(QStringLiteral("Behind"), &window);
    button->setGeometry(50, 30, 100, 40);
    auto* ground = new JelkGroundBackground(JelkProductPalette::deepEmerald, &window);
    ground->setGeometry(window.rect());
    // Raised so that the ground really lies on top of the button; below it, the next check would
    // pass without testing anything.
    ground->raise();
    EXPECT_EQ(window.childAt(100, 50), button);
    // Only the ground covers this point, and childAt still finds no child there: the lookup skips
    // widgets that are transparent for mouse events.
    EXPECT_EQ(window.childAt(5, 5), nullptr);
}

// The first argument, 16, is the inset on each side, so at 200 by 120 the content gets 200 − 32 =
// 168 by 120 − 32 = 88. The alpha of 15 is 0.06 × 255. Where the border lies over the fill, the
// opacities combine to 0.14 + 0.86 × 0.06 = 0.19, close to 48 of 255.
TEST(JelkGlassCard, InsetsItsContentAndPaintsTheGlassWithABorderInside) {
    auto* content = new QLabel(QStringLiteral("x"));
    JelkGlassCard card(16, 14, content);
    const QImage image = render(card, QSize(200, 120));
    EXPECT_EQ(content->geometry(), QRect(16, 16, 168, 88));
    expectPixel(image, {100, 60}, 255, 255, 255, 15);   // surface1: white 0.06
    expectPixel(image, {100, 0}, 255, 255, 255, 48, 3); // the 1-point border over it: 0.14 over 0.06
    expectPixel(image, {100, 1}, 255, 255, 255, 15);    // inside the border again
    expectPixel(image, {0, 0}, 0, 0, 0, 0);             // the rounded corner is clear
}

// Drawn a piece per rectangle of a paint event's region, a pixmap shows in that region what it shows drawn whole:
// at whole pixel ratios and at a fractional one (drawn whole), with a rectangle that reaches past the pixmap.
TEST(JelkDrawPixmapIn, ShowsInTheRegionWhatTheWholePixmapShows) {
    // Three separate rectangles, so the pixmap is drawn in pieces. The last one runs to (50, 40),
    // past the 40 by 30 pixmap, and the canvas is made larger still so that drawing outside the
    // pixmap would be noticed.
    const QRegion area = QRegion(2, 3, 10, 5) + QRegion(20, 1, 5, 25) + QRegion(30, 20, 20, 20);
    for (const double ratio : {1.0, 2.0, 1.5}) {
        SCOPED_TRACE(ratio);
        // Every pixel of its own colour, so that a piece copied from or to the wrong place shows.
        QImage pattern(QSize(40, 30) * ratio, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < pattern.height(); ++y) {
            for (int x = 0; x < pattern.width(); ++x) {
                // Red tells the column and green the row. At ratio 2 the pattern is 80 by 60
                // pixels: x × 3 reaches 237 and doesn't wrap, and y × 5 does wrap but gives no
                // value twice in 60 rows.
                pattern.setPixel(x, y, qRgba(x * 3 % 256, y * 5 % 256, (x + y) % 256, 255));
            }
        }
        QPixmap pixmap = QPixmap::fromImage(pattern);
        // With the ratio set, the pixmap measures 40 by 30 in logical units at each ratio, so the
        // same region fits all three runs.
        pixmap.setDevicePixelRatio(ratio);
        // Both ways of drawing get the same canvas, ratio and clip, so a difference between the
        // two images can only come from the drawing call itself.
        const auto paint = [&](const std::function<void(QPainter&)>& draw) {
            QImage image(QSize(50, 45) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setClipRegion(area); // as a paint event's region clips
            draw(painter);
            return image;
        };
        const QImage pieces = paint([&](QPainter& painter) { jelkDrawPixmapIn(painter, pixmap, area); });
        const QImage whole = paint([&](QPainter& painter) { painter.drawPixmap(0, 0, pixmap); });
        EXPECT_EQ(pieces, whole);
        // Equality alone would also hold if both calls drew nothing, so one covered point must
        // have colour. The point after it lies within the pixmap but in none of the three
        // rectangles.
        EXPECT_NE(pieces.pixel(QPoint(21, 2) * ratio), 0U);  // inside the region
        EXPECT_EQ(pieces.pixel(QPoint(15, 15) * ratio), 0U); // outside it
    }
}

// The appearance is checked as data first and then in the painted toast, so a banner that ignored
// its appearance would fail too. Warning and danger differ by 84 in green, far more than the
// tolerance of 6, so one can't be counted as the other.
TEST(JelkToastBanner, ErrorsShowTheWarningTriangleNeverTheDangerColour) {
    const auto error = JelkToastAppearance::forError(true);
    EXPECT_EQ(error.symbolName, "exclamationmark.triangle.fill");
    EXPECT_EQ(error.symbolColor, JelkGlassTokens::warning());
    const auto success = JelkToastAppearance::forError(false);
    EXPECT_EQ(success.symbolName, "checkmark.circle.fill");
    EXPECT_EQ(success.symbolColor, JelkGlassTokens::success());

    JelkToastBanner toast(QStringLiteral("Could not write the policy"), true);
    QImage image = render(toast, toast.sizeHint());
    EXPECT_GT(countPixelsNear(image, JelkGlassTokens::warning(), 6), 10);
    EXPECT_EQ(countPixelsNear(image, JelkGlassTokens::danger(), 6), 0);
    EXPECT_EQ(countPixelsNear(image, JelkGlassTokens::success(), 6), 0);

    // The same banner is reused to show that a new message replaces the old symbol and colour. Its
    // hint is asked for again because it may change with the text.
    toast.setMessage(QStringLiteral("Rule saved"), false);
    image = render(toast, toast.sizeHint());
    EXPECT_GT(countPixelsNear(image, JelkGlassTokens::success(), 6), 10);
    EXPECT_EQ(countPixelsNear(image, JelkGlassTokens::warning(), 6), 0);
    // The capsule is near-black (0.84) and its middle row is opaque enough to read on any ground.
    EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2 - 2)), 200);
}

TEST(JelkGlassInputField, TurnsALineEditIntoGlass) {
    QLineEdit field;
    // The 10 becomes the left and right text margin and the 6 the top and bottom one, as the check
    // on the margins shows.
    jelkGlassInputField(&field, 8, 10, 6);
    EXPECT_FALSE(field.hasFrame());
    EXPECT_EQ(field.textMargins(), QMargins(10, 6, 10, 6));
    // QFontInfo reports whole pixels, so 12.5 comes back as 12 or 13; the tolerance of 0.6 accepts
    // either.
    EXPECT_NEAR(QFontInfo(field.font()).pixelSize(), 12.5, 0.6);
    EXPECT_EQ(field.palette().color(QPalette::Text), JelkGlassTokens::textPrimary());
    const QImage image = render(field, QSize(160, 30));
    // The field is still empty, so its centre shows the bare fill: 0.10 × 255 = 25.5, about 26.
    expectPixel(image, {80, 15}, 255, 255, 255, 26); // surface2: white 0.10, no text yet
    expectPixel(image, {0, 0}, 0, 0, 0, 0);
}

// A button draws with its style's font until setFont is called; from then on the given font counts
// for both drawing and measuring. If only the drawing followed it, the hint would still be sized
// for the style's font, which is why the smaller caption must shrink both width and height.
TEST(JelkButton, AFontItIsGivenIsTheFontItDrawsAndMeasures) {
    JelkButton styled(QStringLiteral("Copy"), JelkGlassButtonStyle{false});
    JelkButton caption(QStringLiteral("Copy"), JelkGlassButtonStyle{false});
    caption.setFont(jelkFont(JelkTextStyle::caption));
    EXPECT_EQ(styled.labelFont(), jelkSystemFont(12.5, QFont::Medium));
    EXPECT_EQ(caption.labelFont(), jelkFont(JelkTextStyle::caption));
    EXPECT_LT(caption.sizeHint().width(), styled.sizeHint().width());
    EXPECT_LT(caption.sizeHint().height(), styled.sizeHint().height());
}
