#pragma once

// The firewall's judgement of one connection: from the owning process, its signature, the connection's direction,
// protocol and remote endpoint, a rule list, the settings, the active profile and the current time it computes a
// verdict, the rule that decided and one English sentence that says why.
//
// Every function here is pure and reentrant: no state, no lock, nothing written; callers on any thread may run it
// at once. Nothing here throws: outside values that make no sense (a host name where an address is expected, a port
// below 0 or above 65535) simply match nothing.
//
// This is the straightforward evaluator: one call walks every rule. BrixCompiledRuleSet gives the same results
// through indexes and is what the capture and the rule tester use for large rule lists.

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct BrixEvaluationResult {
    ConnectionVerdict verdict;
    std::optional<BrixRule> matchedRule; // the rule that decided; none when no rule decided
    std::string explanation;             // English only

    bool operator==(const BrixEvaluationResult&) const = default;
};

namespace BrixRuleEvaluator {

// The reason of the verdict an inbound connection (or a listening port) gets in the interactive mode when no rule
// decides it: allowed, since the mode asks only about outbound connections.
inline constexpr std::string_view inboundNotAskedReason = "Inbound auto-allowed";

// Decides one connection. `processName`, `executablePath`, `bundleIdentifier` and `remoteHostname` are empty when
// unknown; `direction` is outbound or inbound; `rules` are taken in the caller's order (it breaks the last ties);
// `activeProfile` is none when the caller has no profile at hand (then settings.activeProfileID chooses which
// profile-bound rules apply, and no profile blocks unsigned software).
BrixEvaluationResult evaluate(std::string_view processName, std::string_view executablePath,
                              std::string_view bundleIdentifier, const CodeSignatureInfo& signature,
                              BrixRuleDirection direction, BrixTransportProtocol transportProtocol,
                              std::string_view remoteIP, std::string_view remoteHostname,
                              std::optional<std::int64_t> remotePort, std::span<const BrixRule> rules,
                              const BrixSettings& settings, const std::optional<FirewallProfile>& activeProfile,
                              jelk::TimePoint now);

// Whether one rule covers the connection: direction, protocol, port, process and endpoint, with the host name
// used for the endpoint test exactly as passed. Ignores isEnabled, expiresAt and profileID.
bool ruleMatches(const BrixRule& rule, std::string_view processName, std::string_view executablePath,
                 std::string_view bundleIdentifier, const CodeSignatureInfo& signature, BrixRuleDirection direction,
                 BrixTransportProtocol transportProtocol, std::string_view remoteIP, std::string_view remoteHostname,
                 std::optional<std::int64_t> remotePort);

// The rule's executable path, signing identifier or bundle identifier (each when set and not empty, compared
// lower-cased) identifies the process; otherwise its pattern decides against the process name, then the bundle
// identifier, then the signing identifier. An empty or "*" pattern matches only a rule that names no identity.
bool matchesProcess(const BrixRule& rule, std::string_view processName, std::string_view executablePath,
                    std::string_view bundleIdentifier, std::string_view signingIdentifier);

// Whether a remote endpoint lies in the scope: exact hosts against the host name and the address, domain suffixes
// against the host name only, address blocks against the address only.
bool matchesEndpoint(const BrixEndpointScope& scope, std::string_view remoteIP, std::string_view remoteHostname);

// Case-insensitive glob: "*" is any run of characters except line breaks, every other character stands for itself,
// and the whole value must match. A blank pattern or "*" matches everything.
bool matchesWildcard(std::string_view pattern, std::string_view value);

// The order of candidates: higher specificity first, then deny before allow, then smaller priority, then newer
// creation. False for two rules equal in all four keys (a stable sort keeps their list order).
bool precedes(const BrixRule& lhs, const BrixRule& rhs);

// The port as the port scopes see it: a port outside 0 to 65535 is no port at all.
std::optional<std::int64_t> meaningfulPort(std::optional<std::int64_t> remotePort);

} // namespace BrixRuleEvaluator

// The steps of `evaluate` around the candidate search, shared with BrixCompiledRuleSet so that both give the same
// verdicts and explanations once they agree on the candidates.
namespace BrixRuleEvaluator::steps {

// Loopback auto-allowance, then the tampered-signature block; none when neither decides.
std::optional<BrixEvaluationResult> beforeCandidates(const CodeSignatureInfo& signature, std::string_view remoteIP,
                                                     const BrixSettings& settings);

// Panic Lockdown, given the first candidate (in candidate order) that is an allow rule exempt from lockdown, or
// nullptr when there is none.
BrixEvaluationResult lockdown(const BrixRule* exemptCandidate);

// The best candidate decides: its signature demand, then its action.
BrixEvaluationResult bestCandidate(const BrixRule& best, const CodeSignatureInfo& signature);

// No candidate: the profile's block of unsigned software, Apple-signed software, then the mode.
BrixEvaluationResult noCandidate(const CodeSignatureInfo& signature, BrixRuleDirection direction,
                                 std::string_view remoteIP, const BrixSettings& settings,
                                 const std::optional<FirewallProfile>& activeProfile);

} // namespace BrixRuleEvaluator::steps
