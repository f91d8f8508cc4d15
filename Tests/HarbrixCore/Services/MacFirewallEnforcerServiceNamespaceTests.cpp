// The enforcer and the real privileged helper against the real kernel, inside two network namespaces joined by a
// veth pair: "guarded" (where the helper installs its tables) at 192.0.2.1 and "peer" at 192.0.2.2. Needs root;
// the system's own rule set and files are never touched (the helper's files go to a temporary folder).

#include "HarbrixCore/Engine/BrixKernelTruth.h"
#include "HarbrixCore/Engine/PFAnchorGenerator.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/TemporaryHome.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* ipTool = "/usr/sbin/ip";
constexpr const char* guardedAddress = "192.0.2.1";
constexpr const char* peerAddress = "192.0.2.2";

// Arguments go as a list, one element per word. The exit code is left to the caller: SetUp checks
// it, while TearDown ignores it.
JelkProcessResult runIP(std::vector<std::string> arguments) {
    return JelkProcessRunner::run({.executable = ipTool, .arguments = std::move(arguments)});
}

// Runs `body` on a thread that has joined the named network namespace; sockets it makes stay in that namespace.
template <typename Body> auto inNamespace(const std::string& name, Body body) -> decltype(body()) {
    // Value-initialised, so a thread that cannot join the namespace still leaves a defined result,
    // for example false for connects(). `body` must therefore return a value of a
    // default-constructible type.
    decltype(body()) result{};
    // setns() with CLONE_NEWNET moves only the calling thread. A short-lived thread makes the
    // switch, so the test's own thread never leaves its namespace and nothing has to be switched
    // back.
    std::thread worker([&] {
        // `ip netns add` leaves a handle under /run/netns for each named namespace; opening it
        // gives the descriptor setns() needs.
        const int handle = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (handle < 0 || ::setns(handle, CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "cannot join namespace " << name;
            if (handle >= 0) {
                ::close(handle);
            }
            return;
        }
        ::close(handle);
        result = body();
    });
    // The thread writes to `result` and uses `body` by reference, so it must end before this
    // function returns.
    worker.join();
    return result;
}

// A TCP listener bound to every address of its namespace on a port the kernel chose. Connections complete in the
// kernel's backlog; nothing accepts them.
struct Listener {
    // -1 means no socket is held, and the destructor then closes nothing.
    int descriptor = -1;
    std::uint16_t port = 0;
    Listener() = default;
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // reused for another file.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
};

// The port stays open only as long as the returned object lives, so a test must keep it in a
// variable until its last connection check.
std::unique_ptr<Listener> listenIn(const std::string& name) {
    auto listener = std::make_unique<Listener>();
    listener->descriptor = inNamespace(name, [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which makes bind() pick a free one; getsockname() below reads back
        // which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        // Each successful connects() leaves an unaccepted connection in the backlog, so 64 must
        // stay above the number made to one listener. The longest test here makes nine to its
        // `other` port.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
            ADD_FAILURE() << "cannot listen";
        }
        return fd;
    });
    // This runs on the test's own thread: a socket stays tied to the namespace it was made in,
    // whichever thread uses it.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener->descriptor, reinterpret_cast<sockaddr*>(&bound), &length);
    listener->port = ntohs(bound.sin_port);
    return listener;
}

// Whether a TCP connection from the namespace to address:port completes within one second.
bool connects(const std::string& name, const char* address, std::uint16_t port) {
    return inNamespace(name, [&] {
        // Non-blocking, because a dropped SYN gets no answer and a blocking connect() would keep
        // retrying far beyond the one second allowed here.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &target.sin_addr);
        bool connected = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            // POLLOUT is reported when the attempt ends, whether it succeeded or failed, so
            // SO_ERROR has to tell the two apart: 0 means connected, ECONNREFUSED means nothing
            // listened.
            pollfd waiting{fd, POLLOUT, 0};
            // A timeout returns 0 and leaves `connected` false, so each silently dropped
            // connection costs a test the full second. False does not tell a drop from a refusal,
            // which is why the tests also check that the same port connects without the rule.
            if (::poll(&waiting, 1, 1000) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                connected = error == 0;
            }
        }
        ::close(fd);
        return connected;
    });
}

// Runs the helper inside the guarded namespace with its files in the test's folder, whatever the enforcer asks.
class NamespaceRunner final : public JelkProcessRunning {
public:
    NamespaceRunner(std::string name, fs::path folder) : name_(std::move(name)), folder_(std::move(folder)) {}

    JelkProcessResult run(const JelkProcessRequest& request) override {
        // Any other program runs as requested, in the namespace of the test itself.
        if (request.executable != fs::path(HARBRIX_HELPER_PATH)) {
            return JelkProcessRunner::run(request);
        }
        // Working on a copy keeps the request's remaining fields as the caller set them.
        JelkProcessRequest wrapped = request;
        wrapped.executable = ipTool;
        // The helper becomes an argument of ip, followed by its own arguments: `alf-set
        // --block-all on` runs as `ip netns exec <name> <helper> alf-set --block-all on`.
        wrapped.arguments = {"netns", "exec", name_, HARBRIX_HELPER_PATH};
        wrapped.arguments.insert(wrapped.arguments.end(), request.arguments.begin(), request.arguments.end());
        // This replaces any environment the request carried. The anchor path must equal the
        // fixture's anchorFile(), because the enforcer is configured with that path and the tests
        // look for the file there.
        wrapped.environment = std::map<std::string, std::string>{
            {"HARBRIX_HELPER_ANCHOR_FILE", (folder_ / "pf.anchors" / "com.quillmoss.harbrix").string()},
            {"HARBRIX_HELPER_ALF_STATE_FILE", (folder_ / "harbrix" / "alf.json").string()},
        };
        return JelkProcessRunner::run(wrapped);
    }

private:
    std::string name_;
    fs::path folder_;
};

// Every test gets a fresh pair of namespaces, a fresh temporary folder and its own enforcer, so no
// table or file carries over from one test to the next.
class EnforcerInNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to create network namespaces (CI runs these tests as root)";
        }
        if (::access(ipTool, X_OK) != 0 || ::access(MacFirewallEnforcerService::nftPath, X_OK) != 0) {
            GTEST_SKIP() << "needs iproute2 and nftables (scripts/setup.sh installs them)";
        }
        // The process id keeps parallel test processes apart and the serial keeps tests within one
        // process apart. The prefixes are short because Linux limits an interface name to 15
        // characters: `hg4194304x0` takes 11.
        static int serial = 0;
        const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(serial++);
        guarded = "hbxg" + tag;
        peer = "hbxp" + tag;
        const std::string guardedLink = "hg" + tag;
        const std::string peerLink = "hp" + tag;
        if (runIP({"netns", "add", guarded}).exitCode != 0) {
            GTEST_SKIP() << "cannot create a network namespace here";
        }
        // Recorded right after creation, so TearDown removes the namespace even if a later
        // assertion leaves SetUp early. Failing to create the first one skips the test; once that
        // has worked, failing on the second is an error.
        created.push_back(guarded);
        ASSERT_EQ(runIP({"netns", "add", peer}).exitCode, 0);
        created.push_back(peer);
        // The link must exist before its ends can be given addresses. Both ends are created
        // directly inside their namespaces, so the host's own never shows them. The /24 gives each
        // side a route to the other, and lo is raised because it starts down in a new namespace.
        const std::vector<std::vector<std::string>> setup = {
            {"link", "add", guardedLink, "netns", guarded, "type", "veth", "peer", "name", peerLink, "netns", peer},
            {"-n", guarded, "address", "add", std::string(guardedAddress) + "/24", "dev", guardedLink},
            {"-n", peer, "address", "add", std::string(peerAddress) + "/24", "dev", peerLink},
            {"-n", guarded, "link", "set", guardedLink, "up"},
            {"-n", peer, "link", "set", peerLink, "up"},
            {"-n", guarded, "link", "set", "lo", "up"},
            {"-n", peer, "link", "set", "lo", "up"},
        };
        for (const auto& arguments : setup) {
            const auto result = runIP(arguments);
            ASSERT_EQ(result.exitCode, 0) << result.stderrString();
        }
        enforcer = std::make_unique<MacFirewallEnforcerService>(MacFirewallEnforcerService::Configuration{
            .helperPath = HARBRIX_HELPER_PATH,
            .anchorFilePath = anchorFile(),
            .runner = std::make_shared<NamespaceRunner>(guarded, folder.path()),
            .runsAsRoot = true});
    }

    void TearDown() override {
        // Deleting a namespace also removes its veth end and its nftables tables, so a test that
        // stopped halfway needs no flush. Listeners are locals of the test body and are already
        // closed by now.
        for (const auto& name : created) {
            runIP({"netns", "del", name});
        }
    }

    // The helper with an argument vector of the test's choosing (for settings the enforcer does not offer).
    void runHelper(std::vector<std::string> arguments) {
        NamespaceRunner runner(guarded, folder.path());
        const auto result = runner.run({.executable = HARBRIX_HELPER_PATH, .arguments = std::move(arguments)});
        // A failed assertion returns from this function only; the calling test is marked as failed
        // but carries on.
        ASSERT_EQ(result.exitCode, 0) << result.stderrString();
    }

    fs::path anchorFile() const { return folder.path() / "pf.anchors" / "com.quillmoss.harbrix"; }

    TestSupport::TemporaryDirectory folder;
    std::string guarded;
    std::string peer;
    std::vector<std::string> created;
    std::unique_ptr<MacFirewallEnforcerService> enforcer;
};

// Each call makes a new random id, so a test that later refers to the rule by id must keep the
// object it compiled.
BrixRule outboundDeny(const std::string& cidr, std::uint16_t port) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = "Block the peer's service";
    rule.action = BrixRuleAction::deny;
    rule.direction = BrixRuleDirection::outbound;
    rule.endpointScope = BrixEndpointScope::cidr(cidr);
    rule.portScope = BrixPortScope::exact(port);
    rule.transportProtocol = BrixTransportProtocol::tcp;
    return rule;
}

TEST_F(EnforcerInNamespaces, AppliedDenyRuleBlocksItsPortUntilFlushed) {
    const auto service = listenIn(peer);
    // The control: a second port on the same host shows that a failed connection comes from the
    // rule and not from a broken link.
    const auto other = listenIn(peer);
    // Establishes that the port is reachable before the rule, without which the failure expected
    // below would prove nothing.
    ASSERT_TRUE(connects(guarded, peerAddress, service->port));

    const auto compiled = PFAnchorGenerator::compile({outboundDeny(std::string(peerAddress) + "/32", service->port)},
                                                     FirewallOperationMode::alert, {}, jelk::systemNow());
    ASSERT_EQ(compiled.blockRuleCount, 1);
    enforcer->applyPFAnchor(compiled);
    EXPECT_FALSE(connects(guarded, peerAddress, service->port));
    EXPECT_TRUE(connects(guarded, peerAddress, other->port)) << "only the rule's port is blocked";
    const PFAnchorStatus loaded = enforcer->inspectPFAnchorStatus(compiled);
    EXPECT_TRUE(loaded.isPFEnabled);
    EXPECT_EQ(loaded.loadedRuleCount, 1);
    struct stat info {};
    ASSERT_EQ(::stat(anchorFile().c_str(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so any of those
    // would fail the comparison too.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(JelkFileIO::readFile(anchorFile()), compiled.rulesetText);

    enforcer->flushPFAnchor();
    EXPECT_TRUE(connects(guarded, peerAddress, service->port));
    EXPECT_FALSE(enforcer->inspectPFAnchorStatus(compiled).isPFEnabled);
    EXPECT_FALSE(fs::exists(anchorFile()));
    // Flushing what is not loaded succeeds too.
    EXPECT_NO_THROW(enforcer->flushPFAnchor());
}

// "Enforced" only while the kernel's table holds the anchor's drops as loaded: a table emptied from outside, one
// given an accept ahead of the drops, or one made dormant, still exists and its file still matches the rules, yet it
// enforces nothing. In every state the truth told of one connection is what the kernel does with it.
TEST_F(EnforcerInNamespaces, EnforcedOnlyWhileTheTableHoldsTheAnchorsDrops) {
    const auto service = listenIn(peer);
    const auto other = listenIn(peer);
    BrixRule rule = outboundDeny(std::string(peerAddress) + "/32", service->port);
    const auto compiled = PFAnchorGenerator::compile({rule}, FirewallOperationMode::alert, {}, jelk::systemNow());
    // Runs nft directly in the guarded namespace, so the enforcer is not told of the change and
    // has to find it by inspecting the table.
    const auto nftInGuarded = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"netns", "exec", guarded, MacFirewallEnforcerService::nftPath});
        const auto result = runIP(std::move(arguments));
        ASSERT_EQ(result.exitCode, 0) << result.stderrString();
    };
    // A blocked connection to the rule's port, and one to another port of the same host.
    const auto flowTo = [&](std::uint16_t port) {
        // Only a description; no such connection is opened. Both ports get the same denied verdict
        // and rule id, so the differing answers expected below can come only from the port.
        BrixConnectionFlow flow;
        flow.transportProtocol = BrixTransportProtocol::tcp;
        flow.localAddress = guardedAddress;
        flow.localPort = 40000;
        flow.remoteIP = peerAddress;
        flow.remotePort = port;
        flow.socketState = "ESTABLISHED";
        flow.verdict = ConnectionVerdict::denied(rule.id, rule.name);
        return flow;
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        BrixKernelTableState expected;
        // Kept apart from `expected` because an altered table may or may not still block the port;
        // the steps cover both.
        bool ruleBlocks; // the kernel drops the rule's port
    };
    // The order matters, since each step starts from the state the one before left. Applying again
    // after an alteration also shows that the enforcer restores a table that was changed from
    // outside.
    const Step steps[] = {
        {"applied", [&] { enforcer->applyPFAnchor(compiled); }, BrixKernelTableState::enforced, true},
        {"emptied from outside",
         [&] {
             // Flushing a table removes its rules but keeps the table and its chains, hence
             // altered and not notApplied.
             nftInGuarded({"flush", "table", "inet", "harbrix"});
         },
         BrixKernelTableState::altered, false},
        {"applied again", [&] { enforcer->applyPFAnchor(compiled); }, BrixKernelTableState::enforced, true},
        {"an accept inserted ahead of the drops",
         [&] {
             // `insert` puts the rule at the head of the chain, and accept ends the chain for that
             // packet, so the drop behind it is never reached.
             nftInGuarded({"insert", "rule", "inet", "harbrix", "output", "ip", "daddr", peerAddress, "accept"});
         },
         BrixKernelTableState::altered, false},
        {"applied once more", [&] { enforcer->applyPFAnchor(compiled); }, BrixKernelTableState::enforced, true},
        {"made dormant from outside",
         [&] {
             // A dormant table keeps its rules, but its chains are detached from the packet path,
             // so only the flag shows that nothing is dropped.
             nftInGuarded({"add", "table", "inet", "harbrix", "{ flags dormant; }"});
         },
         BrixKernelTableState::altered, false},
        {"applied after that", [&] { enforcer->applyPFAnchor(compiled); }, BrixKernelTableState::enforced, true},
        {"a drop of someone else's added",
         [&] {
             // `add` appends, so the anchor's own drop still works and the port stays blocked, yet
             // the table no longer matches what was loaded.
             nftInGuarded({"add", "rule", "inet", "harbrix", "output", "tcp", "dport", "9", "drop"});
         },
         BrixKernelTableState::altered, true},
        {"flushed", [&] { enforcer->flushPFAnchor(); }, BrixKernelTableState::notApplied, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const PFAnchorStatus status = enforcer->inspectPFAnchorStatus(compiled);
        EXPECT_EQ(kernelTableState(status), step.expected);
        EXPECT_EQ(connects(guarded, peerAddress, service->port), !step.ruleBlocks);
        ASSERT_TRUE(connects(guarded, peerAddress, other->port));
        // The connection the rule blocks is enforced exactly while the table is; the other one never is: no rule of
        // the anchor drops it, whatever the table holds (with no table at all, that is the reason told).
        const BrixKernelTruth truth(status);
        // For the altered step with the foreign drop, the kernel still blocks the port, but the
        // answer follows the table's state and not the connection's outcome.
        EXPECT_EQ(truth.forFlow(flowTo(service->port)), flowKernelEnforcement(step.expected));
        EXPECT_EQ(truth.forFlow(flowTo(other->port)), step.expected == BrixKernelTableState::notApplied
                                                          ? BrixFlowKernelEnforcement::notApplied
                                                          : BrixFlowKernelEnforcement::notInAnchor);
    }
}

TEST_F(EnforcerInNamespaces, LockdownBlocksEverythingButLoopback) {
    const auto peerService = listenIn(peer);
    const auto guardedService = listenIn(guarded);
    ASSERT_TRUE(connects(guarded, peerAddress, peerService->port));
    // Both directions are tried first, since lockdown is expected to stop inbound as well as
    // outbound connections.
    ASSERT_TRUE(connects(peer, guardedAddress, guardedService->port));

    // No rules are passed, so the blocking comes from the lockdown mode alone.
    enforcer->applyPFAnchor(PFAnchorGenerator::compile({}, FirewallOperationMode::lockdown, {}, jelk::systemNow()));
    EXPECT_FALSE(connects(guarded, peerAddress, peerService->port));
    EXPECT_FALSE(connects(peer, guardedAddress, guardedService->port));
    // The listener is bound to every address, so the port just refused to the peer is reachable
    // through lo.
    EXPECT_TRUE(connects(guarded, "127.0.0.1", guardedService->port));

    enforcer->flushPFAnchor();
    EXPECT_TRUE(connects(guarded, peerAddress, peerService->port));
}

TEST_F(EnforcerInNamespaces, RejectedTextChangesNothing) {
    const auto service = listenIn(peer);
    // Built by hand to get text with port 0 to the helper without going through compile().
    PFAnchorGenerator::CompiledAnchor bogus{"block drop out quick proto tcp from any to 192.0.2.2 port 0\n", 1, false};
    EXPECT_THROW(enforcer->applyPFAnchor(bogus), JelkError);
    EXPECT_TRUE(connects(guarded, peerAddress, service->port));
    EXPECT_FALSE(fs::exists(anchorFile()));
}

TEST_F(EnforcerInNamespaces, ApplicationFirewallGuardsInboundConnections) {
    const auto service = listenIn(guarded);
    ASSERT_TRUE(connects(peer, guardedAddress, service->port));
    // The listening socket belongs to this test process, so its own executable is the program the
    // firewall has to allow or block.
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    struct Step {
        const char* name;
        std::vector<std::string> helperArguments; // empty: the enforcer's own call below
        std::function<void(MacFirewallEnforcerService&)> enforcerCall;
        bool connects;
    };
    // Settings accumulate from step to step. Block-all overrides the allowance made in the first
    // step, and switching it off brings that allowance back. In the enforcer's calls, std::nullopt
    // leaves a setting as it was.
    const Step steps[] = {
        {"firewall on, this program allowed", {"alf-set", "--global-state", "on", "--allow-app", self}, nullptr, true},
        {"block-all on", {"alf-set", "--block-all", "on"}, nullptr, false},
        {"block-all off", {"alf-set", "--block-all", "off"}, nullptr, true},
        {"stealth on and this program blocked",
         {},
         [&](MacFirewallEnforcerService& e) { e.applyALFSetting(std::nullopt, true, self); },
         false},
        {"firewall off", {}, [](MacFirewallEnforcerService& e) { e.applyALFSetting(false, std::nullopt, {}); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // An entry given nullptr holds an empty std::function, which tests false and sends the
        // step to the helper.
        if (step.enforcerCall) {
            step.enforcerCall(*enforcer);
        } else {
            runHelper(step.helperArguments);
        }
        EXPECT_EQ(connects(peer, guardedAddress, service->port), step.connects);
        // Connections from the guarded side are not the application firewall's business.
        const auto outside = listenIn(peer);
        EXPECT_TRUE(connects(guarded, peerAddress, outside->port));
    }

    const auto status = enforcer->readALFStatus();
    EXPECT_FALSE(status.isEnabled);
    // Still on from the fourth step, because the last one passed std::nullopt for stealth while
    // turning the firewall off.
    EXPECT_TRUE(status.stealthModeEnabled);
    EXPECT_FALSE(status.blockAllIncoming);
    // The program was first allowed and then blocked; the second setting replaced the first entry,
    // so it counts once.
    EXPECT_EQ(status.registeredAppsCount, 1);
    struct stat info {};
    ASSERT_EQ(::stat((folder.path() / "harbrix" / "alf.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

} // namespace
