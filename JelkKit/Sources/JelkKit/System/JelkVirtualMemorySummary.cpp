/*
 * Turns the kernel's memory readings and, when one is given, Vellamy's live status into a single
 * summary, and derives percentages, totals and short texts from it. jelkMakeVirtualMemorySummary
 * reads the kernel first in both cases; with a status it merges the two and returns, without one
 * it runs jelkDetectMountedVellamySparseDisks over the folders from sparsePoolRoots. The member
 * functions only read the fields and build on each other: the allocated and used totals feed the
 * effective totals, the percentage and the display texts. Nothing is cached, so a figure follows
 * whatever the fields hold at the call.
 */
#include "JelkKit/System/JelkVirtualMemorySummary.h"

#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"
#include "JelkKit/Utilities/JelkPaths.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace fs = std::filesystem;

namespace {

// A zero or negative whole gives 0 instead of a division by zero, and the result stays within 0 to
// 100: 3 of 4 gives 75, 5 of 4 gives 125 and is clamped to 100, a negative part gives 0.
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

// Figures come from another process: sums saturate rather than wrap.
std::int64_t sum(std::initializer_list<std::int64_t> values) {
    std::int64_t total = 0;
    for (const auto value : values) {
        // On overflow the sign of the value being added picks the limit: adding 1 to the largest
        // std::int64_t returns that largest value. The return ends the sum there, so later values
        // are not looked at.
        if (__builtin_add_overflow(total, value, &total)) {
            return value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        }
    }
    return total;
}

// The value with `decimals` fraction digits and a full stop, as printf("%.Nf") writes it in the C locale, whatever
// the process locale.
std::string decimalText(double value, int decimals) {
    // The longest finite double has 309 digits before the point, so 400 characters hold it with
    // the 0 or 1 decimals used here.
    std::array<char, 400> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

std::string trimmed(const std::string& text) {
    const auto isBlank = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    auto begin = std::find_if_not(text.begin(), text.end(), isBlank);
    // The backward search stops at begin, so a text of blanks only gives an empty string rather
    // than a reversed range.
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isBlank).base();
    return std::string(begin, end);
}

std::vector<fs::path> sparsePoolRoots() {
    // The default folder comes first, and the scan keeps the first image of each name, so an image
    // here hides one of the same name in the custom folder.
    std::vector<fs::path> roots = {JelkPaths::cacheHome() / "Vellamy" / "Pools"};
    const auto config = JelkFileIO::readFile(JelkPaths::dataHome() / "Vellamy" / "config.json");
    if (!config) {
        return roots;
    }
    const auto json = nlohmann::json::parse(*config, nullptr, false);
    if (json.is_object()) {
        const auto custom = json.find("customPoolDirectory");
        if (custom != json.end() && custom->is_string()) {
            const auto folder = trimmed(custom->get<std::string>());
            if (!folder.empty()) {
                roots.emplace_back(folder);
            }
        }
    }
    return roots;
}

} // namespace

bool JelkVirtualMemorySummary::isVellamyVirtualExpansionActive() const {
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}

// Swap counts only once some of it is used; isSwapActive also accepts swap that is merely present.
bool JelkVirtualMemorySummary::isAnyVirtualMemoryActive() const {
    return isVellamyVirtualExpansionActive() || swapUsedBytes > 0;
}

double JelkVirtualMemorySummary::physicalUsedPercent() const {
    return percent(physicalUsedBytes, physicalTotalBytes);
}

double JelkVirtualMemorySummary::swapUsedPercent() const {
    return percent(swapUsedBytes, swapTotalBytes);
}

// Taking the larger swap figure keeps the swap part of this total from falling below the swap part
// of the used total: a total of 0 with 3 GB used adds 3 GB to both.
std::int64_t JelkVirtualMemorySummary::totalVirtualAllocatedBytes() const {
    return sum(
        {diskPoolVirtualBytes, sparseDiskVirtualBytes, ramDiskTotalBytes, std::max(swapTotalBytes, swapUsedBytes)});
}

std::int64_t JelkVirtualMemorySummary::totalVirtualUsedBytes() const {
    return sum({swapUsedBytes, diskPoolActualDiskBytes, sparseDiskActualBytes, ramDiskTotalBytes});
}

double JelkVirtualMemorySummary::virtualUsedPercent() const {
    return percent(totalVirtualUsedBytes(), totalVirtualAllocatedBytes());
}

std::int64_t JelkVirtualMemorySummary::totalEffectiveMemoryCapacityBytes() const {
    return sum({physicalTotalBytes, totalVirtualAllocatedBytes()});
}

std::string JelkVirtualMemorySummary::compactBadgeText() const {
    std::vector<std::string> parts;
    if (activeDiskPoolCount >= 1) {
        parts.push_back("Pool " + JelkByteFormatter::format(diskPoolVirtualBytes));
    }
    if (mountedSparseDiskCount >= 1) {
        parts.push_back("vDisk " + JelkByteFormatter::format(sparseDiskVirtualBytes));
    }
    if (mountedRAMDiskCount >= 1) {
        parts.push_back("RAMDisk " + JelkByteFormatter::format(ramDiskTotalBytes));
    }
    if (swapUsedBytes >= 1) {
        parts.push_back("Swap " + JelkByteFormatter::format(swapUsedBytes));
    } else if (swapTotalBytes >= 1 && parts.empty()) {
        // Idle swap is mentioned only when no earlier part was added, so a pool beside unused swap
        // shows the pool alone.
        parts.push_back("Swap 0 B / " + JelkByteFormatter::format(swapTotalBytes));
    }
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : " + ") + parts[i];
    }
    return text;
}

bool JelkVirtualMemorySummary::isSwapActive() const {
    return swapUsedBytes > 0 || swapTotalBytes > 0;
}

std::int64_t JelkVirtualMemorySummary::totalVellamyVirtualCapacityBytes() const {
    return sum({diskPoolVirtualBytes, sparseDiskVirtualBytes, ramDiskTotalBytes});
}

std::int64_t JelkVirtualMemorySummary::totalEffectiveUsedBytes() const {
    return sum({totalVirtualUsedBytes(), physicalUsedBytes});
}

std::string JelkVirtualMemorySummary::virtualSpaceUsageText() const {
    const auto capacity = totalVirtualAllocatedBytes();
    if (capacity < 1) {
        return "0 B";
    }
    return JelkByteFormatter::format(totalVirtualUsedBytes()) + " / " + JelkByteFormatter::format(capacity);
}

// Units are decimal, and the range is chosen before rounding: 99,960,000,000 bytes are still below
// 100 and give "100.0G", while 999,600,000 bytes are below 1 and give "1000M".
std::string JelkVirtualMemorySummary::compactVirtualUsedToken() const {
    const auto used = totalVirtualUsedBytes();
    if (used > 0) {
        const double gigabytes = static_cast<double>(used) / 1e9;
        if (gigabytes >= 100) {
            return decimalText(gigabytes, 0) + "G";
        }
        if (gigabytes >= 1) {
            return decimalText(gigabytes, 1) + "G";
        }
        return decimalText(static_cast<double>(used) / 1e6, 0) + "M";
    }
    const auto capacity = totalVirtualAllocatedBytes();
    if (capacity < 1) {
        return "0G";
    }
    const double gigabytes = static_cast<double>(capacity) / 1e9;
    return decimalText(gigabytes, gigabytes >= 10 ? 0 : 1) + "G";
}

JelkMountedSparseDisks jelkDetectMountedVellamySparseDisks(const JelkVirtualMemorySources& sources) {
    JelkMountedSparseDisks disks;
    std::set<std::string> seen;
    for (const auto& root : sparsePoolRoots()) {
        std::error_code error;
        // A root that cannot be opened gives an end iterator, so its loop is skipped and the scan
        // goes on with the next root.
        for (const auto& entry : fs::directory_iterator(root, error)) {
            const auto fileName = entry.path().filename().string();
            if (fileName.starts_with(".") || jelkLowercased(entry.path().extension().string()) != ".sparsebundle") {
                continue;
            }
            // Only the last extension is removed: "work.v2.sparsebundle" is looked for at
            // volumesRoot/work.v2.
            const auto name = entry.path().stem().string();
            // A name counts once, first root first, whether or not its volume turns out to be mounted.
            if (!seen.insert(name).second) {
                continue;
            }
            const auto mountPoint = sources.volumesRoot / name;
            std::error_code missing;
            if (!fs::exists(mountPoint, missing)) {
                continue;
            }
            const auto capacity = sources.volumeCapacity(mountPoint);
            if (!capacity) {
                continue;
            }
            // Without an available figure the whole volume counts as used; without a total it is
            // not counted at all. With 100 total and 30 available, 70 is used; an available figure
            // above the total gives 0 rather than a negative amount.
            const auto total = capacity->totalBytes.value_or(0);
            const auto available = capacity->availableBytes.value_or(0);
            if (total > 0) {
                disks.count += 1;
                disks.capacityBytes = sum({disks.capacityBytes, total});
                disks.usedBytes = sum({disks.usedBytes, std::max<std::int64_t>(0, total - available)});
                disks.names.push_back(name);
            }
        }
    }
    return disks;
}

JelkVirtualMemorySummary jelkMakeVirtualMemorySummary(const std::optional<VellamyLiveStatus>& freshVellamyStatus,
                                                      const JelkVirtualMemorySources& sources) {
    const auto kernel = JelkSystemMemory::readKernelMemoryAndSwap(sources.systemRoot, sources.physicalMemoryBytes());
    JelkVirtualMemorySummary summary;
    // Presence is the only test here: the caller must have settled freshness before it passes a
    // status.
    if (const auto& status = freshVellamyStatus) {
        const auto positiveOr = [](std::int64_t reported, std::int64_t fallback) {
            return reported > 0 ? reported : fallback;
        };
        // A reported value of zero or less gives way to the kernel's figure. The pool, disk and
        // frozen figures further down are copied as reported, zeros included.
        summary.physicalTotalBytes = positiveOr(status->physicalTotalBytes, kernel.physicalTotalBytes);
        summary.physicalUsedBytes = positiveOr(status->physicalUsedBytes, kernel.physicalUsedBytes);
        summary.compressedBytes = positiveOr(status->compressedBytes, kernel.compressedBytes);
        // Each swap figure takes the larger source by itself, so the two may come from different
        // ones: a kernel with 2 GB total and 1 GB used and a status with 4 GB and 0 give 4 GB and
        // 1 GB.
        summary.swapTotalBytes = std::max(kernel.swapTotalBytes, status->swapTotalBytes);
        summary.swapUsedBytes = std::max(kernel.swapUsedBytes, status->swapUsedBytes);
        summary.swapFileCount = status->swapFileCount;
        summary.swapEncrypted = status->swapEncrypted;
        summary.pressureLevel = status->pressureLevel;
        summary.isVellamyRunning = true;
        summary.activeDiskPoolCount = status->activeDiskPoolCount;
        summary.diskPoolVirtualBytes = status->diskPoolVirtualBytes;
        summary.diskPoolActualDiskBytes = status->diskPoolActualDiskBytes;
        summary.diskPoolNames = status->diskPoolNames;
        summary.mountedSparseDiskCount = status->mountedSparseDiskCount;
        summary.sparseDiskVirtualBytes = status->sparseDiskVirtualBytes;
        summary.sparseDiskActualBytes = status->sparseDiskActualBytes;
        summary.sparseDiskNames = status->sparseDiskNames;
        summary.mountedRAMDiskCount = status->mountedRAMDiskCount;
        summary.ramDiskTotalBytes = status->ramDiskTotalBytes;
        summary.ramDiskNames = status->ramDiskNames;
        summary.frozenAppCount = status->frozenAppCount;
        summary.frozenPIDs = status->frozenPIDs;
        summary.reclaimedFromFrozenBytes = status->reclaimedFromFrozenBytes;
        return summary;
    }
    // Fields not set from here on keep their defaults: isVellamyRunning stays false even when the
    // scan finds mounted disks.
    summary.physicalTotalBytes = kernel.physicalTotalBytes;
    summary.physicalUsedBytes = kernel.physicalUsedBytes;
    summary.compressedBytes = kernel.compressedBytes;
    summary.swapTotalBytes = kernel.swapTotalBytes;
    summary.swapUsedBytes = kernel.swapUsedBytes;
    summary.swapEncrypted = kernel.swapEncrypted;
    summary.pressureLevel = kernel.pressureLevel;
    const auto sparse = jelkDetectMountedVellamySparseDisks(sources);
    summary.mountedSparseDiskCount = sparse.count;
    summary.sparseDiskVirtualBytes = sparse.capacityBytes;
    summary.sparseDiskActualBytes = sparse.usedBytes;
    summary.sparseDiskNames = sparse.names;
    return summary;
}
