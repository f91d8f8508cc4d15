#pragma once

// Connections to known cities for the world map's tests, gallery and benchmark (documentation addresses only).

#include "HarbrixCore/Models/ConnectionAndAlertModels.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// Where a city of the fixtures lies, as the offline classifier places it; none for a name it does not know.
struct WorldMapFixtureCoordinates {
    double latitude;
    double longitude;
};
std::optional<WorldMapFixtureCoordinates> worldMapFixtureCoordinates(std::string_view cityName);

// A typical desktop's outbound connections to a dozen cities (some blocked, some trackers), one inbound listener
// and one loopback connection.
std::vector<BrixConnectionFlow> worldMapSampleFlows();

// One outbound connection to each of `cityCount` distinct cities spread over the map (every seventh blocked, every
// fifth a tracker): `cityCount` arcs.
std::vector<BrixConnectionFlow> worldMapSpreadFlows(std::size_t cityCount);
