// The live capture's cost: the native sampler (netlink sock_diag with a cached socket-owner map) against the lsof
// path on the same N loopback connections, a repeated capture against the first, and a cached signature inspection
// against a bare stat.

#include "Support/Goal.h"

#include "HarbrixCore/Platform/DesktopApplications.h"
#include "HarbrixCore/Services/CodeSignatureInspector.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// N connections to one listener on 127.0.0.1: the listener and the accepted ends in this process, the client ends
// in a child process (each side then stays within a 20,000-descriptor limit).
class LoopbackConnections {
public:
    explicit LoopbackConnections(std::size_t count) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int ready[2] = {-1, -1};
        int hold[2] = {-1, -1};
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4096) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(ready) != 0 ||
            ::pipe(hold) != 0) {
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            // Only system calls from here on: connect them all, report, and keep them until the parent lets go.
            ::close(ready[0]);
            ::close(hold[1]);
            char status = 1;
            for (std::size_t i = 0; i < count; ++i) {
                const int client = ::socket(AF_INET, SOCK_STREAM, 0);
                if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    status = 0;
                    break;
                }
            }
            (void)!::write(ready[1], &status, 1);
            char byte = 0;
            while (::read(hold[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        holdWrite_ = hold[1];
        if (child_ < 0) {
            ::close(ready[0]);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) {
                break;
            }
            descriptors_.push_back(accepted);
        }
        char status = 0;
        complete_ = ::read(ready[0], &status, 1) == 1 && status == 1 && descriptors_.size() == count;
        ::close(ready[0]);
    }
    ~LoopbackConnections() {
        // Reset rather than close gracefully: no time-wait sockets pile up in the kernel's table for later runs.
        const linger reset{1, 0};
        for (const int fd : descriptors_) {
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
        if (holdWrite_ >= 0) {
            ::close(holdWrite_);
        }
        if (child_ > 0) {
            ::waitpid(child_, nullptr, 0);
        }
    }
    bool complete() const { return complete_; }

private:
    int listener_ = -1;
    int holdWrite_ = -1;
    pid_t child_ = -1;
    std::vector<int> descriptors_;
    bool complete_ = false;
};

using Clock = std::chrono::steady_clock;

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Shared {
    std::shared_ptr<CodeSignatureInspector> inspector = std::make_shared<CodeSignatureInspector>();
    std::shared_ptr<DesktopApplicationIndex> applications = std::make_shared<DesktopApplicationIndex>();
    BrixSettings settings = BrixSettings::make({});
};

Shared& shared() {
    static Shared instance;
    return instance;
}

std::unique_ptr<LiveSocketMonitorService> makeMonitor(bool native) {
    LiveSocketMonitorOptions options;
    if (native) {
        options.samplers = {std::make_shared<NativeSocketSampler>()};
    } else {
        options.samplers = {std::make_shared<LsofSocketSampler>(JelkProcessRunner::system(), std::chrono::seconds(60))};
    }
    options.applications = shared().applications;
    return std::make_unique<LiveSocketMonitorService>(shared().inspector, options);
}

std::size_t capture(LiveSocketMonitorService& monitor) {
    return monitor
        .captureLiveFlows(std::vector<BrixRule>{}, shared().settings, std::nullopt, jelk::systemNow())
        .size();
}

void BM_CaptureNative(benchmark::State& state) {
    LoopbackConnections connections(static_cast<std::size_t>(state.range(0)));
    if (!connections.complete()) {
        state.SkipWithError("could not open the connections");
        return;
    }
    auto monitor = makeMonitor(true);
    capture(*monitor);
    for (auto _ : state) {
        benchmark::DoNotOptimize(capture(*monitor));
    }
}

void BM_CaptureLsof(benchmark::State& state) {
    LoopbackConnections connections(static_cast<std::size_t>(state.range(0)));
    if (!connections.complete()) {
        state.SkipWithError("could not open the connections");
        return;
    }
    auto monitor = makeMonitor(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(capture(*monitor));
    }
}

void BM_StatBaseline(benchmark::State& state) {
    const std::string binary = CodeSignatureInspector::executablePath(static_cast<std::int32_t>(::getpid()));
    struct stat attributes {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(::stat(binary.c_str(), &attributes));
    }
}

void BM_InspectCachedBinary(benchmark::State& state) {
    CodeSignatureInspector inspector;
    const std::string binary = "/usr/bin/ls";
    inspector.inspectBinary(binary);
    for (auto _ : state) {
        benchmark::DoNotOptimize(inspector.inspectBinary(binary));
    }
}

BENCHMARK(BM_CaptureNative)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CaptureLsof)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StatBaseline);
BENCHMARK(BM_InspectCachedBinary);

bool raiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur >= wanted) {
        return true;
    }
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    if (limit.rlim_cur < wanted && ::geteuid() == 0) {
        limit.rlim_max = wanted; // root may raise the hard limit too
        limit.rlim_cur = wanted;
    }
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

// The goals at 10,000 connections: the native capture against lsof (both warmed by one capture, medians of a few
// runs), and a repeated native capture against the first capture of a monitor started cold, as the application
// starts it (its own signature inspector and desktop entries, nothing read yet). The first capture with a warm
// inspector and warm desktop entries (only the socket owners to read) is printed too.
void measureGoals() {
    constexpr std::size_t count = 10000;
    LoopbackConnections connections(count);
    if (!connections.complete()) {
        std::fprintf(stderr, "capture goals: could not open %zu loopback connections\n", count);
        return;
    }
    capture(*makeMonitor(true));

    std::vector<double> coldFirsts;
    std::vector<double> warmFirsts;
    std::vector<double> repeats;
    for (int run = 0; run < 3; ++run) {
        LiveSocketMonitorService cold(std::make_shared<CodeSignatureInspector>(),
                                      {.samplers = {std::make_shared<NativeSocketSampler>()},
                                       .resolver = {},
                                       .applications = std::make_shared<DesktopApplicationIndex>()});
        coldFirsts.push_back(secondsOf([&] { capture(cold); }));
        auto warm = makeMonitor(true);
        warmFirsts.push_back(secondsOf([&] { capture(*warm); }));
        for (int again = 0; again < 3; ++again) {
            repeats.push_back(secondsOf([&] { capture(*warm); }));
            repeats.push_back(secondsOf([&] { capture(cold); }));
        }
    }
    auto lsofMonitor = makeMonitor(false);
    capture(*lsofMonitor);
    std::vector<double> lsofRuns;
    for (int run = 0; run < 3; ++run) {
        lsofRuns.push_back(secondsOf([&] { capture(*lsofMonitor); }));
    }
    const double native = median(repeats);
    std::printf("capture at %zu connections: first %.1f ms (cold), %.1f ms (warm inspector and desktop entries), "
                "repeat %.1f ms, lsof %.1f ms\n",
                count, median(coldFirsts) * 1000, median(warmFirsts) * 1000, native * 1000,
                median(lsofRuns) * 1000);
    printGoal("capture_native_speedup_10k", median(lsofRuns) / native, ">=", 8);
    printGoal("capture_repeat_fraction_10k", native / median(coldFirsts), "<=", 0.25);
}

} // namespace

int main(int argc, char** argv) {
    if (!raiseDescriptorLimit(12000)) {
        std::fprintf(stderr, "could not raise the descriptor limit to 12000\n");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    measureGoals();
    return 0;
}
