#pragma once

#include "HarbrixCore/Platform/WifiInfoSource.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The machine's network path: whether traffic can leave the machine, over which interfaces, and how the link is
// billed. Built from the kernel's routing state (rtnetlink) and the Wi-Fi client.

enum class NetworkInterfaceType { wiredEthernet, wifi, cellular, loopback, other };

struct NetworkPathInterface {
    std::string name;
    NetworkInterfaceType type = NetworkInterfaceType::other;
    bool hasIPv4 = false;
    bool hasIPv6 = false;
    // The interface carries a default route (traffic to the internet leaves through it).
    bool carriesDefaultRoute = false;

    friend bool operator==(const NetworkPathInterface&, const NetworkPathInterface&) = default;
};

struct NetworkPath {
    // A default route leaves through an interface that is up and has a carrier.
    bool isSatisfied = false;
    // Interfaces that are up, have a carrier and hold an address, loopback left out: those carrying a default route
    // first (lowest route metric first), then the others in the kernel's index order.
    std::vector<NetworkPathInterface> availableInterfaces;
    // Metered: the Wi-Fi client says so, or the default route leaves over a cellular link.
    bool isExpensive = false;
    // Linux has no system-wide low-data mode; always false.
    bool isConstrained = false;
    // What the Wi-Fi client reports for the default Wi-Fi interface.
    std::optional<std::string> wifiNetworkName;

    // Whether traffic to the internet leaves through an interface of this type.
    bool usesInterfaceType(NetworkInterfaceType type) const;

    friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

// Follows the network path and hands every changed path to a handler.
//
// Ownership and threads: the monitor runs one thread of its own between start() and cancel(); the handler runs on
// that thread, one call at a time, first with the path at start and then after every change. cancel() waits for the
// thread unless it is called from the handler itself. A cancelled monitor cannot be started again.
class NetworkPathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathMonitor() = default;
    virtual void start(Handler handler) = 0;
    virtual void cancel() = 0;
};

// The monitor on rtnetlink: a socket subscribed to link, IPv4/IPv6 address and IPv4/IPv6 route changes; after each
// burst of changes, and whenever the Wi-Fi source announces news, the state is read again whole. The Wi-Fi source is
// used on the monitor's thread only. `threadName` names that thread (at most 15 characters). The monitor follows
// the network namespace of the thread that calls start().
std::unique_ptr<NetworkPathMonitor> makeRtnetlinkPathMonitor(std::shared_ptr<WifiInfoSource> wifi,
                                                             std::string threadName);

// The kind of a network interface, from its hardware type (ARPHRD_*) and its entry under `sysfsNetRoot`
// (normally /sys/class/net): a "wireless" or "phy80211" entry or DEVTYPE=wlan means Wi-Fi, DEVTYPE=wwan or the raw-IP
// hardware type of mobile modems means cellular, other Ethernet-type links are wired, loopback is loopback, and
// everything else (tunnels, PPP, WireGuard) is "other".
NetworkInterfaceType classifyNetworkInterface(const std::string& name, unsigned short hardwareType,
                                              const std::filesystem::path& sysfsNetRoot = "/sys/class/net");
