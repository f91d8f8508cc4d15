#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace TestSupport {

// The IPv4 address `host` (numeric text) and `port`. Only system calls: a forked child may call it.
sockaddr_in ipv4Address(const char* host, std::uint16_t port);

// A TCP listener on a port the kernel picks: on the loopback address of its family, or on every address (0.0.0.0,
// or :: for IPv6 only). Closed when this goes.
class TcpListener {
public:
    explicit TcpListener(int family = AF_INET, bool everyAddress = false);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // False when this machine could not make it (no such family, say).
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

    // A new client socket connected to it, or -1. Only system calls: a forked child may call it.
    int connectClient() const;
    // The next connection it accepts, or -1.
    int accept() const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;
};

} // namespace TestSupport
