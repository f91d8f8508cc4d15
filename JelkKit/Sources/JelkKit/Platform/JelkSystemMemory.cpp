/*
 * Gathers memory, swap, pressure and volume figures from kernel text files, sysconf and statvfs.
 * The kernel file readers take a root directory and resolve their paths below it, so a directory
 * tree with the same layout can stand in for the live system. readKernelMemoryAndSwap parses
 * meminfo once, shares the resulting map with the lookups that need it, then adds zswap and zram
 * use, swap encryption and a pressure level. A missing or unreadable source turns into an empty
 * value, a zero or a default level. No state is kept between calls.
 */
#include "JelkKit/Platform/JelkSystemMemory.h"

#include "JelkKit/Utilities/JelkFileIO.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A path of the live system ("/proc/meminfo") below the given root.
fs::path under(const fs::path& root, const fs::path& absolute) {
    // The leading slash has to go: joining an absolute path with operator/ would discard the root
    // and read the live system instead.
    return root / absolute.relative_path();
}

// Overflow in either direction yields the largest value, which suits only non-negative factors.
std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return product;
}

// Reads a leading decimal number and ignores what follows it, so "12abc" gives 12. Leading blanks,
// a plus sign, empty text and out-of-range numbers give nullopt.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

// "MemTotal:       16309700 kB" → {"MemTotal", bytes}. Lines without a number are skipped.
std::map<std::string, std::int64_t, std::less<>> parseMeminfo(const std::string& text) {
    std::map<std::string, std::int64_t, std::less<>> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(colon + 1));
        std::string number;
        std::string unit;
        rest >> number >> unit;
        const auto value = parseInteger(number);
        if (!value || *value < 0) {
            continue;
        }
        // A line without a unit leaves `unit` empty and its value is stored as a plain number.
        // With "kB", 16309700 becomes 16701132800 bytes. A repeated key keeps its last value.
        values[line.substr(0, colon)] = unit == "kB" ? saturatingMultiply(*value, 1024) : *value;
    }
    return values;
}

std::optional<std::int64_t> lookup(const std::map<std::string, std::int64_t, std::less<>>& values,
                                   std::string_view key) {
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> readText(const fs::path& path) {
    return JelkFileIO::readFile(path);
}

// Gives an empty string for a missing file, which callers treat like a file without a usable
// value: it parses as no number and matches no prefix.
std::string firstLineTrimmed(const fs::path& path) {
    auto text = readText(path).value_or("");
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Sums the third mm_stat figure, the memory the device really occupies, over the zram devices. A
// device whose file is absent or has fewer than three numbers adds nothing.
std::int64_t zramMemoryInUse(const fs::path& root) {
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(under(root, "/sys/block"), error)) {
        if (entry.path().filename().string().rfind("zram", 0) != 0) {
            continue;
        }
        // orig_data_size compr_data_size mem_used_total mem_limit mem_used_max same_pages ...
        std::istringstream figures(readText(entry.path() / "mm_stat").value_or(""));
        std::int64_t original = 0;
        std::int64_t compressed = 0;
        std::int64_t used = 0;
        if (figures >> original >> compressed >> used && used > 0) {
            total = std::min(total + used, std::numeric_limits<std::int64_t>::max() / 2);
        }
    }
    return total;
}

std::int64_t zswapPoolBytes(const fs::path& root, const std::map<std::string, std::int64_t, std::less<>>& meminfo) {
    // A "Zswap" line settles the matter even when it says 0; debugfs is consulted only when the
    // line is absent.
    if (const auto pool = lookup(meminfo, "Zswap")) {
        return *pool;
    }
    // Kernels before 5.19 show the pool only in debugfs (readable by root).
    return parseInteger(firstLineTrimmed(under(root, "/sys/kernel/debug/zswap/pool_total_size"))).value_or(0);
}

// The kernel escapes blanks and backslashes in /proc/swaps as three octal digits ("\040").
std::string unescapeOctal(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto isOctal = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };
        if (text[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            // The digits weigh 64, 8 and 1: "\040" gives 0 + 32 + 0 = 32, a blank, and "\134"
            // gives 64 + 24 + 4 = 92, a backslash. A decoded backslash is not examined again,
            // because the index moves past the whole escape.
            result += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            result += text[i];
        }
    }
    return result;
}

// A block device whose data never reaches a disk in the clear: a zram device, a dm-crypt mapping, or a
// device-mapper device all of whose underlying devices are such (LVM on LUKS).
bool isEncryptedBlockDevice(const fs::path& root, const std::string& name, int depth = 0) {
    // An empty name is how blockDeviceHoldingFile reports failure, so an unidentified device
    // counts as unencrypted. The name becomes a path component below, hence the refusal of "." and
    // "..". The depth limit ends the recursion over stacked devices.
    if (name.empty() || name == "." || name == ".." || depth > 8) {
        return false;
    }
    if (name.rfind("zram", 0) == 0) {
        return true;
    }
    const auto device = under(root, "/sys/class/block") / name;
    if (firstLineTrimmed(device / "dm" / "uuid").rfind("CRYPT-", 0) == 0) {
        return true;
    }
    std::error_code error;
    // Stays false when there are no underlying devices, so a plain disk or partition is not taken
    // for encrypted merely because no slave failed the test.
    bool any = false;
    for (const auto& slave : fs::directory_iterator(device / "slaves", error)) {
        if (!isEncryptedBlockDevice(root, slave.path().filename().string(), depth + 1)) {
            return false;
        }
        any = true;
    }
    return any;
}

// The block device name behind a device node of /proc/swaps: the node's name, or where its link points
// (/dev/mapper/cryptswap → ../dm-1).
std::string blockDeviceName(const fs::path& root, const fs::path& node) {
    const auto local = under(root, node);
    std::error_code error;
    if (fs::is_symlink(local, error)) {
        const auto target = fs::read_symlink(local, error);
        if (!error) {
            // Only the last component counts, since sysfs lists devices by kernel name: "../dm-1"
            // gives "dm-1", while "cryptswap" would not be found there.
            return target.filename().string();
        }
    }
    return node.filename().string();
}

// The block device that holds a swap file, through its st_dev and /sys/dev/block/MAJOR:MINOR.
std::string blockDeviceHoldingFile(const fs::path& root, const fs::path& file) {
    struct stat info {};
    if (::stat(under(root, file).c_str(), &info) != 0) {
        return {};
    }
    const auto link =
        under(root, "/sys/dev/block") / (std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev)));
    std::error_code error;
    const auto target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

// Distinguishes "cannot tell" (nullopt, the list is unreadable) from an answer. A list with only
// its header gives true, and the first unencrypted area decides for false.
std::optional<bool> everySwapAreaEncrypted(const fs::path& root) {
    const auto swaps = readText(under(root, "/proc/swaps"));
    if (!swaps) {
        return std::nullopt;
    }
    std::istringstream lines(*swaps);
    std::string line;
    std::getline(lines, line); // header: Filename Type Size Used Priority
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string escapedPath;
        std::string type;
        if (!(fields >> escapedPath >> type)) {
            continue;
        }
        const fs::path path = unescapeOctal(escapedPath);
        // A swap file has no device node of its own, so the device below its file system is
        // examined; other types are listed by their node.
        const std::string name = type == "file" ? blockDeviceHoldingFile(root, path) : blockDeviceName(root, path);
        if (!isEncryptedBlockDevice(root, name)) {
            return false;
        }
    }
    return true;
}

std::optional<double> pressureAverage10(const std::string& text, std::string_view kind) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The blank after the kind makes the whole first word match, not just its beginning.
        if (line.rfind(std::string(kind) + " ", 0) != 0) {
            continue;
        }
        const auto at = line.find("avg10=");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        // The kernel writes "avg10=1.25" with a full stop whatever the locale; from_chars reads it the same way.
        const std::string_view number = std::string_view(line).substr(at + 6);
        double value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        return error != std::errc() || end == number.data() ? std::nullopt : std::optional(value);
    }
    return std::nullopt;
}

// "full" is tested first because it is the graver condition: full 3 with some 12 gives "warning",
// full 10 gives "critical" whatever some says. A missing file or figure counts as no pressure.
std::string pressureLevel(const fs::path& root) {
    const auto text = readText(under(root, "/proc/pressure/memory"));
    if (!text) {
        return "normal";
    }
    if (pressureAverage10(*text, "full").value_or(0) >= 10) {
        return "critical";
    }
    if (pressureAverage10(*text, "some").value_or(0) >= 10) {
        return "warning";
    }
    return "normal";
}

} // namespace

namespace JelkSystemMemory {

std::int64_t physicalMemoryBytes() {
    // sysconf reports failure as -1, which ends up as 0 bytes here.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return saturatingMultiply(pages, pageSize);
}

JelkKernelMemoryFigures readKernelMemoryAndSwap(const fs::path& systemRoot, std::int64_t physicalTotalBytes) {
    JelkKernelMemoryFigures figures;
    figures.physicalTotalBytes = physicalTotalBytes;
    const auto text = readText(under(systemRoot, "/proc/meminfo"));
    const auto meminfo = parseMeminfo(text.value_or(""));

    const auto total = lookup(meminfo, "MemTotal");
    const auto available = lookup(meminfo, "MemAvailable");
    // Without both lines, the used and compressed figures keep their defaults.
    if (total && available) {
        // The ceiling is the caller's total, not MemTotal, so usage never exceeds the total
        // reported beside it. Raising a negative total to 0 keeps the bounds in order, which
        // std::clamp requires.
        figures.physicalUsedBytes =
            std::clamp<std::int64_t>(*total - *available, 0, std::max<std::int64_t>(physicalTotalBytes, 0));
        figures.compressedBytes = zswapPoolBytes(systemRoot, meminfo) + zramMemoryInUse(systemRoot);
    }

    const auto swapTotal = lookup(meminfo, "SwapTotal");
    const auto swapFree = lookup(meminfo, "SwapFree");
    if (swapTotal && swapFree) {
        figures.swapTotalBytes = *swapTotal;
        figures.swapUsedBytes = std::max<std::int64_t>(*swapTotal - *swapFree, 0);
        const auto encrypted = everySwapAreaEncrypted(systemRoot);
        // When the swap list cannot be read, only a system with no swap at all is reported as
        // encrypted.
        figures.swapEncrypted = encrypted ? *encrypted : *swapTotal == 0;
    }

    figures.pressureLevel = pressureLevel(systemRoot);
    return figures;
}

std::optional<JelkVolumeCapacity> volumeCapacity(const fs::path& mountPoint) {
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // statvfs counts blocks in units of f_frsize, not f_bsize. The second figure uses f_bavail,
    // the space open to unprivileged users, which leaves out blocks reserved for root.
    const auto fragment = static_cast<std::int64_t>(info.f_frsize);
    return JelkVolumeCapacity{saturatingMultiply(static_cast<std::int64_t>(info.f_blocks), fragment),
                              saturatingMultiply(static_cast<std::int64_t>(info.f_bavail), fragment)};
}

fs::path defaultVolumesRoot() {
    std::string user;
    // Holds the strings that `entry` points to, so the name must be copied into `user` while the
    // buffer exists. If the lookup fails, for instance because the record does not fit, USER is
    // used instead.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        user = found->pw_name;
    } else if (const char* name = std::getenv("USER")) {
        user = name;
    }
    return fs::path("/run/media") / user;
}

} // namespace JelkSystemMemory
