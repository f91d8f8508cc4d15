#pragma once

// What the world map of live connections derives from its inputs: destination cities, their colours and
// highlight, the animation phases, label choice, hit test, zoom and pan limits, tooltip placement and the texts
// of chips, ledger rows and the tooltip card. Pure functions; the widgets in ConnectionWorldMapView.h draw them.

#include "HarbrixCore/Engine/WorldMapProjection.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How continents are drawn.
enum class WorldMapRenderStyle { tacticalVector, radarDots };
std::string_view worldMapRenderStyleRawValue(WorldMapRenderStyle style);
inline constexpr WorldMapRenderStyle allWorldMapRenderStyles[] = {WorldMapRenderStyle::tacticalVector,
                                                                  WorldMapRenderStyle::radarDots};

// The map's presentation state; it lives as long as the map view and is never saved.
struct WorldMapUIState {
    WorldMapRenderStyle renderStyle = WorldMapRenderStyle::tacticalVector;
    bool isExpanded = false;
    double zoom = 1.0; // always within minZoom…maxZoom
    WorldMapProjection::Size panOffset;
    WorldMapProjection::Size dragStartOffset;
    bool isDragging = false;
    std::optional<std::string> hoveredClusterID;

    static constexpr double minZoom = 1.0;
    static constexpr double maxZoom = 3.5;
    static constexpr double zoomStep = 0.5;

    // The zoom buttons and their reset: zoom out returns the pan to zero once it reaches the lowest zoom.
    void zoomIn();
    void zoomOut();
    void resetZoom();
    // Whether the reset button (and the divider before it) shows.
    bool showsReset() const;
};

// One destination city: the outbound, non-loopback connections that share a city name and region code.
struct CityCluster {
    std::string id; // "<cityName>|<regionCode>"
    std::string cityName;
    std::string regionCode;
    std::string regionName;
    double latitude = 0;
    double longitude = 0;
    int total = 0;
    int allowed = 0; // total - blocked: a connection awaiting a decision counts as allowed
    int blocked = 0;
    int threats = 0;
    std::vector<std::string> providers; // distinct, ascending by bytes, an empty label included
    std::vector<std::string> topApps;   // distinct display names, ascending by bytes

    WorldMapAtlasData::GeoPoint point() const { return {longitude, latitude}; }
    friend bool operator==(const CityCluster&, const CityCluster&) = default;
};

// The clusters in display order: most blocked first, then busiest; ties keep the order of first appearance.
std::vector<CityCluster> buildCityClusters(const std::vector<BrixConnectionFlow>& flows);

// "<cityName>, <regionCode>": the value the map writes into the studio's region filter.
std::string regionFilterKey(const CityCluster& cluster);

// Which colour a cluster takes: danger when something is blocked, else warning when a tracker is among it.
enum class WorldMapTone { accent, warning, danger };
WorldMapTone clusterTone(const CityCluster& cluster);
WorldMapTone chipTone(bool hasDanger, bool hasWarning); // accent stands for "no mark"

bool isClusterHighlighted(const CityCluster& cluster, const std::optional<std::string>& regionFilter,
                          const std::optional<std::string>& hoveredClusterID);

// The filter after tapping something that stands for `key` (none: the all-locations chip or empty map).
std::optional<std::string> regionFilterAfterTap(const std::optional<std::string>& current,
                                                const std::optional<std::string>& key);

// Seconds since 2001-01-01 00:00:00 UTC: every animation phase is a function of it.
double worldMapElapsed(jelk::TimePoint time);
// Where the pulse of the i-th cluster is along its arc, 0…1.
double pulseFraction(std::size_t index, double elapsed, bool hasBlocked);
// The origin beacon's ring phase, 0…1, repeating every 2.2 seconds.
double beaconPhase(double elapsed);
// Radius of a city node.
double clusterNodeRadius(int total);
// Radius of a radar dot for a map rectangle of the given width.
double radarDotRadius(double mapWidth);
// Whether a cluster may have a label at all (collisions are decided while drawing).
bool isLabelCandidate(std::size_t index, bool highlighted, double zoom);
// "<city> · <total>" and its estimated rectangle beside a node at `point` with radius `radius`.
// The place names the app gives itself ("This Computer", its loopback, the region "LOCAL") in `language`; any other
// name is data and comes back unchanged. Keys (the region filter, a cluster's id) keep the stored names.
std::string worldMapPlaceName(const std::string& name, JelkLanguage language);
std::string clusterLabelText(const CityCluster& cluster, JelkLanguage language = JelkLanguage::en);
WorldMapProjection::Rect clusterLabelRect(const WorldMapProjection::Point& point, double radius, std::string_view text);
// Label rectangles kept in drawing order: a label that comes too close to an earlier one is dropped unless forced.
class WorldMapLabelPlacer {
public:
    bool place(const WorldMapProjection::Rect& rect, bool force);

private:
    std::vector<WorldMapProjection::Rect> placed_;
};

inline constexpr double worldMapHitRadius = 18.0;
inline constexpr double worldMapDragThreshold = 6.0;
inline constexpr double worldMapPadding = 8.0;

// The cluster whose projected position is nearest to `point` within the hit radius; the earliest wins a tie.
const CityCluster* hitTestCluster(const WorldMapProjection::Point& point, const WorldMapProjection::Rect& mapRect,
                                  const std::vector<CityCluster>& clusters);

// Whether a drag pans at this zoom, and the pan it leads to from `start` by `translation` in an area of `area`.
bool dragPans(double zoom);
WorldMapProjection::Size clampedPanOffset(const WorldMapProjection::Size& start,
                                          const WorldMapProjection::Size& translation,
                                          const WorldMapProjection::Size& area, double zoom);

// "1.5×"
std::string zoomReadout(double zoom);

inline constexpr double tooltipCardWidth = 236.0;
inline constexpr double tooltipCardHeight = 104.0;
// Top-left corner of the tooltip card for a city projected at `point` in an area of `area`.
WorldMapProjection::Point tooltipOrigin(const WorldMapProjection::Point& point, const WorldMapProjection::Size& area);

struct WorldMapLocationChip {
    std::optional<std::string> filterKey; // none: all locations
    std::string title;
    int count = 0;
    bool hasDanger = false;
    bool hasWarning = false;
    friend bool operator==(const WorldMapLocationChip&, const WorldMapLocationChip&) = default;
};
// The all-locations chip (counting every flow handed to the map), then one chip per cluster, unlimited.
std::vector<WorldMapLocationChip> locationChips(std::size_t flowCount, const std::vector<CityCluster>& clusters,
                                                JelkLanguage language);

inline constexpr std::size_t ledgerRowLimit = 8;
inline constexpr double ledgerMinimumBarWidth = 8.0;
// The greatest total of all clusters passed in, at least 1.
int ledgerLargestTotal(const std::vector<CityCluster>& clusters);
double ledgerBarWidth(int total, int largestTotal, double trackWidth);

// The first `count` entries joined with `separator`.
std::string joinFirst(const std::vector<std::string>& items, std::size_t count, std::string_view separator);

struct WorldMapTooltipCount {
    std::string text; // "✓ 3"
    WorldMapTone tone;
    friend bool operator==(const WorldMapTooltipCount&, const WorldMapTooltipCount&) = default;
};
struct WorldMapTooltipTexts {
    std::string title;     // "Frankfurt, DE"
    std::string providers; // first 3, " · "
    std::vector<WorldMapTooltipCount> counts;
    std::string apps; // first 4, ", "
};
WorldMapTooltipTexts tooltipTexts(const CityCluster& cluster, JelkLanguage language = JelkLanguage::en);

// The texts of the map in the given language.
struct WorldMapTexts {
    std::string title, offlineBadge, legendAllowed, legendTracker, legendBlocked, styleVector, styleRadar, expandHelp,
        compactHelp, allLocations, hubsWord, ledgerTitle, ledgerClear, ledgerEmpty;
    static WorldMapTexts in(JelkLanguage language);
};
// "ISTANBUL · 3 HUBS"
std::string originBadgeText(const std::string& cityName, std::size_t clusterCount, JelkLanguage language);
