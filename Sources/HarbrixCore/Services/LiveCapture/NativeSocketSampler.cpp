#include "HarbrixCore/Platform/ProcessSocketTable.h"
#include "HarbrixCore/Platform/SocketDiagnostics.h"
#include "HarbrixCore/Platform/SortByKey.h"
#include "HarbrixCore/Services/LiveCapture/CaptureStorage.h"
#include "HarbrixCore/Services/LiveCapture/SocketSampling.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

// The sampler's state holds these; it is a type every source can name, so they have a namespace of their own, not
// an unnamed one.
namespace NativeSocketSamplerParts {

// A socket of the sample with its sort key: its owner's pid in the upper half, its inode in the lower.
struct OwnedSocket {
    std::uint64_t key;
    // The position in the wanted list; for a socket's other holder, kOtherHolder and the position in the table's
    // list of other holders.
    std::uint32_t wanted;
};
constexpr std::uint32_t kOtherHolder = 0x80000000U;

// What an item of the sorted sockets stands for, as the socket table filed it: its holder, and the socket's position
// in the wanted list. Made for one step; valid until the next refresh.
class OwnedItems {
public:
    explicit OwnedItems(const ProcessSocketTable& table)
        : owners_(table.wantedOwners()), others_(table.wantedOtherHolders()) {}
    const SocketOwner& ownerOf(const OwnedSocket& item) const {
        return (item.wanted & kOtherHolder) != 0 ? *others_[item.wanted & ~kOtherHolder].second : *owners_[item.wanted];
    }
    std::size_t wantedOf(const OwnedSocket& item) const {
        return (item.wanted & kOtherHolder) != 0 ? others_[item.wanted & ~kOtherHolder].first : item.wanted;
    }

private:
    const std::vector<const SocketOwner*>& owners_;
    const std::vector<std::pair<std::size_t, const SocketOwner*>>& others_;
};

} // namespace NativeSocketSamplerParts

using NativeSocketSamplerParts::kOtherHolder;
using NativeSocketSamplerParts::OwnedItems;
using NativeSocketSamplerParts::OwnedSocket;

struct NativeSocketSampler::State {
    explicit State(std::filesystem::path procRoot) : table(std::move(procRoot)) {}

    // The steps of a sample, in order, once the kernel's sockets are dumped (see sample()).
    void listWanted(const std::vector<DiagnosedSocket>& sockets);
    void findOwners(const std::vector<DiagnosedSocket>& sockets, SocketDiagnostics::DestroyedSockets& destroyed);
    void orderByOwner();
    SocketSample makeRecords(std::vector<DiagnosedSocket>& sockets);
    void forgetSocketsNotListed();

    std::mutex lock;
    ProcessSocketTable table;
    // Storage kept for the next sample.
    std::vector<ProcessSocketTable::WantedSocket> wanted;
    std::vector<std::uint32_t> socketOfWanted; // the dump position of each wanted socket
    std::vector<OwnedSocket> owned;
    std::vector<OwnedSocket> ownedSpare;
    std::vector<bool> shared;                  // by wanted position: held by several processes
    std::vector<RawSocketRecord> spareRecords; // handed back by recycle()
    std::vector<DiagnosedSocket> spareSockets; // the last sample's socket dump
    // Sockets this machine opened: seen before they were connected (in SYN-SENT, or bound and neither connected nor
    // listening), by inode, with the number of the last sample that listed them.
    std::unordered_map<std::uint64_t, std::uint64_t> openedHere;
    std::uint64_t sampleNumber = 0;
};

NativeSocketSampler::NativeSocketSampler(std::filesystem::path procRoot)
    : state_(std::make_unique<State>(std::move(procRoot))) {}

NativeSocketSampler::~NativeSocketSampler() = default;

void NativeSocketSampler::recycle(std::vector<RawSocketRecord> records) {
    std::lock_guard guard(state_->lock);
    state_->spareRecords.swap(records);
    // What was kept before is freed here, after the lock is let go.
}

void NativeSocketSampler::prepareRoom(std::size_t sockets) {
    std::vector<RawSocketRecord> room = preparedRoom<RawSocketRecord>(sockets);
    std::lock_guard guard(state_->lock);
    if (state_->spareRecords.capacity() == 0) {
        state_->spareRecords.swap(room);
    }
}

namespace {

bool listening(const DiagnosedSocket& socket) {
    return socket.transport == DiagnosedTransport::tcp && socket.state == SocketDiagnostics::kTCPListen;
}

// Every listening TCP socket of the dump, owned by a process this sampler can name or not.
std::vector<ListeningEndpoint> listeningEndpointsOf(const std::vector<DiagnosedSocket>& sockets) {
    std::vector<ListeningEndpoint> listeners;
    for (const DiagnosedSocket& socket : sockets) {
        if (listening(socket)) {
            listeners.push_back(ListeningEndpoint{BrixTransportProtocol::tcp, socket.localAddress, socket.localPort});
        }
    }
    return listeners;
}

// Whether the socket is in a state only the end that opens a connection passes through: bound and neither connected
// nor listening (the kernel reports that as closed, or as bound and inactive), or sent its SYN and waits for the
// answer. A connection accepted from a listener never is.
bool beforeConnecting(const DiagnosedSocket& socket) {
    constexpr std::uint8_t synSent = 2;
    constexpr std::uint8_t boundInactive = 13;
    return socket.transport == DiagnosedTransport::tcp && socket.inode != 0 &&
           (socket.state == synSent || socket.state == boundInactive ||
            (socket.state == SocketDiagnostics::kTCPClose && socket.localPort != 0));
}

// A socket the sample lists, a listener or a connection: a listening TCP socket, or one connected to a remote end
// that is not closed. An unconnected UDP socket, or a TCP socket neither connected nor listening, is not listed.
bool listed(const DiagnosedSocket& socket) {
    const bool connected =
        socket.remotePort != 0 || std::any_of(socket.remoteAddressBytes.begin(), socket.remoteAddressBytes.end(),
                                              [](std::uint8_t byte) { return byte != 0; });
    return listening(socket) || (connected && socket.state != SocketDiagnostics::kTCPClose);
}

// What the sample shows of a socket, for the socket table to tell when it changed; none when it is not listed.
std::optional<ProcessSocketTable::ShownAs> shownAs(const DiagnosedSocket& socket) {
    if (!listed(socket)) {
        return std::nullopt;
    }
    return ProcessSocketTable::ShownAs{socket.state, socket.remotePort, socket.remoteAddressBytes};
}

} // namespace

// A sample in steps: the kernel's socket dump (outside the lock, in the storage of the last one when no other sample
// holds it), the sockets to find owners for, their owners, every socket in its owners' order, and one record per
// listed socket and holder.
std::optional<SocketSample> NativeSocketSampler::sample() {
    std::vector<DiagnosedSocket> storage;
    {
        std::lock_guard guard(state_->lock);
        storage.swap(state_->spareSockets);
    }
    // Told from before the dump on: a socket it lists may close before the dump ends.
    SocketDiagnostics::DestroyedSockets destroyed;
    auto sockets = SocketDiagnostics::dumpInternetSockets(std::move(storage));
    if (!sockets) {
        return std::nullopt;
    }
    std::vector<ListeningEndpoint> listeners = listeningEndpointsOf(*sockets);
    std::lock_guard guard(state_->lock);
    State& state = *state_;
    state.listWanted(*sockets);
    state.findOwners(*sockets, destroyed);
    state.orderByOwner();
    SocketSample sample = state.makeRecords(*sockets);
    state.forgetSocketsNotListed();
    sample.listeners = std::move(listeners);
    state.spareSockets = std::move(*sockets);
    return sample;
}

// Every socket a process may hold (time-wait and orphaned sockets, inode 0, belong to none), with what is shown of
// it; and the ones seen before they were connected, remembered as opened here.
void NativeSocketSampler::State::listWanted(const std::vector<DiagnosedSocket>& sockets) {
    wanted.clear();
    socketOfWanted.clear();
    reserveWithRoom(wanted, sockets.size());
    reserveWithRoom(socketOfWanted, sockets.size());
    ++sampleNumber;
    for (std::size_t index = 0; index < sockets.size(); ++index) {
        const DiagnosedSocket& socket = sockets[index];
        if (beforeConnecting(socket)) {
            openedHere.insert_or_assign(socket.inode, sampleNumber);
        }
        if (socket.inode != 0) {
            wanted.push_back(ProcessSocketTable::WantedSocket{socket.inode, socket.uid, shownAs(socket)});
            socketOfWanted.push_back(static_cast<std::uint32_t>(index));
        }
    }
}

// The socket table brought up to date for the wanted sockets: it asks the kernel which of the sockets it cannot
// find are still open, and which closed since the dump listed them.
void NativeSocketSampler::State::findOwners(const std::vector<DiagnosedSocket>& sockets,
                                            SocketDiagnostics::DestroyedSockets& destroyed) {
    const auto stillOpen = [&](const std::vector<std::size_t>& positions) {
        std::vector<const DiagnosedSocket*> unknown;
        unknown.reserve(positions.size());
        for (const std::size_t position : positions) {
            unknown.push_back(&sockets[socketOfWanted[position]]);
        }
        return SocketDiagnostics::stillOpen(unknown);
    };
    const auto closedSinceListing = [&] {
        const std::vector<std::uint64_t>& cookies = destroyed.cookies();
        std::vector<std::size_t> positions;
        for (std::size_t position = 0; !cookies.empty() && position < wanted.size(); ++position) {
            if (std::binary_search(cookies.begin(), cookies.end(), sockets[socketOfWanted[position]].cookie)) {
                positions.push_back(position);
            }
        }
        return positions;
    };
    table.refresh(wanted, stillOpen, closedSinceListing);
}

// The sockets in the order lsof would list them: by process, then roughly by descriptor (inodes grow with time). A
// socket several processes hold is in it for each of them.
void NativeSocketSampler::State::orderByOwner() {
    const std::vector<const SocketOwner*>& owners = table.wantedOwners();
    const std::vector<std::pair<std::size_t, const SocketOwner*>>& others = table.wantedOtherHolders();
    owned.clear();
    reserveWithRoom(owned, wanted.size() + others.size());
    bool inodesFitKey = true;
    const auto own = [&](const SocketOwner& owner, std::uint64_t inode, std::uint32_t item) {
        inodesFitKey = inodesFitKey && inode <= 0xFFFFFFFFULL && owner.pid >= 0;
        owned.push_back(OwnedSocket{
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(owner.pid)) << 32) | (inode & 0xFFFFFFFFULL), item});
    };
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        if (const SocketOwner* owner = owners[index]) {
            own(*owner, wanted[index].inode, static_cast<std::uint32_t>(index));
        }
    }
    // The texts of a socket listed more than once are copied, not moved.
    shared.assign(others.empty() ? 0 : wanted.size(), false);
    for (std::size_t index = 0; index < others.size(); ++index) {
        own(*others[index].second, wanted[others[index].first].inode, static_cast<std::uint32_t>(index) | kOtherHolder);
        shared[others[index].first] = true;
    }
    if (inodesFitKey) {
        sortByKey(owned, ownedSpare, [](const OwnedSocket& item) { return item.key; });
    } else { // not from the kernel's 32-bit inode field: compared in full
        const OwnedItems items(table);
        std::sort(owned.begin(), owned.end(), [&](const OwnedSocket& a, const OwnedSocket& b) {
            return std::pair(items.ownerOf(a).pid, wanted[items.wantedOf(a)].inode) <
                   std::pair(items.ownerOf(b).pid, wanted[items.wantedOf(b)].inode);
        });
    }
}

// Each listed socket becomes one record per holder, so its texts are moved into it unless it has several; each socket
// adds its byte counters to its holders' totals (one that is not listed, to its first holder's: its other holders are
// not kept up to date). Handed-back records are overwritten field by field; the ones left over at the end are dropped.
SocketSample NativeSocketSampler::State::makeRecords(std::vector<DiagnosedSocket>& sockets) {
    const OwnedItems items(table);
    SocketSample sample;
    std::vector<RawSocketRecord>& records = sample.records;
    records.swap(spareRecords);
    reserveWithRoom(records, owned.size());
    std::size_t count = 0;
    std::map<std::int32_t, ProcessByteTotals> totals;
    ProcessByteTotals* sum = nullptr; // of the process the sorted walk is in
    std::int32_t sumPid = 0;
    std::uint64_t previousInode = 0;
    std::int32_t previousPid = 0;
    // The walk goes in process order, which scatters it over the dump: each socket, all the cache lines it spans, and
    // its place in the wanted list are fetched a few steps ahead.
    constexpr std::size_t prefetchDistance = 8;
    for (std::size_t index = 0; index < owned.size(); ++index) {
        if (index + prefetchDistance < owned.size()) {
            const std::size_t aheadWanted = items.wantedOf(owned[index + prefetchDistance]);
            const auto* ahead = reinterpret_cast<const char*>(&sockets[socketOfWanted[aheadWanted]]);
            for (std::size_t offset = 0; offset < sizeof(DiagnosedSocket); offset += 64) {
                __builtin_prefetch(ahead + offset);
            }
            __builtin_prefetch(ahead + sizeof(DiagnosedSocket) - 1);
            __builtin_prefetch(&wanted[aheadWanted]);
        }
        const std::size_t wantedIndex = items.wantedOf(owned[index]);
        const SocketOwner& owner = items.ownerOf(owned[index]);
        const std::int32_t pid = owner.pid;
        const std::uint64_t inode = wanted[wantedIndex].inode;
        if (inode == previousInode && pid == previousPid) {
            continue; // one socket reported twice (a dual-stack socket in both dumps) is one record
        }
        previousInode = inode;
        previousPid = pid;
        DiagnosedSocket* socket = &sockets[socketOfWanted[wantedIndex]];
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
        if (!wanted[wantedIndex].shown) {
            continue;
        }
        const bool copied = !shared.empty() && shared[wantedIndex];
        const auto take = [copied](std::string& to, std::string& text) {
            if (copied) {
                keepOrAssign(to, text);
            } else {
                keepOrMove(to, text);
            }
        };
        RawSocketRecord& record = count < records.size() ? records[count] : records.emplace_back();
        ++count;
        record.pid = pid;
        keepOrAssign(record.commandName, owner.command);
        record.transportProtocol = protocol;
        record.localPort = socket->localPort;
        record.openedHere = false;
        if (listening(*socket)) {
            keepOrAssign(record.localAddress, socket->localAddress);
            take(record.remoteIP, socket->localAddress);
            record.remotePort = socket->localPort;
            keepOrAssign(record.socketState, std::string_view("LISTEN"));
            record.direction = BrixRuleDirection::inbound;
        } else {
            take(record.localAddress, socket->localAddress);
            take(record.remoteIP, socket->remoteAddress);
            record.remotePort = socket->remotePort;
            // The kernel's state word for TCP; UDP has none, like lsof's output, so it reads as established.
            const std::string_view state =
                protocol == BrixTransportProtocol::tcp ? SocketDiagnostics::tcpStateName(socket->state) : "";
            keepOrAssign(record.socketState, state.empty() ? std::string_view("ESTABLISHED") : state);
            record.direction = BrixRuleDirection::outbound;
            if (!openedHere.empty() && protocol == BrixTransportProtocol::tcp) {
                if (const auto opened = openedHere.find(inode); opened != openedHere.end()) {
                    opened->second = sampleNumber;
                    record.openedHere = true;
                }
            }
        }
    }
    records.resize(count);
    sample.byteTotals = std::move(totals);
    return sample;
}

// What this sample did not list is gone: its inode may be another socket's next.
void NativeSocketSampler::State::forgetSocketsNotListed() {
    std::erase_if(openedHere, [this](const auto& item) { return item.second != sampleNumber; });
}
