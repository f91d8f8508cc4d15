/*
 * Drives a real, shown world map widget and checks its drawing, mouse handling and controls. Most
 * tests build a fixture that owns the map and stands in for the owner of the region filter: the
 * map reads and writes the filter through two callbacks, while hover, zoom, pan and style live in
 * the map's own UI state. Tests change that state by simulated input or directly, then call
 * refresh() where the map has to take it up. Drawing is checked through rendered images, the
 * cache's redraw counters and recorded paint regions, with the clock replaced so that moving parts
 * are repeatable.
 */
#include "HarbrixApp/ViewModels/WorldMapFixtures.h"
#include "HarbrixApp/Views/ConnectionWorldMapView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {

using WorldMapProjection::Point;

// Pulses and the beacon are drawn from the clock, so a constant time makes two renderings
// comparable. Tests that need motion add to it, such as 700 ms for a later frame.
const jelk::TimePoint fixedTime{std::chrono::seconds(1'800'000'000)};

// A map on its own, with the region filter kept in the fixture.
struct MapFixture {
    // Declared before the map, so it is destroyed after it: the map's callbacks capture this
    // fixture and refer to the filter for as long as the map lives. For the same reason a fixture
    // has to stay where it was constructed.
    std::optional<std::string> filter;
    int filterWrites = 0;
    std::unique_ptr<ConnectionWorldMapView> map;

    explicit MapFixture(std::vector<BrixConnectionFlow> flows, JelkLanguage language = JelkLanguage::en) {
        map = std::make_unique<ConnectionWorldMapView>(WorldMapRegionBinding{[this] { return filter; },
                                                                             [this](std::optional<std::string> value) {
                                                                                 // Counts calls, not changes: writing an empty filter
                                                                                 // over an empty one still raises the count, which is
                                                                                 // how a test can tell a repeated clear from no
                                                                                 // write.
                                                                                 filter = std::move(value);
                                                                                 ++filterWrites;
                                                                             }},
                                                       language, JelkProductPalette::deepEmerald.accentColor(),
                                                       WorldMapProjection::LocalOrigin("Istanbul", 28.98, 41.01));
        // The clock is set before the map gets flows and is shown, so that frames drawn during the
        // set-up already use the fixed time.
        map->canvas()->setClock([] { return fixedTime; });
        map->setFlows(std::move(flows));
        map->resize(1000, 380);
        map->show();
        // The canvas animates once its window is exposed (a frame before that stops the timer, and the exposure
        // starts it again): wait for the exposure, then deliver what it queued, so that every test starts from the
        // map as a user sees it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(map.get(), 30000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    ConnectionWorldMapCanvas& canvas() { return *map->canvas(); }
    QWidget* frameLayer() { return canvas().findChild<QWidget*>(QStringLiteral("map-frames")); }
    QPoint cityPoint(const std::string& id, double dx = 0) {
        // Looks the city up by cluster ID and projects it into the rectangle the canvas has at the
        // time of the call, so a point should be computed again after a zoom, pan or resize. An
        // unknown ID records a failure and yields (0, 0).
        for (const auto& cluster : map->clusters()) {
            if (cluster.id != id)
                continue;
            const Point p = WorldMapProjection::project(cluster.longitude, cluster.latitude, canvas().mapRect());
            // The offset is added before rounding, so the real distance can be up to half a pixel
            // off on each axis: x = 100.4 with dx = 18 gives 118, which is 17.6 away.
            return QPoint(static_cast<int>(std::lround(p.x + dx)), static_cast<int>(std::lround(p.y)));
        }
        ADD_FAILURE() << "no city " << id;
        return {};
    }
    void click(const std::string& name) {
        auto* button = qobject_cast<QAbstractButton*>(map->control(QString::fromStdString(name)));
        // A failed assertion here returns from this helper alone; the calling test goes on. The
        // visibility check also makes each click a check that the control is on show at that
        // moment.
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool tooltipShown() {
        for (auto* child : canvas().findChildren<QWidget*>()) {
            // The card is recognised as a descendant that lets mouse events through; the frame
            // layer is ruled out so that it cannot be taken for the card. A card that is still
            // fading counts as shown until it is hidden.
            if (child->testAttribute(Qt::WA_TransparentForMouseEvents) && child != frameLayer())
                return child->isVisible();
        }
        return false;
    }
};

// Fraction of pixels whose channels differ by more than `tolerance`.
double differingShare(const QImage& a, const QImage& b, int tolerance) {
    // Images of different size count as wholly different, which also keeps the loop below from
    // reading outside the second image.
    if (a.size() != b.size())
        return 1.0;
    // Both images are brought to one format without premultiplied alpha, so a file read from disk
    // and a rendered frame are compared channel by channel on the same scale.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    long differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            // A pixel counts once however many channels differ, and the limit itself still passes:
            // with a tolerance of 24, a difference of 24 is equal and 25 is not.
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance || std::abs(qAlpha(p) - qAlpha(q)) > tolerance) {
                ++differing;
            }
        }
    }
    // The cast comes before the division, since whole-number division would turn every share below
    // 1 into 0. At 712 × 284, or 202,208 pixels, a share of 0.01 allows 2,022 differing pixels.
    return static_cast<double>(differing) / (x.width() * x.height());
}

TEST(WorldMapFrame, MatchesGoldenAndCacheMatchesFullDraw) {
    MapFixture fixture(worldMapSampleFlows());
    // Written straight into the fixture, not through the map's setter, so the map learns of it
    // from the refresh() below, together with the hovered city.
    fixture.filter = "Frankfurt, DE";
    fixture.map->editableUIState().hoveredClusterID = "Tokyo|JP";
    fixture.map->refresh();
    const QSize size(712, 284);
    const QImage frame = fixture.canvas().renderFrame(size);

    const QString golden = QStringLiteral(HARBRIX_TEST_FIXTURES_DIR "/WorldMap/frame.png");
    // Setting the variable to any value, even an empty one, saves the present frame first, so the
    // comparison that follows is against the file just written.
    if (std::getenv("HARBRIX_UPDATE_GOLDEN"))
        frame.save(golden);
    const QImage expected(golden);
    ASSERT_FALSE(expected.isNull()) << "missing " << golden.toStdString();
    EXPECT_LE(differingShare(frame, expected, 24), 0.01);

    // The cached still layer gives the same picture as drawing every pass.
    QImage full(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents; without this fill, leftover memory would show wherever
    // the painter leaves pixels untouched or blends with them.
    full.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is compared.
        QPainter painter(&full);
        WorldMapFrameInput input{&fixture.map->clusters(),
                                 &fixture.map->uiState(),
                                 fixture.filter,
                                 JelkProductPalette::deepEmerald.accentColor(),
                                 nullptr,
                                 JelkLanguage::en};
        // The input keeps a pointer to this origin, so it needs a name and has to outlive the
        // paint call. Its values repeat the fixture's, or the user's own place would be drawn
        // elsewhere.
        const WorldMapProjection::LocalOrigin origin("Istanbul", 28.98, 41.01);
        input.origin = &origin;
        // Uses the same moment as the fixture's clock, so the moving parts stand in the same
        // positions in both pictures. The final null leaves out the cache.
        paintWorldMapFrame(painter, QSizeF(size), input, worldMapElapsed(fixedTime), nullptr);
    }
    EXPECT_LE(differingShare(frame, full, 24), 0.01);

    // A later time moves the pulses and the beacon, not the still layer.
    const int renders = fixture.canvas().cache().renderCount();
    fixture.canvas().setClock([] { return fixedTime + std::chrono::milliseconds(700); });
    const QImage later = fixture.canvas().renderFrame(size);
    EXPECT_GT(differingShare(frame, later, 24), 0.0);
    EXPECT_EQ(fixture.canvas().cache().renderCount(), renders);
}

TEST(WorldMapFrame, StillLayerIsRedrawnOnlyForNewSizeZoomOrStyle) {
    MapFixture fixture(worldMapSampleFlows());
    auto& canvas = fixture.canvas();
    // The frames on screen share the cache, so these are drawn at the area's own size.
    const QSize size = canvas.size();
    // Fills the cache for this size, so that the count read next is a baseline. Only differences
    // from it are checked, since frames on screen may already have raised it.
    canvas.renderFrame(size);
    const int first = canvas.cache().renderCount();
    canvas.renderFrame(size);
    fixture.map->editableUIState().panOffset = {10, 5}; // panning only moves the layer
    fixture.map->refresh();
    canvas.renderFrame(size);
    EXPECT_EQ(canvas.cache().renderCount(), first);
    fixture.click("zoom-in");
    canvas.renderFrame(size);
    EXPECT_EQ(canvas.cache().renderCount(), first + 1);
    fixture.map->resize(800, 380);
    // Delivers the resize and layout events, so that the canvas has its new size before it is read
    // again; the size saved above is out of date from here on.
    QCoreApplication::processEvents();
    canvas.renderFrame(canvas.size());
    // Exactly one more, although both the screen and renderFrame() may have drawn since the
    // resize: at equal sizes they share one cached layer.
    EXPECT_EQ(canvas.cache().renderCount(), first + 2);
    fixture.click("style-radarDots");
    canvas.renderFrame(canvas.size());
    EXPECT_EQ(canvas.cache().renderCount(), first + 3);
}

TEST(WorldMapFrame, ArcsAndCitiesAreRedrawnOnlyForACaptureThatChangesThem) {
    MapFixture fixture(worldMapSampleFlows());
    auto& canvas = fixture.canvas();
    const QSize size = canvas.size();
    canvas.renderFrame(size);
    const int first = canvas.cache().sceneRenderCount();
    fixture.map->setFlows(worldMapSampleFlows()); // the same connections again
    canvas.renderFrame(size);
    // Handing over equal flows again must not cost a redraw; the scene depends on what the capture
    // holds, not on the fact that a new one arrived.
    EXPECT_EQ(canvas.cache().sceneRenderCount(), first);
    std::vector<BrixConnectionFlow> fewer = worldMapSampleFlows();
    // The expected extra redraw relies on the last sample flow affecting an arc or a city. Sample
    // data ending in a flow that changes neither would break the count below.
    fewer.pop_back();
    fixture.map->setFlows(fewer);
    canvas.renderFrame(size);
    EXPECT_EQ(canvas.cache().sceneRenderCount(), first + 1);
}

TEST(WorldMapFrame, FrameLayerDrawsWhatTheCanvasDrawsBeneathIt) {
    MapFixture fixture(worldMapSampleFlows());
    auto& canvas = fixture.canvas();
    QWidget* frames = fixture.frameLayer();
    ASSERT_NE(frames, nullptr);
    ASSERT_TRUE(frames->isVisible());
    const QImage layered = canvas.grab().toImage();
    frames->hide();
    const QImage alone = canvas.grab().toImage();
    // Exact equality works because the fixed clock gives both grabs the same moment. The first
    // grab includes the layer; the second shows what the canvas paints when the layer is hidden.
    EXPECT_EQ(layered, alone);
    // Only opaque pixels lie under the layer: its mask stays inside the map's rounded edge.
    for (const QPoint corner : {QPoint(1, 1), QPoint(canvas.width() - 2, 1), QPoint(1, canvas.height() - 2),
                                QPoint(canvas.width() - 2, canvas.height() - 2)}) {
        EXPECT_FALSE(frames->mask().contains(corner));
    }
    // Iterating a region yields its rectangles, and two opposite corners of each are sampled. The
    // positions are used directly as image pixels, which fits a device pixel ratio of 1.
    for (const QRect& part : frames->mask()) {
        for (const QPoint point : {part.topLeft(), part.bottomRight()}) {
            EXPECT_EQ(qAlpha(alone.pixel(point)), 255) << point.x() << "," << point.y();
        }
    }
}

TEST(WorldMapFrame, TimerRunsOnlyWhileShown) {
    MapFixture fixture(worldMapSampleFlows());
    EXPECT_TRUE(fixture.canvas().isAnimating());
    // Hiding the map hides the canvas as its child, and that alone has to stop the timer. The last
    // step hides the canvas itself while its parent stays on show.
    fixture.map->hide();
    EXPECT_FALSE(fixture.canvas().isAnimating());
    fixture.map->show();
    EXPECT_TRUE(fixture.canvas().isAnimating());
    fixture.canvas().hide();
    EXPECT_FALSE(fixture.canvas().isAnimating());
}

// Records the regions a widget is asked to paint.
class PaintRecorder final : public QObject {
public:
    std::vector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // The cast is valid because the type was checked first. The region is copied, as the
            // event does not outlive its delivery.
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        }
        // Returning false passes the event on, so the watched widget still paints as usual.
        return false;
    }
};

TEST(WorldMapFrame, FramesRepaintOnlyTheMovingPartsAndStopWhenNothingMovesInSight) {
    MapFixture fixture(worldMapSampleFlows());
    auto& canvas = fixture.canvas();
    // Each frame reads a time one frame later than the last, so that the pulses move from frame to frame.
    canvas.setClock([at = fixedTime]() mutable {
        return at += std::chrono::milliseconds(ConnectionWorldMapCanvas::frameIntervalMilliseconds);
    });
    // The frames repaint the map's inside, an opaque layer of its own: nothing under it is painted again, neither the
    // canvas's rim nor the card around the map, and nothing beside it (the ledger).
    QWidget* frames = fixture.frameLayer();
    ASSERT_NE(frames, nullptr);
    ASSERT_TRUE(frames->isVisible());
    EXPECT_TRUE(frames->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(frames->geometry(), canvas.rect());
    PaintRecorder framePaints;
    PaintRecorder underPaints;
    PaintRecorder ledgerPaints;
    // The filters go in after the fixture has processed the first paints, so those are not
    // counted. One recorder serves both the canvas and the map, since neither may be painted at
    // all.
    frames->installEventFilter(&framePaints);
    canvas.installEventFilter(&underPaints);
    fixture.map->installEventFilter(&underPaints);
    QWidget* ledger = fixture.map->control("ledger-row-0");
    ASSERT_NE(ledger, nullptr);
    ledger->installEventFilter(&ledgerPaints);
    // Waits for the timer's frames: several repaints of the layer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return framePaints.regions.size() >= 5; }, 30000));
    const int area = canvas.width() * canvas.height();
    for (const QRegion& region : framePaints.regions) {
        // Nothing is left after taking the mask away, so every recorded repaint lies inside the
        // layer's mask.
        EXPECT_TRUE(region.subtracted(frames->mask()).isEmpty());
        int covered = 0;
        for (const QRect& part : region) {
            // The rectangles of a QRegion do not overlap, so their areas add up to the exact area
            // covered.
            covered += part.width() * part.height();
        }
        EXPECT_LT(covered, area / 4);
    }
    EXPECT_TRUE(underPaints.regions.empty());
    EXPECT_TRUE(ledgerPaints.regions.empty());

    // Panned away from the user's own place and from every arc, nothing moves in sight: no frames.
    MapFixture empty({});
    EXPECT_TRUE(empty.canvas().isAnimating()); // the beacon at the user's own place
    // Set directly in the state, because a drag stops at 55% of the canvas and could not move the
    // map this far.
    empty.map->editableUIState().panOffset = {5000, 5000};
    empty.map->refresh();
    EXPECT_TRUE(empty.canvas().animatedRegion(0).isEmpty());
    EXPECT_FALSE(empty.canvas().isAnimating());
    empty.map->editableUIState().panOffset = {0, 0};
    // refresh() also decides anew whether the timer is needed: it stopped the animation above and
    // has to start it again here, without any other event.
    empty.map->refresh();
    EXPECT_TRUE(empty.canvas().isAnimating());
}

TEST(WorldMapMouse, HoverClickAndLeave) {
    MapFixture fixture(worldMapSampleFlows());
    auto& canvas = fixture.canvas();
    const QPoint tokyo = fixture.cityPoint("Tokyo|JP");
    QTest::mouseMove(&canvas, tokyo + QPoint(10, 0));
    EXPECT_EQ(fixture.map->uiState().hoveredClusterID, "Tokyo|JP");
    EXPECT_TRUE(fixture.tooltipShown());
    QTest::mouseMove(&canvas, QPoint(tokyo.x(), tokyo.y() + 60));
    // The hover state clears at once, while the card is still fading; the two are therefore
    // checked separately.
    EXPECT_EQ(fixture.map->uiState().hoveredClusterID, std::nullopt);
    // The card fades out, then hides.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fixture.tooltipShown(); }, 30000));

    // A click 18 points away selects; a second click on the city clears; another city replaces.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, fixture.cityPoint("Tokyo|JP", 18));
    EXPECT_EQ(fixture.filter, "Tokyo, JP");
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, tokyo);
    EXPECT_EQ(fixture.filter, std::nullopt);
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, fixture.cityPoint("Sydney|AU"));
    EXPECT_EQ(fixture.filter, "Sydney, AU");
    // One point further out than the click that selected Tokyo, and already a miss, which pins the
    // reach of a click between 18 and 19 points.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, fixture.cityPoint("Sydney|AU", 19));
    EXPECT_EQ(fixture.filter, std::nullopt); // empty map clears
    const int writes = fixture.filterWrites;
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(20, 20));
    // The filter was already empty, so its value cannot show that the click did anything; the
    // write count can.
    EXPECT_EQ(fixture.filterWrites, writes + 1);
    EXPECT_EQ(fixture.filter, std::nullopt);

    // A press that moves less than the drag threshold is still a click.
    QTest::mousePress(&canvas, Qt::LeftButton, {}, tokyo);
    // The pointer moves by (4, 3), a distance of 5, and is released there, still within reach of
    // the city, so the click selects it.
    QMouseEvent move(QEvent::MouseMove, QPointF(tokyo + QPoint(4, 3)), canvas.mapToGlobal(QPointF(tokyo)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &move);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, tokyo + QPoint(4, 3));
    EXPECT_EQ(fixture.filter, "Tokyo, JP");

    fixture.map->editableUIState().hoveredClusterID = "Tokyo|JP";
    // sendEvent() delivers at once and does not take ownership, so an event on the stack is fine
    // here; postEvent() would need one on the heap.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&canvas, &leave);
    EXPECT_EQ(fixture.map->uiState().hoveredClusterID, std::nullopt);
}

void drag(QWidget& widget, QPoint from, std::vector<QPoint> steps) {
    QTest::mousePress(&widget, Qt::LeftButton, {}, from);
    for (const QPoint& to : steps) {
        // A move names no button of its own and lists the left one as held, which is how Qt
        // reports a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), widget.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &move);
    }
    // Releases at the last step, so the list of steps must not be empty.
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, steps.back());
}

TEST(WorldMapMouse, DragPansOnlyWhenZoomedAndWithinLimits) {
    MapFixture fixture(worldMapSampleFlows());
    auto& canvas = fixture.canvas();
    const auto& state = fixture.map->uiState();
    drag(canvas, QPoint(100, 100), {QPoint(160, 120)});
    EXPECT_EQ(state.panOffset, (WorldMapProjection::Size{0, 0}));
    EXPECT_FALSE(state.isDragging);
    EXPECT_EQ(fixture.filter, std::nullopt); // a drag is not a click

    fixture.click("zoom-in");
    fixture.click("zoom-in"); // 2.0×
    // At 2.0× the pan may reach 55% of the canvas size in either direction, with each axis limited
    // separately.
    const double limitX = canvas.width() * 0.55;
    const double limitY = canvas.height() * 0.55;
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(100, 100));
    QMouseEvent first(QEvent::MouseMove, QPointF(140, 110), canvas.mapToGlobal(QPointF(140, 110)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &first);
    EXPECT_TRUE(state.isDragging);
    // The pan is the full way from the press, (140, 110) less (100, 100); the distance needed to
    // start a drag is not taken off.
    EXPECT_EQ(state.panOffset, (WorldMapProjection::Size{40, 10}));
    QMouseEvent far(QEvent::MouseMove, QPointF(5000, -5000), canvas.mapToGlobal(QPointF(5000, -5000)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &far);
    // Unlimited, the pan would be (4900, -5100). Both axes stop at their limits, and the release
    // leaves the pan there.
    EXPECT_EQ(state.panOffset, (WorldMapProjection::Size{limitX, -limitY}));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(5000, -5000));
    EXPECT_FALSE(state.isDragging);
    EXPECT_EQ(state.panOffset, (WorldMapProjection::Size{limitX, -limitY}));

    // The next drag starts from where the last one left the map.
    drag(canvas, QPoint(300, 100), {QPoint(290, 100), QPoint(250, 130)});
    // The pan follows the distance from press to pointer, (-50, 30), not the sum of the steps,
    // which would give -60 across. It also starts from the limited pan, not from the 4900 the last
    // drag asked for.
    EXPECT_EQ(state.panOffset, (WorldMapProjection::Size{limitX - 50, -limitY + 30}));
}

TEST(WorldMapControls, ZoomButtonsStopAtTheirBounds) {
    MapFixture fixture(worldMapSampleFlows());
    const auto& state = fixture.map->uiState();
    EXPECT_FALSE(fixture.map->control("zoom-reset")->isVisible());
    EXPECT_FALSE(fixture.map->control("zoom-divider")->isVisible());
    // More clicks than the range needs: at 0.5 a click, five lead from 1.0 to 3.5. The surplus
    // ones check that the zoom holds at the bound and the button stays visible.
    for (int i = 0; i < 7; ++i)
        fixture.click("zoom-in");
    EXPECT_DOUBLE_EQ(state.zoom, 3.5);
    EXPECT_TRUE(fixture.map->control("zoom-reset")->isVisible());
    for (int i = 0; i < 7; ++i)
        fixture.click("zoom-out");
    EXPECT_DOUBLE_EQ(state.zoom, 1.0);
    EXPECT_FALSE(fixture.map->control("zoom-reset")->isVisible());
    fixture.click("zoom-in");
    // Gives the reset a pan to undo, as it has to restore both the zoom and the position.
    fixture.map->editableUIState().panOffset = {30, 0};
    fixture.map->refresh();
    fixture.click("zoom-reset");
    EXPECT_DOUBLE_EQ(state.zoom, 1.0);
    EXPECT_EQ(state.panOffset, (WorldMapProjection::Size{0, 0}));
}

TEST(WorldMapControls, ExpandStyleChipsAndLedger) {
    MapFixture fixture(worldMapSampleFlows(), JelkLanguage::tr);
    EXPECT_EQ(fixture.map->mapRowHeight(), 284);
    EXPECT_TRUE(fixture.map->control("expand")->toolTip().contains("Haritayı Büyüt"));
    fixture.click("expand");
    EXPECT_EQ(fixture.map->mapRowHeight(), 430);
    EXPECT_TRUE(fixture.map->control("expand")->toolTip().contains("Haritayı Küçült"));
    EXPECT_FALSE(fixture.map->control("ledger-row-0")->isVisible()); // no ledger while expanded
    // Collapses the map again, because the ledger rows clicked further down have to be visible.
    fixture.click("expand");

    fixture.click("style-radarDots");
    // Choosing the current style again keeps it; the style buttons do not toggle.
    fixture.click("style-radarDots");
    EXPECT_EQ(fixture.map->uiState().renderStyle, WorldMapRenderStyle::radarDots);

    // 12 cities: the ledger lists 8, the chips all of them after the all-locations chip.
    EXPECT_NE(fixture.map->control("ledger-row-7"), nullptr);
    // A row that does not exist gives null, whereas a row hidden by expanding the map is still
    // found and merely not visible.
    EXPECT_EQ(fixture.map->control("ledger-row-8"), nullptr);
    EXPECT_NE(fixture.map->control("chip-12"), nullptr);

    EXPECT_FALSE(fixture.map->control("ledger-clear")->isVisible());
    fixture.click("chip-1");
    // Chips are shifted by one because chip 0 stands for all locations: chip 1 is cluster 0, while
    // ledger row 1 is cluster 1.
    EXPECT_EQ(fixture.filter, regionFilterKey(fixture.map->clusters()[0]));
    fixture.click("ledger-row-1");
    EXPECT_EQ(fixture.filter, regionFilterKey(fixture.map->clusters()[1]));
    // A second click on the selected row clears the filter, as a second click on a city does.
    fixture.click("ledger-row-1");
    EXPECT_EQ(fixture.filter, std::nullopt);
    fixture.click("chip-2");
    fixture.click("ledger-clear");
    EXPECT_EQ(fixture.filter, std::nullopt);
    fixture.click("chip-0");
    EXPECT_EQ(fixture.filter, std::nullopt);

    // Hovering a ledger row hovers its city; leaving the row hovers nothing.
    auto* row = fixture.map->control("ledger-row-2");
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_EQ(fixture.map->uiState().hoveredClusterID, fixture.map->clusters()[2].id);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_EQ(fixture.map->uiState().hoveredClusterID, std::nullopt);
}

TEST(WorldMapControls, EmptyMapShowsOnlyTheAllLocationsChip) {
    MapFixture fixture({});
    EXPECT_NE(fixture.map->control("chip-0"), nullptr);
    EXPECT_EQ(fixture.map->control("chip-1"), nullptr);
    EXPECT_EQ(fixture.map->control("ledger-row-0"), nullptr);
    // A filter can outlive its city, for example when its connections are gone. The map is told of
    // the outside change, and must offer a way to clear it even with no cities to list.
    fixture.filter = "Gone, XX";
    fixture.map->regionFilterChanged();
    EXPECT_TRUE(fixture.map->control("ledger-clear")->isVisible());
    fixture.click("chip-0");
    EXPECT_EQ(fixture.filter, std::nullopt);
}

} // namespace
