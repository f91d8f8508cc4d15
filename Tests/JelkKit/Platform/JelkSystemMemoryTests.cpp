/*
 * Compares memory and swap figures read from the kernel's text files with known ones. Small proc
 * and sys trees written into a temporary folder cover the fixed cases, a swap file is traced to
 * its device, and the running machine is checked against free(1). The reader takes the root of the
 * tree and the physical total as arguments, so the same call serves a fixture folder and "/".
 * Fixture texts are in kB while the figures are in bytes, hence the factor 1024 in the expected
 * values.
 */
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Platform/JelkSystemMemory.h"
#include "TestSupport/TemporaryHome.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

void put(const fs::path& root, const std::string& relative, const std::string& content) {
    const auto path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// create_symlink does not need its target to exist, and a relative target counts from the folder
// of the link, not from the root of the tree.
void link(const fs::path& root, const std::string& relative, const std::string& target) {
    const auto path = root / relative;
    fs::create_directories(path.parent_path());
    fs::create_symlink(target, path);
}

// MemFree is fixed at 1000 kB, so a reader that used it in place of MemAvailable would give a
// wrong result: 16,000,000 − 1,000 instead of 16,000,000 − 6,000,000. The extra text goes in as it
// is and has to end with its own line feed.
std::string meminfo(long totalKB, long availableKB, long swapTotalKB, long swapFreeKB, const std::string& extra = "") {
    std::ostringstream text;
    text << "MemTotal:       " << totalKB << " kB\nMemFree:          1000 kB\nMemAvailable:   " << availableKB
         << " kB\n"
         << extra << "SwapTotal:      " << swapTotalKB << " kB\nSwapFree:       " << swapFreeKB << " kB\n";
    return text.str();
}

const std::string swapsHeader = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

std::string psi(double some, double full) {
    std::ostringstream text;
    text << "some avg10=" << some << " avg60=0.00 avg300=0.00 total=1\nfull avg10=" << full
         << " avg60=0.00 avg300=0.00 total=1\n";
    return text.str();
}

} // namespace

// Each case builds a small proc/sys tree; physical memory is 16 GiB.
TEST(JelkSystemMemory, KernelFiguresFromFixtureTrees) {
    // 16 GiB is 17,179,869,184 bytes, more than the 16,000,000 kB (16,384,000,000 bytes) of
    // MemTotal, so the expected total shows that the argument is reported and not MemTotal.
    constexpr std::int64_t physical = 16LL << 30;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> build;
        JelkKernelMemoryFigures expected;
    };
    const std::vector<Case> cases = {
        {"plain swap partition, no PSI",
         [](const fs::path& root) {
             put(root, "proc/meminfo", meminfo(16'000'000, 6'000'000, 2'000'000, 1'500'000));
             put(root, "proc/swaps", swapsHeader + "/dev/vda2 partition 2000000 500000 -2\n");
             fs::create_directories(root / "sys/class/block/vda2");
         },
         {physical, 10'000'000LL * 1024, 0, 2'000'000LL * 1024, 500'000LL * 1024, false, "normal"}},
        {"zswap pool and zram swap",
         [](const fs::path& root) {
             put(root, "proc/meminfo", meminfo(16'000'000, 6'000'000, 4'000'000, 4'000'000, "Zswap:    100000 kB\n"));
             put(root, "proc/swaps", swapsHeader + "/dev/zram0 partition 4000000 0 100\n");
             // The 2,048,000 bytes held by zram are added to the Zswap figure, which is in kB:
             // 100,000 × 1024 + 2,048,000 = 104,448,000. Swap that lives only in zram counts as
             // encrypted.
             put(root, "sys/block/zram0/mm_stat", "4096000 1024000 2048000 0 2048000 0 0 0\n");
             put(root, "proc/pressure/memory", psi(12.5, 3));
         },
         {physical, 10'000'000LL * 1024, 100'000LL * 1024 + 2'048'000, 4'000'000LL * 1024, 0, true, "warning"}},
        {"dm-crypt mapping and LVM on LUKS",
         [](const fs::path& root) {
             put(root, "proc/meminfo", meminfo(16'000'000, 15'000'000, 3'000, 1'000));
             put(root, "proc/swaps",
                 swapsHeader + "/dev/mapper/cryptswap partition 2000 1000 -2\n" + "/dev/dm-2 partition 1000 1000 -3\n");
             // The list gives the mapper name, so the link is needed to get to dm-1, where the
             // CRYPT uuid lies.
             link(root, "dev/mapper/cryptswap", "../dm-1");
             put(root, "sys/class/block/dm-1/dm/uuid", "CRYPT-LUKS2-0f1e2d-cryptswap\n");
             put(root, "sys/class/block/dm-2/dm/uuid", "LVM-abcdef\n");
             // dm-2 has an LVM uuid itself and counts as encrypted only because the device below
             // it, dm-1, is.
             fs::create_directories(root / "sys/class/block/dm-2/slaves/dm-1");
             put(root, "proc/pressure/memory", psi(40, 10));
         },
         {physical, 1'000'000LL * 1024, 0, 3'000LL * 1024, 2'000LL * 1024, true, "critical"}},
        {"one clear area among encrypted ones",
         [](const fs::path& root) {
             put(root, "proc/meminfo", meminfo(16'000'000, 6'000'000, 3'000, 3'000));
             // zram0 passes but vda3 does not, and one clear area makes the whole answer false.
             // The encrypted dm-9 is not in the list and changes nothing.
             put(root, "proc/swaps", swapsHeader + "/dev/zram0 partition 1000 0 100\n/dev/vda3 partition 2000 0 -2\n");
             put(root, "sys/class/block/dm-9/dm/uuid", "CRYPT-LUKS2-x\n");
             fs::create_directories(root / "sys/class/block/vda3");
             put(root, "proc/pressure/memory", psi(9.99, 0));
         },
         {physical, 10'000'000LL * 1024, 0, 3'000LL * 1024, 0, false, "normal"}},
        {"LVM whose only underlying device is clear",
         [](const fs::path& root) {
             put(root, "proc/meminfo", meminfo(16'000'000, 6'000'000, 1'000, 1'000));
             put(root, "proc/swaps", swapsHeader + "/dev/dm-0 partition 1000 0 -2\n");
             put(root, "sys/class/block/dm-0/dm/uuid", "LVM-abcdef\n");
             fs::create_directories(root / "sys/class/block/dm-0/slaves/vda2");
         },
         {physical, 10'000'000LL * 1024, 0, 1'000LL * 1024, 0, false, "normal"}},
        {"no swap at all",
         [](const fs::path& root) {
             put(root, "proc/meminfo", meminfo(16'000'000, 6'000'000, 0, 0));
             // With no swap area nothing can be written in clear text, so the answer is true.
             put(root, "proc/swaps", swapsHeader);
         },
         {physical, 10'000'000LL * 1024, 0, 0, 0, true, "normal"}},
        {"used held to the physical total",
         [](const fs::path& root) { put(root, "proc/meminfo", meminfo(20'000'000, 0, 0, 0)); },
         {physical, physical, 0, 0, 0, true, "normal"}},
        {"no meminfo", [](const fs::path&) {}, {physical, 0, 0, 0, 0, true, "normal"}},
        {"swap exists but its list cannot be read",
         [](const fs::path& root) { put(root, "proc/meminfo", meminfo(16'000'000, 6'000'000, 1'000, 1'000)); },
         {physical, 10'000'000LL * 1024, 0, 1'000LL * 1024, 0, false, "normal"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TestSupport::TemporaryDirectory root;
        testCase.build(root.path());
        EXPECT_EQ(JelkSystemMemory::readKernelMemoryAndSwap(root.path(), physical), testCase.expected);
    }
}

// A swap file: its device comes from the file's st_dev; the kernel writes blanks in the path as \040.
TEST(JelkSystemMemory, SwapFileOnAnEncryptedDevice) {
    TestSupport::TemporaryDirectory root;
    put(root.path(), "proc/meminfo", meminfo(16'000'000, 6'000'000, 1'000, 1'000));
    put(root.path(), "proc/swaps", swapsHeader + "/swap\\040file file 1000 0 -2\n");
    put(root.path(), "swap file", "");
    struct stat info {};
    ASSERT_EQ(::stat((root.path() / "swap file").c_str(), &info), 0);
    const std::string device = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    // The target does not exist in the tree; its last part, dm-4, is what leads to
    // sys/class/block/dm-4.
    link(root.path(), "sys/dev/block/" + device, "../../devices/virtual/block/dm-4");
    // Without a dm/uuid for dm-4 the answer is false; the same tree with the uuid added gives
    // true, so the uuid alone decides.
    EXPECT_FALSE(JelkSystemMemory::readKernelMemoryAndSwap(root.path(), 1).swapEncrypted);
    put(root.path(), "sys/class/block/dm-4/dm/uuid", "CRYPT-PLAIN-swap\n");
    EXPECT_TRUE(JelkSystemMemory::readKernelMemoryAndSwap(root.path(), 1).swapEncrypted);
}

// On this machine, used memory and swap agree with free(1) (procps: used = total − available) within 1 %. Memory
// moves while free runs, so our figures are read before and after it and free's must lie within 1 % of that span.
TEST(JelkSystemMemory, LiveFiguresAgreeWithFree) {
    if (!fs::exists("/usr/bin/free")) {
        GTEST_SKIP() << "free(1) is not installed";
    }
    const auto before = JelkSystemMemory::readKernelMemoryAndSwap("/", JelkSystemMemory::physicalMemoryBytes());
    const auto output = JelkProcessRunner::run({.executable = "/usr/bin/free", .arguments = {"-b"}}).stdoutString();
    const auto after = JelkSystemMemory::readKernelMemoryAndSwap("/", JelkSystemMemory::physicalMemoryBytes());
    std::istringstream lines(output);
    std::string line;
    // The start value −1 differs from a real zero: if free printed nothing, the checks below fail,
    // while a machine without swap passes with 0.
    std::int64_t memTotal = -1, memUsed = -1, swapTotal = -1, swapUsed = -1;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string label;
        fields >> label;
        if (label == "Mem:") {
            fields >> memTotal >> memUsed;
        } else if (label == "Swap:") {
            fields >> swapTotal >> swapUsed;
        }
    }
    ASSERT_GT(memTotal, 0) << output;
    ASSERT_GE(swapTotal, 0) << output;
    // The slack is 1 % of free's value: 8,000,000,000 bytes allow 80,000,000 on each side of the
    // span. Below 100 the integer division gives 0, so an unused swap has to lie within the span
    // itself.
    const auto agrees = [](std::int64_t theirs, std::int64_t ours1, std::int64_t ours2) {
        const auto slack = theirs / 100;
        return theirs >= std::min(ours1, ours2) - slack && theirs <= std::max(ours1, ours2) + slack;
    };
    EXPECT_TRUE(agrees(memTotal, before.physicalTotalBytes, after.physicalTotalBytes)) << output;
    EXPECT_TRUE(agrees(memUsed, before.physicalUsedBytes, after.physicalUsedBytes))
        << output << before.physicalUsedBytes << " / " << after.physicalUsedBytes;
    EXPECT_TRUE(agrees(swapTotal, before.swapTotalBytes, after.swapTotalBytes)) << output;
    EXPECT_TRUE(agrees(swapUsed, before.swapUsedBytes, after.swapUsedBytes))
        << output << before.swapUsedBytes << " / " << after.swapUsedBytes;
}
