// What the kernel does with each connection, told from the anchor it holds and the anchor the rules compile to:
// rules for one program never reach the kernel, a program's address rule drops that address for every program, and
// a blocked connection is enforced only while the table stands as loaded.

#include "HarbrixCore/Engine/PFAnchorDrops.h"
#include "HarbrixCore/Engine/PFAnchorGenerator.h"

#include <gtest/gtest.h>

namespace {
// Named, so that its helpers meet no others when the test sources are compiled together.
namespace kernel_truth {

using Enforcement = BrixKernelEnforcement;

BrixRule deny(std::string name, std::string process, BrixEndpointScope scope, BrixPortScope port = {},
              BrixRuleDirection direction = BrixRuleDirection::outbound,
              BrixTransportProtocol protocol = BrixTransportProtocol::any) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = std::move(name);
    rule.processPattern = std::move(process);
    rule.action = BrixRuleAction::deny;
    rule.endpointScope = std::move(scope);
    rule.portScope = port;
    rule.direction = direction;
    rule.transportProtocol = protocol;
    return BrixRule::make(std::move(rule));
}

const std::vector<BrixRule>& rules() {
    static const std::vector<BrixRule> list = {
        // "Block All Outbound" on a program: no network target, nothing in the anchor.
        deny("Block All tracky", "tracky", BrixEndpointScope::anyHost()),
        // A program's address rule: the anchor blocks the address for every program.
        deny("Deny webfetch \u2192 203.0.113.12", "webfetch", BrixEndpointScope::exactHost("203.0.113.12")),
        // A domain: only the addresses it was seen to resolve to.
        deny("Block tracker.example", "*", BrixEndpointScope::domainSuffix("tracker.example")),
        deny("Block test range", "*", BrixEndpointScope::cidr("198.18.0.0/15")),
        deny("Block inbound SMB", "*", BrixEndpointScope::anyHost(), BrixPortScope::exact(445),
             BrixRuleDirection::inbound, BrixTransportProtocol::tcp),
    };
    return list;
}

const PFAnchorGenerator::ResolvedIPsByHost resolved = {{"cdn.tracker.example", {"198.51.100.20"}}};

std::string compiled(FirewallOperationMode mode = FirewallOperationMode::alert, std::size_t ruleCount = 5) {
    const std::vector<BrixRule> some(rules().begin(), rules().begin() + static_cast<std::ptrdiff_t>(ruleCount));
    return PFAnchorGenerator::compile(some, mode, resolved, jelk::TimePoint{}).rulesetText;
}

PFAnchorStatus status(PFKernelStateRead read, bool loaded, std::string loadedText, bool matches,
                      std::string generated = compiled()) {
    PFAnchorStatus status;
    status.kernelStateRead = read;
    status.isPFEnabled = loaded;
    status.loadedRuleset = std::move(loadedText);
    status.loadedRulesMatchAnchor = matches;
    status.generatedRuleset = std::move(generated);
    return status;
}

BrixConnectionFlow flow(std::string remote, std::int64_t remotePort, ConnectionVerdict verdict,
                        std::string local = "192.0.2.1", std::int64_t localPort = 50000,
                        BrixTransportProtocol protocol = BrixTransportProtocol::tcp,
                        std::string state = "ESTABLISHED") {
    BrixConnectionFlow flow;
    flow.remoteIP = std::move(remote);
    flow.remotePort = remotePort;
    flow.localAddress = std::move(local);
    flow.localPort = localPort;
    flow.transportProtocol = protocol;
    // A listener comes in, as the capture writes one.
    flow.direction = state == "LISTEN" ? BrixRuleDirection::inbound : BrixRuleDirection::outbound;
    flow.socketState = std::move(state);
    flow.verdict = std::move(verdict);
    return flow;
}

ConnectionVerdict deniedBy(std::size_t rule) {
    return ConnectionVerdict::denied(rules()[rule].id, rules()[rule].name);
}

TEST(BrixKernelTruth, TellsForEachConnectionWhatTheKernelDoes) {
    const PFAnchorStatus enforced = status(PFKernelStateRead::seen, true, compiled(), true);
    // Loaded before the webfetch rule and the rest were made.
    const PFAnchorStatus outdated =
        status(PFKernelStateRead::seen, true, compiled(FirewallOperationMode::alert, 1), true);
    const PFAnchorStatus notApplied = status(PFKernelStateRead::seen, false, "", false);
    const PFAnchorStatus altered = status(PFKernelStateRead::seen, true, compiled(), false);
    const PFAnchorStatus refused = status(PFKernelStateRead::refused, false, "", false);
    const std::string lockdownText = compiled(FirewallOperationMode::lockdown);
    const PFAnchorStatus lockdown = status(PFKernelStateRead::seen, true, lockdownText, true, lockdownText);
    const PFAnchorStatus nothingYet = status(PFKernelStateRead::notRead, false, "", false, "");

    const auto allowed = ConnectionVerdict::allowed(std::nullopt, "Allowed");
    struct Case {
        const char* name;
        const PFAnchorStatus& status;
        BrixConnectionFlow flow;
        Enforcement expected;
    };
    const Case cases[] = {
        {"a program-only rule, table enforced", enforced, flow("192.0.2.50", 443, deniedBy(0)),
         Enforcement::notInAnchor},
        {"a program's address rule, table enforced", enforced, flow("203.0.113.12", 443, deniedBy(1)),
         Enforcement::enforced},
        {"another program to that address: allowed, yet dropped", enforced, flow("203.0.113.12", 443, allowed),
         Enforcement::droppedByKernel},
        {"the same address from a dual-stack socket", enforced, flow("::ffff:203.0.113.12", 443, deniedBy(1), "::"),
         Enforcement::enforced},
        {"a domain at an address it resolved to", enforced, flow("198.51.100.20", 443, deniedBy(2)),
         Enforcement::enforced},
        {"a domain at an address the anchor lacks", enforced, flow("198.51.100.99", 443, deniedBy(2)),
         Enforcement::notInAnchor},
        {"inside a block of the anchor", enforced, flow("198.19.255.1", 80, deniedBy(3)), Enforcement::enforced},
        {"just outside it", enforced, flow("198.20.0.1", 80, deniedBy(3)), Enforcement::notInAnchor},
        {"an allowed connection the anchor does not drop", enforced, flow("192.0.2.50", 443, allowed),
         Enforcement::enforced},
        {"an accepted connection to the blocked local port", enforced,
         flow("192.0.2.77", 50123, deniedBy(4), "192.0.2.1", 445), Enforcement::enforced},
        {"a listener on the blocked port", enforced,
         flow("*", 445, deniedBy(4), "*", 445, BrixTransportProtocol::tcp, "LISTEN"), Enforcement::enforced},
        {"a listener on loopback only", enforced,
         flow("127.0.0.1", 445, deniedBy(4), "127.0.0.1", 445, BrixTransportProtocol::tcp, "LISTEN"),
         Enforcement::notInAnchor},
        {"a connection to this machine's own address", enforced, flow("192.0.2.1", 445, deniedBy(4), "192.0.2.1", 445),
         Enforcement::notInAnchor},
        {"an address rule the older loaded anchor lacks", outdated, flow("203.0.113.12", 443, deniedBy(1)),
         Enforcement::outdated},
        {"a program-only rule under an older anchor", outdated, flow("192.0.2.50", 443, deniedBy(0)),
         Enforcement::notInAnchor},
        {"an address rule, nothing loaded", notApplied, flow("203.0.113.12", 443, deniedBy(1)),
         Enforcement::notApplied},
        {"a program-only rule, nothing loaded: applying would not help", notApplied,
         flow("192.0.2.50", 443, deniedBy(0)), Enforcement::notInAnchor},
        {"an address rule, table emptied from outside", altered, flow("203.0.113.12", 443, deniedBy(1)),
         Enforcement::altered},
        {"an allowed connection, table emptied", altered, flow("203.0.113.12", 443, allowed), Enforcement::altered},
        {"an address rule, read refused", refused, flow("203.0.113.12", 443, deniedBy(1)), Enforcement::unknown},
        {"a program-only rule, read refused", refused, flow("192.0.2.50", 443, deniedBy(0)), Enforcement::notInAnchor},
        {"lockdown", lockdown, flow("192.0.2.50", 443, ConnectionVerdict::lockdownBlocked()), Enforcement::enforced},
        {"lockdown, allowed in lockdown yet dropped", lockdown, flow("192.0.2.60", 443, allowed),
         Enforcement::droppedByKernel},
        {"lockdown never drops loopback", lockdown,
         flow("127.0.0.1", 8080, ConnectionVerdict::lockdownBlocked(), "127.0.0.1"), Enforcement::notInAnchor},
        {"nothing compiled or read yet", nothingYet, flow("192.0.2.50", 443, deniedBy(0)), Enforcement::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrixKernelTruth(c.status).forFlow(c.flow), c.expected);
    }
}

// One anchor with many addresses and blocks of several prefix lengths: each connection finds the rule that names its
// address, whatever the number of rules, and only that rule's port and protocol drop it.
TEST(PFAnchorDrops, FindsTheRuleOfTheRemoteAddressAmongMany) {
    std::string text = "pass quick on lo all\n";
    for (int i = 0; i < 2000; ++i) {
        text += "block drop out quick proto tcp from any to 10." + std::to_string(i / 256) + "." +
                std::to_string(i % 256) + ".1 port 443 # many\n";
    }
    text += "block drop out quick proto udp from any to 172.16.0.0/12 # block\n"
            "block drop out quick proto tcp from any to 2001:db8:5::/48 port 8000:8080 # range\n";
    const PFAnchorDrops drops(text);
    struct Case {
        std::string remote;
        std::int64_t port;
        BrixTransportProtocol protocol;
        bool dropped;
    };
    const Case cases[] = {
        {"10.7.207.1", 443, BrixTransportProtocol::tcp, true},
        {"10.7.207.1", 80, BrixTransportProtocol::tcp, false},
        {"10.7.207.1", 443, BrixTransportProtocol::udp, false},
        {"10.7.207.2", 443, BrixTransportProtocol::tcp, false},
        {"172.31.255.254", 53, BrixTransportProtocol::udp, true},
        {"172.32.0.1", 53, BrixTransportProtocol::udp, false},
        {"2001:db8:5:ffff::1", 8080, BrixTransportProtocol::tcp, true},
        {"[2001:db8:5::1%eth0]", 8000, BrixTransportProtocol::tcp, true},
        {"2001:db8:5::1", 8081, BrixTransportProtocol::tcp, false},
        {"example.org", 443, BrixTransportProtocol::tcp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote + ":" + std::to_string(c.port));
        EXPECT_EQ(
            drops.drops(flow(c.remote, c.port, ConnectionVerdict::silentDenied(), "192.0.2.1", 50000, c.protocol)),
            c.dropped);
    }
    // A text the helper would refuse to load drops nothing.
    EXPECT_FALSE(PFAnchorDrops("block drop out quick proto tcp from any to host.example\n")
                     .drops(flow("192.0.2.9", 443, ConnectionVerdict::silentDenied())));
}

} // namespace kernel_truth
} // namespace
