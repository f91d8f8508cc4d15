/*
 * Turns connection flows into city clusters and works out what the map shows of them: tones,
 * radii, label and tooltip positions, chips, ledger bars and texts. Flows go first through
 * buildCityClusters, which counts, names and orders the clusters; the other functions read those
 * clusters or plain numbers and change none of them. Two keys tie the parts together: the
 * cluster's id for hover and regionFilterKey for the region filter. Only the zoom and pan state
 * and the label placer's list carry over between calls.
 */
#include "HarbrixApp/Views/ConnectionWorldMapModel.h"

#include "JelkKit/Localization/JelkLocalization.h"

#include <QString>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>

using WorldMapProjection::Point;
using WorldMapProjection::Rect;
using WorldMapProjection::Size;

std::string_view worldMapRenderStyleRawValue(WorldMapRenderStyle style) {
    return style == WorldMapRenderStyle::radarDots ? "radarDots" : "tacticalVector";
}

void WorldMapUIState::zoomIn() {
    zoom = std::min(zoom + zoomStep, maxZoom);
}

void WorldMapUIState::zoomOut() {
    zoom = std::max(zoom - zoomStep, minZoom);
    // The margin above 1 absorbs the rounding that repeated steps leave in the zoom. showsReset
    // tests the same 1.01, so the two must change together.
    if (zoom <= 1.01)
        panOffset = {};
}

void WorldMapUIState::resetZoom() {
    zoom = minZoom;
    panOffset = {};
}

bool WorldMapUIState::showsReset() const {
    return zoom > 1.01 || panOffset.width != 0 || panOffset.height != 0;
}

// Groups the flows in one pass, in the order their cities first appear, then copies the sorted
// name sets into the clusters and sorts those. No outbound flows give an empty list.
std::vector<CityCluster> buildCityClusters(const std::vector<BrixConnectionFlow>& flows) {
    struct Group {
        CityCluster cluster;
        std::set<std::string> providers; // std::string's ordering: plain bytes, not the locale's
        std::set<std::string> apps;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> indexByKey;
    for (const auto& flow : flows) {
        const auto& geo = flow.geoEstimate;
        if (geo.isLoopback || flow.direction != BrixRuleDirection::outbound)
            continue;
        // The bar keeps the two parts apart, so "AB" with "C" and "A" with "BC" stay different
        // cities.
        std::string key = geo.cityName + "|" + geo.regionCode;
        // groups.size() is the index the new group will have once pushed, so nothing may be added
        // to groups before that push. try_emplace copies the key, which leaves it free to be moved
        // into the id below.
        auto [found, inserted] = indexByKey.try_emplace(key, groups.size());
        // The first flow of a city settles its region name and coordinates; later ones with the
        // same key add only to the counts and names.
        if (inserted) {
            Group group;
            group.cluster.id = std::move(key);
            group.cluster.cityName = geo.cityName;
            group.cluster.regionCode = geo.regionCode;
            group.cluster.regionName = geo.regionName;
            group.cluster.latitude = geo.latitude;
            group.cluster.longitude = geo.longitude;
            groups.push_back(std::move(group));
        }
        // Looked up by index after the push, because push_back may move the whole vector and leave
        // earlier references dangling.
        auto& group = groups[found->second];
        ++group.cluster.total;
        if (flow.verdict.isBlocked())
            ++group.cluster.blocked;
        // Counted apart from the verdict: a blocked flow with a threat category raises both
        // numbers.
        if (flow.threatCategory)
            ++group.cluster.threats;
        group.providers.insert(geo.providerLabel);
        group.apps.insert(flow.displayName);
    }
    std::vector<CityCluster> clusters;
    clusters.reserve(groups.size());
    for (auto& group : groups) {
        // Allowed is what was not blocked, threats included: 5 flows with 2 blocked give 3.
        group.cluster.allowed = group.cluster.total - group.cluster.blocked;
        group.cluster.providers.assign(group.providers.begin(), group.providers.end());
        // The names come out unique and in byte order, capital ASCII letters before small ones,
        // not by number of flows.
        group.cluster.topApps.assign(group.apps.begin(), group.apps.end());
        clusters.push_back(std::move(group.cluster));
    }
    // One blocked flow outranks any number of allowed ones: a city with 1 blocked of 2 comes
    // before one with 0 of 50. Full ties keep the order of first appearance, so equal input gives
    // equal positions, on which the pulses' offsets depend.
    std::stable_sort(clusters.begin(), clusters.end(), [](const CityCluster& a, const CityCluster& b) {
        if (a.blocked != b.blocked)
            return a.blocked > b.blocked;
        return a.total > b.total;
    });
    return clusters;
}

std::string regionFilterKey(const CityCluster& cluster) {
    return cluster.cityName + ", " + cluster.regionCode;
}

WorldMapTone clusterTone(const CityCluster& cluster) {
    return chipTone(cluster.blocked >= 1, cluster.threats >= 1);
}

WorldMapTone chipTone(bool hasDanger, bool hasWarning) {
    if (hasDanger)
        return WorldMapTone::danger;
    if (hasWarning)
        return WorldMapTone::warning;
    return WorldMapTone::accent;
}

// The filter is compared with "City, Code" and the hover with the id "City|Code"; passing one key
// for the other would match nothing.
bool isClusterHighlighted(const CityCluster& cluster, const std::optional<std::string>& regionFilter,
                          const std::optional<std::string>& hoveredClusterID) {
    return (regionFilter && *regionFilter == regionFilterKey(cluster)) ||
           (hoveredClusterID && *hoveredClusterID == cluster.id);
}

// A tap on empty map or on the region already chosen clears the filter; another region replaces
// it.
std::optional<std::string> regionFilterAfterTap(const std::optional<std::string>& current,
                                                const std::optional<std::string>& key) {
    if (!key || current == key)
        return std::nullopt;
    return key;
}

double worldMapElapsed(jelk::TimePoint time) {
    // 2001-01-01 00:00:00 UTC in Unix time.
    constexpr double referenceDate = 978307200.0;
    return std::chrono::duration<double>(time.time_since_epoch()).count() - referenceDate;
}

namespace {

double fractionalPart(double value) {
    const double fraction = value - std::floor(value);
    // For a tiny negative value the subtraction can round up to exactly 1; this keeps the result
    // below 1.
    return fraction >= 1.0 ? 0.0 : fraction;
}

} // namespace

// Each index starts 0.27 of a lap after the one before, so the pulses do not move in step. Index 2
// at 2 seconds, nothing blocked: 0.54 + 0.84 = 1.38, which gives 0.38. A blocked cluster's lap
// takes about 2.9 seconds, otherwise about 2.4.
double pulseFraction(std::size_t index, double elapsed, bool hasBlocked) {
    const double speed = hasBlocked ? 0.35 : 0.42;
    return fractionalPart(static_cast<double>(index) * 0.27 + elapsed * speed);
}

double beaconPhase(double elapsed) {
    const double reduced = std::fmod(elapsed, 2.2);
    // fmod keeps the sign of its input, so times before the reference date are shifted up: -0.5
    // becomes 1.7, a phase of about 0.77. Rounding can still yield exactly 1, so a caller that
    // turns the phase into an index must clamp it, as the canvas does.
    return (reduced < 0 ? reduced + 2.2 : reduced) / 2.2;
}

double clusterNodeRadius(int total) {
    // The square root slows the growth: 1 flow gives 5.05, 4 give 6.5, and from 12 on the radius
    // stays at 8.5. A total of zero or less gives 4.2.
    return std::clamp(std::sqrt(static_cast<double>(std::max(total, 0))) * 1.45 + 3.6, 4.2, 8.5);
}

double radarDotRadius(double mapWidth) {
    return std::clamp(mapWidth / 410.0, 1.05, 2.4);
}

// With indices in buildCityClusters order, the first seven are the cities with the most blocked
// flows. From zoom 1.5 every cluster qualifies.
bool isLabelCandidate(std::size_t index, bool highlighted, double zoom) {
    return highlighted || index < 7 || zoom >= 1.5;
}

// For display only. Ids and filter keys keep the untranslated name, so a change of language does
// not lose the hover or the filter.
std::string worldMapPlaceName(const std::string& name, JelkLanguage language) {
    // The names the app gives itself: the local origin (no time zone matched), its loopback flows and their region.
    if (name == "This Computer")
        return jelkText("This Computer", "Bu Bilgisayar", language);
    if (name == "Loopback (This Computer)")
        return jelkText("Loopback (This Computer)", "Geri Döngü (Bu Bilgisayar)", language);
    if (name == "LOCAL")
        return jelkText("LOCAL", "YEREL", language);
    return name;
}

std::string clusterLabelText(const CityCluster& cluster, JelkLanguage language) {
    return worldMapPlaceName(cluster.cityName, language) + " · " + std::to_string(cluster.total);
}

Rect clusterLabelRect(const Point& point, double radius, std::string_view text) {
    // The width is estimated from the number of characters, not measured.
    const auto characters = std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; // one per code point
    });
    // The label starts 5 to the right of the node and is centred on its height. "Oslo · 12" has 9
    // characters, so it is 9 × 5.6 + 10 = 60.4 wide.
    return {point.x + radius + 5, point.y - 7.5, static_cast<double>(characters) * 5.6 + 10, 15};
}

// Earlier labels win, so callers should place the important ones first. A forced label is recorded
// too, and later ones keep clear of it.
bool WorldMapLabelPlacer::place(const Rect& rect, bool force) {
    // Only the new rectangle is grown; the stored ones are not, so the gap stays 3 sideways and 2
    // up and down instead of doubling. Labels exactly that far apart do not collide.
    const Rect grown{rect.x - 3, rect.y - 2, rect.width + 6, rect.height + 4};
    const bool collides = std::any_of(placed_.begin(), placed_.end(), [&](const Rect& other) {
        return grown.x < other.x + other.width && other.x < grown.x + grown.width && grown.y < other.y + other.height &&
               other.y < grown.y + grown.height;
    });
    if (collides && !force)
        return false;
    placed_.push_back(rect);
    return true;
}

// Returns the nearest cluster within the radius, the earlier one on a tie, or null. The pointer
// leads into the caller's vector and lasts only until that changes.
const CityCluster* hitTestCluster(const Point& point, const Rect& mapRect, const std::vector<CityCluster>& clusters) {
    const CityCluster* candidate = nullptr;
    double candidateDistance = 0;
    for (const auto& cluster : clusters) {
        const Point position = WorldMapProjection::project(cluster.longitude, cluster.latitude, mapRect);
        const double distance = std::hypot(position.x - point.x, position.y - point.y);
        if (distance <= worldMapHitRadius && (!candidate || distance < candidateDistance)) {
            candidate = &cluster;
            candidateDistance = distance;
        }
    }
    return candidate;
}

bool dragPans(double zoom) {
    return zoom > 1.02;
}

// The translation is the whole way since the drag began, added to the offset held then, not a step
// since the last move. At zoom 2 an area 800 wide allows 440 either way; at zoom 1 the limit is 0.
Size clampedPanOffset(const Size& start, const Size& translation, const Size& area, double zoom) {
    const double limitX = area.width * (zoom - 1) * 0.55;
    const double limitY = area.height * (zoom - 1) * 0.55;
    return {std::max(std::min(start.width + translation.width, limitX), -limitX),
            std::max(std::min(start.height + translation.height, limitY), -limitY)};
}

std::string zoomReadout(double zoom) {
    // "%.1f" with a full stop in every language and under every process locale.
    std::array<char, 400> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), zoom, std::chars_format::fixed, 1);
    // to_chars writes no terminating zero, so the string is built from the range up to end.
    return (error == std::errc() ? std::string(buffer.data(), end) : std::string("1.0")) + "\u00D7";
}

Point tooltipOrigin(const Point& point, const Size& area) {
    // 14 to the right of the point, pulled left to stay 12 from the right edge; in a narrow area
    // the left margin of 12 wins.
    const double x = std::min(std::max(area.width - tooltipCardWidth - 12, 12.0), std::max(point.x + 14, 12.0));
    const double above = point.y - tooltipCardHeight - 10;
    // Above the point when that leaves 10 at the top, otherwise below it, but no lower than 10
    // from the bottom.
    const double y = above >= 10 ? above : std::min(point.y + 14, area.height - tooltipCardHeight - 10);
    return {x, y};
}

std::vector<WorldMapLocationChip> locationChips(std::size_t flowCount, const std::vector<CityCluster>& clusters,
                                                JelkLanguage language) {
    std::vector<WorldMapLocationChip> chips;
    chips.reserve(clusters.size() + 1);
    // The first chip has no key, which stands for no filter. Its count comes from the caller and
    // can exceed the clusters' sum, since those leave out loopback and inbound flows.
    chips.push_back({std::nullopt, WorldMapTexts::in(language).allLocations, static_cast<int>(flowCount)});
    for (const auto& cluster : clusters) {
        chips.push_back({regionFilterKey(cluster),
                         worldMapPlaceName(cluster.cityName, language) + " (" +
                             worldMapPlaceName(cluster.regionCode, language) + ")",
                         cluster.total, cluster.blocked > 0, cluster.threats > 0});
    }
    return chips;
}

int ledgerLargestTotal(const std::vector<CityCluster>& clusters) {
    // Starting at 1 keeps an empty list from giving a zero divisor for the bars.
    int largest = 1;
    for (const auto& cluster : clusters)
        largest = std::max(largest, cluster.total);
    return largest;
}

double ledgerBarWidth(int total, int largestTotal, double trackWidth) {
    const double share = static_cast<double>(total) / static_cast<double>(std::max(largestTotal, 1));
    // 3 of 12 on a track of 80 gives 20, unless the minimum is larger; the minimum keeps small
    // totals visible.
    return std::max(share * trackWidth, ledgerMinimumBarWidth);
}

// Items past the count are dropped without a mark, and a shorter list is joined whole.
std::string joinFirst(const std::vector<std::string>& items, std::size_t count, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size() && i < count; ++i) {
        if (i > 0)
            joined += separator;
        joined += items[i];
    }
    return joined;
}

WorldMapTooltipTexts tooltipTexts(const CityCluster& cluster, JelkLanguage language) {
    WorldMapTooltipTexts texts;
    texts.title =
        worldMapPlaceName(cluster.cityName, language) + ", " + worldMapPlaceName(cluster.regionCode, language);
    texts.providers = joinFirst(cluster.providers, 3, " · ");
    // The allowed count is shown even at zero, while blocked and threats appear only from 1. The
    // card draws them left to right in this order.
    texts.counts.push_back({"✓ " + std::to_string(cluster.allowed), WorldMapTone::accent});
    if (cluster.blocked >= 1)
        texts.counts.push_back({"✕ " + std::to_string(cluster.blocked), WorldMapTone::danger});
    if (cluster.threats >= 1)
        texts.counts.push_back({"⚠ " + std::to_string(cluster.threats), WorldMapTone::warning});
    texts.apps = joinFirst(cluster.topApps, 4, ", ");
    return texts;
}

WorldMapTexts WorldMapTexts::in(JelkLanguage language) {
    const auto text = [language](std::string_view en, std::string_view tr) { return jelkText(en, tr, language); };
    WorldMapTexts texts;
    texts.title = text("Global Privacy & Connection Map", "Küresel Gizlilik & Bağlantı Haritası");
    // Natural Earth is the name of the atlas's data set and stays as it is.
    texts.offlineBadge = text("100% OFFLINE · NATURAL EARTH", "%100 ÇEVRİMDIŞI · NATURAL EARTH");
    texts.legendAllowed = text("Allowed", "İzinli");
    texts.legendTracker = text("Tracker", "Takipçi");
    texts.legendBlocked = text("Blocked", "Engelli");
    texts.styleVector = text("Vector", "Vektör");
    texts.styleRadar = text("Radar", "Radar");
    texts.expandHelp = text("Expand Map", "Haritayı Büyüt");
    texts.compactHelp = text("Compact Map", "Haritayı Küçült");
    texts.allLocations = text("All Locations", "Tüm Konumlar");
    texts.hubsWord = text("HUBS", "MERKEZ");
    texts.ledgerTitle = text("Active Global Hubs", "Aktif Küresel Merkezler");
    // The button clears the filter; "Tümü" ("All") misnamed it in Turkish.
    texts.ledgerClear = text("Clear", "Temizle");
    texts.ledgerEmpty = text("Waiting for outbound connections…", "Dış bağlantılar izleniyor…");
    return texts;
}

// QString::toUpper follows no locale and turns "i" into "I" even in Turkish, so the app's own name
// comes as ready capitals. "Paris" with 4 clusters gives "PARIS · 4 HUBS" in English.
std::string originBadgeText(const std::string& cityName, std::size_t clusterCount, JelkLanguage language) {
    // The app's own name for this computer is upper-cased by the rules of its language ("BU BİLGİSAYAR"); a city's
    // name is data and is upper-cased letter by letter.
    const std::string city = cityName == "This Computer" ? jelkText("THIS COMPUTER", "BU BİLGİSAYAR", language)
                                                         : QString::fromStdString(cityName).toUpper().toStdString();
    return city + " · " + std::to_string(clusterCount) + " " + WorldMapTexts::in(language).hubsWord;
}
