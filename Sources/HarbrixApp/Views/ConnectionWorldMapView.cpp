#include "HarbrixApp/Views/ConnectionWorldMapView.h"

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixCore/Engine/WorldMapAtlasData.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <map>

using WorldMapProjection::Point;
using WorldMapProjection::Rect;
using WorldMapProjection::Size;

namespace {

QColor toneColor(WorldMapTone tone, const QColor& accent) {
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

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QPointF toQt(const Point& point) {
    return {point.x, point.y};
}
QRectF toQt(const Rect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

QPointF projectQt(double lon, double lat, const Rect& rect) {
    return toQt(WorldMapProjection::project(lon, lat, rect));
}

void addCircle(QPainterPath& path, const QPointF& centre, double radius) {
    path.addEllipse(centre, radius, radius);
}

void fillCircle(QPainter& painter, const QPointF& centre, double radius, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, radius, radius);
}

QPen strokePen(const QColor& color, double width, Qt::PenCapStyle cap = Qt::FlatCap) {
    QPen pen(color, width, Qt::SolidLine, cap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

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

QPainterPath landPath(const Rect& rect) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const auto& polygon : WorldMapAtlasData::landPolygons()) {
        if (polygon.size() <= 2)
            continue;
        path.addPath(polyline(polygon, rect));
        path.closeSubpath();
    }
    return path;
}

// Pass 1: the globe's outline with its gradient, the graticule, the dashed equator and the outline's stroke.
void drawGlobeBackdropAndGraticule(QPainter& painter, const Rect& rect, const QColor& accent) {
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
    for (int lon = -150; lon <= 150; lon += 30) {
        for (int step = 0; step <= 24; ++step) {
            const QPointF p = projectQt(lon, -56.0 + 136.0 * step / 24.0, rect);
            if (step == 0)
                graticule.moveTo(p);
            else
                graticule.lineTo(p);
        }
    }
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
        if (line.size() > 1)
            borders.addPath(polyline(line, rect));
    }
    painter.strokePath(borders, strokePen(jelkColor(0xFFFFFF, 0.12), 0.55));
    painter.strokePath(land, strokePen(withOpacity(accent, 0.38), 0.85));
}

// Pass 2b: continents as dots, brighter near the cities that have connections.
void drawRadarDotContinents(QPainter& painter, const Rect& rect, const QColor& accent,
                            const std::vector<CityCluster>& clusters) {
    const QPainterPath land = landPath(rect);
    painter.fillPath(land, jelkColor(15, 51, 59, 0.35));
    painter.strokePath(land, strokePen(withOpacity(accent, 0.18), 0.6));
    const double radius = radarDotRadius(rect.width);
    QPainterPath dim;
    QPainterPath bright;
    for (const auto& dot : WorldMapAtlasData::landDots()) {
        const bool near = std::any_of(clusters.begin(), clusters.end(), [&](const CityCluster& cluster) {
            return std::abs(cluster.longitude - dot.lon) < 8 && std::abs(cluster.latitude - dot.lat) < 7;
        });
        addCircle(near ? bright : dim, projectQt(dot.lon, dot.lat, rect), radius);
    }
    painter.fillPath(dim, withOpacity(accent, 0.34));
    painter.fillPath(bright, withOpacity(accent, 0.75));
}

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
// Where the pulse of the cluster numbered `index` is at `elapsed`.
QPointF pulsePoint(const WorldMapFrameInput& input, std::size_t index, const Rect& rect, double elapsed) {
    const CityCluster& cluster = (*input.clusters)[index];
    const double t = pulseFraction(index, elapsed, cluster.blocked >= 1);
    const auto sample = WorldMapProjection::sampleGeodesic(input.origin->point, cluster.point(), t);
    return projectQt(sample.lon, sample.lat, rect);
}

// The largest extent of the beacon and of a pulse around their centres, with a margin for antialiasing and for
// the few milliseconds between a frame's region and its painting.
constexpr double beaconReach = 5 + 14 + 1.25 + 4;
constexpr double pulseReach = 5.5 + 4;

QRect reachAround(const QPointF& centre, double reach) {
    return QRectF(centre.x() - reach, centre.y() - reach, 2 * reach, 2 * reach).toAlignedRect();
}

void drawGeodesicArcsAndPulses(QPainter& painter, const Rect& rect, const WorldMapFrameInput& input, double elapsed,
                               bool drawArcs = true, bool drawPulses = true) {
    const auto& origin = input.origin->point;
    for (std::size_t i = 0; i < input.clusters->size(); ++i) {
        const auto& cluster = (*input.clusters)[i];
        const QColor color = toneColor(clusterTone(cluster), input.accent);
        const bool highlighted = isClusterHighlighted(cluster, input.regionFilter, input.state->hoveredClusterID);
        if (drawArcs) {
            const QPen glow = strokePen(withOpacity(color, highlighted ? 0.34 : 0.16), highlighted ? 5 : 3.6);
            const double lineWidth = highlighted ? 1.85 : 1.25;
            QPen line = strokePen(withOpacity(color, highlighted ? 0.98 : 0.72), lineWidth, Qt::RoundCap);
            if (cluster.blocked >= 1)
                line.setDashPattern({4 / lineWidth, 4 / lineWidth});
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
    const double f = beaconPhase(elapsed);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(strokePen(jelkColor(0xFFFFFF, (1 - f) * 0.55), 1.25));
    painter.drawEllipse(p, 5 + 14 * f, 5 + 14 * f);
    fillCircle(painter, p, 7, withOpacity(input.accent, 0.38));
    fillCircle(painter, p, 3.6, QColor(Qt::white));
}

// Pass 5: city nodes, then labels where they fit.
void drawCityNodesAndLabels(QPainter& painter, const Rect& rect, const WorldMapFrameInput& input) {
    WorldMapLabelPlacer placer;
    const QFont font = jelkMonospacedFont(9, QFont::DemiBold);
    for (std::size_t i = 0; i < input.clusters->size(); ++i) {
        const auto& cluster = (*input.clusters)[i];
        const QColor color = toneColor(clusterTone(cluster), input.accent);
        const bool highlighted = isClusterHighlighted(cluster, input.regionFilter, input.state->hoveredClusterID);
        const Point point = WorldMapProjection::project(cluster.longitude, cluster.latitude, rect);
        const QPointF p = toQt(point);
        const double r = clusterNodeRadius(cluster.total);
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

void paintOriginBadge(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input) {
    const QString text = jelkPlainText(originBadgeText(input.origin->cityName, input.clusters->size(), input.language));
    const QFont font = jelkMonospacedFont(9.5, QFont::Bold);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    const QRectF badge(8, size.height() - 8 - 20, 8 + 5 + 5 + textWidth + 8, 20);
    painter.fillPath(jelkCapsule(badge), jelkColor(0x000000, 0.48));
    fillCircle(painter, QPointF(badge.left() + 8 + 2.5, badge.center().y()), 2.5, QColor(Qt::white));
    painter.setFont(font);
    painter.setPen(JelkGlassTokens::textSecondary());
    painter.drawText(QRectF(badge.left() + 18, badge.top(), textWidth + 1, badge.height()), Qt::AlignVCenter, text);
}

Rect mapRectFor(const QSizeF& size, const WorldMapUIState& state) {
    return WorldMapProjection::mapRect({size.width(), size.height()}, worldMapPadding, state.zoom, state.panOffset);
}

} // namespace

const QPixmap& WorldMapStaticLayerCache::layer(const WorldMapFrameInput& input, const Rect& mapRect,
                                               double pixelRatio) {
    const auto width = static_cast<int>(std::ceil(mapRect.width)) + 2;
    const auto height = static_cast<int>(std::ceil(mapRect.height)) + 2;
    std::string key = std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(pixelRatio) + "/" +
                      std::string(worldMapRenderStyleRawValue(input.state->renderStyle)) + "/" +
                      input.accent.name(QColor::HexArgb).toStdString();
    if (input.state->renderStyle == WorldMapRenderStyle::radarDots) {
        for (const auto& cluster : *input.clusters) {
            key += "/" + std::to_string(cluster.longitude) + "," + std::to_string(cluster.latitude);
        }
    }
    if (key == key_ && !pixmap_.isNull())
        return pixmap_;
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
    const std::string key = std::to_string(input.generation) + "/" + std::to_string(mapRect.width) + "x" +
                            std::to_string(mapRect.height) + "+" + std::to_string(mapRect.x - std::floor(mapRect.x)) +
                            "," + std::to_string(mapRect.y - std::floor(mapRect.y)) + "@" + std::to_string(pixelRatio);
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
        if (layer == &arcs_)
            drawGeodesicArcsAndPulses(painter, inLayer, input, 0, true, false);
        else
            drawCityNodesAndLabels(painter, inLayer, input);
    }
    sceneKey_ = key;
    ++sceneRenders_;
}

namespace {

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

void paintWorldMapStillUnder(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input,
                             WorldMapStaticLayerCache& cache) {
    const QPainterPath rounded = fillMapBackdrop(painter, QRectF(QPointF(0, 0), size));
    painter.save();
    painter.setClipPath(rounded);
    const Rect rect = mapRectFor(size, *input.state);
    const double ratio = painter.device()->devicePixelRatioF();
    painter.drawPixmap(QPointF(rect.x - 1, rect.y - 1), cache.layer(input, rect, ratio));
    cache.renderScene(input, rect, ratio);
    painter.drawPixmap(sceneOriginFor(rect), cache.arcs_);
    painter.restore();
}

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
    cache.renderScene(input, rect, painter.device()->devicePixelRatioF());
    painter.drawPixmap(sceneOriginFor(rect), cache.nodes_);
    painter.restore();
    jelkFillAndStrokeInside(painter, area, 11, QColor(), JelkGlassTokens::borderSubtle(), 1);
    paintOriginBadge(painter, size, input);
}

void paintWorldMapFrame(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input, double elapsed,
                        WorldMapStaticLayerCache* cache) {
    if (cache) {
        paintWorldMapStillUnder(painter, size, input, *cache);
        painter.save();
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

// Small painted controls

namespace {

using PaintFunction = std::function<void(QPainter&, const QRectF&, bool hovered)>;

// A button drawn by a function that reads the map's current state, so the state changes need only a repaint.
class WorldMapButton final : public QAbstractButton {
public:
    WorldMapButton(QSize size, PaintFunction paint, QWidget* parent = nullptr)
        : QAbstractButton(parent), size_(size), paint_(std::move(paint)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    std::function<void(bool entered)> onHover;
    void setHint(QSize size) {
        size_ = size;
        updateGeometry();
    }
    QSize sizeHint() const override { return size_; }
    // New contents for the same button (a capture's new counts): a press in progress carries on.
    void setPaint(PaintFunction paint) {
        paint_ = std::move(paint);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paint_(painter, QRectF(rect()), underMouse());
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        if (onHover)
            onHover(true);
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        if (onHover)
            onHover(false);
    }

private:
    QSize size_;
    PaintFunction paint_;
};

// A still piece of the toolbar drawn by a function.
class WorldMapPiece final : public QWidget {
public:
    WorldMapPiece(QSize size, PaintFunction paint, QWidget* parent = nullptr)
        : QWidget(parent), size_(size), paint_(std::move(paint)) {}
    QSize sizeHint() const override { return layout() ? layout()->sizeHint().expandedTo(size_) : size_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paint_(painter, QRectF(rect()), false);
    }

private:
    QSize size_;
    PaintFunction paint_;
};

// Without scroll bars a wheel would not move the chips row sideways: turn vertical wheel steps into horizontal ones.
class SidewaysWheel final : public QObject {
public:
    explicit SidewaysWheel(QScrollArea* area) : QObject(area), area_(area) {
        area->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 4 : wheel->pixelDelta();
        QScrollBar* bar = area_->horizontalScrollBar();
        bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()));
        return true;
    }

private:
    QScrollArea* area_;
};

// The map row: as tall as the map wants, and no shorter than the compact map when the window has less room, so the
// map's own controls stay on screen in a short window.
class MapRowWidget final : public QWidget {
public:
    void setPreferredHeight(int height) {
        preferred_ = height;
        updateGeometry();
    }
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), preferred_}; }

private:
    int preferred_ = 0;
};

double textWidth(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

int ceilInt(double value) {
    return static_cast<int>(std::ceil(value));
}

} // namespace

// The card of facts about the hovered city. It takes no mouse input: hover and clicks reach the map beneath. It
// fades in and out; the fade's animation runs only while the card's opacity changes and repaints only the card.
class WorldMapTooltipCard final : public QWidget {
public:
    static constexpr int fadeMilliseconds = 140;

    explicit WorldMapTooltipCard(QWidget* parent) : QWidget(parent), fade_(new QVariantAnimation(this)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(ceilInt(tooltipCardWidth) + 24, ceilInt(tooltipCardHeight) + 24);
        fade_->setDuration(fadeMilliseconds);
        fade_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            opacity_ = value.toDouble();
            update();
        });
        connect(fade_, &QVariantAnimation::finished, this, [this] {
            if (opacity_ <= 0) {
                QWidget::hide();
            }
        });
        QWidget::hide();
    }
    void show(const CityCluster& cluster, const QColor& accent, const QPointF& origin, JelkLanguage language) {
        cluster_ = cluster;
        accent_ = accent;
        language_ = language;
        move(static_cast<int>(std::round(origin.x())) - 12, static_cast<int>(std::round(origin.y())) - 12);
        if (!isVisible()) {
            opacity_ = 0;
        }
        fadeTo(1);
        setVisible(true);
        raise();
        update();
    }
    // Fades out, then hides; a card already hidden stays so.
    void fadeOut() {
        if (isVisible()) {
            fadeTo(0);
        }
    }
    const CityCluster& cluster() const { return cluster_; }

protected:
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        fade_->stop();
        opacity_ = 0;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity_);
        const QRectF card(12, 12, tooltipCardWidth, tooltipCardHeight - 8);
        // Shadow: black 0.45 spread by a few translucent layers, 4 points down.
        for (int layer = 0; layer < 6; ++layer) {
            const double grow = 12.0 * (layer + 1) / 6.0;
            painter.fillPath(
                jelkContinuousRoundedRect(card.translated(0, 4).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                          10 + grow / 2),
                jelkColor(0x000000, 0.45 / 8));
        }
        jelkFillAndStrokeInside(painter, card, 10, jelkColor(7, 36, 42, 0.95), withOpacity(accent_, 0.55), 1);
        const auto texts = tooltipTexts(cluster_, language_);
        const QRectF content = card.adjusted(10, 10, -10, -10);
        double y = content.top();
        const QFont title = jelkSystemFont(11.5, QFont::Bold);
        const QFont mono = jelkMonospacedFont(10.5, QFont::Bold);
        const QString total = QString::number(cluster_.total);
        const double totalWidth = textWidth(mono, total);
        painter.setFont(mono);
        painter.setPen(accent_);
        painter.drawText(QRectF(content.right() - totalWidth, y, totalWidth + 1, 16), Qt::AlignVCenter, total);
        painter.setFont(title);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(content.left(), y, content.width() - totalWidth - 6, 16), Qt::AlignVCenter,
                         QFontMetricsF(title).elidedText(jelkPlainText(texts.title), Qt::ElideRight,
                                                         content.width() - totalWidth - 6));
        y += 21;
        const QFont medium = jelkSystemFont(10, QFont::Medium);
        painter.setFont(medium);
        painter.setPen(withOpacity(accent_, 0.92));
        painter.drawText(
            QRectF(content.left(), y, content.width(), 14), Qt::AlignVCenter,
            QFontMetricsF(medium).elidedText(jelkPlainText(texts.providers), Qt::ElideRight, content.width()));
        y += 19;
        painter.setFont(mono);
        double x = content.left();
        for (const auto& count : texts.counts) {
            const QString text = QString::fromStdString(count.text);
            painter.setPen(toneColor(count.tone, accent_));
            painter.drawText(QRectF(x, y, textWidth(mono, text) + 1, 14), Qt::AlignVCenter, text);
            x += textWidth(mono, text) + 8;
        }
        y += 19;
        const QFont small = jelkSystemFont(10);
        painter.setFont(small);
        painter.setPen(JelkGlassTokens::textSecondary());
        painter.drawText(QRectF(content.left(), y, content.width(), 14), Qt::AlignVCenter,
                         QFontMetricsF(small).elidedText(jelkPlainText(texts.apps), Qt::ElideRight, content.width()));
    }

private:
    void fadeTo(double target) {
        if (fade_->state() == QAbstractAnimation::Running && fade_->endValue().toDouble() == target) {
            return;
        }
        fade_->stop();
        if (opacity_ == target) {
            if (target <= 0) {
                QWidget::hide();
            }
            return;
        }
        fade_->setStartValue(opacity_);
        fade_->setEndValue(target);
        fade_->start();
    }

    CityCluster cluster_;
    QColor accent_;
    JelkLanguage language_ = JelkLanguage::en;
    QVariantAnimation* fade_;
    double opacity_ = 0;
};

// Canvas

ConnectionWorldMapCanvas::ConnectionWorldMapCanvas(QWidget* parent)
    : QWidget(parent),
      clock_([] { return std::chrono::time_point_cast<jelk::TimePoint::duration>(std::chrono::system_clock::now()); }),
      timer_(new QTimer(this)), tooltip_(new WorldMapTooltipCard(this)), zoomControls_(nullptr) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    timer_->setInterval(frameIntervalMilliseconds);
    connect(timer_, &QTimer::timeout, this, &ConnectionWorldMapCanvas::advanceFrame);
}

void ConnectionWorldMapCanvas::setInput(WorldMapFrameInput input) {
    input_ = std::move(input);
    updateTooltip();
    update();
    updateAnimation();
}

QRegion ConnectionWorldMapCanvas::animatedRegion(double elapsed) const {
    if (!input_.state || !input_.origin) {
        return {};
    }
    const Rect rect = mapRect();
    QRegion region(reachAround(projectQt(input_.origin->point.lon, input_.origin->point.lat, rect), beaconReach));
    if (input_.clusters) {
        for (std::size_t i = 0; i < input_.clusters->size(); ++i) {
            region += reachAround(pulsePoint(input_, i, rect, elapsed), pulseReach);
        }
    }
    return region.intersected(this->rect());
}

bool ConnectionWorldMapCanvas::hasVisibleAnimation() const {
    if (!input_.state || !input_.origin || !isVisible()) {
        return false;
    }
    const Rect rect = mapRect();
    const QRect area = this->rect();
    const Point origin = WorldMapProjection::project(input_.origin->point.lon, input_.origin->point.lat, rect);
    if (reachAround(toQt(origin), beaconReach).intersects(area)) {
        return true;
    }
    // A pulse runs the whole arc: the arc's bounds tell whether it is ever seen.
    if (input_.clusters) {
        for (const CityCluster& cluster : *input_.clusters) {
            for (const auto& segment :
                 WorldMapProjection::geodesicSegments(input_.origin->point, cluster.point(), 32)) {
                if (polyline(segment, rect)
                        .boundingRect()
                        .adjusted(-pulseReach, -pulseReach, pulseReach, pulseReach)
                        .intersects(area)) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool ConnectionWorldMapCanvas::isWindowExposed() const {
    const QWindow* handle = window()->windowHandle();
    return handle != nullptr && handle->isExposed();
}

void ConnectionWorldMapCanvas::updateAnimation() {
    // Shown with something moving in sight: the timer runs (a window not yet exposed stops it at its first frame,
    // and its exposure starts it again).
    if (hasVisibleAnimation()) {
        if (!timer_->isActive()) {
            frameElapsed_ = worldMapElapsed(clock_());
            lastFrameRegion_ = QRegion();
            timer_->start();
        }
    } else {
        timer_->stop();
    }
}

void ConnectionWorldMapCanvas::advanceFrame() {
    if (!isWindowExposed() || !hasVisibleAnimation()) {
        timer_->stop();
        return;
    }
    frameElapsed_ = worldMapElapsed(clock_());
    const QRegion region = animatedRegion(frameElapsed_);
    update(region + lastFrameRegion_);
    lastFrameRegion_ = region;
}

bool ConnectionWorldMapCanvas::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && event->type() == QEvent::Expose) {
        // Handled after the window's own handling, once isExposed() tells the new state.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isWindowExposed()) {
                    updateAnimation();
                } else {
                    timer_->stop();
                }
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

bool ConnectionWorldMapCanvas::isAnimating() const {
    return timer_->isActive();
}

Rect ConnectionWorldMapCanvas::mapRect() const {
    return mapRectFor(QSizeF(size()), *input_.state);
}

QImage ConnectionWorldMapCanvas::renderFrame(QSize size) const {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintWorldMapFrame(painter, QSizeF(size), input_, worldMapElapsed(clock_()), &cache_);
    return image;
}

void ConnectionWorldMapCanvas::paintEvent(QPaintEvent*) {
    if (!input_.state)
        return;
    // While the timer runs, at the time its frame's region was worked out for.
    const double elapsed = timer_->isActive() ? frameElapsed_ : worldMapElapsed(clock_());
    // What lies under and over the moving parts is drawn once per render into two images, so that a frame draws
    // two images and the moving parts, clipped to the rounded area as a region (no path is filled per frame).
    const double ratio = devicePixelRatioF();
    const QSizeF area(size());
    if (stillGeneration_ != input_.generation || stillUnder_.size() != size() * ratio ||
        stillUnder_.devicePixelRatio() != ratio) {
        for (QPixmap* still : {&stillUnder_, &stillOver_}) {
            *still = QPixmap(size() * ratio);
            still->setDevicePixelRatio(ratio);
            still->fill(Qt::transparent);
        }
        QPainter under(&stillUnder_);
        paintWorldMapStillUnder(under, area, input_, cache_);
        QPainter over(&stillOver_);
        paintWorldMapStillOver(over, area, input_, cache_);
        stillGeneration_ = input_.generation;
        roundedArea_ = QRegion(jelkContinuousRoundedRect(QRectF(rect()), 11).toFillPolygon().toPolygon());
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, stillUnder_);
    painter.save();
    painter.setClipRegion(roundedArea_, Qt::IntersectClip);
    paintMovingSprites(painter, elapsed, ratio);
    painter.restore();
    painter.drawPixmap(0, 0, stillOver_);
}

void ConnectionWorldMapCanvas::paintMovingSprites(QPainter& painter, double elapsed, double ratio) {
    // The pulses and the beacon as small images drawn once and then copied to whole pixels: filling their
    // antialiased shapes anew every frame costs far more (Qt hands each larger fill to worker threads).
    constexpr int beaconSteps = 64;
    constexpr int pulseSize = 14;
    constexpr int beaconSize = 42;
    if (spriteRatio_ != ratio || spriteAccent_ != input_.accent.rgba()) {
        pulseSprites_.clear();
        beaconSprites_.clear();
        spriteRatio_ = ratio;
        spriteAccent_ = input_.accent.rgba();
    }
    const auto sprite = [ratio](int side, const std::function<void(QPainter&, QPointF)>& draw) {
        QPixmap pixmap(QSize(side, side) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter spritePainter(&pixmap);
        spritePainter.setRenderHint(QPainter::Antialiasing);
        draw(spritePainter, QPointF(side / 2.0, side / 2.0));
        return pixmap;
    };
    const Rect rect = mapRect();
    if (input_.clusters) {
        for (std::size_t i = 0; i < input_.clusters->size(); ++i) {
            const QColor color = toneColor(clusterTone((*input_.clusters)[i]), input_.accent);
            auto found = pulseSprites_.find(color.rgba());
            if (found == pulseSprites_.end()) {
                found = pulseSprites_
                            .emplace(color.rgba(), sprite(pulseSize,
                                                          [&](QPainter& p, QPointF centre) {
                                                              fillCircle(p, centre, 5.5, withOpacity(color, 0.32));
                                                              fillCircle(p, centre, 2.3, jelkColor(0xFFFFFF, 0.95));
                                                          }))
                            .first;
            }
            const QPointF centre = pulsePoint(input_, i, rect, elapsed);
            painter.drawPixmap(QPoint(qRound(centre.x() - pulseSize / 2.0), qRound(centre.y() - pulseSize / 2.0)),
                               found->second);
        }
    }
    if (beaconSprites_.empty()) {
        for (int step = 0; step < beaconSteps; ++step) {
            const double f = (step + 0.5) / beaconSteps;
            beaconSprites_.push_back(sprite(beaconSize, [&](QPainter& p, QPointF centre) {
                p.setBrush(Qt::NoBrush);
                p.setPen(strokePen(jelkColor(0xFFFFFF, (1 - f) * 0.55), 1.25));
                p.drawEllipse(centre, 5 + 14 * f, 5 + 14 * f);
                fillCircle(p, centre, 7, withOpacity(input_.accent, 0.38));
                fillCircle(p, centre, 3.6, QColor(Qt::white));
            }));
        }
    }
    const int step = std::clamp(static_cast<int>(beaconPhase(elapsed) * beaconSteps), 0, beaconSteps - 1);
    const QPointF origin = projectQt(input_.origin->point.lon, input_.origin->point.lat, rect);
    painter.drawPixmap(QPoint(qRound(origin.x() - beaconSize / 2.0), qRound(origin.y() - beaconSize / 2.0)),
                       beaconSprites_[static_cast<std::size_t>(step)]);
}

void ConnectionWorldMapCanvas::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWindow* handle = window()->windowHandle(); handle != watchedWindow_) {
        if (watchedWindow_) {
            watchedWindow_->removeEventFilter(this);
        }
        watchedWindow_ = handle;
        if (handle) {
            handle->installEventFilter(this);
        }
    }
    updateAnimation();
}

// Qt sends a hide event when the area or its window is hidden or closed; a minimised window stops being exposed.
void ConnectionWorldMapCanvas::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

void ConnectionWorldMapCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (zoomControls_) {
        zoomControls_->adjustSize();
        zoomControls_->move(width() - 8 - zoomControls_->width(), height() - 8 - zoomControls_->height());
    }
    updateTooltip();
    updateAnimation();
}

void ConnectionWorldMapCanvas::hoverAt(const QPointF& position) {
    if (!mutableState_ || !input_.clusters)
        return;
    const CityCluster* hit = hitTestCluster({position.x(), position.y()}, mapRect(), *input_.clusters);
    std::optional<std::string> hovered = hit ? std::optional(hit->id) : std::nullopt;
    if (hovered == mutableState_->hoveredClusterID)
        return;
    mutableState_->hoveredClusterID = std::move(hovered);
    emit stateChanged();
}

void ConnectionWorldMapCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    pressPosition_ = event->position();
    pressMovedPastThreshold_ = false;
}

void ConnectionWorldMapCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!pressPosition_ || !(event->buttons() & Qt::LeftButton)) {
        hoverAt(event->position());
        return;
    }
    const QPointF translation = event->position() - *pressPosition_;
    if (!pressMovedPastThreshold_ && std::hypot(translation.x(), translation.y()) < worldMapDragThreshold)
        return;
    pressMovedPastThreshold_ = true;
    if (!mutableState_ || !dragPans(mutableState_->zoom))
        return;
    if (!mutableState_->isDragging) {
        mutableState_->isDragging = true;
        mutableState_->dragStartOffset = mutableState_->panOffset;
    }
    mutableState_->panOffset =
        clampedPanOffset(mutableState_->dragStartOffset, {translation.x(), translation.y()},
                         {static_cast<double>(width()), static_cast<double>(height())}, mutableState_->zoom);
    emit stateChanged();
}

void ConnectionWorldMapCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressPosition_)
        return;
    pressPosition_.reset();
    if (pressMovedPastThreshold_) {
        if (mutableState_ && mutableState_->isDragging) {
            mutableState_->isDragging = false;
            emit stateChanged();
        }
        return;
    }
    if (!input_.clusters)
        return;
    const QPointF position = event->position();
    const CityCluster* hit = hitTestCluster({position.x(), position.y()}, mapRect(), *input_.clusters);
    if (onRegionTap_)
        onRegionTap_(hit ? std::optional(regionFilterKey(*hit)) : std::nullopt);
}

void ConnectionWorldMapCanvas::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (mutableState_ && mutableState_->hoveredClusterID) {
        mutableState_->hoveredClusterID.reset();
        emit stateChanged();
    }
}

void ConnectionWorldMapCanvas::updateTooltip() {
    if (!input_.state || !input_.clusters || !input_.state->hoveredClusterID) {
        tooltip_->fadeOut();
        return;
    }
    const auto& clusters = *input_.clusters;
    const auto found = std::find_if(clusters.begin(), clusters.end(),
                                    [&](const CityCluster& c) { return c.id == *input_.state->hoveredClusterID; });
    if (found == clusters.end()) {
        tooltip_->fadeOut();
        return;
    }
    const Point p = WorldMapProjection::project(found->longitude, found->latitude, mapRect());
    const Point origin = tooltipOrigin(p, {static_cast<double>(width()), static_cast<double>(height())});
    tooltip_->show(*found, input_.accent, toQt(origin), input_.language);
}

// Map view

ConnectionWorldMapView::ConnectionWorldMapView(WorldMapRegionBinding regionFilter, JelkLanguage language, QColor accent,
                                               WorldMapProjection::LocalOrigin localOrigin, QWidget* parent)
    : QWidget(parent), regionFilter_(std::move(regionFilter)), language_(language), accent_(std::move(accent)),
      origin_(std::move(localOrigin)) {
    auto* content = new QWidget;
    cardLayout_ = new QVBoxLayout(content);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    cardLayout_->setSpacing(9);

    header_ = new QWidget;
    cardLayout_->addWidget(header_);

    mapRow_ = new MapRowWidget;
    auto* rowLayout = new QHBoxLayout(mapRow_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);
    canvas_ = new ConnectionWorldMapCanvas;
    canvas_->setStateAccess(&state_);
    canvas_->setOnRegionTap([this](std::optional<std::string> key) { tapRegion(std::move(key)); });
    connect(canvas_, &ConnectionWorldMapCanvas::stateChanged, this, &ConnectionWorldMapView::refresh);
    rowLayout->addWidget(canvas_, 1);
    ledger_ = new QWidget;
    ledger_->setFixedWidth(264);
    rowLayout->addWidget(ledger_);
    cardLayout_->addWidget(mapRow_);

    auto* chipsScroll = new QScrollArea;
    chipsScroll->setFrameShape(QFrame::NoFrame);
    chipsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipsScroll->setWidgetResizable(true);
    chipsScroll->setStyleSheet("background: transparent;");
    chipsScroll->setFixedHeight(26);
    chipsScroll->setFocusPolicy(Qt::NoFocus);
    chipsHost_ = new QWidget;
    chipsLayout_ = new QHBoxLayout(chipsHost_);
    chipsLayout_->setContentsMargins(0, 0, 0, 0);
    chipsLayout_->setSpacing(6);
    chipsScroll->setWidget(chipsHost_);
    new SidewaysWheel(chipsScroll);
    cardLayout_->addWidget(chipsScroll);

    auto* card = new JelkGlassCard(12, 14, content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    canvas_->zoomControls_ = makeZoomControls();
    canvas_->zoomControls_->setParent(canvas_);
    rebuild();
}

ConnectionWorldMapView* ConnectionWorldMapView::forStudio(BrixStudioViewModel& viewModel, QWidget* parent) {
    QPointer<BrixStudioViewModel> model(&viewModel);
    WorldMapRegionBinding binding{[model] { return model ? model->selectedRegionFilter() : std::nullopt; },
                                  [model](std::optional<std::string> value) {
                                      if (model)
                                          model->setSelectedRegionFilter(std::move(value));
                                  }};
    auto* view = new ConnectionWorldMapView(
        std::move(binding), viewModel.language(), JelkProductPalette::deepEmerald.accentColor(),
        WorldMapProjection::localOrigin(WorldMapProjection::currentTimeZoneIdentifier()), parent);
    view->setFlows(viewModel.liveFlows());
    connect(&viewModel, &BrixStudioViewModel::liveFlowsChanged, view,
            [view, model] { view->setFlows(model->liveFlows()); });
    connect(&viewModel, &BrixStudioViewModel::selectedRegionFilterChanged, view,
            &ConnectionWorldMapView::regionFilterChanged);
    connect(&viewModel, &BrixStudioViewModel::languageChanged, view,
            [view, model] { view->setLanguage(model->language()); });
    return view;
}

void ConnectionWorldMapView::setFlows(const std::vector<BrixConnectionFlow>& flows) {
    std::vector<CityCluster> clusters = buildCityClusters(flows);
    if (flowCount_ == flows.size() && clusters == clusters_) {
        return;
    }
    flowCount_ = flows.size();
    clusters_ = std::move(clusters);
    rebuildChips();
    rebuildLedger();
    refresh();
}

void ConnectionWorldMapView::setLanguage(JelkLanguage language) {
    language_ = language;
    rebuild();
}

void ConnectionWorldMapView::regionFilterChanged() {
    refresh();
}

void ConnectionWorldMapView::tapRegion(std::optional<std::string> key) {
    if (regionFilter_.set)
        regionFilter_.set(regionFilterAfterTap(regionFilter_.get(), key));
    refresh();
}

void ConnectionWorldMapView::rebuild() {
    auto* header = makeHeader();
    cardLayout_->replaceWidget(header_, header);
    delete header_;
    header_ = header;
    rebuildChips();
    rebuildLedger();
    refresh();
}

void ConnectionWorldMapView::refresh() {
    if (mapRowHeight() != rowTarget_) {
        rowTarget_ = mapRowHeight();
        animateRowHeight();
    }
    ledger_->setVisible(!state_.isExpanded);
    const auto filter = regionFilter_.get ? regionFilter_.get() : std::nullopt;
    for (const char* name : {"zoom-reset", "zoom-divider"}) {
        if (auto* widget = findChild<QWidget*>(name))
            widget->setVisible(state_.showsReset());
    }
    if (auto* clear = findChild<QWidget*>("ledger-clear"))
        clear->setVisible(filter.has_value());
    canvas_->zoomControls_->adjustSize();
    canvas_->zoomControls_->move(canvas_->width() - 8 - canvas_->zoomControls_->width(),
                                 canvas_->height() - 8 - canvas_->zoomControls_->height());
    canvas_->setInput({&clusters_, &state_, filter, accent_, &origin_, language_, ++generation_});
    for (auto* widget : findChildren<QWidget*>()) {
        if (widget != canvas_ && !widget->objectName().isEmpty())
            widget->update();
    }
    if (auto* expand = findChild<QWidget*>("expand")) {
        const auto texts = WorldMapTexts::in(language_);
        expand->setToolTip(jelkPlainTextToolTip(state_.isExpanded ? texts.compactHelp : texts.expandHelp));
    }
}

void ConnectionWorldMapView::setRowHeight(int height) {
    rowHeight_ = height;
    static_cast<MapRowWidget*>(mapRow_)->setPreferredHeight(height);
    mapRow_->setMinimumHeight(std::min(height, compactRowHeight));
    mapRow_->setMaximumHeight(height);
}

void ConnectionWorldMapView::animateRowHeight() {
    // Expanding and compacting ease in and out over 0.22 seconds while the map is on screen; the animation runs
    // only until it reaches the new height.
    if (!rowAnimation_) {
        rowAnimation_ = new QVariantAnimation(this);
        rowAnimation_->setDuration(220);
        rowAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(rowAnimation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setRowHeight(value.toInt()); });
    }
    rowAnimation_->stop();
    if (!isVisible() || rowHeight_ == 0) {
        setRowHeight(rowTarget_);
        return;
    }
    rowAnimation_->setStartValue(rowHeight_);
    rowAnimation_->setEndValue(rowTarget_);
    rowAnimation_->start();
}

QWidget* ConnectionWorldMapView::control(const QString& name) const {
    return findChild<QWidget*>(name);
}

QWidget* ConnectionWorldMapView::makeHeader() {
    const auto texts = WorldMapTexts::in(language_);
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    const QFont titleFont = jelkSystemFont(13, QFont::Bold);
    const QString title = jelkPlainText(texts.title);
    row->addWidget(new WorldMapPiece(QSize(ceilInt(20 + textWidth(titleFont, title)), 22),
                                     [title, titleFont](QPainter& painter, const QRectF& rect, bool) {
                                         jelkPaintSymbol(painter, "globe.europe.africa.fill",
                                                         QRectF(0, rect.center().y() - 8, 16, 16), Qt::white);
                                         painter.setFont(titleFont);
                                         painter.setPen(Qt::white);
                                         painter.drawText(rect.adjusted(20, 0, 0, 0), Qt::AlignVCenter, title);
                                     }));
    const QFont badgeFont = jelkMonospacedFont(9, QFont::Bold);
    const QString badge = QString::fromStdString(texts.offlineBadge);
    const QColor accent = accent_;
    row->addWidget(new WorldMapPiece(QSize(ceilInt(16 + textWidth(badgeFont, badge)), 18),
                                     [badge, badgeFont, accent](QPainter& painter, const QRectF& rect, bool) {
                                         painter.fillPath(jelkCapsule(rect), withOpacity(accent, 0.14));
                                         painter.setFont(badgeFont);
                                         painter.setPen(withOpacity(accent, 0.88));
                                         painter.drawText(rect, Qt::AlignCenter, badge);
                                     }));
    row->addStretch(1);

    const QFont legendFont = jelkSystemFont(10.5);
    for (const auto& [color, label] :
         {std::pair{accent_, texts.legendAllowed}, std::pair{JelkGlassTokens::warning(), texts.legendTracker},
          std::pair{JelkGlassTokens::danger(), texts.legendBlocked}}) {
        const QString text = QString::fromStdString(label);
        row->addWidget(new WorldMapPiece(QSize(ceilInt(10 + textWidth(legendFont, text)), 18),
                                         [text, legendFont, color](QPainter& painter, const QRectF& rect, bool) {
                                             fillCircle(painter, QPointF(3, rect.center().y()), 3, color);
                                             painter.setFont(legendFont);
                                             painter.setPen(JelkGlassTokens::textSecondary());
                                             painter.drawText(rect.adjusted(10, 0, 0, 0), Qt::AlignVCenter, text);
                                         }));
    }

    auto* styles = new WorldMapPiece(QSize(0, 0), [](QPainter& painter, const QRectF& rect, bool) {
        painter.fillPath(jelkContinuousRoundedRect(rect, 7), JelkGlassTokens::surface1());
    });
    auto* stylesRow = new QHBoxLayout(styles);
    stylesRow->setContentsMargins(2, 2, 2, 2);
    stylesRow->setSpacing(2);
    for (const auto& [style, icon, label] :
         {std::tuple{WorldMapRenderStyle::tacticalVector, "map.fill", texts.styleVector},
          std::tuple{WorldMapRenderStyle::radarDots, "circle.grid.3x3.fill", texts.styleRadar}}) {
        const QString text = QString::fromStdString(label);
        const double width = 8 + 12 + 4 + textWidth(jelkSystemFont(10.5, QFont::Bold), text) + 8;
        const std::string symbol = icon;
        auto* chip = new WorldMapButton(
            QSize(ceilInt(width), 20), [this, style, symbol, text](QPainter& painter, const QRectF& rect, bool) {
                const bool selected = state_.renderStyle == style;
                const QColor ink = selected ? jelkColor(0x000000, 0.9) : JelkGlassTokens::textSecondary();
                if (selected)
                    painter.fillPath(jelkContinuousRoundedRect(rect, 5.5), jelkColor(0xFFFFFF, 0.94));
                jelkPaintSymbol(painter, symbol, QRectF(8, rect.center().y() - 6, 12, 12), ink);
                painter.setFont(jelkSystemFont(10.5, selected ? QFont::Bold : QFont::Medium));
                painter.setPen(ink);
                painter.drawText(rect.adjusted(24, 0, 0, 0), Qt::AlignVCenter, text);
            });
        chip->setObjectName(QString("style-") + QString::fromUtf8(worldMapRenderStyleRawValue(style).data()));
        connect(chip, &QAbstractButton::clicked, this, [this, style] {
            state_.renderStyle = style;
            refresh();
        });
        stylesRow->addWidget(chip);
    }
    row->addWidget(styles);

    auto* expand = new WorldMapButton(QSize(26, 22), [this](QPainter& painter, const QRectF& rect, bool) {
        painter.fillPath(jelkContinuousRoundedRect(rect, 6), JelkGlassTokens::surface2());
        jelkPaintSymbol(painter,
                        state_.isExpanded ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right",
                        rect.adjusted(6, 4, -6, -4), JelkGlassTokens::textPrimary());
    });
    expand->setObjectName("expand");
    connect(expand, &QAbstractButton::clicked, this, [this] {
        state_.isExpanded = !state_.isExpanded;
        refresh();
    });
    row->addWidget(expand);
    return header;
}

QWidget* ConnectionWorldMapView::makeZoomControls() {
    auto* controls = new WorldMapPiece(QSize(0, 0), [](QPainter& painter, const QRectF& rect, bool) {
        jelkFillAndStrokeInside(painter, rect, rect.height() / 2, jelkColor(0x000000, 0.55),
                                JelkGlassTokens::borderSubtle(), 0.8);
    });
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    const auto symbolButton = [this](const char* name, const char* symbol, QFont::Weight, bool accent) {
        auto* button =
            new WorldMapButton(QSize(22, 22), [this, symbol, accent](QPainter& painter, const QRectF& rect, bool) {
                jelkPaintSymbol(painter, symbol, rect.adjusted(5, 5, -5, -5), accent ? accent_ : QColor(Qt::white));
            });
        button->setObjectName(name);
        return button;
    };
    auto* zoomOut = symbolButton("zoom-out", "minus", QFont::Bold, false);
    connect(zoomOut, &QAbstractButton::clicked, this, [this] {
        state_.zoomOut();
        refresh();
    });
    row->addWidget(zoomOut);
    auto* readout = new WorldMapPiece(QSize(30, 22), [this](QPainter& painter, const QRectF& rect, bool) {
        painter.setFont(jelkMonospacedFont(10, QFont::Bold));
        painter.setPen(JelkGlassTokens::textSecondary());
        painter.drawText(rect, Qt::AlignCenter, QString::fromStdString(zoomReadout(state_.zoom)));
    });
    readout->setObjectName("zoom-readout");
    row->addWidget(readout);
    auto* zoomIn = symbolButton("zoom-in", "plus", QFont::Bold, false);
    connect(zoomIn, &QAbstractButton::clicked, this, [this] {
        state_.zoomIn();
        refresh();
    });
    row->addWidget(zoomIn);
    auto* divider = new WorldMapPiece(QSize(1, 12), [](QPainter& painter, const QRectF& rect, bool) {
        painter.fillRect(rect, JelkGlassTokens::borderSubtle());
    });
    divider->setObjectName("zoom-divider");
    row->addWidget(divider);
    auto* reset = symbolButton("zoom-reset", "scope", QFont::DemiBold, true);
    connect(reset, &QAbstractButton::clicked, this, [this] {
        state_.resetZoom();
        refresh();
    });
    row->addWidget(reset);
    return controls;
}

void ConnectionWorldMapView::rebuildChips() {
    // The chips are kept by their filter key and updated in place, as the live list keeps its rows: a capture that
    // arrives between the press and the release of a click leaves the pressed chip where it is, so the click lands.
    while (auto* item = chipsLayout_->takeAt(0)) {
        delete item; // the widgets stay
    }
    const auto chips = locationChips(flowCount_.value_or(0), clusters_, language_);
    std::map<std::optional<std::string>, QPointer<QAbstractButton>> kept;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        const auto chip = chips[i];
        const QString title = jelkPlainText(chip.title);
        const QString count = QString::number(chip.count);
        const WorldMapTone mark = chipTone(chip.hasDanger, chip.hasWarning);
        const double markWidth = mark == WorldMapTone::accent ? 0 : 11;
        const double width = 10 + markWidth + textWidth(jelkSystemFont(11, QFont::DemiBold), title) + 5 +
                             textWidth(jelkMonospacedFont(10.5, QFont::Bold), count) + 10;
        PaintFunction paint = [this, chip, title, count, mark, markWidth](QPainter& painter, const QRectF& rect, bool) {
            const bool selected = (regionFilter_.get ? regionFilter_.get() : std::nullopt) == chip.filterKey;
            painter.fillPath(jelkCapsule(rect), selected ? jelkColor(0xFFFFFF, 0.94) : JelkGlassTokens::surface2());
            double x = 10;
            if (mark != WorldMapTone::accent) {
                fillCircle(painter, QPointF(x + 3, rect.center().y()), 3, toneColor(mark, accent_));
                x += markWidth;
            }
            const QFont titleFont = jelkSystemFont(11, selected ? QFont::DemiBold : QFont::Medium);
            painter.setFont(titleFont);
            painter.setPen(selected ? jelkColor(0x000000, 0.9) : JelkGlassTokens::textPrimary());
            painter.drawText(QRectF(x, 0, rect.width() - x, rect.height()), Qt::AlignVCenter, title);
            x += textWidth(titleFont, title) + 5;
            painter.setFont(jelkMonospacedFont(10.5, QFont::Bold));
            painter.setPen(selected ? jelkColor(0x000000, 0.75) : accent_);
            painter.drawText(QRectF(x, 0, rect.width() - x, rect.height()), Qt::AlignVCenter, count);
        };
        WorldMapButton* button = nullptr;
        if (const auto found = chipButtons_.find(chip.filterKey); found != chipButtons_.end() && found->second) {
            button = static_cast<WorldMapButton*>(found->second.data());
            button->setHint(QSize(ceilInt(width), 24));
            button->setPaint(std::move(paint));
        } else {
            button = new WorldMapButton(QSize(ceilInt(width), 24), std::move(paint));
            button->setProperty("jelkFocusRadius", 12);
            connect(button, &QAbstractButton::clicked, this, [this, key = chip.filterKey] { tapRegion(key); });
        }
        button->setObjectName(QString("chip-%1").arg(i));
        button->setToolTip(jelkPlainTextToolTip(chip.title));
        chipsLayout_->addWidget(button);
        kept[chip.filterKey] = button;
    }
    for (auto& [key, button] : chipButtons_) {
        if (button && !kept.count(key)) {
            delete button.data();
        }
    }
    chipButtons_ = std::move(kept);
    chipsLayout_->addStretch(1);
}

void ConnectionWorldMapView::rebuildLedger() {
    // The frame is built again only for a new language or when the ledger turns empty or not; the rows are kept by
    // their city's key and updated in place, so a click that straddles a capture lands.
    const bool empty = clusters_.empty();
    if (ledgerRows_ == nullptr || ledgerLanguage_ != language_ || ledgerEmpty_ != empty || !ledger_->layout()) {
        buildLedgerFrame();
    }
    if (!empty) {
        updateLedgerRows();
    }
}

void ConnectionWorldMapView::buildLedgerFrame() {
    delete ledger_->layout();
    for (auto* child : ledger_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    ledgerRowButtons_.clear();
    ledgerRows_ = nullptr;
    ledgerLanguage_ = language_;
    ledgerEmpty_ = clusters_.empty();
    const auto texts = WorldMapTexts::in(language_);
    auto* frame = new WorldMapPiece(QSize(264, 0), [](QPainter& painter, const QRectF& rect, bool) {
        jelkFillAndStrokeInside(painter, rect, 11, jelkColor(0x000000, 0.24), JelkGlassTokens::borderSubtle(), 1);
    });
    auto* outer = new QVBoxLayout(ledger_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(7);

    auto* headerRow = new QHBoxLayout;
    const QFont titleFont = jelkSystemFont(12, QFont::Bold);
    const QString title = jelkPlainText(texts.ledgerTitle);
    headerRow->addWidget(new WorldMapPiece(QSize(ceilInt(textWidth(titleFont, title)) + 2, 18),
                                           [title, titleFont](QPainter& painter, const QRectF& rect, bool) {
                                               painter.setFont(titleFont);
                                               painter.setPen(Qt::white);
                                               painter.drawText(rect, Qt::AlignVCenter, title);
                                           }));
    headerRow->addStretch(1);
    const QFont clearFont = jelkSystemFont(11, QFont::DemiBold);
    const QString clear = jelkPlainText(texts.ledgerClear);
    auto* clearButton = new WorldMapButton(QSize(ceilInt(textWidth(clearFont, clear)) + 4, 18),
                                           [this, clear, clearFont](QPainter& painter, const QRectF& rect, bool) {
                                               painter.setFont(clearFont);
                                               painter.setPen(accent_);
                                               painter.drawText(rect, Qt::AlignCenter, clear);
                                           });
    clearButton->setObjectName("ledger-clear");
    connect(clearButton, &QAbstractButton::clicked, this, [this] {
        if (regionFilter_.set)
            regionFilter_.set(std::nullopt);
        refresh();
    });
    headerRow->addWidget(clearButton);
    column->addLayout(headerRow);

    if (clusters_.empty()) {
        column->addStretch(1);
        const QString emptyText = jelkPlainText(texts.ledgerEmpty);
        column->addWidget(new WorldMapPiece(QSize(200, 16), [emptyText](QPainter& painter, const QRectF& rect, bool) {
            painter.setFont(jelkSystemFont(11));
            painter.setPen(JelkGlassTokens::textMuted());
            painter.drawText(rect, Qt::AlignVCenter | Qt::AlignLeft, emptyText);
        }));
        column->addStretch(1);
        // A layout that holds no rows; rows come back with the next frame.
        ledgerRows_ = new QVBoxLayout;
        column->addLayout(ledgerRows_);
        return;
    }
    auto* scroll = new QScrollArea;
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet("background: transparent;");
    auto* rows = new QWidget;
    ledgerRows_ = new QVBoxLayout(rows);
    ledgerRows_->setContentsMargins(0, 0, 0, 0);
    ledgerRows_->setSpacing(6);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
}

void ConnectionWorldMapView::updateLedgerRows() {
    while (auto* item = ledgerRows_->takeAt(0)) {
        delete item; // the widgets stay
    }
    std::map<std::string, QPointer<QAbstractButton>> kept;
    const int largest = ledgerLargestTotal(clusters_);
    for (std::size_t i = 0; i < clusters_.size() && i < ledgerRowLimit; ++i) {
        const CityCluster cluster = clusters_[i];
        const std::string key = regionFilterKey(cluster);
        PaintFunction paint = [this, cluster, key, largest](QPainter& painter, const QRectF& rect, bool) {
            const QColor color = toneColor(clusterTone(cluster), accent_);
            const bool selected = (regionFilter_.get ? regionFilter_.get() : std::nullopt) == key;
            jelkFillAndStrokeInside(painter, rect, 8, selected ? withOpacity(color, 0.2) : JelkGlassTokens::surface1(),
                                    selected ? withOpacity(color, 0.68) : JelkGlassTokens::borderSubtle(), 0.9);
            const QRectF content = rect.adjusted(8, 6, -8, -6);
            fillCircle(painter, QPointF(content.left() + 3, content.top() + 7), 3, color);
            const QFont mono = jelkMonospacedFont(10, QFont::Bold);
            const QString total = QString::number(cluster.total);
            const double totalWidth = textWidth(mono, total);
            const QString region = jelkPlainText(worldMapPlaceName(cluster.regionCode, language_));
            const double regionWidth = textWidth(mono, region);
            const QFont nameFont = jelkSystemFont(11, QFont::DemiBold);
            const double nameSpace = content.width() - 11 - regionWidth - totalWidth - 10;
            const QString name =
                QFontMetricsF(nameFont).elidedText(jelkPlainText(worldMapPlaceName(cluster.cityName, language_)),
                                                   Qt::ElideRight, std::max(nameSpace, 10.0));
            painter.setFont(nameFont);
            painter.setPen(Qt::white);
            painter.drawText(QRectF(content.left() + 11, content.top(), nameSpace, 14), Qt::AlignVCenter, name);
            const double regionX = content.left() + 11 + textWidth(nameFont, name) + 5;
            painter.setFont(mono);
            painter.setPen(JelkGlassTokens::textMuted());
            painter.drawText(QRectF(regionX, content.top(), regionWidth + 1, 14), Qt::AlignVCenter, region);
            painter.setPen(color);
            painter.drawText(QRectF(content.right() - totalWidth, content.top(), totalWidth + 1, 14), Qt::AlignVCenter,
                             total);
            const QFont small = jelkSystemFont(9.5);
            painter.setFont(small);
            painter.setPen(JelkGlassTokens::textSecondary());
            painter.drawText(QRectF(content.left(), content.top() + 16, content.width(), 13), Qt::AlignVCenter,
                             QFontMetricsF(small).elidedText(jelkPlainText(joinFirst(cluster.providers, 2, " · ")),
                                                             Qt::ElideRight, content.width()));
            const QRectF track(content.left(), content.bottom() - 3.5, content.width(), 3.5);
            painter.fillPath(jelkCapsule(track), jelkColor(0xFFFFFF, 0.08));
            QRectF fill = track;
            fill.setWidth(std::min(ledgerBarWidth(cluster.total, largest, track.width()), track.width()));
            painter.fillPath(jelkCapsule(fill), withOpacity(color, 0.85));
        };
        WorldMapButton* row = nullptr;
        if (const auto found = ledgerRowButtons_.find(key); found != ledgerRowButtons_.end() && found->second) {
            row = static_cast<WorldMapButton*>(found->second.data());
            row->setPaint(std::move(paint));
        } else {
            row = new WorldMapButton(QSize(244, 50), std::move(paint));
            row->onHover = [this, id = cluster.id](bool entered) {
                state_.hoveredClusterID = entered ? std::optional(id) : std::nullopt;
                refresh();
            };
            connect(row, &QAbstractButton::clicked, this, [this, key] { tapRegion(key); });
        }
        row->setObjectName(QString("ledger-row-%1").arg(i));
        row->setToolTip(jelkPlainTextToolTip(key));
        ledgerRows_->addWidget(row);
        kept[key] = row;
    }
    for (auto& [key, row] : ledgerRowButtons_) {
        if (row && !kept.count(key)) {
            delete row.data();
        }
    }
    ledgerRowButtons_ = std::move(kept);
    ledgerRows_->addStretch(1);
}
