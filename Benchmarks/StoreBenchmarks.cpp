// Policy store: reading the newest audit events from the end of a 1,000,000-line log against reading the whole
// log, and the time to save and load a policy of 10,000 rules.

#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/System/JelkPaths.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"
#include "Support/Goal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t kAuditLines = 1'000'000;
constexpr std::int64_t kRecentLimit = 400;
constexpr int kPolicyRules = 10'000;

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (JelkPaths::temporaryDirectory() / "harbrix-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

FirewallAuditEvent sampleEvent(std::int64_t index) {
    FirewallAuditEvent event;
    event.id = JelkUUID::random();
    event.timestamp = jelk::systemNow();
    event.processName = "process-" + std::to_string(index % 97);
    event.bundleIdentifier = "org.example.app" + std::to_string(index % 13);
    event.signingIdentifier = "example-package";
    event.signatureStatus = SignatureTrustStatus::developerSigned;
    event.remoteEndpoint = "host" + std::to_string(index % 1000) + ".example.net";
    event.remotePort = 443;
    event.transportProtocol = BrixTransportProtocol::tcp;
    event.direction = BrixRuleDirection::outbound;
    event.verdict = ConnectionVerdict::allowed(std::nullopt, "Allow System Core Services");
    event.matchedRuleName = "Allow System Core Services";
    event.regionCode = "DE";
    event.providerLabel = "Example Hosting";
    event.threatCategory = std::nullopt;
    return event;
}

// The whole-file reader the tail reader replaces: read everything, check it, split it, decode the last lines.
std::vector<FirewallAuditEvent> loadByReadingWholeFile(const std::filesystem::path& path, std::int64_t limit) {
    std::vector<FirewallAuditEvent> events;
    const auto text = JelkFileIO::readFile(path);
    if (!text || !jelkIsValidUTF8(*text)) {
        return events;
    }
    std::vector<std::string_view> pieces;
    size_t begin = 0;
    while (begin < text->size()) {
        size_t end = text->find('\n', begin);
        if (end == std::string::npos) {
            end = text->size();
        }
        if (end > begin) {
            pieces.emplace_back(text->data() + begin, end - begin);
        }
        begin = end + 1;
    }
    const size_t keep = std::min<size_t>(pieces.size(), static_cast<size_t>(limit));
    for (size_t i = pieces.size(); i > pieces.size() - keep; --i) {
        const auto json = nlohmann::json::parse(pieces[i - 1], nullptr, false);
        if (json.is_discarded()) {
            continue;
        }
        try {
            events.push_back(json.get<FirewallAuditEvent>());
        } catch (const std::exception&) {
        }
    }
    return events;
}

struct Fixture {
    ScratchFolder auditFolder;
    ScratchFolder policyFolder;
    std::unique_ptr<BrixStoreService> auditStore;
    std::unique_ptr<BrixStoreService> policyStore;
    BrixPolicySnapshot bigPolicy;

    Fixture() {
        auditStore = std::make_unique<BrixStoreService>(auditFolder.path());
        // Lines are written in bulk from a few encoded samples: encoding a million events would dominate the run.
        std::vector<std::string> samples;
        for (int i = 0; i < 64; ++i) {
            samples.push_back(nlohmann::json(sampleEvent(i)).dump() + "\n");
        }
        std::FILE* file = std::fopen(auditStore->auditLogURL().c_str(), "w");
        if (file == nullptr) {
            throw std::runtime_error("cannot create the audit file");
        }
        for (std::int64_t i = 0; i < kAuditLines; ++i) {
            const auto& line = samples[static_cast<size_t>(i % 64)];
            std::fwrite(line.data(), 1, line.size(), file);
        }
        std::fclose(file);

        policyStore = std::make_unique<BrixStoreService>(policyFolder.path());
        bigPolicy = policyStore->currentSnapshot();
        const auto starter = BrixStoreService::defaultStarterRules();
        for (int i = 0; i < kPolicyRules; ++i) {
            BrixRule rule = starter[static_cast<size_t>(i % 4)];
            rule.id = JelkUUID::random();
            rule.name = "Rule " + std::to_string(i);
            rule.endpointScope = BrixEndpointScope::domainSuffix("service" + std::to_string(i) + ".example.org");
            bigPolicy.rules.push_back(std::move(rule));
        }
        if (policyStore->saveSnapshot(bigPolicy)) {
            throw std::runtime_error("cannot save the policy");
        }
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_AuditTailRead(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto events = f.auditStore->loadRecentAuditEvents(kRecentLimit);
        if (events.size() != static_cast<size_t>(kRecentLimit)) {
            state.SkipWithError("wrong number of events");
        }
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_AuditTailRead)->Unit(benchmark::kMillisecond);

void BM_AuditWholeFileRead(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto events = loadByReadingWholeFile(f.auditStore->auditLogURL(), kRecentLimit);
        if (events.size() != static_cast<size_t>(kRecentLimit)) {
            state.SkipWithError("wrong number of events");
        }
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_AuditWholeFileRead)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PolicySave10kRules(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        if (f.policyStore->saveSnapshot(f.bigPolicy)) {
            state.SkipWithError("save failed");
        }
    }
}
BENCHMARK(BM_PolicySave10kRules)->Unit(benchmark::kMillisecond);

void BM_PolicyLoad10kRules(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        BrixStoreService store(f.policyFolder.path());
        if (store.currentSnapshot().rules.size() != f.bigPolicy.rules.size()) {
            state.SkipWithError("load failed");
        }
    }
}
BENCHMARK(BM_PolicyLoad10kRules)->Unit(benchmark::kMillisecond);

// Keeps the console output and remembers seconds per iteration of every run.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: colour codes would run into the GOAL lines printed after the table.
    RecordingReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const auto& run : reports) {
            if (!run.error_occurred && run.iterations > 0) {
                secondsPerIteration[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }
    std::map<std::string, double> secondsPerIteration;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& times = reporter.secondsPerIteration;
    const auto find = [&](const std::string& name) {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    };
    const double tail = find("BM_AuditTailRead");
    const double whole = find("BM_AuditWholeFileRead/iterations:3");
    printGoal("audit_tail_speedup_1m", tail > 0 ? whole / tail : 0.0, ">=", 50);
    std::printf("policy_save_10k_rules_ms %.3f\n", find("BM_PolicySave10kRules") * 1000.0);
    std::printf("policy_load_10k_rules_ms %.3f\n", find("BM_PolicyLoad10kRules") * 1000.0);
    return 0;
}
