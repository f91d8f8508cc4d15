// Grouping the live flows by application: keys, per-process rates, counts, and the order of the buckets.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "LiveRadarTestSupport.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

using Fields = BrixStudioFixture::FlowFields;
using V = ConnectionVerdict;

using LiveRadarTest::flow;

std::vector<std::string> ids(const std::vector<GroupedAppBucket>& buckets) {
    std::vector<std::string> out;
    for (const auto& bucket : buckets) {
        out.push_back(bucket.id);
    }
    return out;
}

const GroupedAppBucket& bucketOf(const std::vector<GroupedAppBucket>& buckets, const std::string& id) {
    const auto found = std::find_if(buckets.begin(), buckets.end(), [&](const auto& b) { return b.id == id; });
    EXPECT_NE(found, buckets.end()) << id;
    return *found;
}

TEST(LiveRadarGrouping, KeysRatesAndCounts) {
    const std::vector<BrixConnectionFlow> flows = {
        // One process, two sockets: the rates count once, with the first socket's values.
        flow({.pid = 10,
              .processName = "firefox-esr",
              .displayName = "Firefox",
              .bundleIdentifier = "org.mozilla",
              .executablePath = "/usr/lib/firefox/firefox",
              .host = "a.example",
              .bytesInPerSecond = 1000,
              .bytesOutPerSecond = 500}),
        flow({.pid = 10,
              .processName = "firefox-esr",
              .displayName = "Firefox",
              .bundleIdentifier = "org.mozilla",
              .executablePath = "/usr/lib/firefox/firefox",
              .host = "b.example",
              .verdict = V::silentDenied(),
              .threatCategory = TelemetryThreatCategory::analytics,
              .bytesInPerSecond = 9000,
              .bytesOutPerSecond = 9000}),
        // A second process of the same application (another executable, the same bundle identifier) adds up.
        flow({.pid = 11,
              .processName = "firefox-bin",
              .displayName = "Firefox Helper",
              .bundleIdentifier = "org.mozilla",
              .executablePath = "/opt/firefox/firefox-bin",
              .host = "c.example",
              .verdict = V::lockdownBlocked(),
              .bytesInPerSecond = 20,
              .bytesOutPerSecond = 30}),
        // No bundle identifier, different paths: two applications.
        flow({.pid = 20, .processName = "tool", .executablePath = "/usr/bin/tool"}),
        flow({.pid = 21, .processName = "tool", .executablePath = "/opt/bin/tool"}),
        // Neither: by process name alone, so two different tools of one name share a bucket.
        flow({.pid = 30, .processName = "helper"}),
        flow({.pid = 31, .processName = "helper"}),
        // Keys are compared as they stand.
        flow({.pid = 32, .processName = "Helper"}),
    };
    const auto buckets = LiveRadar::groupedAppBuckets(flows);
    ASSERT_EQ(buckets.size(), 5U);

    const GroupedAppBucket& firefox = bucketOf(buckets, "org.mozilla");
    EXPECT_EQ(firefox.flows.size(), 3U);
    EXPECT_EQ(firefox.bytesInPerSec, 1020);
    EXPECT_EQ(firefox.bytesOutPerSec, 530);
    EXPECT_EQ(firefox.blockedCount, 2);
    EXPECT_EQ(firefox.threatCount, 1);
    EXPECT_EQ(firefox.displayName, "Firefox"); // the first flow's
    EXPECT_EQ(firefox.executablePath, "/usr/lib/firefox/firefox");
    EXPECT_EQ(firefox.flows[1].remoteHostname, "b.example"); // flows keep the list's order

    EXPECT_EQ(bucketOf(buckets, "/usr/bin/tool").flows.size(), 1U);
    EXPECT_EQ(bucketOf(buckets, "/opt/bin/tool").flows.size(), 1U);
    EXPECT_EQ(bucketOf(buckets, "helper").flows.size(), 2U);
    EXPECT_EQ(bucketOf(buckets, "Helper").flows.size(), 1U);
    EXPECT_EQ(buckets.front().id, "org.mozilla"); // blocked first

    EXPECT_TRUE(LiveRadar::groupedAppBuckets({}).empty());
}

// Builds a bucket for the order tests: `blocked`, `threats`, a combined rate and a number of flows.
GroupedAppBucket bucket(const std::string& id, int blocked, int threats, double rate, std::size_t flows) {
    GroupedAppBucket b;
    b.id = id;
    b.blockedCount = blocked;
    b.threatCount = threats;
    b.bytesInPerSec = rate;
    b.flows.resize(flows);
    return b;
}

TEST(LiveRadarGrouping, OrderOfTwoBuckets) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        GroupedAppBucket a;
        GroupedAppBucket b;
        const char* first; // none: the two keep the order they came in
    };
    const Case cases[] = {
        {"more blocked beats trackers", bucket("x", 1, 5, 0, 1), bucket("y", 2, 0, 0, 1), "y"},
        {"more trackers", bucket("x", 0, 1, 0, 1), bucket("y", 0, 2, 0, 1), "y"},
        {"rate apart by 129 decides", bucket("x", 0, 0, 1000, 5), bucket("y", 0, 0, 1129, 1), "y"},
        {"rate apart by 128 is equal", bucket("x", 0, 0, 1000, 5), bucket("y", 0, 0, 1128, 1), "x"},
        {"not a number leaves it to the flows", bucket("x", 0, 0, nan, 1), bucket("y", 0, 0, 5000, 3), "y"},
        {"not a number, other side", bucket("x", 0, 0, 5000, 1), bucket("y", 0, 0, nan, 3), "y"},
        {"equal keeps the grouping's order", bucket("x", 0, 0, 10, 2), bucket("y", 0, 0, 20, 2), nullptr},
    };
    for (const Case& c : cases) {
        for (const bool swapped : {false, true}) {
            std::vector<GroupedAppBucket> buckets = swapped ? std::vector{c.b, c.a} : std::vector{c.a, c.b};
            const std::string expected = c.first ? c.first : buckets.front().id;
            LiveRadar::orderBuckets(buckets);
            EXPECT_EQ(buckets.front().id, expected) << c.name << (swapped ? " (swapped)" : "");
        }
    }
}

TEST(LiveRadarGrouping, CyclingComparisonsStillGiveOneOrder) {
    // a before b (rates within 128, more flows), b before c (the same), c before a (faster by 200): a cycle.
    const auto a = bucket("a", 0, 0, 0, 3);
    const auto b = bucket("b", 0, 0, 100, 2);
    const auto c = bucket("c", 0, 0, 200, 1);
    ASSERT_TRUE(LiveRadar::bucketComesBefore(a, b));
    ASSERT_TRUE(LiveRadar::bucketComesBefore(b, c));
    ASSERT_TRUE(LiveRadar::bucketComesBefore(c, a));

    struct Case {
        std::vector<GroupedAppBucket> input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {{{a, b, c}, {"a", "b", "c"}}, {{c, b, a}, {"b", "c", "a"}}, {{b, a, c}, {"a", "b", "c"}}};
    for (const Case& each : cases) {
        for (int run = 0; run < 3; ++run) {
            auto buckets = each.input;
            LiveRadar::orderBuckets(buckets);
            EXPECT_EQ(ids(buckets), each.expected);
        }
    }
}

TEST(LiveRadarGrouping, AnyRatesGiveAPermutationAndTheSameOrderTwice) {
    // Many buckets whose rates sit close together, some not numbers or infinite: comparisons that break every rule
    // a sort relies on. The order must still hold every bucket once, and the same input must give the same order.
    std::mt19937 random(7);
    std::vector<GroupedAppBucket> buckets;
    for (int i = 0; i < 300; ++i) {
        double rate = static_cast<double>(random() % 2000);
        if (i % 17 == 0) {
            rate = std::numeric_limits<double>::quiet_NaN();
        } else if (i % 23 == 0) {
            rate = std::numeric_limits<double>::infinity();
        }
        buckets.push_back(bucket("b" + std::to_string(i), static_cast<int>(random() % 2), 0, rate, random() % 5 + 1));
    }
    auto first = buckets;
    auto second = buckets;
    LiveRadar::orderBuckets(first);
    LiveRadar::orderBuckets(second);
    EXPECT_EQ(ids(first), ids(second));
    auto sorted = ids(first);
    auto expected = ids(buckets);
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    // Blocked counts still come first: no bucket without blocks before one with.
    const auto lastBlocked =
        std::find_if(first.rbegin(), first.rend(), [](const auto& b) { return b.blockedCount > 0; });
    const auto firstClean = std::find_if(first.begin(), first.end(), [](const auto& b) { return b.blockedCount == 0; });
    EXPECT_LT(std::distance(first.begin(), lastBlocked.base()) - 1, std::distance(first.begin(), firstClean));
}

} // namespace
