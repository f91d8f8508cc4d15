// The evaluator at scale, over rule sets of 100, 10,000 and 100,000 rules judging one batch of 1,000 connections:
// - a block list: mostly host and domain denies, as imported block lists are, plus a few hundred process rules and
//   the privacy packs;
// - a mixed set: 40% host and domain rules, 30% any-host rules with wildcard process patterns, 20% port-only rules
//   and 10% rules of many processes on one host, with the compiled rule set against the reference evaluator.

#include "HarbrixCore/Engine/BrixCompiledRuleSet.h"
#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "Support/Goal.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t batchSize = 1000;
// The reference evaluator walks every rule for every connection; at 100,000 rules it judges a slice of the batch
// (the batch is shuffled, so the slice has the batch's mix) to keep the run short.
constexpr std::size_t referenceSliceAt100k = 100;

jelk::TimePoint benchmarkNow() {
    return jelk::TimePoint{std::chrono::seconds{1'800'000'000}};
}

struct Connection {
    std::string processName;
    std::string executablePath;
    std::string bundleIdentifier;
    CodeSignatureInfo signature;
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    BrixTransportProtocol transportProtocol = BrixTransportProtocol::tcp;
    std::string remoteIP;
    std::string remoteHostname;
    std::optional<std::int64_t> remotePort;
};

// Names are appended piece by piece: g++ 12 warns falsely (-Wrestrict) about a literal plus a temporary string.
std::string numbered(std::string_view prefix, std::size_t number, std::string_view suffix = {}) {
    std::string text(prefix);
    text += std::to_string(number);
    text += suffix;
    return text;
}
std::string blockedDomain(std::size_t i) {
    return numbered("t", i, ".adnet") + numbered("", i % 97, ".example");
}
std::string blockedHost(std::size_t i) {
    return numbered("h", i, ".cdn") + numbered("", i % 89, ".example");
}
std::string appName(std::size_t i) {
    return numbered("app", i);
}

BrixRule baseRule(std::mt19937& random, std::string name) {
    BrixRule rule;
    for (auto& byte : rule.id.bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    rule.name = std::move(name);
    rule.isEnabled = true;
    rule.priority = 75;
    rule.processPattern = std::string(1, '*'); // not from a literal: g++ 12 -O3 warns falsely there
    rule.direction = BrixRuleDirection::outbound;
    rule.action = BrixRuleAction::deny;
    rule.createdAt = benchmarkNow() - std::chrono::hours(24);
    rule.notes = "Benchmark";
    return rule;
}

// The first `hostRuleCount` rules alternate between domain-suffix and exact-host denies; then the process rules.
std::vector<BrixRule> makeRules(std::size_t total) {
    std::mt19937 random(static_cast<std::uint32_t>(total));
    std::vector<BrixRule> rules = PrivacyRulePacks::activePackRules(std::vector<std::string>{
        "pack.telemetry.adobe", "pack.telemetry.microsoft", "pack.trackers.ads", "pack.security.miners"});
    const std::size_t processRules = std::min<std::size_t>(300, total * 3 / 10);
    const std::size_t hostRules = total - processRules - rules.size();
    for (std::size_t i = 0; i < hostRules; ++i) {
        BrixRule rule = baseRule(random, numbered("Block list ", i));
        rule.endpointScope = i % 2 == 0 ? BrixEndpointScope::domainSuffix(blockedDomain(i / 2))
                                        : BrixEndpointScope::exactHost(blockedHost(i / 2));
        rules.push_back(std::move(rule));
    }
    for (std::size_t i = 0; i < processRules; ++i) {
        BrixRule rule = baseRule(random, numbered("Process ", i));
        rule.action = i % 3 == 0 ? BrixRuleAction::deny : BrixRuleAction::allow;
        rule.priority = 30;
        switch (i % 6) {
        case 0:
        case 1:
            rule.processPattern = appName(i);
            break;
        case 2:
            rule.executablePath = "/usr/bin/" + appName(i);
            break;
        case 3:
            rule.bundleIdentifier = "org.example." + appName(i);
            break;
        case 4:
            rule.processPattern = appName(i);
            rule.endpointScope = BrixEndpointScope::domainSuffix("api" + std::to_string(i % 7) + ".example.org");
            rule.portScope = BrixPortScope::exact(443);
            break;
        default:
            // A few wildcard patterns, as hand-made rules have them.
            rule.processPattern = i % 60 == 5 ? appName(i) + "-*" : appName(i);
            rule.transportProtocol = BrixTransportProtocol::tcp;
            break;
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// One shuffled batch: a third of the hosts are listed domains or their subdomains, a sixth listed exact hosts, the
// rest unlisted; processes range over the named applications and some unknown ones.
std::vector<Connection> makeBatch(std::size_t listedPerKind) {
    std::mt19937 random(42);
    std::vector<Connection> batch;
    for (std::size_t i = 0; i < batchSize; ++i) {
        Connection c;
        const std::size_t app = random() % 400;
        c.processName = appName(app);
        c.executablePath = "/usr/bin/" + c.processName;
        c.bundleIdentifier = app % 3 == 0 ? "org.example." + c.processName : "";
        c.signature.status = app % 5 == 0 ? SignatureTrustStatus::unsigned_ : SignatureTrustStatus::developerSigned;
        c.signature.signingIdentifier = c.processName;
        c.remoteIP = std::to_string(20 + random() % 180) + "." + std::to_string(random() % 256) + "." +
                     std::to_string(random() % 256) + "." + std::to_string(1 + random() % 254);
        const std::size_t kind = random() % 6;
        const std::size_t listed = random() % listedPerKind;
        if (kind <= 1) {
            c.remoteHostname = (kind == 0 ? "" : "img.") + blockedDomain(listed);
        } else if (kind == 2) {
            c.remoteHostname = blockedHost(listed);
        } else {
            c.remoteHostname = "www.site" + std::to_string(random() % 100000) + ".example.net";
        }
        c.remotePort = random() % 4 == 0 ? 80 : 443;
        batch.push_back(std::move(c));
    }
    return batch;
}

// The mixed set's parts, by share of the total.
struct MixedShares {
    std::size_t hosts;
    std::size_t wildcards;
    std::size_t ports;
    std::size_t processesOnOneHost;
};

MixedShares mixedShares(std::size_t total) {
    const std::size_t wildcards = total * 3 / 10;
    const std::size_t ports = total * 2 / 10;
    const std::size_t processes = total / 10;
    return {total - wildcards - ports - processes, wildcards, ports, processes};
}

constexpr std::string_view sharedHost = "updates.example.org";

std::int64_t listedPort(std::size_t i) {
    return 1024 + static_cast<std::int64_t>((i * 7) % 60000);
}

std::vector<BrixRule> makeMixedRules(std::size_t total) {
    std::mt19937 random(static_cast<std::uint32_t>(total) + 7);
    const MixedShares shares = mixedShares(total);
    std::vector<BrixRule> rules;
    rules.reserve(total);
    for (std::size_t i = 0; i < shares.hosts; ++i) {
        BrixRule rule = baseRule(random, numbered("Block list ", i));
        rule.endpointScope = i % 2 == 0 ? BrixEndpointScope::domainSuffix(blockedDomain(i / 2))
                                        : BrixEndpointScope::exactHost(blockedHost(i / 2));
        rules.push_back(std::move(rule));
    }
    // Per-application wildcards for any host: by a leading literal ("app12-*", "org.vendor12.*"), a trailing one
    // ("*-plugin12") or both ("tool12*d").
    for (std::size_t i = 0; i < shares.wildcards; ++i) {
        BrixRule rule = baseRule(random, numbered("Wildcard ", i));
        rule.action = i % 3 == 0 ? BrixRuleAction::deny : BrixRuleAction::allow;
        rule.priority = 40;
        switch (i % 4) {
        case 0:
            rule.processPattern = numbered("app", i, "-*");
            break;
        case 1:
            rule.processPattern = numbered("*-plugin", i);
            rule.transportProtocol = BrixTransportProtocol::tcp;
            break;
        case 2:
            rule.processPattern = numbered("org.vendor", i, ".*");
            break;
        default:
            rule.processPattern = numbered("tool", i, "*d");
            rule.portScope = BrixPortScope::exact(443);
            break;
        }
        rules.push_back(std::move(rule));
    }
    // Ports for any process and any host: single ports, and now and then a range of ten.
    for (std::size_t i = 0; i < shares.ports; ++i) {
        BrixRule rule = baseRule(random, numbered("Port ", i));
        rule.action = i % 2 == 0 ? BrixRuleAction::deny : BrixRuleAction::allow;
        rule.portScope =
            i % 5 == 4 ? BrixPortScope::range(listedPort(i), listedPort(i) + 9) : BrixPortScope::exact(listedPort(i));
        rules.push_back(std::move(rule));
    }
    // Many applications, each with its own rule for the one update host.
    for (std::size_t i = 0; i < shares.processesOnOneHost; ++i) {
        BrixRule rule = baseRule(random, numbered("Updater ", i));
        rule.action = BrixRuleAction::allow;
        rule.endpointScope = BrixEndpointScope::exactHost(std::string(sharedHost));
        if (i % 2 == 0) {
            rule.processPattern = appName(i);
        } else {
            rule.executablePath = "/usr/bin/" + appName(i);
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

// One shuffled batch for the mixed set: applications whose names the wildcard and per-host rules name (drawn from
// what this set lists, so every size sees the same share of hits) and others, talking to listed domains and hosts,
// the shared update host, listed ports and unlisted places.
std::vector<Connection> makeMixedBatch(std::size_t total) {
    std::mt19937 random(43);
    const MixedShares shares = mixedShares(total);
    std::vector<Connection> batch;
    for (std::size_t i = 0; i < batchSize; ++i) {
        Connection c;
        const std::size_t app = random() % std::max<std::size_t>(1, shares.wildcards);
        switch (random() % 5) {
        case 0:
            c.processName = numbered("app", app, "-worker");
            break;
        case 1:
            c.processName = numbered("x-plugin", app);
            break;
        case 2:
            c.processName = numbered("tool", app, "d");
            break;
        case 3:
            c.processName = appName(random() % std::max<std::size_t>(1, shares.processesOnOneHost));
            break;
        default:
            c.processName = numbered("other", app);
            break;
        }
        c.executablePath = "/usr/bin/" + c.processName;
        c.bundleIdentifier = random() % 3 == 0 ? numbered("org.vendor", app, ".suite") : "";
        c.signature.status =
            random() % 5 == 0 ? SignatureTrustStatus::unsigned_ : SignatureTrustStatus::developerSigned;
        c.signature.signingIdentifier = c.processName;
        c.remoteIP = std::to_string(20 + random() % 180) + "." + std::to_string(random() % 256) + "." +
                     std::to_string(random() % 256) + "." + std::to_string(1 + random() % 254);
        c.remotePort = random() % 4 == 0 ? 80 : 443;
        const std::size_t listedHosts = std::max<std::size_t>(1, shares.hosts / 2);
        switch (random() % 6) {
        case 0:
            c.remoteHostname = "img." + blockedDomain(random() % listedHosts);
            break;
        case 1:
            c.remoteHostname = blockedHost(random() % listedHosts);
            break;
        case 2:
            c.remoteHostname = std::string(sharedHost);
            break;
        case 3:
            c.remoteHostname = "www.site" + std::to_string(random() % 100000) + ".example.net";
            c.remotePort = listedPort(random() % std::max<std::size_t>(1, shares.ports));
            break;
        default:
            c.remoteHostname = "www.site" + std::to_string(random() % 100000) + ".example.net";
            break;
        }
        batch.push_back(std::move(c));
    }
    return batch;
}

BrixSettings benchmarkSettings() {
    BrixSettings settings;
    settings.operationMode = FirewallOperationMode::alert;
    settings.activeProfileID = FirewallProfile::homeProfileID;
    settings.autoAllowLoopback = true;
    return settings;
}

enum class RuleSetKind { blockList, mixed };

struct Fixture {
    std::vector<BrixRule> rules;
    std::unique_ptr<BrixCompiledRuleSet> compiled;
    std::vector<Connection> batch;
};

const Fixture& fixture(RuleSetKind kind, std::size_t size) {
    static std::map<std::pair<RuleSetKind, std::size_t>, std::unique_ptr<Fixture>> fixtures;
    auto& slot = fixtures[{kind, size}];
    if (!slot) {
        slot = std::make_unique<Fixture>();
        if (kind == RuleSetKind::blockList) {
            slot->rules = makeRules(size);
            // Listed hosts are drawn from what this rule set lists, so every size sees the same share of hits.
            slot->batch =
                makeBatch(std::max<std::size_t>(1, (size - std::min<std::size_t>(300, size * 3 / 10)) / 2 - 10));
        } else {
            slot->rules = makeMixedRules(size);
            slot->batch = makeMixedBatch(size);
        }
        slot->compiled = std::make_unique<BrixCompiledRuleSet>(std::vector<BrixRule>(slot->rules));
    }
    return *slot;
}

std::size_t referenceSlice(std::size_t size) {
    return size >= 100000 ? referenceSliceAt100k : batchSize;
}

// Seconds per connection of each benchmark, by name, filled by the reporter below.
std::map<std::string, double>& secondsPerConnection() {
    static std::map<std::string, double> values;
    return values;
}

void runCompiled(benchmark::State& state, RuleSetKind kind) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const Fixture& f = fixture(kind, size);
    const BrixSettings settings = benchmarkSettings();
    const std::optional<FirewallProfile> profile;
    std::size_t blocked = 0;
    for (auto _ : state) {
        for (const Connection& c : f.batch) {
            const BrixEvaluationResult result = f.compiled->evaluate(
                c.processName, c.executablePath, c.bundleIdentifier, c.signature, c.direction, c.transportProtocol,
                c.remoteIP, c.remoteHostname, c.remotePort, settings, profile, benchmarkNow());
            blocked += result.verdict.isBlocked() ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(blocked);
    state.counters["connections"] = static_cast<double>(f.batch.size());
    state.counters["blocked"] = static_cast<double>(blocked) / static_cast<double>(state.iterations() * f.batch.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.batch.size()));
}

void BM_Compiled(benchmark::State& state) {
    runCompiled(state, RuleSetKind::blockList);
}

void BM_CompiledMixed(benchmark::State& state) {
    runCompiled(state, RuleSetKind::mixed);
}

void BM_ReferenceMixed(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const Fixture& f = fixture(RuleSetKind::mixed, size);
    const BrixSettings settings = benchmarkSettings();
    const std::optional<FirewallProfile> profile;
    const std::size_t slice = referenceSlice(size);
    std::size_t blocked = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < slice; ++i) {
            const Connection& c = f.batch[i];
            const BrixEvaluationResult result = BrixRuleEvaluator::evaluate(
                c.processName, c.executablePath, c.bundleIdentifier, c.signature, c.direction, c.transportProtocol,
                c.remoteIP, c.remoteHostname, c.remotePort, f.rules, settings, profile, benchmarkNow());
            blocked += result.verdict.isBlocked() ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(blocked);
    state.counters["connections"] = static_cast<double>(slice);
    state.counters["blocked"] = static_cast<double>(blocked) / static_cast<double>(state.iterations() * slice);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * slice));
}

// The build from the effective rules, which the caller hands over (the policy store makes a new list at every
// change); the copy that stands for that list is made outside the timing.
void runCompile(benchmark::State& state, RuleSetKind kind) {
    const Fixture& f = fixture(kind, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<BrixRule> rules = f.rules;
        state.ResumeTiming();
        BrixCompiledRuleSet compiled(std::move(rules));
        benchmark::DoNotOptimize(compiled.parts().data());
        state.PauseTiming();
        { const BrixCompiledRuleSet released = std::move(compiled); }
        state.ResumeTiming();
    }
}

void BM_Compile(benchmark::State& state) {
    runCompile(state, RuleSetKind::blockList);
}

void BM_CompileMixed(benchmark::State& state) {
    runCompile(state, RuleSetKind::mixed);
}

BENCHMARK(BM_Compiled)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompiledMixed)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceMixed)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceMixed)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compile)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileMixed)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Prints the usual table and keeps each run's time per connection (per build for the compile benchmark).
class GoalReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: colour codes would run into the GOAL lines printed after the table.
    GoalReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) {
                continue;
            }
            const auto found = run.counters.find("connections");
            const double perIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
            const double connections = found == run.counters.end() ? 1.0 : static_cast<double>(found->second);
            secondsPerConnection()[run.benchmark_name()] = perIteration / connections;
        }
    }
};

// The time of the benchmark with this name and argument, whatever options follow them in its full name.
double measured(const std::string& nameAndArgument) {
    for (const auto& [name, value] : secondsPerConnection()) {
        if (name == nameAndArgument || name.rfind(nameAndArgument + "/", 0) == 0) {
            return value;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Build the fixtures before timing anything.
    for (const RuleSetKind kind : {RuleSetKind::blockList, RuleSetKind::mixed}) {
        for (const std::size_t size : {100, 10000, 100000}) {
            fixture(kind, size);
        }
    }
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double compiled100 = measured("BM_Compiled/100");
    const double compiled100k = measured("BM_Compiled/100000");
    const double mixed100 = measured("BM_CompiledMixed/100");
    const double mixed100k = measured("BM_CompiledMixed/100000");
    const double reference100k = measured("BM_ReferenceMixed/100000");
    const double compile100k = measured("BM_Compile/100000");
    if (mixed100 > 0 && mixed100k > 0) {
        printGoal("evaluator_speedup_100k", reference100k / mixed100k, ">=", 1000);
        printGoal("evaluator_mixed_cost_ratio_100k_over_100", mixed100k / mixed100, "<=", 3);
    }
    if (compiled100 > 0 && compiled100k > 0) {
        printGoal("evaluator_cost_ratio_100k_over_100", compiled100k / compiled100, "<=", 3);
    }
    printGoal("evaluator_compile_100k_seconds", compile100k, "<=", 1);
    return 0;
}
