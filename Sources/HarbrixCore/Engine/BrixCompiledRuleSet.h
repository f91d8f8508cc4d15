#pragma once

// A rule list prepared for judging many connections: built once per change of the effective rules, then asked for
// one verdict per connection at a cost that does not grow with the number of rules.
//
// The candidates for a connection come from indexes. Each rule is filed under one of the things it names: its
// endpoint (exact hosts by hash, domain suffixes by label, address blocks by prefix), its process (identities and
// literal patterns by key, wildcard patterns by their leading, trailing or longest inner literal) or its port (by
// aligned blocks of ports), whichever it shares with the fewest other rules; the tests of the other two run when it
// is found. Only rules that name none of the three (any process, any host, any port) are walked for every
// connection. Every rule carries its place in the evaluator's candidate order, fixed at build time, so the best
// candidate is simply the matching rule with the smallest place.
//
// The verdict, the deciding rule and the explanation are the same as BrixRuleEvaluator::evaluate gives for the
// same rule list and arguments; that function stays the reference.
//
// A built set is immutable: evaluate() may run on any number of threads at once. Share it through
// std::shared_ptr<const BrixCompiledRuleSet> and build a new one when the rules change.

#include "HarbrixCore/Engine/BrixRuleEvaluator.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

class BrixCompiledRuleSet {
public:
    // An empty set (no rules).
    BrixCompiledRuleSet();
    // Builds the set from the rules, in the caller's order (as the reference evaluator would take them). The set
    // keeps the rules; hand them over with std::move when the caller no longer needs its own list, which spares a
    // copy of every rule.
    explicit BrixCompiledRuleSet(std::vector<BrixRule> rules);
    // The same from a copy of the rules.
    explicit BrixCompiledRuleSet(std::span<const BrixRule> rules);
    // The same over a shared list, which the set keeps without a copy (none: no rules).
    explicit BrixCompiledRuleSet(BrixSharedRules rules);
    // The same over several shared lists taken as one list, in order (the user's rules, then the enabled packs'),
    // which the set keeps without a copy: a hundred thousand rules are not copied to put a few after them. None
    // counts as an empty list.
    explicit BrixCompiledRuleSet(std::vector<BrixSharedRules> parts);
    ~BrixCompiledRuleSet();

    BrixCompiledRuleSet(BrixCompiledRuleSet&&) noexcept;
    BrixCompiledRuleSet& operator=(BrixCompiledRuleSet&&) noexcept;
    BrixCompiledRuleSet(const BrixCompiledRuleSet&) = delete;
    BrixCompiledRuleSet& operator=(const BrixCompiledRuleSet&) = delete;

    // BrixRuleEvaluator::evaluate over the rules this set was built from.
    BrixEvaluationResult evaluate(std::string_view processName, std::string_view executablePath,
                                  std::string_view bundleIdentifier, const CodeSignatureInfo& signature,
                                  BrixRuleDirection direction, BrixTransportProtocol transportProtocol,
                                  std::string_view remoteIP, std::string_view remoteHostname,
                                  std::optional<std::int64_t> remotePort, const BrixSettings& settings,
                                  const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now) const;

    // The process's half of what evaluate() tests, normalised once for all the connections of one process.
    struct ProcessQuery {
        std::string processName;       // lower-cased
        std::string executablePath;    // lower-cased
        std::string bundleIdentifier;  // lower-cased
        std::string signingIdentifier; // lower-cased
        bool hasBundleIdentifier = false;
        bool hasSigningIdentifier = false;
        // The three names above decoded for the wildcard tests; filled when the preparing set holds wildcard
        // patterns (another set that needs them decodes them itself).
        std::u32string processNamePoints;
        std::u32string bundleIdentifierPoints;
        std::u32string signingIdentifierPoints;
        bool namesDecoded = false;

        void decodeNames();
        bool operator==(const ProcessQuery&) const = default;
    };
    ProcessQuery prepareProcess(std::string_view processName, std::string_view executablePath,
                                std::string_view bundleIdentifier, const CodeSignatureInfo& signature) const;
    // The remote end's half: its address stripped and lower-cased, and the host it is matched by (the host name,
    // else the address) trimmed and lower-cased. It does not depend on the rules.
    struct EndpointQuery {
        std::string address;
        std::string host;
        bool operator==(const EndpointQuery&) const = default;
    };
    static EndpointQuery prepareEndpoint(std::string_view remoteIP, std::string_view remoteHostname);
    // The same as evaluate() above for the process `process` was prepared from and the remote end `endpoint` was
    // prepared from; `signature` is that process's, `remoteIP` that end's address.
    BrixEvaluationResult evaluate(const ProcessQuery& process, const CodeSignatureInfo& signature,
                                  BrixRuleDirection direction, BrixTransportProtocol transportProtocol,
                                  std::string_view remoteIP, const EndpointQuery& endpoint,
                                  std::optional<std::int64_t> remotePort, const BrixSettings& settings,
                                  const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now) const;

    // The lists the set was built from, in the given order (one for a set built from one list); their rules in that
    // order are the rules the set judges by.
    const std::vector<BrixSharedRules>& parts() const;

private:
    struct Index;
    std::unique_ptr<Index> index_;
};
