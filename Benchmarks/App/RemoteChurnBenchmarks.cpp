// The open studio while connections to remote places come and go: the real studio window on Live Radar with its
// world map, capturing the machine's real sockets every two seconds, while 2,000 long-lived connections to 50 remote
// addresses stay open and 200 new ones a second come and go (each lives about a second). The CPU the studio's
// whole process takes over 20 seconds, as a fraction of one core.
//
// The remote addresses are public ones placed on the loopback interface of a network namespace of the program's own
// (it needs root): nothing leaves the machine, and the studio sees the connections as a desktop's connections to
// servers around the world. Without a namespace the program says so and measures nothing. Built only with the
// desktop app (it needs Qt). Runs on the offscreen platform unless another one is set.

#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/MainBrixStudioView.h"
#include "HarbrixApp/Views/RuleEditorSheetView.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/CodeSignatureInspector.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "Support/EventLoop.h"
#include "Support/Goal.h"
#include "Support/Measuring.h"
#include "Support/OfflineMonitor.h"
#include "Support/ScratchFolder.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int remoteAddressCount = 50;
constexpr int longLivedConnections = 2000;
constexpr int newConnectionsPerSecond = 200;
constexpr std::uint16_t serverPort = 443;

// The remote addresses: public IPv4 addresses of several registries' blocks, so that the map places them in
// several cities.
std::vector<sockaddr_in> remoteAddresses() {
    static constexpr int firstOctets[] = {2, 5,  31, 37, 46, 62, 78, 81, 85, 91,  109, 141, 145, 176, 185, 193, 212,
                                          3, 8,  13, 18, 23, 34, 44, 52, 54, 63,  64,  66,  69,  72,  98,  104, 107,
                                          1, 14, 27, 36, 39, 42, 49, 58, 60, 101, 110, 115, 119, 121, 126, 150};
    std::vector<sockaddr_in> addresses;
    for (int i = 0; i < remoteAddressCount; ++i) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(serverPort);
        address.sin_addr.s_addr = htonl((static_cast<std::uint32_t>(firstOctets[i % std::size(firstOctets)]) << 24) |
                                        (static_cast<std::uint32_t>(i + 1) << 16) | 1U);
        addresses.push_back(address);
    }
    return addresses;
}

// Whether `command` ran to a successful end (its output thrown away).
bool run(const std::vector<std::string>& command) {
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int started = ::posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Moves this process into a network namespace of its own whose loopback interface is up and holds the remote
// addresses; why not, when it cannot.
std::optional<std::string> enterNamespaceWithAddresses() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return std::string("cannot make a network namespace (") + std::strerror(errno) + "; it needs root)";
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    const bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &request) == 0);
    if (control >= 0) {
        ::close(control);
    }
    if (!up) {
        return std::string("cannot bring up the namespace's loopback interface");
    }
    std::string ip;
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(candidate, X_OK) == 0) {
            ip = candidate;
            break;
        }
    }
    if (ip.empty()) {
        return std::string("the ip tool (iproute2) is not installed");
    }
    for (const sockaddr_in& address : remoteAddresses()) {
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        if (!run({ip, "addr", "add", std::string(text) + "/32", "dev", "lo"})) {
            return std::string("cannot put ") + text + " on the namespace's loopback interface";
        }
    }
    return std::nullopt;
}

std::int64_t nowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void closeReset(int fd) {
    if (fd >= 0) {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
}

// The workload, in a process of its own (system calls only): a listener on each remote address, the long-lived
// connections spread over them, and every 50 ms a tenth of a second's new connections, each closed a second later.
// Writes one byte to `ready` once the long-lived ones are open; runs until `stop` reads end of file.
[[noreturn]] void runWorkload(int stop, int ready) {
    const std::vector<sockaddr_in> addresses = remoteAddresses();
    std::vector<int> listeners;
    for (const sockaddr_in& address : addresses) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1024) != 0) {
            ::_exit(1);
        }
        listeners.push_back(listener);
    }
    const auto connect = [&](std::size_t target) {
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in& address = addresses[target % addresses.size()];
        if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            closeReset(client);
            return std::pair{-1, -1};
        }
        return std::pair{client, ::accept(listeners[target % listeners.size()], nullptr, nullptr)};
    };
    std::vector<std::pair<int, int>> lasting;
    for (int i = 0; i < longLivedConnections; ++i) {
        lasting.push_back(connect(static_cast<std::size_t>(i)));
    }
    char status = lasting.back().second >= 0 ? 1 : 0;
    (void)!::write(ready, &status, 1);
    struct Brief {
        int client;
        int accepted;
        std::int64_t closeAt;
    };
    std::vector<Brief> brief;
    std::size_t next = 0;
    for (;;) {
        pollfd wait{stop, POLLIN, 0};
        if (::poll(&wait, 1, 50) != 0) {
            ::_exit(0);
        }
        const std::int64_t now = nowMilliseconds();
        std::erase_if(brief, [now](const Brief& connection) {
            if (connection.closeAt > now) {
                return false;
            }
            closeReset(connection.client);
            closeReset(connection.accepted);
            return true;
        });
        for (int i = 0; i < newConnectionsPerSecond / 20; ++i) {
            const auto [client, accepted] = connect(next++);
            brief.push_back(Brief{client, accepted, now + 1000});
        }
    }
}

void measure() {
    auto monitor = std::make_shared<LiveSocketMonitorService>(
        std::make_shared<CodeSignatureInspector>(), offlineMonitorOptions(std::make_shared<NativeSocketSampler>()));
    BrixStudioFixture::Options options;
    options.adjust = [monitor](BrixStudioEnvironment& environment) {
        // Real threads, timers and sockets: the studio polls on its own, every two seconds.
        environment.backgroundQueue = std::make_shared<BrixThreadPoolWorkQueue>(2);
        environment.storeQueue = std::make_shared<BrixThreadPoolWorkQueue>(1);
        environment.makeTimer = makeQtStudioTimer;
        environment.clock = jelk::systemNow;
        environment.captureSource = std::make_shared<BrixLiveSocketCaptureSource>(monitor);
    };
    // Every connection decided, as on a desktop whose user answered: no question waits.
    options.policy = BrixStoreService::defaultSnapshot();
    options.policy->settings.operationMode = FirewallOperationMode::silentAllow;
    BrixStudioFixture fixture(options);
    BrixStudioViewModel& vm = fixture.viewModel();
    vm.setSelectedTab(BrixStudioTab::liveRadar);
    MainBrixStudioView window(vm);
    window.resize(1280, 860);
    window.show();
    vm.startServices();
    // The first captures, the first paint and the caches settle.
    runEventsFor(std::chrono::seconds(5));
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    runEventsFor(std::chrono::seconds(20));
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const std::size_t flows = vm.liveFlows().size();
    const BrixSharedRules rules = vm.effectiveRuleList();
    const BrixSettings settings = vm.settings();
    vm.prepareForTermination();
    std::printf("studio on Live Radar with %d long-lived connections to %d remote addresses and %d new ones a second: "
                "%.1f ms of CPU over %.1f s, %zu connections shown\n",
                longLivedConnections, remoteAddressCount, newConnectionsPerSecond, cpu * 1000, wall, flows);
    printGoal("app_cpu_live_radar_remote_churn", cpu / wall, "<=", 0.05);

    // Its floor: the same monitor capturing the same coming and going connections every two seconds, with the same
    // rules, and nothing else of the studio (no event is handled meanwhile: nothing is drawn). Any studio that shows
    // them pays that much at the least.
    const auto aloneStart = std::chrono::steady_clock::now();
    const double aloneCPUStart = cpuSeconds();
    for (int capture = 0; capture < 5; ++capture) {
        monitor->recycleFlows(monitor->captureLiveFlows(rules, settings, std::nullopt, jelk::systemNow()));
        std::this_thread::sleep_until(aloneStart + std::chrono::seconds(2 * (capture + 1)));
    }
    const double aloneCPU = cpuSeconds() - aloneCPUStart;
    const double aloneWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - aloneStart).count();
    std::printf("the capture alone, every two seconds: %.1f ms of CPU over %.1f s\n", aloneCPU * 1000, aloneWall);
    printFloor("app_cpu_live_radar_remote_churn", aloneCPU / aloneWall, "<=", 0.05,
               "capturing the same sockets every two seconds alone, nothing drawn");
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the namespace is the process's, and the workload is forked from it.
    if (const auto why = enterNamespaceWithAddresses()) {
        std::printf("SKIP app_cpu_live_radar_remote_churn: %s\n", why->c_str());
        return 0;
    }
    if (!raiseDescriptorLimit(8192)) {
        std::fprintf(stderr, "could not raise the descriptor limit to 8192\n");
    }
    int stop[2];
    int ready[2];
    if (::pipe(stop) != 0 || ::pipe(ready) != 0) {
        return 1;
    }
    const pid_t workload = ::fork();
    if (workload == 0) {
        ::close(stop[1]);
        ::close(ready[0]);
        runWorkload(stop[0], ready[1]);
    }
    ::close(stop[0]);
    ::close(ready[1]);
    char status = 0;
    if (workload < 0 || ::read(ready[0], &status, 1) != 1 || status != 1) {
        std::printf("SKIP app_cpu_live_radar_remote_churn: the connections could not be opened\n");
        ::close(stop[1]);
        if (workload > 0) {
            ::waitpid(workload, nullptr, 0);
        }
        return 0;
    }
    {
        // A home of its own: nothing read from or written to the user's.
        const ScratchHome home;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QApplication application(argc, argv);
        measure();
    }
    ::close(stop[1]);
    ::waitpid(workload, nullptr, 0);
    return 0;
}
