#include "FakeHostNameResolver.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "HarbrixCore/Platform/DesktopApplications.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "TestSupport/LoopbackSockets.h"
#include "TestSupport/ScopedTimeZone.h"
#include "TestSupport/TemporaryHome.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sched.h>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace LiveSocketTest;

const auto ownPid = static_cast<std::int32_t>(::getpid());
// A pid no process has (above the kernel's pid_max).
constexpr std::int32_t absentPid = 0x7ffffff0;

// A sampler that returns whatever the test put in it; none when it is switched off.
class FakeSampler final : public SocketSampling {
public:
    std::optional<SocketSample> next = SocketSample{};
    int samples = 0;
    std::optional<SocketSample> sample() override {
        ++samples;
        return next;
    }
};

RawSocketRecord connected(std::int32_t pid, std::string command, std::string remote, std::int64_t remotePort,
                          std::int64_t localPort = 50000, BrixTransportProtocol protocol = tcp) {
    return {pid,        std::move(command), protocol, "10.0.0.2", localPort, std::move(remote),
            remotePort, "ESTABLISHED",      outbound};
}

// A rule that denies every connection of a process named "curl".
BrixRule noCurl() {
    BrixRule deny;
    deny.id = JelkUUID::random();
    deny.name = "No curl";
    deny.processPattern = "curl";
    deny.action = BrixRuleAction::deny;
    return BrixRule::make(deny);
}

// A monitor over a fake sampler and resolver, with desktop entries from a folder of the test's own.
struct Harness {
    TestSupport::TemporaryDirectory applicationsFolder;
    std::shared_ptr<FakeSampler> sampler = std::make_shared<FakeSampler>();
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<DesktopApplicationIndex> applications =
        std::make_shared<DesktopApplicationIndex>(std::vector<fs::path>{applicationsFolder.path()});
    BrixSettings settings = BrixSettings::make({});
    std::optional<FirewallProfile> profile;
    jelk::TimePoint now{std::chrono::seconds(1'800'000'000)};
    std::unique_ptr<LiveSocketMonitorService> monitor;

    explicit Harness(std::vector<std::shared_ptr<SocketSampling>> samplers = {},
                     std::shared_ptr<DesktopApplicationIndex> index = nullptr, jelk::Clock lookupClock = nullptr) {
        if (samplers.empty()) {
            samplers.push_back(sampler);
        }
        if (index) {
            applications = std::move(index);
        }
        monitor = std::make_unique<LiveSocketMonitorService>(
            std::make_shared<CodeSignatureInspector>(),
            LiveSocketMonitorOptions{
                .samplers = samplers, .resolver = resolver, .applications = applications, .clock = lookupClock});
    }

    std::vector<BrixConnectionFlow> capture(const std::vector<BrixRule>& rules = {}) {
        return monitor->captureLiveFlows(rules, settings, profile, now);
    }
};

} // namespace

TEST(LiveSocketCapture, LoopbackServerAndClientOfThisProcess) {
    // A server on 127.0.0.1 with one client, both in this process.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    sockaddr_in local{};
    length = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
    const std::int64_t serverPort = ntohs(address.sin_port);
    const std::int64_t clientPort = ntohs(local.sin_port);

    auto native = std::make_shared<NativeSocketSampler>();
    if (!native->sample()) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    Harness harness({native});
    std::vector<BrixConnectionFlow> mine;
    for (BrixConnectionFlow& flow : harness.capture()) {
        if (flow.pid == ownPid && (flow.localPort == serverPort || flow.localPort == clientPort)) {
            mine.push_back(std::move(flow));
        }
    }
    ::close(accepted);
    ::close(client);
    ::close(listener);

    // The accepted connection is inbound on the server's port, a connection of its own from the client's end.
    const std::string pid = std::to_string(ownPid);
    ASSERT_EQ(mine.size(), 3U);
    // The listener, the accepted connection, the client.
    std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) {
        return std::pair(a.direction != inbound, a.socketState != "LISTEN") <
               std::pair(b.direction != inbound, b.socketState != "LISTEN");
    });
    const BrixConnectionFlow& server = mine[0];
    const BrixConnectionFlow& acceptedFlow = mine[1];
    const BrixConnectionFlow& clientFlow = mine[2];
    EXPECT_EQ(server.id,
              pid + "|tcp|inbound|127.0.0.1:" + std::to_string(serverPort) + "|" + std::to_string(serverPort));
    EXPECT_EQ(server.direction, inbound);
    EXPECT_EQ(server.socketState, "LISTEN");
    EXPECT_EQ(acceptedFlow.id,
              pid + "|tcp|inbound|127.0.0.1:" + std::to_string(clientPort) + "|" + std::to_string(serverPort));
    EXPECT_EQ(acceptedFlow.socketState, "ESTABLISHED");
    EXPECT_EQ(clientFlow.id,
              pid + "|tcp|outbound|127.0.0.1:" + std::to_string(serverPort) + "|" + std::to_string(clientPort));
    EXPECT_EQ(clientFlow.direction, outbound);
    EXPECT_EQ(clientFlow.socketState, "ESTABLISHED");
    EXPECT_EQ(clientFlow.remotePort, serverPort);

    std::string command;
    std::getline(std::ifstream("/proc/self/comm"), command);
    for (const BrixConnectionFlow& flow : mine) {
        SCOPED_TRACE(flow.id);
        EXPECT_EQ(flow.processName, command);
        EXPECT_EQ(flow.displayName, command);
        EXPECT_EQ(flow.bundleIdentifier, "");
        EXPECT_EQ(flow.executablePath, fs::read_symlink("/proc/self/exe").string());
        EXPECT_EQ(flow.signature.executablePath, flow.executablePath);
        EXPECT_EQ(flow.remoteHostname, "127.0.0.1");
        EXPECT_EQ(flow.firstSeenAt, harness.now);
    }
    EXPECT_TRUE(harness.resolver->asked().empty()) << "loopback addresses are never looked up";
}

TEST(LiveSocketCapture, AttributionIdentitiesAndDeduplication) {
    Harness harness;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::ofstream(harness.applicationsFolder.path() / "org.example.Tests.desktop")
        << "[Desktop Entry]\nType=Application\nName=Example Tests\nIcon=example\nExec=" << self << " %U\n";
    harness.sampler->next = SocketSample{{
                                             connected(ownPid, "tests", "10.1.2.3", 443),
                                             connected(ownPid, "tests", "10.1.2.3", 443), // the same connection twice
                                             connected(absentPid, "ghost", "10.1.2.3", 443),
                                             {77, "sshd", tcp, "*", 22, "*", 22, "LISTEN", inbound},
                                             {78, "dnsd", udp, "::1", 53, "::1", 53, "LISTEN", inbound},
                                         },
                                         std::nullopt};
    const auto flows = harness.capture();

    struct Expected {
        std::string id;
        std::string displayName;
        std::string bundleIdentifier;
        std::string executablePath;
        std::string remoteIP;
        SignatureTrustStatus status;
    };
    const std::string pid = std::to_string(ownPid);
    const std::vector<Expected> expected = {
        {pid + "|tcp|outbound|10.1.2.3:443|50000", "Example Tests", "org.example.Tests", self, "10.1.2.3",
         SignatureTrustStatus::unsigned_},
        {std::to_string(absentPid) + "|tcp|outbound|10.1.2.3:443|50000", "ghost", "", "", "10.1.2.3",
         SignatureTrustStatus::unknown},
        {"77|tcp|inbound|*:22|22", "sshd", "", "", "*", SignatureTrustStatus::unknown},
        {"78|udp|inbound|::1:53|53", "dnsd", "", "", "::1", SignatureTrustStatus::unknown},
    };
    ASSERT_EQ(flows.size(), expected.size());
    for (std::size_t i = 0; i < flows.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(flows[i].id, expected[i].id);
        EXPECT_EQ(flows[i].displayName, expected[i].displayName);
        EXPECT_EQ(flows[i].bundleIdentifier, expected[i].bundleIdentifier);
        if (flows[i].pid != 77 && flows[i].pid != 78) { // pids 77 and 78 may exist on the machine
            EXPECT_EQ(flows[i].executablePath, expected[i].executablePath);
            EXPECT_EQ(flows[i].signature.status, expected[i].status);
        }
        EXPECT_EQ(flows[i].remoteIP, expected[i].remoteIP);
        EXPECT_EQ(flows[i].remoteHostname, expected[i].remoteIP);
    }
    EXPECT_EQ(flows[2].remotePort, 22);
    EXPECT_EQ(flows[2].serviceLabel, CIDRAndGeoEngine::serviceLabel(22, tcp));
    EXPECT_TRUE(harness.resolver->asked().empty()) << "private addresses and \"*\" are never looked up";
}

TEST(LiveSocketCapture, RulesDecideVerdicts) {
    Harness harness;
    // The process half of the rule tests is worked out once per process, yet follows a command name that changes
    // under one pid (lsof names a process per listing).
    harness.sampler->next =
        SocketSample{{connected(absentPid, "curl", "10.1.2.3", 443), connected(absentPid - 1, "wget", "10.1.2.3", 443),
                      connected(absentPid, "wget", "10.1.2.4", 443), connected(absentPid, "curl", "10.1.2.5", 443)},
                     std::nullopt};
    BrixRule deny;
    deny.id = JelkUUID::random();
    deny.name = "No curl";
    deny.processPattern = "curl";
    deny.action = BrixRuleAction::deny;
    const auto flows = harness.capture({BrixRule::make(deny)});
    ASSERT_EQ(flows.size(), 4U);
    for (const std::size_t denied : {0U, 3U}) {
        EXPECT_EQ(flows[denied].verdict.kind, ConnectionVerdict::Case::denied) << denied;
        EXPECT_EQ(flows[denied].verdict.matchedRuleID(), deny.id) << denied;
    }
    for (const std::size_t other : {1U, 2U}) {
        EXPECT_NE(flows[other].verdict.kind, ConnectionVerdict::Case::denied) << other;
    }
}

// A capture handed back is storage for the next one: whatever its flows held, longer or shorter than the next
// capture, the next capture comes out exactly as a monitor that was never handed anything makes it.
TEST(LiveSocketCapture, AHandedBackCaptureLeavesNothingOfItselfInTheNext) {
    const std::vector<BrixRule> rules = {noCurl()};
    const SocketSample sample{{connected(absentPid, "curl", "10.1.2.3", 443),
                               connected(absentPid - 1, "wget", "10.1.2.4", 8080, 50001, udp),
                               connected(absentPid, "curl", "10.1.2.3", 443), // a duplicate
                               {absentPid - 2, "sshd", tcp, "*", 22, "*", 22, "LISTEN", inbound}},
                              std::nullopt};
    const auto stale = [](std::size_t count) {
        BrixConnectionFlow junk;
        junk.id = std::string(80, 'x');
        junk.pid = 4242;
        junk.processName = junk.displayName = junk.executablePath = junk.bundleIdentifier = std::string(60, 'p');
        junk.signature.status = SignatureTrustStatus::developerSigned;
        junk.signature.teamIdentifier = junk.signature.executablePath = std::string(40, 't');
        junk.signature.authorityNames = {"Someone", "Someone Else"};
        junk.signature.isHardenedRuntime = true;
        junk.transportProtocol = BrixTransportProtocol::any;
        junk.direction = BrixRuleDirection::both;
        junk.localAddress = junk.remoteIP = junk.remoteHostname = std::string(50, 'h');
        junk.localPort = junk.remotePort = 1;
        junk.socketState = junk.serviceLabel = "STALE";
        junk.geoEstimate.regionName = junk.geoEstimate.providerLabel = std::string(30, 'g');
        junk.geoEstimate.latitude = 12;
        junk.threatCategory = TelemetryThreatCategory::cryptoMiner;
        junk.verdict = ConnectionVerdict::denied(JelkUUID::random(), std::string(40, 'r'));
        junk.bytesInPerSecond = junk.bytesOutPerSecond = 99;
        junk.firstSeenAt = junk.lastSeenAt = jelk::TimePoint{std::chrono::seconds(5)};
        return std::vector<BrixConnectionFlow>(count, junk);
    };

    Harness fresh;
    fresh.sampler->next = sample;
    const auto expected = fresh.capture(rules);
    ASSERT_EQ(expected.size(), 3U);
    for (const std::size_t handedBack : {0U, 1U, 3U, 7U}) {
        SCOPED_TRACE(handedBack);
        Harness recycling;
        recycling.sampler->next = sample;
        recycling.monitor->recycleFlows(stale(handedBack));
        EXPECT_EQ(recycling.capture(rules), expected);
        // And again on its own output, as the desktop app hands each replaced capture back.
        recycling.monitor->recycleFlows(recycling.capture(rules));
        EXPECT_EQ(recycling.capture(rules), expected);
    }
}

namespace {

// Holds the calling thread to the processor it runs on while it lives: work that would be shared out among threads
// is then done on this one alone.
class OnOneProcessor {
public:
    OnOneProcessor() {
        CPU_ZERO(&before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        const int processor = ::sched_getcpu();
        if (processor >= 0 && ::sched_getaffinity(0, sizeof before_, &before_) == 0) {
            CPU_SET(processor, &one);
            held_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
        }
    }
    ~OnOneProcessor() {
        if (held_) {
            ::sched_setaffinity(0, sizeof before_, &before_);
        }
    }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;
    bool held() const { return held_; }

private:
    cpu_set_t before_;
    bool held_ = false;
};

} // namespace

// A capture of thousands of flows writes them on two threads: it comes out exactly as the same capture written on
// one, with verdicts judged, kept from the capture before, or judged without a memo, and written over fresh memory
// or over a handed-back capture (a poll's, whose flows are the same ones, or one of empty flows).
TEST(LiveSocketCapture, ALargeCaptureWrittenOnTwoThreadsIsTheOneWrittenInTurn) {
    const std::vector<BrixRule> rules = {noCurl()};
    SocketSample sample;
    for (std::int32_t i = 0; i < 9000; ++i) {
        const std::int32_t pid = absentPid - i % 5;
        const std::string remote = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        sample.records.push_back(connected(pid, pid % 2 == 0 ? "curl" : "wget", remote, 443 + i % 3, 40000 + i % 7));
        if (i % 100 == 0) {
            sample.records.push_back(sample.records.back()); // the same connection twice
        }
        if (i % 1000 == 0) {
            sample.records.push_back({pid, "sshd", tcp, "*", 22 + i, "*", 22 + i, "LISTEN", inbound});
        }
    }

    Harness inTurn;
    inTurn.sampler->next = sample;
    std::vector<BrixConnectionFlow> expected;
    {
        const OnOneProcessor oneProcessor;
        ASSERT_TRUE(oneProcessor.held());
        expected = inTurn.capture(rules);
    }
    ASSERT_EQ(expected.size(), 9000U + 9U);
    ASSERT_EQ(expected.front().verdict.kind, ConnectionVerdict::Case::denied);

    Harness onTwoThreads;
    onTwoThreads.sampler->next = sample;
    std::vector<BrixConnectionFlow> judged = onTwoThreads.capture(rules);
    EXPECT_EQ(judged, expected) << "judged";
    onTwoThreads.monitor->recycleFlows(std::move(judged), true);
    std::vector<BrixConnectionFlow> kept = onTwoThreads.capture(rules);
    EXPECT_EQ(kept, expected) << "kept from the capture before, over its flows";
    onTwoThreads.monitor->recycleFlows(std::vector<BrixConnectionFlow>(sample.records.size()));
    EXPECT_EQ(onTwoThreads.capture(rules), expected) << "over a capture of empty flows";
    const BrixCompiledRuleSet compiled(rules);
    Harness withoutMemo;
    withoutMemo.sampler->next = sample;
    EXPECT_EQ(
        withoutMemo.monitor->captureLiveFlows(compiled, withoutMemo.settings, withoutMemo.profile, withoutMemo.now),
        expected)
        << "judged without a memo";
}

// A capture handed back to keep its order orders the next one: a socket still open keeps its place, a new socket
// takes a closed one's place (of its own process first, else the first free one), what is left over follows in
// sampling order, and free places are closed up. Only the order differs from what a fresh monitor makes.
TEST(LiveSocketCapture, ACaptureHandedBackToKeepItsOrderOrdersTheNext) {
    const std::int32_t curl = absentPid;
    const std::int32_t wget = absentPid - 1;
    const std::int32_t ssh = absentPid - 2;
    const std::int32_t git = absentPid - 3;
    const RawSocketRecord a = connected(curl, "curl", "10.1.2.1", 443);
    const RawSocketRecord b = connected(curl, "curl", "10.1.2.2", 443);
    const RawSocketRecord c = connected(wget, "wget", "10.1.2.3", 443);
    const RawSocketRecord d = connected(ssh, "ssh", "10.1.2.4", 22);
    const RawSocketRecord e = connected(wget, "wget", "10.1.2.5", 443);
    const RawSocketRecord curlAgain = connected(curl, "curl", "10.1.2.6", 443);
    const RawSocketRecord git1 = connected(git, "git", "10.1.2.7", 443);
    const RawSocketRecord git2 = connected(git, "git", "10.1.2.8", 443);
    const auto byRemote = [](const std::vector<BrixConnectionFlow>& flows) {
        std::vector<std::string> remotes;
        for (const BrixConnectionFlow& flow : flows) {
            remotes.push_back(flow.remoteIP);
        }
        return remotes;
    };
    const auto sortedByID = [](std::vector<BrixConnectionFlow> flows) {
        std::sort(flows.begin(), flows.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
        return flows;
    };
    struct Case {
        const char* name;
        std::vector<RawSocketRecord> next;
        std::vector<std::string> order; // remote addresses; the list handed back is 4, 3, 1, 5, 2
    };
    const Case cases[] = {
        {"the same sockets sampled in another order",
         {e, a, b, c, d},
         {"10.1.2.4", "10.1.2.3", "10.1.2.1", "10.1.2.5", "10.1.2.2"}},
        {"a new socket of the process of a closed one",
         {a, curlAgain, c, d, e},
         {"10.1.2.4", "10.1.2.3", "10.1.2.1", "10.1.2.5", "10.1.2.6"}},
        {"a new socket of another process",
         {a, c, d, e, git1},
         {"10.1.2.4", "10.1.2.3", "10.1.2.1", "10.1.2.5", "10.1.2.7"}},
        {"two closed, one new of the process of the later one",
         {a, d, e, curlAgain},
         {"10.1.2.4", "10.1.2.1", "10.1.2.5", "10.1.2.6"}},
        {"two closed, one new: the first free place, the other closed up",
         {git1, a, d, e},
         {"10.1.2.4", "10.1.2.7", "10.1.2.1", "10.1.2.5"}},
        {"one closed, three new: the rest at the end in sampling order",
         {git2, a, curlAgain, c, d, e, git1},
         {"10.1.2.4", "10.1.2.3", "10.1.2.1", "10.1.2.5", "10.1.2.8", "10.1.2.6", "10.1.2.7"}},
        {"a socket sampled twice", {a, a, b, c, d, e}, {"10.1.2.4", "10.1.2.3", "10.1.2.1", "10.1.2.5", "10.1.2.2"}},
        {"every socket closed", {git1}, {"10.1.2.7"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Harness fresh;
        fresh.sampler->next = SocketSample{test.next, std::nullopt};
        const auto expected = fresh.capture();

        Harness kept;
        kept.sampler->next = SocketSample{{a, b, c, d, e}, std::nullopt};
        std::vector<BrixConnectionFlow> shown = kept.capture();
        ASSERT_EQ(byRemote(shown),
                  (std::vector<std::string>{"10.1.2.1", "10.1.2.2", "10.1.2.3", "10.1.2.4", "10.1.2.5"}));
        // Put in an order of the caller's own.
        shown = {shown[3], shown[2], shown[0], shown[4], shown[1]};
        kept.monitor->recycleFlows(std::move(shown), true);
        kept.sampler->next = SocketSample{test.next, std::nullopt};
        const auto next = kept.capture();
        EXPECT_EQ(byRemote(next), test.order);
        EXPECT_EQ(sortedByID(next), sortedByID(expected));
        // Handed back as storage only, the capture after keeps to sampling order.
        kept.monitor->recycleFlows(next);
        EXPECT_EQ(kept.capture(), expected);
    }
}

// A connection's verdict is kept from one capture to the next only while everything it was judged on stays the
// same: whatever changes between two captures of the same sockets, the second comes out as a fresh monitor makes it.
TEST(LiveSocketCapture, AKeptVerdictFollowsEveryChangeOfWhatItWasJudgedOn) {
    const auto denyCurl = [](std::optional<JelkUUID> profileID, std::optional<jelk::TimePoint> expiresAt) {
        BrixRule rule;
        rule.id = JelkUUID::random();
        rule.name = "No curl";
        rule.processPattern = "curl";
        rule.action = BrixRuleAction::deny;
        rule.profileID = profileID;
        rule.expiresAt = expiresAt;
        return BrixRule::make(rule);
    };
    const jelk::TimePoint start{std::chrono::seconds(1'800'000'000)};
    FirewallProfile home;
    home.id = JelkUUID::random();
    home.name = "Home";
    FirewallProfile work = home;
    work.id = JelkUUID::random();
    work.name = "Work";
    const std::vector<BrixRule> plain = {denyCurl(std::nullopt, std::nullopt)};
    const std::vector<BrixRule> atHome = {denyCurl(home.id, std::nullopt)};
    const std::vector<BrixRule> expiring = {denyCurl(std::nullopt, start + std::chrono::seconds(30))};

    struct Case {
        const char* change;
        std::vector<BrixRule> rules;
        jelk::TimePoint firstAt;
        std::function<void(Harness&, std::vector<BrixRule>&)> apply;
        bool verdictChanges = true;
    };
    const std::vector<Case> cases = {
        {"nothing", plain, start, [](Harness&, std::vector<BrixRule>&) {}, false},
        {"the rules", plain, start, [](Harness&, std::vector<BrixRule>& rules) { rules.clear(); }},
        {"the mode", plain, start,
         [](Harness& harness, std::vector<BrixRule>& rules) {
             rules.clear();
             harness.settings.operationMode = FirewallOperationMode::silentDeny;
         }},
        {"the profile", atHome, start, [&](Harness& harness, std::vector<BrixRule>&) { harness.profile = work; }},
        {"the time, past an expiry", expiring, start,
         [&](Harness& harness, std::vector<BrixRule>&) { harness.now = start + std::chrono::minutes(1); }},
        {"the time, back before an expiry", expiring, start + std::chrono::minutes(1),
         [&](Harness& harness, std::vector<BrixRule>&) { harness.now = start; }},
        {"the command of a process", plain, start,
         [](Harness& harness, std::vector<BrixRule>&) { harness.sampler->next->records[0].commandName = "wget"; }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.change);
        Harness kept;
        kept.sampler->next =
            SocketSample{{connected(absentPid, "curl", "10.1.2.3", 443), connected(absentPid, "curl", "10.1.2.4", 443),
                          connected(absentPid - 1, "wget", "10.1.2.3", 443)},
                         std::nullopt};
        kept.profile = home;
        kept.now = test.firstAt;
        std::vector<BrixRule> rules = test.rules;
        const auto before = kept.capture(rules);
        ASSERT_EQ(before.size(), 3U);
        kept.monitor->recycleFlows(kept.capture(rules)); // judged again on the same: the kept verdicts are used
        test.apply(kept, rules);

        Harness fresh;
        fresh.sampler->next = kept.sampler->next;
        fresh.settings = kept.settings;
        fresh.profile = kept.profile;
        fresh.now = kept.now;
        const auto expected = fresh.capture(rules);
        EXPECT_EQ(kept.capture(rules), expected);
        ASSERT_EQ(expected.size(), 3U);
        EXPECT_EQ(expected[0].verdict != before[0].verdict, test.verdictChanges);
    }
}

TEST(LiveSocketCapture, PublicAddressesAreLookedUpOffTheCaptureAndShownOnceConfirmed) {
    Harness harness;
    harness.resolver->reverse = {{"198.51.100.10", "service.example"}};
    harness.resolver->forward = {{"service.example", {"198.51.100.10"}}};
    std::vector<RawSocketRecord> records = {
        connected(absentPid, "app", "198.51.100.10", 443),
        connected(absentPid, "app", "192.168.1.1", 443),
        connected(absentPid, "app", "fe80::1", 443),
        connected(absentPid, "app", "100.64.0.1", 443),
    };
    harness.sampler->next = SocketSample{records, std::nullopt};
    auto flows = harness.capture();
    ASSERT_EQ(flows.size(), 4U);
    EXPECT_EQ(flows[0].remoteHostname, "198.51.100.10"); // the name arrives with a later capture
    ASSERT_TRUE(waitUntil([&] { return harness.monitor->reverseLookupsInFlight() == 0; }));
    EXPECT_EQ(harness.resolver->asked(), std::vector<std::string>{"198.51.100.10"});

    flows = harness.capture();
    EXPECT_EQ(flows[0].remoteHostname, "service.example");
    EXPECT_EQ(flows[0].remoteIP, "198.51.100.10");
    EXPECT_EQ(harness.resolver->asked().size(), 1U);
    EXPECT_EQ(harness.monitor->resolvedHostMapSnapshot(),
              (std::map<std::string, std::vector<std::string>>{{"service.example", {"198.51.100.10"}}}));
}

// What a capture works out for an address is kept for later captures, but only while the address's name stays the
// same: once a look-up names it, the next capture judges the name.
TEST(LiveSocketCapture, AnAddressIsJudgedAnewOnceItsNameArrives) {
    Harness harness;
    harness.resolver->reverse = {{"198.51.100.20", "stats.doubleclick.net"}};
    harness.resolver->forward = {{"stats.doubleclick.net", {"198.51.100.20"}}};
    harness.sampler->next = SocketSample{{connected(absentPid, "app", "198.51.100.20", 443)}, std::nullopt};
    BrixRule deny;
    deny.id = JelkUUID::random();
    deny.name = "No DoubleClick";
    deny.endpointScope = BrixEndpointScope::domainSuffix("doubleclick.net");
    deny.action = BrixRuleAction::deny;
    const std::vector<BrixRule> rules{BrixRule::make(deny)};
    auto flows = harness.capture(rules);
    ASSERT_EQ(flows.size(), 1U);
    EXPECT_EQ(flows[0].threatCategory, std::nullopt);
    EXPECT_NE(flows[0].verdict.kind, ConnectionVerdict::Case::denied);
    ASSERT_TRUE(waitUntil([&] { return harness.monitor->reverseLookupsInFlight() == 0; }));

    for (int capture = 0; capture < 2; ++capture) {
        SCOPED_TRACE(capture);
        flows = harness.capture(rules);
        ASSERT_EQ(flows.size(), 1U);
        EXPECT_EQ(flows[0].remoteHostname, "stats.doubleclick.net");
        EXPECT_EQ(flows[0].threatCategory, TelemetryThreatCategory::adTracker);
        EXPECT_EQ(flows[0].verdict.matchedRuleID(), deny.id);
        EXPECT_EQ(flows[0].geoEstimate,
                  CIDRAndGeoEngine::classifyEndpoint(
                      "198.51.100.20", "stats.doubleclick.net",
                      WorldMapProjection::localOrigin(WorldMapProjection::currentTimeZoneIdentifier())));
    }
}

// A capture takes what the one before worked out for an address both name while no look-up was answered in between
// and the local origin is the same: a new time zone still places a private address anew, and a public address is
// still looked up again once its answer is old (a failure after two minutes), with nothing else changed.
TEST(LiveSocketCapture, AnAddressNamedAgainFollowsTheTimeZoneAndIsLookedUpAgainOnceItsAnswerIsOld) {
    const TestSupport::ScopedTimeZone zone("Europe/Istanbul");
    Harness harness({}, nullptr, LookupClock::now);
    const std::string publicAddress = "198.51.100.30";
    const std::string privateAddress = "192.168.7.7";
    harness.sampler->next = SocketSample{
        {connected(absentPid, "app", publicAddress, 443), connected(absentPid, "app", privateAddress, 443)},
        std::nullopt};
    const auto captureAndSettle = [&] {
        auto flows = harness.capture();
        EXPECT_TRUE(waitUntil([&] { return harness.monitor->reverseLookupsInFlight() == 0; }));
        EXPECT_EQ(flows.size(), 2U);
        return flows;
    };
    const auto placed = [&] {
        const auto origin = WorldMapProjection::localOrigin(WorldMapProjection::currentTimeZoneIdentifier());
        return CIDRAndGeoEngine::classifyEndpoint(privateAddress, "", origin);
    };
    captureAndSettle(); // the public address is looked up; no name is found
    captureAndSettle(); // not asked again yet
    EXPECT_EQ(harness.resolver->asked().size(), 1U);

    const GeoRegionEstimate inIstanbul = placed();
    ::setenv("TZ", "America/New_York", 1);
    ASSERT_NE(placed(), inIstanbul);
    std::vector<BrixConnectionFlow> flows = captureAndSettle();
    ASSERT_EQ(flows.size(), 2U);
    EXPECT_EQ(flows[1].geoEstimate, placed());

    harness.resolver->reverse = {{publicAddress, "late.example"}};
    harness.resolver->forward = {{"late.example", {publicAddress}}};
    LookupClock::seconds += 120;
    captureAndSettle();
    EXPECT_EQ(harness.resolver->asked().size(), 2U);
    flows = captureAndSettle();
    ASSERT_EQ(flows.size(), 2U);
    EXPECT_EQ(flows[0].remoteHostname, "late.example");
    EXPECT_EQ(flows[1].geoEstimate, placed());
}

TEST(LiveSocketCapture, SixteenLookupsAtOnceTheRestInALaterCapture) {
    Harness harness;
    harness.resolver->hold();
    std::vector<RawSocketRecord> records;
    for (int i = 1; i <= 17; ++i) {
        records.push_back(connected(absentPid, "app", "203.0.113." + std::to_string(i), 443, 40000 + i));
    }
    harness.sampler->next = SocketSample{records, std::nullopt};
    // The resolver holds every look-up until it is released below: a capture that waited for one would not return.
    EXPECT_EQ(harness.capture().size(), 17U);
    ASSERT_TRUE(harness.resolver->waitForAsked(16));
    EXPECT_EQ(harness.monitor->reverseLookupsInFlight(), 16U);

    harness.resolver->release();
    ASSERT_TRUE(waitUntil([&] { return harness.monitor->reverseLookupsInFlight() == 0; }));
    EXPECT_EQ(harness.resolver->asked().size(), 16U);
    harness.capture();
    ASSERT_TRUE(waitUntil([&] { return harness.monitor->reverseLookupsInFlight() == 0; }));
    EXPECT_EQ(harness.resolver->asked().size(), 17U);
    EXPECT_EQ(harness.resolver->asked().back(), "203.0.113.17");
}

TEST(LiveSocketCapture, RatesOverAnInjectedClock) {
    Harness harness;
    const auto record = connected(absentPid, "app", "10.1.2.3", 443);
    struct Step {
        std::string name;
        std::chrono::milliseconds after; // since the previous step
        std::vector<RawSocketRecord> records;
        std::int64_t bytesIn;
        std::int64_t bytesOut;
        double inRate;
        double outRate;
    };
    const std::vector<Step> steps = {
        {"no sockets: nothing is sampled", std::chrono::milliseconds(0), {}, 50, 50, 0, 0},
        {"first capture", std::chrono::milliseconds(1000), {record}, 100, 1000, 0, 0},
        {"0.1 s later: too soon, restarts", std::chrono::milliseconds(100), {record}, 200, 2000, 0, 0},
        {"2 s later: measured", std::chrono::milliseconds(2000), {record}, 600, 1000, 200, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        harness.now += step.after;
        harness.sampler->next = SocketSample{
            step.records, std::map<std::int32_t, ProcessByteTotals>{{absentPid, {step.bytesIn, step.bytesOut}}}};
        const auto flows = harness.capture();
        ASSERT_EQ(flows.size(), step.records.size());
        for (const BrixConnectionFlow& flow : flows) {
            EXPECT_DOUBLE_EQ(flow.bytesInPerSecond, step.inRate);
            EXPECT_DOUBLE_EQ(flow.bytesOutPerSecond, step.outRate);
            EXPECT_EQ(flow.lastSeenAt, harness.now);
        }
    }
}

TEST(LiveSocketCapture, SamplersFallBackInOrder) {
    auto unavailable = std::make_shared<FakeSampler>();
    unavailable->next = std::nullopt;
    auto fallback = std::make_shared<FakeSampler>();
    fallback->next = SocketSample{{connected(absentPid, "app", "10.1.2.3", 443)}, std::nullopt};
    Harness harness({unavailable, fallback});
    EXPECT_EQ(harness.capture().size(), 1U);
    EXPECT_EQ(unavailable->samples, 1);
    EXPECT_EQ(fallback->samples, 1);

    fallback->next = SocketSample{}; // available but nothing listed: an empty capture
    EXPECT_TRUE(harness.capture().empty());
}

// A program listening on every address has no remote end: its socket is a listening port, placed nowhere, run by
// no provider, no threat and never outbound, whatever the program's signature (this test program is unsigned).
TEST(LiveSocketCapture, AListenerOnEveryAddressIsAListeningPortAndNoDestination) {
    auto native = std::make_shared<NativeSocketSampler>();
    if (!native->sample()) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    TestSupport::TcpListener v4(AF_INET, true);
    TestSupport::TcpListener v6(AF_INET6, true);
    ASSERT_TRUE(v4.isOpen());
    // lsof names a wildcard listener "*" or its host part "0.0.0.0": both are the same listening port.
    Harness lsofLike;
    lsofLike.sampler->next = SocketSample{{{absentPid, "server", tcp, "*", 8080, "0.0.0.0", 8080, "LISTEN", inbound},
                                           {absentPid, "server", udp, "*", 5353, "*", 0, "ESTABLISHED", outbound}},
                                          std::nullopt};
    std::vector<BrixConnectionFlow> flows = lsofLike.capture();
    ASSERT_EQ(flows.size(), 2U);
    Harness harness({native});
    for (BrixConnectionFlow& flow : harness.capture()) {
        if (flow.pid == ownPid && (flow.localPort == v4.port() || (v6.isOpen() && flow.localPort == v6.port()))) {
            flows.push_back(std::move(flow));
        }
    }
    ASSERT_EQ(flows.size(), v6.isOpen() ? 4U : 3U) << "each real listener is captured once";
    for (const BrixConnectionFlow& flow : flows) {
        SCOPED_TRACE(flow.id);
        EXPECT_EQ(flow.direction, inbound);
        EXPECT_EQ(flow.geoEstimate.locationSummary() + flow.geoEstimate.providerLabel, "");
        EXPECT_EQ(flow.geoEstimate, GeoRegionEstimate{});
        EXPECT_EQ(flow.threatCategory, std::nullopt);
        if (flow.pid == ownPid) {
            EXPECT_EQ(flow.socketState, "LISTEN");
            EXPECT_EQ(flow.signature.status, SignatureTrustStatus::unsigned_);
        }
    }
    EXPECT_TRUE(harness.resolver->asked().empty() && lsofLike.resolver->asked().empty())
        << "an address that names no remote end is never looked up";
}

// A connection accepted on a port the machine listens on is inbound, whoever holds it: the server's own process,
// another process of the server, or a process whose listener this monitor cannot attribute (another user's). It is
// shown by its remote end, and is not asked about; its service label and the port tests of its threat are its
// local port's (3333, a mining pool's: this server is one), not the client's (51000). A connection that merely
// shares the port number on another address or protocol stays outbound, as does one the sampler saw this machine
// open from the listening port: those are labelled by their remote port.
TEST(LiveSocketCapture, AConnectionAcceptedOnAListeningPortIsInboundAndNotAskedAbout) {
    struct Case {
        std::string name;
        std::vector<RawSocketRecord> listeners; // records of the sample
        std::vector<ListeningEndpoint> unattributed;
        RawSocketRecord socket;
        BrixRuleDirection direction;
    };
    const auto socketOn = [](std::int32_t pid, std::string local, BrixTransportProtocol protocol = tcp,
                             bool openedHere = false) {
        return RawSocketRecord{pid,   "server",      protocol, std::move(local), 3333, "198.51.100.9",
                               51000, "ESTABLISHED", outbound, openedHere};
    };
    const RawSocketRecord wildcard{absentPid, "server", tcp, "*", 3333, "0.0.0.0", 3333, "LISTEN", inbound};
    const RawSocketRecord onAddress{absentPid,     "server", tcp,      "203.0.113.5", 3333,
                                    "203.0.113.5", 3333,     "LISTEN", inbound};
    const std::vector<Case> cases = {
        {"held by the listener's process", {wildcard}, {}, socketOn(absentPid, "203.0.113.5"), inbound},
        {"held by another process of the server", {wildcard}, {}, socketOn(absentPid - 1, "203.0.113.5"), inbound},
        {"on the listener's own address", {onAddress}, {}, socketOn(absentPid - 1, "203.0.113.5"), inbound},
        {"listener of another user", {}, {{tcp, "*", 3333}}, socketOn(absentPid - 1, "203.0.113.5"), inbound},
        {"IPv6 listener on the mapped address",
         {},
         {{tcp, "::ffff:203.0.113.5", 3333}},
         socketOn(absentPid - 1, "203.0.113.5"),
         inbound},
        {"same port on another address", {onAddress}, {}, socketOn(absentPid - 1, "203.0.113.6"), outbound},
        {"same port of another protocol", {wildcard}, {}, socketOn(absentPid - 1, "203.0.113.5", udp), outbound},
        {"opened here from the listening port",
         {wildcard},
         {},
         socketOn(absentPid, "203.0.113.5", tcp, true),
         outbound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        std::vector<RawSocketRecord> records = c.listeners;
        records.push_back(c.socket);
        harness.sampler->next = SocketSample{records, std::nullopt, c.unattributed};
        const auto flows = harness.capture();
        ASSERT_EQ(flows.size(), records.size());
        const BrixConnectionFlow& flow = flows.back();
        EXPECT_EQ(flow.remoteIP, "198.51.100.9");
        EXPECT_EQ(flow.remotePort, 51000);
        EXPECT_EQ(flow.socketState, "ESTABLISHED");
        if (c.direction == inbound) {
            EXPECT_EQ(flow.id, std::to_string(c.socket.pid) + "|tcp|inbound|198.51.100.9:51000|3333");
            EXPECT_EQ(flow.threatCategory, TelemetryThreatCategory::cryptoMiner);
            EXPECT_EQ(flow.serviceLabel, "Stratum");
            EXPECT_EQ(flow.verdict.kind, ConnectionVerdict::Case::allowed);
        } else {
            EXPECT_EQ(rawValue(flow.direction), "outbound");
            EXPECT_EQ(flow.threatCategory, std::nullopt);
            EXPECT_EQ(flow.serviceLabel, c.socket.transportProtocol == udp ? "UDP/51000" : "TCP/51000");
            EXPECT_EQ(flow.verdict.kind, ConnectionVerdict::Case::pendingPrompt);
        }
        EXPECT_NE(flow.geoEstimate.regionCode, "");
        for (const BrixConnectionFlow& listener : flows) {
            if (listener.socketState == "LISTEN") {
                EXPECT_EQ(listener.threatCategory, std::nullopt) << listener.id;
            }
        }
    }
}

// The same with real sockets: a server on a loopback port hands the connection it accepted to a child process,
// as a forking server does; the client end is the outbound one, for this process and for the child that inherited
// it too (a socket several processes hold is listed for each, judged by each one's rules).
TEST(LiveSocketCapture, AConnectionAcceptedByAnotherProcessOfTheServerIsInbound) {
    auto native = std::make_shared<NativeSocketSampler>();
    if (!native->sample()) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    const TestSupport::TcpListener listener;
    ASSERT_TRUE(listener.isOpen());
    const int client = listener.connectClient();
    ASSERT_GE(client, 0);
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
    const std::int64_t clientPort = ntohs(local.sin_port);
    int ready[2];
    int stop[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The accepted connection and the client end stay open here until told to stop.
        ::close(listener.fd());
        ::close(stop[1]);
        ::close(ready[0]);
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(stop[0], &byte, 1);
        ::_exit(0);
    }
    ::close(accepted);
    char byte = 0;
    const bool childReady = ::read(ready[0], &byte, 1) == 1;

    Harness harness({native});
    std::vector<BrixConnectionFlow> mine;
    if (childReady) {
        for (BrixConnectionFlow& flow : harness.capture()) {
            if ((flow.pid == child || flow.pid == ownPid) &&
                (flow.localPort == listener.port() || flow.localPort == clientPort)) {
                mine.push_back(std::move(flow));
            }
        }
    }
    ::close(stop[1]);
    ::waitpid(child, nullptr, 0);
    ::close(client);
    for (const int fd : {ready[0], ready[1], stop[0]}) {
        ::close(fd);
    }
    ASSERT_TRUE(childReady);
    const std::string port = std::to_string(listener.port());
    std::set<std::string> ids;
    for (const BrixConnectionFlow& flow : mine) {
        ids.insert(flow.id);
        if (flow.direction == inbound) {
            EXPECT_EQ(flow.threatCategory, std::nullopt) << flow.id;
        }
        if (flow.socketState == "LISTEN") {
            EXPECT_EQ(flow.geoEstimate.regionCode + flow.geoEstimate.providerLabel, "") << flow.id;
        }
    }
    EXPECT_EQ(ids, (std::set<std::string>{
                       std::to_string(ownPid) + "|tcp|inbound|127.0.0.1:" + port + "|" + port,
                       std::to_string(child) + "|tcp|inbound|127.0.0.1:" + std::to_string(clientPort) + "|" + port,
                       std::to_string(ownPid) + "|tcp|outbound|127.0.0.1:" + port + "|" + std::to_string(clientPort),
                       std::to_string(child) + "|tcp|outbound|127.0.0.1:" + port + "|" + std::to_string(clientPort),
                   }));
}

// A client chooses its own port. One that connects to a server from a mining pool's port (45700, inside the
// ephemeral range too, where any client may get it by chance) does not make the server's connection a miner's: an
// accepted connection's service label and the port tests of its threat are those of the local port it arrived on.
// It belongs to that listening port; only the listener itself is a listening port, however many connections it
// accepted.
TEST(LiveSocketCapture, AnAcceptedConnectionIsLabelledByTheLocalPortItArrivedOn) {
    auto native = std::make_shared<NativeSocketSampler>();
    if (!native->sample()) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    // A listener on a port no threat test flags (the kernel's pick may be one of the pools' ports).
    std::unique_ptr<TestSupport::TcpListener> listener;
    while (!listener || CIDRAndGeoEngine::detectThreat(CIDRAndGeoEngine::DestinationThreatFacts{}, listener->port(),
                                                       SignatureTrustStatus::unknown)) {
        listener = std::make_unique<TestSupport::TcpListener>();
        ASSERT_TRUE(listener->isOpen());
    }
    // The client bound to a pool's port before it connects: the first of them free on this machine.
    int chosen = -1;
    std::int64_t chosenPort = 0;
    for (const std::uint16_t port : {45700, 3333, 3334, 4444, 14433, 14444}) {
        chosen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in local = TestSupport::ipv4Address("127.0.0.1", port);
        if (chosen >= 0 && ::bind(chosen, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
            chosenPort = port;
            break;
        }
        ::close(chosen);
        chosen = -1;
    }
    if (chosen < 0) {
        GTEST_SKIP() << "every mining pool port is taken on this machine";
    }
    const sockaddr_in server = TestSupport::ipv4Address("127.0.0.1", listener->port());
    ASSERT_EQ(::connect(chosen, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    std::vector<int> open = {chosen, listener->connectClient(), listener->connectClient()};
    for (int count = 0; count < 3; ++count) {
        open.push_back(listener->accept());
    }
    Harness harness({native});
    std::vector<BrixConnectionFlow> mine;
    for (BrixConnectionFlow& flow : harness.capture()) {
        if (flow.pid == ownPid && (flow.localPort == listener->port() || flow.remotePort == listener->port())) {
            mine.push_back(std::move(flow));
        }
    }
    for (const int fd : open) {
        ::close(fd);
    }
    ASSERT_TRUE(std::none_of(open.begin(), open.end(), [](int fd) { return fd < 0; }));

    const std::string listenerPort = std::to_string(listener->port());
    std::size_t listening = 0;
    std::set<std::int64_t> acceptedFrom;
    for (const BrixConnectionFlow& flow : mine) {
        SCOPED_TRACE(flow.id);
        EXPECT_EQ(flow.threatCategory, std::nullopt);
        if (flow.isListeningPort()) {
            ++listening;
            EXPECT_EQ(flow.socketState, "LISTEN");
            EXPECT_EQ(flow.localPort, listener->port());
        } else if (flow.isAcceptedConnection()) {
            acceptedFrom.insert(flow.remotePort.value_or(0));
            EXPECT_EQ(flow.localPort, listener->port());
            EXPECT_EQ(flow.remoteIP, "127.0.0.1");
            EXPECT_EQ(flow.serviceLabel, "TCP/" + listenerPort);
        } else { // a client end of this process: labelled by the server's port it went to
            EXPECT_EQ(flow.remotePort, listener->port());
            EXPECT_EQ(flow.serviceLabel, "TCP/" + listenerPort);
        }
    }
    EXPECT_EQ(listening, 1U);
    EXPECT_EQ(acceptedFrom.size(), 3U);
    EXPECT_TRUE(acceptedFrom.contains(chosenPort));
    EXPECT_EQ(mine.size(), 7U); // the listener, three accepted connections, three client ends
}

// The same labelling over the records of a sample: the local port's tests for a connection accepted here (a pool's
// port, a cleartext one towards a client on the internet, a service's name), the client's port never; a connection
// that only shares the port number, on an address the machine does not listen on, is outbound and labelled by its
// remote port.
TEST(LiveSocketCapture, AnAcceptedConnectionIsLabelledByItsLocalPortAndItsClientsAddress) {
    struct Case {
        std::string name;
        std::string local; // the connection's local address; the listener takes 203.0.113.5 only
        std::int64_t localPort;
        std::string client;
        std::int64_t clientPort;
        std::optional<TelemetryThreatCategory> threat;
        std::string service;
    };
    const std::vector<Case> cases = {
        {"client on a pool's port", "203.0.113.5", 8080, "198.51.100.9", 45700, std::nullopt, "HTTP-Alt"},
        {"client on a cleartext port", "203.0.113.5", 8080, "198.51.100.9", 23, std::nullopt, "HTTP-Alt"},
        {"server on a pool's port", "203.0.113.5", 3333, "198.51.100.9", 51000, TelemetryThreatCategory::cryptoMiner,
         "Stratum"},
        {"cleartext server, client on the internet", "203.0.113.5", 23, "198.51.100.9", 51000,
         TelemetryThreatCategory::riskyPort, "Telnet"},
        {"cleartext server, client on the local network", "203.0.113.5", 23, "192.168.1.9", 51000, std::nullopt,
         "Telnet"},
        {"outbound from the same port number", "203.0.113.6", 8080, "198.51.100.9", 45700,
         TelemetryThreatCategory::cryptoMiner, "TCP/45700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        const RawSocketRecord listener{absentPid,     "server",    tcp,      "203.0.113.5", c.localPort,
                                       "203.0.113.5", c.localPort, "LISTEN", inbound};
        const RawSocketRecord socket{absentPid, "server",     tcp,           c.local, c.localPort,
                                     c.client,  c.clientPort, "ESTABLISHED", outbound};
        harness.sampler->next = SocketSample{{listener, socket}, std::nullopt};
        const auto flows = harness.capture();
        ASSERT_EQ(flows.size(), 2U);
        EXPECT_EQ(flows.back().direction, c.local == "203.0.113.5" ? inbound : outbound);
        EXPECT_EQ(flows.back().threatCategory, c.threat);
        EXPECT_EQ(flows.back().serviceLabel, c.service);
        EXPECT_EQ(flows.front().threatCategory, std::nullopt) << "a listening port is no destination";
    }
}

namespace {

// A cgroup named like the scope a desktop starts an application in, made as root in a hierarchy of this machine
// (the unified one, else systemd's); empty when this machine does not let the test make one.
struct SpoofedScope {
    fs::path parent;
    fs::path scope;
    explicit SpoofedScope(const std::string& unitName) {
        for (const char* root : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup/systemd", "/sys/fs/cgroup"}) {
            std::error_code error;
            const fs::path candidate = fs::path(root) / ("harbrix-test-" + std::to_string(::getpid()));
            if (fs::exists(fs::path(root) / "cgroup.procs", error) && fs::create_directory(candidate, error) &&
                fs::create_directory(candidate / unitName, error)) {
                parent = candidate;
                scope = candidate / unitName;
                return;
            }
            fs::remove(candidate, error);
        }
    }
    ~SpoofedScope() {
        std::error_code error;
        fs::remove(scope, error);
        fs::remove(parent, error);
    }
    bool move(pid_t pid) const {
        std::ofstream(scope / "cgroup.procs") << pid << "\n";
        std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find(scope.filename().string()) != std::string::npos;
    }
};

} // namespace

// Any program can be started in a scope named after an application. It is not that application: it is shown by its
// executable's name, a rule made for the real one does not match it, and it is recorded by its own path.
TEST(LiveSocketCapture, AProgramInAScopeNamedAfterAnApplicationIsNotThatApplication) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a cgroup needs root";
    }
    auto native = std::make_shared<NativeSocketSampler>();
    if (!native->sample()) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    SpoofedScope scope("app-notes-666.scope");
    if (scope.scope.empty()) {
        GTEST_SKIP() << "no writable cgroup hierarchy here";
    }
    const TestSupport::TcpListener listener;
    ASSERT_TRUE(listener.isOpen());
    int ready[2];
    int stop[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A real process of this program's executable holding one connection until told to stop; it tells the
        // connection's own port.
        ::close(stop[1]);
        ::close(ready[0]);
        const int client = listener.connectClient();
        sockaddr_in own{};
        socklen_t ownLength = sizeof own;
        const std::uint16_t port =
            client >= 0 && ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0
                ? ntohs(own.sin_port)
                : 0;
        (void)!::write(ready[1], &port, sizeof port);
        char byte = 0;
        (void)!::read(stop[0], &byte, 1);
        ::_exit(0);
    }
    std::uint16_t clientPort = 0;
    ASSERT_EQ(::read(ready[0], &clientPort, sizeof clientPort), static_cast<ssize_t>(sizeof clientPort));
    const char connected = clientPort != 0 ? 1 : 0;
    const bool moved = scope.move(child);

    Harness harness({native});
    std::ofstream(harness.applicationsFolder.path() / "notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Notes\nIcon=notes\nExec=/usr/bin/notes-app %U\n";
    BrixRule allowNotes;
    allowNotes.id = JelkUUID::random();
    allowNotes.name = "Allow Notes → Any Server";
    allowNotes.processPattern = "notes-app";
    allowNotes.executablePath = "/usr/bin/notes-app";
    allowNotes.bundleIdentifier = "notes";
    allowNotes.action = BrixRuleAction::allow;
    harness.settings.operationMode = FirewallOperationMode::silentDeny;
    std::vector<BrixConnectionFlow> mine;
    if (moved && connected == 1) {
        // The child also holds every socket it inherited (the listener, and any connection an earlier test of
        // this process left open, which may even lead to a port the listener has now), which a capture may put to
        // its name: only its own connection counts.
        for (BrixConnectionFlow& flow : harness.capture({BrixRule::make(allowNotes)})) {
            if (flow.pid == child && flow.remotePort == listener.port() && flow.localPort == clientPort) {
                mine.push_back(std::move(flow));
            }
        }
    }
    ::close(stop[1]);
    ::waitpid(child, nullptr, 0);
    for (const int fd : {ready[0], ready[1], stop[0]}) {
        ::close(fd);
    }
    if (!moved) {
        GTEST_SKIP() << "this machine did not move the process into the scope";
    }
    ASSERT_EQ(connected, 1);
    ASSERT_EQ(mine.size(), 1U);
    const BrixConnectionFlow& flow = mine.front();
    const fs::path executable = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(flow.displayName, executable.filename().string()); // never "Notes": the alert, list and audit say so
    EXPECT_EQ(flow.bundleIdentifier, "");
    EXPECT_EQ(flow.executablePath, executable.string());
    EXPECT_NE(flow.verdict.kind, ConnectionVerdict::Case::allowed);
    EXPECT_NE(flow.verdict.matchedRuleID(), allowNotes.id);
}

// A scope names the process's application only when the application's entry runs the process's executable; a
// command typed in a terminal runs in the terminal's scope and is the application its own executable is, if any.
TEST(LiveSocketCapture, AScopeNamesAProcessOnlyWhenItsEntryRunsTheExecutable) {
    const fs::path executable = fs::read_symlink("/proc/self/exe");
    const std::string notes = "[Desktop Entry]\nType=Application\nName=Notes\nExec=";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries; // file, contents
        std::string displayName;
        std::string bundleIdentifier;
    };
    const std::vector<Case> cases = {
        {"a scope named after another program's application",
         {{"notes.desktop", notes + "/usr/bin/notes-app %U\n"}},
         executable.filename().string(),
         ""},
        {"a scope of an application whose entry runs the executable",
         {{"notes.desktop", notes + executable.string() + "\n"}},
         "Notes",
         "notes"},
        {"a terminal's scope, the executable another entry's program",
         {{"notes.desktop", notes + "/usr/bin/notes-app\n"},
          {"tester.desktop", "[Desktop Entry]\nType=Application\nName=Tester\nExec=" + executable.string() + "\n"}},
         "Tester",
         "tester"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryDirectory folder;
        fs::create_directories(folder.path() / "applications");
        fs::create_directories(folder.path() / "proc" / std::to_string(ownPid));
        for (const auto& [file, contents] : c.entries) {
            std::ofstream(folder.path() / "applications" / file) << contents;
        }
        std::ofstream(folder.path() / "proc" / std::to_string(ownPid) / "cgroup")
            << "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-notes-666.scope\n";
        Harness harness({}, std::make_shared<DesktopApplicationIndex>(
                                std::vector<fs::path>{folder.path() / "applications"}, folder.path() / "proc"));
        harness.sampler->next = SocketSample{{connected(ownPid, "tests", "10.1.2.3", 443)}, std::nullopt};
        const auto flows = harness.capture();
        ASSERT_EQ(flows.size(), 1U);
        EXPECT_EQ(flows[0].displayName, c.displayName);
        EXPECT_EQ(flows[0].bundleIdentifier, c.bundleIdentifier);
        EXPECT_EQ(flows[0].processName, "tests");
    }
}

namespace {

// Runs `body` on a thread in a network namespace of its own, with loopback up and a link holding 10.9.9.1, 10.9.9.2
// and 10.9.9.3 (all this machine's: a dummy link where the kernel has them, else one end of a veth pair); sockets
// made and sampled on that thread stay in it. The reason it could not, when this machine does not allow it.
std::optional<std::string> inPrivateNetwork(const std::function<void()>& body) {
    const fs::path ip = "/usr/sbin/ip";
    if (::geteuid() != 0 || !fs::exists(ip)) {
        return "making a network namespace needs root and the ip tool";
    }
    std::optional<std::string> skipped;
    std::thread scenario([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skipped = "cannot make a network namespace";
            return;
        }
        const auto run = [&ip](const std::vector<std::string>& arguments) {
            return JelkProcessRunner::run({.executable = ip, .arguments = arguments}).exitCode == 0;
        };
        if (!run({"link", "add", "hx0", "type", "dummy"}) &&
            !(run({"link", "add", "hx0", "type", "veth", "peer", "name", "hx0p"}) &&
              run({"link", "set", "hx0p", "up"}))) {
            skipped = "the kernel offers neither dummy nor veth links";
            return;
        }
        for (const std::vector<std::string>& arguments :
             std::vector<std::vector<std::string>>{{"link", "set", "lo", "up"},
                                                   {"addr", "add", "10.9.9.1/24", "dev", "hx0"},
                                                   {"addr", "add", "10.9.9.2/24", "dev", "hx0"},
                                                   {"addr", "add", "10.9.9.3/24", "dev", "hx0"},
                                                   {"link", "set", "hx0", "up"}}) {
            if (!run(arguments)) {
                skipped = "cannot set up the namespace's links";
                return;
            }
        }
        body();
    });
    scenario.join();
    return skipped;
}

// A TCP socket bound to `host`:`port` (any port when 0) with SO_REUSEPORT, listening when asked; its port.
int boundSocket(const char* host, std::uint16_t port, bool listening, std::uint16_t* boundPort = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address = TestSupport::ipv4Address(host, port);
    socklen_t length = sizeof address;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listening && ::listen(fd, 8) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    if (boundPort != nullptr) {
        *boundPort = ntohs(address.sin_port);
    }
    return fd;
}

bool connectTo(int fd, const char* host, std::uint16_t port) {
    const sockaddr_in address = TestSupport::ipv4Address(host, port);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

// A program listens on 0.0.0.0:P and connects out from P with a second socket to a mining pool's port. That is no
// connection made to this machine: it is shown and judged by its remote end. One the capture saw the program open
// (bound before it connected) is outbound, asked about like any, and labelled by the pool's port; one made between
// two captures is judged by that end too, so a rule blocking it applies. Nothing in the socket tables tells that one
// from a connection a client made to P from port 3333, so it is labelled as such a one is: by P, since a client
// chooses its own port (and would choose a label with it). A client that connected to P is still an accepted
// connection: inbound, shown by the client's end, not asked about.
TEST(LiveSocketCapture, AConnectionMadeFromAListeningPortIsJudgedByItsRemoteEnd) {
    BrixRule denyPool;
    denyPool.id = JelkUUID::random();
    denyPool.name = "Deny the pool";
    denyPool.processPattern = "*";
    denyPool.endpointScope = BrixEndpointScope::exactHost("10.9.9.2");
    denyPool.action = BrixRuleAction::deny;

    std::vector<BrixConnectionFlow> withoutRules;
    std::vector<BrixConnectionFlow> withRule;
    std::uint16_t port = 0;
    std::uint16_t clientPort = 0;
    const auto skipped = inPrivateNetwork([&] {
        std::vector<int> open;
        const auto keep = [&open](int fd) {
            open.push_back(fd);
            return fd;
        };
        const int pool = keep(boundSocket("10.9.9.2", 3333, true));
        const int otherPool = keep(boundSocket("10.9.9.2", 4444, true));
        const int listener = keep(boundSocket("0.0.0.0", 0, true, &port));
        auto native = std::make_shared<NativeSocketSampler>();
        Harness harness({native});
        // Bound to the listening port while a capture looks, then connected out.
        const int seenOpening = keep(boundSocket("0.0.0.0", port, false));
        harness.capture();
        const int unseen = keep(boundSocket("0.0.0.0", port, false));
        const int client = keep(boundSocket("10.9.9.3", 0, false, &clientPort));
        ASSERT_TRUE(pool >= 0 && otherPool >= 0 && listener >= 0 && seenOpening >= 0 && unseen >= 0 && client >= 0);
        ASSERT_TRUE(connectTo(seenOpening, "10.9.9.2", 4444));
        ASSERT_TRUE(connectTo(unseen, "10.9.9.2", 3333));
        ASSERT_TRUE(connectTo(client, "10.9.9.1", port));
        for (const int server : {pool, otherPool, listener}) {
            keep(::accept4(server, nullptr, nullptr, SOCK_CLOEXEC));
        }
        for (auto [rules, flows] : {std::pair(std::vector<BrixRule>{}, &withoutRules),
                                    std::pair(std::vector<BrixRule>{BrixRule::make(denyPool)}, &withRule)}) {
            for (BrixConnectionFlow& flow : harness.capture(rules)) {
                if (flow.pid == ownPid && flow.localPort == port && flow.socketState != "LISTEN") {
                    flows->push_back(std::move(flow));
                }
            }
        }
        for (const int fd : open) {
            ::close(fd);
        }
    });
    if (skipped) {
        GTEST_SKIP() << *skipped;
    }
    const auto byRemotePort = [](std::vector<BrixConnectionFlow>& flows) {
        std::map<std::int64_t, BrixConnectionFlow> found;
        for (BrixConnectionFlow& flow : flows) {
            found[flow.remotePort.value_or(0)] = std::move(flow);
        }
        return found;
    };
    std::map<std::int64_t, BrixConnectionFlow> plain = byRemotePort(withoutRules);
    std::map<std::int64_t, BrixConnectionFlow> ruled = byRemotePort(withRule);
    ASSERT_EQ(plain.size(), 3U);
    ASSERT_EQ(ruled.size(), 3U);
    struct Expected {
        std::int64_t remotePort;
        std::string remoteIP;
        BrixRuleDirection direction;
        std::optional<TelemetryThreatCategory> threat;
        ConnectionVerdict::Case withoutRules;
        ConnectionVerdict::Case withRule;
    };
    const std::vector<Expected> expected = {
        {4444, "10.9.9.2", outbound, TelemetryThreatCategory::cryptoMiner, ConnectionVerdict::Case::pendingPrompt,
         ConnectionVerdict::Case::denied},
        {3333, "10.9.9.2", inbound, std::nullopt, ConnectionVerdict::Case::allowed, ConnectionVerdict::Case::denied},
        {clientPort, "10.9.9.3", inbound, std::nullopt, ConnectionVerdict::Case::allowed,
         ConnectionVerdict::Case::allowed},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.remotePort);
        ASSERT_TRUE(plain.contains(e.remotePort) && ruled.contains(e.remotePort));
        const BrixConnectionFlow& flow = plain[e.remotePort];
        EXPECT_EQ(flow.remoteIP, e.remoteIP);
        EXPECT_EQ(flow.direction, e.direction);
        EXPECT_EQ(flow.socketState, "ESTABLISHED");
        EXPECT_EQ(flow.threatCategory, e.threat);
        EXPECT_EQ(flow.serviceLabel, e.direction == outbound ? "Stratum" : "TCP/" + std::to_string(port));
        EXPECT_EQ(flow.verdict.kind, e.withoutRules);
        EXPECT_EQ(ruled[e.remotePort].verdict.kind, e.withRule);
        if (e.withRule == ConnectionVerdict::Case::denied) {
            EXPECT_EQ(ruled[e.remotePort].verdict.matchedRuleID(), denyPool.id);
        }
    }
}
