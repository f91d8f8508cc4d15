/*
 * Judges one connection by a linear pass over a rule list. evaluate() first takes the answers that
 * need no rule, then collects the rules in force that match, sorts them by precedence and hands
 * one to a step that builds the verdict and its explanation. In lockdown only an exempt allow rule
 * can be chosen; otherwise the first candidate decides, and with no candidate the profile, the
 * system signature and the operation mode are asked in turn. Expiry is judged against the time the
 * caller passes in.
 */
#include "HarbrixCore/Engine/BrixRuleEvaluator.h"

#include "HarbrixCore/Engine/BrixRuleMatching.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"

#include <algorithm>
#include <vector>

using namespace BrixRuleMatching;

namespace {

// Tells matchesProcess() whether a blank process pattern means any process or merely that the rule
// names its process by path or identifier.
bool namesIdentity(const BrixRule& rule) {
    return isSetAndNotEmpty(rule.executablePath) || isSetAndNotEmpty(rule.signingIdentifier) ||
           isSetAndNotEmpty(rule.bundleIdentifier);
}

} // namespace

namespace BrixRuleEvaluator {

// Turns a port outside 0 to 65535 into no port: 0 and 65535 are kept, while -1 and 65536 become
// nullopt, so the port scope sees either a usable number or nothing.
std::optional<std::int64_t> meaningfulPort(std::optional<std::int64_t> remotePort) {
    if (remotePort && *remotePort >= 0 && *remotePort <= 65535) {
        return remotePort;
    }
    return std::nullopt;
}

// Compares without regard to case. The pattern is trimmed but the value is not, so spaces around a
// value count. A blank pattern matches everything, which is why matchesProcess() deals with that
// case before calling here.
bool matchesWildcard(std::string_view pattern, std::string_view value) {
    const std::string normalized = trimmedLowercased(pattern);
    if (normalized.empty() || normalized == "*") {
        return true;
    }
    const std::string loweredValue = lowercased(value);
    // Without a star the whole value must be equal: "curl" matches "CURL" but not "curl-helper".
    if (normalized.find('*') == std::string::npos) {
        return loweredValue == normalized;
    }
    return WildcardPattern(normalized).matches(loweredValue);
}

// Any one identity that agrees is enough, and the others may differ. If none agrees, the pattern
// still gets its turn, so a rule with both a path and a pattern also covers processes that only
// the pattern fits.
bool matchesProcess(const BrixRule& rule, std::string_view processName, std::string_view executablePath,
                    std::string_view bundleIdentifier, std::string_view signingIdentifier) {
    if (isSetAndNotEmpty(rule.executablePath) && lowercased(*rule.executablePath) == lowercased(executablePath)) {
        return true;
    }
    if (isSetAndNotEmpty(rule.signingIdentifier) &&
        lowercased(*rule.signingIdentifier) == lowercased(signingIdentifier)) {
        return true;
    }
    if (isSetAndNotEmpty(rule.bundleIdentifier) && lowercased(*rule.bundleIdentifier) == lowercased(bundleIdentifier)) {
        return true;
    }
    const std::string pattern = trimmed(rule.processPattern);
    // A blank or "*" pattern matches any process only when the rule names no identity. Otherwise a
    // rule for one executable path, having failed the test above, would apply to every program.
    if (pattern.empty() || pattern == "*") {
        return !namesIdentity(rule);
    }
    // An empty identifier is skipped, so that a pattern able to match empty text cannot succeed
    // through an identifier the process lacks.
    return matchesWildcard(pattern, processName) ||
           (!bundleIdentifier.empty() && matchesWildcard(pattern, bundleIdentifier)) ||
           (!signingIdentifier.empty() && matchesWildcard(pattern, signingIdentifier));
}

// Tests the remote end against one scope. evaluate() passes the address as remoteHostname when no
// host name is known, so the host tests below may be comparing address text.
bool matchesEndpoint(const BrixEndpointScope& scope, std::string_view remoteIP, std::string_view remoteHostname) {
    switch (scope.kind) {
    case BrixEndpointScope::Case::anyHost:
        return true;
    case BrixEndpointScope::Case::exactHost: {
        const std::string value = trimmedLowercased(scope.value);
        // Either form may match, so a scope holding an address still applies when the connection
        // also has a host name.
        return trimmedLowercased(remoteHostname) == value ||
               lowercased(CIDRAndGeoEngine::stripBracketsAndZone(remoteIP)) == value;
    }
    case BrixEndpointScope::Case::domainSuffix: {
        const std::string suffix = normalizedDomainSuffix(scope.value);
        // A suffix that normalises to nothing matches every host, just as anyHost does.
        if (suffix.empty()) {
            return true;
        }
        const std::string host = trimmedLowercased(remoteHostname);
        return host == suffix ||
               (host.size() > suffix.size() && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.');
    }
    case BrixEndpointScope::Case::cidr:
        return CIDRAndGeoEngine::matchesCIDR(lowercased(CIDRAndGeoEngine::stripBracketsAndZone(remoteIP)), scope.value);
    }
    return false;
}

// Every test must hold, and the string work on process and endpoint comes after the cheap
// comparisons, so most mismatches can end early. Enabled state, expiry and profile are not looked
// at here; evaluate() filters on them first.
bool ruleMatches(const BrixRule& rule, std::string_view processName, std::string_view executablePath,
                 std::string_view bundleIdentifier, const CodeSignatureInfo& signature, BrixRuleDirection direction,
                 BrixTransportProtocol transportProtocol, std::string_view remoteIP, std::string_view remoteHostname,
                 std::optional<std::int64_t> remotePort) {
    return (rule.direction == BrixRuleDirection::both || rule.direction == direction) &&
           (rule.transportProtocol == BrixTransportProtocol::any || rule.transportProtocol == transportProtocol) &&
           rule.portScope.matches(meaningfulPort(remotePort)) &&
           matchesProcess(rule, processName, executablePath, bundleIdentifier, signature.signingIdentifier) &&
           matchesEndpoint(rule.endpointScope, remoteIP, remoteHostname);
}

// Orders candidates by specificity, then deny before allow, then the lower priority number, then
// the newer rule. An allow rule scoring 60 therefore beats a deny rule scoring 40, but at 40 each
// the deny rule wins whatever their priorities. Rules equal in all four compare as equivalent, as
// a sort needs.
bool precedes(const BrixRule& lhs, const BrixRule& rhs) {
    const std::int64_t lhsScore = lhs.specificityScore();
    const std::int64_t rhsScore = rhs.specificityScore();
    if (lhsScore != rhsScore) {
        return lhsScore > rhsScore;
    }
    if (lhs.action != rhs.action) {
        return lhs.action == BrixRuleAction::deny;
    }
    if (lhs.priority != rhs.priority) {
        return lhs.priority < rhs.priority;
    }
    return lhs.createdAt > rhs.createdAt;
}

BrixEvaluationResult evaluate(std::string_view processName, std::string_view executablePath,
                              std::string_view bundleIdentifier, const CodeSignatureInfo& signature,
                              BrixRuleDirection direction, BrixTransportProtocol transportProtocol,
                              std::string_view remoteIP, std::string_view remoteHostname,
                              std::optional<std::int64_t> remotePort, std::span<const BrixRule> rules,
                              const BrixSettings& settings, const std::optional<FirewallProfile>& activeProfile,
                              jelk::TimePoint now) {
    // Comes before any rule is read, so neither a rule nor lockdown can change these answers.
    if (auto early = steps::beforeCandidates(signature, remoteIP, settings)) {
        return std::move(*early);
    }

    const std::string_view matchHost = remoteHostname.empty() ? remoteIP : remoteHostname;
    // The profile handed in wins over the identifier in the settings, which serves only when none
    // is given.
    const JelkUUID profileKey = activeProfile ? activeProfile->id : settings.activeProfileID;

    std::vector<const BrixRule*> candidates;
    for (const BrixRule& rule : rules) {
        if (!rule.isEnabled) {
            continue;
        }
        // A rule is already out of force at the exact instant of expiresAt.
        if (rule.expiresAt && !(now < *rule.expiresAt)) {
            continue;
        }
        // A rule without a profile applies under every profile.
        if (rule.profileID && *rule.profileID != profileKey) {
            continue;
        }
        if (ruleMatches(rule, processName, executablePath, bundleIdentifier, signature, direction, transportProtocol,
                        remoteIP, matchHost, remotePort)) {
            candidates.push_back(&rule);
        }
    }
    // The sort must be stable: rules that precedes() cannot tell apart keep the caller's order,
    // which makes the earlier one in the list win.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const BrixRule* lhs, const BrixRule* rhs) { return precedes(*lhs, *rhs); });

    // Ordinary candidates are passed over, including deny rules ranked above the exempt one.
    // Because the list is sorted, the exempt rule found is the one with the highest precedence.
    if (settings.operationMode == FirewallOperationMode::lockdown) {
        const auto exempt = std::find_if(candidates.begin(), candidates.end(), [](const BrixRule* rule) {
            return rule->action == BrixRuleAction::allow && rule->allowInLockdown;
        });
        return steps::lockdown(exempt == candidates.end() ? nullptr : *exempt);
    }
    if (!candidates.empty()) {
        return steps::bestCandidate(*candidates.front(), signature);
    }
    return steps::noCandidate(signature, direction, remoteIP, settings, activeProfile);
}

} // namespace BrixRuleEvaluator

// "System-signed" software is what the distribution ships, verified against the package database.
namespace BrixRuleEvaluator::steps {

// Returns nullopt when rules should decide. Loopback is tested ahead of the signature, so while
// autoAllowLoopback is on its answer holds whatever the signature status.
std::optional<BrixEvaluationResult> beforeCandidates(const CodeSignatureInfo& signature, std::string_view remoteIP,
                                                     const BrixSettings& settings) {
    if (settings.autoAllowLoopback && CIDRAndGeoEngine::isLoopback(remoteIP)) {
        return BrixEvaluationResult{ConnectionVerdict::allowed(std::nullopt, "Loopback auto-allowed"), std::nullopt,
                                    "Localhost loopback traffic is auto-allowed to preserve local services."};
    }
    if (signature.status == SignatureTrustStatus::tampered) {
        return BrixEvaluationResult{ConnectionVerdict::signatureMismatchBlocked(), std::nullopt,
                                    "Binary code signature is invalid or modified on disk."};
    }
    return std::nullopt;
}

// Null means that no matching rule was an allow rule marked allowInLockdown; the block then stands
// even if ordinary allow rules matched.
BrixEvaluationResult lockdown(const BrixRule* exemptCandidate) {
    if (exemptCandidate != nullptr) {
        const BrixRule& rule = *exemptCandidate;
        return BrixEvaluationResult{ConnectionVerdict::allowed(rule.id, "Lockdown-exempt rule '" + rule.name + "'"),
                                    rule, "Permitted during Lockdown by exempt rule '" + rule.name + "'."};
    }
    return BrixEvaluationResult{ConnectionVerdict::lockdownBlocked(), std::nullopt,
                                "Blocked by Panic Lockdown mode (all non-loopback external traffic halted)."};
}

BrixEvaluationResult bestCandidate(const BrixRule& best, const CodeSignatureInfo& signature) {
    if (best.requireValidSignature) {
        // Runs before the action is read, so a failed requirement blocks under an allow rule too
        // and does not pass the connection on to the next candidate.
        if (!isTrusted(signature.status)) {
            return BrixEvaluationResult{ConnectionVerdict::signatureMismatchBlocked(), best,
                                        "Rule '" + best.name + "' requires a valid System/Developer signature, but " +
                                            "process is '" + rawValue(signature.status) + "'."};
        }
        if (isSetAndNotEmpty(best.teamIdentifier) && !signature.teamIdentifier.empty() &&
            *best.teamIdentifier != signature.teamIdentifier) {
            return BrixEvaluationResult{ConnectionVerdict::signatureMismatchBlocked(), best,
                                        "Team ID mismatch for '" + best.name + "': expected " + *best.teamIdentifier +
                                            ", got " + signature.teamIdentifier + "."};
        }
    }
    const std::string score = std::to_string(best.specificityScore());
    if (best.action == BrixRuleAction::deny) {
        return BrixEvaluationResult{ConnectionVerdict::denied(best.id, best.name), best,
                                    "Blocked by rule '" + best.name + "' (specificity " + score + ")."};
    }
    return BrixEvaluationResult{ConnectionVerdict::allowed(best.id, best.name), best,
                                "Allowed by rule '" + best.name + "' (specificity " + score + ")."};
}

// Decides when no rule matched. The operation mode is read last, so the two tests before it hold
// in silentAllow and silentDeny alike.
BrixEvaluationResult noCandidate(const CodeSignatureInfo& signature, BrixRuleDirection direction,
                                 std::string_view remoteIP, const BrixSettings& settings,
                                 const std::optional<FirewallProfile>& activeProfile) {
    // All four conditions are needed: an unsigned program reaching a private or link-local
    // address, or receiving a connection, is left to the mode.
    if (activeProfile && activeProfile->blockUnsignedOutbound && signature.status == SignatureTrustStatus::unsigned_ &&
        direction == BrixRuleDirection::outbound && !CIDRAndGeoEngine::isPrivateOrLinkLocal(remoteIP)) {
        const std::string& profile = activeProfile->name;
        return BrixEvaluationResult{
            ConnectionVerdict::denied(std::nullopt, "Profile '" + profile + "' blocks unsigned outbound binaries"),
            std::nullopt, "Active profile '" + profile + "' denies unsigned outbound connections."};
    }
    if (settings.autoAllowAppleSignedSystem && signature.status == SignatureTrustStatus::appleSigned) {
        return BrixEvaluationResult{ConnectionVerdict::allowed(std::nullopt, "System-signed system binary"),
                                    std::nullopt,
                                    "Auto-allowed because binary carries a verified system code signature."};
    }
    switch (settings.operationMode) {
    case FirewallOperationMode::alert:
        // The interactive mode asks only about connections this machine makes. One made to it (or a listening
        // port) is never asked about, and nothing holds it back: waiting for an answer would be a wait without end.
        if (direction == BrixRuleDirection::inbound) {
            return BrixEvaluationResult{ConnectionVerdict::allowed(std::nullopt, std::string(inboundNotAskedReason)),
                                        std::nullopt,
                                        "No rule matched \u2014 inbound connections are not asked about in "
                                        "Interactive Alert mode and pass."};
        }
        return BrixEvaluationResult{ConnectionVerdict::pendingPrompt(), std::nullopt,
                                    "No rule matched \u2014 queued for Interactive Alert HUD decision."};
    case FirewallOperationMode::silentAllow:
        return BrixEvaluationResult{ConnectionVerdict::silentAllowed(), std::nullopt,
                                    "No rule matched \u2014 silently allowed in Learning / Silent Allow mode."};
    case FirewallOperationMode::silentDeny:
    case FirewallOperationMode::lockdown: // lockdown is decided before this step; kept total for the compiler
        return BrixEvaluationResult{ConnectionVerdict::silentDenied(), std::nullopt,
                                    "No rule matched \u2014 silently denied in Strict Silent Deny mode."};
    }
    // Reached only if operationMode holds a value outside the cases above; the user is then asked,
    // whatever the direction.
    return BrixEvaluationResult{ConnectionVerdict::pendingPrompt(), std::nullopt,
                                "No rule matched \u2014 queued for Interactive Alert HUD decision."};
}

} // namespace BrixRuleEvaluator::steps
