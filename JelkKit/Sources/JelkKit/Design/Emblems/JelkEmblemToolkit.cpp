/*
 * Turns an emblem's tone and shapes into painter calls. A tone getter yields a paint that is
 * either a colour or an eraser; flatFill and flatStroke hand it to preparePaint, which sets the
 * composition mode and picks the colour. The path builders only return geometry and touch no
 * painter, and the shared motifs combine builders, getters and the two paint operations. Since an
 * eraser works on what has already been painted, a body has to be drawn before the details cut
 * into it.
 */
#include "JelkKit/Design/Emblems/JelkEmblemToolkit.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace {

// Replaces the alpha instead of multiplying it: a primary of alpha 0.98 asked for at 0.46 comes
// out at 0.46, not 0.45. The clamp keeps the value in the range setAlphaF accepts.
QColor withAlpha(const QColor& color, double alpha) {
    QColor copy = color;
    copy.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return copy;
}

// The colour a paint puts down, and the composition mode it needs: erasing paints black at the cutout's degree
// with destination-out, which scales what lies below by (1 − degree).
void preparePaint(QPainter& painter, const JelkFlatPaint& paint, QColor& color) {
    // The composition mode stays set on the painter after this returns, so the caller has to
    // bracket the call and its drawing with save() and restore().
    if (paint.kind == JelkFlatPaint::Case::cutout) {
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        // Destination-out reads only the source's alpha, so black is arbitrary here. A degree of
        // 0.55 leaves 0.45 of what was painted below.
        color = QColor::fromRgbF(0, 0, 0, static_cast<float>(std::clamp(paint.cutoutAlpha, 0.0, 1.0)));
    } else {
        color = paint.colorValue;
    }
}

} // namespace

const JelkEmblemTone& JelkEmblemTone::whiteGlass() {
    static const JelkEmblemTone tone{QColor::fromRgbF(1, 1, 1, 0.98f), QColor::fromRgbF(1, 1, 1, 0.72f), true};
    return tone;
}

JelkEmblemTone JelkEmblemTone::flatLight(QColor primary, QColor accent) {
    return {std::move(primary), std::move(accent), false};
}

QColor JelkEmblemTone::lightColor() {
    return QColor(238, 241, 247);
}

JelkFlatPaint JelkEmblemTone::primary() const {
    return JelkFlatPaint::color(primaryColor);
}
JelkFlatPaint JelkEmblemTone::accent() const {
    return JelkFlatPaint::color(accentColor);
}
JelkFlatPaint JelkEmblemTone::mid() const {
    return primaryAlpha(0.46);
}
JelkFlatPaint JelkEmblemTone::soft() const {
    return primaryAlpha(isWhiteGlass ? 0.16 : 0.11);
}
JelkFlatPaint JelkEmblemTone::stroke() const {
    return primaryAlpha(isWhiteGlass ? 0.42 : 0.28);
}
JelkFlatPaint JelkEmblemTone::primaryAlpha(double alpha) const {
    return JelkFlatPaint::color(withAlpha(primaryColor, alpha));
}
JelkFlatPaint JelkEmblemTone::accentAlpha(double alpha) const {
    return JelkFlatPaint::color(withAlpha(accentColor, alpha));
}
JelkFlatPaint JelkEmblemTone::onPrimaryAccent() const {
    return isWhiteGlass ? JelkFlatPaint::cutout(0.86) : JelkFlatPaint::color(accentColor);
}
JelkFlatPaint JelkEmblemTone::cutout(double alpha) const {
    if (isWhiteGlass) {
        // The boost and the floor keep weak cut-outs visible: 0.3 becomes 0.345 and is raised to
        // 0.55, 0.7 becomes 0.805, and 0.9 becomes 1.035 and is capped at 1.
        return JelkFlatPaint::cutout(std::min(std::max(alpha * 1.15, 0.55), 1.0));
    }
    return JelkFlatPaint::color(withAlpha(lightColor(), alpha));
}
JelkFlatPaint JelkEmblemTone::strongAccent() const {
    return isWhiteGlass ? primary() : accent();
}
JelkFlatPaint JelkEmblemTone::midOrAccent() const {
    return isWhiteGlass ? mid() : accent();
}

void flatFill(QPainter& painter, const QPainterPath& path, const JelkFlatPaint& paint) {
    painter.save();
    QColor color;
    preparePaint(painter, paint, color);
    // The fill rule belongs to the path, so a copy is changed. With QPainterPath's default
    // odd-even rule, overlapping subpaths would leave holes where they cross.
    QPainterPath winding = path;
    winding.setFillRule(Qt::WindingFill);
    painter.fillPath(winding, color);
    painter.restore();
}

void flatStroke(QPainter& painter, const QPainterPath& path, const JelkFlatPaint& paint, double lineWidth) {
    painter.save();
    QColor color;
    preparePaint(painter, paint, color);
    painter.strokePath(path, QPen(QBrush(color), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

namespace JelkEmblemPath {

QPainterPath roundedRect(double x, double y, double width, double height, double radius) {
    QPainterPath path;
    const double limit = std::min(width, height) / 2;
    // The radius is limited to half the shorter side, so a 24 × 4.6 bar with radius 2.3 gets fully
    // round ends. Width and height must not be negative, because std::clamp needs an upper bound
    // that is not below its lower one.
    const double r = std::clamp(radius, 0.0, limit);
    if (r <= 0) {
        path.addRect(QRectF(x, y, width, height));
    } else {
        path.addRoundedRect(QRectF(x, y, width, height), r, r);
    }
    return path;
}

QPainterPath ellipse(double x, double y, double width, double height) {
    QPainterPath path;
    path.addEllipse(QRectF(x, y, width, height));
    return path;
}

QPainterPath disc(double centerX, double centerY, double diameter) {
    return ellipse(centerX - diameter / 2, centerY - diameter / 2, diameter, diameter);
}

QPainterPath segment(double x1, double y1, double x2, double y2) {
    QPainterPath path(QPointF(x1, y1));
    path.lineTo(x2, y2);
    return path;
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    // The first point starts the path and the others add lines; an empty list gives an empty path.
    for (const QPointF& point : points) {
        if (first) {
            path.moveTo(point);
            first = false;
        } else {
            path.lineTo(point);
        }
    }
    return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path = polyline(points);
    path.closeSubpath();
    return path;
}

QPainterPath arc(double centerX, double centerY, double radius, double startDegrees, double endDegrees) {
    // Design angles grow clockwise on screen (y points down); Qt's arc angles grow counter-clockwise, so both the
    // start and the sweep change sign.
    double sweep = endDegrees - startDegrees;
    // Brings the sweep into 0 to 360. From 350 to 10 the difference is −340, which becomes a turn
    // of 20; 0 to 360 stays a full circle, where fmod alone would reduce it to nothing; equal
    // angles give no arc.
    if (sweep >= 360) {
        sweep = 360;
    } else {
        sweep = std::fmod(sweep, 360.0);
        if (sweep < 0) {
            sweep += 360;
        }
    }
    const double start = startDegrees * M_PI / 180;
    // The path starts exactly where the arc does, because arcTo joins the current point to the
    // arc's start with a straight line. At 90 degrees this is (centerX, centerY + radius), the
    // lowest point on screen, which Qt calls −90.
    QPainterPath path(QPointF(centerX + radius * std::cos(start), centerY + radius * std::sin(start)));
    path.arcTo(QRectF(centerX - radius, centerY - radius, 2 * radius, 2 * radius), -startDegrees, -sweep);
    return path;
}

QPainterPath shield() {
    QPainterPath path(QPointF(50, 22.5));
    path.lineTo(73, 31.2);
    path.cubicTo(73, 49.6, 65.8, 65.8, 50, 76.5);
    path.cubicTo(34.2, 65.8, 27, 49.6, 27, 31.2);
    path.closeSubpath();
    return path;
}

} // namespace JelkEmblemPath

namespace JelkFlatDraw {

using namespace JelkEmblemPath;

void displayFrame(QPainter& painter, const JelkEmblemTone& tone) {
    const QPainterPath screen = roundedRect(21, 25, 58, 39, 8.5);
    flatFill(painter, screen, tone.soft());
    // The outline is centred on the screen's edge, so it covers the outer 1.5 units of the soft
    // fill and reaches 1.5 beyond it.
    flatStroke(painter, screen, tone.primary(), 3);
    flatFill(painter, roundedRect(38, 70, 24, 4.6, 2.3), tone.primaryAlpha(0.82));
}

void foldedSheet(QPainter& painter, const JelkEmblemTone& tone) {
    QPainterPath sheet(QPointF(33, 22));
    sheet.lineTo(56, 22);
    sheet.lineTo(73, 39);
    sheet.lineTo(73, 72);
    sheet.cubicTo(73, 75.3, 70.3, 78, 67, 78);
    sheet.lineTo(33, 78);
    sheet.cubicTo(29.7, 78, 27, 75.3, 27, 72);
    sheet.lineTo(27, 28);
    sheet.cubicTo(27, 24.7, 29.7, 22, 33, 22);
    sheet.closeSubpath();
    flatFill(painter, sheet, tone.primary());

    QPainterPath fold(QPointF(56, 22));
    fold.lineTo(56, 34);
    fold.cubicTo(56, 36.8, 58.2, 39, 61, 39);
    fold.lineTo(73, 39);
    fold.closeSubpath();
    // The fold lies inside the sheet, below the cut corner from (56, 22) to (73, 39). It must come
    // after the sheet: erasing at 0.55 leaves 0.45 of the sheet's paint showing there.
    flatFill(painter, fold, tone.isWhiteGlass ? JelkFlatPaint::cutout(0.55) : tone.accent());
}

void splitShield(QPainter& painter, const JelkEmblemTone& tone) {
    // The halves mirror each other about x = 50, so an x in one is 100 minus the x in the other
    // (48.7 and 51.3, 33.8 and 66.2). A change to one half has to be mirrored in the other.
    QPainterPath left(QPointF(48.7, 23));
    left.lineTo(27, 31.4);
    left.cubicTo(27, 49.4, 33.8, 65.4, 48.7, 76);
    left.closeSubpath();
    flatFill(painter, left, tone.primary());

    QPainterPath right(QPointF(51.3, 23));
    right.lineTo(73, 31.4);
    right.cubicTo(73, 49.4, 66.2, 65.4, 51.3, 76);
    right.closeSubpath();
    flatFill(painter, right, tone.mid());
}

} // namespace JelkFlatDraw
