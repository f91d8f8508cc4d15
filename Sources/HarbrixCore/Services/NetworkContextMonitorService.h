#pragma once

#include "HarbrixCore/Platform/InterfaceAddressList.h"
#include "HarbrixCore/Platform/NetworkPathMonitor.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FirewallProfile;

// The machine's network context at one moment, as the profile matcher and the live views see it.
struct NetworkEnvironmentSnapshot {
    // Traffic can leave the machine.
    bool isConnected = true;
    // "Ethernet", "Wi-Fi", "Cellular", "VPN / Tunnel" or "Offline".
    std::string interfaceType = "Wi-Fi";
    // The current Wi-Fi network's name; none without Wi-Fi or without a network name.
    std::optional<std::string> ssid;
    // Metered (cellular, personal hotspot).
    bool isExpensive = false;
    // Low-data mode; Linux has none, so this stays false.
    bool isConstrained = false;
    // A VPN tunnel interface is up and running with an IPv4 address.
    bool isVPNActive = false;
    // The path's available interfaces, in the path's order.
    std::vector<std::string> activeInterfaces;
    jelk::TimePoint sampledAt{};

    // Connected over Wi-Fi without a network name, nothing else: what the monitor holds before its first update.
    static NetworkEnvironmentSnapshot initial(jelk::TimePoint now);

    friend bool operator==(const NetworkEnvironmentSnapshot&, const NetworkEnvironmentSnapshot&) = default;
};

// Follows the machine's network context and hands every new snapshot to one callback.
//
// Threads: path updates, snapshot building and the callback run on the monitor's own thread
// ("harbrix-netctx"), one at a time; start(), stop() and currentSnapshot() may be called from any thread. The
// callback is set before start(). A stopped service is not started again (start() after stop() delivers nothing).
class NetworkContextMonitorService final {
public:
    using SnapshotHandler = std::function<void(const NetworkEnvironmentSnapshot&)>;
    using InterfaceListReader = std::function<std::optional<std::vector<InterfaceAddressEntry>>()>;

    // Follows the kernel's routing state (rtnetlink) and NetworkManager's Wi-Fi name and metered flag.
    NetworkContextMonitorService();
    // The same on other parts: a path monitor, the interface list the VPN test reads, and the clock of `sampledAt`.
    explicit NetworkContextMonitorService(std::unique_ptr<NetworkPathMonitor> monitor,
                                          InterfaceListReader interfaceList = readInterfaceAddressList,
                                          jelk::Clock clock = jelk::systemNow);
    ~NetworkContextMonitorService();
    NetworkContextMonitorService(const NetworkContextMonitorService&) = delete;
    NetworkContextMonitorService& operator=(const NetworkContextMonitorService&) = delete;

    void start();
    void stop();
    NetworkEnvironmentSnapshot currentSnapshot() const;

    SnapshotHandler onSnapshotChanged() const;
    void setOnSnapshotChanged(SnapshotHandler handler);

    // The profile whose triggers fit the snapshot: a Wi-Fi name pattern first (profiles and patterns in list
    // order), then a metered-network trigger, then a VPN trigger; none when nothing fits.
    static std::optional<FirewallProfile> matchProfile(const NetworkEnvironmentSnapshot& snapshot,
                                                       const std::vector<FirewallProfile>& profiles);

    // One path turned into a snapshot; the VPN flag comes from the interface list (none: unreadable).
    static NetworkEnvironmentSnapshot buildSnapshot(const NetworkPath& path,
                                                    const std::optional<std::vector<InterfaceAddressEntry>>& interfaces,
                                                    jelk::TimePoint now);

    // A VPN tunnel is active when an interface that is up and running (IFF_UP | IFF_RUNNING), named like a tunnel
    // ("tun", "tap", "wg", "ppp" or "ipsec" followed by a number), holds an IPv4 address.
    static bool detectActiveVPNTunnel(const std::optional<std::vector<InterfaceAddressEntry>>& interfaces);
    static bool isTunnelInterfaceName(std::string_view name);

    // A Wi-Fi name pattern against a non-empty network name, without regard to letter case (the pattern is also
    // trimmed, the name is not): blank or "*" fits any name, "*" stands for any run of characters (also none),
    // every other character is itself, and the whole name must match.
    static bool ssidPatternMatches(std::string_view pattern, std::string_view networkName);

private:
    struct Core {
        mutable std::mutex lock;
        NetworkEnvironmentSnapshot latestSnapshot;
        bool isStarted = false;
        SnapshotHandler onSnapshotChanged;
        InterfaceListReader interfaceList;
        jelk::Clock clock;
    };

    std::shared_ptr<Core> core_;
    std::unique_ptr<NetworkPathMonitor> monitor_;
};
