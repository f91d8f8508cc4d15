#include "HarbrixCore/Platform/SocketDiagnostics.h"

#include "HarbrixCore/Platform/FreshPages.h"
#include "JelkKit/Utilities/JelkAddressBlock.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <memory>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace {

using FileDescriptor = JelkFileDescriptor;

constexpr std::size_t alignedTo4(std::size_t length) {
    return (length + 3) & ~std::size_t{3};
}

// Walks the netlink messages of one receive (`total` bytes at `buffer`), handing each to `visit` with its payload and
// the payload's length, until `visit` returns false. The netlink macros cast in the old style; the walk is spelled
// out with the same alignment rules. False when a message's length does not fit what was received (the messages
// before it were visited).
template <typename Visit> bool forEachMessage(const char* buffer, std::size_t total, const Visit& visit) {
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= total) {
        nlmsghdr message;
        std::memcpy(&message, buffer + offset, sizeof message);
        if (message.nlmsg_len < sizeof(nlmsghdr) || offset + message.nlmsg_len > total) {
            return false;
        }
        const char* payload = buffer + offset + alignedTo4(sizeof(nlmsghdr));
        const std::size_t payloadLength = message.nlmsg_len - alignedTo4(sizeof(nlmsghdr));
        offset += alignedTo4(message.nlmsg_len);
        if (!visit(message, payload, payloadLength)) {
            break;
        }
    }
    return true;
}

std::uint64_t cookieOf(const inet_diag_sockid& id) {
    return std::uint64_t{id.idiag_cookie[0]} | (std::uint64_t{id.idiag_cookie[1]} << 32);
}

// Most sockets share a few addresses: their text is made once per dump.
struct AddressTexts {
    std::unordered_map<std::string, std::string> byBytes;
    const std::string& text(int family, const __be32* words);
};

std::string addressText(int family, const __be32* words);

const std::string& AddressTexts::text(int family, const __be32* words) {
    std::string key(reinterpret_cast<const char*>(words), family == AF_INET ? 4 : 16);
    key.push_back(static_cast<char>(family));
    auto [it, inserted] = byBytes.try_emplace(std::move(key));
    if (inserted) {
        it->second = addressText(family, words);
    }
    return it->second;
}

std::string addressText(int family, const __be32* words) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
        if (words[0] == 0) {
            return "*";
        }
        ::inet_ntop(AF_INET, words, buffer, sizeof buffer);
    } else {
        if (words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0) {
            return "*";
        }
        ::inet_ntop(AF_INET6, words, buffer, sizeof buffer);
    }
    return buffer;
}

// One socket of a dump, from its message's payload (an inet_diag_msg and its attributes).
DiagnosedSocket socketOf(const char* payload, std::size_t payloadLength, DiagnosedTransport transport,
                         AddressTexts& texts) {
    inet_diag_msg diag;
    std::memcpy(&diag, payload, sizeof diag);
    DiagnosedSocket socket;
    socket.transport = transport;
    socket.family = diag.idiag_family;
    socket.localAddress = texts.text(diag.idiag_family, diag.id.idiag_src);
    socket.localPort = ntohs(diag.id.idiag_sport);
    socket.remoteAddress = texts.text(diag.idiag_family, diag.id.idiag_dst);
    socket.remotePort = ntohs(diag.id.idiag_dport);
    std::memcpy(socket.remoteAddressBytes.data(), diag.id.idiag_dst,
                diag.idiag_family == AF_INET ? 4 : socket.remoteAddressBytes.size());
    socket.state = diag.idiag_state;
    socket.inode = diag.idiag_inode;
    socket.uid = diag.idiag_uid;
    socket.interfaceIndex = diag.id.idiag_if;
    socket.cookie = cookieOf(diag.id);

    std::size_t attributeOffset = alignedTo4(sizeof(inet_diag_msg));
    while (attributeOffset + sizeof(rtattr) <= payloadLength) {
        rtattr attribute;
        std::memcpy(&attribute, payload + attributeOffset, sizeof attribute);
        if (attribute.rta_len < sizeof(rtattr) || attributeOffset + attribute.rta_len > payloadLength) {
            break;
        }
        if (attribute.rta_type == INET_DIAG_INFO) {
            // Older kernels send a shorter tcp_info; the counters are read only when they are inside it.
            const std::size_t infoLength = attribute.rta_len - alignedTo4(sizeof(rtattr));
            constexpr std::size_t needed = offsetof(tcp_info, tcpi_bytes_received) + sizeof(__u64);
            if (infoLength >= needed) {
                tcp_info info{};
                std::memcpy(&info, payload + attributeOffset + alignedTo4(sizeof(rtattr)),
                            std::min(infoLength, sizeof info));
                socket.hasByteCounters = true;
                socket.bytesAcked = info.tcpi_bytes_acked;
                socket.bytesReceived = info.tcpi_bytes_received;
            }
        }
        attributeOffset += alignedTo4(attribute.rta_len);
    }
    return socket;
}

// Every state but time-wait and the embryonic SYN_RECV entries: neither has a socket file, so no process owns them,
// and a busy server can hold many thousands.
constexpr std::uint32_t kWantedStates = ~((1U << 6) | (1U << 12));

// What one receive of a dump takes at most.
constexpr std::size_t kReceiveBytes = std::size_t{1} << 16;

// One dump; appends to `out`. `family` 0 asks for TCP of both families in one walk of the kernel's table, through
// the older request form (TCPDIAG_GETSOCK), which the kernel answers for every family at once; the newer form
// needs one walk per family. `buffer` holds kReceiveBytes. False when the dump cannot be made or does not parse.
bool dumpOne(int netlink, std::uint8_t family, std::uint8_t protocol, std::vector<DiagnosedSocket>& out,
             AddressTexts& texts, char* buffer) {
    const std::size_t firstNew = out.size();
    struct RequestV2 {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } requestV2{};
    struct RequestV1 {
        nlmsghdr header;
        inet_diag_req body;
    } requestV1{};
    nlmsghdr* header = nullptr;
    std::size_t requestLength = 0;
    std::uint16_t replyType = SOCK_DIAG_BY_FAMILY;
    if (family == 0) {
        header = &requestV1.header;
        requestLength = sizeof requestV1;
        replyType = TCPDIAG_GETSOCK;
        requestV1.body.idiag_states = kWantedStates;
        requestV1.body.idiag_ext = 1U << (INET_DIAG_INFO - 1);
    } else {
        header = &requestV2.header;
        requestLength = sizeof requestV2;
        requestV2.body.sdiag_family = family;
        requestV2.body.sdiag_protocol = protocol;
        requestV2.body.idiag_states = kWantedStates;
        if (protocol == IPPROTO_TCP) {
            requestV2.body.idiag_ext = 1U << (INET_DIAG_INFO - 1);
        }
    }
    header->nlmsg_len = static_cast<std::uint32_t>(requestLength);
    header->nlmsg_type = replyType;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = 1;
    const void* request = header;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, request, requestLength, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(requestLength)) {
        return false;
    }

    const DiagnosedTransport transport = protocol == IPPROTO_TCP ? DiagnosedTransport::tcp : DiagnosedTransport::udp;
    for (;;) {
        const ssize_t received = ::recv(netlink, buffer, kReceiveBytes, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            out.resize(firstNew);
            return false;
        }
        enum class Ending { more, done, failed };
        Ending ending = Ending::more;
        const bool whole =
            forEachMessage(buffer, static_cast<std::size_t>(received),
                           [&](const nlmsghdr& message, const char* payload, std::size_t payloadLength) {
                               if (message.nlmsg_type == NLMSG_DONE || message.nlmsg_type == NLMSG_ERROR) {
                                   ending = message.nlmsg_type == NLMSG_DONE ? Ending::done : Ending::failed;
                                   return false;
                               }
                               if (message.nlmsg_type != replyType || payloadLength < sizeof(inet_diag_msg)) {
                                   return true;
                               }
                               out.push_back(socketOf(payload, payloadLength, transport, texts));
                               return true;
                           });
        if (!whole || ending == Ending::failed) {
            out.resize(firstNew);
            return false;
        }
        if (ending == Ending::done) {
            return true;
        }
    }
}

} // namespace

namespace SocketDiagnostics {

std::size_t socketsInUse() {
    std::size_t total = 0;
    for (const char* path : {"/proc/net/sockstat", "/proc/net/sockstat6"}) {
        const FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
        if (file.get() < 0) {
            continue;
        }
        char buffer[1024];
        const ssize_t length = ::read(file.get(), buffer, sizeof buffer);
        std::string_view rest(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
        while (!rest.empty()) {
            const std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            for (const std::string_view protocol : {"TCP: inuse ", "UDP: inuse ", "TCP6: inuse ", "UDP6: inuse "}) {
                if (line.starts_with(protocol)) {
                    std::size_t count = 0;
                    std::from_chars(line.data() + protocol.size(), line.data() + line.size(), count);
                    total += count;
                }
            }
        }
    }
    return total;
}

std::string_view tcpStateName(std::uint8_t state) {
    static constexpr std::string_view names[] = {"",           "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                                 "FIN_WAIT1",  "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                                 "CLOSE_WAIT", "LAST_ACK",    "LISTEN",    "CLOSING"};
    return state < std::size(names) ? names[state] : std::string_view();
}

std::optional<std::vector<DiagnosedSocket>> dumpInternetSockets(std::vector<DiagnosedSocket> storage) {
    FileDescriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) {
        return std::nullopt;
    }
    std::vector<DiagnosedSocket> sockets = std::move(storage);
    sockets.clear();
    AddressTexts texts;
    static thread_local std::size_t lastCount = 0;
    // A process's first dump is stored without growing its table again and again.
    const std::size_t expected = lastCount > 0 ? lastCount : socketsInUse();
    reserveToFill(sockets, expected + expected / 8 + 64, expected);
    // The receive buffer from the heap, its pages made present at once: memory reused from dump to dump once the
    // heap holds it, where a buffer of each thread's own would be cleared at every thread's start.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReceiveBytes);
    populatePages(buffer.get(), kReceiveBytes);
    // TCP of both families in one walk; where the kernel refuses the older form, one walk per family.
    if (!dumpOne(netlink.get(), 0, IPPROTO_TCP, sockets, texts, buffer.get())) {
        for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
            if (!dumpOne(netlink.get(), family, IPPROTO_TCP, sockets, texts, buffer.get())) {
                return std::nullopt;
            }
        }
    }
    for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        if (!dumpOne(netlink.get(), family, IPPROTO_UDP, sockets, texts, buffer.get())) {
            return std::nullopt;
        }
    }
    lastCount = sockets.size();
    return sockets;
}

std::vector<bool> stillOpen(const std::vector<const DiagnosedSocket*>& sockets) {
    std::vector<bool> open(sockets.size(), true);
    FileDescriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) {
        return open;
    }
    // An address text of the dump back in the kernel's form ("*" is the wildcard); false when it is not numeric.
    const auto addressBytes = [](const DiagnosedSocket& socket, const std::string& text, __be32* words) {
        if (text == "*") {
            return true;
        }
        const auto address = JelkIPAddress::parse(text);
        const int family = socket.family == AF_INET ? 4 : socket.family == AF_INET6 ? 6 : 0;
        if (!address || address->family != family) {
            return false;
        }
        std::memcpy(words, address->bytes.data(), address->family == 4 ? 4 : 16);
        return true;
    };
    // The requests go out a batch at a time, each numbered by its place in `sockets`, and the answers (a socket, or
    // an error) are read back after each batch: the kernel answers while the request is sent (so nothing is waited
    // for), and a batch's answers fit in the socket's receive buffer.
    constexpr std::size_t batchSize = 32;
    for (std::size_t first = 0; first < sockets.size(); first += batchSize) {
        const std::size_t end = std::min(sockets.size(), first + batchSize);
        std::size_t awaited = 0;
        for (std::size_t index = first; index < end; ++index) {
            const DiagnosedSocket& socket = *sockets[index];
            struct {
                nlmsghdr header;
                inet_diag_req_v2 body;
            } request{};
            request.header.nlmsg_len = sizeof request;
            request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
            request.header.nlmsg_flags = NLM_F_REQUEST;
            request.header.nlmsg_seq = static_cast<std::uint32_t>(index);
            request.body.sdiag_family = static_cast<std::uint8_t>(socket.family);
            request.body.sdiag_protocol = socket.transport == DiagnosedTransport::tcp ? IPPROTO_TCP : IPPROTO_UDP;
            request.body.idiag_states = ~0U;
            inet_diag_sockid& id = request.body.id;
            id.idiag_if = socket.interfaceIndex;
            id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
            id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
            // TCP is looked up by the socket's own end as the source; UDP the other way round, as the kernel has
            // always read it.
            const bool tcp = socket.transport == DiagnosedTransport::tcp;
            if (!addressBytes(socket, socket.localAddress, tcp ? id.idiag_src : id.idiag_dst) ||
                !addressBytes(socket, socket.remoteAddress, tcp ? id.idiag_dst : id.idiag_src)) {
                continue; // counts as open
            }
            (tcp ? id.idiag_sport : id.idiag_dport) = htons(socket.localPort);
            (tcp ? id.idiag_dport : id.idiag_sport) = htons(socket.remotePort);
            sockaddr_nl kernel{};
            kernel.nl_family = AF_NETLINK;
            if (::sendto(netlink.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                         sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
                return open; // the rest count as open
            }
            ++awaited;
        }
        alignas(nlmsghdr) char buffer[16384];
        while (awaited > 0) {
            const ssize_t received = ::recv(netlink.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (received < 0 && errno == EINTR) {
                continue;
            }
            if (received <= 0) {
                return open; // answers lost (a full receive buffer): the sockets not answered count as open
            }
            const bool whole =
                forEachMessage(buffer, static_cast<std::size_t>(received),
                               [&](const nlmsghdr& message, const char* payload, std::size_t payloadLength) {
                                   if (message.nlmsg_seq < first || message.nlmsg_seq >= end) {
                                       return true;
                                   }
                                   --awaited;
                                   if (message.nlmsg_type == NLMSG_ERROR && payloadLength >= sizeof(nlmsgerr)) {
                                       nlmsgerr error;
                                       std::memcpy(&error, payload, sizeof error);
                                       if (error.error == -ENOENT) {
                                           open[message.nlmsg_seq] = false;
                                       }
                                   }
                                   return true;
                               });
            if (!whole) {
                return open;
            }
        }
    }
    return open;
}

DestroyedSockets::DestroyedSockets()
    : netlink_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG)) {
    if (!netlink_.valid()) {
        return;
    }
    // Room for as many as the system lets a socket queue: what does not fit is not told.
    const int room = 1 << 20;
    ::setsockopt(netlink_.get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    for (const unsigned group :
         {SKNLGRP_INET_TCP_DESTROY, SKNLGRP_INET_UDP_DESTROY, SKNLGRP_INET6_TCP_DESTROY, SKNLGRP_INET6_UDP_DESTROY}) {
        groups.nl_groups |= 1U << (group - 1);
    }
    if (::bind(netlink_.get(), reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        netlink_.reset();
    }
}

const std::vector<std::uint64_t>& DestroyedSockets::cookies() {
    alignas(nlmsghdr) char buffer[16384];
    const std::size_t told = cookies_.size();
    while (netlink_.valid()) {
        const ssize_t received = ::recv(netlink_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (received < 0 && errno == ENOBUFS) {
            missedSome_ = true; // what overflowed is lost; what came after it is still there
            continue;
        }
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            break;
        }
        // A message that does not fit ends the walk of this receive; the next one is read all the same.
        forEachMessage(buffer, static_cast<std::size_t>(received),
                       [this](const nlmsghdr& message, const char* payload, std::size_t payloadLength) {
                           if (message.nlmsg_type == SOCK_DIAG_BY_FAMILY && payloadLength >= sizeof(inet_diag_msg)) {
                               inet_diag_msg diag;
                               std::memcpy(&diag, payload, sizeof diag);
                               cookies_.push_back(cookieOf(diag.id));
                           }
                           return true;
                       });
    }
    if (cookies_.size() != told) {
        std::sort(cookies_.begin(), cookies_.end());
    }
    return cookies_;
}

} // namespace SocketDiagnostics
