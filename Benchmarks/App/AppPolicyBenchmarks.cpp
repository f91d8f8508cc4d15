// A policy of 100,000 rules (a blocklist import) as the desktop app meets it:
// - a change another program makes to it (`harbrix mode`, run as a user runs it), then the studio's reload with its
//   view model and its window on Live Radar: the studio's CPU time for one such change against the CPU time of one
//   opening of the policy (the store reading the file) in the same run, and the studio's resident memory after ten
//   changes against after the first;
// - the app itself, started as a user starts it, until its first capture is on record (its audit file written), with
//   100,000 rules against 100.
// Built only with the desktop app (it needs Qt). Runs on the offscreen platform unless another one is set.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "Support/BlocklistRules.h"
#include "Support/Goal.h"
#include "Support/Measuring.h"
#include "Support/ScratchFolder.h"

#include <QApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t largeRuleCount = 100'000;

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    std::int64_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

BrixPolicySnapshot policyWithRules(std::size_t count) {
    BrixPolicySnapshot policy = BrixStoreService::defaultSnapshot();
    policy.rules.reserve(policy.rules.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        policy.rules.push_back(blocklistRule(i));
    }
    return policy;
}

// Starts a program with `variables` ("NAME=value") set in this process's environment, its output thrown away.
std::optional<pid_t> spawn(const std::vector<std::string>& command, const std::vector<std::string>& variables) {
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view current(*entry);
        const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& variable) {
            return current.starts_with(variable.substr(0, variable.find('=') + 1));
        });
        if (!replaced) {
            environment.push_back(*entry);
        }
    }
    for (const std::string& variable : variables) {
        environment.push_back(const_cast<char*>(variable.c_str()));
    }
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int started = ::posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? std::optional<pid_t>(child) : std::nullopt;
}

// Runs a program to its end; whether it succeeded.
bool run(const std::vector<std::string>& command, const std::vector<std::string>& variables) {
    const auto child = spawn(command, variables);
    int status = 0;
    return child && ::waitpid(*child, &status, 0) == *child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void measureOutsideChanges() {
    ScratchFolder cliDataHome;
    BrixStudioFixture::Options options;
    options.policy = policyWithRules(largeRuleCount);
    options.adjust = [](BrixStudioEnvironment& environment) { environment.clock = jelk::systemNow; };
    BrixStudioFixture fixture(options);
    // The command-line tool finds the studio's policy folder where it looks for its own.
    std::filesystem::create_directory_symlink(fixture.policyDirectory(), cliDataHome.path() / "Harbrix");
    const std::string dataHome = "XDG_DATA_HOME=" + cliDataHome.path().string();

    BrixStudioViewModel& vm = fixture.viewModel();
    vm.setSelectedTab(BrixStudioTab::liveRadar);
    MainBrixStudioView window(vm);
    window.resize(1280, 860);
    window.show();
    fixture.captureSource().setFlows(BrixStudioFixture::sampleFlows());
    vm.refreshLiveSnapshot();
    fixture.settle();
    QApplication::processEvents();

    // One opening of the policy, as any program's store opens it.
    const double openStart = cpuSeconds();
    {
        BrixStoreService store(fixture.policyDirectory());
        std::size_t rules = 0;
        store.read([&](const BrixPolicySnapshot& snapshot) { rules = snapshot.rules.size(); });
        if (rules < largeRuleCount) {
            std::fprintf(stderr, "outside changes: the policy did not open\n");
            return;
        }
    }
    const double open = cpuSeconds() - openStart;

    const std::pair<const char*, FirewallOperationMode> modes[] = {{"silentDeny", FirewallOperationMode::silentDeny},
                                                                   {"alert", FirewallOperationMode::alert}};
    std::vector<double> changes;
    std::int64_t afterFirst = 0;
    for (int change = 0; change < 10; ++change) {
        const auto& [word, mode] = modes[change % 2];
        if (!run({HARBRIX_CLI_PATH, "mode", word}, {dataHome})) {
            std::fprintf(stderr, "outside changes: harbrix mode %s failed\n", word);
            return;
        }
        // What the app does on the change notice the tool posts.
        const double start = cpuSeconds();
        vm.reloadFromDisk();
        fixture.settle();
        QApplication::processEvents();
        changes.push_back(cpuSeconds() - start);
        if (vm.settings().operationMode != mode) {
            std::fprintf(stderr, "outside changes: the studio did not take the new mode\n");
            return;
        }
        if (change == 0) {
            afterFirst = residentBytes();
        }
    }
    const std::int64_t afterTenth = residentBytes();
    std::printf("outside change of a policy of %zu rules: the studio's CPU %.1f ms (median of %zu), one opening of the "
                "policy %.1f ms of CPU; resident memory %.1f MiB after the first change, %.1f MiB after the tenth\n",
                largeRuleCount, median(changes) * 1000, changes.size(), open * 1000, afterFirst / 1048576.0,
                afterTenth / 1048576.0);
    printGoal("app_outside_change_cpu_100k_over_open", median(changes) / open, "<=", 2);
    printGoal("app_rss_after_10_outside_changes_100k_over_first",
              static_cast<double>(afterTenth) / static_cast<double>(afterFirst), "<=", 1.1);
}

// Seconds from the start of the app on a policy of `ruleCount` user rules until its first capture is on record
// (every connection of a first capture is new, and each new one is written to the audit file); none when it did not
// get there within a minute. The policy and the audit file are new each time. The home's other folders are `kept`
// when given (the package index in its cache folder, the settings), as a user's start finds them left by the one
// before; otherwise a home of its own each time, where nothing is carried from one start to the next but what the
// machine keeps (the page cache).
std::optional<double> startToFirstCapture(std::size_t ruleCount, const std::filesystem::path* kept = nullptr) {
    ScratchFolder scratch;
    const std::filesystem::path& home = kept != nullptr ? *kept : scratch.path();
    const std::filesystem::path data = scratch.path() / "data";
    {
        BrixStoreService writer(data / "Harbrix");
        if (writer.saveSnapshot(policyWithRules(ruleCount))) {
            return std::nullopt;
        }
    }
    const std::filesystem::path audit = data / "Harbrix" / "audit-events.jsonl";
    const auto start = std::chrono::steady_clock::now();
    const auto app =
        spawn({HARBRIX_APP_PATH}, {"HOME=" + home.string(), "XDG_DATA_HOME=" + data.string(),
                                   "XDG_CONFIG_HOME=" + (home / "config").string(),
                                   "XDG_CACHE_HOME=" + (home / "cache").string(), "QT_QPA_PLATFORM=offscreen"});
    if (!app) {
        return std::nullopt;
    }
    std::optional<double> seconds;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        struct stat info {};
        if (::stat(audit.c_str(), &info) == 0 && info.st_size > 0) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        int status = 0;
        if (::waitpid(*app, &status, WNOHANG) == *app) {
            return std::nullopt; // it ended before capturing
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(*app, SIGKILL);
    ::waitpid(*app, nullptr, 0);
    return seconds;
}

void measureStart() {
    // A connection of this process that every capture shows.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "app start: could not open a loopback connection\n");
        return;
    }
    // A user's usual start finds what the start before it left: one start makes the package index first.
    ScratchFolder keptHome;
    startToFirstCapture(100, &keptHome.path());
    std::vector<double> small;
    std::vector<double> large;
    std::vector<double> freshSmall;
    std::vector<double> freshLarge;
    // Five rounds: a start takes a few hundred milliseconds, and a slow stretch of a shared machine can take two
    // starts of three on one side, which a median of three then reports.
    for (int run = 0; run < 5; ++run) {
        const auto withSmall = startToFirstCapture(100, &keptHome.path());
        const auto withLarge = startToFirstCapture(largeRuleCount, &keptHome.path());
        const auto freshWithSmall = startToFirstCapture(100);
        const auto freshWithLarge = startToFirstCapture(largeRuleCount);
        if (!withSmall || !withLarge || !freshWithSmall || !freshWithLarge) {
            std::fprintf(stderr, "app start: the app did not make a first capture with %s rules\n",
                         withSmall && freshWithSmall ? "100,000" : "100");
            ::close(client);
            ::close(listener);
            return;
        }
        small.push_back(*withSmall);
        large.push_back(*withLarge);
        freshSmall.push_back(*freshWithSmall);
        freshLarge.push_back(*freshWithLarge);
    }
    ::close(client);
    ::close(listener);
    std::printf("app start to its first capture, the package index kept from the start before: %.0f ms with 100 "
                "rules, %.0f ms with %zu (medians of %zu)\n",
                median(small) * 1000, median(large) * 1000, largeRuleCount, small.size());
    printGoal("app_start_to_first_capture_100k_over_100", median(large) / median(small), "<=", 2);
    // A start in a new home makes the package index too (the first start, or one after the cache was cleared).
    std::printf("app start to its first capture in a new home (the package index made): %.0f ms with 100 rules, "
                "%.0f ms with %zu (medians of %zu)\n",
                median(freshSmall) * 1000, median(freshLarge) * 1000, largeRuleCount, freshSmall.size());
    std::printf("app_start_to_first_capture_new_home_100k_over_100 %.3f\n", median(freshLarge) / median(freshSmall));
}

} // namespace

int main(int argc, char** argv) {
    // A home of its own: nothing read from or written to the user's.
    const ScratchHome home;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // "--only=changes" (or start) runs one measurement, for a profiler.
    const QString only = argc > 1 && QString(argv[1]).startsWith("--only=") ? QString(argv[1]).mid(7) : QString();
    if (only.isEmpty() || only == "changes") {
        measureOutsideChanges();
    }
    if (only.isEmpty() || only == "start") {
        measureStart();
    }
    return 0;
}
