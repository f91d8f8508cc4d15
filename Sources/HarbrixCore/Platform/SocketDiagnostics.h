#pragma once

#include "JelkKit/Utilities/JelkFileIO.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The kernel's socket table, read through netlink sock_diag (NETLINK_SOCK_DIAG, inet_diag_req_v2): every TCP and
// UDP socket of IPv4 and IPv6 with its addresses, state, socket inode and, for TCP, its byte counters.
//
// The functions are stateless and callable from any thread: each opens and closes its own netlink socket. A
// DestroyedSockets holds one of its own, for one thread at a time.

enum class DiagnosedTransport { tcp, udp };

// The numbers come first and the texts last: a capture's walk over every socket of a dump reads the numbers.
struct DiagnosedSocket {
    DiagnosedTransport transport = DiagnosedTransport::tcp;
    int family = 0; // AF_INET or AF_INET6
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;
    std::uint8_t state = 0; // the kernel's TCP state number (1 established ... 10 listen); UDP uses 1 and 7
    std::uint32_t uid = 0;
    std::uint64_t inode = 0; // 0 for sockets no file refers to (time-wait, orphans)
    // The remote address as the kernel gives it (network order; an IPv4 address in the first four bytes, the rest
    // zero, all of it zero when not connected): compared as it stands, where the text would first be made.
    std::array<std::uint8_t, 16> remoteAddressBytes{};
    std::uint32_t interfaceIndex = 0; // the interface the socket is bound to, 0 for none
    std::uint64_t cookie = 0;         // the kernel's number for the socket, never given to another one
    // TCP only (tcp_info bytes_acked / bytes_received). UDP sockets carry no byte counters in sock_diag.
    bool hasByteCounters = false;
    std::uint64_t bytesAcked = 0;
    std::uint64_t bytesReceived = 0;
    std::string localAddress;  // numeric text ("127.0.0.1", "::1"); "*" for the wildcard address
    std::string remoteAddress; // numeric text; "*" when not connected
};

namespace SocketDiagnostics {

// The TCP state word lsof prints for a kernel state number ("ESTABLISHED", "SYN_SENT", "LISTEN", ...); empty for an
// unknown number.
std::string_view tcpStateName(std::uint8_t state);

inline constexpr std::uint8_t kTCPEstablished = 1;
inline constexpr std::uint8_t kTCPClose = 7;
inline constexpr std::uint8_t kTCPListen = 10;

// How many TCP and UDP sockets the kernel counts in use (the "inuse" figures of /proc/net/sockstat and sockstat6),
// without listing them: what a first dump is likely to hold; 0 when they cannot be read.
std::size_t socketsInUse();

// All internet sockets, or none when netlink sock_diag cannot be used here (no such protocol family, refused,
// or a reply that does not parse). A dump that fails part way gives none, never a partial table. The table is made
// in `storage` (what it holds is dropped): a caller that dumps again and again hands back the last table, whose
// memory is then neither given back nor taken anew.
std::optional<std::vector<DiagnosedSocket>> dumpInternetSockets(std::vector<DiagnosedSocket> storage = {});

// Of sockets a dump listed, which ones the kernel may still hold: one exact look-up each (by protocol, family,
// addresses, ports and interface) on one netlink socket, in the order given. A socket counts as closed only when the
// kernel finds no socket at all at its addresses (so also a TCP socket neither connected nor listening, which its
// look-up does not cover); one it finds another socket for (a member of a group sharing a port) or that could not be
// looked up counts as open.
std::vector<bool> stillOpen(const std::vector<const DiagnosedSocket*>& sockets);

// The sockets the kernel destroys from the moment this is made on (it tells every listener of sock_diag's destroy
// groups, unprivileged ones too), by cookie. A socket closed with a reset, and a UDP socket, are destroyed as they
// are closed; one closed in the usual way once its connection has ended. What the kernel could not queue (many
// sockets destroyed at once) is not told: what this gives is always true, but need not be all.
class DestroyedSockets {
public:
    DestroyedSockets();
    // Takes in what the kernel has told so far; returns the cookies of all the sockets told since this was made,
    // sorted. Empty when the kernel tells none here.
    const std::vector<std::uint64_t>& cookies();
    // Whether the kernel dropped notices it could not queue (as cookies() found so far).
    bool missedSome() const { return missedSome_; }

private:
    JelkFileDescriptor netlink_;
    std::vector<std::uint64_t> cookies_;
    bool missedSome_ = false;
};

} // namespace SocketDiagnostics
