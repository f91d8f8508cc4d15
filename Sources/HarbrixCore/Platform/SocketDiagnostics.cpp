#include "HarbrixCore/Platform/SocketDiagnostics.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <cstring>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

constexpr std::size_t alignedTo4(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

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

// One dump of one family and protocol; appends to `out`. False when the dump cannot be made or does not parse.
bool dumpOne(int netlink, std::uint8_t family, std::uint8_t protocol, std::vector<DiagnosedSocket>& out) {
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = protocol;
    // Every state but time-wait and the embryonic SYN_RECV entries: neither has a socket file, so no process owns
    // them, and a busy server can hold many thousands.
    request.body.idiag_states = ~((1U << 6) | (1U << 12));
    if (protocol == IPPROTO_TCP) {
        request.body.idiag_ext = 1U << (INET_DIAG_INFO - 1);
    }

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request)) {
        return false;
    }

    alignas(nlmsghdr) static thread_local char buffer[1 << 16];
    const DiagnosedTransport transport = protocol == IPPROTO_TCP ? DiagnosedTransport::tcp : DiagnosedTransport::udp;
    for (;;) {
        const ssize_t received = ::recv(netlink, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            return false;
        }
        // The netlink macros cast in the old style; the walk is spelled out with the same alignment rules.
        const auto total = static_cast<std::size_t>(received);
        std::size_t offset = 0;
        while (offset + sizeof(nlmsghdr) <= total) {
            nlmsghdr header;
            std::memcpy(&header, buffer + offset, sizeof header);
            if (header.nlmsg_len < sizeof(nlmsghdr) || offset + header.nlmsg_len > total) {
                return false;
            }
            const char* payload = buffer + offset + alignedTo4(sizeof(nlmsghdr));
            const std::size_t payloadLength = header.nlmsg_len - alignedTo4(sizeof(nlmsghdr));
            offset += alignedTo4(header.nlmsg_len);
            if (header.nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                return false;
            }
            if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || payloadLength < sizeof(inet_diag_msg)) {
                continue;
            }
            inet_diag_msg diag;
            std::memcpy(&diag, payload, sizeof diag);
            DiagnosedSocket socket;
            socket.transport = transport;
            socket.family = diag.idiag_family;
            socket.localAddress = addressText(diag.idiag_family, diag.id.idiag_src);
            socket.localPort = ntohs(diag.id.idiag_sport);
            socket.remoteAddress = addressText(diag.idiag_family, diag.id.idiag_dst);
            socket.remotePort = ntohs(diag.id.idiag_dport);
            socket.state = diag.idiag_state;
            socket.inode = diag.idiag_inode;
            socket.uid = diag.idiag_uid;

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
            out.push_back(std::move(socket));
        }
    }
}

} // namespace

namespace SocketDiagnostics {

std::string tcpStateName(std::uint8_t state) {
    static const char* const names[] = {"",          "ESTABLISHED", "SYN_SENT", "SYN_RECV",  "FIN_WAIT1", "FIN_WAIT2",
                                        "TIME_WAIT", "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",    "CLOSING"};
    return state < std::size(names) ? names[state] : "";
}

std::optional<std::vector<DiagnosedSocket>> dumpInternetSockets() {
    FileDescriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) {
        return std::nullopt;
    }
    std::vector<DiagnosedSocket> sockets;
    for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        for (const std::uint8_t protocol : {std::uint8_t{IPPROTO_TCP}, std::uint8_t{IPPROTO_UDP}}) {
            if (!dumpOne(netlink.get(), family, protocol, sockets)) {
                return std::nullopt;
            }
        }
    }
    return sockets;
}

} // namespace SocketDiagnostics
