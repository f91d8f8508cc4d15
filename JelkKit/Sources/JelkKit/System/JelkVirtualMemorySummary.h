#pragma once

#include "JelkKit/Platform/JelkSystemMemory.h"
#include "JelkKit/System/JelkSuiteLiveStatus.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One snapshot of the machine's memory as the suite's memory widgets show it: the kernel's physical, compressed
// and swap memory and pressure, and the memory expansion the RAM sibling Vellamy manages (disk pools, sparse disk
// images, RAM disks, frozen applications). Built on demand by JelkSuiteTelemetryBus::readVirtualMemorySummary;
// never stored or sent. Derived figures are computed on each read.
struct JelkVirtualMemorySummary {
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::int64_t swapFileCount = 0; // known only from Vellamy
    bool swapEncrypted = false;
    std::string pressureLevel; // "normal", "warning", "critical", or what Vellamy reported
    bool isVellamyRunning = false;
    std::int64_t activeDiskPoolCount = 0;
    std::int64_t diskPoolVirtualBytes = 0;
    std::int64_t diskPoolActualDiskBytes = 0;
    std::vector<std::string> diskPoolNames;
    std::int64_t mountedSparseDiskCount = 0;
    std::int64_t sparseDiskVirtualBytes = 0;
    std::int64_t sparseDiskActualBytes = 0;
    std::vector<std::string> sparseDiskNames;
    std::int64_t mountedRAMDiskCount = 0;
    std::int64_t ramDiskTotalBytes = 0;
    std::vector<std::string> ramDiskNames;
    std::int64_t frozenAppCount = 0;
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

    bool isSwapActive() const;
    // Pools + sparse disks + RAM disks.
    std::int64_t totalVellamyVirtualCapacityBytes() const;
    // The virtual memory in use plus physical memory in use.
    std::int64_t totalEffectiveUsedBytes() const;
    // "1.5 GB / 4.00 GB" (virtual used / virtual allocated); "0 B" without any virtual capacity.
    std::string virtualSpaceUsageText() const;
    // "150G", "1.5G", "250M"; with nothing used the capacity ("12G", "5.0G"), "0G" without one.
    std::string compactVirtualUsedToken() const;

    bool operator==(const JelkVirtualMemorySummary&) const = default;
};

// Where the summary reads the machine. Tests replace any part; the defaults read the live system.
struct JelkVirtualMemorySources {
    // The folder that holds "proc" and "sys".
    std::filesystem::path systemRoot = "/";
    // Where Vellamy's sparse disk images are mounted, one folder per image name.
    std::filesystem::path volumesRoot = JelkSystemMemory::defaultVolumesRoot();
    std::function<std::int64_t()> physicalMemoryBytes = JelkSystemMemory::physicalMemoryBytes;
    std::function<std::optional<JelkVolumeCapacity>(const std::filesystem::path&)> volumeCapacity =
        JelkSystemMemory::volumeCapacity;
};

struct JelkMountedSparseDisks {
    std::int64_t count = 0;
    std::int64_t capacityBytes = 0;
    std::int64_t usedBytes = 0;
    std::vector<std::string> names; // in discovery order
};

// Vellamy's sparse disk images that are mounted: every "<name>.sparsebundle" (extension in any case, hidden
// entries skipped) in $XDG_CACHE_HOME/Vellamy/Pools and in the "customPoolDirectory" of
// $XDG_DATA_HOME/Vellamy/config.json, the first of each name only, whose mount folder <volumesRoot>/<name> exists
// and reports a positive size.
JelkMountedSparseDisks jelkDetectMountedVellamySparseDisks(const JelkVirtualMemorySources& sources);

// The kernel's figures, merged with a fresh Vellamy status when there is one; without one the sparse-disk scan
// supplies the sparse-disk figures and the other expansion figures are zero.
JelkVirtualMemorySummary jelkMakeVirtualMemorySummary(const std::optional<VellamyLiveStatus>& freshVellamyStatus,
                                                      const JelkVirtualMemorySources& sources);
