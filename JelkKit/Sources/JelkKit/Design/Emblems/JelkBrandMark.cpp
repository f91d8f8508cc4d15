/*
 * Shows a square logo that is either one application's emblem or a silver mark drawn from three
 * polygons. The constructor turns the style into an optional identity once, and that result
 * decides who paints: a child emblem widget when there is one, otherwise the paint handler, which
 * hands a centred square to the suite mark painter. That painter scales each polygon from the
 * design space and fills it twice.
 */
#include "JelkKit/Design/Emblems/JelkBrandMark.h"

#include "JelkKit/Design/Emblems/JelkAppEmblem.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace JelkBrandMarkGeometry {

// The extern declarations in the header give these const outlines external linkage; without them a
// namespace-scope const would be private to this file.
const Piece topRightPiece = {{{31.95, 3.93},
                              {46.21, 12.7},
                              {46.21, 28.72},
                              {60.73, 37.39},
                              {49.34, 43.59},
                              {34.02, 34.57},
                              {34.07, 18.85},
                              {20.96, 10.63}}};
const Piece leftPiece = {{{17.69, 12.39},
                          {29.83, 19.8},
                          {29.83, 34.67},
                          {13.65, 44.25},
                          {13.71, 59.01},
                          {1.81, 51.66},
                          {1.86, 38.05},
                          {17.69, 28.47}}};
const Piece bottomRightPiece = {{{31.95, 38.1},
                                 {48.48, 47.98},
                                 {62.19, 40.27},
                                 {62.19, 51.66},
                                 {48.08, 60.07},
                                 {31.9, 50.8},
                                 {16.28, 59.62},
                                 {16.33, 47.27}}};

const std::array<const Piece*, 3>& allPieces() {
    static const std::array<const Piece*, 3> pieces = {&topRightPiece, &leftPiece, &bottomRightPiece};
    return pieces;
}

QPainterPath scaledPath(const Piece& piece, double width, double height) {
    // Each axis has its own factor, so a canvas that is not square stretches the piece. At width
    // 18 the factor is 18 / 64 = 0.28125, which puts x 31.95 at about 8.99.
    const double sx = width / viewBoxSize;
    const double sy = height / viewBoxSize;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(piece[0].x() * sx, piece[0].y() * sy);
    for (std::size_t i = 1; i < piece.size(); ++i) {
        path.lineTo(piece[i].x() * sx, piece[i].y() * sy);
    }
    path.closeSubpath();
    return path;
}

} // namespace JelkBrandMarkGeometry

void jelkPaintSuiteMark(QPainter& painter, const QRectF& rect) {
    const double w = rect.width();
    const double h = rect.height();
    // Both gradients use canvas coordinates starting at 0, 0, so they line up with the pieces only
    // after the translate below.
    QLinearGradient body(QPointF(0, 0), QPointF(w, h));
    body.setColorAt(0, jelkColor(255, 255, 255));
    body.setColorAt(0.55, jelkColor(238, 241, 246));
    body.setColorAt(1, jelkColor(195, 202, 216));
    // The axis runs from bottom left to top right, so the highlight lies along the other diagonal.
    // On an 18 × 18 canvas it peaks through the centre (9, 9) and has faded out by 0.3 and 0.7 of
    // the axis.
    QLinearGradient sheen(QPointF(0, h), QPointF(w, 0));
    sheen.setColorAt(0.3, jelkColor(255, 255, 255, 0));
    sheen.setColorAt(0.5, jelkColor(255, 255, 255, 0.55));
    sheen.setColorAt(0.7, jelkColor(255, 255, 255, 0));

    // Save and restore keep the render hint and the translation from leaking into the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    for (const auto* piece : JelkBrandMarkGeometry::allPieces()) {
        const QPainterPath path = JelkBrandMarkGeometry::scaledPath(*piece, w, h);
        painter.fillPath(path, body);
        painter.fillPath(path, sheen);
    }
    painter.restore();
}

std::optional<JelkAppIdentity>
JelkBrandMark::emblemFor(const JelkBrandMarkStyle& style,
                         const std::function<std::optional<JelkAppIdentity>()>& current) {
    switch (style.kind) {
    case JelkBrandMarkStyle::Case::app:
        return style.identity;
    case JelkBrandMarkStyle::Case::currentApp:
        return current();
    case JelkBrandMarkStyle::Case::wrenmoorSuite:
        return std::nullopt;
    }
    // Reached only if the kind holds a value outside the enum; it then counts as the suite mark.
    return std::nullopt;
}

// A negative size becomes 0. The emblem is settled here and not looked up again, so a running
// program that resolves to no identity keeps the suite mark for the widget's lifetime.
JelkBrandMark::JelkBrandMark(double size, JelkBrandMarkStyle style, QWidget* parent)
    : QWidget(parent), size_(std::max(0.0, size)), style_(style), emblem_(emblemFor(style)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Rounded up so that a fractional size is not clipped: 18.5 gives a 19 pixel widget.
    const int side = static_cast<int>(std::ceil(size_));
    setFixedSize(side, side);
    if (emblem_) {
        // Always the coloured emblem, never the template one.
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new JelkAppEmblem(*emblem_, size_, false, this), 0, Qt::AlignCenter);
    }
}

QSize JelkBrandMark::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void JelkBrandMark::paintEvent(QPaintEvent*) {
    // The child emblem widget does the painting in this case; drawing here too would put the suite
    // mark behind it.
    if (emblem_) {
        return;
    }
    QPainter painter(this);
    // Centred in the widget, size × size.
    const QRectF canvas((width() - size_) / 2, (height() - size_) / 2, size_, size_);
    jelkPaintSuiteMark(painter, canvas);
}
