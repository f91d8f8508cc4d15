#pragma once

// What every emblem drawer shares: the design space, the tone and its paints, the two paint operations, the path
// builders and three shared motifs.
//
// Design space: 100 × 100 units, origin at the top left, x to the right, y downward, centre (50, 50). The art lies
// in the 60-unit box from 20 to 80 on both axes; the renderer maps that box onto 88 % of the bitmap's side, so the
// visible window is 50 ± 34.09 units. Coordinates, radii and line widths are design units. Arc angles are degrees
// measured from the +x axis towards +y, so in this y-downward space they turn clockwise on screen, and an arc always
// runs from its start angle to its end angle through increasing angles.
//
// Every fill uses the non-zero winding rule, every stroke round caps and joins, and every shape is drawn between
// save() and restore() of the painter, so a drawer leaves no pen, brush, composition mode or transform behind.

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <initializer_list>

class QPainter;

// What a shape is painted with: a colour, or an eraser that removes what lies below to the given degree
// (1 erases fully). The tone's getters choose between them.
struct JelkFlatPaint {
    enum class Case { color, cutout };
    Case kind = Case::color;
    QColor colorValue;
    // The cutout's degree, 0 to 1; 0 for a colour.
    double cutoutAlpha = 0;

    static JelkFlatPaint color(QColor value) { return {Case::color, value, 0}; }
    static JelkFlatPaint cutout(double alpha) { return {Case::cutout, QColor(), alpha}; }

    bool operator==(const JelkFlatPaint& other) const = default;
};

// The colours an emblem is drawn in. In the white-glass tone cut-outs erase; in any other tone they are painted in
// the light colour #EEF1F7.
struct JelkEmblemTone {
    QColor primaryColor;
    QColor accentColor;
    bool isWhiteGlass = false;

    // White at alpha 0.98 with a white accent at 0.72, cut-outs erasing. The renderer always draws with it.
    // Created once, on first use; safe under concurrent first use.
    static const JelkEmblemTone& whiteGlass();
    // A tone with the two colours whose cut-outs are painted in the light colour.
    static JelkEmblemTone flatLight(QColor primary, QColor accent);
    // #EEF1F7, the colour of cut-outs outside the white-glass tone.
    static QColor lightColor();

    JelkFlatPaint primary() const;
    JelkFlatPaint accent() const;
    // Primary at 0.46.
    JelkFlatPaint mid() const;
    // Primary at 0.16 in white glass, 0.11 otherwise.
    JelkFlatPaint soft() const;
    // Primary at 0.42 in white glass, 0.28 otherwise.
    JelkFlatPaint stroke() const;
    // The primary colour with its alpha replaced by `alpha`.
    JelkFlatPaint primaryAlpha(double alpha) const;
    JelkFlatPaint accentAlpha(double alpha) const;
    // A highlight on a primary body: erases at 0.86 in white glass, the accent colour otherwise.
    JelkFlatPaint onPrimaryAccent() const;
    // Erases at min(max(alpha × 1.15, 0.55), 1) in white glass; the light colour at `alpha` otherwise.
    JelkFlatPaint cutout(double alpha) const;

    // Two choices the drawers make from the tone: the strong accent is primary in white glass and accent otherwise;
    // the mid-or-accent is mid in white glass and accent otherwise.
    JelkFlatPaint strongAccent() const;
    JelkFlatPaint midOrAccent() const;

    bool operator==(const JelkEmblemTone& other) const = default;
};

// Fills `path` with the non-zero winding rule. A cutout paint erases (destination-out) with black at its degree.
void flatFill(QPainter& painter, const QPainterPath& path, const JelkFlatPaint& paint);
// Strokes `path` at `lineWidth` with round caps and joins; a cutout paint erases along the stroke.
void flatStroke(QPainter& painter, const QPainterPath& path, const JelkFlatPaint& paint, double lineWidth);

// Path builders in design units.
namespace JelkEmblemPath {

// A rectangle (x, y, width, height) with one corner radius; 0 for sharp corners.
QPainterPath roundedRect(double x, double y, double width, double height, double radius = 0);
// The ellipse inscribed in the rectangle (x, y, width, height).
QPainterPath ellipse(double x, double y, double width, double height);
// A circle of the given diameter around (centerX, centerY).
QPainterPath disc(double centerX, double centerY, double diameter);
QPainterPath segment(double x1, double y1, double x2, double y2);
// Straight lines through the points, open.
QPainterPath polyline(std::initializer_list<QPointF> points);
// Straight lines through the points, closed.
QPainterPath polygon(std::initializer_list<QPointF> points);
// The arc about (centerX, centerY) from `startDegrees` to `endDegrees` through increasing angles (a turn of at
// most 360 degrees), in the design space's clockwise-on-screen sense.
QPainterPath arc(double centerX, double centerY, double radius, double startDegrees, double endDegrees);
// The product's shield, which four system emblems start from: (50, 22.5) → (73, 31.2), curves to (50, 76.5) and
// back up to (27, 31.2), closed.
QPainterPath shield();

} // namespace JelkEmblemPath

// The three motifs that several emblems share.
namespace JelkFlatDraw {

// A monitor: a soft screen outlined in primary at width 3, and a stand.
void displayFrame(QPainter& painter, const JelkEmblemTone& tone);
// A page with its top-right corner folded; the fold is erased at 0.55 in white glass, accent otherwise.
void foldedSheet(QPainter& painter, const JelkEmblemTone& tone);
// A shield in two halves, primary and mid, with a gap 2.6 wide along x = 50.
void splitShield(QPainter& painter, const JelkEmblemTone& tone);

} // namespace JelkFlatDraw
