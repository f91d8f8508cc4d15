/*
 * Tests the memory summary from its arithmetic up to the reading that the telemetry bus assembles.
 * The first tests fill the fields by hand; the later ones let a fake machine stand in for the
 * kernel files, the mounted volumes and their capacities, with a temporary home holding the disk
 * images and the configuration. The scan for sparse disks is tested alone first, then as the
 * fallback when no usable Vellamy status has been published. In the last test the order of steps
 * matters, because the first reading is the baseline that later ones are compared with.
 */
#include "JelkKit/System/JelkSuiteTelemetryBus.h"
#include "JelkKit/System/JelkVirtualMemorySummary.h"
#include "TestSupport/TemporaryHome.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// Creates missing parent directories and replaces a file already there. The stream is a temporary,
// so it is flushed and closed at the end of its statement and the content can be read back at
// once.
void put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// A machine with 16 GB of memory, 10 GB in use, 1 GB of swap with 0.5 GB used, and sparse-disk volumes whose sizes
// the test chooses.
struct FakeMachine {
    TestSupport::TemporaryDirectory root;
    // Keyed by the last component of the mount point, so "Volumes/Alpha" is looked up as "Alpha".
    std::map<std::string, JelkVolumeCapacity> volumes;

    FakeMachine() {
        // The kernel counts in units of 1024 bytes. 15625000 kB is exactly 16'000'000'000 bytes
        // and 5859375 kB is 6'000'000'000, which leaves 10 GB in use. The swap sizes do not divide
        // evenly, so they come out slightly below 1 GB and 0.5 GB.
        put(root.path() / "proc/meminfo", "MemTotal: 15625000 kB\nMemAvailable: 5859375 kB\n"
                                          "SwapTotal: 976562 kB\nSwapFree: 488281 kB\n");
        // Only the header line: no swap area is listed, although meminfo reports swap. This is why
        // the kernel's swap file count is expected to be 0.
        put(root.path() / "proc/swaps", "Filename Type Size Used Priority\n");
        fs::create_directories(root.path() / "Volumes");
    }

    // The capacity callback captures this object by pointer, so the machine must outlive the
    // returned sources and stay where it is. It looks into the map at call time, so a later mount
    // is seen as well.
    JelkVirtualMemorySources sources() {
        JelkVirtualMemorySources sources;
        sources.systemRoot = root.path();
        sources.volumesRoot = root.path() / "Volumes";
        sources.physicalMemoryBytes = [] { return std::int64_t{16'000'000'000}; };
        // A directory that was never given to mount() has no capacity, which stands for a volume
        // that cannot be measured.
        sources.volumeCapacity = [this](const fs::path& mountPoint) -> std::optional<JelkVolumeCapacity> {
            const auto found = volumes.find(mountPoint.filename().string());
            return found == volumes.end() ? std::nullopt : std::optional(found->second);
        };
        return sources;
    }

    // A volume needs both halves: the directory under Volumes and the capacity the callback
    // answers with. Mounting the same name again replaces its sizes.
    void mount(const std::string& name, std::int64_t total, std::int64_t available) {
        fs::create_directories(root.path() / "Volumes" / name);
        volumes[name] = {total, available};
    }
};

} // namespace

TEST(JelkVirtualMemorySummary, BadgeTextAndFigures) {
    JelkVirtualMemorySummary pool;
    pool.activeDiskPoolCount = 1;
    pool.diskPoolVirtualBytes = 2'000'000'000;
    pool.swapUsedBytes = 1'000'000;
    EXPECT_EQ(pool.compactBadgeText(), "Pool 2.00 GB + Swap 1.0 MB");

    // With no pool the badge shows used and total swap, even when nothing is used. The size is
    // decimal, hence 2.15 GB for 2^31 bytes.
    JelkVirtualMemorySummary swapOnly;
    swapOnly.swapTotalBytes = 2'147'483'648;
    EXPECT_EQ(swapOnly.compactBadgeText(), "Swap 0 B / 2.15 GB");
    EXPECT_EQ(JelkVirtualMemorySummary{}.compactBadgeText(), "");

    // The idle 1 GB of swap must not appear once a pool is there to show.
    JelkVirtualMemorySummary poolWithIdleSwap;
    poolWithIdleSwap.activeDiskPoolCount = 1;
    poolWithIdleSwap.diskPoolVirtualBytes = 1'000;
    poolWithIdleSwap.swapTotalBytes = 1'000'000'000;
    EXPECT_EQ(poolWithIdleSwap.compactBadgeText(), "Pool 1.0 KB");

    // Figures that contradict each other are held in range: 150 used of 100 gives 100 percent, and
    // a zero total gives 0 rather than a division by zero.
    JelkVirtualMemorySummary figures;
    figures.physicalTotalBytes = 100;
    figures.physicalUsedBytes = 150;
    EXPECT_EQ(figures.physicalUsedPercent(), 100);
    figures.physicalTotalBytes = 0;
    EXPECT_EQ(figures.physicalUsedPercent(), 0);
    // Use beyond the total raises the allocated figure too: 30 of swap plus 5 of RAM disk makes
    // 35, not 15.
    figures.swapTotalBytes = 10;
    figures.swapUsedBytes = 30;
    figures.mountedRAMDiskCount = 1;
    figures.ramDiskTotalBytes = 5;
    EXPECT_EQ(figures.totalVirtualAllocatedBytes(), 35);
    EXPECT_EQ(figures.totalVirtualUsedBytes(), 35);
    EXPECT_TRUE(figures.isVellamyVirtualExpansionActive());
}

TEST(JelkVirtualMemorySummary, UsageTextAndCompactToken) {
    EXPECT_EQ(JelkVirtualMemorySummary{}.virtualSpaceUsageText(), "0 B");
    EXPECT_EQ(JelkVirtualMemorySummary{}.compactVirtualUsedToken(), "0G");
    struct Case {
        std::int64_t swapUsed, swapTotal;
        const char* token;
    };
    // The first three cases show used space; the last two have none, so the token falls back to
    // the capacity. Below 1 GB it is written in M, below 10 GB with one decimal, and from there on
    // as whole G.
    for (const auto& c : std::vector<Case>{{150'000'000'000, 0, "150G"},
                                           {1'500'000'000, 0, "1.5G"},
                                           {250'000'000, 0, "250M"},
                                           {0, 12'000'000'000, "12G"},
                                           {0, 5'000'000'000, "5.0G"}}) {
        JelkVirtualMemorySummary summary;
        summary.swapUsedBytes = c.swapUsed;
        summary.swapTotalBytes = c.swapTotal;
        EXPECT_EQ(summary.compactVirtualUsedToken(), c.token);
    }
    // Used is 0.5 GB of swap, the whole 1 GB RAM disk and the 1 GB the pool really occupies on
    // disk, 2.5 GB in all. Capacity is 2 + 1 + 4 = 7 GB, where the pool counts with its virtual
    // size.
    JelkVirtualMemorySummary summary;
    summary.swapTotalBytes = 2'000'000'000;
    summary.swapUsedBytes = 500'000'000;
    summary.mountedRAMDiskCount = 1;
    summary.ramDiskTotalBytes = 1'000'000'000;
    summary.activeDiskPoolCount = 1;
    summary.diskPoolVirtualBytes = 4'000'000'000;
    summary.diskPoolActualDiskBytes = 1'000'000'000;
    summary.physicalUsedBytes = 8'000'000'000;
    EXPECT_EQ(summary.virtualSpaceUsageText(), "2.50 GB / 7.00 GB");
    // Swap is left out here: 4 GB of pool plus 1 GB of RAM disk.
    EXPECT_EQ(summary.totalVellamyVirtualCapacityBytes(), 5'000'000'000);
    // The 8 GB of physical memory in use plus the 2.5 GB of virtual space in use.
    EXPECT_EQ(summary.totalEffectiveUsedBytes(), 10'500'000'000);
    EXPECT_TRUE(summary.isSwapActive());
    EXPECT_FALSE(JelkVirtualMemorySummary{}.isSwapActive());
}

TEST(JelkVirtualMemorySummary, SparseDiskScanCountsEachMountedImageOnce) {
    TestSupport::TemporaryHome home;
    FakeMachine machine;
    const auto pools = home.home() / ".cache/Vellamy/Pools";
    const auto custom = home.home() / "custom pools";
    // Only Alpha should count. The hidden bundle and the text file are skipped even though volumes
    // called Hidden and Notes are mounted below, and Unmounted has no volume at all.
    for (const auto* entry : {"Alpha.sparsebundle", ".Hidden.sparsebundle", "Unmounted.sparsebundle", "Notes.txt"}) {
        fs::create_directories(pools / entry);
    }
    // The second Alpha must not be counted again, and Beta shows that the extension is matched
    // without regard to case.
    fs::create_directories(custom / "Alpha.sparsebundle");
    fs::create_directories(custom / "Beta.SPARSEBUNDLE");
    machine.mount("Alpha", 10'000'000'000, 4'000'000'000);
    machine.mount("Beta", 1'000'000'000, 3'000'000'000); // more available than total: nothing used
    // One byte each, fully used, so counting either by mistake would show up in the exact sums
    // below.
    machine.mount("Hidden", 1, 0);
    machine.mount("Notes", 1, 0);

    // No configuration exists yet, so only the default pool directory contributes. Used is total
    // minus available: 10 GB - 4 GB = 6 GB.
    auto disks = jelkDetectMountedVellamySparseDisks(machine.sources());
    EXPECT_EQ(disks.count, 1);
    EXPECT_EQ(disks.capacityBytes, 10'000'000'000);
    EXPECT_EQ(disks.usedBytes, 6'000'000'000);
    EXPECT_EQ(disks.names, std::vector<std::string>{"Alpha"});

    // A custom directory made of blanks counts as not set, and the result stays at one disk.
    put(home.dataHome() / "Vellamy/config.json", "{\"customPoolDirectory\": \"   \"}");
    EXPECT_EQ(jelkDetectMountedVellamySparseDisks(machine.sources()).count, 1);

    // The leading blank and the trailing JSON newline escape are trimmed from the path, while the
    // blank inside "custom pools" has to survive.
    put(home.dataHome() / "Vellamy/config.json", "{\"customPoolDirectory\": \" " + custom.string() + "\\n\"}");
    disks = jelkDetectMountedVellamySparseDisks(machine.sources());
    EXPECT_EQ(disks.count, 2);
    // 10 GB of Alpha, taken once, plus 1 GB of Beta. Beta adds nothing to the used figure, where 1
    // GB - 3 GB would otherwise pull the sum down to 4 GB.
    EXPECT_EQ(disks.capacityBytes, 11'000'000'000);
    EXPECT_EQ(disks.usedBytes, 6'000'000'000);
    EXPECT_EQ(disks.names, (std::vector<std::string>{"Alpha", "Beta"}));
}

TEST(JelkVirtualMemorySummary, MergesAFreshVellamyStatusElseScans) {
    TestSupport::TemporaryHome home;
    FakeMachine machine;
    fs::create_directories(home.home() / ".cache/Vellamy/Pools/Alpha.sparsebundle");
    machine.mount("Alpha", 10'000'000'000, 4'000'000'000);
    JelkSuiteTelemetryBus bus(home.home() / "telemetry");
    // A whole second, so the timestamps derived from it have no fraction to lose and the ages
    // tested are exactly 18 and 18.5 seconds.
    const auto now = jelkTruncatedToSeconds(jelk::systemNow());

    // Nothing has been published yet, so this reading comes from the fake kernel files and the
    // scan alone. It serves as the baseline for both fallback checks further down.
    const auto kernelOnly = bus.readVirtualMemorySummary(now, machine.sources());
    EXPECT_EQ(kernelOnly.physicalTotalBytes, 16'000'000'000);
    EXPECT_EQ(kernelOnly.physicalUsedBytes, 10'000'000'000);
    // 976562 * 1024; the used figure below is (976562 - 488281) * 1024.
    EXPECT_EQ(kernelOnly.swapTotalBytes, 999'999'488);
    EXPECT_EQ(kernelOnly.swapUsedBytes, 499'999'744);
    EXPECT_EQ(kernelOnly.swapFileCount, 0);
    EXPECT_TRUE(kernelOnly.swapEncrypted); // no swap area is listed
    EXPECT_EQ(kernelOnly.pressureLevel, "normal");
    EXPECT_FALSE(kernelOnly.isVellamyRunning);
    EXPECT_EQ(kernelOnly.sparseDiskNames, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(kernelOnly.sparseDiskActualBytes, 6'000'000'000);

    VellamyLiveStatus status;
    // The test's own pid belongs to a process that certainly exists. The last step repeats the
    // publishing with pid 0.
    status.senderPID = static_cast<std::int32_t>(::getpid());
    status.physicalTotalBytes = 0; // keeps the kernel's
    status.physicalUsedBytes = 12'000'000'000;
    status.swapTotalBytes = 2'000'000'000;
    // Far below the kernel's figure, which the merged summary is expected to keep. The swap total
    // above exceeds the kernel's and is taken over.
    status.swapUsedBytes = 100;
    status.swapFileCount = 3;
    status.pressureLevel = "elevated";
    status.activeDiskPoolCount = 1;
    status.diskPoolNames = {"Pool"};
    status.frozenPIDs = {99};
    status.usedPercent = 75;

    // Exactly 18 seconds old still counts as fresh.
    status.timestamp = now - 18s;
    bus.publishVellamyStatus(status, false);
    const auto merged = bus.readVirtualMemorySummary(now, machine.sources());
    EXPECT_TRUE(merged.isVellamyRunning);
    EXPECT_EQ(merged.physicalTotalBytes, 16'000'000'000);
    EXPECT_EQ(merged.physicalUsedBytes, 12'000'000'000);
    EXPECT_EQ(merged.swapTotalBytes, 2'000'000'000);
    EXPECT_EQ(merged.swapUsedBytes, 499'999'744);
    EXPECT_EQ(merged.swapFileCount, 3);
    EXPECT_FALSE(merged.swapEncrypted);
    EXPECT_EQ(merged.pressureLevel, "elevated");
    EXPECT_EQ(merged.diskPoolNames, std::vector<std::string>{"Pool"});
    EXPECT_TRUE(merged.sparseDiskNames.empty()); // Vellamy's word, not the scan's
    EXPECT_EQ(merged.frozenPIDs, std::vector<std::int32_t>{99});

    // 18.5 seconds old: stale, so the scan decides the sparse-disk figures again.
    EXPECT_EQ(bus.readVirtualMemorySummary(now + 500ms, machine.sources()), kernelOnly);

    // With a current timestamp, age can no longer be the reason for refusing the status; only the
    // pid of 0 is left.
    status.timestamp = now;
    status.senderPID = 0;
    bus.publishVellamyStatus(status, false);
    EXPECT_EQ(bus.readVirtualMemorySummary(now, machine.sources()), kernelOnly);
}
