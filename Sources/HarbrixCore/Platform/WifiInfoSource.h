#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// What the desktop's Wi-Fi client knows about the current network: its name and whether the connection is metered.
struct WifiStatus {
    // The network name of the default Wi-Fi interface; none without a Wi-Fi interface or a current network.
    std::optional<std::string> networkName;
    // The connection is metered (a personal hotspot, a cellular link shared over Wi-Fi, or set so by the user).
    bool isMetered = false;

    friend bool operator==(const WifiStatus&, const WifiStatus&) = default;
};

// A descriptor to wait on with poll(2) for news of the Wi-Fi client, and the events to wait for.
struct WifiChangeWatch {
    int descriptor = -1; // -1: nothing to wait on
    short events = 0;
};

// A source of WifiStatus. Called from the network path monitor's own thread only, one call at a time; a call may
// block briefly (it talks to another process) but never long.
class WifiInfoSource {
public:
    virtual ~WifiInfoSource() = default;
    virtual WifiStatus currentStatus() = 0;
    // What to wait on for changes the kernel does not see (a new network name, the metered flag); asked anew before
    // every wait, since it may change after currentStatus().
    virtual WifiChangeWatch changeWatch() { return {}; }
    // Handles whatever the Wi-Fi client has sent, without blocking; true when the status may have changed.
    virtual bool processChanges() { return false; }
};

// A source that always reports the same status (no Wi-Fi by default), for machines and tests without a Wi-Fi client.
class FixedWifiInfoSource final : public WifiInfoSource {
public:
    explicit FixedWifiInfoSource(WifiStatus status = {}) : status_(std::move(status)) {}
    WifiStatus currentStatus() override { return status_; }

private:
    WifiStatus status_;
};

// NetworkManager over the D-Bus system bus. Without a system bus or without NetworkManager on it every answer is
// "no network, not metered". The bus is opened on first use, on the calling thread, and each call waits at most one
// second for NetworkManager. Changes are announced when NetworkManager starts or stops, or reports a new metered
// flag, device list, access point, network name or state.
std::unique_ptr<WifiInfoSource> makeNetworkManagerWifiInfoSource();

// The same on a bus of the caller's choosing (a test's private bus). `openBus` returns an sd_bus* as void* (or null)
// so that this header needs no sd-bus include; the source takes ownership of the bus.
std::unique_ptr<WifiInfoSource> makeNetworkManagerWifiInfoSource(std::function<void*()> openBus);

// A network name as shown and matched: NetworkManager hands out the raw bytes of the name, which need not be UTF-8;
// every byte sequence that is not well-formed UTF-8 becomes U+FFFD.
std::string wifiNetworkNameFromBytes(const std::string& bytes);
