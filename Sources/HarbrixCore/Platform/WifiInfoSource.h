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

// A source of WifiStatus. Called from the network path monitor's own thread only, one call at a time; a call may
// block briefly (it talks to another process) but never long.
class WifiInfoSource {
public:
    virtual ~WifiInfoSource() = default;
    virtual WifiStatus currentStatus() = 0;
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
// second for NetworkManager.
std::unique_ptr<WifiInfoSource> makeNetworkManagerWifiInfoSource();

// The same on a bus of the caller's choosing (a test's private bus). `openBus` returns an sd_bus* as void* (or null)
// so that this header needs no sd-bus include; the source takes ownership of the bus.
std::unique_ptr<WifiInfoSource> makeNetworkManagerWifiInfoSource(std::function<void*()> openBus);

// A network name as shown and matched: NetworkManager hands out the raw bytes of the name, which need not be UTF-8;
// every byte sequence that is not well-formed UTF-8 becomes U+FFFD.
std::string wifiNetworkNameFromBytes(const std::string& bytes);
