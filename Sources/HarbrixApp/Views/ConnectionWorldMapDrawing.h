#pragma once

// The drawing pieces the world map's files share: the frame's passes (ConnectionWorldMapPainting.cpp), the canvas
// that animates them and the tooltip card (ConnectionWorldMapCanvas.cpp), and the toolbar, chips and ledger
// (ConnectionWorldMapView.cpp). For those files only.

#include "HarbrixApp/Views/ConnectionWorldMapView.h"
#include "HarbrixCore/Engine/WorldMapAtlasData.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <cmath>
#include <cstddef>
#include <vector>

namespace WorldMapDrawing {

using WorldMapProjection::Point;
using WorldMapProjection::Rect;

inline QColor toneColor(WorldMapTone tone, const QColor& accent) {
    switch (tone) {
    case WorldMapTone::danger:
        return JelkGlassTokens::danger();
    case WorldMapTone::warning:
        return JelkGlassTokens::warning();
    case WorldMapTone::accent:
        break;
    }
    return accent;
}

inline QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

inline QPointF toQt(const Point& point) {
    return {point.x, point.y};
}
inline QRectF toQt(const Rect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

inline QPointF projectQt(double lon, double lat, const Rect& rect) {
    return toQt(WorldMapProjection::project(lon, lat, rect));
}

inline void fillCircle(QPainter& painter, const QPointF& centre, double radius, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, radius, radius);
}

inline QPen strokePen(const QColor& color, double width, Qt::PenCapStyle cap = Qt::FlatCap) {
    QPen pen(color, width, Qt::SolidLine, cap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

// The points, projected into `rect`, joined by straight lines.
QPainterPath polyline(const std::vector<WorldMapAtlasData::GeoPoint>& points, const Rect& rect);

// Where the pulse of the cluster numbered `index` is at `elapsed`.
QPointF pulsePoint(const WorldMapFrameInput& input, std::size_t index, const Rect& rect, double elapsed);

// The largest extent of the beacon and of a pulse around their centres, with a margin for antialiasing and for
// the few milliseconds between a frame's region and its painting.
constexpr double beaconReach = 5 + 14 + 1.25 + 4;
constexpr double pulseReach = 5.5 + 4;

inline QRect reachAround(const QPointF& centre, double reach) {
    return QRectF(centre.x() - reach, centre.y() - reach, 2 * reach, 2 * reach).toAlignedRect();
}

// The map's rectangle in an area of `size`, at the state's zoom and pan.
Rect mapRectFor(const QSizeF& size, const WorldMapUIState& state);

inline double textWidth(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

inline int ceilInt(double value) {
    return static_cast<int>(std::ceil(value));
}

} // namespace WorldMapDrawing
