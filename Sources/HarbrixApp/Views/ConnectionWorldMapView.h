#pragma once

// The world map of live connections: a card with the toolbar, the animated map beside the hub ledger, and the
// location chips. The map area paints each frame in five passes; the land, borders, dots and graticule are drawn
// once per map size, zoom and style into a cached pixmap and each frame draws only what moves.

#include "HarbrixApp/Views/ConnectionWorldMapModel.h"

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class BrixStudioViewModel;
class QHBoxLayout;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class QWindow;
class WorldMapTooltipCard;

// What a frame reads.
struct WorldMapFrameInput {
    const std::vector<CityCluster>* clusters = nullptr;
    const WorldMapUIState* state = nullptr;
    std::optional<std::string> regionFilter;
    QColor accent;
    const WorldMapProjection::LocalOrigin* origin = nullptr;
    JelkLanguage language = JelkLanguage::en;
    // Changes whenever anything above changes (the map view counts its renders); arcs and nodes are redrawn then.
    std::uint64_t generation = 0;
};

// The still part of the map (backdrop, graticule, continents) for one map rectangle size, style and accent; radar
// dots also depend on where the clusters are. Drawn relative to the map rectangle, so panning only moves it.
class WorldMapStaticLayerCache {
public:
    const QPixmap& layer(const WorldMapFrameInput& input, const WorldMapProjection::Rect& mapRect, double pixelRatio);
    // The arcs and the city nodes with labels of one render (one generation of the input).
    void renderScene(const WorldMapFrameInput& input, const WorldMapProjection::Rect& mapRect, double pixelRatio);
    int renderCount() const { return renders_; }
    int sceneRenderCount() const { return sceneRenders_; }

    static constexpr double sceneMarginLeft = 48;
    static constexpr double sceneMarginTop = 48;
    static constexpr double sceneMarginRight = 220; // labels to the right of cities near the edge

private:
    friend void paintWorldMapStillUnder(QPainter&, const QSizeF&, const WorldMapFrameInput&, WorldMapStaticLayerCache&);
    friend void paintWorldMapStillOver(QPainter&, const QSizeF&, const WorldMapFrameInput&, WorldMapStaticLayerCache&);
    QPixmap arcs_;
    QPixmap nodes_;
    std::string sceneKey_;
    int sceneRenders_ = 0;
    QPixmap pixmap_;
    std::string key_;
    int renders_ = 0;
};

// One frame of the map area of size `size` at `elapsed` seconds; without a cache every pass is drawn in full.
void paintWorldMapFrame(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input, double elapsed,
                        WorldMapStaticLayerCache* cache);
// The same frame in three layers: what lies under the moving parts (background, land, arcs), the moving parts
// (pulses and beacon, unclipped), and what lies over them (city nodes, the border, the origin badge).
void paintWorldMapStillUnder(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input,
                             WorldMapStaticLayerCache& cache);
void paintWorldMapMovingParts(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input, double elapsed);
void paintWorldMapStillOver(QPainter& painter, const QSizeF& size, const WorldMapFrameInput& input,
                            WorldMapStaticLayerCache& cache);

// The map area: frames from a timer of at most 30 a second, and the hover, click and drag of the map. It reads the
// map view's state and reports every change through `changed`.
//
// The timer runs only while something moves where it can be seen: the area is shown, its window is on screen
// (exposed: not minimised or unmapped), and the beacon or an arc with its pulse lies within the area. Each frame
// repaints only the rectangles of the moving parts (where they were and where they are now), never the whole area
// or anything around it; the still layers come from the cache.
class WorldMapFrameLayer;

class ConnectionWorldMapCanvas : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<jelk::TimePoint()>;
    static constexpr int frameIntervalMilliseconds = 34; // just under 30 frames a second

    explicit ConnectionWorldMapCanvas(QWidget* parent = nullptr);

    void setInput(WorldMapFrameInput input); // the state stays owned by the map view
    void setStateAccess(WorldMapUIState* state) { mutableState_ = state; }
    void setOnRegionTap(std::function<void(std::optional<std::string>)> tap) { onRegionTap_ = std::move(tap); }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    bool isAnimating() const;
    // What one frame at `elapsed` repaints: the beacon's and the pulses' rectangles, within the area.
    QRegion animatedRegion(double elapsed) const;
    WorldMapProjection::Rect mapRect() const;
    const WorldMapStaticLayerCache& cache() const { return cache_; }
    // The frame at the clock's time, as painted on screen.
    QImage renderFrame(QSize size) const;

signals:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Starts or stops the timer for what is shown now.
    void updateAnimation();
    bool hasVisibleAnimation() const;
    bool isWindowExposed() const;
    void advanceFrame();

    void hoverAt(const QPointF& position);
    void updateTooltip();
    // Draws the layers and the moving parts at the frame's time into `area`, on this canvas or on the frame layer
    // (both share its coordinates).
    void paintArea(QPainter& painter, const QRegion& area);
    void placeFrameLayer();

    WorldMapFrameInput input_;
    WorldMapUIState* mutableState_ = nullptr;
    std::function<void(std::optional<std::string>)> onRegionTap_;
    Clock clock_;
    QTimer* timer_;
    // The time the frames on screen are drawn at while the timer runs, and what the last frame repainted.
    double frameElapsed_ = 0;
    QRegion lastFrameRegion_;
    // The layers under and over the moving parts, for the input of this generation; the rounded area, for the size.
    QPixmap stillUnder_;
    QPixmap stillOver_;
    std::uint64_t stillGeneration_ = ~std::uint64_t{0};
    QRegion roundedArea_;
    // The inside of the map, where all it draws is opaque: each frame repaints this layer alone.
    WorldMapFrameLayer* frames_ = nullptr;
    // Images of a pulse per colour and of the beacon per step of its cycle, for the ratio and accent they were
    // drawn at.
    void paintMovingSprites(QPainter& painter, double elapsed, double ratio);
    std::unordered_map<QRgb, QPixmap> pulseSprites_;
    std::vector<QPixmap> beaconSprites_;
    double spriteRatio_ = 0;
    QRgb spriteAccent_ = 0;
    QPointer<QWindow> watchedWindow_;
    mutable WorldMapStaticLayerCache cache_;
    WorldMapTooltipCard* tooltip_;
    QWidget* zoomControls_;
    std::optional<QPointF> pressPosition_;
    bool pressMovedPastThreshold_ = false;

    friend class ConnectionWorldMapView;
    friend class WorldMapFrameLayer;
};

// The map's region filter: the studio's selectedRegionFilter, read and written through these two functions.
struct WorldMapRegionBinding {
    std::function<std::optional<std::string>()> get;
    std::function<void(std::optional<std::string>)> set;
};

class ConnectionWorldMapView : public QWidget {
    Q_OBJECT
public:
    ConnectionWorldMapView(WorldMapRegionBinding regionFilter, JelkLanguage language, QColor accent,
                           WorldMapProjection::LocalOrigin localOrigin, QWidget* parent = nullptr);
    // The map of the live radar tab: every live flow, the studio's region filter, re-rendered when they change.
    static ConnectionWorldMapView* forStudio(BrixStudioViewModel& viewModel, QWidget* parent = nullptr);

    // A capture that places the same connections in the same cities as the last changes nothing on screen.
    void setFlows(const std::vector<BrixConnectionFlow>& flows);
    void setLanguage(JelkLanguage language);
    // Call after the region filter changed elsewhere.
    void regionFilterChanged();

    const std::vector<CityCluster>& clusters() const { return clusters_; }
    const WorldMapUIState& uiState() const { return state_; }
    // For fixtures that start from a given style, zoom or hover; call refresh() afterwards.
    WorldMapUIState& editableUIState() { return state_; }
    void refresh();
    ConnectionWorldMapCanvas* canvas() const { return canvas_; }
    static constexpr int compactRowHeight = 284;
    static constexpr int expandedRowHeight = 430;
    // The map row's height: 430 while expanded, 284 otherwise (an expanded map gives way down to 284 when the
    // window is short).
    int mapRowHeight() const { return state_.isExpanded ? expandedRowHeight : compactRowHeight; }
    // The height the row is drawn at now (between the two while the change animates).
    int shownRowHeight() const { return rowHeight_; }

    // Controls, by what they do (for tests): the zoom buttons, style chips, expand button, chips and ledger rows.
    QWidget* control(const QString& name) const;

private:
    void rebuild();
    void tapRegion(std::optional<std::string> key);
    QWidget* makeHeader();
    QWidget* makeZoomControls();
    void rebuildChips();
    void rebuildLedger();
    void setRowHeight(int height);
    void animateRowHeight();
    void buildLedgerFrame();
    void updateLedgerRows();

    WorldMapRegionBinding regionFilter_;
    JelkLanguage language_;
    QColor accent_;
    WorldMapProjection::LocalOrigin origin_;
    WorldMapUIState state_;
    std::uint64_t generation_ = 0;
    std::optional<std::size_t> flowCount_; // none before the first flows
    std::vector<CityCluster> clusters_;

    ConnectionWorldMapCanvas* canvas_;
    QWidget* mapRow_;
    class QVariantAnimation* rowAnimation_ = nullptr;
    int rowHeight_ = 0;
    int rowTarget_ = 0;
    QWidget* ledger_;
    QVBoxLayout* ledgerRows_ = nullptr;
    JelkLanguage ledgerLanguage_ = JelkLanguage::en;
    bool ledgerEmpty_ = true;
    // The chips by their filter key (none: all locations) and the ledger's rows by their city's key.
    std::map<std::optional<std::string>, QPointer<QAbstractButton>> chipButtons_;
    std::map<std::string, QPointer<QAbstractButton>> ledgerRowButtons_;
    QWidget* chipsHost_;
    QHBoxLayout* chipsLayout_;
    QWidget* header_;
    QVBoxLayout* cardLayout_;
};
