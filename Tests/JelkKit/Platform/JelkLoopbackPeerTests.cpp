// The owner of a local connection's other end, read from the kernel's socket table on real loopback sockets: this
// process's own connections (IPv4, IPv6, and IPv4 reaching a dual-stack IPv6 listener), a peer that has closed, what
// is not a connection, and, as root, a client that runs as another user.

#include "JelkKit/Platform/JelkLoopbackPeer.h"
#include "TestSupport/LoopbackSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

TEST(JelkLoopbackPeer, NamesTheOwnerOfEitherEndUntilThePeerCloses) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        TestSupport::TcpListener listener(family);
        if (!listener.isOpen()) {
            ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback listener";
            continue; // a machine without IPv6
        }
        const int client = listener.connectClient();
        ASSERT_GE(client, 0);
        const int server = listener.accept();
        ASSERT_GE(server, 0);
        EXPECT_EQ(jelkLoopbackPeerUID(server), ::geteuid());
        EXPECT_EQ(jelkLoopbackPeerUID(client), ::geteuid());
        // A closed peer is owned by no open file: it has no owner to tell, and nobody would read an answer.
        ::close(client);
        EXPECT_EQ(jelkLoopbackPeerUID(server), std::nullopt);
        ::close(server);
        // Neither a listening socket nor a closed descriptor is a connection.
        EXPECT_EQ(jelkLoopbackPeerUID(listener.fd()), std::nullopt);
    }
    EXPECT_EQ(jelkLoopbackPeerUID(-1), std::nullopt);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in somewhere{};
    somewhere.sin_family = AF_INET;
    somewhere.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    somewhere.sin_port = htons(9);
    ASSERT_EQ(::connect(udp, reinterpret_cast<const sockaddr*>(&somewhere), sizeof somewhere), 0);
    EXPECT_EQ(jelkLoopbackPeerUID(udp), std::nullopt);
    ::close(udp);
}

// An IPv6 listener that also takes IPv4 sees its IPv4 peers as ::ffff:127.0.0.1; the peer's socket is an IPv4 one.
TEST(JelkLoopbackPeer, AnIPv4PeerOfADualStackListener) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        GTEST_SKIP() << "no IPv6 on this machine";
    }
    const int dualStack = 0;
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    socklen_t length = sizeof any;
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    loopback.sin_port = any.sin6_port;
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback), 0);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    EXPECT_EQ(jelkLoopbackPeerUID(server), ::geteuid());
    for (const int fd : {server, client, listener}) {
        ::close(fd);
    }
}

// As root: a client that runs as nobody is named as nobody, so a listener of another user can tell it from its own.
TEST(JelkLoopbackPeer, NamesAClientOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root (a child process changes to the user nobody to connect as another user)";
    }
    TestSupport::TcpListener listener(AF_INET);
    ASSERT_TRUE(listener.isOpen());
    int done[2];
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: the test program has other threads.
        ::close(done[1]);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            ::_exit(2);
        }
        const int fd = listener.connectClient();
        char byte = 0;
        // Holds the connection until the parent has looked.
        [[maybe_unused]] const ssize_t got = ::read(done[0], &byte, 1);
        ::_exit(fd >= 0 ? 0 : 3);
    }
    ::close(done[0]);
    const int server = listener.accept();
    EXPECT_GE(server, 0);
    EXPECT_EQ(jelkLoopbackPeerUID(server), nobody);
    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(server);
}

} // namespace
