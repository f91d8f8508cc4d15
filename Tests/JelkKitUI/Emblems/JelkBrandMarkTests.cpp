/*
 * Checks the brand mark from its geometry up to the finished widget. The outline pieces are scaled
 * first, then the choice between an application's emblem and the suite mark is tested with a
 * stand-alone function, so no widget is needed for it. The widget tests confirm that this choice
 * leads either to an emblem child or to direct painting. Last, painted pixels are compared with
 * gradient colours computed separately in plain arithmetic.
 */
#include "JelkKit/Design/Emblems/JelkAppEmblem.h"
#include "JelkKit/Design/Emblems/JelkBrandMark.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The suite mark's colour at a point inside a piece, worked out from the gradients by hand: the body's three stops
// along (0, 0)→(s, s), then the sheen along (0, s)→(s, 0) laid over it.
std::array<double, 3> expectedSilver(double x, double y, double side) {
    // Projects the point onto the diagonal, so t runs from 0 at the top left to 1 at the bottom
    // right. For the pixel centre (40.5, 20.5) at side 64, t is 61 / 128 = 0.477, and red comes to
    // 255 - 17 * 0.477 / 0.55 = 240.3.
    const double t = (x + y) / (2 * side);
    const std::array<double, 3> white{255, 255, 255}, mid{238, 241, 246}, end{195, 202, 216};
    std::array<double, 3> body{};
    for (int c = 0; c < 3; ++c) {
        body[c] =
            t <= 0.55 ? white[c] + (mid[c] - white[c]) * (t / 0.55) : mid[c] + (end[c] - mid[c]) * ((t - 0.55) / 0.45);
    }
    // The other diagonal: u is 0 at the bottom left and 1 at the top right. The sheen rises from u
    // 0.3 to a peak alpha of 0.55 at 0.5 and is gone by 0.7. The same point has u = 84 / 128 =
    // 0.656, so alpha is 0.12.
    const double u = (x + side - y) / (2 * side);
    double alpha = 0;
    if (u > 0.3 && u < 0.5) {
        alpha = 0.55 * (u - 0.3) / 0.2;
    } else if (u >= 0.5 && u < 0.7) {
        alpha = 0.55 * (0.7 - u) / 0.2;
    }
    // Laying white over an opaque colour moves each channel towards 255 by the alpha; red 240.3
    // becomes 242.0.
    for (double& c : body) {
        c += (255 - c) * alpha;
    }
    return body;
}

QImage suiteMark(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    jelkPaintSuiteMark(painter, QRectF(0, 0, side, side));
    return image;
}

} // namespace

// Piece coordinates are in a 64-unit square, so a canvas of 18 multiplies them by 0.28125: the
// first point (31.95, 3.93) lands on (8.9859375, 1.1053125).
TEST(JelkBrandMarkGeometry, PiecesScaleOntoTheCanvas) {
    const QPainterPath first = JelkBrandMarkGeometry::scaledPath(JelkBrandMarkGeometry::topRightPiece, 18, 18);
    EXPECT_DOUBLE_EQ(first.elementAt(0).x, 8.9859375);
    EXPECT_DOUBLE_EQ(first.elementAt(0).y, 1.1053125);
    const auto& pieces = JelkBrandMarkGeometry::allPieces();
    // Addresses are compared, so the list has to refer to the named pieces themselves, in this
    // order, and not hold copies.
    EXPECT_EQ(pieces[0], &JelkBrandMarkGeometry::topRightPiece);
    EXPECT_EQ(pieces[1], &JelkBrandMarkGeometry::leftPiece);
    EXPECT_EQ(pieces[2], &JelkBrandMarkGeometry::bottomRightPiece);
    // Non-square canvases scale each axis on its own; every piece is closed.
    const QPainterPath wide = JelkBrandMarkGeometry::scaledPath(JelkBrandMarkGeometry::leftPiece, 128, 64);
    EXPECT_DOUBLE_EQ(wide.elementAt(1).x, 59.66);
    EXPECT_DOUBLE_EQ(wide.elementAt(1).y, 19.8);
    EXPECT_EQ(wide.elementCount(), 9);
    // The ninth element repeats the first one, which is how the closed outline shows in the
    // element list.
    EXPECT_EQ(QPointF(wide.elementAt(8)), QPointF(wide.elementAt(0)));
}

TEST(JelkBrandMark, StylesChooseTheEmblemAndOnlyCurrentAppAsksTheRunningApplication) {
    int asked = 0;
    // Builds a lookup that counts its calls. The identity is captured by value because the
    // parameter is gone by the time the inner function runs.
    auto runningIs = [&asked](std::optional<JelkAppIdentity> identity) {
        return [&asked, identity] {
            ++asked;
            return identity;
        };
    };
    struct Case {
        const char* name;
        JelkBrandMarkStyle style;
        std::optional<JelkAppIdentity> running;
        std::optional<JelkAppIdentity> shown;
        int asks;
    };
    const Case cases[] = {
        {"app", JelkBrandMarkStyle::app(JelkAppIdentity::morvash), JelkAppIdentity::harbrix, JelkAppIdentity::morvash,
         0},
        {"currentApp in the suite", JelkBrandMarkStyle::currentApp(), JelkAppIdentity::harbrix,
         JelkAppIdentity::harbrix, 1},
        {"currentApp outside the suite", JelkBrandMarkStyle::currentApp(), std::nullopt, std::nullopt, 1},
        {"suite mark", JelkBrandMarkStyle::wrenmoorSuite(), JelkAppIdentity::harbrix, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is shared by the lookups of all cases, so it starts again from zero for
        // each.
        asked = 0;
        EXPECT_EQ(JelkBrandMark::emblemFor(c.style, runningIs(c.running)), c.shown);
        EXPECT_EQ(asked, c.asks);
    }
}

TEST(JelkBrandMark, ShowsTheColouredEmblemOrDrawsTheSuiteMarkWhenTheProgramIsNotInTheSuite) {
    JelkBrandMark emblem(18, JelkBrandMarkStyle::app(JelkAppIdentity::harbrix));
    EXPECT_EQ(emblem.size(), QSize(18, 18));
    const auto* child = emblem.findChild<JelkAppEmblem*>();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->app(), JelkAppIdentity::harbrix);
    EXPECT_FALSE(child->asTemplate());
    EXPECT_EQ(child->emblemSize(), 18);

    // This test program is no application of the suite, so its current-app mark is the suite mark, not empty.
    JelkBrandMark mark(18, JelkBrandMarkStyle::currentApp());
    EXPECT_FALSE(mark.shownEmblem().has_value());
    EXPECT_EQ(mark.findChild<JelkAppEmblem*>(), nullptr);
    QImage image(18, 18, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    mark.render(&image);
    int drawn = 0;
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 18; ++x) {
            // Counts pixels more than half opaque, out of 324; asking for over 60 leaves room for
            // softened edges and the gaps between pieces.
            drawn += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    EXPECT_GT(drawn, 60);
}

TEST(JelkBrandMark, SuiteMarkPixelsFollowTheSilverBodyAndTheSheen) {
    for (int side : {64, 256}) {
        SCOPED_TRACE(side);
        const QImage image = suiteMark(side);
        const double s = side / 64.0;
        // Inside each piece, away from its edges: (40, 20) top right, (10, 45) left, (50, 53) bottom right.
        for (QPointF design : {QPointF(40, 20), QPointF(10, 45), QPointF(50, 53), QPointF(36, 28)}) {
            const QPoint pixel(static_cast<int>(design.x() * s), static_cast<int>(design.y() * s));
            // A pixel is coloured for its centre, hence the added half. Of these points, only (50,
            // 53) lies past the middle stop and on the rising side of the sheen; (10, 45) has no
            // sheen at all.
            const auto expected = expectedSilver(pixel.x() + 0.5, pixel.y() + 0.5, side);
            const QRgb got = image.pixel(pixel);
            SCOPED_TRACE(::testing::Message() << "at " << pixel.x() << "," << pixel.y());
            EXPECT_EQ(qAlpha(got), 255);
            EXPECT_NEAR(qRed(got), expected[0], 3);
            EXPECT_NEAR(qGreen(got), expected[1], 3);
            EXPECT_NEAR(qBlue(got), expected[2], 3);
        }
        // Outside the pieces the canvas stays clear: the corners and the gap between the pieces.
        for (QPointF design : {QPointF(2, 2), QPointF(62, 2), QPointF(62, 62), QPointF(31.9, 36.5)}) {
            EXPECT_EQ(qAlpha(image.pixel(static_cast<int>(design.x() * s), static_cast<int>(design.y() * s))), 0)
                << design.x() << "," << design.y();
        }
    }
}
