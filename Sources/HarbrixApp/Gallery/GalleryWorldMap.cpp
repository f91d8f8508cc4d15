// Gallery pages of the world map of live connections: empty, busy, zoomed in radar style, and with a city selected
// and hovered (its tooltip card shown), each at a fixed time so the animation is the same in every run.
#include "Gallery.h"
#include "HarbrixApp/ViewModels/WorldMapFixtures.h"
#include "HarbrixApp/Views/ConnectionWorldMapView.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QVBoxLayout>

namespace {

// What differs from page to page. An empty `{}` means no flows, no filter and no hook.
struct MapPage {
    std::vector<BrixConnectionFlow> flows;
    std::optional<std::string> filter;
    std::function<void(ConnectionWorldMapView&)> prepare;
};

QImage renderMap(JelkLanguage language, MapPage page) {
    auto* ground = new JelkGroundBackground(JelkProductPalette::deepEmerald);
    // The getter and setter are kept by the map after this function's locals are gone, so both
    // hold the same shared value. What the setter writes, the getter returns on its next call.
    auto filter = std::make_shared<std::optional<std::string>>(page.filter);
    auto* map = new ConnectionWorldMapView(
        {[filter] { return *filter; }, [filter](std::optional<std::string> value) { *filter = std::move(value); }},
        language, JelkProductPalette::deepEmerald.accentColor(),
        WorldMapProjection::LocalOrigin("Istanbul", 28.98, 41.01), ground);
    map->canvas()->setClock([] { return jelk::TimePoint(std::chrono::seconds(1'800'000'000)); });
    map->setFlows(std::move(page.flows));
    auto* layout = new QVBoxLayout(ground);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->addWidget(map);
    // Runs once the flows are set and before the refresh, so the refresh works on the edited
    // state. A page without a hook leaves the function empty, and calling an empty std::function
    // would throw.
    if (page.prepare)
        page.prepare(*map);
    map->refresh();
    // Read after the hook and the refresh, so that a row height they change is the one used. A row
    // of 400 gives a page of 1040 by 530; the layout's top and bottom margins take 28 of the added
    // 130.
    const int height = map->mapRowHeight() + 130;
    return galleryGrab(ground, QSize(1040, height));
}

} // namespace

HARBRIX_GALLERY_PAGE("world-map-empty", [](JelkLanguage language) { return renderMap(language, {}); });

HARBRIX_GALLERY_PAGE("world-map-busy", [](JelkLanguage language) {
    return renderMap(language, {worldMapSampleFlows(), {}, {}});
});

HARBRIX_GALLERY_PAGE("world-map-zoomed", [](JelkLanguage language) {
    return renderMap(language, {worldMapSampleFlows(), {}, [](ConnectionWorldMapView& map) {
                                    auto& state = map.editableUIState();
                                    state.renderStyle = WorldMapRenderStyle::radarDots;
                                    state.zoomIn();
                                    state.zoomIn();
                                    // Set after both zoom steps, so this offset stands whatever
                                    // zooming does to the pan.
                                    state.panOffset = {-120, 40};
                                }});
});

HARBRIX_GALLERY_PAGE("world-map-selected", [](JelkLanguage language) {
    // The filter is written as "city, country" and the hovered cluster as "city|country"; the two
    // forms are not interchangeable.
    return renderMap(language, {worldMapSampleFlows(), std::string("Frankfurt, DE"), [](ConnectionWorldMapView& map) {
                                    map.editableUIState().hoveredClusterID = "Tokyo|JP";
                                }});
});

HARBRIX_GALLERY_PAGE("world-map-expanded", [](JelkLanguage language) {
    return renderMap(language, {worldMapSampleFlows(), {}, [](ConnectionWorldMapView& map) {
                                    map.editableUIState().isExpanded = true;
                                }});
});
