// What the kernel does with each connection, told from the anchor it holds and the anchor the rules compile to:
// rules for one program never reach the kernel, a program's address rule drops that address for every program, and
// a blocked connection is enforced only while the table stands as loaded.

#include "HarbrixCore/Engine/BrixKernelTruth.h"
#include "HarbrixCore/Engine/PFAnchorGenerator.h"

#include <gtest/gtest.h>

namespace {
// Named, so that its helpers meet no others when the test sources are compiled together.
namespace kernel_truth {

using Enforcement = BrixFlowKernelEnforcement;

// Builds a denial from the few fields the cases vary. Left out, the port is any, the direction
// outbound and the protocol any.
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

// Built once, because the identifiers are random: verdicts and compiled anchors must refer to the
// same ones. The order matters too, since deniedBy() and compiled() address the rules by position
// from 0 to 4.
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

// Compiles the first rules of the list; the count must not exceed the five there are. With a count
// of 1 just the program rule remains, which adds nothing to the anchor.
std::string compiled(FirewallOperationMode mode = FirewallOperationMode::alert, std::size_t ruleCount = 5) {
    const std::vector<BrixRule> some(rules().begin(), rules().begin() + static_cast<std::ptrdiff_t>(ruleCount));
    // The same default time goes into each call, so the present moment does not enter the text.
    return PFAnchorGenerator::compile(some, mode, resolved, jelk::TimePoint{}).rulesetText;
}

// Puts together what was read from the kernel and what the rules compile to now. Left out, the
// compiled text is the full anchor in alert mode, so a status with another loaded text counts as
// out of date.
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
    // Moved last, because the direction above is read from it and a moved string has no dependable
    // content.
    flow.socketState = std::move(state);
    flow.verdict = std::move(verdict);
    return flow;
}

// The index is not checked and must lie within rules().
ConnectionVerdict deniedBy(std::size_t rule) {
    return ConnectionVerdict::denied(rules()[rule].id, rules()[rule].name);
}

// Sets each kind of table against connections and expects one answer per pair. The table alone
// does not settle it: under the same status one denied connection is enforced while another is not
// in the anchor.
TEST(BrixKernelTruth, TellsForEachConnectionWhatTheKernelDoes) {
    // The kernel was read, holds the text the rules compile to, and its rules agree with that
    // text.
    const PFAnchorStatus enforced = status(PFKernelStateRead::seen, true, compiled(), true);
    // Loaded before the webfetch rule and the rest were made.
    const PFAnchorStatus outdated =
        status(PFKernelStateRead::seen, true, compiled(FirewallOperationMode::alert, 1), true);
    const PFAnchorStatus notApplied = status(PFKernelStateRead::seen, false, "", false);
    // Loaded and compiled text are equal here; the last flag alone tells that the rules in the
    // kernel no longer agree with them.
    const PFAnchorStatus altered = status(PFKernelStateRead::seen, true, compiled(), false);
    // Differs from the status for nothing applied just in the read result, so an address rule has
    // to answer unknown instead of not applied.
    const PFAnchorStatus refused = status(PFKernelStateRead::refused, false, "", false);
    // Used both as loaded and as compiled text. With the default for the second, the two would
    // differ by mode.
    const std::string lockdownText = compiled(FirewallOperationMode::lockdown);
    const PFAnchorStatus lockdown = status(PFKernelStateRead::seen, true, lockdownText, true, lockdownText);
    // The compiled text is empty as well, so there is not even an anchor to compare the connection
    // with.
    const PFAnchorStatus nothingYet = status(PFKernelStateRead::notRead, false, "", false, "");

    // An allowance that no rule made, used where the kernel may drop what was allowed.
    const auto allowed = ConnectionVerdict::allowed(std::nullopt, "Allowed");
    struct Case {
        const char* name;
        // Refers to the statuses above, which have to outlive the array.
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
        {"a program-only rule, nothing loaded: none applied is the first reason", notApplied,
         flow("192.0.2.50", 443, deniedBy(0)), Enforcement::notApplied},
        {"a domain at an address the anchor lacks, nothing loaded", notApplied, flow("198.51.100.99", 443, deniedBy(2)),
         Enforcement::notApplied},
        {"a program-only rule, table emptied: applying would not help", altered, flow("192.0.2.50", 443, deniedBy(0)),
         Enforcement::notInAnchor},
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
        // An expectation, not an assertion, so the cases after a failed one still run.
        EXPECT_EQ(BrixKernelTruth(c.status).forFlow(c.flow), c.expected);
    }
}

} // namespace kernel_truth
} // namespace
