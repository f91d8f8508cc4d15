#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The kernel's memory picture on Linux, and the size of mounted volumes. Every reader takes the folder that holds
// "proc" and "sys" ("/" on a live system) so that tests can hand it a fixture tree. Stateless; runs on the calling
// thread; never throws: what cannot be read takes the fallback named below.
struct JelkKernelMemoryFigures {
    std::int64_t physicalTotalBytes = 0;
    // MemTotal − MemAvailable of /proc/meminfo, at most physicalTotalBytes; 0 when meminfo cannot be read.
    std::int64_t physicalUsedBytes = 0;
    // Memory that holds compressed pages: the zswap pool ("Zswap" of meminfo, else debugfs pool_total_size) plus
    // each zram device's memory in use (third figure of its mm_stat); 0 when meminfo cannot be read.
    std::int64_t compressedBytes = 0;
    // SwapTotal and SwapTotal − SwapFree of meminfo; 0 and 0 when meminfo has no swap lines.
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    // True when every swap area of /proc/swaps lives in memory (zram) or on dm-crypt, directly or below other
    // device-mapper layers (LVM on LUKS). No swap area at all counts as encrypted (nothing reaches a disk in the
    // clear), and so does a failed swap reading; a swap list that cannot be read while swap exists does not.
    bool swapEncrypted = true;
    // From /proc/pressure/memory: "critical" when full avg10 ≥ 10, "warning" when some avg10 ≥ 10, else "normal"
    // (also without PSI).
    std::string pressureLevel = "normal";

    bool operator==(const JelkKernelMemoryFigures&) const = default;
};

struct JelkVolumeCapacity {
    std::optional<std::int64_t> totalBytes;
    // Space available to an unprivileged user (statvfs f_bavail).
    std::optional<std::int64_t> availableBytes;
};

namespace JelkSystemMemory {

// The machine's physical memory: sysconf pages × page size.
std::int64_t physicalMemoryBytes();

JelkKernelMemoryFigures readKernelMemoryAndSwap(const std::filesystem::path& systemRoot,
                                                std::int64_t physicalTotalBytes);

// statvfs of the folder; nothing when it cannot be examined.
std::optional<JelkVolumeCapacity> volumeCapacity(const std::filesystem::path& mountPoint);

// Where the desktop mounts removable and image volumes for this user: /run/media/<user name>.
std::filesystem::path defaultVolumesRoot();

} // namespace JelkSystemMemory
