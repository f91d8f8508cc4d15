/*
 * Builds rules and connections in memory and runs them through the evaluator against one fixed
 * instant, so results do not hang on the clock. A case chains setters on a builder, which turns
 * into a rule wherever one is expected, then passes a list of such rules to a connection. The
 * connection holds the remaining inputs as public fields that a case may overwrite first, and its
 * evaluate call hands them over together. The fixed instant ties the two halves: rule creation and
 * expiry times are offsets from it, and it is also the connection's default current time.
 */
#pragma once

// Builders shared by the evaluator and compiled-rule-set tests: rules and connections with plain defaults that a
// case changes only where it matters.

#include "HarbrixCore/Engine/BrixRuleEvaluator.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace EvaluatorTests {

inline jelk::TimePoint referenceNow() {
    return jelk::TimePoint{std::chrono::seconds{1'800'000'000}};
}

// A rule with deterministic identity and creation time: enabled, any process, outbound, any protocol and port.
struct RuleBuilder {
    BrixRule rule;

    explicit RuleBuilder(std::string name) {
        // Shared by all builders in the process, so a rule's id depends on how many were built
        // before it: the first ends in 1, the second in 2. The byte holds 256 values, so ids are
        // distinct within any 256 builders in a row.
        static std::uint8_t counter = 0;
        rule.id = JelkUUID{};
        rule.id.bytes[0] = 0xB0;
        rule.id.bytes[15] = ++counter;
        rule.name = std::move(name);
        rule.isEnabled = true;
        rule.priority = 50;
        rule.processPattern = "*";
        rule.direction = BrixRuleDirection::outbound;
        rule.action = BrixRuleAction::allow;
        rule.createdAt = referenceNow() - std::chrono::hours(24);
    }

    // Setters return the same builder, so calls chain and the last one for a field wins:
    // allow().deny() denies.
    RuleBuilder& allow() {
        rule.action = BrixRuleAction::allow;
        return *this;
    }
    RuleBuilder& deny() {
        rule.action = BrixRuleAction::deny;
        return *this;
    }
    RuleBuilder& both() {
        rule.direction = BrixRuleDirection::both;
        return *this;
    }
    RuleBuilder& inbound() {
        rule.direction = BrixRuleDirection::inbound;
        return *this;
    }
    RuleBuilder& tcp() {
        rule.transportProtocol = BrixTransportProtocol::tcp;
        return *this;
    }
    RuleBuilder& udp() {
        rule.transportProtocol = BrixTransportProtocol::udp;
        return *this;
    }
    RuleBuilder& host(std::string host) {
        rule.endpointScope = BrixEndpointScope::exactHost(std::move(host));
        return *this;
    }
    RuleBuilder& domain(std::string suffix) {
        rule.endpointScope = BrixEndpointScope::domainSuffix(std::move(suffix));
        return *this;
    }
    RuleBuilder& cidr(std::string block) {
        rule.endpointScope = BrixEndpointScope::cidr(std::move(block));
        return *this;
    }
    RuleBuilder& port(std::int64_t port) {
        rule.portScope = BrixPortScope::exact(port);
        return *this;
    }
    // The bounds are passed on in the given order, with no sorting here, so a case can ask for
    // 9000 to 8000 on purpose.
    RuleBuilder& ports(std::int64_t first, std::int64_t second) {
        rule.portScope = BrixPortScope::range(first, second);
        return *this;
    }
    RuleBuilder& process(std::string pattern) {
        rule.processPattern = std::move(pattern);
        return *this;
    }
    // Leaves the process pattern at "*" unless process() is called as well.
    RuleBuilder& path(std::string path) {
        rule.executablePath = std::move(path);
        return *this;
    }
    RuleBuilder& bundle(std::string id) {
        rule.bundleIdentifier = std::move(id);
        return *this;
    }
    RuleBuilder& signing(std::string id) {
        rule.signingIdentifier = std::move(id);
        return *this;
    }
    RuleBuilder& team(std::string id) {
        rule.teamIdentifier = std::move(id);
        return *this;
    }
    RuleBuilder& requireSignature() {
        rule.requireValidSignature = true;
        return *this;
    }
    RuleBuilder& priority(std::int64_t value) {
        rule.priority = value;
        return *this;
    }
    RuleBuilder& createdHoursAgo(int hours) {
        rule.createdAt = referenceNow() - std::chrono::hours(hours);
        return *this;
    }
    // Zero puts the expiry exactly at the reference time, and a negative delay puts it in the
    // past.
    RuleBuilder& expiresIn(std::chrono::seconds delay) {
        rule.expiresAt = referenceNow() + delay;
        return *this;
    }
    RuleBuilder& profile(JelkUUID id) {
        rule.profileID = id;
        return *this;
    }
    RuleBuilder& lockdownExempt() {
        rule.allowInLockdown = true;
        return *this;
    }
    RuleBuilder& disabled() {
        rule.isEnabled = false;
        return *this;
    }

    // Returns a copy, which lets a braced list of builder chains initialise a vector of rules
    // although the builders are temporaries.
    operator BrixRule() const { return rule; } // NOLINT: builders read best as rules
};

inline CodeSignatureInfo signature(SignatureTrustStatus status, std::string signingIdentifier = "",
                                   std::string teamIdentifier = "") {
    CodeSignatureInfo info;
    info.status = status;
    info.signingIdentifier = std::move(signingIdentifier);
    info.teamIdentifier = std::move(teamIdentifier);
    return info;
}

// One connection with everything the evaluator takes besides the rules.
struct Connection {
    std::string processName = "curl";
    std::string executablePath = "/usr/bin/curl";
    std::string bundleIdentifier;
    // The namespace is spelled out because inside the struct the plain name means this field, not
    // the helper function.
    CodeSignatureInfo signature = EvaluatorTests::signature(SignatureTrustStatus::developerSigned, "curl", "TEAMC");
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    BrixTransportProtocol transportProtocol = BrixTransportProtocol::tcp;
    std::string remoteIP = "93.184.216.34";
    std::string remoteHostname = "www.example.com";
    std::optional<std::int64_t> remotePort = 443;
    BrixSettings settings = defaultSettings();
    // Empty by default even though the settings name the home profile; a case about profiles has
    // to fill it in itself.
    std::optional<FirewallProfile> activeProfile;
    jelk::TimePoint now = referenceNow();

    static BrixSettings defaultSettings() {
        BrixSettings settings;
        settings.operationMode = FirewallOperationMode::alert;
        settings.activeProfileID = FirewallProfile::homeProfileID;
        settings.autoAllowLoopback = true;
        settings.autoAllowAppleSignedSystem = false;
        return settings;
    }

    BrixEvaluationResult evaluate(const std::vector<BrixRule>& rules) const {
        return BrixRuleEvaluator::evaluate(processName, executablePath, bundleIdentifier, signature, direction,
                                           transportProtocol, remoteIP, remoteHostname, remotePort, rules, settings,
                                           activeProfile, now);
    }
};

} // namespace EvaluatorTests
