// The live capture while sockets come and go, as on a busy desktop: several processes each keep a number of
// loopback connections open, every one living 0.5 to 4 seconds before it is replaced, and one more process replaces a
// connection every 50 ms on the same descriptor, so that its descriptor count never changes. Measured: how many of the
// sockets alive across a capture it attributes to the right process (the worst capture after the first), the
// repeated native capture against the lsof path on the same churning sockets, and the repeated capture against the
// kernel's socket dump when a fifth of 10,000 sockets were replaced since the capture before.

#include "HarbrixCore/Platform/SocketDiagnostics.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "Support/Goal.h"
#include "Support/Measuring.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Workload (forked children: system calls only)

std::int64_t nowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One connection of a child: its client end and the end its listener accepted, and when it is replaced.
struct Pair {
    int client = -1;
    int accepted = -1;
    std::int64_t replaceAt = 0;
};

// Connects a new client to the listener and accepts it; both -1 when that failed.
Pair openPair(int listener, const sockaddr_in& address) {
    Pair pair;
    pair.client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (pair.client < 0 || ::connect(pair.client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (pair.client >= 0) {
            ::close(pair.client);
        }
        pair.client = -1;
        return pair;
    }
    pair.accepted = ::accept(listener, nullptr, nullptr);
    return pair;
}

// Closed with a reset, so that no time-wait sockets pile up in the kernel's table.
void closeReset(int fd) {
    if (fd >= 0) {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
}

// The body of one workload process: `pairs` connections to its own listener on 127.0.0.1. A churning process
// replaces each connection when its life (0.5 to 4 s) is over; a swapping process replaces one connection every
// 50 ms by opening the new one and moving it onto the old one's descriptors. Runs until `stop` reads end of file.
[[noreturn]] void runWorkload(std::size_t pairs, bool swapping, std::uint32_t seed, int stop, int ready) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 256) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::_exit(1);
    }
    std::uint32_t random = seed;
    const auto lifetime = [&random] {
        random = random * 1664525U + 1013904223U;
        return 500 + static_cast<std::int64_t>((random >> 8) % 3501);
    };
    std::vector<Pair> open(pairs);
    std::int64_t now = nowMilliseconds();
    char status = 1;
    for (Pair& pair : open) {
        pair = openPair(listener, address);
        pair.replaceAt = now + lifetime();
        if (pair.accepted < 0) {
            status = 0;
        }
    }
    (void)!::write(ready, &status, 1);
    std::size_t next = 0;
    for (;;) {
        pollfd wait{stop, POLLIN, 0};
        if (::poll(&wait, 1, swapping ? 50 : 10) != 0) {
            ::_exit(0); // the parent let go
        }
        now = nowMilliseconds();
        if (swapping) {
            Pair& pair = open[next++ % open.size()];
            Pair fresh = openPair(listener, address);
            if (fresh.accepted >= 0) {
                ::dup2(fresh.client, pair.client);
                ::dup2(fresh.accepted, pair.accepted);
            }
            ::close(fresh.client);
            ::close(fresh.accepted);
            continue;
        }
        for (Pair& pair : open) {
            if (pair.replaceAt <= now) {
                closeReset(pair.client);
                closeReset(pair.accepted);
                pair = openPair(listener, address);
                pair.replaceAt = now + lifetime();
            }
        }
    }
}

// The body of a stepped workload process: `pairs` connections to its own listener on 127.0.0.1; each byte read from
// `step` replaces the next fifth of them (closed with a reset, opened anew), after which a byte is written to `done`.
// Runs until `step` reads end of file.
[[noreturn]] void runSteppedWorkload(std::size_t pairs, int step, int done) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 256) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::_exit(1);
    }
    std::vector<Pair> open(pairs);
    char status = 1;
    for (Pair& pair : open) {
        pair = openPair(listener, address);
        status = pair.accepted < 0 ? 0 : status;
    }
    (void)!::write(done, &status, 1);
    std::size_t next = 0;
    char byte = 0;
    while (::read(step, &byte, 1) == 1) {
        status = 1;
        for (std::size_t i = 0; i < pairs / 5; ++i) {
            Pair& pair = open[next++ % open.size()];
            closeReset(pair.client);
            closeReset(pair.accepted);
            pair = openPair(listener, address);
            status = pair.accepted < 0 ? 0 : status;
        }
        (void)!::write(done, &status, 1);
    }
    ::_exit(0);
}

// Processes of the stepped workload; step() has each replace a fifth of its connections and waits until they did.
// They stop and are waited for when this goes.
class SteppedWorkload {
public:
    SteppedWorkload(std::size_t processes, std::size_t pairsPerProcess) {
        complete_ = true;
        for (std::size_t i = 0; i < processes && complete_; ++i) {
            int step[2];
            int done[2];
            if (::pipe(step) != 0 || ::pipe(done) != 0) {
                complete_ = false;
                break;
            }
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(step[1]);
                ::close(done[0]);
                for (const Child& other : children_) { // the other children's pipes are not this one's to hold
                    ::close(other.step);
                    ::close(other.done);
                }
                runSteppedWorkload(pairsPerProcess, step[0], done[1]);
            }
            ::close(step[0]);
            ::close(done[1]);
            children_.push_back(Child{child, step[1], done[0]});
            char status = 0;
            complete_ = child > 0 && ::read(done[0], &status, 1) == 1 && status == 1;
        }
    }
    ~SteppedWorkload() {
        for (const Child& child : children_) {
            ::close(child.step);
            ::close(child.done);
        }
        for (const Child& child : children_) {
            if (child.pid > 0) {
                ::waitpid(child.pid, nullptr, 0);
            }
        }
    }
    bool complete() const { return complete_; }
    bool step() {
        bool replaced = true;
        for (const Child& child : children_) {
            replaced = ::write(child.step, "s", 1) == 1 && replaced;
        }
        for (const Child& child : children_) {
            char status = 0;
            replaced = ::read(child.done, &status, 1) == 1 && status == 1 && replaced;
        }
        return replaced;
    }

private:
    struct Child {
        pid_t pid;
        int step;
        int done;
    };
    std::vector<Child> children_;
    bool complete_ = false;
};

// The workload processes; they stop and are waited for when this goes.
class ChurnWorkload {
public:
    ChurnWorkload(std::size_t churningProcesses, std::size_t pairsPerProcess) {
        int stop[2];
        if (::pipe(stop) != 0) {
            return;
        }
        stop_ = stop[1];
        complete_ = true;
        for (std::size_t i = 0; i <= churningProcesses; ++i) {
            int ready[2];
            if (::pipe(ready) != 0) {
                complete_ = false;
                break;
            }
            const bool swapping = i == churningProcesses;
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(stop[1]);
                ::close(ready[0]);
                runWorkload(swapping ? 20 : pairsPerProcess, swapping, static_cast<std::uint32_t>(i * 7919 + 17),
                            stop[0], ready[1]);
            }
            ::close(ready[1]);
            char status = 0;
            complete_ = complete_ && child > 0 && ::read(ready[0], &status, 1) == 1 && status == 1;
            ::close(ready[0]);
            if (child > 0) {
                children_.push_back(child);
            }
        }
        ::close(stop[0]);
    }
    ~ChurnWorkload() {
        if (stop_ >= 0) {
            ::close(stop_);
        }
        for (const pid_t child : children_) {
            ::waitpid(child, nullptr, 0);
        }
    }
    bool complete() const { return complete_; }
    const std::vector<pid_t>& processes() const { return children_; }

private:
    int stop_ = -1;
    std::vector<pid_t> children_;
    bool complete_ = false;
};

// Measuring

std::unique_ptr<LiveSocketMonitorService> makeMonitor(bool native) {
    LiveSocketMonitorOptions options;
    if (native) {
        options.samplers = {std::make_shared<NativeSocketSampler>()};
    } else {
        options.samplers = {std::make_shared<LsofSocketSampler>(JelkProcessRunner::system(), std::chrono::seconds(60))};
    }
    return std::make_unique<LiveSocketMonitorService>(std::make_shared<CodeSignatureInspector>(), options);
}

std::vector<BrixConnectionFlow> captureFlows(LiveSocketMonitorService& monitor) {
    static const BrixSettings settings = BrixSettings::make({});
    return monitor.captureLiveFlows(std::vector<BrixRule>{}, settings, std::nullopt, jelk::systemNow());
}

// The socket inodes each workload process holds now, read from /proc.
std::set<std::pair<pid_t, std::uint64_t>> heldSockets(const std::vector<pid_t>& processes) {
    std::set<std::pair<pid_t, std::uint64_t>> held;
    for (const pid_t pid : processes) {
        const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        DIR* directory = ::opendir(folder.c_str());
        if (directory == nullptr) {
            continue;
        }
        char target[64];
        while (const dirent* item = ::readdir(directory)) {
            const ssize_t length = ::readlinkat(::dirfd(directory), item->d_name, target, sizeof target - 1);
            if (length > 8 && std::string_view(target, 8) == "socket:[") {
                target[length - 1] = '\0';
                held.emplace(pid, std::stoull(target + 8));
            }
        }
        ::closedir(directory);
    }
    return held;
}

// Of the workload's sockets held both before and after one capture, the fraction the capture shows with the right
// process: a client end as its outbound flow, a listener as its inbound flow, and each connection it accepted as an
// inbound flow of its own, named by the client's end.
double captureCompleteness(LiveSocketMonitorService& monitor, const std::vector<pid_t>& processes) {
    const auto before = heldSockets(processes);
    const std::vector<BrixConnectionFlow> flows = captureFlows(monitor);
    const auto after = heldSockets(processes);
    const auto sockets = SocketDiagnostics::dumpInternetSockets();
    if (!sockets) {
        return 0;
    }
    std::unordered_map<std::uint64_t, const DiagnosedSocket*> byInode;
    for (const DiagnosedSocket& socket : *sockets) {
        byInode.emplace(socket.inode, &socket);
    }
    std::set<std::tuple<std::int32_t, bool, std::int64_t, std::int64_t>> shown; // pid, inbound, local, remote port
    for (const BrixConnectionFlow& flow : flows) {
        shown.emplace(flow.pid, flow.direction == BrixRuleDirection::inbound, flow.localPort.value_or(0),
                      flow.remotePort.value_or(0));
    }
    std::map<pid_t, std::int64_t> listenerPort;
    for (const auto& [pid, inode] : after) {
        const auto found = byInode.find(inode);
        if (found != byInode.end() && found->second->state == SocketDiagnostics::kTCPListen) {
            listenerPort[pid] = found->second->localPort;
        }
    }
    std::size_t alive = 0;
    std::size_t seen = 0;
    for (const auto& held : before) {
        const auto found = byInode.find(held.second);
        if (!after.contains(held) || found == byInode.end()) {
            continue; // closed during the capture, or by the time its ports were read
        }
        const DiagnosedSocket& socket = *found->second;
        const auto listener = listenerPort.find(held.first);
        const bool inbound = listener != listenerPort.end() && socket.localPort == listener->second;
        ++alive;
        const bool listening = socket.state == SocketDiagnostics::kTCPListen;
        if (shown.contains({held.first, inbound, socket.localPort, listening ? socket.localPort : socket.remotePort})) {
            ++seen;
        }
    }
    return alive == 0 ? 0 : static_cast<double>(seen) / static_cast<double>(alive);
}

// Benchmarks

// A repeated capture at about 600 churning connections, as a poll does it.
void BM_CaptureNativeUnderChurn(benchmark::State& state) {
    ChurnWorkload workload(8, static_cast<std::size_t>(state.range(0)) / 16);
    if (!workload.complete()) {
        state.SkipWithError("could not open the connections");
        return;
    }
    auto monitor = makeMonitor(true);
    captureFlows(*monitor);
    captureFlows(*monitor);
    for (auto _ : state) {
        benchmark::DoNotOptimize(captureFlows(*monitor).size());
    }
}

BENCHMARK(BM_CaptureNativeUnderChurn)->Arg(640)->Unit(benchmark::kMillisecond)->Iterations(20);

// Completeness at about 600 churning connections (8 processes of 40, each connection counted at both ends, plus the
// swapping process's 20), one capture every 300 ms after a first one; and the speedup at about 10,000 sockets
// (8 processes of 625 connections), repeated native captures from a monitor's third capture against lsof, each
// capture followed by the bare kernel socket dump (the floor), taken in turn so that a change in the machine's load
// weighs on all alike.
void measureGoals() {
    double worst = 1;
    {
        ChurnWorkload workload(8, 40);
        if (!workload.complete()) {
            std::fprintf(stderr, "churn goals: could not open the connections\n");
            return;
        }
        auto monitor = makeMonitor(true);
        captureFlows(*monitor);
        for (int capture = 0; capture < 20; ++capture) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            worst = std::min(worst, captureCompleteness(*monitor, workload.processes()));
        }
    }
    printGoal("capture_churn_completeness", worst, ">=", 0.99);

    ChurnWorkload workload(8, 625);
    if (!workload.complete()) {
        std::fprintf(stderr, "churn goals: could not open 10,000 sockets\n");
        return;
    }
    auto native = makeMonitor(true);
    auto lsof = makeMonitor(false);
    captureFlows(*native);
    captureFlows(*native);
    captureFlows(*lsof);
    std::vector<double> repeats;
    std::vector<double> lsofRuns;
    std::vector<double> dumps;
    double worstAtTenThousand = 1;
    for (int run = 0; run < 4; ++run) {
        lsofRuns.push_back(secondsOf([&] { benchmark::DoNotOptimize(captureFlows(*lsof).size()); }));
        for (int again = 0; again < 3; ++again) {
            repeats.push_back(secondsOf([&] { benchmark::DoNotOptimize(captureFlows(*native).size()); }));
            dumps.push_back(secondsOf([] { benchmark::DoNotOptimize(SocketDiagnostics::dumpInternetSockets()); }));
        }
        worstAtTenThousand = std::min(worstAtTenThousand, captureCompleteness(*native, workload.processes()));
    }
    std::printf(
        "capture under churn at about 10,000 sockets: repeat %.1f ms, kernel socket dump %.1f ms, lsof %.1f ms, "
        "worst completeness %.4f\n",
        median(repeats) * 1000, median(dumps) * 1000, median(lsofRuns) * 1000, worstAtTenThousand);
    printGoal("capture_churn_speedup_10k", median(lsofRuns) / median(repeats), ">=", 5);
    printFloor("capture_churn_speedup_10k", median(lsofRuns) / median(dumps), ">=", 5,
               "lsof over the bare kernel socket dump of the same churning sockets: no capture can be faster");
}

// A poll's capture at 10,000 sockets (8 processes of 625 connections, each counted at both ends) when a fifth of
// them were replaced since the poll before, against the kernel's socket dump it starts from, taken in the same
// process right after it: the median of the ratios of 12 polls after a monitor's first two captures. Each capture is
// handed back before the next, as the studio hands it back.
void measureRepeatUnderChurn() {
    SteppedWorkload workload(8, 625);
    if (!workload.complete()) {
        std::fprintf(stderr, "churn goals: could not open 10,000 sockets for the stepped workload\n");
        return;
    }
    auto monitor = makeMonitor(true);
    captureFlows(*monitor);
    captureFlows(*monitor);
    std::vector<double> captures;
    std::vector<double> dumps;
    std::vector<double> ratios;
    for (int poll = 0; poll < 12; ++poll) {
        if (!workload.step()) {
            std::fprintf(stderr, "churn goals: the stepped workload could not replace its connections\n");
            return;
        }
        std::vector<BrixConnectionFlow> flows;
        captures.push_back(secondsOf([&] { flows = captureFlows(*monitor); }));
        dumps.push_back(secondsOf([] { benchmark::DoNotOptimize(SocketDiagnostics::dumpInternetSockets()); }));
        ratios.push_back(captures.back() / dumps.back());
        // As the studio does, the capture goes back to the monitor as the next one's storage, its order kept.
        monitor->recycleFlows(std::move(flows), true);
    }
    std::printf("capture at 10,000 sockets with a fifth replaced since the last: %.1f ms, kernel socket dump %.1f ms "
                "(medians)\n",
                median(captures) * 1000, median(dumps) * 1000);
    printGoal("capture_repeat_churn_over_dump_10k", median(ratios), "<=", 2);
}

} // namespace

int main(int argc, char** argv) {
    if (!raiseDescriptorLimit(12000)) {
        std::fprintf(stderr, "could not raise the descriptor limit to 12000\n");
    }
    // "--only=repeat" runs the repeated capture under churn alone, for a profiler.
    if (argc > 1 && std::string_view(argv[1]) == "--only=repeat") {
        measureRepeatUnderChurn();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    measureGoals();
    measureRepeatUnderChurn();
    return 0;
}
