// The live list's model: applying a capture in place against building the model from nothing, on 2,000
// connections of which a twentieth changed (half of them new rates, half of them replaced by other sockets).
// Built only with the desktop app (it needs Qt).

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "Support/Goal.h"
#include "Support/ScratchFolder.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int flowCount = 2000;

// Sockets of 60 processes; `variant` 1 changes every twentieth flow: the even ones get new rates, the odd ones
// another remote port (a new socket in the same place of the list).
std::vector<BrixConnectionFlow> capture(int variant) {
    std::vector<BrixConnectionFlow> flows;
    flows.reserve(flowCount);
    for (int i = 0; i < flowCount; ++i) {
        const int process = i % 60;
        const bool changed = variant == 1 && i % 20 == 0;
        const bool replaced = changed && (i / 20) % 2 == 1;
        flows.push_back(BrixStudioFixture::flow({
            .pid = 3000 + process,
            .processName = "app" + std::to_string(process),
            .displayName = "Application " + std::to_string(process),
            .executablePath = "/usr/bin/app" + std::to_string(process),
            .host = "host" + std::to_string(i % 400) + ".example.org",
            .remoteIP = "192.0.2." + std::to_string(i % 250 + 1),
            .remotePort = replaced ? 8443 : 443,
            .localPort = 40000 + i,
            .verdict = i % 9 == 0 ? ConnectionVerdict::silentDenied() : ConnectionVerdict::allowed(std::nullopt, ""),
            .bytesInPerSecond = changed && !replaced ? 4000.0 + i : 1000.0 + process,
            .bytesOutPerSecond = 200.0 + process,
        }));
    }
    return flows;
}

// The fastest of the runs: on a machine shared with other work, what the code itself costs.
double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

void measureUpdate() {
    const std::vector<BrixConnectionFlow> captures[] = {capture(0), capture(1)};
    std::vector<double> rebuilds;
    std::vector<double> updates;
    LiveRadarListModel rebuilt;
    LiveRadarListModel updated;
    updated.rebuildFlows(captures[0]);
    for (int run = 0; run < 60; ++run) {
        const auto& next = captures[(run + 1) % 2];
        const auto start = Clock::now();
        rebuilt.rebuildFlows(next);
        const auto middle = Clock::now();
        updated.applyFlows(next);
        const auto done = Clock::now();
        rebuilds.push_back(std::chrono::duration<double>(middle - start).count());
        updates.push_back(std::chrono::duration<double>(done - middle).count());
        if (rebuilt.rowCount() != updated.rowCount()) {
            std::fprintf(stderr, "the two models disagree\n");
            std::exit(1);
        }
    }
    const double rebuild = fastest(rebuilds);
    const double update = fastest(updates);
    std::printf("live list at %d flows, 5%% changed (fastest of 60): rebuild %.2f ms, update in place %.2f ms\n",
                flowCount, rebuild * 1000, update * 1000);
    printGoal("live_list_update_over_rebuild_2k", update / rebuild, "<=", 0.2);
}

} // namespace

int main(int argc, char** argv) {
    // A home of its own: nothing read from or written to the user's.
    const ScratchHome home;
    QCoreApplication application(argc, argv);
    measureUpdate();
    return 0;
}
