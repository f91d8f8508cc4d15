#include "HarbrixCore/Services/LiveSocketMonitorService.h"

#include "HarbrixCore/Engine/BrixCompiledRuleSet.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "HarbrixCore/Platform/DesktopApplications.h"
#include "HarbrixCore/Platform/ProcessSocketTable.h"
#include "HarbrixCore/Platform/SocketDiagnostics.h"
#include "JelkKit/System/JelkBinaryLocator.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

// A decimal integer with an optional sign and nothing else.
template <typename Integer> std::optional<Integer> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    Integer value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (newline == std::string_view::npos) {
            break;
        }
        text.remove_prefix(newline + 1);
    }
    return lines;
}

// Room for at least `count` elements. Storage reused from capture to capture grows by a quarter more than it needs:
// sockets come and go, and reserving the exact count would move every element each time a capture is a few
// sockets larger than any before it.
template <typename T> void reserveWithRoom(std::vector<T>& list, std::size_t count) {
    if (list.capacity() < count) {
        list.reserve(count + count / 4 + 16);
    }
}

std::string uppercasedASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// A socket that has no remote end: a listener, or one whose remote address is blank, the wildcard or unspecified.
// It is a listening port, not a connection to some place: it gets no place, provider or threat category.
bool hasNoRemoteEnd(const RawSocketRecord& record) {
    using namespace std::string_view_literals;
    const std::string_view remote = record.remoteIP;
    return std::string_view(record.socketState) == "LISTEN"sv || remote.empty() || remote == "*"sv ||
           remote == "0.0.0.0"sv || remote == "::"sv || remote == "[::]"sv;
}

// The name a process is shown by: its application's, when a desktop entry is confirmed to run its executable. An
// entry that only the process's cgroup names is anyone's to claim (any program can be started in a scope named
// after any application), so such a process is named by its executable's file name, which the claim cannot change;
// without an entry, by its command name.
std::string displayNameOf(const std::optional<DesktopApplication>& application, const std::string& executablePath,
                          const std::string& commandName) {
    if (application && application->isConfirmed) {
        return application->displayName.empty() ? commandName : application->displayName;
    }
    if (application && !executablePath.empty()) {
        const std::string name = std::filesystem::path(executablePath).filename().string();
        if (!name.empty()) {
            return name;
        }
    }
    return commandName;
}

// Whether a listener on `listenerAddress` takes connections to `localAddress`: the wildcard takes every address, and
// an IPv6 socket sees an IPv4 address in its mapped form.
bool sameListeningAddress(std::string_view listenerAddress, std::string_view localAddress) {
    using namespace std::string_view_literals;
    const auto unmapped = [](std::string_view address) {
        const std::string_view prefix = "::ffff:"sv;
        if (address.size() > prefix.size() && address.substr(0, prefix.size()) == prefix &&
            address.find('.') != std::string_view::npos) {
            address.remove_prefix(prefix.size());
        }
        return address;
    };
    return listenerAddress == "*"sv || listenerAddress == "0.0.0.0"sv || listenerAddress == "::"sv ||
           listenerAddress == "[::]"sv || unmapped(listenerAddress) == unmapped(localAddress);
}

} // namespace

// MARK: - Parsers

std::pair<std::string, std::optional<std::int64_t>> LiveSocketMonitorService::splitHostPort(const std::string& text) {
    const std::string trimmed = jelkTrimmed(text);
    if (!trimmed.empty() && trimmed.front() == '[') {
        const auto close = trimmed.find(']');
        if (close != std::string::npos) {
            std::string host = trimmed.substr(1, close - 1);
            const std::string_view rest = std::string_view(trimmed).substr(close + 1);
            std::optional<std::int64_t> port;
            if (!rest.empty() && rest.front() == ':') {
                port = parseInteger<std::int64_t>(rest.substr(1));
            }
            return {std::move(host), port};
        }
    }
    const auto colon = trimmed.rfind(':');
    if (colon != std::string::npos) {
        if (const auto port = parseInteger<std::int64_t>(std::string_view(trimmed).substr(colon + 1))) {
            return {trimmed.substr(0, colon), port};
        }
    }
    return {trimmed, std::nullopt};
}

std::vector<RawSocketRecord> LiveSocketMonitorService::parseLsofFieldOutput(const std::string& output) {
    std::vector<RawSocketRecord> records;
    std::int32_t pid = 0;
    std::string command;
    std::string name;
    std::string state;
    BrixTransportProtocol protocol = BrixTransportProtocol::tcp;

    auto flush = [&] {
        if (pid <= 0 || name.empty()) {
            return;
        }
        const auto arrow = name.find("->");
        if (arrow != std::string::npos) {
            if (name.find("->", arrow + 2) == std::string::npos) {
                const auto [localHost, localPort] = splitHostPort(name.substr(0, arrow));
                const auto [remoteHost, remotePort] = splitHostPort(name.substr(arrow + 2));
                if (!remoteHost.empty()) {
                    records.push_back(RawSocketRecord{pid, command, protocol, localHost, localPort, remoteHost,
                                                      remotePort, state.empty() ? "ESTABLISHED" : state,
                                                      BrixRuleDirection::outbound});
                }
            }
        } else if (uppercasedASCII(state) == "LISTEN") {
            const auto [host, port] = splitHostPort(name);
            if (port) {
                records.push_back(RawSocketRecord{pid, command, protocol, host.empty() ? "*" : host, port,
                                                  host.empty() ? "0.0.0.0" : host, port, "LISTEN",
                                                  BrixRuleDirection::inbound});
            }
        }
        name.clear();
        state.clear();
    };

    for (const std::string_view line : nonEmptyLines(output)) {
        const char tag = line.front();
        const std::string value(line.substr(1));
        switch (tag) {
        case 'p':
            flush();
            pid = parseInteger<std::int32_t>(value).value_or(0);
            command.clear();
            break;
        case 'c':
            command = value;
            break;
        case 'P':
            flush();
            protocol = uppercasedASCII(value).find("UDP") != std::string::npos ? BrixTransportProtocol::udp
                                                                               : BrixTransportProtocol::tcp;
            break;
        case 'n':
            if (!name.empty()) {
                flush();
            }
            name = value;
            break;
        case 'T':
            if (value.rfind("ST=", 0) == 0) {
                state = value.substr(3);
            }
            break;
        default:
            break;
        }
    }
    flush();
    return records;
}

std::map<std::int32_t, ProcessByteTotals> LiveSocketMonitorService::parseNettopTotals(const std::string& output) {
    std::map<std::int32_t, ProcessByteTotals> totals;
    for (const std::string_view line : nonEmptyLines(output)) {
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        for (;;) {
            const auto comma = rest.find(',');
            fields.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
        if (fields.size() < 4) {
            continue;
        }
        const std::string process = jelkTrimmed(fields[1]);
        const auto dot = process.rfind('.');
        if (dot == std::string::npos) {
            continue;
        }
        const auto pid = parseInteger<std::int32_t>(std::string_view(process).substr(dot + 1));
        if (!pid || *pid < 1) {
            continue;
        }
        totals[*pid] = ProcessByteTotals{parseInteger<std::int64_t>(jelkTrimmed(fields[2])).value_or(0),
                                         parseInteger<std::int64_t>(jelkTrimmed(fields[3])).value_or(0)};
    }
    return totals;
}

// MARK: - Samplers

namespace {

// A socket of the sample with its sort key: its owner's pid in the upper half, its inode in the lower.
struct OwnedSocket {
    std::uint64_t key;
    std::uint32_t wanted; // position in the wanted list
};

// Sorts by key, a byte at a time from the lowest (stable, so each pass keeps the order of the ones before), skipping
// the bytes every key shares: a sample's keys differ in a few pid bytes and the inode's lower bytes. `spare` is
// scratch storage.
void sortByKey(std::vector<OwnedSocket>& items, std::vector<OwnedSocket>& spare) {
    if (items.size() < 2) {
        return;
    }
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    for (const OwnedSocket& item : items) {
        for (std::size_t byte = 0; byte < 8; ++byte) {
            ++counts[byte][(item.key >> (byte * 8)) & 0xFF];
        }
    }
    spare.resize(items.size());
    for (std::size_t byte = 0; byte < 8; ++byte) {
        std::array<std::uint32_t, 256>& count = counts[byte];
        if (count[(items.front().key >> (byte * 8)) & 0xFF] == items.size()) {
            continue;
        }
        std::uint32_t position = 0;
        for (std::uint32_t& bucket : count) {
            position += std::exchange(bucket, position);
        }
        for (const OwnedSocket& item : items) {
            spare[count[(item.key >> (byte * 8)) & 0xFF]++] = item;
        }
        items.swap(spare);
    }
}

} // namespace

struct NativeSocketSampler::State {
    explicit State(std::filesystem::path procRoot) : table(std::move(procRoot)) {}
    std::mutex lock;
    ProcessSocketTable table;
    // Storage kept for the next sample.
    std::vector<ProcessSocketTable::WantedSocket> wanted;
    std::vector<std::uint32_t> socketOfWanted; // the dump position of each wanted socket
    std::vector<OwnedSocket> owned;
    std::vector<OwnedSocket> ownedSpare;
    std::vector<RawSocketRecord> spareRecords; // handed back by recycle()
};

NativeSocketSampler::NativeSocketSampler(std::filesystem::path procRoot)
    : state_(std::make_unique<State>(std::move(procRoot))) {}

NativeSocketSampler::~NativeSocketSampler() = default;

void NativeSocketSampler::recycle(std::vector<RawSocketRecord> records) {
    std::lock_guard guard(state_->lock);
    state_->spareRecords.swap(records);
    // What was kept before is freed here, after the lock is let go.
}

namespace {

// Every listening TCP socket of the dump, owned by a process this sampler can name or not.
std::vector<ListeningEndpoint> listeningEndpointsOf(const std::vector<DiagnosedSocket>& sockets) {
    std::vector<ListeningEndpoint> listeners;
    for (const DiagnosedSocket& socket : sockets) {
        if (socket.transport == DiagnosedTransport::tcp && socket.state == SocketDiagnostics::kTCPListen) {
            listeners.push_back(ListeningEndpoint{BrixTransportProtocol::tcp, socket.localAddress, socket.localPort});
        }
    }
    return listeners;
}

} // namespace

std::optional<SocketSample> NativeSocketSampler::sample() {
    auto sockets = SocketDiagnostics::dumpInternetSockets();
    if (!sockets) {
        return std::nullopt;
    }
    std::vector<ListeningEndpoint> listeners = listeningEndpointsOf(*sockets);
    std::lock_guard guard(state_->lock);
    std::vector<ProcessSocketTable::WantedSocket>& wanted = state_->wanted;
    std::vector<std::uint32_t>& socketOfWanted = state_->socketOfWanted;
    wanted.clear();
    socketOfWanted.clear();
    reserveWithRoom(wanted, sockets->size());
    reserveWithRoom(socketOfWanted, sockets->size());
    for (std::size_t index = 0; index < sockets->size(); ++index) {
        const DiagnosedSocket& socket = (*sockets)[index];
        // Time-wait and orphaned sockets (inode 0) belong to no process.
        if (socket.inode != 0) {
            wanted.push_back(ProcessSocketTable::WantedSocket{socket.inode, socket.uid});
            socketOfWanted.push_back(static_cast<std::uint32_t>(index));
        }
    }
    state_->table.refresh(wanted, [&](const std::vector<std::size_t>& positions) {
        std::vector<const DiagnosedSocket*> unknown;
        unknown.reserve(positions.size());
        for (const std::size_t position : positions) {
            unknown.push_back(&(*sockets)[socketOfWanted[position]]);
        }
        return SocketDiagnostics::stillOpen(unknown);
    });

    // Sockets in the order lsof would list them: by process, then roughly by descriptor (inodes grow with time).
    const std::vector<const SocketOwner*>& owners = state_->table.wantedOwners();
    std::vector<OwnedSocket>& owned = state_->owned;
    owned.clear();
    reserveWithRoom(owned, wanted.size());
    bool inodesFitKey = true;
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        if (const SocketOwner* owner = owners[index]) {
            const std::uint64_t inode = wanted[index].inode;
            inodesFitKey = inodesFitKey && inode <= 0xFFFFFFFFULL && owner->pid >= 0;
            owned.push_back(OwnedSocket{(static_cast<std::uint64_t>(static_cast<std::uint32_t>(owner->pid)) << 32) |
                                            (inode & 0xFFFFFFFFULL),
                                        static_cast<std::uint32_t>(index)});
        }
    }
    if (inodesFitKey) {
        sortByKey(owned, state_->ownedSpare);
    } else { // not from the kernel's 32-bit inode field: compared in full
        std::sort(owned.begin(), owned.end(), [&](const OwnedSocket& a, const OwnedSocket& b) {
            return std::pair(owners[a.wanted]->pid, wanted[a.wanted].inode) <
                   std::pair(owners[b.wanted]->pid, wanted[b.wanted].inode);
        });
    }

    // Each socket becomes at most one record, so its texts are moved into it. Handed-back records are overwritten
    // field by field; the ones left over at the end are dropped.
    SocketSample sample;
    std::vector<RawSocketRecord>& records = sample.records;
    records.swap(state_->spareRecords);
    reserveWithRoom(records, owned.size());
    std::size_t count = 0;
    std::map<std::int32_t, ProcessByteTotals> totals;
    ProcessByteTotals* sum = nullptr; // of the process the sorted walk is in
    std::int32_t sumPid = 0;
    std::uint64_t previousInode = 0;
    // The walk goes in process order, which scatters it over the dump: each socket is fetched a few steps ahead.
    constexpr std::size_t prefetchDistance = 8;
    for (std::size_t index = 0; index < owned.size(); ++index) {
        if (index + prefetchDistance < owned.size()) {
            const auto* ahead =
                reinterpret_cast<const char*>(&(*sockets)[socketOfWanted[owned[index + prefetchDistance].wanted]]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + sizeof(DiagnosedSocket) - 1);
        }
        const std::uint32_t wantedIndex = owned[index].wanted;
        const std::uint64_t inode = wanted[wantedIndex].inode;
        if (inode == previousInode) {
            continue; // one socket reported twice (a dual-stack socket in both dumps) is one record
        }
        previousInode = inode;
        DiagnosedSocket* socket = &(*sockets)[socketOfWanted[wantedIndex]];
        const SocketOwner& owner = *owners[wantedIndex];
        const std::int32_t pid = owner.pid;
        const BrixTransportProtocol protocol =
            socket->transport == DiagnosedTransport::udp ? BrixTransportProtocol::udp : BrixTransportProtocol::tcp;
        if (socket->hasByteCounters) {
            if (sum == nullptr || sumPid != pid) {
                sum = &totals[pid];
                sumPid = pid;
            }
            sum->bytesIn += static_cast<std::int64_t>(socket->bytesReceived);
            sum->bytesOut += static_cast<std::int64_t>(socket->bytesAcked);
        }
        const bool connected =
            std::string_view(socket->remoteAddress) != std::string_view("*") || socket->remotePort != 0;
        const bool listening = protocol == BrixTransportProtocol::tcp && socket->state == SocketDiagnostics::kTCPListen;
        if (!listening && !(connected && socket->state != SocketDiagnostics::kTCPClose)) {
            continue; // an unconnected UDP socket, or a TCP socket neither connected nor listening, is not listed
        }
        RawSocketRecord& record = count < records.size() ? records[count] : records.emplace_back();
        ++count;
        record.pid = pid;
        record.commandName = owner.command;
        record.transportProtocol = protocol;
        record.localPort = socket->localPort;
        if (listening) {
            record.localAddress = socket->localAddress;
            record.remoteIP = std::move(socket->localAddress);
            record.remotePort = socket->localPort;
            record.socketState = "LISTEN";
            record.direction = BrixRuleDirection::inbound;
        } else {
            record.localAddress = std::move(socket->localAddress);
            record.remoteIP = std::move(socket->remoteAddress);
            record.remotePort = socket->remotePort;
            // The kernel's state word for TCP; UDP has none, like lsof's output, so it reads as established.
            const std::string_view state =
                protocol == BrixTransportProtocol::tcp ? SocketDiagnostics::tcpStateName(socket->state) : "";
            record.socketState = state.empty() ? std::string_view("ESTABLISHED") : state;
            record.direction = BrixRuleDirection::outbound;
        }
    }
    records.resize(count);
    sample.byteTotals = std::move(totals);
    sample.listeners = std::move(listeners);
    return sample;
}

LsofSocketSampler::LsofSocketSampler(JelkProcessRunning& runner, std::chrono::milliseconds timeLimit,
                                     std::optional<std::filesystem::path> lsofPath)
    : runner_(runner), timeLimit_(timeLimit), lsofPath_(std::move(lsofPath)) {}

std::optional<SocketSample> LsofSocketSampler::sample() {
    const std::optional<std::filesystem::path> lsof = lsofPath_ ? lsofPath_ : JelkBinaryLocator::locate("lsof");
    if (!lsof || ::access(lsof->c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    JelkProcessResult result;
    try {
        result = runner_.run(JelkProcessRequest{.executable = *lsof,
                                                .arguments = {"-i", "-n", "-P", "-F", "pcnPtT"},
                                                .captureFullStdout = true,
                                                .timeLimit = timeLimit_});
    } catch (const std::exception&) {
        return SocketSample{}; // failed to start, or hung past the time limit: no sockets this time
    }
    if (result.exitCode != 0 && result.stdout.empty()) {
        return SocketSample{};
    }
    return SocketSample{LiveSocketMonitorService::parseLsofFieldOutput(result.stdoutString()), std::nullopt};
}

// MARK: - Reverse look-ups

struct LiveSocketMonitorService::ReverseLookupState {
    mutable std::mutex rdnsLock;
    std::unordered_map<std::string, std::string> rdnsCache; // address -> confirmed name; "" records a failure
    std::set<std::string> rdnsInFlight;
};

// Up to 16 worker threads, started on demand. Workers hold the pool, not the monitor: when the monitor goes, the
// pool stops, queued look-ups are dropped, and running ones finish into a state nobody holds any more.
class LiveSocketMonitorService::LookupPool : public std::enable_shared_from_this<LookupPool> {
public:
    void submit(std::function<void()> job) {
        std::lock_guard guard(lock_);
        if (stopping_) {
            return;
        }
        jobs_.push_back(std::move(job));
        if (idle_ == 0 && threads_ < maximumLookupsInFlight) {
            ++threads_;
            std::thread([self = shared_from_this()] { self->work(); }).detach();
        } else {
            wake_.notify_one();
        }
    }

    void stop() {
        std::lock_guard guard(lock_);
        stopping_ = true;
        jobs_.clear();
        wake_.notify_all();
    }

private:
    void work() {
        std::unique_lock guard(lock_);
        for (;;) {
            ++idle_;
            wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) {
                --threads_;
                return;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            guard.unlock();
            job();
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

std::string LiveSocketMonitorService::cachedHostname(const std::string& ip) const {
    std::lock_guard guard(rdns_->rdnsLock);
    const auto found = rdns_->rdnsCache.find(ip);
    return found == rdns_->rdnsCache.end() ? std::string() : found->second;
}

std::size_t LiveSocketMonitorService::reverseLookupsInFlight() const {
    std::lock_guard guard(rdns_->rdnsLock);
    return rdns_->rdnsInFlight.size();
}

void LiveSocketMonitorService::scheduleReverseDNS(const std::string& ip) {
    {
        std::lock_guard guard(rdns_->rdnsLock);
        if (rdns_->rdnsCache.contains(ip) || rdns_->rdnsInFlight.contains(ip) ||
            rdns_->rdnsInFlight.size() >= maximumLookupsInFlight) {
            return;
        }
        rdns_->rdnsInFlight.insert(ip);
    }
    rdnsPool_->submit([weakState = std::weak_ptr<ReverseLookupState>(rdns_), resolver = resolver_, ip] {
        const std::string address = CIDRAndGeoEngine::stripBracketsAndZone(ip);
        std::optional<std::string> name;
        if (sameNumericAddress(address, address)) { // only a numeric address is looked up
            name = forwardConfirmedName(*resolver, address);
        }
        const auto state = weakState.lock();
        if (!state) {
            return;
        }
        std::lock_guard guard(state->rdnsLock);
        state->rdnsInFlight.erase(ip);
        if (state->rdnsCache.size() > hostCacheLimit) {
            state->rdnsCache.clear();
        }
        state->rdnsCache[ip] = name ? repairedUTF8(*name) : std::string();
    });
}

std::map<std::string, std::vector<std::string>> LiveSocketMonitorService::resolvedHostMapSnapshot() const {
    std::map<std::string, std::vector<std::string>> snapshot;
    std::lock_guard guard(rdns_->rdnsLock);
    for (const auto& [address, name] : rdns_->rdnsCache) {
        if (name.empty() || name == address) {
            continue;
        }
        snapshot[jelkLowercased(name)].push_back(address);
    }
    return snapshot;
}

// MARK: - Monitor

LiveSocketMonitorService::LiveSocketMonitorService(std::shared_ptr<CodeSignatureInspector> signatureInspector,
                                                   LiveSocketMonitorOptions options)
    : signatureInspector_(std::move(signatureInspector)), samplers_(std::move(options.samplers)),
      resolver_(std::move(options.resolver)), applications_(std::move(options.applications)),
      rdns_(std::make_shared<ReverseLookupState>()), rdnsPool_(std::make_shared<LookupPool>()) {
    if (!signatureInspector_) {
        signatureInspector_ = std::make_shared<CodeSignatureInspector>();
    }
    if (samplers_.empty()) {
        samplers_.push_back(std::make_shared<NativeSocketSampler>());
        samplers_.push_back(std::make_shared<LsofSocketSampler>());
    }
    if (!resolver_) {
        resolver_ = std::make_shared<SystemHostNameResolver>();
    }
    if (!applications_) {
        applications_ = std::make_shared<DesktopApplicationIndex>();
    }
}

LiveSocketMonitorService::~LiveSocketMonitorService() {
    rdnsPool_->stop();
}

std::vector<RawSocketRecord>
LiveSocketMonitorService::fetchRawSockets(std::optional<std::map<std::int32_t, ProcessByteTotals>>* totals) {
    std::optional<SocketSample> sample;
    for (const auto& sampler : samplers_) {
        if ((sample = sampler->sample())) {
            break;
        }
    }
    if (!sample) {
        return {};
    }
    if (totals != nullptr) {
        *totals = std::move(sample->byteTotals);
    }
    // A connected socket on a local address and port the machine listens on was accepted there: it is inbound, not
    // outbound, whichever process holds it (a server that hands each connection to a process of its own, or one
    // whose listener belongs to another user, as the privileged half of a login server does). Its own process's
    // listener comes first, so the accepted connection's identity joins it. The kernel never gives an outgoing
    // connection a listening port of its own accord; only a program binding it there on purpose does.
    std::map<std::pair<BrixTransportProtocol, std::int64_t>, std::vector<std::string>> listening;
    for (const RawSocketRecord& record : sample->records) {
        if (record.direction == BrixRuleDirection::inbound && record.localPort &&
            std::string_view(record.socketState) == std::string_view("LISTEN")) {
            listening[{record.transportProtocol, *record.localPort}].push_back(record.localAddress);
        }
    }
    for (const ListeningEndpoint& listener : sample->listeners) {
        listening[{listener.transportProtocol, listener.localPort}].push_back(listener.localAddress);
    }
    const auto acceptedOnListener = [&listening](const RawSocketRecord& record) {
        if (!record.localPort || listening.empty()) {
            return false;
        }
        const auto found = listening.find({record.transportProtocol, *record.localPort});
        return found != listening.end() &&
               std::any_of(found->second.begin(), found->second.end(), [&](const std::string& address) {
                   return sameListeningAddress(address, record.localAddress);
               });
    };
    for (RawSocketRecord& record : sample->records) {
        if (record.direction == BrixRuleDirection::outbound && (hasNoRemoteEnd(record) || acceptedOnListener(record))) {
            record.direction = BrixRuleDirection::inbound;
        }
    }
    return std::move(sample->records);
}

std::map<std::int32_t, std::pair<double, double>>
LiveSocketMonitorService::ratesFromTotals(const std::map<std::int32_t, ProcessByteTotals>& totals,
                                          jelk::TimePoint now) {
    std::map<std::int32_t, std::pair<double, double>> rates;
    std::lock_guard guard(bwLock_);
    for (const auto& [pid, total] : totals) {
        const auto previous = prevBandwidthByPID_.find(pid);
        if (previous != prevBandwidthByPID_.end()) {
            const double seconds = std::chrono::duration<double>(now - previous->second.at).count();
            if (seconds > 0.15) {
                const auto rate = [seconds](std::int64_t current, std::int64_t before) {
                    return current < before ? 0.0 : static_cast<double>(current - before) / seconds;
                };
                rates[pid] = {rate(total.bytesIn, previous->second.bytesIn),
                              rate(total.bytesOut, previous->second.bytesOut)};
            }
        }
        prevBandwidthByPID_[pid] = PreviousTotals{total.bytesIn, total.bytesOut, now};
    }
    if (prevBandwidthByPID_.size() > byteCounterLimit) {
        prevBandwidthByPID_.clear();
    }
    return rates;
}

// MARK: - Capture

std::shared_ptr<const LiveSocketMonitorService::EndpointFacts>
LiveSocketMonitorService::endpointFacts(const std::string& address, const WorldMapProjection::LocalOrigin& origin) {
    std::string hostname = cachedHostname(address);
    std::shared_ptr<const EndpointFacts> facts;
    {
        std::lock_guard guard(endpointLock_);
        const auto found = endpointFacts_.find(address);
        if (found != endpointFacts_.end() && found->second->hostname == hostname && found->second->origin == origin) {
            facts = found->second;
        }
    }
    if (!facts) {
        const std::string& host = hostname.empty() ? address : hostname;
        auto made = std::make_shared<EndpointFacts>(
            EndpointFacts{hostname, origin, CIDRAndGeoEngine::classifyEndpoint(address, hostname, origin),
                          CIDRAndGeoEngine::destinationThreatFacts(host, address),
                          BrixCompiledRuleSet::prepareEndpoint(address, hostname)});
        facts = made;
        std::lock_guard guard(endpointLock_);
        if (endpointFacts_.size() >= endpointFactsLimit) {
            endpointFacts_.clear();
        }
        endpointFacts_.insert_or_assign(address, std::move(made));
    }
    if (hostname.empty() && !facts->threat.isPrivateOrLinkLocal && CIDRAndGeoEngine::isConcreteRemoteHost(address)) {
        scheduleReverseDNS(address);
    }
    return facts;
}

namespace {

// A rule set at hand, as a pending one.
std::shared_future<std::shared_ptr<const BrixCompiledRuleSet>>
readyRules(std::shared_ptr<const BrixCompiledRuleSet> rules) {
    std::promise<std::shared_ptr<const BrixCompiledRuleSet>> promise;
    promise.set_value(std::move(rules));
    return promise.get_future().share();
}

// The set compiled from `rules` on a thread of its own, so that the capture reads the sockets meanwhile (on this
// thread when none can be started).
std::shared_future<std::shared_ptr<const BrixCompiledRuleSet>> compiledAside(const BrixSharedRules& rules) {
    try {
        return std::async(std::launch::async, [rules] { return std::make_shared<const BrixCompiledRuleSet>(rules); })
            .share();
    } catch (const std::system_error&) {
        return readyRules(std::make_shared<const BrixCompiledRuleSet>(rules));
    }
}

} // namespace

std::vector<BrixConnectionFlow>
LiveSocketMonitorService::captureLiveFlows(const std::vector<BrixRule>& rules, const BrixSettings& settings,
                                           const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now) {
    PendingRules compiled;
    {
        std::lock_guard guard(compiledLock_);
        if (!compiled_.valid() || compiledList_ || compiledRules_ != rules) {
            compiled_ = readyRules(std::make_shared<const BrixCompiledRuleSet>(rules));
            compiledRules_ = rules;
            compiledList_.reset();
        }
        compiled = compiled_;
    }
    return capture(compiled, true, settings, activeProfile, now);
}

std::vector<BrixConnectionFlow>
LiveSocketMonitorService::captureLiveFlows(const BrixSharedRules& rules, const BrixSettings& settings,
                                           const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now) {
    PendingRules compiled;
    {
        std::lock_guard guard(compiledLock_);
        if (!compiled_.valid() || !compiledList_ || compiledList_ != rules) {
            compiledRules_.clear();
            compiledRules_.shrink_to_fit();
            compiledList_ = rules ? rules : std::make_shared<const std::vector<BrixRule>>();
            compiled_ = compiledAside(compiledList_);
        }
        compiled = compiled_;
    }
    return capture(compiled, true, settings, activeProfile, now);
}

std::vector<BrixConnectionFlow>
LiveSocketMonitorService::captureLiveFlows(const BrixCompiledRuleSet& rules, const BrixSettings& settings,
                                           const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now) {
    // A set the caller owns may be another one at the same address next time: its verdicts are not kept.
    return capture(readyRules(std::shared_ptr<const BrixCompiledRuleSet>(std::shared_ptr<void>(), &rules)), false,
                   settings, activeProfile, now);
}

// What a connection's verdict was judged on, kept from one capture to the next, so that a connection whose every
// input is unchanged is not judged again. Beyond the rule set, the settings and the profile, which all the verdicts
// share, the rule tests read only the process's command name, path, desktop id and signature, the direction, the
// protocol, the remote address, its port and its confirmed host name, and the time, which matters only where a
// rule expires. The verdicts are kept in capture order and looked for from where the last one was found, since a
// capture lists the sockets of the last one in the same order, with the new ones among them.
struct LiveSocketMonitorService::VerdictMemo {
    std::shared_ptr<const BrixCompiledRuleSet> rules;
    std::vector<jelk::TimePoint> expiries; // of the rules that expire, in order
    BrixSettings settings;
    std::optional<FirewallProfile> activeProfile;
    jelk::TimePoint judgedAt{};

    // The process half, per pid, numbered: a verdict names the inputs it was judged on by their number, and inputs
    // that change get a new one.
    struct ProcessInputs {
        std::string commandName;
        std::string path;
        std::string bundleIdentifier;
        CodeSignatureInfo signature;
        std::uint64_t number = 0;
    };
    std::unordered_map<std::int32_t, ProcessInputs> processes;
    std::uint64_t nextNumber = 1;

    // The remote end is named by its facts (they hold for one address and one host name), which the memo keeps
    // alive for as long as a verdict names them.
    struct Verdict {
        std::uint64_t process = 0; // ProcessInputs::number
        const EndpointFacts* endpoint = nullptr;
        std::optional<std::int64_t> port;
        BrixTransportProtocol transportProtocol = BrixTransportProtocol::tcp;
        BrixRuleDirection direction = BrixRuleDirection::outbound;
        ConnectionVerdict verdict;
        std::string serviceLabel; // kept along: it depends on the port and the protocol alone
    };
    std::vector<std::shared_ptr<const EndpointFacts>> endpoints; // of the last capture's verdicts
    // The last capture's verdicts, in its order, and this capture's, made over the storage of the list before the
    // last; between captures `current` holds the last one's.
    std::vector<Verdict> previous;
    std::vector<Verdict> current;
    std::size_t count = 0;  // of current
    std::size_t cursor = 0; // in previous: where the next one is looked for

    // Keeps the verdicts only when they were judged with the same rules, settings and profile, and no rule expired
    // between then and `now`.
    void begin(const std::shared_ptr<const BrixCompiledRuleSet>& ruleSet, const BrixSettings& currentSettings,
               const std::optional<FirewallProfile>& currentProfile, jelk::TimePoint now) {
        bool holds =
            rules == ruleSet && settings == currentSettings && activeProfile == currentProfile && judgedAt <= now;
        if (holds) {
            const auto next = std::upper_bound(expiries.begin(), expiries.end(), judgedAt);
            holds = next == expiries.end() || now < *next;
        }
        if (!holds) {
            current.clear(); // the last capture's list, which the swap below makes the one looked in
            processes.clear();
            endpoints.clear();
            if (rules != ruleSet) {
                rules = ruleSet;
                expiries.clear();
                for (const BrixRule& rule : ruleSet->rules()) {
                    if (rule.expiresAt) {
                        expiries.push_back(*rule.expiresAt);
                    }
                }
                std::sort(expiries.begin(), expiries.end());
            }
            settings = currentSettings;
            activeProfile = currentProfile;
        }
        judgedAt = now;
        std::swap(previous, current);
        count = 0;
        cursor = 0;
    }

    // The number of a process's inputs, a new one when they differ from the ones its pid had.
    std::uint64_t processNumber(std::int32_t pid, const std::string& commandName, const std::string& path,
                                const std::string& bundleIdentifier, const CodeSignatureInfo& signature) {
        ProcessInputs& inputs = processes[pid];
        if (inputs.number == 0 || inputs.commandName != commandName || inputs.path != path ||
            inputs.bundleIdentifier != bundleIdentifier || inputs.signature != signature) {
            inputs = ProcessInputs{commandName, path, bundleIdentifier, signature, nextNumber++};
        }
        return inputs.number;
    }

    // The verdict kept for these inputs, or none; it is taken out of the last capture's list.
    Verdict* find(std::uint64_t process, const EndpointFacts* endpoint, std::optional<std::int64_t> port,
                  BrixTransportProtocol transportProtocol, BrixRuleDirection direction) {
        constexpr std::size_t window = 8; // how far past a socket that closed the search goes
        const std::size_t end = std::min(previous.size(), cursor + window);
        for (std::size_t index = cursor; index < end; ++index) {
            Verdict& kept = previous[index];
            if (kept.process == process && kept.endpoint == endpoint && kept.port == port &&
                kept.transportProtocol == transportProtocol && kept.direction == direction) {
                cursor = index + 1;
                return &kept;
            }
        }
        return nullptr;
    }

    // The next place of this capture's list, storage reused.
    Verdict& append() { return count < current.size() ? current[count++] : (++count, current.emplace_back()); }

    // Drops what this capture did not use: the rest of the last capture's verdicts (when this capture's list is
    // next made, over their storage) and the processes that are gone.
    template <typename Present, typename Endpoints> void end(const Present& present, const Endpoints& endpointsUsed) {
        current.resize(count);
        std::erase_if(processes, [&present](const auto& item) { return !present(item.first); });
        endpoints.clear();
        for (const auto& [address, facts] : endpointsUsed) {
            endpoints.push_back(facts);
        }
    }
};

namespace {

// Where a capture's flows go when the capture handed back before it asked to keep its order (see recycleFlows):
// planned over the handed-back flows before any is overwritten, then asked record by record.
class KeptOrder {
public:
    bool active() const { return active_; }

    // `flowHashes` holds the identity hash of each handed-back flow by place, `recordHashes` each record's;
    // `pidAt(place)` gives the handed-back flow's process. A record takes the place of the flow whose hash is its own:
    // the flow is not read to compare the two, since a place is only where a flow is written (two identities that
    // share all 64 bits of a hash would at worst swap places).
    template <typename PidAt>
    void plan(const std::vector<std::size_t>& flowHashes, const std::vector<std::size_t>& recordHashes, PidAt&& pidAt) {
        active_ = true;
        kept_ = flowHashes.size();
        std::size_t size = 16;
        while (size < kept_ * 2) {
            size *= 2;
        }
        const std::size_t mask = size - 1;
        std::vector<std::uint32_t> table(size, 0); // place + 1; 0 is free
        for (std::size_t place = 0; place < kept_; ++place) {
            std::size_t at = flowHashes[place] & mask;
            while (table[at] != 0) {
                at = (at + 1) & mask;
            }
            table[at] = static_cast<std::uint32_t>(place + 1);
        }
        std::vector<bool> claimed(kept_, false);
        placeOf_.assign(recordHashes.size(), none);
        for (std::size_t record = 0; record < recordHashes.size(); ++record) {
            const std::size_t hash = recordHashes[record];
            for (std::size_t at = hash & mask; table[at] != 0; at = (at + 1) & mask) {
                const std::size_t place = table[at] - 1;
                if (flowHashes[place] == hash && !claimed[place]) {
                    claimed[place] = true;
                    placeOf_[record] = place;
                    break;
                }
            }
        }
        for (std::size_t place = 0; place < kept_; ++place) {
            if (!claimed[place]) {
                freeByProcess_.emplace_back(pidAt(place), place);
                freeInOrder_.push_back(place);
            }
        }
        std::sort(freeByProcess_.begin(), freeByProcess_.end());
        taken_.assign(kept_, false);
    }

    // The place of the record with this index, kept as a flow of `pid`; `size` is the list's length now (a place
    // there means: append).
    std::size_t take(std::size_t record, std::int32_t pid, std::size_t size) {
        std::size_t place = placeOf_[record];
        if (place == none) {
            place = freePlaceOf(pid);
        }
        if (place == none) {
            for (; anyCursor_ < freeInOrder_.size() && taken_[freeInOrder_[anyCursor_]]; ++anyCursor_) {
            }
            place = anyCursor_ < freeInOrder_.size() ? freeInOrder_[anyCursor_] : none;
        }
        if (place == none) {
            return size;
        }
        taken_[place] = true;
        return place;
    }

    // Closes up the handed-back places that no record took; the flows written are then the list's first ones.
    void closeUp(std::vector<BrixConnectionFlow>& flows) const {
        std::size_t next = 0;
        for (std::size_t place = 0; place < flows.size(); ++place) {
            if (place < kept_ && !taken_[place]) {
                continue;
            }
            if (next != place) {
                flows[next] = std::move(flows[place]);
            }
            ++next;
        }
    }

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    // The first free place of the process's not taken yet; each process's places are walked once.
    std::size_t freePlaceOf(std::int32_t pid) {
        auto [cursor, fresh] = processCursors_.try_emplace(pid, 0);
        if (fresh) {
            cursor->second = static_cast<std::size_t>(
                std::lower_bound(freeByProcess_.begin(), freeByProcess_.end(), std::make_pair(pid, std::size_t{0})) -
                freeByProcess_.begin());
        }
        std::size_t& at = cursor->second;
        for (; at < freeByProcess_.size() && freeByProcess_[at].first == pid; ++at) {
            if (!taken_[freeByProcess_[at].second]) {
                return freeByProcess_[at].second;
            }
        }
        return none;
    }

    bool active_ = false;
    std::size_t kept_ = 0;                                            // places handed back
    std::vector<std::size_t> placeOf_;                                // by record: its socket's place, or none
    std::vector<std::pair<std::int32_t, std::size_t>> freeByProcess_; // places no record kept, by process
    std::vector<std::size_t> freeInOrder_;                            // the same places in order
    std::unordered_map<std::int32_t, std::size_t> processCursors_;    // into freeByProcess_
    std::size_t anyCursor_ = 0;                                       // into freeInOrder_
    std::vector<bool> taken_;                                         // by place: written by this capture
};

} // namespace

std::vector<BrixConnectionFlow> LiveSocketMonitorService::capture(const PendingRules& pendingRules, bool memoize,
                                                                  const BrixSettings& settings,
                                                                  const std::optional<FirewallProfile>& activeProfile,
                                                                  jelk::TimePoint now) {
    // The first capture has dpkg's index of installed files (a list file per package, every installed path) read
    // while the sockets are sampled, instead of after, when the first process is inspected. The task is waited for
    // on every way out.
    std::future<void> packageIndex;
    if (!packageIndexRequested_.exchange(true)) {
        try {
            packageIndex =
                std::async(std::launch::async, [inspector = signatureInspector_] { inspector->preparePackageIndex(); });
        } catch (const std::system_error&) {
            // no thread to be had: the first inspection reads it
        }
    }
    std::optional<std::map<std::int32_t, ProcessByteTotals>> totals;
    std::vector<RawSocketRecord> records = fetchRawSockets(&totals);
    if (records.empty()) {
        return {};
    }
    const std::shared_ptr<const BrixCompiledRuleSet> ruleSet = pendingRules.get();
    const BrixCompiledRuleSet& rules = *ruleSet;
    const std::shared_ptr<const BrixCompiledRuleSet> memoRules = memoize ? ruleSet : nullptr;
    const auto rates = totals ? ratesFromTotals(*totals, now) : std::map<std::int32_t, std::pair<double, double>>{};
    applications_->refresh();
    const WorldMapProjection::LocalOrigin origin =
        WorldMapProjection::localOrigin(WorldMapProjection::currentTimeZoneIdentifier());

    // What belongs to a process or an address is worked out once per capture.
    struct ProcessFacts {
        std::string path;
        std::string displayName;
        std::string bundleIdentifier;
        CodeSignatureInfo signature;
        // The process's half of the rule tests, for the command name it was prepared with.
        std::optional<BrixCompiledRuleSet::ProcessQuery> query;
        std::string queryCommandName;
        std::uint64_t memoNumber = 0; // of the inputs the query was prepared from
        double bytesInPerSecond = 0;
        double bytesOutPerSecond = 0;
    };
    std::unordered_map<std::int32_t, ProcessFacts> processes;
    std::unordered_map<std::string_view, std::shared_ptr<const EndpointFacts>> endpoints;
    // The first record of an identity wins. Identities are compared as fields against the flows kept so far, in an
    // open-addressing table of flow positions; the id text is made only for the records kept.
    struct Identity {
        std::int32_t pid;
        BrixTransportProtocol transportProtocol;
        BrixRuleDirection direction;
        std::string_view endpointIP;
        std::int64_t endpointPort;
        std::int64_t localPort;
        bool operator==(const Identity&) const = default;
        std::size_t hash() const {
            std::size_t value = std::hash<std::string_view>{}(endpointIP);
            for (const std::uint64_t part :
                 {static_cast<std::uint64_t>(pid), static_cast<std::uint64_t>(transportProtocol),
                  static_cast<std::uint64_t>(direction), static_cast<std::uint64_t>(endpointPort),
                  static_cast<std::uint64_t>(localPort)}) {
                value = (value ^ part) * 0x100000001B3ULL;
            }
            return value;
        }
    };
    const auto identityOf = [](const BrixConnectionFlow& flow) {
        return Identity{flow.pid,      flow.transportProtocol,      flow.direction,
                        flow.remoteIP, flow.remotePort.value_or(0), flow.localPort.value_or(0)};
    };
    const auto identityOfRecord = [](const RawSocketRecord& record) {
        const bool inbound = record.direction == BrixRuleDirection::inbound;
        return Identity{record.pid,
                        record.transportProtocol,
                        record.direction,
                        inbound ? record.localAddress : record.remoteIP,
                        (inbound ? record.localPort : record.remotePort).value_or(0),
                        record.localPort.value_or(0)};
    };
    // Eight bytes a slot (the identity hash's upper half, then the flow's position + 1; 0 when free), so that the
    // table of a large capture stays in the processor's cache. A flow is read only when its identity's hash is equal.
    std::vector<std::uint64_t> slots;
    std::vector<BrixConnectionFlow> flows;
    bool keepOrder = false;
    std::unique_ptr<VerdictMemo> memo;
    {
        std::lock_guard guard(spareLock_);
        slots.swap(spareIdentitySlots_);
        flows.swap(spareFlows_);
        keepOrder = std::exchange(spareFlowsKeepOrder_, false);
        if (memoRules) {
            memo.swap(verdictMemo_);
        }
    }
    if (memoRules) {
        if (!memo) {
            memo = std::make_unique<VerdictMemo>();
        }
        memo->begin(memoRules, settings, activeProfile, now);
    }
    std::size_t slotCount = 16;
    while (slotCount < records.size() * 2) {
        slotCount *= 2;
    }
    slots.assign(slotCount, 0);
    const std::string tcpText = rawValue(BrixTransportProtocol::tcp);
    const std::string udpText = rawValue(BrixTransportProtocol::udp);
    const std::string outboundText = rawValue(BrixRuleDirection::outbound);
    const std::string inboundText = rawValue(BrixRuleDirection::inbound);
    const std::string otherText = rawValue(BrixTransportProtocol::any);
    const std::string bothText = rawValue(BrixRuleDirection::both);

    // A handed-back capture's flows are overwritten field by field, so that their texts keep their memory; the ones
    // left over at the end are dropped.
    std::size_t count = 0;
    KeptOrder order;
    std::vector<std::size_t> recordHashes; // when the order is kept, each record's identity hash
    if (keepOrder && !flows.empty()) {
        // Where each record goes is decided before any flow is overwritten: the handed-back flows are what the
        // records' identities are looked up in.
        std::vector<std::size_t> flowHashes(flows.size());
        for (std::size_t position = 0; position < flows.size(); ++position) {
            flowHashes[position] = identityOf(flows[position]).hash();
        }
        recordHashes.resize(records.size());
        for (std::size_t index = 0; index < records.size(); ++index) {
            recordHashes[index] = identityOfRecord(records[index]).hash();
        }
        order.plan(flowHashes, recordHashes, [&](std::size_t position) { return flows[position].pid; });
    }
    reserveWithRoom(flows, records.size());
    // Each identity is hashed a few records ahead of its look-up, and its slot fetched then: in a capture of
    // thousands of sockets the table's memory, not the work, is what the loop would wait on. (The record is then
    // still at hand when its turn comes.)
    constexpr std::size_t prefetchDistance = 8;
    std::array<std::uint64_t, 16> hashesAhead{}; // a ring, longer than the distance
    const auto hashAhead = [&](std::size_t index) {
        const std::uint64_t hash = recordHashes.empty() ? identityOfRecord(records[index]).hash() : recordHashes[index];
        hashesAhead[index % hashesAhead.size()] = hash;
        __builtin_prefetch(&slots[hash & (slotCount - 1)]);
    };
    for (std::size_t index = 0; index < std::min(prefetchDistance, records.size()); ++index) {
        hashAhead(index);
    }
    ProcessFacts* process = nullptr;
    std::int32_t processPid = 0;
    const EndpointFacts* endpointFactsOfRecord = nullptr;
    std::string_view endpointText;
    for (std::size_t index = 0; index < records.size(); ++index) {
        RawSocketRecord& record = records[index];
        if (index + prefetchDistance < records.size()) {
            hashAhead(index + prefetchDistance);
        }
        // The records come by process, and a process's connections often go to one address: both look-ups are
        // skipped while they stay the same.
        if (process == nullptr || record.pid != processPid) {
            auto [processIt, newProcess] = processes.try_emplace(record.pid);
            process = &processIt->second;
            processPid = record.pid;
            if (newProcess) {
                process->path = record.pid >= 1 ? processExecutablePath(record.pid) : std::string();
                const auto application = applications_->applicationFor(record.pid, process->path);
                process->displayName = displayNameOf(application, process->path, record.commandName);
                process->bundleIdentifier =
                    application && application->isConfirmed ? application->identifier : std::string();
                process->signature = signatureInspector_->inspect(record.pid, process->path);
                if (const auto rate = rates.find(record.pid); rate != rates.end()) {
                    process->bytesInPerSecond = rate->second.first;
                    process->bytesOutPerSecond = rate->second.second;
                }
            }
        }

        const bool inbound = record.direction == BrixRuleDirection::inbound;
        const std::string& endpointIP = inbound ? record.localAddress : record.remoteIP;
        const std::optional<std::int64_t> endpointPort = inbound ? record.localPort : record.remotePort;

        if (endpointFactsOfRecord == nullptr || endpointText != std::string_view(endpointIP)) {
            auto [endpointIt, newEndpoint] = endpoints.try_emplace(endpointIP);
            if (newEndpoint) {
                endpointIt->second = endpointFacts(endpointIP, origin);
            }
            endpointFactsOfRecord = endpointIt->second.get();
            endpointText = endpointIt->first;
        }
        const EndpointFacts& endpoint = *endpointFactsOfRecord;
        const std::string& hostOrAddress = endpoint.hostname.empty() ? endpointIP : endpoint.hostname;

        const Identity key = identityOfRecord(record);
        const std::uint64_t hash = hashesAhead[index % hashesAhead.size()];
        const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
        std::size_t slot = hash & (slotCount - 1);
        bool duplicate = false;
        for (; slots[slot] != 0; slot = (slot + 1) & (slotCount - 1)) {
            if ((slots[slot] & 0xFFFFFFFF00000000ULL) == tag &&
                identityOf(flows[(slots[slot] & 0xFFFFFFFFULL) - 1]) == key) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) {
            continue;
        }
        const std::size_t position = order.active() ? order.take(index, record.pid, flows.size()) : count;
        slots[slot] = tag | static_cast<std::uint32_t>(position + 1);
        BrixConnectionFlow& flow = position < flows.size() ? flows[position] : flows.emplace_back(); // a flow is large
        ++count;

        // The id text, "<pid>|<protocol>|<direction>|<address>:<port>|<local port>", is put together in a buffer and
        // stored in one go (an address too long for the buffer, which no numeric address is, goes piece by piece).
        const std::string& protocolText = record.transportProtocol == BrixTransportProtocol::tcp   ? tcpText
                                          : record.transportProtocol == BrixTransportProtocol::udp ? udpText
                                                                                                   : otherText;
        const std::string& directionText = record.direction == BrixRuleDirection::inbound    ? inboundText
                                           : record.direction == BrixRuleDirection::outbound ? outboundText
                                                                                             : bothText;
        char text[192];
        char* end = text;
        const auto put = [&end](std::string_view piece) {
            std::memcpy(end, piece.data(), piece.size());
            end += piece.size();
        };
        const auto putNumber = [&end](std::int64_t value) { end = std::to_chars(end, end + 24, value).ptr; };
        if (endpointIP.size() + protocolText.size() + directionText.size() + 3 * 24 + 5 <= sizeof text) {
            putNumber(record.pid);
            *end++ = '|';
            put(protocolText);
            *end++ = '|';
            put(directionText);
            *end++ = '|';
            put(endpointIP);
            *end++ = ':';
            putNumber(endpointPort.value_or(0));
            *end++ = '|';
            putNumber(record.localPort.value_or(0));
            flow.id.assign(text, static_cast<std::size_t>(end - text));
        } else {
            flow.id = std::to_string(record.pid) + '|' + protocolText + '|' + directionText + '|' + endpointIP + ':' +
                      std::to_string(endpointPort.value_or(0)) + '|' + std::to_string(record.localPort.value_or(0));
        }

        if (!process->query || process->queryCommandName != record.commandName) {
            process->query =
                rules.prepareProcess(record.commandName, process->path, process->bundleIdentifier, process->signature);
            process->queryCommandName = record.commandName;
            if (memo) {
                process->memoNumber = memo->processNumber(record.pid, record.commandName, process->path,
                                                          process->bundleIdentifier, process->signature);
            }
        }
        const auto judge = [&] {
            return rules
                .evaluate(*process->query, process->signature, record.direction, record.transportProtocol, endpointIP,
                          endpoint.query, endpointPort, settings, activeProfile, now)
                .verdict;
        };
        if (memo) {
            VerdictMemo::Verdict* kept =
                memo->find(process->memoNumber, &endpoint, endpointPort, record.transportProtocol, record.direction);
            VerdictMemo::Verdict& made = memo->append();
            if (kept != nullptr) {
                made = std::move(*kept);
            } else {
                made.process = process->memoNumber;
                made.endpoint = &endpoint;
                made.port = endpointPort;
                made.transportProtocol = record.transportProtocol;
                made.direction = record.direction;
                made.verdict = judge();
                made.serviceLabel = CIDRAndGeoEngine::serviceLabel(endpointPort, record.transportProtocol);
            }
            flow.verdict = made.verdict;
            flow.serviceLabel = made.serviceLabel;
        } else {
            flow.verdict = judge();
            flow.serviceLabel = CIDRAndGeoEngine::serviceLabel(endpointPort, record.transportProtocol);
        }

        flow.pid = record.pid;
        flow.processName = record.commandName;
        flow.displayName = process->displayName;
        flow.executablePath = process->path;
        flow.bundleIdentifier = process->bundleIdentifier;
        flow.signature = process->signature;
        flow.transportProtocol = record.transportProtocol;
        flow.direction = record.direction;
        flow.localAddress = record.localAddress;
        flow.localPort = record.localPort;
        flow.remoteIP = endpointIP;
        flow.remoteHostname = hostOrAddress;
        flow.remotePort = endpointPort;
        flow.socketState = record.socketState;
        if (inbound || hasNoRemoteEnd(record)) {
            // A listening port, or a connection someone made to it: its endpoint is this machine's own address, no
            // place and no destination this machine reaches out to, so no region, provider or threat.
            flow.geoEstimate = GeoRegionEstimate{};
            flow.threatCategory.reset();
        } else {
            flow.geoEstimate = endpoint.geo;
            flow.threatCategory =
                CIDRAndGeoEngine::detectThreat(endpoint.threat, endpointPort, process->signature.status);
        }
        flow.bytesInPerSecond = process->bytesInPerSecond;
        flow.bytesOutPerSecond = process->bytesOutPerSecond;
        flow.firstSeenAt = now;
        flow.lastSeenAt = now;
    }
    if (order.active()) {
        order.closeUp(flows);
    }
    flows.resize(count);
    if (memo) {
        memo->end([&processes](std::int32_t pid) { return processes.contains(pid); }, endpoints);
    }
    // The records go back to the samplers as storage for the next sample (the address table names their texts).
    endpoints.clear();
    samplers_.front()->recycle(std::move(records));
    std::lock_guard guard(spareLock_);
    spareIdentitySlots_ = std::move(slots);
    if (memo) {
        verdictMemo_ = std::move(memo);
    }
    return flows;
}

void LiveSocketMonitorService::recycleFlows(std::vector<BrixConnectionFlow> flows, bool keepOrder) {
    std::lock_guard guard(spareLock_);
    spareFlows_.swap(flows);
    spareFlowsKeepOrder_ = keepOrder;
    // What was kept before is freed here, on the caller's thread, after the lock is let go.
}
