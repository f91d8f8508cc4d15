// Policy store: reading the newest audit events from the end of a 1,000,000-line log against reading the whole
// log; the time to save and load a policy of 10,000 rules; opening a policy of 100,000 rules against streaming its
// bytes through a reused buffer, the memory that takes, a reload with 10,000 unsaved rule hits, and a whole
// `harbrix status` process on that policy against a whole `cat` of its file.

#include "HarbrixCore/Platform/ProcessorBudget.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/BrixWrittenPolicyReader.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkPaths.h"
#include "JelkKit/Utilities/JelkUnicode.h"
#include "Support/Goal.h"
#include "Support/Harness.h"
#include "Support/Measuring.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <simdjson.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t kAuditLines = 1'000'000;
constexpr std::int64_t kRecentLimit = 400;
constexpr int kPolicyRules = 10'000;
constexpr int kLargePolicyRules = 100'000;
constexpr int kUnsavedHits = 10'000;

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

// The file's bytes into `buffer`, reused from call to call (it only ever grows); none when it cannot be read.
std::optional<std::string_view> readIntoBuffer(const std::filesystem::path& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (buffer.size() < static_cast<std::size_t>(info.st_size) + 1) {
        buffer.resize(static_cast<std::size_t>(info.st_size) + 1);
    }
    std::size_t total = 0;
    ssize_t n = 0;
    while (total < buffer.size() && (n = ::read(fd, buffer.data() + total, buffer.size() - total)) > 0) {
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (n < 0) {
        return std::nullopt;
    }
    return std::string_view(buffer.data(), total);
}

// The whole-file reader the tail reader replaces: read everything (into a buffer reused from call to call, as the
// policy reference reads), check it, split it, decode the last lines.
std::vector<FirewallAuditEvent> loadByReadingWholeFile(const std::filesystem::path& path, std::int64_t limit,
                                                       std::vector<char>& buffer) {
    std::vector<FirewallAuditEvent> events;
    const auto text = readIntoBuffer(path, buffer);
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

BrixPolicySnapshot policyWithRules(const BrixPolicySnapshot& base, int count) {
    BrixPolicySnapshot policy = base;
    const auto starter = BrixStoreService::defaultStarterRules();
    policy.rules.reserve(policy.rules.size() + static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        BrixRule rule = starter[static_cast<size_t>(i % 4)];
        rule.id = JelkUUID::random();
        rule.name = "Rule " + std::to_string(i);
        rule.endpointScope = BrixEndpointScope::domainSuffix("service" + std::to_string(i) + ".example.org");
        policy.rules.push_back(std::move(rule));
    }
    return policy;
}

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
long statusBytes(const std::string& field) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) {
        return -1;
    }
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::string_view(line).starts_with(field + ":")) {
            kilobytes = std::strtol(line + field.size() + 1, nullptr, 10);
        }
    }
    std::fclose(file);
    return kilobytes * 1024;
}

// How far resident memory rises above where it stood while `work` runs: freed memory is handed back first, so
// that the work has to take fresh pages, and the kernel's high-water mark is reset to the current size.
long peakGrowth(const std::function<void()>& work) {
    ::malloc_trim(0);
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset == nullptr) {
        return -1;
    }
    std::fputs("5", reset);
    std::fclose(reset);
    const long before = statusBytes("VmRSS");
    work();
    return statusBytes("VmHWM") - before;
}

// How many rules a store holds, read in place: a copy of the snapshot would cost as much as opening it.
std::size_t ruleCount(const BrixStoreService& store) {
    std::size_t count = 0;
    store.read([&](const BrixPolicySnapshot& snapshot) { count = snapshot.rules.size(); });
    return count;
}

struct Fixture {
    ScratchFolder auditFolder;
    ScratchFolder policyFolder;
    std::unique_ptr<BrixStoreService> auditStore;
    std::unique_ptr<BrixStoreService> policyStore;
    BrixPolicySnapshot bigPolicy;

    ScratchFolder largeDataHome;
    std::filesystem::path largePolicyFolder;
    std::unique_ptr<BrixStoreService> reloadWithoutHits;
    std::unique_ptr<BrixStoreService> reloadWithHits;
    // The rules of the large policy, as opening it gives them.
    std::vector<BrixRule> largeRules;
    ScratchFolder emptyDataHome;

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

        largePolicyFolder = largeDataHome.path() / "Harbrix";
        {
            BrixStoreService writer(largePolicyFolder);
            if (writer.saveSnapshot(policyWithRules(writer.currentSnapshot(), kLargePolicyRules))) {
                throw std::runtime_error("cannot save the large policy");
            }
        }
        reloadWithoutHits = std::make_unique<BrixStoreService>(largePolicyFolder);
        largeRules = reloadWithoutHits->currentSnapshot().rules;
        reloadWithHits = std::make_unique<BrixStoreService>(largePolicyFolder);
        const auto rules = reloadWithHits->currentSnapshot().rules;
        for (int i = 0; i < kUnsavedHits; ++i) {
            reloadWithHits->recordRuleHit(rules[static_cast<size_t>(i) * 7 % rules.size()].id, jelk::systemNow());
        }
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// What one run of a program took: wall seconds from its start to its exit, and the CPU seconds it used (all its
// threads).
struct ProcessCost {
    double wall = 0;
    double cpu = 0;
};

// One run of a program, its output thrown away, with one variable added to the environment.
ProcessCost processCost(const std::vector<std::string>& command, const std::string& variable) {
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (::posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environment.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", arguments[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    // A program that failed measured nothing worth a figure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (wait status %d)\n", arguments[0], status);
        std::exit(1);
    }
    return {seconds, cpuSecondsOf(usage)};
}

// The policy's bytes streamed through one reused buffer from the page cache: what reading them costs at the least.
std::size_t streamThrough(const std::filesystem::path& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    ssize_t n = 0;
    while (fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0) {
        total += static_cast<std::size_t>(n);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return total;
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
    std::vector<char> buffer;
    for (auto _ : state) {
        auto events = loadByReadingWholeFile(f.auditStore->auditLogURL(), kRecentLimit, buffer);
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
        if (ruleCount(store) != f.bigPolicy.rules.size()) {
            state.SkipWithError("load failed");
        }
    }
}
BENCHMARK(BM_PolicyLoad10kRules)->Unit(benchmark::kMillisecond);

// The file's bytes streamed through one reused buffer from the page cache: what reading them costs at the least.
void BM_PolicyStreamedRead100kRules(benchmark::State& state) {
    auto& f = fixture();
    const auto path = f.largePolicyFolder / "harbrix-policy.json";
    std::vector<char> buffer(std::size_t{1} << 20);
    for (auto _ : state) {
        const std::size_t total = streamThrough(path, buffer);
        if (total == 0) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_PolicyStreamedRead100kRules)->Unit(benchmark::kMillisecond);

// Each open's own time, in order: the first takes the records' memory fresh, as an open in a process that starts
// fresh does; the later ones may be given back what the one before them freed.
std::vector<double> largeOpenSeconds;

void BM_PolicyLoad100kRules(benchmark::State& state) {
    auto& f = fixture();
    largeOpenSeconds.clear();
    for (auto _ : state) {
        largeOpenSeconds.push_back(secondsOf([&] {
            BrixStoreService store(f.largePolicyFolder);
            if (store.openingError() || ruleCount(store) != size_t(kLargePolicyRules) + 4) {
                state.SkipWithError("load failed");
            }
        }));
    }
}
BENCHMARK(BM_PolicyLoad100kRules)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of that opening: its 100,000 rules made, and freed again as the store frees them, from rules held in
// memory (each copied, its strings and all) rather than from the file, on as many threads as the opening may use,
// each into a list of its own made room for as the opening makes room for its one (on the same huge pages). Any
// reader of the file must at least make and free these records; this reads, checks, proves and places nothing, and
// hands out several lists, not one.
void BM_PolicyMaterialiseAlone100kRules(benchmark::State& state) {
    auto& f = fixture();
    const std::vector<BrixRule>& source = f.largeRules;
    const auto bytes =
        static_cast<std::uint64_t>(std::filesystem::file_size(f.largePolicyFolder / "harbrix-policy.json"));
    const std::size_t threads = threadsFor(BrixWrittenPolicyReader::mostReaders);
    for (auto _ : state) {
        std::vector<std::vector<BrixRule>> lists(threads);
        const auto copy = [&](std::size_t part) {
            const std::size_t begin = source.size() * part / threads;
            const std::size_t end = source.size() * (part + 1) / threads;
            BrixWrittenPolicyReader::reserveRules(lists[part], bytes / threads);
            lists[part].insert(lists[part].end(), source.begin() + static_cast<std::ptrdiff_t>(begin),
                               source.begin() + static_cast<std::ptrdiff_t>(end));
        };
        std::vector<std::thread> others;
        for (std::size_t part = 1; part < threads; ++part) {
            others.emplace_back(copy, part);
        }
        copy(0);
        for (auto& thread : others) {
            thread.join();
        }
        benchmark::DoNotOptimize(lists);
    }
}
BENCHMARK(BM_PolicyMaterialiseAlone100kRules)->Unit(benchmark::kMillisecond)->Iterations(5);

// The file's bytes read and parsed by the JSON parser the store is built on (simdjson,
// into its document, on one thread; its buffers made once), and no rule made.
void BM_PolicyParseAlone100kRules(benchmark::State& state) {
    auto& f = fixture();
    const auto path = f.largePolicyFolder / "harbrix-policy.json";
    simdjson::padded_string text(static_cast<std::size_t>(std::filesystem::file_size(path)));
    simdjson::dom::parser parser;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t total = 0;
        ssize_t n = 0;
        while (fd >= 0 && total < text.size() && (n = ::read(fd, text.data() + total, text.size() - total)) > 0) {
            total += static_cast<std::size_t>(n);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        simdjson::dom::element root;
        if (total != text.size() || parser.parse(text).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_PolicyParseAlone100kRules)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Reload100kRulesNoHits(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.reloadWithoutHits->reloadFromDisk());
    }
}
BENCHMARK(BM_Reload100kRulesNoHits)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Reload100kRules10kHits(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.reloadWithHits->reloadFromDisk());
    }
}
BENCHMARK(BM_Reload100kRules10kHits)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto find = [&](const std::string& name) { return reporter.seconds(name); };
    const double tail = find("BM_AuditTailRead");
    const double whole = find("BM_AuditWholeFileRead/iterations:3");
    printGoal("audit_tail_speedup_1m", tail > 0 ? whole / tail : 0.0, ">=", 50);
    std::printf("policy_save_10k_rules_ms %.3f\n", find("BM_PolicySave10kRules") * 1000.0);
    std::printf("policy_load_10k_rules_ms %.3f\n", find("BM_PolicyLoad10kRules") * 1000.0);

    auto& f = fixture();
    const double read = find("BM_PolicyStreamedRead100kRules");
    const double load = find("BM_PolicyLoad100kRules/iterations:5");
    printGoal("policy_load_100k_over_streamed_read", read > 0 ? load / read : 0.0, "<=", 10);
    const double made = find("BM_PolicyMaterialiseAlone100kRules/iterations:5");
    printFloor("policy_load_100k_over_streamed_read", read > 0 ? made / read : 0.0, "<=", 10,
               "the 100,000 rules alone made from rules held and freed, as many threads, no byte of the file read");
    const double parse = find("BM_PolicyParseAlone100kRules/iterations:10");
    std::printf("policy of 100,000 rules: opened %.1f ms, streamed %.1f ms, its rules alone made and freed %.1f ms, "
                "read and parsed alone by simdjson %.1f ms\n",
                load * 1000, read * 1000, made * 1000, parse * 1000);
    if (largeOpenSeconds.size() > 1) {
        const auto later = std::minmax_element(largeOpenSeconds.begin() + 1, largeOpenSeconds.end());
        std::printf("policy of 100,000 rules: its first open %.1f ms, the later ones %.1f to %.1f ms\n",
                    largeOpenSeconds.front() * 1000, *later.first * 1000, *later.second * 1000);
    }
    {
        // The opening may read the file on several threads, the reference on one: what each costs the machine.
        const auto policyFile = f.largePolicyFolder / "harbrix-policy.json";
        std::vector<char> buffer(std::size_t{1} << 20);
        const double readStart = cpuSeconds();
        for (int i = 0; i < 20; ++i) {
            benchmark::DoNotOptimize(streamThrough(policyFile, buffer));
        }
        const double readCPU = (cpuSeconds() - readStart) / 20;
        const double loadStart = cpuSeconds();
        for (int i = 0; i < 5; ++i) {
            BrixStoreService store(f.largePolicyFolder);
            benchmark::DoNotOptimize(ruleCount(store));
        }
        const double loadCPU = (cpuSeconds() - loadStart) / 5;
        std::printf("policy_load_100k_over_streamed_read_cpu %.3f (CPU time: load %.1f ms, streamed read %.1f ms)\n",
                    readCPU > 0 ? loadCPU / readCPU : 0.0, loadCPU * 1000, readCPU * 1000);
    }
    const double fileBytes =
        static_cast<double>(std::filesystem::file_size(f.largePolicyFolder / "harbrix-policy.json"));
    const long growth = peakGrowth([&] {
        BrixStoreService store(f.largePolicyFolder);
        benchmark::DoNotOptimize(ruleCount(store));
    });
    printGoal("policy_load_100k_peak_over_file", growth > 0 ? static_cast<double>(growth) / fileBytes : 0.0, "<=", 2);
    std::printf("policy_100k_file_mb %.1f peak_growth_mb %.1f\n", fileBytes / 1e6, static_cast<double>(growth) / 1e6);
    const double noHits = find("BM_Reload100kRulesNoHits/iterations:5");
    const double hits = find("BM_Reload100kRules10kHits/iterations:5");
    printGoal("rule_hits_reload_10k_over_0", noHits > 0 ? hits / noHits : 0.0, "<=", 1.5);

    // `harbrix status` on the large policy against `cat` of its file, both as whole processes as a user starts
    // them (the file in the page cache for both): the median of nine runs each, taken in turns. The file has been
    // left alone for a minute by then, as a policy nobody is changing is.
    const std::string policyFile = (f.largePolicyFolder / "harbrix-policy.json").string();
    {
        struct stat info {};
        if (::stat(policyFile.c_str(), &info) == 0) {
            const auto changed =
                std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
            std::this_thread::sleep_until(changed + std::chrono::minutes(1));
        }
    }
    const std::string dataHome = "XDG_DATA_HOME=" + f.largeDataHome.path().string();
    std::vector<double> statusRuns;
    std::vector<double> catRuns;
    std::vector<double> statusCPU;
    std::vector<double> catCPU;
    for (int i = 0; i < 9; ++i) {
        const ProcessCost statusRun = processCost({HARBRIX_CLI_PATH, "status"}, dataHome);
        const ProcessCost catRun = processCost({"/bin/cat", policyFile}, dataHome);
        statusRuns.push_back(statusRun.wall);
        catRuns.push_back(catRun.wall);
        statusCPU.push_back(statusRun.cpu);
        catCPU.push_back(catRun.cpu);
    }
    const double status = median(statusRuns);
    const double cat = median(catRuns);
    std::printf("harbrix status on 100,000 rules %.1f ms, cat of the file %.1f ms (medians); CPU time %.1f ms and "
                "%.1f ms\n",
                status * 1000, cat * 1000, median(statusCPU) * 1000, median(catCPU) * 1000);
    printGoal("status_100k_over_cat", cat > 0 ? status / cat : 0.0, "<=", 10);
    std::printf("status_100k_over_cat_cpu %.3f\n", median(catCPU) > 0 ? median(statusCPU) / median(catCPU) : 0.0);

    // `harbrix mode` changing one setting of that policy against `harbrix status` reading it, whole processes as a
    // user runs them, in turns; the mode alternates, so that every run changes the file.
    std::vector<double> modeRuns;
    std::vector<double> againStatusRuns;
    for (int i = 0; i < 6; ++i) {
        modeRuns.push_back(processCost({HARBRIX_CLI_PATH, "mode", i % 2 == 0 ? "silentDeny" : "alert"}, dataHome).wall);
        againStatusRuns.push_back(processCost({HARBRIX_CLI_PATH, "status"}, dataHome).wall);
    }
    // Any atomic write of a file that size has to write and sync its bytes: what that costs here at the least.
    std::vector<double> syncedWrites;
    {
        std::vector<char> buffer(std::size_t{1} << 20);
        const auto copy = f.largeDataHome.path() / "synced-copy";
        for (int i = 0; i < 3; ++i) {
            syncedWrites.push_back(secondsOf([&] {
                const int in = ::open(policyFile.c_str(), O_RDONLY | O_CLOEXEC);
                const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                ssize_t n = 0;
                while (in >= 0 && out >= 0 && (n = ::read(in, buffer.data(), buffer.size())) > 0) {
                    benchmark::DoNotOptimize(::write(out, buffer.data(), static_cast<std::size_t>(n)));
                }
                if (out >= 0) {
                    ::fsync(out);
                    ::close(out);
                }
                if (in >= 0) {
                    ::close(in);
                }
            }));
            std::filesystem::remove(copy);
        }
    }
    std::printf("harbrix mode on 100,000 rules %.1f ms, harbrix status %.1f ms (medians); a copy of the file written "
                "and synced %.1f ms\n",
                median(modeRuns) * 1000, median(againStatusRuns) * 1000, median(syncedWrites) * 1000);
    printGoal("cli_mode_change_100k_over_status", median(modeRuns) / median(againStatusRuns), "<=", 3);
    // `harbrix status` at once after `harbrix mode` wrote the file, against `harbrix status` on the file left alone:
    // a version a Harbrix store wrote is read without waiting for it to settle.
    printGoal("cli_status_after_mode_100k_over_settled", median(againStatusRuns) / status, "<=", 1.2);
    printFloor("cli_mode_change_100k_over_status", median(syncedWrites) / median(againStatusRuns), "<=", 3,
               "a copy of the file written and synced, over harbrix status: a change that replaces the file whole "
               "writes and syncs that much");
    return 0;
}
