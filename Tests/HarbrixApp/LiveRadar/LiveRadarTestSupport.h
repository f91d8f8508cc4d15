#pragma once

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"

namespace LiveRadarTest {

// A captured connection with the fixture's defaults for every field not given.
inline BrixConnectionFlow flow(BrixStudioFixture::FlowFields fields) {
    return BrixStudioFixture::flow(std::move(fields));
}

} // namespace LiveRadarTest
