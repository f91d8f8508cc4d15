#include "FakeHostNameResolver.h"
#include "HarbrixCore/Platform/ProcessSocketTable.h"
#include "HarbrixCore/Services/LiveCapture/CaptureStorage.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "TestSupport/LoopbackSockets.h"
#include "TestSupport/TemporaryHome.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Record = RawSocketRecord;
using namespace LiveSocketTest;

std::string readFixture(const std::string& name) {
    std::ifstream in(TestSupport::fixturePath(name));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

// The texts a capture keeps when they hold what it would write are compared a word at a time: a difference in any
// byte, of a text shorter than a word, of exactly one or of a few with a part left over, tells them apart.
TEST(LiveCaptureStorage, TextsDifferingInAnyByteAreNotTheSame) {
    for (std::size_t length = 0; length <= 25; ++length) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t at = 0; at < length; ++at) {
            text.push_back(static_cast<char>('a' + at));
        }
        EXPECT_TRUE(sameText(text, std::string(text)));
        EXPECT_FALSE(sameText(text, text + 'z'));
        for (std::size_t at = 0; at < length; ++at) {
            std::string other = text;
            other[at] = '#';
            EXPECT_FALSE(sameText(text, other)) << "differing at " << at;
        }
    }
}

TEST(LiveSocketParsers, LsofFieldOutput) {
    struct Case {
        std::string name;
        std::string output;
        std::vector<Record> expected;
    };
    const Record safari{123, "Safari", tcp, "10.0.0.2", 50000, "1.1.1.1", 443, "ESTABLISHED", outbound};
    const std::vector<Case> cases = {
        {"connected with state", "p123\ncSafari\nPTCP\nn10.0.0.2:50000->1.1.1.1:443\nTST=ESTABLISHED\n", {safari}},
        {"connected without state", "p123\ncSafari\nPTCP\nn10.0.0.2:50000->1.1.1.1:443\n", {safari}},
        {"other state word kept",
         "p123\ncSafari\nPTCP\nn10.0.0.2:50000->1.1.1.1:443\nTST=SYN_SENT\n",
         {{123, "Safari", tcp, "10.0.0.2", 50000, "1.1.1.1", 443, "SYN_SENT", outbound}}},
        {"unconnected udp", "p9\ncavahi\nPUDP\nn*:5353\n", {}},
        {"wildcard listener",
         "p9\ncsshd\nPTCP\nn*:22\nTST=LISTEN\n",
         {{9, "sshd", tcp, "*", 22, "*", 22, "LISTEN", inbound}}},
        {"listener with empty host",
         "p9\nPTCP\nn:22\nTST=listen\n",
         {{9, "", tcp, "*", 22, "0.0.0.0", 22, "LISTEN", inbound}}},
        {"listener without port", "p9\nPTCP\nn*:*\nTST=LISTEN\n", {}},
        {"closed tcp socket", "p9\nPTCP\nn127.0.0.1:5000\nTST=CLOSE\n", {}},
        // The bad name is dropped with its state: the next name is no listener.
        {"empty remote host resets name and state", "p5\nPTCP\nn10.0.0.2:1->:80\nTST=LISTEN\nn*:22\n", {}},
        {"two arrows", "p5\nPTCP\nn1.1.1.1:1->2.2.2.2:2->3.3.3.3:3\n", {}},
        {"pid that does not parse", "pabc\nccurl\nPTCP\nn10.0.0.2:1->1.1.1.1:443\n", {}},
        {"zero pid", "p0\nPTCP\nn10.0.0.2:1->1.1.1.1:443\n", {}},
        {"protocol line flushes under the old protocol",
         "p7\ncdig\nPTCP\nn127.0.0.1:1->127.0.0.1:2\nPUDP\nn127.0.0.1:3->127.0.0.1:4\n",
         {{7, "dig", tcp, "127.0.0.1", 1, "127.0.0.1", 2, "ESTABLISHED", outbound},
          {7, "dig", udp, "127.0.0.1", 3, "127.0.0.1", 4, "ESTABLISHED", outbound}}},
        {"new process clears the command",
         "p1\ncone\np2\nPTCP\nn[::1]:5->[::1]:6\nf12\ntIPv6\nTQR=0\n",
         {{2, "", tcp, "::1", 5, "::1", 6, "ESTABLISHED", outbound}}},
        {"blank lines and unknown tags",
         "\n\np3\n\ncx\nXnonsense\nPTCP\n\nn1.2.3.4:5->6.7.8.9:10\n\n",
         {{3, "x", tcp, "1.2.3.4", 5, "6.7.8.9", 10, "ESTABLISHED", outbound}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveSocketMonitorService::parseLsofFieldOutput(c.output), c.expected);
    }
}

TEST(LiveSocketParsers, RecordedDebianLsofOutput) {
    // lsof 4.95 on Debian 12, `lsof -i -n -P -F pcnPtT`, with a TCP pair on 127.0.0.1, a TCP pair on ::1 to a
    // wildcard IPv6 listener, a connected and an unconnected UDP socket.
    const auto records = LiveSocketMonitorService::parseLsofFieldOutput(readFixture("Capture/lsof-4.95-debian12.txt"));
    const std::vector<Record> expected = {
        {20594, "python3", tcp, "127.0.0.1", 40103, "127.0.0.1", 40103, "LISTEN", inbound},
        {20594, "python3", tcp, "*", 50745, "*", 50745, "LISTEN", inbound},
        {20594, "python3", tcp, "127.0.0.1", 34540, "127.0.0.1", 40103, "ESTABLISHED", outbound},
        {20594, "python3", tcp, "127.0.0.1", 40103, "127.0.0.1", 34540, "ESTABLISHED", outbound},
        {20594, "python3", tcp, "::1", 58524, "::1", 50745, "ESTABLISHED", outbound},
        {20594, "python3", tcp, "::1", 50745, "::1", 58524, "ESTABLISHED", outbound},
        {20594, "python3", udp, "127.0.0.1", 42112, "127.0.0.1", 59731, "ESTABLISHED", outbound},
    };
    EXPECT_EQ(records, expected);
}

TEST(LiveSocketParsers, SplitHostPort) {
    struct Case {
        std::string text;
        std::string host;
        std::optional<std::int64_t> port;
    };
    const std::vector<Case> cases = {
        {"[::1]:631", "::1", 631},
        {"*:*", "*:*", std::nullopt},
        {"fe80::1:8080", "fe80::1", 8080},
        {"[::1]", "::1", std::nullopt},
        {"[::1]:http", "::1", std::nullopt},
        {" 10.0.0.1:80 \n", "10.0.0.1", 80},
        {"localhost", "localhost", std::nullopt},
        {"host:", "host:", std::nullopt},
        {"*:22", "*", 22},
        {"[fe80::1%eth0]:53", "fe80::1%eth0", 53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [host, port] = LiveSocketMonitorService::splitHostPort(c.text);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

TEST(LiveSocketParsers, NettopTotals) {
    const std::string output = "time,,bytes_in,bytes_out,\n"
                               "12:00:00.1,Safari.123,100,200,\n"
                               "12:00:00.1,com.apple.WebKit.Networking.456, 7 ,x,\n"
                               "12:00:00.1,nopid,1,2,\n"
                               "12:00:00.1,zero.0,1,2,\n"
                               "12:00:00.1,short.9,1\n"
                               "12:00:00.1,Safari.123,300,400,\n";
    const std::map<std::int32_t, ProcessByteTotals> expected = {{123, {300, 400}}, {456, {7, 0}}};
    EXPECT_EQ(LiveSocketMonitorService::parseNettopTotals(output), expected);
}

TEST(LiveSocketRates, MinimumIntervalFallingCountersAndBound) {
    LiveSocketMonitorService monitor(nullptr, {.samplers = {}, .resolver = {}, .applications = {}});
    const jelk::TimePoint start{std::chrono::seconds(1'800'000'000)};
    using std::chrono::milliseconds;

    EXPECT_TRUE(monitor.ratesFromTotals({{1, {100, 100}}}, start).empty()); // first sample: nothing to compare
    EXPECT_TRUE(monitor.ratesFromTotals({{1, {200, 200}}}, start + milliseconds(100)).empty()); // too soon
    // Measured from the sample 0.1 s in, over 2 seconds; the outgoing counter went down (a reused pid).
    const auto rates = monitor.ratesFromTotals({{1, {600, 150}}}, start + milliseconds(2100));
    ASSERT_EQ(rates.size(), 1U);
    EXPECT_DOUBLE_EQ(rates.at(1).first, 200.0);
    EXPECT_DOUBLE_EQ(rates.at(1).second, 0.0);

    std::map<std::int32_t, ProcessByteTotals> many;
    for (std::int32_t pid = 1; pid <= 1001; ++pid) {
        many[pid] = {0, 0};
    }
    monitor.ratesFromTotals(many, start + milliseconds(3000)); // 1001 counters: all forgotten
    EXPECT_TRUE(monitor.ratesFromTotals({{1, {900, 900}}}, start + milliseconds(5000)).empty());
}

TEST(LiveSocketReverseLookups, ForwardConfirmedNamesAndCachedFailures) {
    auto resolver = std::make_shared<FakeResolver>();
    resolver->reverse = {{"93.184.216.34", "Example.COM"},
                         {"93.184.216.35", "EXAMPLE.COM"},
                         {"203.0.113.9", "bank.example"},
                         {"2001:db8::5", "v6.example"}};
    resolver->forward = {{"Example.COM", {"93.184.216.34"}},
                         {"EXAMPLE.COM", {"10.1.1.1", "93.184.216.35"}},
                         {"bank.example", {"198.51.100.1"}}, // the PTR name claims a host it is not
                         {"v6.example", {"2001:db8:0:0::5"}}};
    LiveSocketMonitorService monitor(nullptr, {.samplers = {}, .resolver = resolver, .applications = {}});
    for (const char* ip : {"93.184.216.34", "93.184.216.35", "203.0.113.9", "198.51.100.7", "[2001:db8::5]"}) {
        monitor.scheduleReverseDNS(ip);
    }
    ASSERT_TRUE(waitUntil([&] { return monitor.reverseLookupsInFlight() == 0; }));

    EXPECT_EQ(monitor.cachedHostname("93.184.216.34"), "Example.COM");
    EXPECT_EQ(monitor.cachedHostname("203.0.113.9"), "") << "an unconfirmed name is never used";
    EXPECT_EQ(monitor.cachedHostname("198.51.100.7"), "");
    EXPECT_EQ(monitor.cachedHostname("[2001:db8::5]"), "v6.example");

    const auto snapshot = monitor.resolvedHostMapSnapshot();
    ASSERT_EQ(snapshot.size(), 2U);
    auto addresses = snapshot.at("example.com");
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"93.184.216.34", "93.184.216.35"}));

    // Failures stay cached: asking again starts no look-up.
    const std::size_t asked = resolver->asked().size();
    monitor.scheduleReverseDNS("203.0.113.9");
    monitor.scheduleReverseDNS("198.51.100.7");
    EXPECT_EQ(monitor.reverseLookupsInFlight(), 0U);
    EXPECT_EQ(resolver->asked().size(), asked);
}

// A name that did not resolve may resolve later, and a name may change: answers are asked for again once they are
// old enough (a failure after two minutes, a name after thirty), never sooner; a known name survives a failed
// confirmation.
TEST(LiveSocketReverseLookups, AnswersAreAskedForAgainOnceOld) {
    auto resolver = std::make_shared<FakeResolver>();
    LiveSocketMonitorService monitor(
        nullptr, {.samplers = {}, .resolver = resolver, .applications = {}, .clock = LookupClock::now});
    const std::string ip = "198.51.100.40";
    const auto lookUp = [&] {
        monitor.scheduleReverseDNS(ip);
        return waitUntil([&] { return monitor.reverseLookupsInFlight() == 0; });
    };
    const auto advance = [](std::chrono::seconds by) { LookupClock::seconds += by.count(); };

    ASSERT_TRUE(lookUp());
    EXPECT_EQ(monitor.cachedHostname(ip), "");
    EXPECT_EQ(resolver->asked().size(), 1U);

    // The zone is mended; the failure is not asked about again before two minutes have passed.
    resolver->reverse = {{ip, "late.example"}};
    resolver->forward = {{"late.example", {ip}}};
    advance(std::chrono::seconds(119));
    ASSERT_TRUE(lookUp());
    EXPECT_EQ(resolver->asked().size(), 1U);
    EXPECT_EQ(monitor.cachedHostname(ip), "");
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(lookUp());
    EXPECT_EQ(resolver->asked().size(), 2U);
    EXPECT_EQ(monitor.cachedHostname(ip), "late.example");
    EXPECT_EQ(monitor.resolvedHostMapSnapshot().at("late.example"), std::vector<std::string>{ip});

    // A found name holds for thirty minutes; then a failed confirmation keeps it, and a new name replaces it.
    resolver->reverse.clear();
    advance(std::chrono::minutes(29));
    ASSERT_TRUE(lookUp());
    EXPECT_EQ(resolver->asked().size(), 2U);
    advance(std::chrono::minutes(1));
    ASSERT_TRUE(lookUp());
    EXPECT_EQ(resolver->asked().size(), 3U);
    EXPECT_EQ(monitor.cachedHostname(ip), "late.example") << "a resolver that is away says nothing of the name";
    resolver->reverse = {{ip, "moved.example"}};
    resolver->forward = {{"moved.example", {ip}}};
    advance(std::chrono::minutes(30));
    ASSERT_TRUE(lookUp());
    EXPECT_EQ(resolver->asked().size(), 4U);
    EXPECT_EQ(monitor.cachedHostname(ip), "moved.example");
}

TEST(LiveSocketReverseLookups, AtMostSixteenInFlight) {
    auto resolver = std::make_shared<FakeResolver>();
    resolver->hold();
    LiveSocketMonitorService monitor(nullptr, {.samplers = {}, .resolver = resolver, .applications = {}});
    for (int i = 1; i <= 17; ++i) {
        monitor.scheduleReverseDNS("198.51.100." + std::to_string(i));
    }
    EXPECT_EQ(monitor.reverseLookupsInFlight(), 16U);
    ASSERT_TRUE(resolver->waitForAsked(16)) << "all sixteen run at once";
    monitor.scheduleReverseDNS("198.51.100.17");
    EXPECT_EQ(monitor.reverseLookupsInFlight(), 16U);

    resolver->release();
    ASSERT_TRUE(waitUntil([&] { return monitor.reverseLookupsInFlight() == 0; }));
    EXPECT_EQ(resolver->asked().size(), 16U);
    monitor.scheduleReverseDNS("198.51.100.17"); // room again: now it is queued
    ASSERT_TRUE(waitUntil([&] { return monitor.reverseLookupsInFlight() == 0; }));
    EXPECT_EQ(resolver->asked().size(), 17U);
}

TEST(LiveSocketReverseLookups, LookupFinishingAfterTheMonitorIsDropped) {
    auto resolver = std::make_shared<FakeResolver>();
    resolver->reverse = {{"198.51.100.1", "late.example"}};
    resolver->forward = {{"late.example", {"198.51.100.1"}}};
    resolver->hold();
    {
        LiveSocketMonitorService monitor(nullptr, {.samplers = {}, .resolver = resolver, .applications = {}});
        monitor.scheduleReverseDNS("198.51.100.1");
        ASSERT_TRUE(resolver->waitForAsked(1));
    }
    resolver->release(); // the look-up completes into a state nobody holds; nothing crashes under the sanitizers
    EXPECT_EQ(resolver->asked().size(), 1U);
}

namespace {

// A TCP server on 127.0.0.1 (port chosen by the kernel) with one client connected to it, all in this process.
class LoopbackPair {
public:
    LoopbackPair() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        serverPort = ntohs(address.sin_port);
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        accepted_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        sockaddr_in local{};
        length = sizeof local;
        ::getsockname(client_, reinterpret_cast<sockaddr*>(&local), &length);
        clientPort = ntohs(local.sin_port);
    }
    ~LoopbackPair() {
        for (int fd : {accepted_, client_, listener_}) {
            ::close(fd);
        }
    }
    bool ok() const { return listener_ >= 0 && client_ >= 0 && accepted_ >= 0; }

    // Sends `size` bytes from the client and reads them all at the server.
    void transfer(std::size_t size) {
        std::string data(size, 'x');
        std::thread reader([&] {
            std::vector<char> buffer(65536);
            std::size_t got = 0;
            while (got < size) {
                const ssize_t n = ::recv(accepted_, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
        });
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(client_, data.data() + sent, size - sent, 0);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        reader.join();
    }

    int serverPort = 0;
    int clientPort = 0;

private:
    int listener_ = -1;
    int client_ = -1;
    int accepted_ = -1;
};

std::vector<Record> recordsOfThisProcess(const std::vector<Record>& records, const LoopbackPair& pair) {
    std::vector<Record> mine;
    for (const Record& record : records) {
        if (record.pid == static_cast<std::int32_t>(::getpid()) &&
            (record.localPort == pair.serverPort || record.localPort == pair.clientPort)) {
            Record copy = record;
            copy.commandName.clear(); // lsof shortens command names; compared separately
            mine.push_back(copy);
        }
    }
    std::sort(mine.begin(), mine.end(), [](const Record& a, const Record& b) { return a.localPort < b.localPort; });
    return mine;
}

} // namespace

TEST(LiveSocketSampling, NativeSamplerSeesTheTestsOwnConnectionsLikeLsof) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok());
    auto native = std::make_shared<NativeSocketSampler>();
    if (!native->sample()) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    LiveSocketMonitorService monitor(nullptr, {.samplers = {native}, .resolver = {}, .applications = {}});
    const auto all = monitor.fetchRawSockets(nullptr);
    const auto mine = recordsOfThisProcess(all, pair);

    const int server = pair.serverPort;
    const int client = pair.clientPort;
    std::vector<Record> expected = {
        {0, "", tcp, "127.0.0.1", server, "127.0.0.1", server, "LISTEN", inbound},
        {0, "", tcp, "127.0.0.1", server, "127.0.0.1", client, "ESTABLISHED", inbound}, // accepted by us
        {0, "", tcp, "127.0.0.1", client, "127.0.0.1", server, "ESTABLISHED", outbound},
    };
    for (Record& record : expected) {
        record.pid = static_cast<std::int32_t>(::getpid());
    }
    std::sort(expected.begin(), expected.end(), [](const Record& a, const Record& b) {
        return std::tie(a.localPort, a.remotePort) < std::tie(b.localPort, b.remotePort);
    });
    auto sorted = mine;
    std::sort(sorted.begin(), sorted.end(), [](const Record& a, const Record& b) {
        return std::tie(a.localPort, a.remotePort) < std::tie(b.localPort, b.remotePort);
    });
    EXPECT_EQ(sorted, expected);
    // Records handed back are storage for the next sample: more or fewer than it needs, whatever they held, the
    // next sample comes out the same.
    const RawSocketRecord junk{static_cast<std::int32_t>(::getpid()),
                               std::string(40, 'c'),
                               udp,
                               std::string(50, 'a'),
                               pair.serverPort,
                               std::string(50, 'r'),
                               2,
                               "STALE",
                               outbound};
    for (const std::size_t handedBack : {all.size() + 10, all.size() / 2}) {
        native->recycle(std::vector<RawSocketRecord>(handedBack, junk));
        EXPECT_EQ(recordsOfThisProcess(monitor.fetchRawSockets(nullptr), pair), mine) << handedBack;
    }
    for (const Record& record : all) {
        if (record.pid == static_cast<std::int32_t>(::getpid())) {
            std::ifstream comm("/proc/self/comm");
            std::string command;
            std::getline(comm, command);
            EXPECT_EQ(record.commandName, command);
            break;
        }
    }

    // The lsof path, on the same sockets, gives the same records.
    auto lsof = std::make_shared<LsofSocketSampler>();
    LiveSocketMonitorService lsofMonitor(nullptr, {.samplers = {lsof}, .resolver = {}, .applications = {}});
    const auto viaLsof = lsofMonitor.fetchRawSockets(nullptr);
    if (viaLsof.empty()) {
        GTEST_SKIP() << "lsof is not installed";
    }
    auto lsofSorted = recordsOfThisProcess(viaLsof, pair);
    std::sort(lsofSorted.begin(), lsofSorted.end(), [](const Record& a, const Record& b) {
        return std::tie(a.localPort, a.remotePort) < std::tie(b.localPort, b.remotePort);
    });
    EXPECT_EQ(lsofSorted, expected);
}

TEST(LiveSocketSampling, NativeByteCountersOfALoopbackTransfer) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok());
    NativeSocketSampler native;
    const auto before = native.sample();
    if (!before) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    ASSERT_TRUE(before->byteTotals);
    const auto pid = static_cast<std::int32_t>(::getpid());
    const ProcessByteTotals start =
        before->byteTotals->contains(pid) ? before->byteTotals->at(pid) : ProcessByteTotals{};

    constexpr std::int64_t size = 200000;
    pair.transfer(size);
    // Both ends are ours: the client's acknowledged bytes and the server's received bytes. Acknowledgements may
    // trail the reader by a moment.
    ProcessByteTotals now;
    ASSERT_TRUE(waitUntil([&] {
        const auto sample = native.sample();
        now = sample && sample->byteTotals && sample->byteTotals->contains(pid) ? sample->byteTotals->at(pid)
                                                                                : ProcessByteTotals{};
        return now.bytesOut - start.bytesOut >= size;
    }));
    EXPECT_EQ(now.bytesIn - start.bytesIn, size);
    EXPECT_EQ(now.bytesOut - start.bytesOut, size);
}

namespace {

// A one-byte message with room for one descriptor passed with it (SCM_RIGHTS). Made in place: it points into itself.
struct DescriptorMessage {
    DescriptorMessage() {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;

    char data = 0;
    iovec part{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

// Two processes: an owner holding a UDP socket connected to 127.0.0.3:9999, and a taker that, when told, takes that
// socket from it (with pidfd_getfd, or handed over a Unix socket the two share) and closes a descriptor of its own, so
// that its descriptor count stays; and, told again, aims the socket at 127.0.0.4:9998. They stop when this goes.
class SocketTaking {
public:
    explicit SocketTaking(bool handedOver) : handedOver_(handedOver) {
        int channel[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0) {
            return;
        }
        owner_ = start(
            [&](int command, int reply) {
                const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
                const sockaddr_in to = TestSupport::ipv4Address("127.0.0.3", 9999);
                if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                    ::_exit(1);
                }
                (void)!::write(reply, &socket, sizeof socket);
                char byte = 0;
                while (::read(command, &byte, 1) == 1) { // hands the socket over
                    DescriptorMessage handing;
                    cmsghdr* rights = CMSG_FIRSTHDR(&handing.message);
                    rights->cmsg_level = SOL_SOCKET;
                    rights->cmsg_type = SCM_RIGHTS;
                    rights->cmsg_len = CMSG_LEN(sizeof(int));
                    std::memcpy(CMSG_DATA(rights), &socket, sizeof socket);
                    const char sent = ::sendmsg(channel[0], &handing.message, 0) == 1 ? 1 : 0;
                    (void)!::write(reply, &sent, 1);
                }
            },
            {channel[0]});
        taker_ = start(
            [&](int command, int reply) {
                const int spare = ::open("/dev/null", O_RDONLY);
                char byte = 1;
                (void)!::write(reply, &byte, 1); // its descriptors are settled: counting them now means something
                int taken = -1;
                while (::read(command, &byte, 1) == 1) {
                    int answer = 0;
                    if (byte == 't') {
                        pid_t from = 0;
                        int descriptor = -1;
                        (void)!::read(command, &from, sizeof from);
                        (void)!::read(command, &descriptor, sizeof descriptor);
                        if (handedOver) {
                            DescriptorMessage handed;
                            if (::recvmsg(channel[1], &handed.message, 0) == 1 &&
                                CMSG_FIRSTHDR(&handed.message) != nullptr) {
                                std::memcpy(&taken, CMSG_DATA(CMSG_FIRSTHDR(&handed.message)), sizeof taken);
                            }
                        } else {
                            const int process = static_cast<int>(::syscall(SYS_pidfd_open, from, 0));
                            taken =
                                process < 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_getfd, process, descriptor, 0));
                            answer = taken < 0 ? -errno : 0;
                            ::close(process);
                        }
                        if (taken >= 0) {
                            ::close(spare);
                        }
                        answer = taken >= 0 ? taken : (answer != 0 ? answer : -1);
                    } else {
                        const sockaddr_in to = TestSupport::ipv4Address("127.0.0.4", 9998);
                        answer = ::connect(taken, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? 1 : 0;
                    }
                    (void)!::write(reply, &answer, sizeof answer);
                }
            },
            {channel[1]});
        ::close(channel[0]);
        ::close(channel[1]);
        char takerReady = 0;
        ready_ = owner_.pid > 0 && taker_.pid > 0 &&
                 ::read(owner_.reply, &ownersSocket_, sizeof ownersSocket_) == sizeof ownersSocket_ &&
                 ::read(taker_.reply, &takerReady, 1) == 1;
    }
    ~SocketTaking() {
        for (const Process& process : {owner_, taker_}) {
            ::close(process.command);
            ::close(process.reply);
            if (process.pid > 0) {
                ::waitpid(process.pid, nullptr, 0);
            }
        }
    }
    SocketTaking(const SocketTaking&) = delete;
    SocketTaking& operator=(const SocketTaking&) = delete;

    bool ready() const { return ready_; }
    std::int32_t owner() const { return owner_.pid; }
    std::int32_t taker() const { return taker_.pid; }
    // The taker's descriptor for the socket, or -errno.
    int take() const {
        char sent = 1;
        if (handedOver_ && (::write(owner_.command, "g", 1) != 1 || ::read(owner_.reply, &sent, 1) != 1)) {
            return -EIO;
        }
        int answer = -EIO;
        const pid_t from = owner_.pid;
        const bool asked = sent == 1 && ::write(taker_.command, "t", 1) == 1 &&
                           ::write(taker_.command, &from, sizeof from) == sizeof from &&
                           ::write(taker_.command, &ownersSocket_, sizeof ownersSocket_) == sizeof ownersSocket_;
        return asked && ::read(taker_.reply, &answer, sizeof answer) == sizeof answer ? answer : -EIO;
    }
    bool aimElsewhere() const {
        int answer = 0;
        return ::write(taker_.command, "a", 1) == 1 && ::read(taker_.reply, &answer, sizeof answer) == sizeof answer &&
               answer == 1;
    }

private:
    struct Process {
        pid_t pid = -1;
        int command = -1;
        int reply = -1;
    };
    // Forks a process that runs `body` with its command and reply pipes (only system calls), holding those and
    // `kept` of this process's descriptors, until its commands end.
    template <typename Body> static Process start(const Body& body, std::initializer_list<int> kept) {
        int command[2];
        int reply[2];
        Process process;
        if (::pipe(command) != 0 || ::pipe(reply) != 0) {
            return process;
        }
        process.pid = ::fork();
        if (process.pid == 0) {
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != command[0] && fd != reply[1] && std::find(kept.begin(), kept.end(), fd) == kept.end()) {
                    ::close(fd);
                }
            }
            body(command[0], reply[1]);
            ::_exit(0);
        }
        ::close(command[0]);
        ::close(reply[1]);
        process.command = command[1];
        process.reply = reply[0];
        return process;
    }

    Process owner_;
    Process taker_;
    bool handedOver_ = false;
    int ownersSocket_ = -1;
    bool ready_ = false;
};

std::size_t descriptorCount(std::int32_t pid) {
    const auto folder = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// A process holding `count` descriptors (of /dev/null) until this goes; not ready when it could not open them all.
class DescriptorHoarder {
public:
    explicit DescriptorHoarder(int count) {
        int ready[2];
        int stop[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, count + 64));
            ::setrlimit(RLIMIT_NOFILE, &limit);
            char opened = 1;
            for (int i = 0; i < count && opened == 1; ++i) {
                opened = ::open("/dev/null", O_RDONLY) >= 0 ? 1 : 0;
            }
            (void)!::write(ready[1], &opened, 1);
            (void)!::read(stop[0], &opened, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char opened = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &opened, 1) == 1 && opened == 1;
        ::close(ready[0]);
    }
    ~DescriptorHoarder() {
        ::close(stop_);
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DescriptorHoarder(const DescriptorHoarder&) = delete;
    DescriptorHoarder& operator=(const DescriptorHoarder&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    bool ready_ = false;
};

// The refreshes within which the socket table names a process that took a socket aimed elsewhere, at most: its
// look's turns, or as many as it takes to read every descriptor and process of the machine at its most a refresh
// (and one more for a process read in two stretches).
std::size_t refreshesToLookEverywhere() {
    std::size_t work = 0;
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        struct stat folder {}; // its size is its number of descriptors, on procfs
        work += ::stat((item.path() / "fd").c_str(), &folder) == 0 ? static_cast<std::size_t>(folder.st_size) + 1 : 1;
    }
    return std::max<std::size_t>(ProcessSocketTable::kHolderCheckTurns,
                                 (work + ProcessSocketTable::kLookMost - 1) / ProcessSocketTable::kLookMost + 1);
}

// The processes a sample names with a UDP socket connected to the host and port.
std::set<std::int32_t> holdersOfUdpTo(const SocketSample& sample, const std::string& host, std::int64_t port) {
    std::set<std::int32_t> pids;
    for (const Record& record : sample.records) {
        if (record.transportProtocol == udp && record.remoteIP == host && record.remotePort == port) {
            pids.insert(record.pid);
        }
    }
    return pids;
}

} // namespace

// A process that takes another's connected UDP socket while its own descriptor count stays (it closes a descriptor
// of its own), and aims the socket at another host, is named with the socket within the socket table's look: it does
// not go on under the other process's name, and rules, for longer. Both ways a socket is taken: handed over a Unix
// socket, and with pidfd_getfd (where the kernel allows it); beside two processes that hold more descriptors than the
// look reads in one refresh.
TEST(LiveSocketSampling, AProcessThatTookASocketAndAimedItElsewhereIsNamedWithinTheLooksTurns) {
    const DescriptorHoarder hoarders[2] = {DescriptorHoarder(5000), DescriptorHoarder(5000)};
    for (const DescriptorHoarder& hoarder : hoarders) {
        ASSERT_TRUE(hoarder.ready()) << "could not open 5,000 descriptors in a process";
    }
    for (const bool handedOver : {true, false}) {
        SCOPED_TRACE(handedOver ? "handed over a Unix socket" : "taken with pidfd_getfd");
        const SocketTaking taking(handedOver);
        ASSERT_TRUE(taking.ready());
        NativeSocketSampler native;
        const auto before = native.sample();
        if (!before) {
            GTEST_SKIP() << "netlink sock_diag is not available here";
        }
        EXPECT_EQ(holdersOfUdpTo(*before, "127.0.0.3", 9999), std::set<std::int32_t>{taking.owner()});

        const std::size_t descriptors = descriptorCount(taking.taker());
        const int taken = taking.take();
        if (!handedOver && (taken == -ENOSYS || taken == -EPERM)) {
            GTEST_SKIP() << "this kernel does not let a process take another's descriptor with pidfd_getfd";
        }
        ASSERT_GE(taken, 0);
        ASSERT_EQ(descriptorCount(taking.taker()), descriptors);
        ASSERT_TRUE(native.sample()); // a capture while it holds the socket as it was aimed
        ASSERT_TRUE(taking.aimElsewhere());
        ASSERT_EQ(descriptorCount(taking.taker()), descriptors);

        const std::set<std::int32_t> both{taking.owner(), taking.taker()};
        std::size_t bound = refreshesToLookEverywhere();
        std::size_t samples = 0;
        std::set<std::int32_t> named;
        do {
            const auto after = native.sample();
            ASSERT_TRUE(after);
            ++samples;
            named = holdersOfUdpTo(*after, "127.0.0.4", 9998);
            EXPECT_TRUE(named.contains(taking.owner())) << "sample " << samples;
            bound = std::max(bound, refreshesToLookEverywhere()); // other tests' processes come and go
        } while (named != both && samples < 3 * bound);
        EXPECT_EQ(named, both);
        EXPECT_LE(samples, bound);
    }
}

TEST(LiveSocketSampling, HungLsofIsCutOffByTheTimeLimit) {
    TestSupport::TemporaryDirectory directory;
    const auto script = directory.path() / "lsof";
    std::ofstream(script) << "#!/bin/sh\nexec sleep 600\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    LsofSocketSampler sampler(JelkProcessRunner::system(), std::chrono::milliseconds(200), script);
    const auto started = std::chrono::steady_clock::now();
    const auto sample = sampler.sample();
    ASSERT_TRUE(sample);
    EXPECT_TRUE(sample->records.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120)) << "lsof ran to its end";
}
