/*
 * Exercises how network state is turned into a choice of firewall profile, from the smallest piece
 * to the running service. Table-driven tests feed hand-made values into the static functions for
 * profile matching, tunnel detection and snapshot building, and into the helpers for interface
 * kinds and Wi-Fi names. The lifecycle test then puts a fake path monitor under the service and
 * plays its updates by hand. The last two tests run against the kernel, where snapshots arrive
 * through a callback and a recorder lets the test wait for the state it expects. A recorder or
 * list that a callback uses is declared before the service, so it outlives it.
 */
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "HarbrixCore/Platform/WifiInfoSource.h"
#include "HarbrixCore/Services/NetworkContextMonitorService.h"
#include "TestSupport/TemporaryHome.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Service = NetworkContextMonitorService;

// Both flags default to off, so a profile made from patterns alone can be chosen by network name
// and not by a metered link or a VPN.
FirewallProfile profileNamed(std::string name, std::vector<std::string> patterns, bool hotspot = false,
                             bool vpn = false) {
    FirewallProfile profile{};
    profile.name = std::move(name);
    profile.triggers.ssidPatterns = std::move(patterns);
    profile.triggers.matchHotspotOrExpensive = hotspot;
    profile.triggers.matchVPNActive = vpn;
    return profile;
}

// Starts from the service's initial snapshot at a default time, so the three arguments are the
// sole difference between the snapshots of the matching tests.
NetworkEnvironmentSnapshot snapshotWith(std::optional<std::string> ssid, bool expensive = false, bool vpn = false) {
    NetworkEnvironmentSnapshot snapshot = NetworkEnvironmentSnapshot::initial(jelk::TimePoint{});
    snapshot.ssid = std::move(ssid);
    snapshot.isExpensive = expensive;
    snapshot.isVPNActive = vpn;
    return snapshot;
}

// Reduces the match to the profile's name, which keeps the expectations short. It identifies the
// profile as long as the names within one list differ; no match stays nullopt rather than becoming
// an empty name.
std::optional<std::string> matchedName(const NetworkEnvironmentSnapshot& snapshot,
                                       const std::vector<FirewallProfile>& profiles) {
    const auto profile = Service::matchProfile(snapshot, profiles);
    if (!profile)
        return std::nullopt;
    return profile->name;
}

// Collects the service's snapshots and lets the test wait for one that fits.
class SnapshotRecorder {
public:
    // Keeps just the newest snapshot. A state that is replaced before the waiting thread wakes is
    // not seen, so tests wait for states that last until the test itself changes something.
    void add(const NetworkEnvironmentSnapshot& snapshot) {
        std::lock_guard lock(mutex_);
        latest_ = snapshot;
        changed_.notify_all();
    }
    // Checks the newest snapshot before sleeping, so one that arrived ahead of the call counts at
    // once. The predicate runs with the mutex held and must not call back into the recorder.
    // Returns false when the timeout passes without a fit, also when no snapshot ever came.
    template <typename Predicate> bool waitFor(Predicate predicate, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return latest_ && predicate(*latest_); });
    }
    // Returns a copy made under the lock, so the caller can read it while further updates come in.
    // It is empty before the first add, so callers wait for a snapshot before dereferencing it.
    std::optional<NetworkEnvironmentSnapshot> latest() {
        std::lock_guard lock(mutex_);
        return latest_;
    }

private:
    // Guards latest_, which the service's callback writes while the test's thread reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    // Empty until the first add, which lets waitFor tell "nothing yet" from a snapshot that does
    // not fit.
    std::optional<NetworkEnvironmentSnapshot> latest_;
};

// A clock that stands still: snapshots built at different moments carry the same sampledAt and can
// be compared whole with ==.
jelk::TimePoint fixedContextNow() {
    return jelk::TimePoint{std::chrono::seconds(1'800'000'000)};
}

} // namespace

// Each case puts its pattern into a profile of its own, so a name coming back means that this very
// pattern matched.
TEST(NetworkContextMatchProfile, NetworkNamePatterns) {
    struct Case {
        const char* pattern;
        std::optional<std::string> ssid;
        bool matches;
    };
    // The text after the last star must end the name: "a*b*c" takes "aXXbYYc", with "XX" and "YY"
    // for the stars, but not "aXXbYYcZ", where a "Z" is left over.
    const Case cases[] = {
        // "*", blank and all-white-space patterns fit every network that has a name, and nothing without one.
        {"*", "Anything", true},
        {"*", std::nullopt, false},
        {"*", "", false},
        {"", "Anything", true},
        {" \t\n", "Anything", true},
        {"", std::nullopt, false},
        // Trimmed and lower-cased pattern with a trailing star: a prefix in any letter case.
        {"  CaFe* ", "cafe corner", true},
        {"  CaFe* ", "CAFETERIA", true},
        {"  CaFe* ", "Café Central", false}, // an accented letter is not its plain letter
        {"  CaFe* ", "My Cafe", false},
        {"*Guest*", "Hotel GUEST net", true},
        {"*Guest*", "Guest", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYYcZ", false},
        // Regular-expression characters are themselves.
        {"office.lan+", "office.lan+", true},
        {"office.lan+", "officeXlan+", false},
        {"office.lan+", "office.lann", false},
        {"*.lan", "home.lan", true},
        {"*.lan", "homeXlan", false},
        {"[ab]*", "a-net", false},
        {"[ab]*", "[ab] net", true},
        // Without a star only the whole name matches.
        {"Home", "home", true},
        {"Home", "Home5G", false},
        {"Home", " Home", false}, // the network name is not trimmed
        // Full Unicode lower-casing on both sides.
        {"İSTANBUL*", "İstanbul Kafe", true},
        {"ΣΟΦΙΑ", "Σοφια", true},
    };
    for (const Case& c : cases) {
        // A missing name is shown as "(none)" and an empty one as nothing, so the two cases can be
        // told apart in a failure message.
        SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\", network " + c.ssid.value_or("(none)"));
        const std::vector<FirewallProfile> profiles = {profileNamed("P", {c.pattern})};
        EXPECT_EQ(matchedName(snapshotWith(c.ssid), profiles).has_value(), c.matches);
    }
}

// The order under test is name patterns over the whole list first, then metered profiles, then VPN
// profiles. List order decides only between profiles of the same step.
TEST(NetworkContextMatchProfile, Precedence) {
    const auto hotspot = profileNamed("Hotspot", {}, true, false);
    const auto vpn = profileNamed("VPN", {}, false, true);
    const auto both = profileNamed("Both", {}, true, true);
    // The first pattern never fits the names used here, so a match shows that the later patterns
    // of a profile are tried too.
    const auto cafe = profileNamed("Cafe", {"nothing", "*cafe*"});
    const auto home = profileNamed("Home", {"Home"});
    struct Case {
        const char* name;
        NetworkEnvironmentSnapshot snapshot;
        std::vector<FirewallProfile> profiles;
        std::optional<std::string> expected;
    };
    // In "metered before VPN" both flags are set and the VPN profile stands first in the list, yet
    // "Hotspot" is expected. With the hotspot profile gone, the same snapshot falls through to
    // "VPN".
    const Case cases[] = {
        {"a name pattern beats an earlier metered profile", snapshotWith("Corner Cafe", true), {hotspot, cafe}, "Cafe"},
        {"a name pattern beats an earlier VPN profile", snapshotWith("Corner Cafe", false, true), {vpn, cafe}, "Cafe"},
        {"profiles in list order, then patterns",
         snapshotWith("Home"),
         {cafe, home, profileNamed("Any", {"*"})},
         "Home"},
        {"metered before VPN", snapshotWith("Elsewhere", true, true), {vpn, hotspot}, "Hotspot"},
        {"metered without a metered profile falls to VPN", snapshotWith("Elsewhere", true, true), {cafe, vpn}, "VPN"},
        {"first of several fitting profiles", snapshotWith(std::nullopt, true), {both, hotspot}, "Both"},
        {"VPN off: VPN profile not chosen", snapshotWith(std::nullopt), {vpn, hotspot}, std::nullopt},
        {"nothing fits", snapshotWith("Elsewhere"), {cafe, home, hotspot, vpn}, std::nullopt},
        {"no profiles", snapshotWith("Home", true, true), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchedName(c.snapshot, c.profiles), c.expected);
    }

    // Other fields play no part.
    auto offline = snapshotWith("Corner Cafe");
    // These values contradict a usable Wi-Fi connection on purpose: the name alone must still
    // select the profile.
    offline.isConnected = false;
    offline.interfaceType = "Offline";
    offline.isConstrained = true;
    EXPECT_EQ(matchedName(offline, {cafe}), "Cafe");
}

// "Home Network" fits none of the built-in name patterns, as the last expectation shows, so in the
// two lines before it the metered and VPN flags alone decide.
TEST(NetworkContextMatchProfile, BuiltInProfiles) {
    const auto profiles = FirewallProfile::defaultProfiles();
    EXPECT_EQ(matchedName(snapshotWith("Grand Hotel Lobby"), profiles), "Public Wi-Fi");
    EXPECT_EQ(matchedName(snapshotWith("starbucks"), profiles), "Public Wi-Fi");
    EXPECT_EQ(matchedName(snapshotWith("Home Network", true, true), profiles), "Travel / Hotspot");
    EXPECT_EQ(matchedName(snapshotWith("Home Network", false, true), profiles), "Work / VPN");
    EXPECT_EQ(matchedName(snapshotWith("Home Network"), profiles), std::nullopt);
}

TEST(NetworkContextVPN, TunnelNeedsUpRunningAndIPv4) {
    // Both flags are required together; the cases below drop one at a time to show that neither is
    // enough.
    constexpr unsigned upRunning = IFF_UP | IFF_RUNNING;
    struct Case {
        const char* name;
        std::vector<InterfaceAddressEntry> entries;
        bool expected;
    };
    // The list has one entry per address, so an interface can appear several times under one name.
    // A single entry must bring the tunnel name, both flags and IPv4 together: wg0 with just
    // packet and IPv6 entries is no VPN, while an added AF_INET entry makes it one.
    const Case cases[] = {
        {"wg0 up and running with IPv4", {{"wg0", upRunning, AF_INET}}, true},
        {"tun12 after an IPv4 loopback",
         {{"lo", upRunning | IFF_LOOPBACK, AF_INET}, {"tun12", upRunning, AF_INET}},
         true},
        {"tap3", {{"tap3", upRunning, AF_INET}}, true},
        {"ppp0", {{"ppp0", upRunning | IFF_POINTOPOINT, AF_INET}}, true},
        {"ipsec0", {{"ipsec0", upRunning, AF_INET}}, true},
        {"IPv6 only", {{"wg0", upRunning, AF_PACKET}, {"wg0", upRunning, AF_INET6}}, false},
        {"IPv4 on a later entry of the same interface",
         {{"wg0", upRunning, AF_INET6}, {"wg0", upRunning, AF_INET}},
         true},
        {"ppp0 down", {{"ppp0", IFF_RUNNING, AF_INET}}, false},
        {"up but not running", {{"wg0", IFF_UP, AF_INET}}, false},
        {"entry without address", {{"wg0", upRunning, std::nullopt}}, false},
        {"not a tunnel name", {{"wlan0", upRunning, AF_INET}, {"eth0", upRunning, AF_INET}}, false},
        {"prefix without a number", {{"wg", upRunning, AF_INET}, {"tun", upRunning, AF_INET}}, false},
        {"prefix and more than a number", {{"wg-home", upRunning, AF_INET}, {"tunnel0", upRunning, AF_INET}}, false},
        {"utun is not a tunnel name here", {{"utun3", upRunning, AF_INET}}, false},
        {"empty list", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Service::detectActiveVPNTunnel(c.entries), c.expected);
    }
    EXPECT_FALSE(Service::detectActiveVPNTunnel(std::nullopt)) << "an unreadable list counts as no VPN";
}

TEST(NetworkContextSnapshot, InterfaceTypeLadderAndFields) {
    using Type = NetworkInterfaceType;
    // Every interface made here has IPv4, so the cases differ in type and default route alone.
    const auto iface = [](const char* name, Type type, bool defaultRoute) {
        NetworkPathInterface item;
        item.name = name;
        item.type = type;
        item.hasIPv4 = true;
        item.carriesDefaultRoute = defaultRoute;
        return item;
    };
    struct Case {
        const char* name;
        std::vector<NetworkPathInterface> interfaces;
        std::string expected;
    };
    // The weaker type is listed first in the two "beats" cases, so taking the first interface in
    // the list would give the wrong answer.
    const Case cases[] = {
        {"wired beats Wi-Fi", {iface("wlan0", Type::wifi, true), iface("eth0", Type::wiredEthernet, true)}, "Ethernet"},
        {"Wi-Fi beats a tunnel", {iface("wg0", Type::other, true), iface("wlan0", Type::wifi, true)}, "Wi-Fi"},
        {"cellular", {iface("wwan0", Type::cellular, true)}, "Cellular"},
        {"tunnel only", {iface("tun0", Type::other, true)}, "VPN / Tunnel"},
        {"interfaces without a default route are not used",
         {iface("eth0", Type::wiredEthernet, false), iface("wlan0", Type::wifi, false)},
         "Offline"},
        {"nothing", {}, "Offline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkPath path;
        path.availableInterfaces = c.interfaces;
        // Derived from the same default routes as the expected type, so isConnected is false in
        // exactly the cases that expect "Offline".
        path.isSatisfied = std::any_of(c.interfaces.begin(), c.interfaces.end(),
                                       [](const NetworkPathInterface& i) { return i.carriesDefaultRoute; });
        // Passing nullopt for the address list keeps VPN detection out of these cases; "VPN /
        // Tunnel" must come from the interface's type alone.
        const auto snapshot = Service::buildSnapshot(path, std::nullopt, fixedContextNow());
        EXPECT_EQ(snapshot.interfaceType, c.expected);
        EXPECT_EQ(snapshot.isConnected, path.isSatisfied);
    }

    NetworkPath path;
    path.isSatisfied = true;
    // wg0 carries no default route, so it has no say in the interface type, but it must still be
    // listed among the active interfaces.
    path.availableInterfaces = {iface("wlan0", Type::wifi, true), iface("wg0", Type::other, false)};
    path.isExpensive = true;
    path.wifiNetworkName = "Corner Cafe";
    // The VPN flag is taken from this address list, not from the path's interfaces.
    const std::vector<InterfaceAddressEntry> entries = {{"wg0", IFF_UP | IFF_RUNNING, AF_INET}};
    const auto snapshot = Service::buildSnapshot(path, entries, fixedContextNow());
    NetworkEnvironmentSnapshot expected;
    expected.isConnected = true;
    expected.interfaceType = "Wi-Fi";
    expected.ssid = "Corner Cafe";
    expected.isExpensive = true;
    expected.isConstrained = false;
    expected.isVPNActive = true;
    expected.activeInterfaces = {"wlan0", "wg0"};
    expected.sampledAt = fixedContextNow();
    // Comparing the whole snapshot also catches a wrong value in a field that no single
    // expectation names.
    EXPECT_EQ(snapshot, expected);
}

// Builds a small imitation of the sysfs network folder, so the result does not depend on the
// interfaces of the machine running the test.
TEST(NetworkContextSnapshot, InterfaceKindFromSysfs) {
    const TestSupport::TemporaryDirectory folder;
    const std::filesystem::path root = folder.path();
    // Three separate marks each suffice for Wi-Fi: a phy80211 entry, a wireless entry, or
    // DEVTYPE=wlan in uevent. Each of the three interfaces has just one of them.
    std::filesystem::create_directories(root / "wlp2s0" / "phy80211");
    std::filesystem::create_directories(root / "wlan1" / "wireless");
    std::filesystem::create_directories(root / "wlan2");
    std::ofstream(root / "wlan2" / "uevent") << "DEVTYPE=wlan\nINTERFACE=wlan2\n";
    std::filesystem::create_directories(root / "wwan0");
    // DEVTYPE stands on the second line here and on the first for wlan2, so it has to be found
    // wherever it is in the file.
    std::ofstream(root / "wwan0" / "uevent") << "INTERFACE=wwan0\nDEVTYPE=wwan\n";
    std::filesystem::create_directories(root / "enp3s0");
    // A uevent without DEVTYPE gives no kind, which leaves the decision to the hardware type.
    std::ofstream(root / "enp3s0" / "uevent") << "INTERFACE=enp3s0\n";

    struct Case {
        const char* name;
        unsigned short hardwareType;
        NetworkInterfaceType expected;
    };
    // The name ".." would lead out of the root folder if it were joined as a path. It must give
    // the same answer as veth9, which has the same hardware type and no entry.
    const Case cases[] = {
        {"wlp2s0", 1, NetworkInterfaceType::wifi},
        {"wlan1", 1, NetworkInterfaceType::wifi},
        {"wlan2", 1, NetworkInterfaceType::wifi},
        {"wwan0", 1, NetworkInterfaceType::cellular},
        {"rmnet0", 519, NetworkInterfaceType::cellular}, // raw IP, no sysfs entry
        {"enp3s0", 1, NetworkInterfaceType::wiredEthernet},
        {"veth9", 1, NetworkInterfaceType::wiredEthernet}, // no sysfs entry: the hardware type decides
        {"lo", 772, NetworkInterfaceType::loopback},
        {"wg0", 65534, NetworkInterfaceType::other},
        {"ppp0", 512, NetworkInterfaceType::other},
        {"..", 1, NetworkInterfaceType::wiredEthernet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyNetworkInterface(c.name, c.hardwareType, root), c.expected);
    }
}

// Valid UTF-8 passes unchanged. Otherwise each offending byte becomes one replacement character
// (EF BF BD), not each broken sequence.
TEST(NetworkContextSnapshot, WifiNamesBecomeValidText) {
    EXPECT_EQ(wifiNetworkNameFromBytes("Kafe Çınar"), "Kafe Çınar");
    EXPECT_EQ(wifiNetworkNameFromBytes(std::string("Caf\xE9", 4)), "Caf\xEF\xBF\xBD");           // Latin-1 é
    EXPECT_EQ(wifiNetworkNameFromBytes(std::string("\xC0\xAF", 2)), "\xEF\xBF\xBD\xEF\xBF\xBD"); // overlong
    // ED A0 80 would encode a surrogate, which UTF-8 forbids: its three bytes give three
    // replacement characters after the "a".
    EXPECT_EQ(wifiNetworkNameFromBytes(std::string("a\xED\xA0\x80", 4)), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // The first three bytes of a four-byte character, cut off at the end: again one replacement
    // for each byte.
    EXPECT_EQ(wifiNetworkNameFromBytes(std::string("x\xF0\x9F\x98", 4)), "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(wifiNetworkNameFromBytes(std::string("\xF0\x9F\x98\x80", 4)), "\xF0\x9F\x98\x80");
}

namespace {

// A path monitor driven by the test: it keeps the handler and counts calls.
class FakePathMonitor final : public NetworkPathMonitor {
public:
    // Shared between the test and the monitor, because the service owns the monitor and destroys
    // it: the counts and the handler stay readable afterwards.
    struct Record {
        int starts = 0;
        int cancels = 0;
        Handler handler;
    };
    explicit FakePathMonitor(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    // Does not filter out a second start while running, so a count of one after two calls to the
    // service's start() shows that the service itself ignored the repeat.
    void start(Handler handler) override {
        if (cancelled_)
            return; // like the real monitor: not started again once cancelled
        ++record_->starts;
        record_->handler = std::move(handler);
    }
    // Counts the first call and ignores later ones. The handler is left in the record, so the test
    // can still deliver an update after cancellation.
    void cancel() override {
        if (cancelled_)
            return;
        cancelled_ = true;
        ++record_->cancels;
    }

private:
    std::shared_ptr<Record> record_;
    bool cancelled_ = false;
};

} // namespace

TEST(NetworkContextMonitorService, LifecycleAndUpdates) {
    auto record = std::make_shared<FakePathMonitor::Record>();
    // The service's list reader captures this by reference, so it has to stay declared ahead of
    // the service.
    const std::vector<InterfaceAddressEntry> interfaces = {{"wg0", IFF_UP | IFF_RUNNING, AF_INET}};
    auto service = std::make_unique<Service>(
        std::make_unique<FakePathMonitor>(record), [&] { return interfaces; }, fixedContextNow);

    // Before any update the service reports a connected Wi-Fi without a name or interfaces, not an
    // offline state.
    const auto initial = service->currentSnapshot();
    EXPECT_EQ(initial, NetworkEnvironmentSnapshot::initial(fixedContextNow()));
    EXPECT_TRUE(initial.isConnected);
    EXPECT_EQ(initial.interfaceType, "Wi-Fi");
    EXPECT_EQ(initial.ssid, std::nullopt);
    EXPECT_TRUE(initial.activeInterfaces.empty());

    // Needs no lock: the test calls the handler on its own thread, and the snapshot is expected
    // here as soon as that call returns.
    std::vector<NetworkEnvironmentSnapshot> received;
    service->setOnSnapshotChanged([&](const NetworkEnvironmentSnapshot& s) { received.push_back(s); });
    service->start();
    service->start();
    EXPECT_EQ(record->starts, 1);
    // Stops the test here if no handler was stored, since the next step calls it.
    ASSERT_TRUE(record->handler);

    NetworkPath path;
    path.isSatisfied = true;
    path.availableInterfaces = {{"eth0", NetworkInterfaceType::wiredEthernet, true, false, true}};
    record->handler(path);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], service->currentSnapshot());
    EXPECT_EQ(received[0].interfaceType, "Ethernet");
    // The path lists eth0 alone; the flag comes from wg0 in the injected address list, read when
    // the update is handled.
    EXPECT_TRUE(received[0].isVPNActive);
    EXPECT_EQ(received[0].activeInterfaces, std::vector<std::string>{"eth0"});

    service->stop();
    service->stop();
    EXPECT_EQ(record->cancels, 1);
    service->start(); // a stopped monitor stays stopped
    EXPECT_EQ(record->starts, 1);

    // An update that arrives after the service is gone is dropped.
    const auto lateHandler = record->handler;
    service.reset();
    lateHandler(path);
    EXPECT_EQ(received.size(), 1u);
}

// The service as the application builds it: the kernel's state and NetworkManager when there is one.
TEST(NetworkContextMonitorService, DefaultPartsDeliverAFirstSnapshot) {
    // Declared before the service so that it is destroyed after it; the callback refers to it.
    SnapshotRecorder recorder;
    NetworkContextMonitorService service;
    service.setOnSnapshotChanged([&](const NetworkEnvironmentSnapshot& s) { recorder.add(s); });
    service.start();
    // Any snapshot will do, because the machine running the test may be online or offline.
    EXPECT_TRUE(recorder.waitFor([](auto&) { return true; }, 30s))
        << "no snapshot from the machine's own network state";
    // Stopped before the read, and checked only for agreement between two fields, which must hold
    // whatever the machine's network looks like.
    service.stop();
    const auto snapshot = service.currentSnapshot();
    EXPECT_EQ(snapshot.isConnected, snapshot.interfaceType != "Offline");
}

namespace {

// Gives the full path that run() needs, since posix_spawn does not search PATH. The first folder
// with an executable of that name wins; nullopt lets the caller skip the test.
std::optional<std::string> findTool(const char* name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = std::string(folder) + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::nullopt;
}

// Runs a tool with an argument vector (no shell) and returns its exit status; output goes to /dev/null.
int run(const std::string& tool, std::vector<std::string> arguments) {
    // By convention the first argument is the program itself. It goes in before the pointers are
    // taken, because inserting may move the strings.
    arguments.insert(arguments.begin(), tool);
    // Holds pointers into `arguments`, which must stay unchanged until the tool has been spawned.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // The argument array handed to posix_spawn must end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly instead of setting errno. Any such failure
    // becomes -1, which no exit status can equal.
    if (spawned != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is tried again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by a signal has no exit status and counts as -1, hence as failed for callers
    // that compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Real kernel changes in a network namespace of the test's own. Needs root.
TEST(NetworkContextMonitorService, FollowsTunnelsAndDefaultRoutesInANamespace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a network namespace and interfaces";
    const auto ip = findTool("ip");
    if (!ip)
        GTEST_SKIP() << "needs the ip tool (iproute2)";

    // Written by the scenario's thread and read after join(), so it needs no lock. A non-empty
    // text turns the test into a skip.
    std::string skipReason;
    // A failed ASSERT inside returns from this lambda alone: the recorder and service are
    // destroyed on the way out, and the join below still takes place.
    std::thread scenario([&] {
        // The namespace belongs to this thread only; the monitor's thread and the ip tools inherit it.
        if (::unshare(CLONE_NEWNET) != 0) {
            skipReason = "cannot create a network namespace";
            return;
        }
        // A dummy link where the kernel has them, else one end of a veth pair (the peer up, so the link has carrier).
        const auto addLink = [&](const std::string& name) {
            if (run(*ip, {"link", "add", name, "type", "dummy"}) == 0)
                return true;
            // For "wg0" the peer is "wg0p", which is no tunnel name because more than a number
            // follows the prefix, so the peer cannot turn on the VPN flag by itself.
            const std::string peer = name + "p";
            return run(*ip, {"link", "add", name, "type", "veth", "peer", "name", peer}) == 0 &&
                   run(*ip, {"link", "set", peer, "up"}) == 0;
        };
        // Tried out before the service exists, so a kernel without these links leads to a skip
        // instead of a failure halfway through.
        if (!addLink("probe0")) {
            skipReason = "the kernel offers neither dummy nor veth links";
            return;
        }
        run(*ip, {"link", "del", "probe0"});

        SnapshotRecorder recorder;
        // Has to be built after unshare() and on this thread, or the monitor would watch the
        // machine's own network instead of the new namespace.
        Service service(makeRtnetlinkPathMonitor(std::make_shared<FixedWifiInfoSource>(), "harbrix-netctx"));
        service.setOnSnapshotChanged([&](const NetworkEnvironmentSnapshot& s) { recorder.add(s); });
        service.start();
        ASSERT_TRUE(recorder.waitFor([](auto&) { return true; }, 30s)) << "no first snapshot";
        // A fresh namespace holds no default route, so the first snapshot must be offline whatever
        // the machine's own connection is.
        EXPECT_FALSE(recorder.latest()->isConnected);
        EXPECT_EQ(recorder.latest()->interfaceType, "Offline");
        EXPECT_FALSE(recorder.latest()->isVPNActive);

        // A WireGuard-named link with an IPv4 address comes up: the VPN flag turns on within a second.
        ASSERT_TRUE(addLink("wg0"));
        ASSERT_EQ(run(*ip, {"addr", "add", "10.200.0.1/24", "dev", "wg0"}), 0);
        // Completes what a tunnel needs: the address was added before, and bringing the link up
        // supplies the up and running flags.
        ASSERT_EQ(run(*ip, {"link", "set", "wg0", "up"}), 0);
        EXPECT_TRUE(recorder.waitFor([](auto& s) { return s.isVPNActive; }, 30s)) << "VPN flag did not turn on";
        EXPECT_TRUE(service.currentSnapshot().isVPNActive);

        ASSERT_EQ(run(*ip, {"link", "del", "wg0"}), 0);
        // The newest snapshot still has the flag set from the step before, so this wait can end
        // only with a new snapshot after the deletion.
        EXPECT_TRUE(recorder.waitFor([](auto& s) { return !s.isVPNActive; }, 30s)) << "VPN flag did not turn off";

        // A default route appears and goes: the path becomes usable over the wired link, then offline again.
        const std::string wired = "hbx" + std::to_string(::getpid() % 100000);
        ASSERT_TRUE(addLink(wired));
        ASSERT_EQ(run(*ip, {"addr", "add", "192.0.2.2/24", "dev", wired}), 0);
        ASSERT_EQ(run(*ip, {"link", "set", wired, "up"}), 0);
        ASSERT_EQ(run(*ip, {"route", "add", "default", "via", "192.0.2.1", "dev", wired}), 0);
        EXPECT_TRUE(recorder.waitFor([](auto& s) { return s.isConnected; }, 30s)) << "default route not seen";
        const auto connected = service.currentSnapshot();
        EXPECT_EQ(connected.interfaceType, "Ethernet");
        ASSERT_FALSE(connected.activeInterfaces.empty());
        EXPECT_EQ(connected.activeInterfaces.front(), wired);
        EXPECT_FALSE(connected.isVPNActive);

        // The link and its address stay in place, so the loss of the route alone must take the
        // path offline.
        ASSERT_EQ(run(*ip, {"route", "del", "default"}), 0);
        EXPECT_TRUE(recorder.waitFor([](auto& s) { return !s.isConnected && s.interfaceType == "Offline"; }, 30s))
            << "default route removal not seen";
        service.stop();
    });
    // Joined before skipReason is read, and also because destroying a thread that is still
    // joinable would end the program.
    scenario.join();
    if (!skipReason.empty())
        GTEST_SKIP() << skipReason;
}
