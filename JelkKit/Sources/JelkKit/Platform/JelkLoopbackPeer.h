#pragma once

// Who is at the other end of a TCP connection made on this machine: the user that owns the peer's socket, read from
// the kernel's socket table through netlink sock_diag (one exact look-up of the peer's socket, not a dump).
//
// Stateless; callable from any thread. Each look-up opens and closes its own netlink socket and never blocks.

#include <optional>
#include <sys/types.h>

// The user id that owns the socket at the other end of `connectedFD`, a connected TCP socket (IPv4 or IPv6) whose
// peer is on this machine. None when the look-up cannot be made, when the peer's socket is not in this network
// namespace's table (a peer on another machine), or when no open file refers to it any more (closed, or in
// time-wait): such a socket has no owner the kernel can tell, and its peer can no longer read an answer.
std::optional<uid_t> jelkLoopbackPeerUID(int connectedFD);
