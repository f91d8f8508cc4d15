/*
 * Follows the network path, keeps the latest snapshot of it and picks the firewall profile that
 * fits a snapshot. Each path update reads the interface list, becomes a snapshot, is stored in the
 * shared Core under its lock and then goes to the callback outside that lock. The update handler
 * holds Core weakly, so it does nothing once the service is gone. The building and matching
 * functions are static and use only their arguments, so they need no started monitor.
 */
#include "HarbrixCore/Services/NetworkContextMonitorService.h"

#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <net/if.h>
#include <sys/socket.h>
#include <utility>

namespace {

// Byte-wise wildcard match; both texts are UTF-8 and '*' is ASCII, so this is the same as matching characters.
bool wildcardMatches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t resumeAt = 0;
    while (t < text.size()) {
        // Tested before plain equality, so a '*' in the pattern is a wildcard even where the text
        // itself has a '*'. It first stands for nothing; resumeAt remembers where the rest of the
        // pattern was first tried.
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starAt != std::string_view::npos) {
            // On a mismatch the last '*' takes one more byte and the rest is tried again. For
            // "a*c" on "abcc" the '*' first takes "b", the pattern then ends with one "c" left
            // over, and the retry lets '*' take "bc". Going back to the last '*' is enough,
            // because earlier ones already took the shortest run that worked.
            p = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    // The text is used up, so only further '*', which can stand for nothing, may remain in the
    // pattern.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

NetworkEnvironmentSnapshot NetworkEnvironmentSnapshot::initial(jelk::TimePoint now) {
    NetworkEnvironmentSnapshot snapshot;
    snapshot.sampledAt = now;
    return snapshot;
}

NetworkContextMonitorService::NetworkContextMonitorService()
    : NetworkContextMonitorService(makeRtnetlinkPathMonitor(makeNetworkManagerWifiInfoSource(), "harbrix-netctx")) {}

NetworkContextMonitorService::NetworkContextMonitorService(std::unique_ptr<NetworkPathMonitor> monitor,
                                                           InterfaceListReader interfaceList, jelk::Clock clock)
    : core_(std::make_shared<Core>()), monitor_(std::move(monitor)) {
    // Gives currentSnapshot() an answer before the first path update arrives.
    core_->latestSnapshot = NetworkEnvironmentSnapshot::initial(clock());
    core_->interfaceList = std::move(interfaceList);
    core_->clock = clock;
}

NetworkContextMonitorService::~NetworkContextMonitorService() {
    // Updates still on their way find no service: the handler holds the state weakly.
    if (monitor_)
        monitor_->cancel();
}

void NetworkContextMonitorService::start() {
    {
        // The lock covers only the flag. The update handler takes the same non-recursive mutex, so
        // it must be free before the monitor starts.
        std::lock_guard lock(core_->lock);
        if (core_->isStarted)
            return;
        core_->isStarted = true;
    }
    if (!monitor_)
        return;
    monitor_->start([weakCore = std::weak_ptr<Core>(core_)](const NetworkPath& path) {
        // The strong reference keeps Core alive until this update is done, even if the service is
        // destroyed meanwhile.
        const std::shared_ptr<Core> core = weakCore.lock();
        if (!core)
            return;
        // Read anew for each update and outside the lock, so a slow read does not hold up
        // currentSnapshot(). Without a reader the list is none, which counts as no VPN.
        const auto interfaces = core->interfaceList ? core->interfaceList() : std::nullopt;
        NetworkEnvironmentSnapshot snapshot = buildSnapshot(path, interfaces, core->clock());
        SnapshotHandler handler;
        {
            std::lock_guard lock(core->lock);
            core->latestSnapshot = snapshot;
            // Calling a copy after the lock is released lets the callback use currentSnapshot() or
            // setOnSnapshotChanged() without a deadlock.
            handler = core->onSnapshotChanged;
        }
        if (handler)
            handler(snapshot);
    });
}

void NetworkContextMonitorService::stop() {
    {
        std::lock_guard lock(core_->lock);
        if (!core_->isStarted)
            return;
        core_->isStarted = false;
    }
    if (monitor_)
        monitor_->cancel();
}

NetworkEnvironmentSnapshot NetworkContextMonitorService::currentSnapshot() const {
    std::lock_guard lock(core_->lock);
    return core_->latestSnapshot;
}

NetworkContextMonitorService::SnapshotHandler NetworkContextMonitorService::onSnapshotChanged() const {
    std::lock_guard lock(core_->lock);
    return core_->onSnapshotChanged;
}

void NetworkContextMonitorService::setOnSnapshotChanged(SnapshotHandler handler) {
    // Taken under the lock (and copied out of it before each call) so that setting it late is no data race.
    std::lock_guard lock(core_->lock);
    core_->onSnapshotChanged = std::move(handler);
}

NetworkEnvironmentSnapshot NetworkContextMonitorService::buildSnapshot(
    const NetworkPath& path, const std::optional<std::vector<InterfaceAddressEntry>>& interfaces, jelk::TimePoint now) {
    NetworkEnvironmentSnapshot snapshot;
    // The order decides when a path uses several types: one that uses both Wi-Fi and a tunnel is
    // reported as "Wi-Fi", and the tunnel then shows only in isVPNActive.
    if (path.usesInterfaceType(NetworkInterfaceType::wiredEthernet)) {
        snapshot.interfaceType = "Ethernet";
    } else if (path.usesInterfaceType(NetworkInterfaceType::wifi)) {
        snapshot.interfaceType = "Wi-Fi";
    } else if (path.usesInterfaceType(NetworkInterfaceType::cellular)) {
        snapshot.interfaceType = "Cellular";
    } else if (path.usesInterfaceType(NetworkInterfaceType::other)) {
        snapshot.interfaceType = "VPN / Tunnel";
    } else {
        snapshot.interfaceType = "Offline";
    }
    snapshot.ssid = path.wifiNetworkName;
    for (const NetworkPathInterface& item : path.availableInterfaces)
        snapshot.activeInterfaces.push_back(item.name);
    snapshot.isVPNActive = detectActiveVPNTunnel(interfaces);
    snapshot.isConnected = path.isSatisfied;
    snapshot.isExpensive = path.isExpensive;
    snapshot.isConstrained = path.isConstrained;
    snapshot.sampledAt = now;
    return snapshot;
}

bool NetworkContextMonitorService::isTunnelInterfaceName(std::string_view name) {
    static constexpr std::array<std::string_view, 5> prefixes = {"tun", "tap", "wg", "ppp", "ipsec"};
    for (const std::string_view prefix : prefixes) {
        // A bare "tun" must be refused here, because all_of below is true for an empty range.
        // "tun0" leaves "0" and passes; "tunnel0" leaves "nel0" and fails.
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view number = name.substr(prefix.size());
        if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

bool NetworkContextMonitorService::detectActiveVPNTunnel(
    const std::optional<std::vector<InterfaceAddressEntry>>& interfaces) {
    if (!interfaces || interfaces->empty())
        return false;
    constexpr unsigned int upAndRunning = IFF_UP | IFF_RUNNING;
    for (const InterfaceAddressEntry& entry : *interfaces) {
        // Both bits must be set; a plain non-zero test would also accept an interface that is up
        // but not running.
        if ((entry.flags & upAndRunning) != upAndRunning)
            continue;
        if (!isTunnelInterfaceName(entry.name))
            continue;
        if (entry.family == AF_INET)
            return true;
    }
    return false;
}

bool NetworkContextMonitorService::ssidPatternMatches(std::string_view pattern, std::string_view networkName) {
    const std::string prepared = jelkLowercased(jelkTrimmed(pattern));
    if (prepared.empty() || prepared == "*")
        return true;
    const std::string name = jelkLowercased(networkName);
    if (prepared.find('*') != std::string::npos)
        return wildcardMatches(prepared, name);
    return prepared == name;
}

std::optional<FirewallProfile>
NetworkContextMonitorService::matchProfile(const NetworkEnvironmentSnapshot& snapshot,
                                           const std::vector<FirewallProfile>& profiles) {
    // Name patterns of all profiles come before the other triggers, so a later profile with a
    // fitting name beats an earlier one with only a metered trigger. Without a network name even a
    // "*" pattern does not fit.
    if (snapshot.ssid && !snapshot.ssid->empty()) {
        for (const FirewallProfile& profile : profiles) {
            for (const std::string& pattern : profile.triggers.ssidPatterns) {
                if (ssidPatternMatches(pattern, *snapshot.ssid))
                    return profile;
            }
        }
    }
    if (snapshot.isExpensive) {
        for (const FirewallProfile& profile : profiles) {
            if (profile.triggers.matchHotspotOrExpensive)
                return profile;
        }
    }
    if (snapshot.isVPNActive) {
        for (const FirewallProfile& profile : profiles) {
            if (profile.triggers.matchVPNActive)
                return profile;
        }
    }
    return std::nullopt;
}
