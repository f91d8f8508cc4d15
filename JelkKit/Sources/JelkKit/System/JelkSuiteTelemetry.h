#pragma once

#include "JelkKit/System/JelkSuiteApp.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The memory figures the suite's memory widgets show: the kernel's memory and swap, and the RAM-extension
// sibling's pools and disks. The derived figures are computed each time they are read.
struct JelkVirtualMemorySummary {
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    int swapFileCount = 0;
    bool swapEncrypted = false;
    std::string pressureLevel;
    bool isVellamyRunning = false;
    int activeDiskPoolCount = 0;
    std::int64_t diskPoolVirtualBytes = 0;
    std::int64_t diskPoolActualDiskBytes = 0;
    std::vector<std::string> diskPoolNames;
    int mountedSparseDiskCount = 0;
    std::int64_t sparseDiskVirtualBytes = 0;
    std::int64_t sparseDiskActualBytes = 0;
    std::vector<std::string> sparseDiskNames;
    int mountedRAMDiskCount = 0;
    std::int64_t ramDiskTotalBytes = 0;
    std::vector<std::string> ramDiskNames;
    int frozenAppCount = 0;
    std::vector<std::int32_t> frozenPIDs;
    std::int64_t reclaimedFromFrozenBytes = 0;

    bool isVellamyVirtualExpansionActive() const;
    bool isAnyVirtualMemoryActive() const;
    double physicalUsedPercent() const;
    double swapUsedPercent() const;
    // A RAM disk counts in full as allocated and as used; swap adds its total, or its used amount when larger.
    std::int64_t totalVirtualAllocatedBytes() const;
    std::int64_t totalVirtualUsedBytes() const;
    double virtualUsedPercent() const;
    std::int64_t totalEffectiveMemoryCapacityBytes() const;
    // "Pool 2.00 GB + Swap 1.0 MB"; empty when nothing is in use.
    std::string compactBadgeText() const;

    bool operator==(const JelkVirtualMemorySummary&) const = default;
};

// One live tile a suite application publishes about what it is doing.
struct JelkLiveActivityTile {
    enum class Tone { neutral, active, success, warning, danger };

    JelkSuiteApp app{};
    jelk::TimePoint timestamp;
    std::int32_t senderPID = 0;
    std::string titleEN;
    std::string titleTR;
    std::string primaryMetric;
    std::optional<std::string> secondaryMetric;
    std::optional<double> progress;
    std::string symbolName;
    Tone tone = Tone::neutral;
    int priority = 0;

    bool operator==(const JelkLiveActivityTile&) const = default;
};

// Higher priority first; at equal priority the newer tile first; ties keep their order.
void jelkSortLiveTiles(std::vector<JelkLiveActivityTile>& tiles);
