#include "JelkKit/Platform/JelkLoopbackPeer.h"

#include "JelkKit/Utilities/JelkFileIO.h"

#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr std::size_t alignedTo4(std::size_t length) {
    return (length + 3) & ~std::size_t{3};
}

// The kernel's TCP states that have no owner of their own.
constexpr std::uint8_t tcpTimeWait = 6;
constexpr std::uint8_t tcpListen = 10;

// One end of the connection as sock_diag names it: family, address words and port, all in network order.
struct Endpoint {
    int family = 0;
    __be32 address[4] = {};
    __be16 port = 0;
};

// An IPv4 peer of an IPv6 socket (::ffff:a.b.c.d) owns an IPv4 socket: both ends are named as IPv4 then.
std::optional<Endpoint> endpointOf(const sockaddr_storage& storage) {
    Endpoint endpoint;
    if (storage.ss_family == AF_INET) {
        sockaddr_in address;
        std::memcpy(&address, &storage, sizeof address);
        endpoint.family = AF_INET;
        endpoint.address[0] = address.sin_addr.s_addr;
        endpoint.port = address.sin_port;
        return endpoint;
    }
    if (storage.ss_family == AF_INET6) {
        sockaddr_in6 address;
        std::memcpy(&address, &storage, sizeof address);
        if (IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
            endpoint.family = AF_INET;
            std::memcpy(&endpoint.address[0], &address.sin6_addr.s6_addr[12], 4);
        } else {
            endpoint.family = AF_INET6;
            std::memcpy(endpoint.address, &address.sin6_addr, 16);
        }
        endpoint.port = address.sin6_port;
        return endpoint;
    }
    return std::nullopt;
}

bool sameAddress(const __be32* a, const __be32* b, int family) {
    return std::memcmp(a, b, family == AF_INET ? 4 : 16) == 0;
}

} // namespace

std::optional<uid_t> jelkLoopbackPeerUID(int connectedFD) {
    sockaddr_storage localStorage{};
    sockaddr_storage peerStorage{};
    socklen_t localLength = sizeof localStorage;
    socklen_t peerLength = sizeof peerStorage;
    if (::getsockname(connectedFD, reinterpret_cast<sockaddr*>(&localStorage), &localLength) != 0 ||
        ::getpeername(connectedFD, reinterpret_cast<sockaddr*>(&peerStorage), &peerLength) != 0) {
        return std::nullopt;
    }
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockopt(connectedFD, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) {
        return std::nullopt;
    }
    const auto local = endpointOf(localStorage);
    const auto peer = endpointOf(peerStorage);
    if (!local || !peer || local->family != peer->family) {
        return std::nullopt;
    }

    const JelkFileDescriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!netlink.valid()) {
        return std::nullopt;
    }
    // The peer's own socket: its source is the peer's end, its destination ours. Without NLM_F_DUMP the kernel
    // answers with that one socket, or with an error when there is none.
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = static_cast<std::uint8_t>(peer->family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = peer->port;
    request.body.id.idiag_dport = local->port;
    std::memcpy(request.body.id.idiag_src, peer->address, sizeof peer->address);
    std::memcpy(request.body.id.idiag_dst, local->address, sizeof local->address);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
        return std::nullopt;
    }
    // The kernel has queued its answer by the time sendto returns.
    alignas(nlmsghdr) char buffer[8192];
    ssize_t received = -1;
    do {
        received = ::recv(netlink.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < static_cast<ssize_t>(sizeof(nlmsghdr))) {
        return std::nullopt;
    }
    nlmsghdr message;
    std::memcpy(&message, buffer, sizeof message);
    if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || message.nlmsg_len > static_cast<std::size_t>(received) ||
        message.nlmsg_len < alignedTo4(sizeof(nlmsghdr)) + sizeof(inet_diag_msg)) {
        return std::nullopt; // NLMSG_ERROR: no such socket
    }
    inet_diag_msg diag;
    std::memcpy(&diag, buffer + alignedTo4(sizeof(nlmsghdr)), sizeof diag);
    // The kernel falls back to a listening socket at the peer's port when no connection matches: only the exact
    // connection counts, and only while a file still refers to it.
    if (diag.idiag_family != peer->family || diag.id.idiag_sport != peer->port || diag.id.idiag_dport != local->port ||
        !sameAddress(diag.id.idiag_src, peer->address, peer->family) ||
        !sameAddress(diag.id.idiag_dst, local->address, peer->family) || diag.idiag_state == tcpListen ||
        diag.idiag_state == tcpTimeWait || diag.idiag_inode == 0) {
        return std::nullopt;
    }
    return static_cast<uid_t>(diag.idiag_uid);
}
