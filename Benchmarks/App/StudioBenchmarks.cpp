// The studio view model's per-capture pipeline (sort, applications, prompts, audit, statistics, filtered lists,
// preview) against the capture itself, on the same 2,000 connections; and whether memory creeps over 1,000
// captures. Built only with the desktop app (it needs QtCore).

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/CodeSignatureInspector.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "Support/Goal.h"
#include "Support/Measuring.h"
#include "Support/OfflineMonitor.h"
#include "Support/ScratchFolder.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t flowCount = 2000;

// Sockets of 60 processes to 400 addresses (documentation and private ranges only); `round` moves a twentieth of
// them to another remote port, as connections come and go on a live machine.
class ChangingSampler final : public SocketSampling {
public:
    std::optional<SocketSample> sample() override {
        SocketSample sample;
        sample.records.reserve(flowCount);
        for (std::size_t i = 0; i < flowCount; ++i) {
            const auto process = static_cast<std::int32_t>(i % 60);
            RawSocketRecord record;
            record.pid = 3'000'000 + process; // no such process: names come from the socket table
            record.commandName = "app" + std::to_string(process);
            record.transportProtocol = i % 7 == 0 ? BrixTransportProtocol::udp : BrixTransportProtocol::tcp;
            record.localAddress = "10.0.0.2";
            record.localPort = static_cast<std::int64_t>(40000 + i);
            record.remoteIP = address(i % 400);
            const bool moved = (i + round) % 20 == 0;
            record.remotePort = moved ? 8000 + static_cast<std::int64_t>(round % 50) : (i % 3 == 0 ? 80 : 443);
            record.socketState = "ESTABLISHED";
            record.direction = i % 50 == 0 ? BrixRuleDirection::inbound : BrixRuleDirection::outbound;
            sample.records.push_back(std::move(record));
        }
        return sample;
    }
    static std::string address(std::size_t n) {
        switch (n % 4) {
        case 0:
            return "192.0.2." + std::to_string(n % 250 + 1);
        case 1:
            return "198.51.100." + std::to_string(n % 250 + 1);
        case 2:
            return "203.0.113." + std::to_string(n % 250 + 1);
        default:
            return "10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
        }
    }
    std::size_t round = 0;
};

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    std::int64_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

struct Bench {
    std::shared_ptr<ChangingSampler> sampler = std::make_shared<ChangingSampler>();
    std::unique_ptr<LiveSocketMonitorService> monitor;
    std::unique_ptr<BrixStudioFixture> fixture;
    std::vector<BrixRule> rules;

    Bench() {
        monitor = std::make_unique<LiveSocketMonitorService>(std::make_shared<CodeSignatureInspector>(),
                                                             offlineMonitorOptions(sampler));
        fixture = std::make_unique<BrixStudioFixture>();
        BrixStudioViewModel& vm = fixture->viewModel();
        rules = vm.effectiveRules();
        // Warm: reverse names cached, sort keys and compiled rules made.
        for (int i = 0; i < 3; ++i) {
            capture();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        pipeline(capture());
    }

    // As in the desktop app, the capture a newer one replaced goes back to the monitor as storage, its order to be
    // kept.
    std::vector<BrixConnectionFlow> capture() {
        sampler->round += 1;
        monitor->recycleFlows(fixture->captureSource().takeRecycledFlows(), true);
        BrixStudioViewModel& vm = fixture->viewModel();
        return monitor->captureLiveFlows(rules, vm.settings(), vm.activeProfile(), jelk::systemNow());
    }

    // What the studio does with one capture (including its background and store work), and what its lists cost
    // the views once, read with the filters in force.
    void pipeline(std::vector<BrixConnectionFlow> flows) {
        fixture->captureHandedOver(std::move(flows));
        BrixStudioViewModel& vm = fixture->viewModel();
        volatile std::size_t sink = vm.filteredLiveFlows().size() + vm.filteredRules().size() +
                                    vm.filteredAuditEvents().size() + vm.unblockedTrackerFlows().size();
        (void)sink;
    }
};

void measurePipeline() {
    Bench bench;
    std::vector<double> captures;
    std::vector<double> pipelines;
    std::vector<double> ratios;
    for (int run = 0; run < 60; ++run) {
        const auto start = Clock::now();
        std::vector<BrixConnectionFlow> flows = bench.capture();
        const auto captured = Clock::now();
        bench.pipeline(std::move(flows));
        const auto done = Clock::now();
        captures.push_back(std::chrono::duration<double>(captured - start).count());
        pipelines.push_back(std::chrono::duration<double>(done - captured).count());
        // Each pipeline against the capture just before it: the machine's load changes both alike.
        ratios.push_back(pipelines.back() / captures.back());
    }
    std::printf("studio at %zu flows: capture %.2f ms, pipeline %.2f ms (medians)\n", flowCount,
                median(captures) * 1000, median(pipelines) * 1000);
    printGoal("studio_pipeline_over_capture_2k", median(ratios), "<=", 0.5);
}

void measureMemory() {
    Bench bench;
    std::int64_t after100 = 0;
    for (int run = 1; run <= 1000; ++run) {
        bench.pipeline(bench.capture());
        if (run == 100) {
            after100 = residentBytes();
        }
    }
    const std::int64_t after1000 = residentBytes();
    std::printf("resident memory: %.1f MiB after 100 captures, %.1f MiB after 1000\n", after100 / 1048576.0,
                after1000 / 1048576.0);
    printGoal("studio_rss_growth_1000_captures", static_cast<double>(after1000) / static_cast<double>(after100),
              "<=", 1.05);
}

} // namespace

int main(int argc, char** argv) {
    // A home of its own: the studio's log and language preference never touch the user's.
    const ScratchHome home;
    QCoreApplication application(argc, argv);
    measurePipeline();
    measureMemory();
    return 0;
}
