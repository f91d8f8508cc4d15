/*
 * Checks the figures and badge text of hand-filled memory summaries, then the order in which live
 * tiles are sorted. Nothing is read from the machine, so each expectation follows from the fields
 * set just before it.
 */
#include "JelkKit/System/JelkSuiteTelemetry.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono;

TEST(JelkVirtualMemorySummary, BadgeTextAndFigures) {
    JelkVirtualMemorySummary pool;
    pool.activeDiskPoolCount = 1;
    pool.diskPoolVirtualBytes = 2'000'000'000;
    pool.swapUsedBytes = 1'000'000;
    EXPECT_EQ(pool.compactBadgeText(), "Pool 2.00 GB + Swap 1.0 MB");

    JelkVirtualMemorySummary swapOnly;
    // Units are decimal: 2^31 bytes read as 2.15 GB, not as 2 GB.
    swapOnly.swapTotalBytes = 2'147'483'648;
    EXPECT_EQ(swapOnly.compactBadgeText(), "Swap 0 B / 2.15 GB");
    EXPECT_EQ(JelkVirtualMemorySummary{}.compactBadgeText(), "");

    // Beside a pool, swap with a size but no use is left out of the badge.
    JelkVirtualMemorySummary poolWithIdleSwap;
    poolWithIdleSwap.activeDiskPoolCount = 1;
    poolWithIdleSwap.diskPoolVirtualBytes = 1'000;
    poolWithIdleSwap.swapTotalBytes = 1'000'000'000;
    EXPECT_EQ(poolWithIdleSwap.compactBadgeText(), "Pool 1.0 KB");

    JelkVirtualMemorySummary figures;
    figures.physicalTotalBytes = 100;
    figures.physicalUsedBytes = 150;
    EXPECT_EQ(figures.physicalUsedPercent(), 100);
    figures.physicalTotalBytes = 0;
    EXPECT_EQ(figures.physicalUsedPercent(), 0);
    // Used swap above its total counts on both sides, so allocated and used are each 30 + 5 = 35.
    figures.swapTotalBytes = 10;
    figures.swapUsedBytes = 30;
    figures.mountedRAMDiskCount = 1;
    figures.ramDiskTotalBytes = 5;
    EXPECT_EQ(figures.totalVirtualAllocatedBytes(), 35);
    EXPECT_EQ(figures.totalVirtualUsedBytes(), 35);
    EXPECT_TRUE(figures.isVellamyVirtualExpansionActive());
}

TEST(JelkLiveActivityTile, SortsByPriorityThenNewestFirst) {
    const auto t0 = sys_days{2026y / March / 1};
    // Priority 6 wins although it is the oldest tile. Among the fives the newer comes first, and
    // the two with equal timestamps are expected in their input order.
    std::vector<JelkLiveActivityTile> tiles(4);
    tiles[0].priority = 5, tiles[0].timestamp = t0, tiles[0].titleEN = "old";
    tiles[1].priority = 5, tiles[1].timestamp = t0 + 10s, tiles[1].titleEN = "new";
    tiles[2].priority = 6, tiles[2].timestamp = t0 - 1h, tiles[2].titleEN = "urgent";
    tiles[3].priority = 5, tiles[3].timestamp = t0, tiles[3].titleEN = "old-twin";
    jelkSortLiveTiles(tiles);
    std::vector<std::string> order;
    for (const auto& tile : tiles) {
        order.push_back(tile.titleEN);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"urgent", "new", "old", "old-twin"}));
}
