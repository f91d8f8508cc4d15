#include "HarbrixApp/Views/ConnectionWorldMapDrawing.h"
#include "HarbrixApp/Views/ConnectionWorldMapView.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>
#include <algorithm>
#include <cmath>

// The map area: the animated frame, the pointer's hover, pan and taps, and the tooltip card of the hovered city.

using WorldMapProjection::Point;
using WorldMapProjection::Rect;
using namespace WorldMapDrawing;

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

// The inside of the map, where every pixel the canvas draws is opaque (the map's ground is). Qt paints nothing beneath
// an opaque widget, so a frame that repaints only this layer leaves the card, the tab and the window's ground under
// the map alone; painting those again was most of a frame's cost. The layer takes no mouse input and lies under the
// tooltip and the zoom controls; it draws what the canvas would draw there.
class WorldMapFrameLayer final : public QWidget {
public:
    explicit WorldMapFrameLayer(ConnectionWorldMapCanvas* canvas) : QWidget(canvas), canvas_(canvas) {
        setObjectName(QStringLiteral("map-frames"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        canvas_->paintArea(painter, event->region());
    }

private:
    ConnectionWorldMapCanvas* canvas_;
};

ConnectionWorldMapCanvas::ConnectionWorldMapCanvas(QWidget* parent)
    : QWidget(parent),
      clock_([] { return std::chrono::time_point_cast<jelk::TimePoint::duration>(std::chrono::system_clock::now()); }),
      timer_(new QTimer(this)), tooltip_(new WorldMapTooltipCard(this)), zoomControls_(nullptr) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    timer_->setInterval(frameIntervalMilliseconds);
    connect(timer_, &QTimer::timeout, this, &ConnectionWorldMapCanvas::advanceFrame);
    frames_ = new WorldMapFrameLayer(this);
    frames_->lower();
    frames_->hide();
}

void ConnectionWorldMapCanvas::setInput(WorldMapFrameInput input) {
    input_ = std::move(input);
    placeFrameLayer();
    updateTooltip();
    update();
    updateAnimation();
}

void ConnectionWorldMapCanvas::placeFrameLayer() {
    // Both regions follow the size alone: the map's rounded area, and the layer's inside two points in from the edge,
    // under corners no less round than the map's (the map's antialiased rim, where what lies under the map shows
    // through, stays the canvas's own). An empty inside clears the mask, and the layer stays hidden.
    if (frames_->geometry() != rect() || roundedArea_.isEmpty()) {
        const auto rounded = [](const QRectF& area) {
            return QRegion(jelkContinuousRoundedRect(area, 11).toFillPolygon().toPolygon());
        };
        roundedArea_ = rounded(QRectF(rect()));
        frames_->setGeometry(rect());
        frames_->setMask(rounded(QRectF(rect()).adjusted(2, 2, -2, -2)));
    }
    frames_->setVisible(input_.state != nullptr && !frames_->mask().isEmpty());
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
    const QRegion changed = region + lastFrameRegion_;
    lastFrameRegion_ = region;
    // Inside the map only the frame layer repaints; what reaches the rim repaints the canvas and what lies under it.
    // The layer paints here and now: a posted update would cost every frame a second pass of the event loop (a
    // wake-up, a poll and a read), about a tenth of what an idle map costs.
    const QRegion inside = frames_->isVisible() ? changed.intersected(frames_->mask()) : QRegion();
    if (!inside.isEmpty()) {
        frames_->repaint(inside);
    }
    if (const QRegion rim = changed.subtracted(inside); !rim.isEmpty()) {
        update(rim);
    }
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

void ConnectionWorldMapCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintArea(painter, event->region());
}

void ConnectionWorldMapCanvas::paintArea(QPainter& painter, const QRegion& area) {
    if (!input_.state)
        return;
    // While the timer runs, at the time its frame's region was worked out for.
    const double elapsed = timer_->isActive() ? frameElapsed_ : worldMapElapsed(clock_());
    // What lies under and over the moving parts is drawn once per render into two images, so that a frame draws
    // two images and the moving parts, clipped to the rounded area as a region (no path is filled per frame).
    const double ratio = devicePixelRatioF();
    const QSizeF bounds(size());
    if (stillGeneration_ != input_.generation || stillUnder_.size() != size() * ratio ||
        stillUnder_.devicePixelRatio() != ratio) {
        for (QPixmap* still : {&stillUnder_, &stillOver_}) {
            *still = QPixmap(size() * ratio);
            still->setDevicePixelRatio(ratio);
            still->fill(Qt::transparent);
        }
        QPainter under(&stillUnder_);
        paintWorldMapStillUnder(under, bounds, input_, cache_);
        QPainter over(&stillOver_);
        paintWorldMapStillOver(over, bounds, input_, cache_);
        stillGeneration_ = input_.generation;
    }
    jelkDrawPixmapIn(painter, stillUnder_, area);
    painter.save();
    painter.setClipRegion(roundedArea_, Qt::IntersectClip);
    paintMovingSprites(painter, elapsed, ratio);
    painter.restore();
    jelkDrawPixmapIn(painter, stillOver_, area);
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
    placeFrameLayer();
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
