/*
 * Builds made-up connection flows for the world map from fixed tables of cities. The lookup
 * answers with a city's coordinates, while the two flow builders count a running index and hand it
 * with a city to outbound, which derives process ID, address and local port from it and finishes
 * the flow through BrixConnectionFlow::make. The code reads no clock and no random source, so the
 * values it fills in are the same on each call.
 */
#include "HarbrixApp/ViewModels/WorldMapFixtures.h"

#include <cmath>
#include <iterator>
#include <string>

namespace {

// The texts are borrowed pointers, so a City built around a temporary string must not outlive that
// string.
struct City {
    const char* name;
    const char* regionCode;
    const char* regionName;
    double latitude;
    double longitude;
    const char* provider;
};

// The order matters: worldMapSampleFlows pairs these rows with its counts by position and picks
// blocked and tracker cities by index, so a row inserted in the middle shifts both.
constexpr City cities[] = {
    {"Frankfurt", "DE", "Germany", 50.11, 8.68, "Hetzner"},
    {"Ashburn", "US", "United States", 39.04, -77.49, "Amazon AWS"},
    {"Amsterdam", "NL", "Netherlands", 52.37, 4.90, "Cloudflare"},
    {"Tokyo", "JP", "Japan", 35.68, 139.69, "Akamai"},
    {"Singapore", "SG", "Singapore", 1.35, 103.82, "Google Cloud"},
    {"São Paulo", "BR", "Brazil", -23.55, -46.63, "Fastly"},
    {"Sydney", "AU", "Australia", -33.87, 151.21, "Amazon AWS"},
    {"Dublin", "IE", "Ireland", 53.35, -6.26, "Microsoft Azure"},
    {"Mountain View", "US", "United States", 37.39, -122.08, "Google"},
    {"Johannesburg", "ZA", "South Africa", -26.20, 28.05, "Teraco"},
    {"Mumbai", "IN", "India", 19.08, 72.88, "Tata"},
    {"Istanbul", "TR", "Türkiye", 41.01, 28.98, "Turk Telekom"},
};

// Cities the studio's fixtures name besides those above.
constexpr City otherCities[] = {
    {"London", "GB", "United Kingdom", 51.51, -0.13, "Fastly"},
};

BrixConnectionFlow outbound(int index, const City& city, std::string app, ConnectionVerdict verdict, bool tracker) {
    BrixConnectionFlow flow;
    flow.pid = 2000 + index;
    // The name is copied here before the next line moves it away; swapped, the process name would
    // come out empty.
    flow.processName = app;
    flow.displayName = std::move(app);
    flow.direction = BrixRuleDirection::outbound;
    flow.transportProtocol = BrixTransportProtocol::tcp;
    flow.remoteIP = "192.0.2." + std::to_string(index % 250 + 1);
    flow.remotePort = 443;
    flow.localPort = 40000 + index;
    flow.geoEstimate.cityName = city.name;
    flow.geoEstimate.regionCode = city.regionCode;
    flow.geoEstimate.regionName = city.regionName;
    flow.geoEstimate.latitude = city.latitude;
    flow.geoEstimate.longitude = city.longitude;
    flow.geoEstimate.providerLabel = city.provider;
    flow.verdict = std::move(verdict);
    if (tracker)
        flow.threatCategory = TelemetryThreatCategory::analytics;
    return BrixConnectionFlow::make(std::move(flow));
}

} // namespace

// The match is exact, including case and accents, and a name found in neither table gives nullopt.
std::optional<WorldMapFixtureCoordinates> worldMapFixtureCoordinates(std::string_view cityName) {
    for (const City& city : cities) {
        if (cityName == city.name) {
            return WorldMapFixtureCoordinates{city.latitude, city.longitude};
        }
    }
    for (const City& city : otherCities) {
        if (cityName == city.name) {
            return WorldMapFixtureCoordinates{city.latitude, city.longitude};
        }
    }
    return std::nullopt;
}

std::vector<BrixConnectionFlow> worldMapSampleFlows() {
    const char* apps[] = {"Firefox", "Thunderbird", "Spotify", "Slack", "Steam"};
    // How many connections each city gets, and which of them are blocked or trackers.
    const int counts[] = {9, 7, 5, 4, 3, 3, 2, 2, 6, 1, 2, 3};
    std::vector<BrixConnectionFlow> flows;
    int index = 0;
    // Needs one count for each city. The twelve counts add up to 47, so the listener gets index
    // 47, the loopback flow 48, and 49 flows are returned.
    for (std::size_t c = 0; c < std::size(cities); ++c) {
        for (int k = 0; k < counts[c]; ++k, ++index) {
            // Blocked are Ashburn's first two flows and the first of Tokyo and of Mountain View.
            // The last of these is a tracker too, so both marks meet on one flow.
            const bool blocked = (c == 1 && k < 2) || (c == 8 && k == 0) || (c == 3 && k == 0);
            const bool tracker = (c == 2 && k == 0) || (c == 8 && k < 3) || (c == 7);
            flows.push_back(outbound(index, cities[c], apps[(c + static_cast<std::size_t>(k)) % 5],
                                     blocked ? ConnectionVerdict::denied(std::nullopt, "Blocked by rule")
                                             : ConnectionVerdict::allowed(std::nullopt, "Allowed by rule"),
                                     tracker));
        }
    }
    auto listener = outbound(index++, cities[0], "sshd", ConnectionVerdict::allowed(std::nullopt, ""), false);
    listener.direction = BrixRuleDirection::inbound;
    flows.push_back(BrixConnectionFlow::make(listener));
    auto loopback = outbound(index++, cities[0], "cupsd", ConnectionVerdict::allowed(std::nullopt, ""), false);
    // The coordinates stay Frankfurt's; the flag and the city name are what mark this flow as
    // local.
    loopback.geoEstimate.isLoopback = true;
    loopback.geoEstimate.cityName = "Localhost";
    flows.push_back(loopback);
    return flows;
}

std::vector<BrixConnectionFlow> worldMapSpreadFlows(std::size_t cityCount) {
    std::vector<BrixConnectionFlow> flows;
    flows.reserve(cityCount);
    for (std::size_t i = 0; i < cityCount; ++i) {
        // A low-discrepancy spread over the land latitudes.
        const double longitude = -170.0 + std::fmod(static_cast<double>(i) * 137.508, 340.0);
        // Wrapping keeps latitudes from -50 to below 70 and longitudes from -170 to below 170. For
        // i = 1 that is 11.803 and -32.492.
        const double latitude = -50.0 + std::fmod(static_cast<double>(i) * 61.803, 120.0);
        const std::string name = "City " + std::to_string(i + 1);
        const City city{name.c_str(), "ZZ", "Region", latitude, longitude, "Provider"};
        flows.push_back(outbound(static_cast<int>(i), city, "App " + std::to_string(i % 9),
                                 i % 7 == 0 ? ConnectionVerdict::denied(std::nullopt, "Blocked")
                                            : ConnectionVerdict::allowed(std::nullopt, "Allowed"),
                                 i % 5 == 0));
    }
    return flows;
}
