/*
 * Checks the logic behind a world map of connections: grouping flows into city clusters, then
 * drawing sizes, hit testing, zoom and pan, and the texts shown beside the map. Two helpers supply
 * the input: one builds a full flow from a few fields so that the grouping itself can be tested,
 * the other builds a finished cluster for the tests that start after grouping. Two strings tie a
 * cluster to the interface, an id such as "Paris|FR" and a filter key such as "Paris, FR", and
 * they are not interchangeable. Most expectations are exact numbers at or next to a limit, so a
 * changed constant shows up here.
 */
#include "HarbrixApp/Views/ConnectionWorldMapModel.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using WorldMapProjection::Point;
using WorldMapProjection::Rect;
using WorldMapProjection::Size;

// The defaults describe an outbound, allowed, non-loopback flow, so a test names only what
// differs. Callers use designated initializers, which C++20 requires in declaration order, so
// reordering these fields breaks the calls.
struct FlowSpec {
    std::string city;
    std::string region;
    bool blocked = false;
    bool tracker = false;
    std::string provider = "Cloud";
    std::string app = "Firefox";
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    bool loopback = false;
    double lat = 10;
    double lon = 20;
    ConnectionVerdict verdict = ConnectionVerdict::allowed(std::nullopt, "");
};

// The blocked flag wins over spec.verdict, which is used only when the flag is false. The region
// name is derived from the code ("FR" becomes "FR name"), so a test can tell which of the two a
// result came from.
BrixConnectionFlow flow(const FlowSpec& spec) {
    BrixConnectionFlow flow;
    flow.displayName = spec.app;
    flow.direction = spec.direction;
    flow.geoEstimate.cityName = spec.city;
    flow.geoEstimate.regionCode = spec.region;
    flow.geoEstimate.regionName = spec.region + " name";
    flow.geoEstimate.providerLabel = spec.provider;
    flow.geoEstimate.isLoopback = spec.loopback;
    flow.geoEstimate.latitude = spec.lat;
    flow.geoEstimate.longitude = spec.lon;
    flow.verdict = spec.blocked ? ConnectionVerdict::silentDenied() : spec.verdict;
    if (spec.tracker)
        flow.threatCategory = TelemetryThreatCategory::adTracker;
    return flow;
}

CityCluster cluster(std::string city, double lon, double lat, int total = 1) {
    CityCluster c;
    // The id has to be built before the next line moves city away.
    c.id = city + "|XX";
    c.cityName = std::move(city);
    c.regionCode = "XX";
    c.longitude = lon;
    c.latitude = lat;
    // Total and allowed start equal, with no blocked or threat count set; a test that wants a
    // mixed cluster adjusts the counts itself, as the panel test does.
    c.total = total;
    c.allowed = total;
    return c;
}

// Nine flows go in and six survive the filter: three for Paris in FR and one each for Paris in US,
// Oslo and Home. The same city name under two region codes must give two clusters, so the code is
// part of the grouping key.
TEST(WorldMapClusters, GroupFilterAndOrder) {
    const std::vector<BrixConnectionFlow> flows = {
        flow({.city = "Paris", .region = "FR", .provider = "B", .app = "zeta", .lat = 48.8, .lon = 2.3}),
        flow({.city = "Berlin", .region = "DE", .direction = BrixRuleDirection::inbound}),
        flow({.city = "Local", .region = "LOCAL", .loopback = true}),
        flow({.city = "Berlin", .region = "DE", .direction = BrixRuleDirection::both}),
        flow({.city = "Paris",
              .region = "FR",
              .provider = "",
              .app = "Alpha",
              .lat = 1,
              .lon = 1,
              .verdict = ConnectionVerdict::pendingPrompt()}),
        flow({.city = "Paris", .region = "US", .blocked = true}),
        flow({.city = "Oslo", .region = "NO", .tracker = true}),
        flow({.city = "Home", .region = "LAN", .provider = "A", .app = "a"}),
        flow({.city = "Paris", .region = "FR", .tracker = true, .provider = "a", .app = "Alpha"}),
    };
    const auto clusters = buildCityClusters(flows);
    ASSERT_EQ(clusters.size(), 4u); // inbound, both-way and loopback left out; LAN kept
    // The one cluster with a block first, then by total; equal totals keep their first appearance.
    EXPECT_EQ(clusters[0].id, "Paris|US");
    EXPECT_EQ(clusters[1].id, "Paris|FR");
    EXPECT_EQ(clusters[2].id, "Oslo|NO");
    EXPECT_EQ(clusters[3].id, "Home|LAN");

    const CityCluster& paris = clusters[1];
    EXPECT_EQ(paris.total, 3);
    EXPECT_EQ(paris.allowed, 3); // awaiting a decision counts as allowed
    EXPECT_EQ(paris.blocked, 0);
    // The tracker flow counts here and in allowed as well; threats overlap the verdict counts and
    // are not a third share of the total.
    EXPECT_EQ(paris.threats, 1);
    EXPECT_EQ(paris.regionName, "FR name");
    EXPECT_DOUBLE_EQ(paris.latitude, 48.8);                               // the first connection's place
    EXPECT_EQ(paris.providers, (std::vector<std::string>{"", "B", "a"})); // byte order, empty label kept
    // Alpha has two connections and zeta one. zeta came first in the input, so order of appearance
    // does not decide this list.
    EXPECT_EQ(paris.topApps, (std::vector<std::string>{"Alpha", "zeta"}));
    EXPECT_EQ(regionFilterKey(paris), "Paris, FR");
    // A blocked connection gives danger; without one, a threat gives warning; with neither, the
    // tone is accent.
    EXPECT_EQ(clusterTone(clusters[0]), WorldMapTone::danger);
    EXPECT_EQ(clusterTone(paris), WorldMapTone::warning);
    EXPECT_EQ(clusterTone(clusters[3]), WorldMapTone::accent);
    EXPECT_TRUE(buildCityClusters({}).empty());
}

// Small has 3 blocked of 4 and Busy 1 blocked of 50, so Small leads despite its size. Calm (7) and
// Quiet (2) have none blocked and fall back to the total, although Quiet comes first in the input.
TEST(WorldMapClusters, BlockedCountsBeforeSize) {
    std::vector<BrixConnectionFlow> flows;
    for (int i = 0; i < 50; ++i)
        flows.push_back(flow({.city = "Busy", .region = "A", .blocked = i == 0}));
    for (int i = 0; i < 4; ++i)
        flows.push_back(flow({.city = "Small", .region = "B", .blocked = i < 3}));
    for (int i = 0; i < 2; ++i)
        flows.push_back(flow({.city = "Quiet", .region = "C"}));
    for (int i = 0; i < 7; ++i)
        flows.push_back(flow({.city = "Calm", .region = "D"}));
    const auto clusters = buildCityClusters(flows);
    std::vector<std::string> ids;
    for (const auto& c : clusters)
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"Small|B", "Busy|A", "Calm|D", "Quiet|C"}));
}

// The filter is matched against the "Rome, XX" key, exactly and with case, while the hovered value
// is matched against the "Rome|XX" id. Giving either one the other's format must not highlight.
TEST(WorldMapClusters, HighlightAndTapRules) {
    const CityCluster c = cluster("Rome", 12, 41);
    struct Case {
        std::optional<std::string> filter, hovered;
        bool highlighted;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {std::string("Rome, XX"), std::nullopt, true},
        {std::string("rome, XX"), std::nullopt, false},
        {std::string("Rome"), std::nullopt, false},
        {std::nullopt, std::string("Rome|XX"), true},
        {std::nullopt, std::string("Rome, XX"), false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(isClusterHighlighted(c, test.filter, test.hovered), test.highlighted);

    const std::optional<std::string> none;
    const std::optional<std::string> rome = std::string("Rome, XX");
    const std::optional<std::string> oslo = std::string("Oslo, NO");
    EXPECT_EQ(regionFilterAfterTap(none, rome), rome);
    EXPECT_EQ(regionFilterAfterTap(rome, rome), none); // a second tap clears
    EXPECT_EQ(regionFilterAfterTap(oslo, rome), rome); // another city replaces
    EXPECT_EQ(regionFilterAfterTap(oslo, none), none); // all locations / empty map clears
    EXPECT_EQ(regionFilterAfterTap(none, none), none);
}

TEST(WorldMapDrawing, PhasesRadiiAndLabels) {
    // The values agree with 3.6 + 1.45 * sqrt(total), held between 4.2 and 8.5. For 11 that is
    // 8.409; for 12 it would be 8.62 and is cut to 8.5; for 0 it would be 3.6 and is raised to
    // 4.2.
    EXPECT_NEAR(clusterNodeRadius(1), 5.05, 1e-9);
    EXPECT_NEAR(clusterNodeRadius(11), 8.409, 1e-3);
    EXPECT_DOUBLE_EQ(clusterNodeRadius(12), 8.5);
    EXPECT_DOUBLE_EQ(clusterNodeRadius(0), 4.2);
    // Here 984 / 410 = 2.4 and 615 / 410 = 1.5, while 430 / 410 is just under 1.05 and is lifted
    // to that minimum.
    EXPECT_DOUBLE_EQ(radarDotRadius(430), 1.05);
    EXPECT_DOUBLE_EQ(radarDotRadius(984), 2.4);
    EXPECT_DOUBLE_EQ(radarDotRadius(615), 1.5);

    // The expected t is the fractional part of index * 0.27 + elapsed * speed, with speed 0.42, or
    // 0.35 when blocked. Index 4 gives 1.08, hence 0.08. The last case keeps its fraction at a
    // very large elapsed time: 0.54 + 0.175 = 0.715.
    struct Pulse {
        std::size_t index;
        double elapsed;
        bool blocked;
        double t;
    } pulses[] = {{0, 0, false, 0},   {1, 0, false, 0.27}, {4, 0, false, 0.08},        {0, 1, false, 0.42},
                  {0, 1, true, 0.35}, {0, 10, false, 0.2}, {2, 1e9 + 0.5, true, 0.715}};
    for (const auto& p : pulses)
        EXPECT_NEAR(pulseFraction(p.index, p.elapsed, p.blocked), p.t, 1e-6) << p.index;

    // One cycle lasts 2.2 seconds. A negative time wraps forward into the cycle: -0.55 is a
    // quarter cycle before zero and gives 0.75, not -0.25.
    EXPECT_NEAR(beaconPhase(0), 0, 1e-12);
    EXPECT_NEAR(beaconPhase(1.1), 0.5, 1e-12);
    EXPECT_NEAR(beaconPhase(2.2 * 1000 + 0.55), 0.25, 1e-6);
    EXPECT_NEAR(beaconPhase(-0.55), 0.75, 1e-12);
    // The reference date of the animation clock.
    EXPECT_DOUBLE_EQ(worldMapElapsed(jelk::TimePoint(std::chrono::seconds(978307200 + 90))), 90.0);

    // At zoom 1.0 the first argument passes up to 6 and fails at 7; a true flag lifts that limit,
    // and so does zoom 1.5.
    EXPECT_TRUE(isLabelCandidate(6, false, 1.0));
    EXPECT_FALSE(isLabelCandidate(7, false, 1.0));
    EXPECT_TRUE(isLabelCandidate(7, true, 1.0));
    EXPECT_TRUE(isLabelCandidate(30, false, 1.5));

    CityCluster istanbul = cluster("İstanbul", 29, 41, 12);
    EXPECT_EQ(clusterLabelText(istanbul), "İstanbul · 12");
    // The text has 13 characters but 15 bytes in UTF-8, since "İ" and "·" take two each. The left
    // edge is 100 + 8.5 + 5 = 113.5, and the 15-high box is centred on y = 50, so it starts at
    // 42.5.
    const Rect label = clusterLabelRect({100, 50}, 8.5, clusterLabelText(istanbul));
    EXPECT_EQ(label, (Rect{113.5, 42.5, 13 * 5.6 + 10, 15})); // characters, not bytes

    // The placer remembers accepted labels, so the order of these calls matters. The rejected
    // label at 52.9 must leave no trace, or the one at 53.1 would collide with it.
    WorldMapLabelPlacer placer;
    EXPECT_TRUE(placer.place({0, 0, 50, 15}, false));
    EXPECT_FALSE(placer.place({52.9, 0, 50, 15}, false)); // within 3 points to the right
    EXPECT_TRUE(placer.place({53.1, 0, 50, 15}, false));
    EXPECT_FALSE(placer.place({0, 16.9, 50, 15}, false)); // within 2 points below
    EXPECT_TRUE(placer.place({0, 17.1, 50, 15}, false));
    EXPECT_TRUE(placer.place({10, 5, 50, 15}, true)); // highlighted: drawn all the same
    EXPECT_FALSE(placer.place({20, 10, 5, 5}, false));
}

// The reach is 18 points around the projected position, with the limit itself included. A and B
// share one position, so distance cannot separate them and list order decides.
TEST(WorldMapInteraction, HitTestRadiusAndTies) {
    const Rect rect{0, 0, 1000, 433};
    std::vector<CityCluster> clusters = {cluster("A", 10, 20), cluster("B", 10, 20), cluster("C", 100, -20)};
    const Point a = WorldMapProjection::project(10, 20, rect);
    EXPECT_EQ(hitTestCluster(a, rect, clusters)->id, "A|XX"); // same place: the earlier wins
    EXPECT_EQ(hitTestCluster({a.x + 18, a.y}, rect, clusters)->id, "A|XX");
    EXPECT_EQ(hitTestCluster({a.x + 18.01, a.y}, rect, clusters), nullptr);
    EXPECT_EQ(hitTestCluster({a.x, a.y - 12.7}, rect, clusters)->id, "A|XX");
    const Point c = WorldMapProjection::project(100, -20, rect);
    EXPECT_EQ(hitTestCluster({c.x + 3, c.y}, rect, clusters)->id, "C|XX");
    EXPECT_EQ(hitTestCluster(a, rect, {}), nullptr);
}

TEST(WorldMapInteraction, ZoomStepsPanLimitsAndTooltip) {
    WorldMapUIState state;
    std::vector<std::string> readouts;
    for (int i = 0; i < 7; ++i) {
        state.zoomIn();
        readouts.push_back(zoomReadout(state.zoom));
    }
    // Each step adds 0.5 from 1.0; the fifth reaches 3.5, and further calls stay there.
    EXPECT_EQ(readouts, (std::vector<std::string>{"1.5×", "2.0×", "2.5×", "3.0×", "3.5×", "3.5×", "3.5×"}));
    state.panOffset = {40, -20};
    state.zoomIn();
    EXPECT_EQ(state.panOffset, (Size{40, -20})); // zoom in never moves the map
    for (int i = 0; i < 4; ++i)
        state.zoomOut();
    EXPECT_DOUBLE_EQ(state.zoom, 1.5);
    EXPECT_EQ(state.panOffset, (Size{40, -20}));
    state.zoomOut();
    EXPECT_DOUBLE_EQ(state.zoom, 1.0);
    EXPECT_EQ(state.panOffset, (Size{0, 0})); // reaching the lowest zoom recentres
    state.zoomOut();
    EXPECT_DOUBLE_EQ(state.zoom, 1.0);
    // The reset control depends on both zoom and offset: a map at zoom 1.0 that is moved by a
    // single point still offers it.
    EXPECT_FALSE(state.showsReset());
    state.panOffset = {0, 1};
    EXPECT_TRUE(state.showsReset());
    state.resetZoom();
    EXPECT_FALSE(state.showsReset());
    state.zoomIn();
    EXPECT_TRUE(state.showsReset());

    EXPECT_FALSE(dragPans(1.0));
    EXPECT_FALSE(dragPans(1.02));
    EXPECT_TRUE(dragPans(1.5));
    const Size area{600, 284};
    // The new offset is start plus drag, limited on each axis. At zoom 2 the limit is 0.55 of the
    // area: 600 * 0.55 = 330 and 284 * 0.55 = 156.2, the same in both directions.
    const Size limited = clampedPanOffset({0, 0}, {1000, -1000}, area, 2);
    EXPECT_NEAR(limited.width, 330, 1e-9);
    EXPECT_NEAR(limited.height, -156.2, 1e-9);
    EXPECT_EQ(clampedPanOffset({100, 10}, {-50, 20}, area, 2), (Size{50, 30}));
    EXPECT_EQ(clampedPanOffset({300, 0}, {-2000, 0}, area, 2), (Size{-330, 0}));

    // Horizontally the origin is city.x + 14, at most the area width - 248 and at least 12; for x
    // = 690 in 700 that is 704 cut to 452. Vertically it is city.y - 114, or city.y + 14 when
    // there is no room above. With y = 110 in a height of 200, below would be 124, cut to 86.
    struct Placement {
        Point city;
        Size area;
        Point origin;
    } placements[] = {
        {{300, 200}, {700, 284}, {314, 86}}, // above the city
        {{690, 200}, {700, 284}, {452, 86}}, // right edge stays 12 inside
        {{300, 40}, {700, 284}, {314, 54}},  // near the top: below it
        {{300, 150}, {700, 200}, {314, 36}}, // above: 150 - 114
        {{300, 110}, {700, 200}, {314, 86}}, // below, but never lower than H - 114
        {{5, 200}, {700, 284}, {19, 86}},    {{-40, 200}, {700, 284}, {12, 86}},
        {{200, 200}, {260, 284}, {12, 86}}, // a narrow area: always 12
    };
    for (const auto& p : placements)
        EXPECT_EQ(tooltipOrigin(p.city, p.area), p.origin) << p.city.x << "," << p.city.y;
}

TEST(WorldMapPanels, ChipsLedgerAndTooltipTexts) {
    const auto none = locationChips(0, {}, JelkLanguage::en);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], (WorldMapLocationChip{std::nullopt, "All Locations", 0, false, false}));

    CityCluster both = cluster("Berlin", 13, 52, 5);
    both.blocked = 1;
    both.threats = 2;
    both.allowed = 4;
    CityCluster calm = cluster("Oslo", 10, 59, 1);
    const auto chips = locationChips(9, {both, calm}, JelkLanguage::tr);
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0].title, "Tüm Konumlar");
    // The clusters add up to only 6, so this count has to come from the first argument and not
    // from a sum over the chips.
    EXPECT_EQ(chips[0].count, 9); // every flow handed to the map
    EXPECT_EQ(chips[1], (WorldMapLocationChip{std::string("Berlin, XX"), "Berlin (XX)", 5, true, true}));
    EXPECT_EQ(chipTone(chips[1].hasDanger, chips[1].hasWarning), WorldMapTone::danger); // danger dot only
    EXPECT_EQ(chipTone(false, true), WorldMapTone::warning);

    // An empty list yields 1, not 0, so the result can serve as the divisor for the bar width.
    EXPECT_EQ(ledgerLargestTotal({}), 1);
    EXPECT_EQ(ledgerLargestTotal({cluster("a", 0, 0, 3), cluster("b", 0, 0, 200), cluster("c", 0, 0, 1)}), 200);
    EXPECT_DOUBLE_EQ(ledgerBarWidth(200, 200, 220), 220);
    EXPECT_DOUBLE_EQ(ledgerBarWidth(1, 200, 220), 8); // never thinner than 8
    EXPECT_DOUBLE_EQ(ledgerBarWidth(50, 200, 220), 55);

    CityCluster rich = cluster("Paris", 2, 48, 7);
    rich.providers = {"p1", "p2", "p3", "p4", "p5"};
    rich.topApps = {"a1", "a2", "a3", "a4", "a5", "a6"};
    // The tooltip shows at most three providers and four apps, and a zero count gets no entry:
    // only the allowed count appears here, while the mixed cluster below lists all three.
    const auto texts = tooltipTexts(rich);
    EXPECT_EQ(texts.title, "Paris, XX");
    EXPECT_EQ(texts.providers, "p1 · p2 · p3");
    EXPECT_EQ(texts.apps, "a1, a2, a3, a4");
    EXPECT_EQ(texts.counts, (std::vector<WorldMapTooltipCount>{{"✓ 7", WorldMapTone::accent}}));
    EXPECT_EQ(tooltipTexts(both).counts,
              (std::vector<WorldMapTooltipCount>{
                  {"✓ 4", WorldMapTone::accent}, {"✕ 1", WorldMapTone::danger}, {"⚠ 2", WorldMapTone::warning}}));
    EXPECT_EQ(joinFirst(rich.providers, 2, " · "), "p1 · p2");
    EXPECT_EQ(joinFirst({}, 2, " · "), "");
}

TEST(WorldMapPanels, Texts) {
    const auto tr = WorldMapTexts::in(JelkLanguage::tr);
    EXPECT_EQ(tr.ledgerClear, "Temizle"); // clears the filter; not "All"
    EXPECT_EQ(tr.hubsWord, "MERKEZ");
    EXPECT_EQ(tr.offlineBadge, "%100 ÇEVRİMDIŞI · NATURAL EARTH");
    EXPECT_EQ(WorldMapTexts::in(JelkLanguage::en).offlineBadge, "100% OFFLINE · NATURAL EARTH");
    EXPECT_EQ(WorldMapTexts::in(JelkLanguage::en).ledgerClear, "Clear");
    EXPECT_EQ(originBadgeText("Istanbul", 3, JelkLanguage::en), "ISTANBUL · 3 HUBS");
    // The "ü" is upper-cased, so this goes beyond ASCII, yet "i" becomes a plain "I" even with
    // Turkish texts, where Turkish casing rules would give "İ".
    EXPECT_EQ(originBadgeText("Zürich", 0, JelkLanguage::tr), "ZÜRICH · 0 MERKEZ");
}

} // namespace
