// Importing a published rule group: a 30,000-rule .lsrules document imported and saved into a policy of four rules,
// against one plain save of the policy that results. The import must cost about one write, not one per rule.
// The goal takes the import as a user makes it: the first import in a fresh process, against a plain save of its
// result in that same process; the warm rounds below are printed beside it.

#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "Support/Goal.h"
#include "Support/Harness.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kGroupRules = 30'000;
constexpr int warmRounds = 3;

// A group in the shapes people publish: mostly denied domains, some address lists written as one string.
const std::string& groupDocument() {
    static const std::string document = [] {
        std::string text = R"({"name": "Blocklist", "rules": [)";
        for (int i = 0; i < kGroupRules; ++i) {
            if (i > 0) {
                text += ',';
            }
            if (i % 10 == 0) {
                text += R"({"action": "deny", "remote-addresses": "203.0.)" + std::to_string((i / 10) % 256) + "." +
                        std::to_string(i % 250) + R"("})";
            } else {
                text += R"({"action": "deny", "remote-domains": ["tracker)" + std::to_string(i) +
                        R"(.example.net"], "notes": "Listed"})";
            }
        }
        return text + "]}";
    }();
    return document;
}

ScratchFolder& folder() {
    static ScratchFolder scratch;
    return scratch;
}

void BM_ImportAndSave30k(benchmark::State& state) {
    BrixStoreService store(folder().path());
    const BrixPolicySnapshot start = BrixStoreService::defaultSnapshot();
    // The document is built, and a few imports run, before the clock starts: both sides are measured warm, so the
    // ratio is the import's cost and not the building of the input or the heap's first growth (the allocator takes
    // about three rounds of 15 MB lists before it stops handing out fresh pages).
    const std::string& document = groupDocument();
    for (int round = 0; round < warmRounds; ++round) {
        if (store.saveSnapshot(start) || store.upsertRules(PrivacyRulePacks::importLittleSnitchRules(document))) {
            state.SkipWithError("the import was not saved");
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (store.saveSnapshot(start)) {
            state.SkipWithError("could not reset the policy");
            return;
        }
        state.ResumeTiming();
        if (store.upsertRules(PrivacyRulePacks::importLittleSnitchRules(document))) {
            state.SkipWithError("the import was not saved");
            return;
        }
    }
}
BENCHMARK(BM_ImportAndSave30k)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SaveResultingPolicy(benchmark::State& state) {
    BrixStoreService store(folder().path());
    BrixPolicySnapshot policy = BrixStoreService::defaultSnapshot();
    const auto rules = PrivacyRulePacks::importLittleSnitchRules(groupDocument());
    policy.rules.insert(policy.rules.begin(), rules.rbegin(), rules.rend());
    for (int round = 0; round < warmRounds; ++round) {
        if (store.saveSnapshot(policy)) {
            state.SkipWithError("could not save");
            return;
        }
    }
    for (auto _ : state) {
        if (store.saveSnapshot(policy)) {
            state.SkipWithError("could not save");
            return;
        }
    }
}
BENCHMARK(BM_SaveResultingPolicy)->Unit(benchmark::kMillisecond)->Iterations(10);

constexpr const char* coldImportChild = "--cold-import-in-this-process";

// In a process that has made no import yet: the first import and save, then a plain save of the policy it left.
// Prints the two times in seconds.
int coldImportOnly() {
    ScratchFolder scratch;
    const std::string& document = groupDocument(); // the input is built before the clock starts
    BrixStoreService store(scratch.path());
    const auto startImport = std::chrono::steady_clock::now();
    const bool failed = store.upsertRules(PrivacyRulePacks::importLittleSnitchRules(document)).has_value();
    const auto imported = std::chrono::steady_clock::now();
    const BrixPolicySnapshot result = store.currentSnapshot();
    const auto startSave = std::chrono::steady_clock::now();
    const bool saveFailed = store.saveSnapshot(result).has_value();
    const auto saved = std::chrono::steady_clock::now();
    if (failed || saveFailed) {
        return 1;
    }
    std::printf("%.9f %.9f\n", std::chrono::duration<double>(imported - startImport).count(),
                std::chrono::duration<double>(saved - startSave).count());
    return 0;
}

// The median of five fresh processes' ratios of the first import and save over the plain save.
double coldImportOverSave() {
    std::vector<double> ratios;
    double importSum = 0;
    double saveSum = 0;
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " " + coldImportChild;
    for (int run = 0; run < 5; ++run) {
        std::FILE* child = ::popen(command.c_str(), "r");
        double importAndSave = 0;
        double save = 0;
        if (child != nullptr && std::fscanf(child, "%lf %lf", &importAndSave, &save) == 2 && save > 0) {
            ratios.push_back(importAndSave / save);
            importSum += importAndSave;
            saveSum += save;
        }
        if (child != nullptr) {
            ::pclose(child);
        }
    }
    if (ratios.empty()) {
        return 0;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("first import and save of %d rules in a fresh process %.1f ms, plain save of its result %.1f ms "
                "(means of %zu processes)\n",
                kGroupRules, importSum / static_cast<double>(ratios.size()) * 1000,
                saveSum / static_cast<double>(ratios.size()) * 1000, ratios.size());
    return ratios[ratios.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == coldImportChild) {
        return coldImportOnly();
    }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double importAndSave = reporter.seconds("BM_ImportAndSave30k/iterations:10");
    const double save = reporter.seconds("BM_SaveResultingPolicy/iterations:10");
    std::printf("lsrules_import_save_30k_over_save_warm %.3f\n", save > 0 ? importAndSave / save : 0.0);
    printGoal("lsrules_import_save_30k_over_save", coldImportOverSave(), "<=", 2);
    return 0;
}
