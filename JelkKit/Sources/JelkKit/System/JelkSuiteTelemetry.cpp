/*
 * Derives percentages, totals and a one-line badge from the raw figures of a memory summary, and
 * orders live tiles. Each percentage goes through one helper, which holds it to 0…100. The totals
 * are 64-bit sums that build on one another: the effective capacity and the virtual percentage
 * both start from the allocated total. Nothing is cached, so a changed field shows at the next
 * call.
 */
#include "JelkKit/System/JelkSuiteTelemetry.h"

#include "JelkKit/Utilities/JelkFormattersAndHashes.h"

#include <algorithm>
#include <cmath>

namespace {

// A whole of 0 or less gives 0, so a machine without swap reads 0 instead of dividing by zero; 3
// of 4 gives 75, and 5 of 4 is held to 100.
double percent(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) {
        return 0;
    }
    const double value = static_cast<double>(part) / static_cast<double>(whole) * 100.0;
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0, 100.0);
}

} // namespace

bool JelkVirtualMemorySummary::isVellamyVirtualExpansionActive() const {
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}

bool JelkVirtualMemorySummary::isAnyVirtualMemoryActive() const {
    return isVellamyVirtualExpansionActive() || swapUsedBytes > 0;
}

double JelkVirtualMemorySummary::physicalUsedPercent() const { return percent(physicalUsedBytes, physicalTotalBytes); }

double JelkVirtualMemorySummary::swapUsedPercent() const { return percent(swapUsedBytes, swapTotalBytes); }

std::int64_t JelkVirtualMemorySummary::totalVirtualAllocatedBytes() const {
    return diskPoolVirtualBytes + sparseDiskVirtualBytes + ramDiskTotalBytes + std::max(swapTotalBytes, swapUsedBytes);
}

std::int64_t JelkVirtualMemorySummary::totalVirtualUsedBytes() const {
    return swapUsedBytes + diskPoolActualDiskBytes + sparseDiskActualBytes + ramDiskTotalBytes;
}

double JelkVirtualMemorySummary::virtualUsedPercent() const {
    return percent(totalVirtualUsedBytes(), totalVirtualAllocatedBytes());
}

std::int64_t JelkVirtualMemorySummary::totalEffectiveMemoryCapacityBytes() const {
    return physicalTotalBytes + totalVirtualAllocatedBytes();
}

std::string JelkVirtualMemorySummary::compactBadgeText() const {
    std::vector<std::string> parts;
    if (activeDiskPoolCount >= 1) {
        parts.push_back("Pool " + JelkByteFormatter::format(diskPoolVirtualBytes));
    }
    if (mountedSparseDiskCount > 0) {
        parts.push_back("vDisk " + JelkByteFormatter::format(sparseDiskVirtualBytes));
    }
    if (mountedRAMDiskCount > 0) {
        parts.push_back("RAMDisk " + JelkByteFormatter::format(ramDiskTotalBytes));
    }
    if (swapUsedBytes >= 1) {
        // Unused swap is named only when no pool or disk was added before it, so this test has to
        // come last.
        parts.push_back("Swap " + JelkByteFormatter::format(swapUsedBytes));
    } else if (swapTotalBytes >= 1 && parts.empty()) {
        parts.push_back("Swap 0 B / " + JelkByteFormatter::format(swapTotalBytes));
    }
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : " + ") + parts[i];
    }
    return text;
}

void jelkSortLiveTiles(std::vector<JelkLiveActivityTile>& tiles) {
    // The comparison must stay strict: tiles equal in both fields compare false either way round,
    // which the sort requires.
    std::stable_sort(tiles.begin(), tiles.end(), [](const JelkLiveActivityTile& a, const JelkLiveActivityTile& b) {
        if (a.priority != b.priority) {
            return a.priority > b.priority;
        }
        return a.timestamp > b.timestamp;
    });
}
