/*
 * Paints the connection map, either straight onto the painter or in three stages built on cached
 * pixmaps. A frame goes from back to front: rounded backdrop, globe and continents, arcs, pulses,
 * origin beacon, city nodes with labels, then border and badge. The helpers take the same map
 * rectangle, computed from the area size and the UI state, so the passes line up. The cache keeps
 * one pixmap for globe and continents and two for arcs and nodes; pulses and beacon depend on the
 * elapsed time and are drawn afresh. The frame input's state, clusters and origin are dereferenced
 * without a check, so they must be set.
 */
#include "HarbrixApp/Views/ConnectionWorldMapDrawing.h"
#include "HarbrixApp/Views/ConnectionWorldMapView.h"
#include "HarbrixCore/Engine/WorldMapAtlasData.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <string>

// The map's frame: its passes, the cached layers of what stays still, and the painting of a whole frame.

using WorldMapProjection::Point;
using WorldMapProjection::Rect;
using namespace WorldMapDrawing;

namespace WorldMapDrawing {

// Projects the points and joins them in order into an open path. Callers that need an area close
// it themselves. An empty list gives an empty path, and a single point gives only a start
// position.
QPainterPath polyline(const std::vector<WorldMapAtlasData::GeoPoint>& points, const Rect& rect) {
    QPainterPath path;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const QPointF p = projectQt(points[i].lon, points[i].lat, rect);
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

// The cluster's index shifts its phase and a blocked connection changes its timing, both inside
// pulseFraction; the fraction is then sampled on the geodesic from the origin to the city. The
// index must be below the number of clusters.
QPointF pulsePoint(const WorldMapFrameInput& input, std::size_t index, const Rect& rect, double elapsed) {
    const CityCluster& cluster = (*input.clusters)[index];
    const double t = pulseFraction(index, elapsed, cluster.blocked >= 1);
    const auto sample = WorldMapProjection::sampleGeodesic(input.origin->point, cluster.point(), t);
    return projectQt(sample.lon, sample.lat, rect);
}

// Every painting stage takes its rectangle from here. A stage with its own padding, zoom or pan
// would slide against the others.
Rect mapRectFor(const QSizeF& size, const WorldMapUIState& state) {
    return WorldMapProjection::mapRect({size.width(), size.height()}, worldMapPadding, state.zoom, state.panOffset);
}

} // namespace WorldMapDrawing

namespace {

void addCircle(QPainterPath& path, const QPointF& centre, double radius) {
    path.addEllipse(centre, radius, radius);
}

// Joins the land polygons into one path, so that fill and outline each take a single call.
QPainterPath landPath(const Rect& rect) {
    QPainterPath path;
    // With the default odd-even rule, an area covered by two polygons would turn into a hole;
    // winding keeps it filled when both run the same way round.
    path.setFillRule(Qt::WindingFill);
    for (const auto& polygon : WorldMapAtlasData::landPolygons()) {
        // Two points or fewer enclose no area.
        if (polygon.size() <= 2)
            continue;
        path.addPath(polyline(polygon, rect));
        path.closeSubpath();
    }
    return path;
}

// Pass 1: the globe's outline with its gradient, the graticule, the dashed equator and the outline's stroke.
void drawGlobeBackdropAndGraticule(QPainter& painter, const Rect& rect, const QColor& accent) {
    // The outline comes as open boundary points. It is closed here because it serves both as the
    // filled globe and, at the end of the pass, as its stroked edge.
    QPainterPath outline = polyline(WorldMapProjection::globeBoundaryPoints(32), rect);
    outline.closeSubpath();
    const QRectF r = toQt(rect);
    QRadialGradient gradient(QPointF(r.center().x(), r.center().y() * 0.92), 0.62 * std::max(r.width(), r.height()),
                             QPointF(r.center().x(), r.center().y() * 0.92), 10);
    gradient.setColorAt(0.0, jelkColor(12, 52, 61, 0.75));
    gradient.setColorAt(0.5, jelkColor(7, 32, 40, 0.88));
    gradient.setColorAt(1.0, jelkColor(4, 19, 24, 0.96));
    painter.fillPath(outline, gradient);

    QPainterPath graticule;
    // Meridians from -150 to 150 degrees, each running from latitude -56 to 80 in 24 steps; step
    // 12, for example, lies at -56 + 68 = 12 degrees. Short steps let the line follow the
    // projection instead of cutting straight across.
    for (int lon = -150; lon <= 150; lon += 30) {
        for (int step = 0; step <= 24; ++step) {
            const QPointF p = projectQt(lon, -56.0 + 136.0 * step / 24.0, rect);
            if (step == 0)
                graticule.moveTo(p);
            else
                graticule.lineTo(p);
        }
    }
    // Latitude 0 is left out because the equator is drawn separately with dashes. Each parallel
    // takes 32 steps of 11.25 degrees.
    for (const int lat : {-40, -20, 20, 40, 60}) {
        for (int step = 0; step <= 32; ++step) {
            const QPointF p = projectQt(-180.0 + 360.0 * step / 32.0, lat, rect);
            if (step == 0)
                graticule.moveTo(p);
            else
                graticule.lineTo(p);
        }
    }
    painter.strokePath(graticule, strokePen(jelkColor(0xFFFFFF, 0.05), 0.65));

    QPainterPath equator;
    for (int lon = -180; lon <= 180; lon += 10) {
        if (lon == -180)
            equator.moveTo(projectQt(lon, 0, rect));
        else
            equator.lineTo(projectQt(lon, 0, rect));
    }
    // The dash pattern is divided by the pen width of 0.8, giving 5 and 6.25 units, which come out
    // as 4 points of line and 5 of gap. A new pen width needs the same change in both divisors.
    QPen dashed = strokePen(withOpacity(accent, 0.16), 0.8);
    dashed.setDashPattern({4 / 0.8, 5 / 0.8}); // Qt's dashes are in units of the pen width
    painter.strokePath(equator, dashed);
    painter.strokePath(outline, strokePen(withOpacity(accent, 0.24), 1));
}

// Pass 2a: filled continents with their borders.
void drawTacticalVectorContinents(QPainter& painter, const Rect& rect, const QColor& accent) {
    const QPainterPath land = landPath(rect);
    const QRectF r = toQt(rect);
    QLinearGradient gradient(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    gradient.setColorAt(0.0, jelkColor(29, 88, 89, 0.88));
    gradient.setColorAt(0.5, jelkColor(19, 62, 68, 0.92));
    gradient.setColorAt(1.0, jelkColor(12, 42, 50, 0.95));
    painter.fillPath(land, gradient);
    QPainterPath borders;
    for (const auto& line : WorldMapAtlasData::borderLines()) {
        // A line of one point has no length to stroke.
        if (line.size() > 1)
            borders.addPath(polyline(line, rect));
    }
    painter.strokePath(borders, strokePen(jelkColor(0xFFFFFF, 0.12), 0.55));
    // The coast is stroked after the borders, so it lies on top where a border reaches the sea.
    painter.strokePath(land, strokePen(withOpacity(accent, 0.38), 0.85));
}

// Pass 2b: continents as dots, brighter near the cities that have connections.
void drawRadarDotContinents(QPainter& painter, const Rect& rect, const QColor& accent,
                            const std::vector<CityCluster>& clusters) {
    const QPainterPath land = landPath(rect);
    painter.fillPath(land, jelkColor(15, 51, 59, 0.35));
    painter.strokePath(land, strokePen(withOpacity(accent, 0.18), 0.6));
    // The radius follows the width of the map rectangle, not of the visible area, so the dots
    // change with the map when it is zoomed.
    const double radius = radarDotRadius(rect.width);
    QPainterPath dim;
    QPainterPath bright;
    for (const auto& dot : WorldMapAtlasData::landDots()) {
        // Near means within a box around a city, both limits exclusive: for a city at longitude
        // 20, a dot at 27.9 on the same latitude is bright and one at 28 is dim. One near city is
        // enough.
        const bool near = std::any_of(clusters.begin(), clusters.end(), [&](const CityCluster& cluster) {
            return std::abs(cluster.longitude - dot.lon) < 8 && std::abs(cluster.latitude - dot.lat) < 7;
        });
        // Dots are gathered into two paths, so the whole grid costs two fills instead of one per
        // dot.
        addCircle(near ? bright : dim, projectQt(dot.lon, dot.lat, rect), radius);
    }
    painter.fillPath(dim, withOpacity(accent, 0.34));
    painter.fillPath(bright, withOpacity(accent, 0.75));
}

// What these passes read, namely the rectangle's size, the accent, the render style and, for radar
// dots, the cluster positions, is also what the key in WorldMapStaticLayerCache::layer is made of.
// A pass that starts to read something else needs it in that key, or the cached picture goes
// stale.
void drawStaticPasses(QPainter& painter, const WorldMapFrameInput& input, const Rect& rect) {
    drawGlobeBackdropAndGraticule(painter, rect, input.accent);
    if (input.state->renderStyle == WorldMapRenderStyle::radarDots) {
        drawRadarDotContinents(painter, rect, input.accent, *input.clusters);
    } else {
        drawTacticalVectorContinents(painter, rect, input.accent);
    }
}

// Pass 3: an arc from the user's place to every city, with a pulse running along it.
// With a cache the arcs come from a layer and only the pulses are drawn here (over every arc, not only the earlier
// ones: a difference of a few pixels where arcs cross).

void drawGeodesicArcsAndPulses(QPainter& painter, const Rect& rect, const WorldMapFrameInput& input, double elapsed,
                               bool drawArcs = true, bool drawPulses = true) {
    const auto& origin = input.origin->point;
    for (std::size_t i = 0; i < input.clusters->size(); ++i) {
        const auto& cluster = (*input.clusters)[i];
        const QColor color = toneColor(clusterTone(cluster), input.accent);
        const bool highlighted = isClusterHighlighted(cluster, input.regionFilter, input.state->hoveredClusterID);
        if (drawArcs) {
            // A wide faint stroke goes under the thin line of the same segment and makes it glow.
            const QPen glow = strokePen(withOpacity(color, highlighted ? 0.34 : 0.16), highlighted ? 5 : 3.6);
            const double lineWidth = highlighted ? 1.85 : 1.25;
            QPen line = strokePen(withOpacity(color, highlighted ? 0.98 : 0.72), lineWidth, Qt::RoundCap);
            // One blocked connection is enough for a dashed arc. Dividing by the line width keeps
            // dashes at 4 points whether highlighted or not: 4 / 1.25 = 3.2 units, times 1.25 is 4
            // again.
            if (cluster.blocked >= 1)
                line.setDashPattern({4 / lineWidth, 4 / lineWidth});
            // A route may come back in several pieces. Each is stroked as its own path, so no line
            // joins the end of one to the start of the next.
            for (const auto& segment : WorldMapProjection::geodesicSegments(origin, cluster.point(), 32)) {
                const QPainterPath path = polyline(segment, rect);
                painter.strokePath(path, glow);
                painter.strokePath(path, line);
            }
        }
        if (!drawPulses)
            continue;
        const QPointF pulse = pulsePoint(input, i, rect, elapsed);
        fillCircle(painter, pulse, 5.5, withOpacity(color, 0.32));
        fillCircle(painter, pulse, 2.3, jelkColor(0xFFFFFF, 0.95));
    }
}

// Pass 4: the beacon at the user's own place.
void drawLocalOriginBeacon(QPainter& painter, const Rect& rect, const WorldMapFrameInput& input, double elapsed) {
    const QPointF p = projectQt(input.origin->point.lon, input.origin->point.lat, rect);
    // The ring grows and fades together: at phase 0 its radius is 5 and its opacity 0.55, at 0.5
    // they are 12 and 0.275, and towards 1 they near 19 and 0. It has faded out by the time the
    // phase starts over.
    const double f = beaconPhase(elapsed);
    // drawEllipse also fills with the current brush, so the brush is cleared to leave only a ring.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(strokePen(jelkColor(0xFFFFFF, (1 - f) * 0.55), 1.25));
    painter.drawEllipse(p, 5 + 14 * f, 5 + 14 * f);
    fillCircle(painter, p, 7, withOpacity(input.accent, 0.38));
    fillCircle(painter, p, 3.6, QColor(Qt::white));
}

// Pass 5: city nodes, then labels where they fit.
void drawCityNodesAndLabels(QPainter& painter, const Rect& rect, const WorldMapFrameInput& input) {
    // Nodes and labels share one loop, so a later city's node can be painted over an earlier
    // label. Clusters that come first claim label space first; the placer lives for one call and
    // starts empty on each redraw.
    WorldMapLabelPlacer placer;
    const QFont font = jelkMonospacedFont(9, QFont::DemiBold);
    for (std::size_t i = 0; i < input.clusters->size(); ++i) {
        const auto& cluster = (*input.clusters)[i];
        const QColor color = toneColor(clusterTone(cluster), input.accent);
        const bool highlighted = isClusterHighlighted(cluster, input.regionFilter, input.state->hoveredClusterID);
        const Point point = WorldMapProjection::project(cluster.longitude, cluster.latitude, rect);
        const QPointF p = toQt(point);
        const double r = clusterNodeRadius(cluster.total);
        // Sizes derive from the node radius: with r = 6 the halo is 10.5, or 13.2 when
        // highlighted, the white core 2.28 and the highlight ring 10.5.
        fillCircle(painter, p, highlighted ? r * 2.2 : r * 1.75, withOpacity(color, highlighted ? 0.34 : 0.22));
        fillCircle(painter, p, r, color);
        fillCircle(painter, p, 0.38 * r, jelkColor(0xFFFFFF, 0.85));
        if (highlighted) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(strokePen(QColor(Qt::white), 1.4));
            painter.drawEllipse(p, r + 4.5, r + 4.5);
        }
        if (!isLabelCandidate(i, highlighted, input.state->zoom))
            continue;
        const std::string text = clusterLabelText(cluster, input.language);
        const Rect label = clusterLabelRect(point, r, text);
        // A highlighted city forces its label through even where it collides. A refused label
        // leaves the node itself drawn.
        if (!placer.place(label, highlighted))
            continue;
        const QPainterPath shape = jelkContinuousRoundedRect(toQt(label), 4);
        painter.fillPath(shape, jelkColor(5, 26, 32, 0.82));
        painter.strokePath(shape, strokePen(withOpacity(color, 0.45), 0.7));
        painter.setFont(font);
        painter.setPen(jelkColor(0xFFFFFF, 0.95));
        painter.drawText(toQt(label), Qt::AlignCenter, jelkPlainText(text));
    }
}

// Must run outside the map's rounded clip and after the border, as both frame paths do, so that it
// stays on top and at a fixed place whatever the zoom or pan.
void paintOriginBadge(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input) {
    const QString text = jelkPlainText(originBadgeText(input.origin->cityName, input.clusters->size(), input.language));
    const QFont font = jelkMonospacedFont(9.5, QFont::Bold);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // The width adds up as 8 padding, 5 for the dot, 5 gap, the text and 8 padding. Hence the
    // dot's centre at 10.5 and the text at 18 from the left edge. The badge sits 8 points above
    // the bottom: in an area 300 high its top is at 272.
    const QRectF badge(8, size.height() - 8 - 20, 8 + 5 + 5 + textWidth + 8, 20);
    painter.fillPath(jelkCapsule(badge), jelkColor(0x000000, 0.48));
    fillCircle(painter, QPointF(badge.left() + 8 + 2.5, badge.center().y()), 2.5, QColor(Qt::white));
    painter.setFont(font);
    painter.setPen(JelkGlassTokens::textSecondary());
    painter.drawText(QRectF(badge.left() + 18, badge.top(), textWidth + 1, badge.height()), Qt::AlignVCenter, text);
}

} // namespace

// Returns the cache's own pixmap and redraws it only when the key differs. The reference shows new
// content after the next miss, so it should be drawn at once rather than kept.
const QPixmap& WorldMapStaticLayerCache::layer(const WorldMapFrameInput& input, const Rect& mapRect,
                                               double pixelRatio) {
    // The extra 2 are one point of margin on each side: a map 800.4 wide gives ceil(800.4) + 2 =
    // 803. The map's position is not in the key, so panning alone re-uses the picture.
    const auto width = static_cast<int>(std::ceil(mapRect.width)) + 2;
    const auto height = static_cast<int>(std::ceil(mapRect.height)) + 2;
    std::string key = std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(pixelRatio) + "/" +
                      std::string(worldMapRenderStyleRawValue(input.state->renderStyle)) + "/" +
                      input.accent.name(QColor::HexArgb).toStdString();
    // Only the radar style reads the clusters, for its bright dots. In the vector style a change
    // of cities leaves the layer valid.
    if (input.state->renderStyle == WorldMapRenderStyle::radarDots) {
        for (const auto& cluster : *input.clusters) {
            key += "/" + std::to_string(cluster.longitude) + "," + std::to_string(cluster.latitude);
        }
    }
    if (key == key_ && !pixmap_.isNull())
        return pixmap_;
    // The pixmap is sized in device pixels, 803 points at ratio 1.5 becoming 1205, while setting
    // the ratio lets the passes keep drawing in points. A new pixmap has undefined content, hence
    // the transparent fill.
    pixmap_ = QPixmap(
        QSize(static_cast<int>(std::ceil(width * pixelRatio)), static_cast<int>(std::ceil(height * pixelRatio))));
    pixmap_.setDevicePixelRatio(pixelRatio);
    pixmap_.fill(Qt::transparent);
    QPainter painter(&pixmap_);
    painter.setRenderHint(QPainter::Antialiasing);
    // One point of margin so the outline's stroke is not cut at the pixmap's edge.
    drawStaticPasses(painter, input, Rect{1, 1, mapRect.width, mapRect.height});
    key_ = std::move(key);
    ++renders_;
    return pixmap_;
}

// Arcs and city nodes with their labels stay the same between renders of the map: two layers, drawn relative to
// the map rectangle with room for labels beyond its edges.
void WorldMapStaticLayerCache::renderScene(const WorldMapFrameInput& input, const Rect& mapRect, double pixelRatio) {
    // Clusters, origin, region filter, hovered city, accent and language all shape these layers
    // but are not spelled out in the key. The generation stands for them, so it must change
    // whenever one of them does.
    const std::string key = std::to_string(input.generation) + "/" + std::to_string(mapRect.width) + "x" +
                            std::to_string(mapRect.height) + "+" + std::to_string(mapRect.x - std::floor(mapRect.x)) +
                            "," + std::to_string(mapRect.y - std::floor(mapRect.y)) + "@" + std::to_string(pixelRatio);
    // Checking one pixmap is enough, because both are always made together below.
    if (key == sceneKey_ && !arcs_.isNull())
        return;
    const QSize size(static_cast<int>(std::ceil((mapRect.width + sceneMarginLeft + sceneMarginRight) * pixelRatio)),
                     static_cast<int>(std::ceil((mapRect.height + 2 * sceneMarginTop) * pixelRatio)));
    // The layer keeps the fractional part of the map's position, so that it lands on whole pixels (pans by whole
    // points re-use it; others redraw it).
    const Rect inLayer{sceneMarginLeft + mapRect.x - std::floor(mapRect.x),
                       sceneMarginTop + mapRect.y - std::floor(mapRect.y), mapRect.width, mapRect.height};
    for (QPixmap* layer : {&arcs_, &nodes_}) {
        *layer = QPixmap(size);
        layer->setDevicePixelRatio(pixelRatio);
        layer->fill(Qt::transparent);
        QPainter painter(layer);
        painter.setRenderHint(QPainter::Antialiasing);
        // The elapsed time of 0 has no effect, since pulses are switched off for the layer.
        if (layer == &arcs_)
            drawGeodesicArcsAndPulses(painter, inLayer, input, 0, true, false);
        else
            drawCityNodesAndLabels(painter, inLayer, input);
    }
    sceneKey_ = key;
    ++sceneRenders_;
}

namespace {

// Undoes the offset built into the scene layers. For rect.x = -3.25 the floor is -4 and the layer
// holds the map at its left margin + 0.75, so the map lands at -3.25 again.
QPointF sceneOriginFor(const Rect& rect) {
    return {std::floor(rect.x) - WorldMapStaticLayerCache::sceneMarginLeft,
            std::floor(rect.y) - WorldMapStaticLayerCache::sceneMarginTop};
}

// The area's rounded backdrop; returns its outline, which clips the passes drawn over it.
QPainterPath fillMapBackdrop(QPainter& painter, const QRectF& area) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded = jelkContinuousRoundedRect(area, 11);
    QLinearGradient background(area.topLeft(), area.bottomLeft());
    background.setColorAt(0, jelkColor(5, 24, 30));
    background.setColorAt(1, jelkColor(3, 16, 21));
    painter.fillPath(rounded, background);
    return rounded;
}

} // namespace

// First of three stages: this one, then paintWorldMapMovingParts, then paintWorldMapStillOver. It
// covers the whole backdrop, so calling it later would hide the others.
void paintWorldMapStillUnder(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input,
                             WorldMapStaticLayerCache& cache) {
    const QPainterPath rounded = fillMapBackdrop(painter, QRectF(QPointF(0, 0), size));
    painter.save();
    // A zoomed or panned map reaches beyond the area; the clip holds it inside the rounded corners
    // until restore.
    painter.setClipPath(rounded);
    const Rect rect = mapRectFor(size, *input.state);
    const double ratio = painter.device()->devicePixelRatioF();
    // The layer holds the map at (1, 1), so it is shifted back by that margin.
    painter.drawPixmap(QPointF(rect.x - 1, rect.y - 1), cache.layer(input, rect, ratio));
    cache.renderScene(input, rect, ratio);
    painter.drawPixmap(sceneOriginFor(rect), cache.arcs_);
    painter.restore();
}

// Sets no clip of its own: the caller must clip to the rounded area, or pulses of a zoomed map
// would show outside it.
void paintWorldMapMovingParts(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input, double elapsed) {
    painter.setRenderHint(QPainter::Antialiasing);
    const Rect rect = mapRectFor(size, *input.state);
    drawGeodesicArcsAndPulses(painter, rect, input, elapsed, false, true);
    drawLocalOriginBeacon(painter, rect, input, elapsed);
}

void paintWorldMapStillOver(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input,
                            WorldMapStaticLayerCache& cache) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(QPointF(0, 0), size);
    painter.save();
    painter.setClipPath(jelkContinuousRoundedRect(area, 11));
    const Rect rect = mapRectFor(size, *input.state);
    // Costs only a key comparison when the first stage has just rendered the same input, size and
    // pixel ratio. The call keeps the nodes current even if this stage is painted alone.
    cache.renderScene(input, rect, painter.device()->devicePixelRatioF());
    painter.drawPixmap(sceneOriginFor(rect), cache.nodes_);
    painter.restore();
    // Border and badge come after restore, so the clip does not cut them.
    jelkFillAndStrokeInside(painter, area, 11, QColor(), JelkGlassTokens::borderSubtle(), 1);
    paintOriginBadge(painter, size, input);
}

// Without a cache every pass is drawn directly in the same order; the one difference is that each
// pulse then follows its own arc, so later arcs can cross it.
void paintWorldMapFrame(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input, double elapsed,
                        WorldMapStaticLayerCache* cache) {
    if (cache) {
        paintWorldMapStillUnder(painter, size, input, *cache);
        painter.save();
        // Supplies the clip that the moving parts rely on, with the same corner radius of 11 as
        // the other stages.
        painter.setClipPath(jelkContinuousRoundedRect(QRectF(QPointF(0, 0), size), 11));
        paintWorldMapMovingParts(painter, size, input, elapsed);
        painter.restore();
        paintWorldMapStillOver(painter, size, input, *cache);
        return;
    }
    const QRectF area(QPointF(0, 0), size);
    const QPainterPath rounded = fillMapBackdrop(painter, area);
    painter.save();
    painter.setClipPath(rounded);
    const Rect rect = mapRectFor(size, *input.state);
    drawStaticPasses(painter, input, rect);
    drawGeodesicArcsAndPulses(painter, rect, input, elapsed);
    drawLocalOriginBeacon(painter, rect, input, elapsed);
    drawCityNodesAndLabels(painter, rect, input);
    painter.restore();

    jelkFillAndStrokeInside(painter, area, 11, QColor(), JelkGlassTokens::borderSubtle(), 1);
    paintOriginBadge(painter, size, input);
}
