/*
 * Opens TCP listeners for tests over IPv4 or IPv6 and connects clients to them. The constructor
 * binds, listens and reads the bound address back into address_, which connectClient() then uses
 * as its destination. A failed setup throws nothing and leaves fd_ negative, which the destructor
 * skips. The descriptors that connectClient() and accept() return belong to the caller.
 */
#include "TestSupport/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace TestSupport {

sockaddr_in ipv4Address(const char* host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Socket addresses hold the port in network byte order: 8080 (0x1F90) is stored as the bytes
    // 1F 90.
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

TcpListener::TcpListener(int family, bool everyAddress) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    if (family == AF_INET6) {
        auto& address = reinterpret_cast<sockaddr_in6&>(address_);
        address.sin6_family = AF_INET6;
        address.sin6_addr = everyAddress ? in6addr_any : in6addr_loopback;
        // Keeps an IPv6 listener from also taking IPv4 connections, whatever the system default;
        // it has to be set before bind().
        const int only = 1;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        addressLength_ = sizeof address;
    } else {
        auto& address = reinterpret_cast<sockaddr_in&>(address_);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(everyAddress ? INADDR_ANY : INADDR_LOOPBACK);
        addressLength_ = sizeof address;
    }
    // getsockname() writes to the length it is given, so it gets a copy and addressLength_ stays
    // as set.
    socklen_t length = addressLength_;
    auto* address = reinterpret_cast<sockaddr*>(&address_);
    if (::bind(fd_, address, addressLength_) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, address, &length) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address_).sin6_port
                                     : reinterpret_cast<sockaddr_in&>(address_).sin_port);
    // The wildcard address is for listening, not a destination, so only the host part is replaced;
    // the port from getsockname() stays in address_.
    if (everyAddress) {
        // Clients reach it on loopback.
        if (family == AF_INET6) {
            reinterpret_cast<sockaddr_in6&>(address_).sin6_addr = in6addr_loopback;
        } else {
            reinterpret_cast<sockaddr_in&>(address_).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
    }
}

TcpListener::~TcpListener() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int TcpListener::connectClient() const {
    const int client = ::socket(address_.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client >= 0 && ::connect(client, reinterpret_cast<const sockaddr*>(&address_), addressLength_) == 0) {
        return client;
    }
    if (client >= 0) {
        ::close(client);
    }
    return -1;
}

int TcpListener::accept() const {
    // Gives -1 on failure; the peer's address is not asked for.
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace TestSupport
