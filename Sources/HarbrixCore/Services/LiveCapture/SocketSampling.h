#pragma once

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "JelkKit/Platform/JelkProcessRunner.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One socket as the sampler found it.
struct RawSocketRecord {
    std::int32_t pid = 0;
    std::string commandName;
    BrixTransportProtocol transportProtocol = BrixTransportProtocol::tcp; // tcp or udp, never any
    std::string localAddress;                                             // "*" for a listener whose host part is empty
    std::optional<std::int64_t> localPort;
    std::string remoteIP;                   // for a listener: its local host part, "0.0.0.0" when that is empty
    std::optional<std::int64_t> remotePort; // for a listener: its local port
    std::string socketState; // "ESTABLISHED" when a connected socket reports none; "LISTEN" for listeners
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    // The sampler saw this machine open the connection (before it was connected): it is outbound, also on a port
    // the machine listens on.
    bool openedHere = false;
    bool operator==(const RawSocketRecord&) const = default;
};

// Per-process byte counters at one moment.
struct ProcessByteTotals {
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
    bool operator==(const ProcessByteTotals&) const = default;
};

// A port the machine listens on, whoever listens (also a process whose sockets cannot be attributed here, such as
// another user's server).
struct ListeningEndpoint {
    BrixTransportProtocol transportProtocol = BrixTransportProtocol::tcp;
    std::string localAddress; // "*" for every address
    std::int64_t localPort = 0;
    bool operator==(const ListeningEndpoint&) const = default;
};

// What one sampling of the machine gives: its sockets, per-process byte counters when the sampler has any, and the
// listening ports beyond the records' own listeners when the sampler sees them.
struct SocketSample {
    std::vector<RawSocketRecord> records;
    std::optional<std::map<std::int32_t, ProcessByteTotals>> byteTotals;
    std::vector<ListeningEndpoint> listeners = {};
};

// Where the monitor's sockets come from. A capture calls sample() once, on the capture's thread.
class SocketSampling {
public:
    virtual ~SocketSampling() = default;
    // None when this sampler cannot list sockets here at all (the monitor then falls back to the next one).
    virtual std::optional<SocketSample> sample() = 0;
    // Hands back the records of a sample its taker is done with, which a sampler may keep as storage for its next
    // sample's records. Any thread.
    virtual void recycle(std::vector<RawSocketRecord> records) { (void)records; }
    // Makes storage ready for the records of a first sample of about `sockets` sockets, kept unless the sampler
    // has storage already. Any thread; called on one that has the time while the sample is taken.
    virtual void prepareRoom(std::size_t sockets) { (void)sockets; }
};

// The kernel's own socket table (netlink sock_diag) with socket owners from /proc, kept between samples. TCP byte
// counters come from tcp_info (bytes_received in, bytes_acked out) summed per process; the kernel keeps no byte
// counters for UDP sockets, so UDP traffic adds nothing to a process's rates. Counters of sockets that closed leave
// the sum, which the rate rule then reads as a counter that went down (rate 0 for that sample).
// Thread-safe: samples are taken one at a time.
class NativeSocketSampler final : public SocketSampling {
public:
    explicit NativeSocketSampler(std::filesystem::path procRoot = "/proc");
    ~NativeSocketSampler() override;
    std::optional<SocketSample> sample() override;
    void recycle(std::vector<RawSocketRecord> records) override;
    void prepareRoom(std::size_t sockets) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// `lsof -i -n -P -F pcnPtT` through the process runner, bounded by a time limit so that a hung lsof cannot stall
// captures. It reports no byte counters.
class LsofSocketSampler final : public SocketSampling {
public:
    explicit LsofSocketSampler(JelkProcessRunning& runner = JelkProcessRunner::system(),
                               std::chrono::milliseconds timeLimit = std::chrono::seconds(10),
                               std::optional<std::filesystem::path> lsofPath = std::nullopt);
    std::optional<SocketSample> sample() override;

private:
    JelkProcessRunning& runner_;
    std::chrono::milliseconds timeLimit_;
    std::optional<std::filesystem::path> lsofPath_;
};
