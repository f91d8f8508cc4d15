// The world map's frame with its still layer (backdrop, graticule, continents) cached against a frame that draws
// every pass, at the compact map area of 600 × 284 points with 200 cities and so 200 animated arcs. Built only with
// the desktop app (it needs QtGui).

#include "HarbrixApp/ViewModels/WorldMapFixtures.h"
#include "HarbrixApp/Views/ConnectionWorldMapView.h"
#include "JelkKit/Design/Runtime/JelkUIRuntime.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "Support/Goal.h"
#include "Support/Measuring.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    jelkInstallUIRuntime(application);

    const auto clusters = buildCityClusters(worldMapSpreadFlows(200));
    const WorldMapUIState state;
    const WorldMapProjection::LocalOrigin origin("Istanbul", 28.98, 41.01);
    const WorldMapFrameInput input{
        &clusters, &state, std::nullopt, JelkProductPalette::deepEmerald.accentColor(), &origin, JelkLanguage::en};
    const QSize size(600, 284);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    WorldMapStaticLayerCache cache;

    // Frames at successive times, as the 30-a-second timer would draw them.
    double elapsed = 800'000'000.0;
    const auto frames = [&](int count, WorldMapStaticLayerCache* layer) {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            image.fill(Qt::transparent);
            QPainter painter(&image);
            paintWorldMapFrame(painter, QSizeF(size), input, elapsed, layer);
            elapsed += 1.0 / 30;
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    frames(3, &cache); // warm the cache and the fonts
    frames(3, nullptr);
    std::vector<double> ratios;
    for (int round = 0; round < 7; ++round) {
        const double cached = frames(20, &cache);
        const double full = frames(20, nullptr);
        ratios.push_back(cached / full);
    }
    printGoal("map_frame_cached_over_full", median(ratios), "<=", 0.2);
    return 0;
}
