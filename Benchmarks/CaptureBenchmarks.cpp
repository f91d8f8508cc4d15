// The live capture's cost: the native sampler (netlink sock_diag with a cached socket-owner map) against the lsof
// path on the same N loopback connections to N distinct endpoints, the first and the repeated capture, the repeated
// capture against the bare kernel socket dump it starts from, and a cached signature inspection against a bare stat;
// a repeated capture while 201 processes hold the same 2,000 sockets against one while a single process holds them,
// and one while one of those sockets is aimed elsewhere before every capture against one while none is;
// and a whole process that makes one capture against whole `ss -tanp` and `lsof -nP -i` processes at 1,000, 10,000
// and 30,000 sockets. The program runs in a home of its own, whose cache folder keeps the package index as a
// user's does between runs.

#include "HarbrixCore/Platform/DesktopApplications.h"
#include "HarbrixCore/Platform/ProcessSocketTable.h"
#include "HarbrixCore/Platform/SocketDiagnostics.h"
#include "HarbrixCore/Services/CodeSignatureInspector.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "Support/Goal.h"
#include "Support/Measuring.h"
#include "Support/ScratchFolder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Reads exactly `length` bytes; only system calls, so that a forked child may use it.
bool readAll(int fd, void* data, std::size_t length) {
    auto* bytes = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t got = ::read(fd, bytes, length);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// N TCP connections, each to its own remote endpoint, as a desktop's sockets are: listeners on loopback addresses
// 127.1.x.y (a few ports each) in this process, the clients in a child process (each side then stays within its
// descriptor limit). A listener is closed once its connection is accepted, so the socket table holds the N client
// ends, each connected to a distinct address and port, and their N accepted ends. The listeners are made a batch
// at a time and their addresses sent to the child through a pipe.
class LoopbackConnections {
public:
    static constexpr std::size_t portsPerAddress = 5;
    static constexpr std::size_t batchSize = 500; // a multiple of portsPerAddress

    explicit LoopbackConnections(std::size_t count) {
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            // Only system calls from here on: connect each batch, report, and keep them all until the parent
            // lets go.
            ::close(toChild[1]);
            ::close(fromChild[0]);
            std::uint32_t batch = 0;
            while (readAll(toChild[0], &batch, sizeof batch) && batch > 0) {
                char status = 1;
                for (std::uint32_t i = 0; i < batch; ++i) {
                    sockaddr_in address{};
                    if (!readAll(toChild[0], &address, sizeof address)) {
                        ::_exit(1);
                    }
                    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
                    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                        status = 0;
                    }
                }
                (void)!::write(fromChild[1], &status, 1);
            }
            char byte = 0;
            while (::read(toChild[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        toChild_ = toChild[1];
        if (child_ < 0) {
            ::close(fromChild[0]);
            return;
        }
        bool complete = true;
        for (std::size_t first = 0; first < count && complete; first += batchSize) {
            const std::size_t batch = std::min(batchSize, count - first);
            std::vector<int> listeners;
            std::vector<sockaddr_in> addresses;
            for (std::size_t i = first; i < first + batch && complete; ++i) {
                const std::size_t host = i / portsPerAddress;
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr =
                    htonl((127U << 24) | (1U << 16) | static_cast<std::uint32_t>((host / 250) << 8) |
                          static_cast<std::uint32_t>(host % 250 + 1));
                // Ports of its own below the range the kernel hands out: tens of thousands of listeners would
                // take every port of that range, which the clients' connections need.
                address.sin_port = htons(static_cast<std::uint16_t>(21000 + i % portsPerAddress));
                socklen_t length = sizeof address;
                const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                complete = listener >= 0 &&
                           ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(listener, 1) == 0 &&
                           ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
                if (listener >= 0) {
                    listeners.push_back(listener);
                }
                addresses.push_back(address);
            }
            const auto batchCount = static_cast<std::uint32_t>(addresses.size());
            complete = complete && ::write(toChild_, &batchCount, sizeof batchCount) == sizeof batchCount &&
                       ::write(toChild_, addresses.data(), addresses.size() * sizeof(sockaddr_in)) ==
                           static_cast<ssize_t>(addresses.size() * sizeof(sockaddr_in));
            for (const int listener : listeners) {
                const int accepted = complete ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
                if (accepted >= 0) {
                    descriptors_.push_back(accepted);
                }
                ::close(listener);
            }
            char status = 0;
            complete = complete && ::read(fromChild[0], &status, 1) == 1 && status == 1;
        }
        const std::uint32_t done = 0;
        complete_ = complete && ::write(toChild_, &done, sizeof done) == sizeof done && descriptors_.size() == count;
        ::close(fromChild[0]);
    }
    ~LoopbackConnections() {
        // Reset rather than close gracefully: no time-wait sockets pile up in the kernel's table for later runs.
        const linger reset{1, 0};
        for (const int fd : descriptors_) {
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
        }
        if (toChild_ >= 0) {
            ::close(toChild_);
        }
        if (child_ > 0) {
            ::waitpid(child_, nullptr, 0);
        }
    }
    bool complete() const { return complete_; }

private:
    int toChild_ = -1;
    pid_t child_ = -1;
    std::vector<int> descriptors_;
    bool complete_ = false;
};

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

// One capture, handed back afterwards as the desktop app hands back the capture a newer one replaced.
std::size_t capture(LiveSocketMonitorService& monitor) {
    std::vector<BrixConnectionFlow> flows =
        monitor.captureLiveFlows(std::vector<BrixRule>{}, shared().settings, std::nullopt, jelk::systemNow());
    const std::size_t count = flows.size();
    monitor.recycleFlows(std::move(flows));
    return count;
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

constexpr const char* firstCaptureChild = "--first-capture-in-this-process";
constexpr const char* socketOwnersChild = "--socket-owners-in-this-process";

// The seconds a capture took, and the CPU seconds of all the threads that took part.
struct CaptureCost {
    double seconds = 0;
    double cpuSeconds = 0;
};

// The first capture as the application makes it: in a process of its own that has made none before (its heap, its
// signature inspector and desktop entries all fresh). This program runs again for it and prints the seconds and the
// CPU seconds the capture took; the connections stay open in this process meanwhile.
CaptureCost firstCaptureInFreshProcess(const char* mode = firstCaptureChild) {
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " " + mode;
    std::FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) {
        return {};
    }
    CaptureCost cost;
    if (std::fscanf(child, "%lf %lf", &cost.seconds, &cost.cpuSeconds) != 2) {
        cost = {};
    }
    ::pclose(child);
    return cost;
}

// What any capture that names each socket's process reads at the least, on one thread and with system calls only:
// the kernel's socket dump, and every process's descriptors in /proc, each one's link read to find the sockets'
// owners. Nothing more: no program path, no command line, no signature, no package. The owners found.
std::size_t readSocketsAndOwners() {
    const auto sockets = SocketDiagnostics::dumpInternetSockets();
    std::unordered_map<std::uint64_t, std::int32_t> owners;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    char link[64];
    while (const dirent* process = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (end == process->d_name || *end != '\0') {
            continue;
        }
        const std::string folder = std::string(process->d_name) + "/fd";
        const int fdFolder = ::openat(::dirfd(proc), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* descriptors = fdFolder >= 0 ? ::fdopendir(fdFolder) : nullptr;
        if (descriptors == nullptr) {
            if (fdFolder >= 0) {
                ::close(fdFolder);
            }
            continue;
        }
        while (const dirent* descriptor = ::readdir(descriptors)) {
            const ssize_t length = ::readlinkat(::dirfd(descriptors), descriptor->d_name, link, sizeof link - 1);
            if (length > 8 && std::memcmp(link, "socket:[", 8) == 0) {
                link[length] = '\0';
                owners.emplace(std::strtoull(link + 8, nullptr, 10), static_cast<std::int32_t>(pid));
            }
        }
        ::closedir(descriptors);
    }
    ::closedir(proc);
    return sockets ? owners.size() : 0;
}

// The floor of a first capture in a process of its own, printed as the capture is: the seconds and CPU seconds of
// reading the sockets and their owners alone.
int socketOwnersOnly() {
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    const double seconds = secondsOf([] { benchmark::DoNotOptimize(readSocketsAndOwners()); });
    std::printf("%.9f %.9f\n", seconds, cpuSeconds(RUSAGE_SELF) - cpuStart);
    return 0;
}

int firstCaptureOnly() {
    LiveSocketMonitorService monitor(std::make_shared<CodeSignatureInspector>(),
                                     {.samplers = {std::make_shared<NativeSocketSampler>()},
                                      .resolver = {},
                                      .applications = std::make_shared<DesktopApplicationIndex>()});
    // The process's CPU time covers the capture's helper threads, which have all ended when it returns.
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    const double seconds = secondsOf([&] { capture(monitor); });
    std::printf("%.9f %.9f\n", seconds, cpuSeconds(RUSAGE_SELF) - cpuStart);
    return 0;
}

// The goals at 10,000 connections to distinct endpoints: the repeated native capture and the first capture in a
// fresh process, as the application makes it (its own signature inspector and desktop entries, nothing read
// yet), each against lsof; and the repeated capture against the bare kernel socket dump, the floor no capture can go
// below. Medians of several runs; each run takes every kind of measurement in turn, so that a change in the
// machine's load between runs weighs on both sides of a ratio alike. The first capture with a warm inspector and
// warm desktop entries (only the socket owners to read) is printed too.
void measureGoals() {
    constexpr std::size_t count = 10000;
    constexpr int runs = 5;
    LoopbackConnections connections(count);
    if (!connections.complete()) {
        std::fprintf(stderr, "capture goals: could not open %zu loopback connections\n", count);
        return;
    }
    capture(*makeMonitor(true));
    auto lsofMonitor = makeMonitor(false);
    capture(*lsofMonitor);

    std::vector<double> coldFirsts;
    std::vector<double> freshFirsts;
    std::vector<double> freshFirstCPUs;
    std::vector<double> floors;
    std::vector<double> floorCPUs;
    std::vector<double> warmFirsts;
    std::vector<double> repeats;
    std::vector<double> dumps;
    std::vector<double> lsofRuns;
    std::vector<double> lsofCPUs; // of the lsof processes, reaped by this one
    for (int run = 0; run < runs; ++run) {
        LiveSocketMonitorService cold(std::make_shared<CodeSignatureInspector>(),
                                      {.samplers = {std::make_shared<NativeSocketSampler>()},
                                       .resolver = {},
                                       .applications = std::make_shared<DesktopApplicationIndex>()});
        coldFirsts.push_back(secondsOf([&] { capture(cold); }));
        const CaptureCost fresh = firstCaptureInFreshProcess();
        freshFirsts.push_back(fresh.seconds);
        freshFirstCPUs.push_back(fresh.cpuSeconds);
        const CaptureCost floor = firstCaptureInFreshProcess(socketOwnersChild);
        floors.push_back(floor.seconds);
        floorCPUs.push_back(floor.cpuSeconds);
        const double lsofCPUStart = cpuSeconds(RUSAGE_CHILDREN);
        lsofRuns.push_back(secondsOf([&] { capture(*lsofMonitor); }));
        lsofCPUs.push_back(cpuSeconds(RUSAGE_CHILDREN) - lsofCPUStart);
        auto warm = makeMonitor(true);
        warmFirsts.push_back(secondsOf([&] { capture(*warm); }));
        // A monitor's second capture still settles (the heap grows to its working size; a process whose descriptor
        // count moved during the first capture, this one included, is read again): repeats are timed from the third.
        capture(*warm);
        capture(cold);
        for (int again = 0; again < 3; ++again) {
            dumps.push_back(secondsOf([] { benchmark::DoNotOptimize(SocketDiagnostics::dumpInternetSockets()); }));
            repeats.push_back(secondsOf([&] { capture(*warm); }));
            dumps.push_back(secondsOf([] { benchmark::DoNotOptimize(SocketDiagnostics::dumpInternetSockets()); }));
            repeats.push_back(secondsOf([&] { capture(cold); }));
        }
    }
    const double native = median(repeats);
    const double first = median(freshFirsts);
    const double lsof = median(lsofRuns);
    const double dump = median(dumps);
    std::printf("capture at %zu connections to distinct endpoints: first %.1f ms (in a fresh process), %.1f ms (cold "
                "monitor in this process), %.1f ms (warm inspector and desktop entries), repeat %.1f ms, kernel socket "
                "dump %.1f ms, lsof %.1f ms\n",
                count, first * 1000, median(coldFirsts) * 1000, median(warmFirsts) * 1000, native * 1000, dump * 1000,
                lsof * 1000);
    printGoal("capture_native_speedup_10k", lsof / native, ">=", 10);
    // Every capture starts from that dump: where the kernel's walk of its tables is slow against lsof, no repeated
    // capture can reach further than this.
    printFloor("capture_native_speedup_10k", lsof / dump, ">=", 10,
               "lsof over the bare kernel socket dump every capture starts from: no capture can be faster");
    printGoal("capture_first_speedup_10k", lsof / first, ">=", 4);
    // The first capture reads the socket owners on a few threads; lsof is one.
    std::printf("capture_first_speedup_10k_cpu %.3f (CPU time: lsof %.1f ms, first capture %.1f ms)\n",
                median(lsofCPUs) / median(freshFirstCPUs), median(lsofCPUs) * 1000, median(freshFirstCPUs) * 1000);
    // Its floor: a fresh process that only dumps the sockets and reads every descriptor link in /proc for their
    // owners (one thread, no program, signature or package looked at), against the same lsof. A capture reads the
    // links of a process that holds many on more threads, where there are processors for them.
    std::printf("reading the sockets and their owners alone at %zu connections, in a fresh process: %.1f ms, %.1f ms "
                "of CPU (medians); lsof %.1f ms\n",
                count, median(floors) * 1000, median(floorCPUs) * 1000, lsof * 1000);
    printFloor("capture_first_speedup_10k", lsof / median(floors), ">=", 4,
               "lsof over reading the sockets and their owners alone on one thread");
    printGoal("capture_repeat_over_dump_10k", native / dump, "<=", 1.3);
}

// A process holding `sockets` UDP sockets bound to loopback (neither connected nor listed in a capture; with
// `oneConnected`, the first of them connected to 127.0.0.1:9000, and aimed at another port when asked), and `others`
// processes it started: when `shared`, it started them after it opened the sockets, which they all hold then (as a
// server's workers inherit them); else before, holding none. The processes stop and are waited for when this goes.
class SharedUdpSockets {
public:
    SharedUdpSockets(std::size_t sockets, std::size_t others, bool shared, bool oneConnected = false) {
        int stop[2] = {-1, -1};
        int ready[2] = {-1, -1};
        int aim[2] = {-1, -1};
        if (::pipe(stop) != 0 || ::pipe(ready) != 0 || ::pipe(aim) != 0) {
            return;
        }
        owner_ = ::fork();
        if (owner_ == 0) {
            // Only system calls from here on.
            ::close(stop[1]);
            ::close(ready[0]);
            ::close(aim[1]);
            char status = 1;
            int connected = -1;
            const auto aimAt = [&connected](std::uint16_t port) {
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(port);
                return ::connect(connected, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            };
            const auto openSockets = [&] {
                for (std::size_t i = 0; i < sockets; ++i) {
                    sockaddr_in address{};
                    address.sin_family = AF_INET;
                    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                        status = 0;
                    }
                    if (i == 0 && oneConnected) {
                        connected = fd;
                        status = aimAt(9000) ? status : 0;
                    }
                }
            };
            const auto startOthers = [&] {
                for (std::size_t i = 0; i < others; ++i) {
                    const pid_t child = ::fork();
                    if (child == 0) {
                        char byte = 0;
                        while (::read(stop[0], &byte, 1) > 0) {
                        }
                        ::_exit(0);
                    }
                    status = child < 0 ? 0 : status;
                }
            };
            if (shared) {
                openSockets();
                startOthers();
            } else {
                startOthers();
                openSockets();
            }
            (void)!::write(ready[1], &status, 1);
            std::uint16_t port = 0;
            while (::read(aim[0], &port, sizeof port) == sizeof port) {
                status = aimAt(port) ? 1 : 0;
                (void)!::write(ready[1], &status, 1);
            }
            char byte = 0;
            while (::read(stop[0], &byte, 1) > 0) {
            }
            while (::wait(nullptr) > 0) {
            }
            ::_exit(0);
        }
        ::close(stop[0]);
        ::close(ready[1]);
        ::close(aim[0]);
        stop_ = stop[1];
        aim_ = aim[1];
        ready_ = ready[0];
        char status = 0;
        complete_ = owner_ > 0 && ::read(ready_, &status, 1) == 1 && status == 1;
    }
    ~SharedUdpSockets() {
        for (const int fd : {aim_, stop_, ready_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (owner_ > 0) {
            ::waitpid(owner_, nullptr, 0);
        }
    }
    bool complete() const { return complete_; }
    // Aims the connected socket at 127.0.0.1 and the port; whether it did.
    bool aimElsewhere(std::uint16_t port) const {
        char status = 0;
        return ::write(aim_, &port, sizeof port) == sizeof port && ::read(ready_, &status, 1) == 1 && status == 1;
    }

private:
    pid_t owner_ = -1;
    int stop_ = -1;
    int aim_ = -1;
    int ready_ = -1;
    bool complete_ = false;
};

// What a crowd of processes sharing sockets costs every capture: 2,000 UDP sockets one process opened and 200 it
// started inherited (201 holders each), against the same sockets held by that process alone, with the 200 others
// running too. Captures as the application makes them, by one monitor each time, from its third on (its first reads
// every process, its second still settles); the two settings in turns, three times each, so that a change in the
// machine's load weighs on both alike. Medians.
void measureSharedSockets() {
    constexpr std::size_t sockets = 2000;
    constexpr std::size_t others = 200;
    constexpr int rounds = 3;
    constexpr int captures = 5;
    std::vector<double> sharedCaptures;
    std::vector<double> oneHolderCaptures;
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool shared = (round % 4 == 0 || round % 4 == 3);
        SharedUdpSockets workload(sockets, others, shared);
        if (!workload.complete()) {
            std::fprintf(stderr, "shared sockets: could not open %zu sockets in %zu processes\n", sockets, others + 1);
            return;
        }
        auto monitor = makeMonitor(true);
        capture(*monitor);
        capture(*monitor);
        for (int again = 0; again < captures; ++again) {
            (shared ? sharedCaptures : oneHolderCaptures).push_back(secondsOf([&] { capture(*monitor); }));
        }
    }
    std::printf("capture with %zu UDP sockets held by %zu processes each: %.2f ms; held by one of them: %.2f ms "
                "(medians)\n",
                sockets, others + 1, median(sharedCaptures) * 1000, median(oneHolderCaptures) * 1000);
    printGoal("capture_shared_sockets_over_one_holder", median(sharedCaptures) / median(oneHolderCaptures), "<=", 2);
}

// What a program costs every capture that aims one of the sockets a crowd shares elsewhere before each: 2,000 UDP
// sockets one process opened, one of them connected, that 200 processes it started inherited (201 holders each), the
// connected one aimed at another port before every capture, against the same captures with nothing aimed elsewhere.
// The captures as the application makes them, by one monitor; the two settings in turns, three times each, each calm
// one after captures that let the look for the socket's takers come to its end. Medians.
void measureReaimedSharedSocket() {
    constexpr int rounds = 3;
    constexpr int captures = 5;
    const SharedUdpSockets workload(2000, 200, true, true);
    if (!workload.complete()) {
        std::fprintf(stderr, "re-aimed shared socket: could not open the sockets\n");
        return;
    }
    auto monitor = makeMonitor(true);
    capture(*monitor);
    capture(*monitor);
    std::vector<double> reaimed;
    std::vector<double> calm;
    std::uint16_t port = 9000;
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool aiming = round % 2 == 0;
        for (int settle = 0; !aiming && settle < 2 * static_cast<int>(ProcessSocketTable::kHolderCheckTurns);
             ++settle) {
            capture(*monitor);
        }
        for (int again = 0; again < captures; ++again) {
            if (aiming && !workload.aimElsewhere(++port)) {
                std::fprintf(stderr, "re-aimed shared socket: could not aim it elsewhere\n");
                return;
            }
            (aiming ? reaimed : calm).push_back(secondsOf([&] { capture(*monitor); }));
        }
    }
    std::printf("capture with 2000 UDP sockets held by 201 processes each, one aimed elsewhere before every capture: "
                "%.2f ms; nothing aimed elsewhere: %.2f ms (medians)\n",
                median(reaimed) * 1000, median(calm) * 1000);
    printGoal("capture_shared_socket_reaimed_over_calm", median(reaimed) / median(calm), "<=", 2);
}

// Wall seconds of a whole process from its start to its exit, its output thrown away; none when it could not run
// or failed.
std::optional<double> processSeconds(const std::vector<std::string>& command) {
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int started = ::posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return std::nullopt;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::optional<double>(seconds) : std::nullopt;
}

// The first capture as a user meets it, a whole process that starts, captures once and exits, against the tools
// a user would run instead, whole processes too: `ss -tanp` and `lsof -nP -i`, at 1,000, 10,000 and 30,000
// sockets (half as many connections, each counted at both ends). Medians of six runs each, taken in turns. The
// capture process finds the package index a run before it kept; the one that makes it (nothing kept yet, as after
// a package was installed) is printed beside.
void measureFirstCaptureProcess() {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> capture = {self, firstCaptureChild};
    const auto tool = [](const char* name) {
        for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
            const std::string path = std::string(folder) + name;
            if (::access(path.c_str(), X_OK) == 0) {
                return path;
            }
        }
        return std::string();
    };
    const std::string ss = tool("ss");
    const std::string lsof = tool("lsof");
    if (ss.empty() || lsof.empty()) {
        std::fprintf(stderr, "first capture process: ss or lsof is not installed, not measured\n");
        return;
    }
    const std::vector<std::string> ssCommand = {ss, "-tanp"};
    double worst = 0;
    double worstFloor = 0;
    for (const std::size_t sockets : {std::size_t{1000}, std::size_t{10000}, std::size_t{30000}}) {
        LoopbackConnections connections(sockets / 2);
        if (!connections.complete()) {
            std::fprintf(stderr, "first capture process: could not open %zu loopback connections\n", sockets / 2);
            return;
        }
        std::error_code ignored;
        std::filesystem::remove(defaultPackageIndexFile(), ignored);
        const std::optional<double> unkept = processSeconds(capture);
        std::vector<double> captures;
        std::vector<double> floors;
        std::vector<double> ssRuns;
        std::vector<double> lsofRuns;
        for (int run = 0; run < 6; ++run) {
            // The process after lsof starts as lsof's memory is being given back and pays about a millisecond
            // more: the capture and ss take that place in turn.
            const bool captureFirst = run % 2 == 0;
            const auto first = processSeconds(captureFirst ? capture : ssCommand);
            const auto floor = processSeconds({self, socketOwnersChild});
            const auto third = processSeconds(captureFirst ? ssCommand : capture);
            const auto& captured = captureFirst ? first : third;
            const auto& ssRun = captureFirst ? third : first;
            const auto lsofRun = processSeconds({lsof, "-nP", "-i"});
            if (!captured || !floor || !ssRun || !lsofRun) {
                std::fprintf(stderr, "first capture process: a process failed at %zu sockets\n", sockets);
                return;
            }
            captures.push_back(*captured);
            floors.push_back(*floor);
            ssRuns.push_back(*ssRun);
            lsofRuns.push_back(*lsofRun);
        }
        std::printf("whole processes at %zu sockets: first capture %.1f ms (%.1f ms making the package index), "
                    "reading the sockets and their owners alone %.1f ms, ss -tanp %.1f ms, lsof -nP -i %.1f ms "
                    "(medians)\n",
                    sockets, median(captures) * 1000, unkept.value_or(0) * 1000, median(floors) * 1000,
                    median(ssRuns) * 1000, median(lsofRuns) * 1000);
        const double fastestTool = std::min(median(ssRuns), median(lsofRuns));
        if (median(captures) / fastestTool > worst) {
            worst = median(captures) / fastestTool;
            worstFloor = median(floors) / fastestTool;
        }
    }
    printGoal("capture_first_process_over_ss_and_lsof", worst, "<=", 1);
    // Its floor at the same socket count: this program started to read the sockets and their owners alone (what
    // `ss -tanp` reads too, from a process that loads the capture's libraries).
    printFloor("capture_first_process_over_ss_and_lsof", worstFloor, "<=", 1,
               "a process of this program reading the sockets and their owners alone, over the faster tool");
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == firstCaptureChild) {
        return firstCaptureOnly();
    }
    if (argc > 1 && std::string_view(argv[1]) == socketOwnersChild) {
        return socketOwnersOnly();
    }
    // Kept until the end; the capture processes inherit it.
    const ScratchHome home;
    if (!raiseDescriptorLimit(16000)) {
        std::fprintf(stderr, "could not raise the descriptor limit to 16000\n");
    }
    // "--only=goals" (or shared, reaimed, or processes) runs one measurement, for a profiler.
    const std::string_view only = argc > 1 && std::string_view(argv[1]).starts_with("--only=")
                                      ? std::string_view(argv[1]).substr(7)
                                      : std::string_view();
    if (only.empty()) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    if (only.empty() || only == "goals") {
        measureGoals();
    }
    if (only.empty() || only == "shared") {
        measureSharedSockets();
    }
    if (only.empty() || only == "reaimed") {
        measureReaimedSharedSocket();
    }
    if (only.empty() || only == "processes") {
        measureFirstCaptureProcess();
    }
    return 0;
}
