/*
 * Checks how an emblem tone turns into paints and how those paints mark a raster image. A tone
 * getter yields a JelkFlatPaint that is either a colour or a cutout, and flatFill and flatStroke
 * lay such a paint down along a path from JelkEmblemPath. The drawing tests render into a small
 * QImage, end the painter and then read single pixels, chosen to lie inside or outside the
 * expected shape.
 */
#include "EmblemTestSupport.h"
#include "JelkKit/Design/Emblems/JelkEmblemToolkit.h"

#include <QImage>
#include <QPainter>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using EmblemTest::flatTone;

namespace {

// A paint carries its opacity in a field that depends on its kind, so the check reads only the one
// that applies.
void expectAlpha(const JelkFlatPaint& paint, JelkFlatPaint::Case kind, double alpha) {
    EXPECT_EQ(paint.kind, kind);
    if (kind == JelkFlatPaint::Case::cutout) {
        EXPECT_NEAR(paint.cutoutAlpha, alpha, 1e-9);
    } else {
        // QColor keeps alpha as a 16-bit integer, so a value such as 0.98 comes back only to
        // within about 0.00001; the cutout's alpha can be held to the tighter bound above.
        EXPECT_NEAR(paint.colorValue.alphaF(), alpha, 1e-4);
    }
}

} // namespace

TEST(JelkEmblemTone, PaintGettersFollowTheToneTable) {
    using Kind = JelkFlatPaint::Case;
    const JelkEmblemTone& glass = JelkEmblemTone::whiteGlass();
    const JelkEmblemTone flat = flatTone();
    struct Case {
        std::string label;
        std::function<JelkFlatPaint(const JelkEmblemTone&)> getter;
        Kind glassKind;
        double glassAlpha;
        Kind flatKind;
        double flatAlpha;
    };
    // The white-glass cutout rows fit 1.15 times the argument, held between 0.55 and 1: 0.45 gives
    // 0.5175 and rises to 0.55, 0.54 gives 0.621, and 0.88 gives 1.012 and drops to 1. On the flat
    // tone the argument passes through as the colour's alpha.
    const Case cases[] = {
        {"primary", [](const auto& t) { return t.primary(); }, Kind::color, 0.98, Kind::color, 1},
        {"accent", [](const auto& t) { return t.accent(); }, Kind::color, 0.72, Kind::color, 1},
        {"mid", [](const auto& t) { return t.mid(); }, Kind::color, 0.46, Kind::color, 0.46},
        {"soft", [](const auto& t) { return t.soft(); }, Kind::color, 0.16, Kind::color, 0.11},
        {"stroke", [](const auto& t) { return t.stroke(); }, Kind::color, 0.42, Kind::color, 0.28},
        {"primaryAlpha(0.3)", [](const auto& t) { return t.primaryAlpha(0.3); }, Kind::color, 0.3, Kind::color, 0.3},
        {"accentAlpha(0.95)", [](const auto& t) { return t.accentAlpha(0.95); }, Kind::color, 0.95, Kind::color, 0.95},
        {"onPrimaryAccent", [](const auto& t) { return t.onPrimaryAccent(); }, Kind::cutout, 0.86, Kind::color, 1},
        {"cutout(0.3)", [](const auto& t) { return t.cutout(0.3); }, Kind::cutout, 0.55, Kind::color, 0.3},
        {"cutout(0.45)", [](const auto& t) { return t.cutout(0.45); }, Kind::cutout, 0.55, Kind::color, 0.45},
        {"cutout(0.54)", [](const auto& t) { return t.cutout(0.54); }, Kind::cutout, 0.621, Kind::color, 0.54},
        {"cutout(0.7)", [](const auto& t) { return t.cutout(0.7); }, Kind::cutout, 0.805, Kind::color, 0.7},
        {"cutout(0.88)", [](const auto& t) { return t.cutout(0.88); }, Kind::cutout, 1, Kind::color, 0.88},
        {"cutout(1)", [](const auto& t) { return t.cutout(1); }, Kind::cutout, 1, Kind::color, 1},
        {"strong accent", [](const auto& t) { return t.strongAccent(); }, Kind::color, 0.98, Kind::color, 1},
        {"mid or accent", [](const auto& t) { return t.midOrAccent(); }, Kind::color, 0.46, Kind::color, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            SCOPED_TRACE("white glass");
            expectAlpha(c.getter(glass), c.glassKind, c.glassAlpha);
        }
        {
            SCOPED_TRACE("flat");
            expectAlpha(c.getter(flat), c.flatKind, c.flatAlpha);
        }
    }
    // Outside white glass a cutout is the light colour #EEF1F7; the strong accent and mid-or-accent are the accent.
    const QColor light = flat.cutout(0.3).colorValue;
    // The cutout colour has alpha 0.3, so an opaque copy is built from its channels before
    // comparing.
    EXPECT_EQ(QColor(light.red(), light.green(), light.blue()), QColor(0xEE, 0xF1, 0xF7));
    // rgb() leaves alpha out, so this compares red, green and blue alone, while the next two lines
    // compare whole colours.
    EXPECT_EQ(flat.strongAccent().colorValue.rgb(), flat.accentColor.rgb());
    EXPECT_EQ(flat.midOrAccent().colorValue, flat.accentColor);
    EXPECT_EQ(flat.onPrimaryAccent().colorValue, flat.accentColor);
    // White glass is white throughout.
    for (const QColor& color : {glass.primaryColor, glass.accentColor, glass.mid().colorValue}) {
        EXPECT_EQ(color.rgb() & 0xFFFFFF, 0xFFFFFFu);
    }
    EXPECT_TRUE(glass.isWhiteGlass);
    EXPECT_FALSE(flat.isWhiteGlass);
    // The same object must come back on a second call, so the tone can be recognised by its
    // address.
    EXPECT_EQ(&JelkEmblemTone::whiteGlass(), &glass);
}

TEST(JelkFlatPaintOperations, CutoutErasesToItsDegreeAndLeavesThePainterAsItWas) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 128, 255, 200));
    QPainter painter(&image);
    // Each of these pen properties differs from Qt's default, so a pen that was reset instead of
    // restored would show in the comparison below.
    const QPen pen(QColor(1, 2, 3), 7, Qt::DashLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::red);
    painter.translate(1, 1);
    const QTransform transform = painter.worldTransform();

    // The painter is shifted by one, so this shape covers x from 1 to 19 in the image, and the
    // stroke, 6 wide around x = 29, covers 26 to 32.
    flatFill(painter, JelkEmblemPath::roundedRect(0, 0, 18, 38), JelkFlatPaint::cutout(0.5));
    flatStroke(painter, JelkEmblemPath::segment(28, 4, 28, 34), JelkFlatPaint::cutout(1), 6);
    flatFill(painter, JelkEmblemPath::roundedRect(34, 0, 5, 38), JelkFlatPaint::color(QColor(255, 255, 255)));

    EXPECT_EQ(painter.pen(), pen);
    EXPECT_EQ(painter.brush(), QBrush(Qt::red));
    EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
    EXPECT_EQ(painter.worldTransform(), transform);
    painter.end();

    EXPECT_NEAR(image.pixelColor(10, 20).alpha(), 100, 2) << "half erased";
    EXPECT_EQ(image.pixelColor(29, 20).alpha(), 0) << "fully erased under the stroke";
    EXPECT_EQ(image.pixelColor(22, 20).alpha(), 200) << "untouched between the shapes";
    EXPECT_EQ(image.pixelColor(37, 20), QColor(255, 255, 255)) << "a colour paints over";
}

TEST(JelkFlatPaintOperations, FillsUseTheNonZeroRuleAndStrokesRoundCaps) {
    QImage image(60, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Two overlapping squares in one path: the even-odd rule would leave their overlap empty.
    QPainterPath overlap = JelkEmblemPath::roundedRect(2, 2, 16, 16);
    overlap.addPath(JelkEmblemPath::roundedRect(8, 8, 16, 16));
    flatFill(painter, overlap, JelkFlatPaint::color(Qt::white));
    // A round cap reaches half the width beyond the segment's end.
    flatStroke(painter, JelkEmblemPath::segment(35, 15, 45, 15), JelkFlatPaint::color(Qt::white), 8);
    painter.end();
    // Pixel (12, 12) lies in the shared area, which runs from 8 to 18 both ways.
    EXPECT_EQ(image.pixelColor(12, 12).alpha(), 255);
    EXPECT_EQ(image.pixelColor(47, 15).alpha(), 255);
    // The cap has radius 4 around (45, 15). A square cap would also reach x = 49 and fill this
    // pixel, whose nearest corner (48, 12) is about 4.24 away from that centre.
    EXPECT_EQ(image.pixelColor(48, 11).alpha(), 0) << "the corner beyond the end is round";
}

TEST(JelkEmblemPath, ArcsRunFromStartToEndThroughIncreasingAnglesClockwiseOnScreen) {
    struct Case {
        const char* label;
        double start, end;
        QPointF inside, outside;
    };
    // Centre (50, 50), radius 20, y downward: 0° points right, 90° down, 270° (or −90°) up.
    const Case cases[] = {
        {"0 to 90 is the lower right quarter", 0, 90, {64.1, 64.1}, {64.1, 35.9}},
        {"-90 to 0 is the upper right quarter", -90, 0, {64.1, 35.9}, {64.1, 64.1}},
        {"10 to 170 is the lower half", 10, 170, {50, 70}, {50, 30}},
        {"210 to 270 is the upper left", 210, 270, {40, 32.7}, {30, 50}},
        {"-42 to 242 leaves a gap at the top", -42, 242, {50, 70}, {50, 30}},
        {"170 to 10 wraps through the top", 170, 10, {50, 30}, {50, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        flatStroke(painter, JelkEmblemPath::arc(50, 50, 20, c.start, c.end), JelkFlatPaint::color(Qt::white), 3);
        painter.end();
        // toPoint() rounds to whole pixels and the stroke is 3 wide, so the sample still falls on
        // the line; half coverage is enough.
        EXPECT_GT(image.pixelColor(c.inside.toPoint()).alpha(), 128);
        EXPECT_EQ(image.pixelColor(c.outside.toPoint()).alpha(), 0);
    }
}
