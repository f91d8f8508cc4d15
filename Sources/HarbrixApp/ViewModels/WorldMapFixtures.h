#pragma once

// Connections to known cities for the world map's tests, gallery and benchmark (documentation addresses only).

#include "HarbrixCore/Models/ConnectionAndAlertModels.h"

#include <cstddef>
#include <vector>

// A typical desktop's outbound connections to a dozen cities (some blocked, some trackers), one inbound listener
// and one loopback connection.
std::vector<BrixConnectionFlow> worldMapSampleFlows();

// One outbound connection to each of `cityCount` distinct cities spread over the map (every seventh blocked, every
// fifth a tracker): `cityCount` arcs.
std::vector<BrixConnectionFlow> worldMapSpreadFlows(std::size_t cityCount);
