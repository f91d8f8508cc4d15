/*
 * Looks up symbols by name and paints them in a single colour, straight onto a painter, into a
 * pixmap or through a QIcon. A sorted table pairs a name with either an Adwaita icon or a builder
 * that composes bases and glyphs with path operations. find locates the entry, shapeOf builds or
 * loads its shape once and caches it, and paintShape fills the path or recolours the SVG. The
 * table and the cache are function-local statics that are not changed or emptied once filled,
 * apart from new shapes being added, so references into them can be kept by the icon engine.
 */
#include "JelkKit/Design/Emblems/JelkSymbols.h"

#include "JelkKit/Design/Emblems/JelkEmblemToolkit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPalette>
#include <QSvgRenderer>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>

namespace {

// Drawn shapes
//
// Drawn symbols live in a 24 × 24 box and are filled in one colour. A "fill" symbol is a solid
// shape with its glyph cut out; the plain one is the shape's outline with the glyph drawn in.

constexpr double symbolBox = 24;

// Turns a line into the area its pen would cover, since symbols are filled and not stroked. The
// width is the full width, half on either side of the line, and a round cap adds another half
// width at each open end. simplified() merges the stroker's overlapping pieces, which would
// otherwise show as holes under the odd-even rule.
QPainterPath stroked(const QPainterPath& path, double width, Qt::PenCapStyle cap = Qt::RoundCap) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

using JelkEmblemPath::polygon;
using JelkEmblemPath::polyline;

QPainterPath circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A glyph centred on (12, 12) moved to `centre` and scaled by `scale`.
QPainterPath placed(const QPainterPath& glyph, QPointF centre, double scale) {
    // QTransform applies the last call first: the glyph's centre goes to the origin, is scaled
    // there and then moved to the target. With centre (12, 11.6) and scale 0.72, the point (17,
    // 8.4) becomes (5, −3.6), then (3.6, −2.59), then (15.6, 9.01).
    QTransform transform;
    transform.translate(centre.x(), centre.y());
    transform.scale(scale, scale);
    transform.translate(-12, -12);
    return transform.map(glyph);
}

QPainterPath text(const QString& characters, double pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // The cast drops any fraction, so sizes below 1 would give 0, which is not a valid pixel size.
    font.setPixelSize(static_cast<int>(pixelSize));
    font.setBold(true);
    QPainterPath path;
    path.addText(0, 0, font, characters);
    // addText places the baseline at y = 0, so the glyph is centred by its measured bounds. This
    // also holds when Qt substitutes another font with different metrics.
    const QRectF bounds = path.boundingRect();
    return QTransform::fromTranslate(12 - bounds.center().x(), 12 - bounds.center().y()).map(path);
}

// Bases.
QPainterPath circleBase() {
    return circle({12, 12}, 10);
}

QPainterPath shieldBase() {
    QPainterPath path;
    // The outline is symmetric about x = 12, with sides at 3.5 and 20.5, and runs from 1.8 down to
    // 22.4. Its lower part tapers to a point, which inShield allows for when it places glyphs.
    path.moveTo(12, 1.8);
    path.cubicTo(15, 3.6, 17.6, 4.4, 20.5, 4.6);
    path.lineTo(20.5, 11);
    path.cubicTo(20.5, 16.6, 17, 20.2, 12, 22.4);
    path.cubicTo(7, 20.2, 3.5, 16.6, 3.5, 11);
    path.lineTo(3.5, 4.6);
    path.cubicTo(6.4, 4.4, 9, 3.6, 12, 1.8);
    path.closeSubpath();
    return path;
}

QPainterPath octagonBase() {
    QPainterPath path;
    for (int i = 0; i < 8; ++i) {
        // The offset of 22.5 degrees puts flat sides, not corners, at the top, bottom, left and
        // right. The first corner is at about (21.8, 16.1), so the flat sides lie about 9.8 from
        // the centre.
        const double angle = (22.5 + 45.0 * i) * std::numbers::pi / 180;
        const QPointF point(12 + 10.6 * std::cos(angle), 12 + 10.6 * std::sin(angle));
        i == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

QPainterPath triangleBase() {
    QPainterPath outline = polygon({{12, 3}, {21.5, 20}, {2.5, 20}});
    // Adding the stroke of the outline grows the shape by half the stroke width and rounds its
    // corners. Here that is 1.2, so the tip moves from y = 3 to 1.8 and the base from 20 to 21.2.
    return outline.united(stroked(outline, 2.4)).simplified();
}

QPainterPath sealBase() {
    QPainterPath path;
    constexpr int bumps = 12;
    // Steps of 15 degrees from the top alternate between radius 10.8 and 9.0, which gives 12
    // points. The loop includes index 24, which lands on the starting point again. The stroke
    // added below rounds the points and extends them by 0.6 to 11.4, still inside the box's half
    // width of 12.
    for (int i = 0; i <= bumps * 2; ++i) {
        const double angle = i * std::numbers::pi / bumps - std::numbers::pi / 2;
        const double radius = i % 2 == 0 ? 10.8 : 9.0;
        const QPointF point(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
        i == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    path.closeSubpath();
    return path.united(stroked(path, 1.2)).simplified();
}

QPainterPath diamondBase() {
    QPainterPath outline = polygon({{12, 2}, {22, 12}, {12, 22}, {2, 12}});
    // Grows the diamond by 0.8 and rounds its corners, so they reach from 1.2 to 22.8.
    return outline.united(stroked(outline, 1.6)).simplified();
}

QPainterPath roundedSquareBase() {
    return roundedRect(QRectF(2.5, 2.5, 19, 19), 4.5);
}

// Glyphs, centred on (12, 12).
QPainterPath checkGlyph() {
    return stroked(polyline({{7, 12.4}, {10.6, 16}, {17, 8.4}}), 2.6);
}
QPainterPath xGlyph() {
    return stroked(polyline({{8, 8}, {16, 16}}), 2.6).united(stroked(polyline({{16, 8}, {8, 16}}), 2.6));
}
QPainterPath exclamationGlyph() {
    return stroked(polyline({{12, 6.5}, {12, 13}}), 2.8).united(circle({12, 17.2}, 1.6));
}
QPainterPath questionGlyph() {
    return text(QStringLiteral("?"), 15);
}
QPainterPath infoGlyph() {
    return stroked(polyline({{12, 10.5}, {12, 17}}), 2.6).united(circle({12, 7}, 1.6));
}
QPainterPath plusGlyph() {
    return stroked(polyline({{12, 6.5}, {12, 17.5}}), 2.4).united(stroked(polyline({{6.5, 12}, {17.5, 12}}), 2.4));
}
QPainterPath playGlyph() {
    return polygon({{9, 6.8}, {17.5, 12}, {9, 17.2}});
}
QPainterPath boltGlyph() {
    return polygon({{13.5, 2.5}, {5.5, 13.5}, {11, 13.5}, {10, 21.5}, {18.5, 10}, {13, 10}});
}
QPainterPath lockGlyph() {
    QPainterPath body = roundedRect(QRectF(7, 11, 10, 8), 1.6);
    // Flat caps let the legs stop at 11.5, half a unit inside the body that begins at 11, so the
    // union leaves no gap. The left leg runs up to 8.5 while the bow starts at 8.8, and this
    // overlap joins the two pieces without a seam.
    QPainterPath shackle = stroked(polyline({{9.2, 11.5}, {9.2, 8.5}}), 1.9, Qt::FlatCap);
    QPainterPath arc;
    arc.moveTo(9.2, 8.8);
    arc.cubicTo(9.2, 5.2, 14.8, 5.2, 14.8, 8.8);
    arc.lineTo(14.8, 11.5);
    return body.united(shackle).united(stroked(arc, 1.9, Qt::FlatCap)).simplified();
}
QPainterPath lensGlyph() {
    // The handle begins about 4.4 from the lens centre, inside the ring, which covers radii 3.1 to
    // 5.3. The two therefore merge without the handle showing in the lens opening.
    return stroked(circle({10.8, 10.8}, 4.2), 2.2).united(stroked(polyline({{13.9, 13.9}, {17.5, 17.5}}), 2.6));
}
QPainterPath arrowGlyph(double angleDegrees) {
    // The unrotated arrow points up. Positive angles turn clockwise on screen because y grows
    // downward, so 90 points right, 180 down, 270 left, 45 up and to the right, and 225 down and
    // to the left.
    QPainterPath arrow = stroked(polyline({{12, 18}, {12, 6.5}}), 2.4)
                             .united(stroked(polyline({{7.2, 11.2}, {12, 6.3}, {16.8, 11.2}}), 2.4));
    QTransform rotation;
    rotation.translate(12, 12);
    rotation.rotate(angleDegrees);
    rotation.translate(-12, -12);
    return rotation.map(arrow);
}
QPainterPath handGlyph() {
    QPainterPath palm = roundedRect(QRectF(8, 11, 8.5, 7.5), 3);
    // The finger tops follow the distance from x = 11.9: the outer two start at 7.65 and the inner
    // two at 6.55. Fingers are 1.9 wide at a spacing of 2.2, leaving slits of 0.3, and being 7
    // long they all end inside the palm, which starts at 11.
    for (double x : {8.6, 10.8, 13.0, 15.2}) {
        palm = palm.united(roundedRect(QRectF(x - 0.9, 6 + std::abs(x - 11.9) * 0.5, 1.9, 7), 0.95));
    }
    return palm.united(stroked(polyline({{8.5, 14.5}, {6.5, 12.2}}), 1.9)).simplified();
}
QPainterPath checkerboardGlyph() {
    QPainterPath squares;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Keeps the squares whose row and column add up to an even number, 8 of the 16, within
            // the area from 6 to 18. They meet only at corners, so they can be separate subpaths
            // without a union.
            if ((row + column) % 2 == 0) {
                squares.addRect(QRectF(6 + column * 3, 6 + row * 3, 3, 3));
            }
        }
    }
    return squares;
}
QPainterPath personGlyph() {
    return circle({12, 8.5}, 3.2).united(roundedRect(QRectF(6.5, 13, 11, 6), 3));
}

// Compositions.
QPainterPath knockout(const QPainterPath& base, const QPainterPath& glyph) {
    // Only the part of the glyph that lies on the base has an effect, as a hole. A glyph reaching
    // past the edge would open the outline, which some callers use on purpose for lines that must
    // cut right through.
    return base.subtracted(glyph);
}
QPainterPath outlineWith(const QPainterPath& base, const QPainterPath& glyph, double width = 1.8) {
    // The stroke is centred on the base's edge, so the default width of 1.8 makes the circle of
    // radius 10 a ring from 9.1 to 10.9.
    return stroked(base, width).united(glyph).simplified();
}
QPainterPath inShield(const QPainterPath& glyph) {
    // The glyph shrinks and moves up by 0.4 because the shield narrows towards the bottom. The
    // checkerboard, for example, goes from 6 to 18 on both axes to 7.68 to 16.32 across and 7.28
    // to 15.92 down.
    return placed(glyph, {12, 11.6}, 0.72);
}
QPainterPath leftHalfShield(bool withOutline) {
    // The rectangle covers the left half of the box, so the intersection ends in a straight edge
    // at x = 12. With the outline, the whole shield's contour is added and the right half stays
    // hollow.
    QPainterPath half;
    half.addRect(QRectF(0, 0, 12, 24));
    QPainterPath filled = shieldBase().intersected(half);
    return withOutline ? stroked(shieldBase(), 1.8).united(filled).simplified() : filled;
}
QPainterPath slashed(const QPainterPath& shape) {
    const QPainterPath slash = polyline({{3.5, 3}, {20.5, 21}});
    // The wide cut must come before the narrow bar is added, or it would remove the bar too. It
    // leaves a clear strip of (4.6 − 2) / 2 = 1.3 on both sides, which keeps the bar visible on a
    // solid shape.
    return shape.subtracted(stroked(slash, 4.6)).united(stroked(slash, 2)).simplified();
}
QPainterPath globeGlyph() {
    QPainterPath lines = stroked(circleBase(), 1.8);
    QPainterPath meridian;
    meridian.addEllipse(QPointF(12, 12), 4.3, 10);
    lines = lines.united(stroked(meridian, 1.5));
    lines = lines.united(stroked(polyline({{2.5, 12}, {21.5, 12}}), 1.5));
    lines = lines.united(stroked(polyline({{4, 7}, {20, 7}}), 1.3)).united(stroked(polyline({{4, 17}, {20, 17}}), 1.3));
    return lines.simplified();
}
QPainterPath filledGlobe() {
    QPainterPath lines;
    QPainterPath meridian;
    meridian.addEllipse(QPointF(12, 12), 4.3, 10);
    // The equator runs from 1 to 23, past the disc's edges at 2 and 22, so that the cut goes right
    // through and leaves no thin rim at its ends.
    lines = stroked(meridian, 1.4).united(stroked(polyline({{1, 12}, {23, 12}}), 1.4));
    return knockout(circleBase(), lines);
}
QPainterPath chipGlyph(bool filled) {
    QPainterPath pins;
    for (double offset : {8.0, 12.0, 16.0}) {
        // The pins are drawn as bars across the whole chip; the middle is taken out of them later,
        // which leaves a stub at both ends of each bar.
        pins = pins.united(stroked(polyline({{offset, 2.5}, {offset, 21.5}}), 1.6, Qt::FlatCap));
        pins = pins.united(stroked(polyline({{2.5, offset}, {21.5, offset}}), 1.6, Qt::FlatCap));
    }
    const QPainterPath body = roundedRect(QRectF(5.5, 5.5, 13, 13), 2);
    const QPainterPath core = roundedRect(QRectF(9, 9, 6, 6), 1);
    // Removing the square from 4.5 to 19.5 cuts the bars down to stubs 2 units long. The body then
    // fills 5.5 to 18.5, so a gap of 1 separates it from the pins.
    QPainterPath chip = pins.subtracted(roundedRect(QRectF(4.5, 4.5, 15, 15), 2.5)).united(body);
    // The filled chip has a hole for its core. The plain one is hollowed to a frame 7.3 − 5.5 =
    // 1.8 thick, and the core is put back afterwards, since the hollowing would remove it.
    return filled ? knockout(chip, core) : knockout(chip, roundedRect(QRectF(7.3, 7.3, 9.4, 9.4), 1)).united(core);
}
QPainterPath waveform(bool ecg) {
    QPainterPath line =
        ecg ? polyline({{1.5, 13}, {6, 13}, {8, 9}, {10.5, 19}, {13.5, 4}, {16, 15}, {17.5, 13}, {22.5, 13}})
            : polyline({{2, 12}, {4.5, 8}, {7, 16}, {9.5, 5}, {12, 19}, {14.5, 7}, {17, 15}, {19.5, 10}, {22, 12}});
    return stroked(line, 2);
}
QPainterPath radioWaves() {
    QPainterPath waves = circle({12, 12}, 2.2);
    for (double r : {5.5, 9.0}) {
        QPainterPath left;
        // Qt measures arc angles counter-clockwise from the right, so 135 to 225 is the left side
        // and −45 to 45 the right. arcMoveTo starts the path on the arc; without it arcTo would
        // draw a line from the origin.
        left.arcMoveTo(QRectF(12 - r, 12 - r, 2 * r, 2 * r), 135);
        left.arcTo(QRectF(12 - r, 12 - r, 2 * r, 2 * r), 135, 90);
        QPainterPath right;
        right.arcMoveTo(QRectF(12 - r, 12 - r, 2 * r, 2 * r), -45);
        right.arcTo(QRectF(12 - r, 12 - r, 2 * r, 2 * r), -45, 90);
        waves = waves.united(stroked(left, 2)).united(stroked(right, 2));
    }
    return waves.simplified();
}
QPainterPath sliders(int count) {
    QPainterPath shape;
    // Three rows fall at y = 6, 12 and 18 and two at 8 and 16, both centred on 12. Any other count
    // uses the spacing for two, and with four the last row would be at 32, outside the box.
    const double gap = count == 3 ? 6 : 8;
    const double top = count == 3 ? 6 : 8;
    for (int i = 0; i < count; ++i) {
        const double y = top + i * gap;
        // Knobs alternate between right and left, starting on the right.
        const double knob = i % 2 == 0 ? 15 : 8.5;
        shape = shape.united(stroked(polyline({{3, y}, {21, y}}), 1.6));
        shape = shape.united(circle({knob, y}, 2.6));
    }
    return shape.simplified();
}
QPainterPath flame() {
    QPainterPath path;
    path.moveTo(12, 2);
    path.cubicTo(13, 6, 18.5, 8.5, 18.5, 14.5);
    path.cubicTo(18.5, 19, 15.5, 22, 12, 22);
    path.cubicTo(8.5, 22, 5.5, 19, 5.5, 14.8);
    path.cubicTo(5.5, 11.5, 7.2, 9.5, 8.5, 8.2);
    path.cubicTo(8.8, 10.5, 9.8, 11.8, 10.8, 12.2);
    path.cubicTo(10.3, 8.5, 11, 4.8, 12, 2);
    path.closeSubpath();
    // The inner drop stays within the flame, its lowest point at 20.6 against 22, so subtracting
    // it leaves a closed hole.
    QPainterPath inner;
    inner.moveTo(12, 13);
    inner.cubicTo(13.8, 15, 15, 16.2, 15, 18);
    inner.cubicTo(15, 19.6, 13.7, 20.6, 12, 20.6);
    inner.cubicTo(10.3, 20.6, 9, 19.6, 9, 18);
    inner.cubicTo(9, 16.2, 10.4, 15, 12, 13);
    inner.closeSubpath();
    return knockout(path, inner);
}
QPainterPath ladybug() {
    QPainterPath body = circle({12, 13.5}, 8);
    body = body.united(circle({12, 5.5}, 3.3));
    // The line between the wings ends on the body's lower edge at 13.5 + 8 = 21.5 and its round
    // cap goes 0.65 further, so the cut opens the edge there.
    QPainterPath marks = stroked(polyline({{12, 8.5}, {12, 21.5}}), 1.3);
    for (QPointF spot : {QPointF(8.5, 12), QPointF(15.5, 12), QPointF(9, 17), QPointF(15, 17)}) {
        marks = marks.united(circle(spot, 1.5));
    }
    return knockout(body, marks);
}
QPainterPath bulb() {
    // The neck ends at 17.5 and the two bands of the socket start at 18.3 and 20.7, which leaves
    // gaps of 0.8 and 0.7 between the pieces.
    QPainterPath glass = circle({12, 9.5}, 7).united(roundedRect(QRectF(8.5, 12, 7, 5.5), 1.2));
    return glass.united(roundedRect(QRectF(9, 18.3, 6, 1.7), 0.8))
        .united(roundedRect(QRectF(9.8, 20.7, 4.4, 1.6), 0.8))
        .simplified();
}
QPainterPath thermometer() {
    QPainterPath outline = roundedRect(QRectF(9.5, 2.5, 5, 13), 2.5).united(circle({12, 17.5}, 4.2));
    QPainterPath mercury = roundedRect(QRectF(11.1, 8, 1.8, 9), 0.9).united(circle({12, 17.5}, 2.3));
    // Built from the outside in: the outline is hollowed by a slightly smaller tube and bulb, and
    // the mercury is added last so that the hollowing does not remove it. In the bulb the radii
    // 4.2, 3 and 2.3 give a wall of 1.2 and a gap of 0.7.
    return knockout(outline, roundedRect(QRectF(10.9, 3.7, 2.2, 12), 1.1).united(circle({12, 17.5}, 3)))
        .united(mercury)
        .simplified();
}
QPainterPath tag() {
    QPainterPath shape = polygon({{3, 3}, {12.5, 3}, {21.5, 12}, {12, 21.5}, {3, 12.5}});
    // The rounding stroke goes on before the hole is cut. In the other order it would also grow
    // inward around the hole and shrink its radius from 1.8 to 1.
    shape = shape.united(stroked(shape, 1.6));
    return knockout(shape, circle({8, 8}, 1.8));
}
QPainterPath ruler() {
    QPainterPath body = roundedRect(QRectF(1.5, 8, 21, 8), 1.2);
    QPainterPath ticks;
    for (int i = 0; i < 7; ++i) {
        const double x = 4.5 + i * 2.6;
        // Ticks start on the upper edge at y = 8, so they cut notches open to that side. Even ones
        // are 4.5 long and odd ones 3; the seven run from x = 4.5 to 20.1 within a body from 1.5
        // to 22.5.
        ticks = ticks.united(stroked(polyline({{x, 8}, {x, i % 2 == 0 ? 12.5 : 11}}), 1.1, Qt::FlatCap));
    }
    QTransform rotation;
    rotation.translate(12, 12);
    // The ruler is built lying flat and then turned counter-clockwise, so it rises to the right.
    rotation.rotate(-45);
    rotation.translate(-12, -12);
    return rotation.map(knockout(body, ticks));
}
QPainterPath sparkles() {
    // Four curves link the top, right, bottom and left points. Taking the star's centre as the
    // control point pulls the sides inward and makes them concave.
    auto star = [](QPointF c, double r) {
        QPainterPath path;
        path.moveTo(c.x(), c.y() - r);
        path.quadTo(c, QPointF(c.x() + r, c.y()));
        path.quadTo(c, QPointF(c.x(), c.y() + r));
        path.quadTo(c, QPointF(c.x() - r, c.y()));
        path.quadTo(c, QPointF(c.x(), c.y() - r));
        path.closeSubpath();
        return path;
    };
    return star({10, 13.5}, 8.5).united(star({18.5, 5.5}, 4)).united(star({19, 18.5}, 3));
}
QPainterPath scribble() {
    QPainterPath path;
    path.moveTo(3, 16);
    path.cubicTo(6, 4, 9, 4, 9.5, 10);
    path.cubicTo(10, 16, 12, 19, 15, 9);
    path.cubicTo(17, 3, 19.5, 8, 21, 14);
    return stroked(path, 2.1).united(stroked(polyline({{3, 20.5}, {21, 20.5}}), 1.4)).simplified();
}
QPainterPath dotsGrid() {
    QPainterPath dots;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Dots sit at 5.5, 12 and 18.5 on both axes. With a radius of 2.4 there is 1.7 between
            // neighbours, so the unions never merge two dots.
            dots = dots.united(circle({5.5 + column * 6.5, 5.5 + row * 6.5}, 2.4));
        }
    }
    return dots;
}
QPainterPath connectedPoints() {
    const QPointF a(12, 4), b(4.5, 19), c(19.5, 19);
    QPainterPath lines;
    // Visits t = 0.1, 0.3, 0.5, 0.7 and 0.9. The limit of 0.95 lies between the last step and the
    // next one at 1.1, so rounding in the sum cannot change the count. The first and last dots of
    // a side disappear under the corner discs of radius 2.8, leaving three visible.
    for (double t = 0.1; t < 0.95; t += 0.2) {
        for (auto [from, to] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
            lines = lines.united(circle(from + (to - from) * t, 0.85));
        }
    }
    return lines.united(circle(a, 2.8)).united(circle(b, 2.8)).united(circle(c, 2.8)).simplified();
}
QPainterPath branch() {
    QPainterPath lines = stroked(polyline({{7, 4}, {7, 20}}), 2);
    QPainterPath curve;
    curve.moveTo(7, 16);
    curve.cubicTo(7, 11, 17, 13, 17, 7);
    lines = lines.united(stroked(curve, 2));
    lines = lines.united(stroked(polyline({{13.8, 8.8}, {17, 5.2}, {20.2, 8.8}}), 2));
    return lines.simplified();
}
QPainterPath map() {
    QPainterPath sheet =
        polygon({{2.5, 5.5}, {8.5, 3}, {15.5, 5.5}, {21.5, 3}, {21.5, 18.5}, {15.5, 21}, {8.5, 18.5}, {2.5, 21}});
    // The folds run between corners that share an x, 8.5 and 15.5, where the top and bottom edges
    // change direction. Moving such a corner means moving its fold as well.
    QPainterPath folds = stroked(polyline({{8.5, 3}, {8.5, 18.5}}), 1.2, Qt::FlatCap)
                             .united(stroked(polyline({{15.5, 5.5}, {15.5, 21}}), 1.2, Qt::FlatCap));
    return knockout(sheet, folds);
}
QPainterPath bubble(bool filled) {
    QPainterPath shape = roundedRect(QRectF(2.5, 3, 19, 14), 5).united(polygon({{6, 15}, {6, 21.5}, {12, 16}}));
    // Body and tail have to be a single outline before stroking; stroked separately, the edges
    // where they overlap would show inside the bubble.
    shape = shape.simplified();
    return filled ? shape : stroked(shape, 1.8);
}
QPainterPath twoBubbles() {
    QPainterPath back = roundedRect(QRectF(9, 8, 13, 10), 4).united(polygon({{18, 16}, {19.5, 21}, {14, 17}}));
    QPainterPath front = roundedRect(QRectF(2, 3, 14, 10.5), 4).united(polygon({{5, 12}, {4.5, 17.5}, {10, 13}}));
    // The stroke of the front bubble, 1.5 to either side of its edge, is cut from the back one to
    // leave a clear gap around the front. The front is added after the cut, because the cut also
    // covers the front's own rim.
    return back.simplified().subtracted(stroked(front, 3)).united(front).simplified();
}
QPainterPath chevronsUpDown() {
    return stroked(polyline({{8, 9.5}, {12, 5.5}, {16, 9.5}}), 2)
        .united(stroked(polyline({{8, 14.5}, {12, 18.5}, {16, 14.5}}), 2));
}
QPainterPath decreasingLines() {
    return stroked(polyline({{6.5, 8.5}, {17.5, 8.5}}), 1.8)
        .united(stroked(polyline({{8.5, 12}, {15.5, 12}}), 1.8))
        .united(stroked(polyline({{10.5, 15.5}, {13.5, 15.5}}), 1.8));
}
QPainterPath dashedSquare() {
    QPainterPathStroker stroker;
    stroker.setWidth(1.8);
    // Dash lengths are multiples of the pen width, so the dashes are 2.2 × 1.8 = 3.96 long and the
    // gaps 2.88. Flat caps keep these lengths; round caps would take 1.8 from every gap. stroked()
    // has no dash pattern, hence the separate stroker.
    stroker.setDashPattern({2.2, 1.6});
    stroker.setCapStyle(Qt::FlatCap);
    return stroker.createStroke(roundedSquareBase());
}
QPainterPath windowFrames(bool topRight) {
    // The frame's inner edges are 0.9 inside the rectangle, at x = 3.4 and y = 5.4 on the upper
    // left. The top bar starts at (4.5, 6.5), which leaves an even gap of 1.1.
    QPainterPath frame = stroked(roundedRect(QRectF(2.5, 4.5, 19, 15), 2.5), 1.8);
    return topRight ? frame.united(roundedRect(QRectF(13, 7, 6, 4.5), 1))
                    : frame.united(roundedRect(QRectF(4.5, 6.5, 15, 3.5), 1));
}
QPainterPath stackedChecks() {
    QPainterPath back =
        stroked(polyline({{6, 3.5}, {18, 3.5}}), 1.6).united(stroked(polyline({{4.5, 6}, {19.5, 6}}), 1.6));
    // The check is centred at y = 15, the middle of the card, which spans 8.5 to 21.5.
    return back.united(outlineWith(roundedRect(QRectF(3, 8.5, 18, 13), 2.5), placed(checkGlyph(), {12, 15}, 0.7)));
}
QPainterPath stackedRectangles() {
    QPainterPath top = polygon({{12, 2.5}, {21, 7}, {12, 11.5}, {3, 7}});
    QPainterPath middle = stroked(polyline({{3, 11.5}, {12, 16}, {21, 11.5}}), 1.8);
    QPainterPath bottom = stroked(polyline({{3, 16}, {12, 20.5}, {21, 16}}), 1.8);
    return top.united(middle).united(bottom).simplified();
}
QPainterPath cupAndSaucer() {
    QPainterPath cup = roundedRect(QRectF(4, 6, 12, 11), 3.5);
    // The handle is a ring whose left side, from 14.1 to 15.9, lies inside the cup that ends at
    // 16, so the union hides it and only the right part shows.
    cup = cup.united(stroked(circle({17.5, 10.5}, 2.5), 1.8));
    cup = cup.united(roundedRect(QRectF(2.5, 18.5, 18, 2.2), 1.1));
    return cup.simplified();
}
QPainterPath cylinderSplit() {
    QPainterPath body = roundedRect(QRectF(4, 3, 16, 18), 5);
    // Both lines run from 3 to 21, past the body's sides at 4 and 20, so they separate it into
    // three pieces.
    return knockout(body, stroked(polyline({{3, 12}, {21, 12}}), 1.4, Qt::FlatCap))
        .subtracted(stroked(polyline({{3, 7.5}, {21, 7.5}}), 1.1, Qt::FlatCap));
}
QPainterPath arrowDiagonal(bool upRight) {
    return arrowGlyph(upRight ? 45 : 225);
}

using Builder = std::function<QPainterPath()>;

// The table

struct Entry {
    // Refers to a string literal in the table, so it stays valid for the whole program. The shape
    // cache uses it as a key and jelkSymbolNames hands it out without copying the text.
    std::string_view name;
    const char* adwaita; // an Adwaita icon name (without "-symbolic"), or null for a drawn symbol
    // Called by shapeOf the first time the symbol is needed; empty for theme entries.
    Builder draw;
};

Entry theme(std::string_view name, const char* icon) {
    return {name, icon, {}};
}
Entry drawn(std::string_view name, Builder draw) {
    return {name, nullptr, std::move(draw)};
}

// Built and sorted on first use and not changed afterwards, so pointers and references to entries
// remain valid. An entry can be written at any place in the list, because the sort puts it in
// order. Names must be unique: of two equal ones find would return just one, and std::sort does
// not settle which.
const std::vector<Entry>& table() {
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> e = {
            theme("ant.fill", "emoji-nature"),
            drawn("antenna.radiowaves.left.and.right", radioWaves),
            drawn("antenna.radiowaves.left.and.right.slash", [] { return slashed(radioWaves()); }),
            drawn("app.dashed", dashedSquare),
            theme("arrow.clockwise", "view-refresh"),
            drawn("arrow.down.circle.fill",
                  [] {
                      return knockout(circleBase(), placed(arrowGlyph(180), {12, 12}, 0.9));
                  }),
            drawn("arrow.down.left", [] { return arrowDiagonal(false); }),
            theme("arrow.down.right.and.arrow.up.left", "view-restore"),
            drawn("arrow.down.to.line.circle.fill",
                  [] {
                      // The arrow is shrunk and raised to make room for the line. Its tip ends at
                      // about y = 15.97, just above the line's upper edge at 16.
                      return knockout(circleBase(), placed(arrowGlyph(180), {12, 11}, 0.72)
                                                        .united(stroked(polyline({{7.5, 17}, {16.5, 17}}), 2)));
                  }),
            drawn("arrow.left.arrow.right.circle.fill",
                  [] {
                      return knockout(
                          circleBase(),
                          placed(arrowGlyph(90), {12, 9}, 0.55).united(placed(arrowGlyph(270), {12, 15}, 0.55)));
                  }),
            drawn("arrow.triangle.2.circlepath",
                  [] {
                      QPainterPath top;
                      top.arcMoveTo(QRectF(4, 4, 16, 16), 160);
                      // A negative sweep runs clockwise. The upper arc goes from 160 over the top
                      // to 10 and the lower from −20 under the bottom to −170, which leaves 30
                      // degrees free on either side. The triangles sit at the ends of the arcs as
                      // arrowheads and are each other's half-turn about (12, 12).
                      top.arcTo(QRectF(4, 4, 16, 16), 160, -150);
                      QPainterPath bottom;
                      bottom.arcMoveTo(QRectF(4, 4, 16, 16), -20);
                      bottom.arcTo(QRectF(4, 4, 16, 16), -20, -150);
                      return stroked(top, 2)
                          .united(stroked(bottom, 2))
                          .united(polygon({{20.5, 8.5}, {21.5, 13.5}, {16.5, 12}}))
                          .united(polygon({{3.5, 15.5}, {2.5, 10.5}, {7.5, 12}}))
                          .simplified();
                  }),
            drawn("arrow.triangle.branch", branch),
            drawn("arrow.up.arrow.down.circle.fill",
                  [] {
                      return knockout(
                          circleBase(),
                          placed(arrowGlyph(0), {9.2, 12}, 0.62).united(placed(arrowGlyph(180), {14.8, 12}, 0.62)));
                  }),
            theme("arrow.up.left.and.arrow.down.right", "view-fullscreen"),
            drawn("arrow.up.right", [] { return arrowDiagonal(true); }),
            drawn("arrow.up.right.circle.fill",
                  [] {
                      return knockout(circleBase(), placed(arrowGlyph(45), {12, 12}, 0.85));
                  }),
            theme("bell.badge.fill", "preferences-system-notifications"),
            theme("bolt.batteryblock.fill", "battery-full-charging"),
            drawn("bolt.circle.fill",
                  [] {
                      return knockout(circleBase(), placed(boltGlyph(), {12, 12}, 0.62));
                  }),
            drawn("bolt.fill", boltGlyph),
            theme("book.pages.fill", "accessories-dictionary"),
            theme("brain.head.profile", "avatar-default"),
            drawn("bubble.left.and.bubble.right.fill", twoBubbles),
            drawn("bubble.left.and.exclamationmark.bubble.right",
                  [] {
                      // The mark is centred on the front bubble's body, which spans 2 to 16 across
                      // and 3 to 13.5 down.
                      return twoBubbles().subtracted(placed(exclamationGlyph(), {9, 8.3}, 0.5));
                  }),
            theme("camera.aperture", "camera-photo"),
            theme("camera.filters", "applications-graphics"),
            drawn("chart.bar.xaxis",
                  [] {
                      // The three bars have different tops but the same foot: y plus height is 19
                      // for all of them. Keep that sum when changing a height.
                      return roundedRect(QRectF(4, 12, 3.6, 7), 1)
                          .united(roundedRect(QRectF(10.2, 5, 3.6, 14), 1))
                          .united(roundedRect(QRectF(16.4, 9, 3.6, 10), 1))
                          .united(stroked(polyline({{2.5, 21}, {21.5, 21}}), 1.6));
                  }),
            drawn("checkerboard.shield", [] { return outlineWith(shieldBase(), inShield(checkerboardGlyph())); }),
            drawn("checklist.checked",
                  [] {
                      QPainterPath list;
                      for (double y : {6.0, 12.0, 18.0}) {
                          list = list.united(placed(checkGlyph(), {5.5, y}, 0.45))
                                     .united(stroked(polyline({{10.5, y}, {21, y}}), 1.8));
                      }
                      return list;
                  }),
            drawn("checkmark",
                  [] {
                      return placed(checkGlyph(), {12, 12}, 1.3);
                  }),
            drawn("checkmark.circle.fill", [] { return knockout(circleBase(), checkGlyph()); }),
            drawn("checkmark.rectangle.stack", stackedChecks),
            drawn("checkmark.seal.fill",
                  [] {
                      return knockout(sealBase(), placed(checkGlyph(), {12, 12}, 0.9));
                  }),
            drawn("checkmark.shield", [] { return outlineWith(shieldBase(), inShield(checkGlyph())); }),
            drawn("checkmark.shield.fill", [] { return knockout(shieldBase(), inShield(checkGlyph())); }),
            drawn("chevron.down",
                  [] {
                      return stroked(polyline({{5, 8.5}, {12, 15.5}, {19, 8.5}}), 2.6);
                  }),
            drawn("chevron.right",
                  [] {
                      return stroked(polyline({{8.5, 5}, {15.5, 12}, {8.5, 19}}), 2.6);
                  }),
            drawn("chevron.up.chevron.down", chevronsUpDown),
            drawn("circle", [] { return stroked(circleBase(), 1.8); }),
            drawn("circle.grid.3x3.fill", dotsGrid),
            theme("clock.arrow.circlepath", "document-open-recent"),
            drawn("cpu.fill", [] { return chipGlyph(true); }),
            drawn("cup.and.saucer.fill", cupAndSaucer),
            drawn("cylinder.split.1x2.fill", cylinderSplit),
            theme("desktopcomputer", "computer"),
            theme("desktopcomputer.and.macbook", "video-joined-displays"),
            theme("doc.on.clipboard", "edit-paste"),
            theme("doc.on.doc", "edit-copy"),
            theme("doc.richtext", "format-text-rich"),
            drawn("doc.text.magnifyingglass",
                  [] {
                      const QPainterPath sheet = roundedRect(QRectF(4, 2.5, 13, 18), 2);
                      QPainterPath page = stroked(sheet, 1.7);
                      for (double y : {7.0, 10.5}) {
                          page = page.united(stroked(polyline({{7.5, y}, {13.5, y}}), 1.4));
                      }
                      const QPainterPath lens = placed(lensGlyph(), {16, 16}, 0.62);
                      // The circle clears the sheet behind the lens before the lens is added. The
                      // lens ring ends about 3.3 from its centre, so the clearing of 4.6 leaves a
                      // gap around it and keeps the page's lines out of the glass.
                      return page.subtracted(circle({15.2, 15.2}, 4.6)).united(lens).simplified();
                  }),
            theme("envelope.badge.shield.half.filled.fill", "mail-unread"),
            drawn("exclamationmark.bubble.fill",
                  [] {
                      return knockout(bubble(true), placed(exclamationGlyph(), {12, 10}, 0.75));
                  }),
            drawn("exclamationmark.octagon.fill", [] { return knockout(octagonBase(), exclamationGlyph()); }),
            drawn("exclamationmark.shield.fill", [] { return knockout(shieldBase(), inShield(exclamationGlyph())); }),
            drawn("exclamationmark.triangle.fill",
                  [] {
                      // The mark sits below the box's centre, where the triangle is wider. Scaled,
                      // it runs from about 8.6 to 19.3, clear of the base at 21.2.
                      return knockout(triangleBase(), placed(exclamationGlyph(), {12, 14}, 0.78));
                  }),
            theme("externaldrive.badge.checkmark", "drive-harddisk-usb"),
            theme("externaldrive.badge.timemachine", "drive-harddisk-system"),
            theme("externaldrive.fill.badge.checkmark", "drive-harddisk-solidstate"),
            theme("eye.fill", "view-reveal"),
            theme("eye.slash.fill", "view-conceal"),
            drawn("eye.trianglebadge.exclamationmark",
                  [] {
                      QPainterPath eye;
                      eye.moveTo(1.5, 11);
                      // A quadratic curve gets halfway to its control point, so lids with controls
                      // at 0 and 22 reach 5.5 and 16.5. The pupil, from 7.8 to 14.2, fits between
                      // them.
                      eye.quadTo(10, 0, 18.5, 11);
                      eye.quadTo(10, 22, 1.5, 11);
                      eye.closeSubpath();
                      QPainterPath badge = placed(triangleBase(), {17.5, 17}, 0.5);
                      // The eye loses the pupil and a triangle larger than the badge (0.65 against
                      // 0.5), which leaves a margin around the badge. The badge is added
                      // afterwards with its own mark already cut out, so the mark stays
                      // see-through.
                      return knockout(eye, circle({10, 11}, 3.2).united(placed(triangleBase(), {17.5, 17}, 0.65)))
                          .united(knockout(badge, placed(exclamationGlyph(), {17.5, 17.8}, 0.4)));
                  }),
            drawn("flame.fill", flame),
            theme("flask.fill", "applications-science"),
            theme("folder", "folder"),
            theme("folder.fill.badge.gearshape", "folder-templates"),
            theme("gauge.with.dots.needle.33percent", "power-profile-balanced"),
            theme("gearshape.fill", "emblem-system"),
            drawn("globe", globeGlyph),
            drawn("globe.americas.fill", filledGlobe),
            drawn("globe.europe.africa.fill", filledGlobe),
            drawn("hand.raised.shield.fill", [] { return knockout(shieldBase(), inShield(handGlyph())); }),
            theme("house.fill", "go-home"),
            // Drawn: the theme's "dialog-information" is a light bulb, not an info circle.
            drawn("info.circle", [] { return outlineWith(circleBase(), infoGlyph()); }),
            drawn("info.circle.fill", [] { return knockout(circleBase(), infoGlyph()); }),
            theme("iphone.and.arrow.forward", "send-to"),
            theme("iphone.gen3.radiowaves.left.and.right", "phone-apple-iphone"),
            theme("key.fill", "dialog-password"),
            theme("key.viewfinder", "auth-smartcard"),
            drawn("ladybug.fill", ladybug),
            theme("laptopcomputer.trianglebadge.exclamationmark", "computer-fail"),
            drawn("lightbulb.fill", bulb),
            drawn("line.3.horizontal.decrease.circle", [] { return outlineWith(circleBase(), decreasingLines()); }),
            drawn("line.3.horizontal.decrease.circle.fill", [] { return knockout(circleBase(), decreasingLines()); }),
            theme("list.bullet", "view-list-bullet"),
            theme("list.bullet.rectangle.portrait.fill", "view-list"),
            theme("lock.laptopcomputer", "system-lock-screen"),
            theme("lock.open.fill", "changes-allow"),
            drawn("lock.shield.fill", [] { return knockout(shieldBase(), inShield(lockGlyph())); }),
            theme("macwindow", "focus-windows"),
            theme("magnifyingglass", "system-search"),
            drawn("magnifyingglass.circle.fill", [] { return knockout(circleBase(), lensGlyph()); }),
            drawn("map.fill", map),
            drawn("memorychip", [] { return chipGlyph(false); }),
            drawn("memorychip.fill", [] { return chipGlyph(true); }),
            theme("minus", "list-remove"),
            theme("music.note.list", "emblem-music"),
            drawn("network.badge.shield.half.filled", [] { return leftHalfShield(true); }),
            theme("paperplane.fill", "mail-send"),
            theme("pause.fill", "media-playback-pause"),
            theme("pencil", "document-edit"),
            drawn("person.badge.shield.checkmark.fill",
                  [] {
                      const QPainterPath badge = placed(shieldBase(), {17, 16.5}, 0.5);
                      // The person is cut with a larger shield, 0.62, than the badge drawn there,
                      // 0.5; the difference is the gap of about 1 unit at the badge's sides.
                      return personGlyph()
                          .subtracted(placed(shieldBase(), {17, 16.5}, 0.62))
                          .united(knockout(badge, placed(checkGlyph(), {17, 16.3}, 0.4)));
                  }),
            theme("personalhotspot", "network-wireless-hotspot"),
            theme("photo.on.rectangle.angled", "image-x-generic"),
            drawn("play.circle.fill", [] { return knockout(circleBase(), playGlyph()); }),
            theme("play.fill", "media-playback-start"),
            theme("play.rectangle.on.rectangle.fill", "video-x-generic"),
            theme("plus", "list-add"),
            drawn("plus.circle",
                  [] {
                      return outlineWith(circleBase(), placed(plusGlyph(), {12, 12}, 0.85));
                  }),
            drawn("plus.circle.fill",
                  [] {
                      return knockout(circleBase(), placed(plusGlyph(), {12, 12}, 0.85));
                  }),
            drawn("point.3.connected.trianglepath.dotted", connectedPoints),
            drawn("qrcode",
                  [] {
                      // Three finder squares and a scatter of modules.
                      QPainterPath code;
                      const auto square = [](double x, double y, double side) {
                          QPainterPath path;
                          path.addRect(QRectF(x, y, side, side));
                          return path;
                      };
                      for (const QPointF corner : {QPointF(3, 3), QPointF(13, 3), QPointF(3, 13)}) {
                          // A finder is a square of 8 with a hole of 4.8 and a centre of 2.4: a
                          // ring 1.6 thick, a gap of 1.2, then the centre. The insets follow from
                          // the sizes, (8 − 4.8) / 2 = 1.6 and (8 − 2.4) / 2 = 2.8.
                          code = code.united(square(corner.x(), corner.y(), 8)
                                                 .subtracted(square(corner.x() + 1.6, corner.y() + 1.6, 4.8))
                                                 .united(square(corner.x() + 2.8, corner.y() + 2.8, 2.4)));
                      }
                      // These modules fill the corner without a finder and stay within 13 to 21 on
                      // both axes, since 18.6 + 2.4 = 21. The pattern is fixed and carries no
                      // data.
                      for (const QPointF module : {QPointF(13, 13), QPointF(17.6, 13), QPointF(15.3, 15.3),
                                                   QPointF(13, 17.6), QPointF(18.6, 18.6)}) {
                          code = code.united(square(module.x(), module.y(), 2.4));
                      }
                      return code;
                  }),
            drawn("questionmark.diamond.fill", [] { return knockout(diamondBase(), questionGlyph()); }),
            theme("rectangle.3.group.fill", "view-grid"),
            drawn("rectangle.inset.topright.filled", [] { return windowFrames(true); }),
            drawn("rectangle.topthird.inset.filled", [] { return windowFrames(false); }),
            drawn("ruler.fill", ruler),
            theme("safari", "web-browser"),
            theme("scope", "find-location"),
            drawn("scribble.variable", scribble),
            theme("server.rack", "network-server"),
            drawn("shield.checkered", [] { return knockout(shieldBase(), inShield(checkerboardGlyph())); }),
            drawn("shield.fill", shieldBase),
            drawn("shield.lefthalf.filled", [] { return leftHalfShield(true); }),
            drawn("shield.lefthalf.filled.badge.checkmark",
                  [] {
                      const QPainterPath badge = circle({18, 18}, 5);
                      // A circle of 6.4 is cleared for a badge of radius 5, so a gap of 1.4
                      // separates the two.
                      return leftHalfShield(true)
                          .subtracted(circle({18, 18}, 6.4))
                          .united(knockout(badge, placed(checkGlyph(), {18, 18}, 0.45)));
                  }),
            drawn("shield.slash", [] { return slashed(stroked(shieldBase(), 1.8)); }),
            drawn("shield.slash.fill", [] { return slashed(shieldBase()); }),
            theme("shippingbox.fill", "package-x-generic"),
            drawn("signature",
                  [] {
                      QPainterPath path;
                      path.moveTo(3, 15);
                      path.cubicTo(5, 5, 9, 4, 8, 11);
                      path.cubicTo(7, 18, 11, 17, 13, 11);
                      path.cubicTo(14, 14, 16, 15, 21, 11);
                      return stroked(path, 1.8).united(stroked(polyline({{3, 20}, {21, 20}}), 1.4)).simplified();
                  }),
            drawn("slider.horizontal.2.square.on.square", [] { return sliders(2); }),
            drawn("slider.horizontal.3", [] { return sliders(3); }),
            theme("snowflake", "weather-snow"),
            drawn("sparkles", sparkles),
            theme("square.grid.2x2.fill", "view-app-grid"),
            drawn("square.stack.3d.up.fill", stackedRectangles),
            theme("stethoscope", "preferences-system-details"),
            theme("sun.max.fill", "display-brightness"),
            theme("tablecells", "x-office-spreadsheet"),
            theme("tablecells.fill", "x-office-spreadsheet"),
            drawn("tag.fill", tag),
            theme("terminal.fill", "utilities-terminal"),
            drawn("thermometer.medium", thermometer),
            theme("timer", "alarm"),
            theme("trash", "user-trash"),
            drawn("trash.slash.fill",
                  [] {
                      QPainterPath can = roundedRect(QRectF(6, 6.5, 12, 15), 2)
                                             .united(roundedRect(QRectF(4, 3.5, 16, 2.2), 1))
                                             .united(roundedRect(QRectF(9.5, 1.8, 5, 2.5), 1));
                      // Body, lid and handle are merged first, so that the slash cuts one shape.
                      return slashed(can.simplified());
                  }),
            theme("waveform.and.mic", "audio-input-microphone"),
            drawn("waveform.path", [] { return waveform(false); }),
            drawn("waveform.path.ecg", [] { return waveform(true); }),
            drawn("waveform.path.ecg.rectangle",
                  [] {
                      return stroked(roundedRect(QRectF(2, 4, 20, 16), 3), 1.7)
                          .united(placed(waveform(true), {12, 12}, 0.7));
                  }),
            theme("wifi", "network-wireless-signal-excellent"),
            theme("wifi.exclamationmark", "network-wireless-no-route"),
            theme("xmark", "window-close"),
            drawn("xmark.circle.fill", [] { return knockout(circleBase(), xGlyph()); }),
            drawn("xmark.octagon.fill", [] { return knockout(octagonBase(), xGlyph()); }),
            drawn("xmark.shield", [] { return outlineWith(shieldBase(), inShield(xGlyph())); }),
            drawn("xmark.shield.fill", [] { return knockout(shieldBase(), inShield(xGlyph())); }),
        };
        // find searches by halving and depends on this order, so both must compare names with the
        // same operator.
        std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return e;
    }();
    return entries;
}

const Entry* find(std::string_view name) {
    const auto& entries = table();
    // lower_bound gives the first entry that is not less than the name, which for an unknown name
    // is its next neighbour or the end. "shield", for example, lands on "shield.checkered". The
    // check for equality below turns such cases into null.
    const auto found = std::lower_bound(entries.begin(), entries.end(), name,
                                        [](const Entry& entry, std::string_view key) { return entry.name < key; });
    return found != entries.end() && found->name == name ? &*found : nullptr;
}

// Sources of the shapes

// The Adwaita icon's SVG file: looked up in the icon theme folders Qt searches, not through the desktop's current
// theme, so that every machine shows the same symbol.
QString adwaitaFile(const char* icon) {
    static const QStringList categories = {"actions", "apps",      "categories", "devices", "emblems", "emotes",
                                           "legacy",  "mimetypes", "places",     "status",  "ui"};
    // Qt's own search folders come first, so an Adwaita copy there wins over the one in
    // /usr/share/icons. Within a folder the first category that has the file is taken.
    QStringList roots = QIcon::themeSearchPaths();
    roots << QStringLiteral("/usr/share/icons");
    const QString file = QString::fromLatin1(icon) + QStringLiteral("-symbolic.svg");
    for (const QString& root : roots) {
        for (const QString& category : categories) {
            const QString path = root + QStringLiteral("/Adwaita/scalable/") + category + '/' + file;
            if (QFile::exists(path)) {
                return path;
            }
        }
    }
    // An empty path means the icon is not installed; shapeOf then stores a null shape for the
    // symbol.
    return {};
}

// The shape of one symbol in its 24 × 24 box (drawn symbols) or the SVG renderer of its Adwaita icon, made once.
struct Shape {
    // At most one of the two fields is filled: the path for drawn symbols, the renderer for theme
    // icons.
    QPainterPath path;
    std::shared_ptr<QSvgRenderer> svg;
    // True when the icon's file was not found or could not be read as SVG, or when a builder gave
    // an empty path.
    bool isNull() const { return path.isEmpty() && !svg; }
};

// Returns the symbol's cached shape and makes it on the first request. The reference outlives the
// lock because std::map does not move its elements when others are added and nothing is erased.
// The lock is held while a builder runs and is not recursive, so a builder must not call shapeOf;
// the builders call one another directly instead. Two names with the same icon load it separately,
// as the cache goes by symbol name.
const Shape& shapeOf(const Entry& entry) {
    static std::mutex mutex;
    static std::map<std::string_view, Shape> shapes;
    std::lock_guard lock(mutex);
    const auto found = shapes.find(entry.name);
    if (found != shapes.end()) {
        return found->second;
    }
    Shape shape;
    if (entry.adwaita) {
        const QString file = adwaitaFile(entry.adwaita);
        if (!file.isEmpty()) {
            auto renderer = std::make_shared<QSvgRenderer>(file);
            // A file that does not parse leaves the shape null, just like a missing one.
            if (renderer->isValid()) {
                shape.svg = std::move(renderer);
            }
        }
    } else if (entry.draw) {
        // Keep the fill rule the path operations chose: the holes they cut rely on it.
        shape.path = entry.draw();
    }
    // Null shapes are stored too, so a missing icon costs one search of the folders. An icon
    // installed later is not noticed until the program restarts.
    return shapes.emplace(entry.name, std::move(shape)).first->second;
}

// Paints the shape into the largest square centred in the rectangle: 30 × 20 gives a side of 20,
// set 5 in from the left. The shape must not be null, since without a path the renderer is used
// unchecked; callers test isNull first.
void paintShape(QPainter& painter, const Shape& shape, const QRectF& rect, const QColor& color) {
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0) {
        return;
    }
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    if (!shape.path.isEmpty()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(square.topLeft());
        // After this, one unit is one unit of the 24 × 24 box, so a side of 48 draws at twice the
        // size.
        painter.scale(side / symbolBox, side / symbolBox);
        painter.fillPath(shape.path, color);
        painter.restore();
        return;
    }
    // An Adwaita icon is drawn in its own grey; it is recoloured through a mask of its own coverage.
    const double ratio = std::max(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    // Rounded up to whole device pixels, so the mask is never coarser than its target: a side of
    // 16.5 at ratio 1.5 needs 24.75 and gets 25.
    const QSize pixels(static_cast<int>(std::ceil(side * ratio)), static_cast<int>(std::ceil(side * ratio)));
    QImage mask(pixels, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the mask is changed and drawn below.
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        shape.svg->render(&maskPainter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // Source-in keeps the mask's alpha and replaces its colour. Where the icon covers half a
        // pixel, an opaque colour ends up at alpha 0.5, and one at 0.45 ends up at 0.225.
        maskPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        maskPainter.fillRect(mask.rect(), color);
    }
    mask.setDevicePixelRatio(ratio);
    painter.save();
    // The mask can be a fraction of a pixel larger than the square because of the rounding, and
    // smooth scaling keeps its edges even.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(square, mask);
    painter.restore();
}

// Lets a QIcon draw a symbol at whatever size is requested, instead of scaling stored bitmaps. It
// is created by jelkSymbol after the shape was found to exist, and by clone(), so paint can rely
// on a shape that is not null.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(const Entry& entry, QColor color) : entry_(entry), color_(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Without a valid colour the text colour is read from the palette at each paint, so a
        // changed palette takes effect the next time the icon is drawn. This needs a running
        // QApplication.
        QColor color = color_.isValid() ? color_ : QApplication::palette().color(QPalette::WindowText);
        if (mode == QIcon::Disabled) {
            // Dimming multiplies the alpha, so a colour that is already translucent stays in
            // proportion: 0.8 becomes 0.36. The other modes and both states look alike.
            color.setAlphaF(color.alphaF() * 0.45f);
        }
        paintShape(*painter, shapeOf(entry_), rect, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // The pixmap holds size × scale device pixels, while its painter works in logical units
        // because of the ratio set next. The symbol is therefore painted into a rectangle of the
        // unscaled size: 16 × 16 at scale 2 gives 32 × 32 pixels.
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap's contents are undefined until it is filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // The caller owns the copy; it refers to the same table entry.
    QIconEngine* clone() const override { return new SymbolIconEngine(entry_, color_); }
    QString key() const override { return QStringLiteral("JelkSymbol"); }
    // May build or load the shape if nothing has asked for it yet.
    bool isNull() override { return shapeOf(entry_).isNull(); }

private:
    // Points into the table, which lives as long as the program, so the engine may outlast
    // whatever created it.
    const Entry& entry_;
    // An invalid colour stands for the palette's text colour.
    QColor color_;
};

} // namespace

// The names in the table's sorted order, collected once; the span stays valid for the program's
// lifetime. A name is listed whether or not its theme icon is installed.
std::span<const std::string_view> jelkSymbolNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> all;
        for (const Entry& entry : table()) {
            all.push_back(entry.name);
        }
        return all;
    }();
    return names;
}

bool jelkHasSymbol(std::string_view name) {
    // Tests membership of the table and loads nothing. A name can pass here while jelkSymbol still
    // returns a null icon, because its Adwaita file is missing.
    return !name.empty() && find(name) != nullptr;
}

QIcon jelkSymbol(std::string_view name, const QColor& color) {
    const Entry* entry = find(name);
    // The shape is made here and not at the first paint, so that a caller learns at once, through
    // a null icon, that there is nothing to show.
    if (!entry || shapeOf(*entry).isNull()) {
        return QIcon();
    }
    // The QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(*entry, color));
}

// Returns false and leaves the painter untouched if the name is unknown or its shape could not be
// made. True means that the symbol exists; a rectangle without area still gives true although
// nothing is drawn.
bool jelkPaintSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color) {
    const Entry* entry = find(name);
    if (!entry) {
        return false;
    }
    const Shape& shape = shapeOf(*entry);
    if (shape.isNull()) {
        return false;
    }
    paintShape(painter, shape, rect, color);
    return true;
}

QPixmap jelkSymbolPixmap(std::string_view name, double size, const QColor& color, double devicePixelRatio) {
    if (!jelkHasSymbol(name) || size <= 0) {
        return QPixmap();
    }
    // Size is in logical units and the pixel count is rounded up: 15 at a ratio of 1.25 needs
    // 18.75 and gets 19. The ratio must be positive, or the pixmap has no pixels.
    const int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // A symbol whose icon is missing passed the name test above; it yields a null pixmap here,
    // which a caller can detect, and not a blank one.
    if (!jelkPaintSymbol(painter, name, QRectF(0, 0, size, size), color)) {
        return QPixmap();
    }
    return pixmap;
}
