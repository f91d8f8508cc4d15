// What the desktop app costs the machine while the user does nothing, and how that grows with the policy:
// - the real studio window on Live Radar, polling a capture source that keeps returning the same connections, for
//   20 seconds: the CPU the whole process takes, as a fraction of one core;
// - one poll of the studio (capture through the live socket monitor over a fixed socket table, then the pipeline)
//   with 100,000 effective rules against the same poll with 100;
// - the main thread's time for a capture that changes rule hit counts while the Rules tab is on screen, with 30,000
//   rules against 300.
// Built only with the desktop app (it needs Qt). Runs on the offscreen platform unless another one is set.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixApp/Views/RulesAndProfilesTabView.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/CodeSignatureInspector.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "Support/BlocklistRules.h"
#include "Support/EventLoop.h"
#include "Support/Goal.h"
#include "Support/Measuring.h"
#include "Support/OfflineMonitor.h"
#include "Support/ScratchFolder.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// `count` user rules as a blocklist import brings them: deny rules for domain suffixes no capture here reaches.
BrixPolicySnapshot policyWithRules(std::size_t count) {
    BrixPolicySnapshot policy = BrixStoreService::defaultSnapshot();
    policy.rules.reserve(policy.rules.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        policy.rules.push_back(blocklistRule(i));
    }
    return policy;
}

// The sample desktop's connections, every one already decided (nothing waits for an answer).
std::vector<BrixConnectionFlow> decidedSampleFlows() {
    std::vector<BrixConnectionFlow> flows = BrixStudioFixture::sampleFlows();
    for (BrixConnectionFlow& flow : flows) {
        if (flow.verdict.isPending()) {
            flow.verdict = ConnectionVerdict::silentAllowed();
        }
    }
    return flows;
}

void measureIdle() {
    BrixStudioFixture::Options options;
    options.adjust = [](BrixStudioEnvironment& environment) {
        // Real threads and timers: the app polls on its own, every two seconds.
        environment.backgroundQueue = std::make_shared<BrixThreadPoolWorkQueue>(2);
        environment.storeQueue = std::make_shared<BrixThreadPoolWorkQueue>(1);
        environment.makeTimer = makeQtStudioTimer;
        environment.clock = jelk::systemNow;
    };
    BrixStudioFixture fixture(options);
    fixture.captureSource().setFlows(decidedSampleFlows());
    BrixStudioViewModel& vm = fixture.viewModel();
    vm.setSelectedTab(BrixStudioTab::liveRadar);
    MainBrixStudioView window(vm);
    window.resize(1280, 860);
    window.show();
    vm.startServices();
    // The first captures, the first paint and the caches settle.
    runEventsFor(std::chrono::seconds(5));
    const int capturesBefore = fixture.captureSource().captureCount();
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    runEventsFor(std::chrono::seconds(20));
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    vm.prepareForTermination();
    std::printf("idle studio on Live Radar: %.1f ms of CPU over %.1f s, %d captures\n", cpu * 1000, wall,
                fixture.captureSource().captureCount() - capturesBefore);
    printGoal("app_idle_cpu_live_radar", cpu / wall, "<=", 0.02);
}

constexpr std::size_t socketCount = 1000;

// The same sockets at every sampling: 40 processes to 300 addresses (documentation and private ranges only).
class FixedSampler final : public SocketSampling {
public:
    std::optional<SocketSample> sample() override {
        SocketSample sample;
        sample.records.reserve(socketCount);
        for (std::size_t i = 0; i < socketCount; ++i) {
            const auto process = static_cast<std::int32_t>(i % 40);
            RawSocketRecord record;
            record.pid = 3'000'000 + process; // no such process: names come from the socket table
            record.commandName = "app" + std::to_string(process);
            record.transportProtocol = BrixTransportProtocol::tcp;
            record.localAddress = "10.0.0.2";
            record.localPort = static_cast<std::int64_t>(40000 + i);
            record.remoteIP = (i % 2 == 0 ? "192.0.2." : "198.51.100.") + std::to_string(i % 150 + 1);
            record.remotePort = 443;
            record.socketState = "ESTABLISHED";
            sample.records.push_back(std::move(record));
        }
        return sample;
    }
};

// A studio polling the fixed sockets through the live socket monitor, with `ruleCount` user rules.
class PollingStudio {
public:
    explicit PollingStudio(std::size_t ruleCount) : fixture_(options(ruleCount)) {}

    // CPU seconds of one poll: capture, pipeline, store work.
    double poll() {
        const double start = cpuSeconds(RUSAGE_SELF);
        fixture_.viewModel().refreshLiveSnapshot();
        fixture_.settle();
        return cpuSeconds(RUSAGE_SELF) - start;
    }

private:
    static BrixStudioFixture::Options options(std::size_t ruleCount) {
        auto monitor = std::make_shared<LiveSocketMonitorService>(
            std::make_shared<CodeSignatureInspector>(), offlineMonitorOptions(std::make_shared<FixedSampler>()));
        BrixStudioFixture::Options options;
        options.policy = policyWithRules(ruleCount);
        options.adjust = [monitor](BrixStudioEnvironment& environment) {
            environment.captureSource = std::make_shared<BrixLiveSocketCaptureSource>(monitor);
            environment.clock = jelk::systemNow;
        };
        return options;
    }

    BrixStudioFixture fixture_;
};

// The median CPU of one poll with 100,000 rules and with 100, after three warm polls each, the two studios polling
// in turn.
void measurePollCost() {
    PollingStudio small(100);
    PollingStudio large(100'000);
    const auto [smallCost, largeCost] = mediansInTurn(
        3, 30, [&] { return small.poll(); }, [&] { return large.poll(); });
    std::printf("one poll at %zu sockets (median CPU): %.2f ms with 100 rules, %.2f ms with 100,000\n", socketCount,
                smallCost * 1000, largeCost * 1000);
    printGoal("app_poll_cpu_100k_over_100", largeCost / smallCost, "<=", 1.5);
}

// A studio whose Rules tab is on screen and drawn, with `ruleCount` user rules, where twenty rules near the top of
// the list match, each by a connection of its own.
class RulesTabStudio {
public:
    explicit RulesTabStudio(std::size_t ruleCount)
        : fixture_(options(ruleCount)), tab_(fixture_.viewModel(), QColor(40, 200, 160)),
          matched_(fixture_.viewModel().rules().begin(), fixture_.viewModel().rules().begin() + 20) {
        tab_.resize(1280, 860);
        tab_.show();
        QApplication::processEvents();
    }

    // Main-thread CPU seconds of one capture that records new connections matching the rules (their hit counts
    // change), the tab drawn again.
    double capture() {
        const double start = cpuSeconds(RUSAGE_THREAD);
        std::vector<BrixConnectionFlow> flows;
        for (std::size_t i = 0; i < matched_.size(); ++i) {
            flows.push_back(
                BrixStudioFixture::flow({.pid = static_cast<std::int32_t>(100 + i),
                                         .remotePort = port_,
                                         .verdict = ConnectionVerdict::denied(matched_[i].id, matched_[i].name)}));
        }
        ++port_; // new connections: new audit events, new hits
        fixture_.captureFlows(std::move(flows));
        QApplication::processEvents();
        return cpuSeconds(RUSAGE_THREAD) - start;
    }

private:
    static BrixStudioFixture::Options options(std::size_t ruleCount) {
        BrixStudioFixture::Options options;
        options.policy = policyWithRules(ruleCount);
        return options;
    }

    BrixStudioFixture fixture_;
    RulesAndProfilesTabView tab_;
    std::vector<BrixRule> matched_;
    int port_ = 1000;
};

// The median main-thread CPU of such a capture with 30,000 rules and with 300, after two warm captures each, the
// two studios capturing in turn (as the polls above).
void measureRulesTab() {
    RulesTabStudio small(300);
    RulesTabStudio large(30'000);
    const auto [smallCost, largeCost] = mediansInTurn(
        2, 40, [&] { return small.capture(); }, [&] { return large.capture(); });
    std::printf("rules tab, capture with new hits (median main-thread CPU): %.2f ms at 300 rules, %.2f ms at 30,000\n",
                smallCost * 1000, largeCost * 1000);
    printGoal("rules_tab_refresh_30k_over_300", largeCost / smallCost, "<=", 1.5);
}

} // namespace

int main(int argc, char** argv) {
    // A home of its own: nothing read from or written to the user's.
    const ScratchHome home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // "--only=idle" (or poll, rules) runs one measurement, for a profiler.
    const QString only = argc > 1 && QString(argv[1]).startsWith("--only=") ? QString(argv[1]).mid(7) : QString();
    if (only.isEmpty() || only == "poll") {
        measurePollCost();
    }
    if (only.isEmpty() || only == "rules") {
        measureRulesTab();
    }
    if (only.isEmpty() || only == "idle") {
        measureIdle();
    }
    return 0;
}
