// Importing a published rule group: a 30,000-rule .lsrules document imported and saved into a policy of four rules,
// against one plain save of the policy that results. The import must cost about one write, not one per rule.

#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "Support/Goal.h"
#include "Support/Harness.h"

#include <benchmark/benchmark.h>

#include <string>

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

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double importAndSave = reporter.seconds("BM_ImportAndSave30k/iterations:10");
    const double save = reporter.seconds("BM_SaveResultingPolicy/iterations:10");
    printGoal("lsrules_import_save_30k_over_save", save > 0 ? importAndSave / save : 0.0, "<=", 1.5);
    return 0;
}
