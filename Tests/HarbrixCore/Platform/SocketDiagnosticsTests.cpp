#include "HarbrixCore/Platform/ProcessSocketTable.h"
#include "HarbrixCore/Platform/SocketDiagnostics.h"
#include "TestSupport/LoopbackSockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint64_t inodeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// Closes with a reset: the connection leaves the kernel's table at once, with no time-wait entry.
void closeReset(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// A UDP socket on 127.0.0.1, connected to `peerPort` there when it is not 0; -1 when it could not be made.
int udpSocket(std::uint16_t peerPort) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return -1;
    }
    address.sin_port = htons(peerPort);
    if (peerPort != 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Every kind of socket a capture lists is found by its exact look-up while it is open, and counts as closed once it
// is: a listener, both ends of a connection, and UDP sockets with and without a peer.
TEST(SocketDiagnostics, SocketsStillOpenAreToldFromClosedOnes) {
    const TestSupport::TcpListener listener;
    ASSERT_TRUE(listener.isOpen());
    const int client = listener.connectClient();
    const int accepted = listener.accept();
    const int unconnected = udpSocket(0);
    const int connected = udpSocket(53);
    ASSERT_TRUE(client >= 0 && accepted >= 0 && unconnected >= 0 && connected >= 0);
    const std::map<std::string, int> descriptors = {{"listener", listener.fd()},
                                                    {"client", client},
                                                    {"accepted", accepted},
                                                    {"unconnected UDP", unconnected},
                                                    {"connected UDP", connected}};

    const auto dump = SocketDiagnostics::dumpInternetSockets();
    ASSERT_TRUE(dump.has_value());
    std::vector<const DiagnosedSocket*> listed;
    std::vector<std::string> names;
    for (const auto& [name, fd] : descriptors) {
        const std::uint64_t inode = inodeOf(fd);
        const auto found = std::find_if(dump->begin(), dump->end(),
                                        [inode](const DiagnosedSocket& socket) { return socket.inode == inode; });
        ASSERT_NE(found, dump->end()) << name << " is not in the dump";
        listed.push_back(&*found);
        names.push_back(name);
    }
    const std::vector<bool> open = SocketDiagnostics::stillOpen(listed);
    ASSERT_EQ(open.size(), listed.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(open[i]) << names[i];
    }

    closeReset(client);
    ::close(connected);
    const std::vector<bool> after = SocketDiagnostics::stillOpen(listed);
    ASSERT_EQ(after.size(), listed.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool closed = names[i] == "client" || names[i] == "connected UDP";
        EXPECT_EQ(after[i], !closed) << names[i];
    }
    ::close(accepted);
    ::close(unconnected);
}

// Closes a client with a reset and a connected UDP socket while a DestroyedSockets listens, and checks that it
// tells those two by the cookies the dump gave them, and neither the listener nor the accepted end whose peer reset
// it (its descriptor is still open). Gives false, checking nothing more, when the kernel dropped notices meanwhile.
bool destroyedSocketsAreTold() {
    SocketDiagnostics::DestroyedSockets destroyed;
    const TestSupport::TcpListener listener;
    EXPECT_TRUE(listener.isOpen());
    const int client = listener.connectClient();
    const int accepted = listener.accept();
    const int connected = udpSocket(53);
    EXPECT_TRUE(client >= 0 && accepted >= 0 && connected >= 0);
    const auto dump = SocketDiagnostics::dumpInternetSockets();
    EXPECT_TRUE(dump.has_value());
    const auto cookieOf = [&dump](int fd) {
        const std::uint64_t inode = inodeOf(fd);
        const auto found = std::find_if(dump->begin(), dump->end(),
                                        [inode](const DiagnosedSocket& socket) { return socket.inode == inode; });
        return found == dump->end() ? std::uint64_t{0} : found->cookie;
    };
    const std::map<std::string, std::uint64_t> cookies = {{"listener", cookieOf(listener.fd())},
                                                          {"client", cookieOf(client)},
                                                          {"accepted", cookieOf(accepted)},
                                                          {"connected UDP", cookieOf(connected)}};
    for (const auto& [name, cookie] : cookies) {
        EXPECT_NE(cookie, 0U) << name << " is not in the dump";
    }
    const auto told = [&destroyed](std::uint64_t cookie) {
        const std::vector<std::uint64_t>& all = destroyed.cookies();
        return std::binary_search(all.begin(), all.end(), cookie);
    };
    for (const auto& [name, cookie] : cookies) {
        EXPECT_FALSE(told(cookie)) << name << " is told before it closed";
    }

    closeReset(client);
    ::close(connected);
    // The kernel tells from a work queue of its own: a moment later.
    for (int wait = 0;
         wait < 500 && !destroyed.missedSome() && !(told(cookies.at("client")) && told(cookies.at("connected UDP")));
         ++wait) {
        ::usleep(10000);
    }
    const bool complete = !destroyed.missedSome();
    if (complete) {
        for (const auto& [name, cookie] : cookies) {
            EXPECT_EQ(told(cookie), name == "client" || name == "connected UDP") << name;
        }
    }
    ::close(accepted);
    return complete;
}

// Tests beside this one may close sockets by the thousand and overflow the kernel's queue of notices: an attempt
// that missed some proves nothing, and is made again.
TEST(SocketDiagnostics, DestroyedSocketsAreToldByCookie) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (destroyedSocketsAreTold() || HasFailure()) {
            return;
        }
    }
    GTEST_SKIP() << "the kernel dropped notices in every attempt";
}

// A dump made in the storage of an earlier table keeps nothing of it: it lists the sockets open now, and only those.
TEST(SocketDiagnostics, ADumpInReusedStorageListsOnlyTheSocketsOpenNow) {
    const TestSupport::TcpListener listener;
    ASSERT_TRUE(listener.isOpen());
    std::vector<DiagnosedSocket> storage(3);
    for (DiagnosedSocket& stale : storage) {
        stale.inode = ~std::uint64_t{0};
        stale.localAddress = "stale";
    }

    const auto dump = SocketDiagnostics::dumpInternetSockets(std::move(storage));
    ASSERT_TRUE(dump.has_value());
    const std::uint64_t inode = inodeOf(listener.fd());
    EXPECT_TRUE(std::any_of(dump->begin(), dump->end(),
                            [inode](const DiagnosedSocket& socket) { return socket.inode == inode; }));
    EXPECT_TRUE(std::none_of(dump->begin(), dump->end(), [](const DiagnosedSocket& socket) {
        return socket.inode == ~std::uint64_t{0} || socket.localAddress == "stale";
    }));
}
