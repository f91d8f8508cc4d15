#include "HarbrixCore/Engine/BrixCompiledRuleSet.h"

#include "HarbrixCore/Engine/BrixRuleMatching.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

using namespace BrixRuleMatching;

namespace {

// A rule's place in the candidate order; the smaller place wins.
using Rank = std::uint32_t;
constexpr Rank noRank = std::numeric_limits<Rank>::max();

// Rules sharing one index key, in ascending rank.
using RankList = std::vector<Rank>;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using StringIndex = std::unordered_map<std::string, RankList, StringHash, std::equal_to<>>;

const RankList* find(const StringIndex& index, std::string_view key) {
    const auto found = index.find(key);
    return found == index.end() ? nullptr : &found->second;
}

struct V6Key {
    std::array<std::uint8_t, 16> bytes{};
    std::uint8_t prefix = 0;
    bool operator==(const V6Key&) const = default;
};

struct V6KeyHash {
    std::size_t operator()(const V6Key& key) const noexcept {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        std::memcpy(&high, key.bytes.data(), 8);
        std::memcpy(&low, key.bytes.data() + 8, 8);
        return std::hash<std::uint64_t>{}(high ^ (low * 0x9E3779B97F4A7C15ULL) ^ key.prefix);
    }
};

std::uint32_t maskV4(std::uint32_t address, int prefix) {
    return prefix == 0 ? 0 : address & (0xFFFFFFFFu << (32 - prefix));
}

std::array<std::uint8_t, 16> maskV6(const std::array<std::uint8_t, 16>& address, int prefix) {
    std::array<std::uint8_t, 16> masked{};
    const int wholeBytes = prefix / 8;
    for (int i = 0; i < wholeBytes; ++i) {
        masked[static_cast<std::size_t>(i)] = address[static_cast<std::size_t>(i)];
    }
    if (const int bits = prefix % 8; bits != 0) {
        masked[static_cast<std::size_t>(wholeBytes)] =
            static_cast<std::uint8_t>(address[static_cast<std::size_t>(wholeBytes)] & (0xFF << (8 - bits)));
    }
    return masked;
}

bool isSetAndNotEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

// How a rule's process test is carried out, with every text already normalised.
struct ProcessMatcher {
    enum class PatternKind { any, identityOnly, literal, wildcard };
    std::string executablePath;    // lower-cased; empty when the rule names none
    std::string signingIdentifier; // lower-cased; empty when the rule names none
    std::string bundleIdentifier;  // lower-cased; empty when the rule names none
    PatternKind kind = PatternKind::any;
    std::string literal;                        // literal: the trimmed, lower-cased pattern
    std::optional<WildcardPattern> wildcard;    // wildcard
};

// The connection as the tests see it, normalised once per evaluation.
struct Query {
    std::string processName;       // lower-cased
    std::string executablePath;    // lower-cased
    std::string bundleIdentifier;  // lower-cased
    std::string signingIdentifier; // lower-cased
    bool hasBundleIdentifier = false;
    bool hasSigningIdentifier = false;
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    BrixTransportProtocol transportProtocol = BrixTransportProtocol::any;
    std::optional<std::int64_t> port;
    std::string address; // remote address stripped and lower-cased, as the endpoint test holds it
    std::string host;    // match host trimmed and lower-cased
    JelkUUID profileKey;
    jelk::TimePoint now;
    bool lockdown = false;
};

bool processMatches(const ProcessMatcher& matcher, const Query& query) {
    if (!matcher.executablePath.empty() && matcher.executablePath == query.executablePath) {
        return true;
    }
    if (!matcher.signingIdentifier.empty() && matcher.signingIdentifier == query.signingIdentifier) {
        return true;
    }
    if (!matcher.bundleIdentifier.empty() && matcher.bundleIdentifier == query.bundleIdentifier) {
        return true;
    }
    switch (matcher.kind) {
    case ProcessMatcher::PatternKind::any:
        return true;
    case ProcessMatcher::PatternKind::identityOnly:
        return false;
    case ProcessMatcher::PatternKind::literal:
        return query.processName == matcher.literal ||
               (query.hasBundleIdentifier && query.bundleIdentifier == matcher.literal) ||
               (query.hasSigningIdentifier && query.signingIdentifier == matcher.literal);
    case ProcessMatcher::PatternKind::wildcard:
        return matcher.wildcard->matches(query.processName) ||
               (query.hasBundleIdentifier && matcher.wildcard->matches(query.bundleIdentifier)) ||
               (query.hasSigningIdentifier && matcher.wildcard->matches(query.signingIdentifier));
    }
    return false;
}

} // namespace

struct BrixCompiledRuleSet::Index {
    struct CompiledRule {
        const BrixRule* rule = nullptr;
        ProcessMatcher process;
        // Set only for address blocks the indexes cannot hold; the endpoint test then runs for the candidate.
        bool endpointNeedsTest = false;
        bool lockdownExempt = false;
    };

    std::vector<BrixRule> rules;
    std::vector<CompiledRule> byRank; // compiled rules in candidate order

    StringIndex exactHosts;      // trimmed, lower-cased host or address
    StringIndex domainSuffixes;  // normalised suffix
    StringIndex plainAddresses;  // address blocks without a prefix, compared as addresses
    std::unordered_map<std::uint64_t, RankList> v4Blocks; // prefix << 32 | masked address
    std::unordered_map<V6Key, RankList, V6KeyHash> v6Blocks;
    std::vector<int> v4Prefixes; // prefix lengths present, ascending
    std::vector<int> v6Prefixes;

    // Rules whose endpoint cannot be indexed but whose process can.
    StringIndex processPaths;
    StringIndex processSigningIdentifiers;
    StringIndex processBundleIdentifiers;
    StringIndex processLiterals;
    RankList processWildcards;
    // Rules that fit no index: any process with any host (or an unindexable address block).
    RankList unindexed;

    void build(std::span<const BrixRule> source);
    bool passes(Rank rank, const Query& query) const;
    // Lowers `best` to the first rank of the list that passes, when one precedes it.
    void scan(const RankList* list, const Query& query, Rank& best) const;
    Rank bestCandidate(const Query& query) const;
};

void BrixCompiledRuleSet::Index::build(std::span<const BrixRule> source) {
    rules.assign(source.begin(), source.end());

    // The candidate order, fixed once: the evaluator's sort keys, then the list order (its sort is stable). The
    // disabled rules never become candidates and are left out.
    struct SortKey {
        std::int64_t score;
        bool isDeny;
        std::int64_t priority;
        jelk::TimePoint createdAt;
        std::uint32_t position;
    };
    std::vector<SortKey> keys;
    keys.reserve(rules.size());
    for (std::uint32_t i = 0; i < rules.size(); ++i) {
        const BrixRule& rule = rules[i];
        if (rule.isEnabled) {
            keys.push_back(
                {rule.specificityScore(), rule.action == BrixRuleAction::deny, rule.priority, rule.createdAt, i});
        }
    }
    std::sort(keys.begin(), keys.end(), [](const SortKey& lhs, const SortKey& rhs) {
        if (lhs.score != rhs.score) {
            return lhs.score > rhs.score;
        }
        if (lhs.isDeny != rhs.isDeny) {
            return lhs.isDeny;
        }
        if (lhs.priority != rhs.priority) {
            return lhs.priority < rhs.priority;
        }
        if (lhs.createdAt != rhs.createdAt) {
            return lhs.createdAt > rhs.createdAt;
        }
        return lhs.position < rhs.position;
    });

    std::unordered_set<int> v4PrefixSet;
    std::unordered_set<int> v6PrefixSet;
    byRank.resize(keys.size());
    for (Rank rank = 0; rank < keys.size(); ++rank) {
        const BrixRule& rule = rules[keys[rank].position];
        CompiledRule& compiled = byRank[rank];
        compiled.rule = &rule;
        compiled.lockdownExempt = rule.action == BrixRuleAction::allow && rule.allowInLockdown;

        ProcessMatcher& process = compiled.process;
        if (isSetAndNotEmpty(rule.executablePath)) {
            process.executablePath = lowercased(*rule.executablePath);
        }
        if (isSetAndNotEmpty(rule.signingIdentifier)) {
            process.signingIdentifier = lowercased(*rule.signingIdentifier);
        }
        if (isSetAndNotEmpty(rule.bundleIdentifier)) {
            process.bundleIdentifier = lowercased(*rule.bundleIdentifier);
        }
        const bool namesIdentity = isSetAndNotEmpty(rule.executablePath) ||
                                   isSetAndNotEmpty(rule.signingIdentifier) ||
                                   isSetAndNotEmpty(rule.bundleIdentifier);
        const std::string pattern = trimmed(rule.processPattern);
        if (pattern.empty() || pattern == "*") {
            process.kind = namesIdentity ? ProcessMatcher::PatternKind::identityOnly : ProcessMatcher::PatternKind::any;
        } else {
            process.literal = lowercased(pattern);
            if (process.literal.find('*') == std::string::npos) {
                process.kind = ProcessMatcher::PatternKind::literal;
            } else {
                process.kind = ProcessMatcher::PatternKind::wildcard;
                process.wildcard.emplace(process.literal);
            }
        }

        // The endpoint index when the endpoint can be indexed.
        bool endpointIndexed = false;
        const BrixEndpointScope& scope = rule.endpointScope;
        switch (scope.kind) {
        case BrixEndpointScope::Case::anyHost:
            break;
        case BrixEndpointScope::Case::exactHost:
            exactHosts[trimmedLowercased(scope.value)].push_back(rank);
            endpointIndexed = true;
            break;
        case BrixEndpointScope::Case::domainSuffix: {
            std::string suffix = normalizedDomainSuffix(scope.value);
            if (!suffix.empty()) { // an empty suffix matches every host
                domainSuffixes[std::move(suffix)].push_back(rank);
                endpointIndexed = true;
            }
            break;
        }
        case BrixEndpointScope::Case::cidr: {
            const std::string_view block = scope.value;
            const std::size_t slash = block.find('/');
            if (slash == std::string_view::npos) {
                // No prefix at all: the block is compared as a plain address.
                plainAddresses[lowercased(CIDRAndGeoEngine::stripBracketsAndZone(block))].push_back(rank);
                endpointIndexed = true;
                break;
            }
            // Only the plain "address/prefix" form is indexed; every other spelling is left to the address
            // engine's own test at evaluation time.
            const std::string_view prefixText = block.substr(slash + 1);
            const bool prefixIsPlain = !prefixText.empty() && prefixText.size() <= 3 &&
                                       prefixText.find_first_not_of("0123456789") == std::string_view::npos;
            if (!prefixIsPlain || slash == 0) {
                compiled.endpointNeedsTest = true;
                break;
            }
            const int prefix = std::stoi(std::string(prefixText));
            const std::string_view base = block.substr(0, slash);
            if (const auto v4 = CIDRAndGeoEngine::parseIPv4(base)) {
                if (prefix <= 32) {
                    v4Blocks[(static_cast<std::uint64_t>(prefix) << 32) | maskV4(*v4, prefix)].push_back(rank);
                    v4PrefixSet.insert(prefix);
                }
                endpointIndexed = true; // a prefix above 32 matches nothing: the rule is simply left out
            } else if (const auto v6 = CIDRAndGeoEngine::parseIPv6(base)) {
                if (prefix <= 128) {
                    v6Blocks[V6Key{maskV6(*v6, prefix), static_cast<std::uint8_t>(prefix)}].push_back(rank);
                    v6PrefixSet.insert(prefix);
                }
                endpointIndexed = true;
            } else {
                compiled.endpointNeedsTest = true;
            }
            break;
        }
        }
        if (endpointIndexed) {
            continue;
        }

        // Otherwise the process identity, when the rule names one.
        if (!process.executablePath.empty()) {
            processPaths[process.executablePath].push_back(rank);
        }
        if (!process.signingIdentifier.empty()) {
            processSigningIdentifiers[process.signingIdentifier].push_back(rank);
        }
        if (!process.bundleIdentifier.empty()) {
            processBundleIdentifiers[process.bundleIdentifier].push_back(rank);
        }
        switch (process.kind) {
        case ProcessMatcher::PatternKind::any:
            unindexed.push_back(rank);
            break;
        case ProcessMatcher::PatternKind::identityOnly: // reached only through the identity keys above
            break;
        case ProcessMatcher::PatternKind::literal:
            processLiterals[process.literal].push_back(rank);
            break;
        case ProcessMatcher::PatternKind::wildcard:
            processWildcards.push_back(rank);
            break;
        }
    }

    v4Prefixes.assign(v4PrefixSet.begin(), v4PrefixSet.end());
    std::sort(v4Prefixes.begin(), v4Prefixes.end());
    v6Prefixes.assign(v6PrefixSet.begin(), v6PrefixSet.end());
    std::sort(v6Prefixes.begin(), v6Prefixes.end());
}

bool BrixCompiledRuleSet::Index::passes(Rank rank, const Query& query) const {
    const CompiledRule& compiled = byRank[rank];
    const BrixRule& rule = *compiled.rule;
    if (query.lockdown && !compiled.lockdownExempt) {
        return false;
    }
    if (rule.expiresAt && !(query.now < *rule.expiresAt)) {
        return false;
    }
    if (rule.profileID && *rule.profileID != query.profileKey) {
        return false;
    }
    if (rule.direction != BrixRuleDirection::both && rule.direction != query.direction) {
        return false;
    }
    if (rule.transportProtocol != BrixTransportProtocol::any && rule.transportProtocol != query.transportProtocol) {
        return false;
    }
    if (!rule.portScope.matches(query.port)) {
        return false;
    }
    if (!processMatches(compiled.process, query)) {
        return false;
    }
    return !compiled.endpointNeedsTest || CIDRAndGeoEngine::matchesCIDR(query.address, rule.endpointScope.value);
}

void BrixCompiledRuleSet::Index::scan(const RankList* list, const Query& query, Rank& best) const {
    if (list == nullptr) {
        return;
    }
    for (const Rank rank : *list) {
        if (rank >= best) {
            return;
        }
        if (passes(rank, query)) {
            best = rank;
            return;
        }
    }
}

Rank BrixCompiledRuleSet::Index::bestCandidate(const Query& query) const {
    Rank best = noRank;

    // Exact hosts: the host name or the address.
    scan(find(exactHosts, query.host), query, best);
    if (query.address != query.host) {
        scan(find(exactHosts, query.address), query, best);
    }

    // Domain suffixes: the host itself and what follows each of its full stops.
    if (!domainSuffixes.empty()) {
        const std::string_view host = query.host;
        scan(find(domainSuffixes, host), query, best);
        for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
            scan(find(domainSuffixes, host.substr(dot + 1)), query, best);
        }
    }

    // Address blocks.
    if (!plainAddresses.empty()) {
        scan(find(plainAddresses, lowercased(CIDRAndGeoEngine::stripBracketsAndZone(query.address))), query, best);
    }
    if (!v4Prefixes.empty()) {
        if (const auto v4 = CIDRAndGeoEngine::parseIPv4(query.address)) {
            for (const int prefix : v4Prefixes) {
                const auto found = v4Blocks.find((static_cast<std::uint64_t>(prefix) << 32) | maskV4(*v4, prefix));
                if (found != v4Blocks.end()) {
                    scan(&found->second, query, best);
                }
            }
        }
    }
    if (!v6Prefixes.empty()) {
        if (const auto v6 = CIDRAndGeoEngine::parseIPv6(query.address)) {
            for (const int prefix : v6Prefixes) {
                const auto found = v6Blocks.find(V6Key{maskV6(*v6, prefix), static_cast<std::uint8_t>(prefix)});
                if (found != v6Blocks.end()) {
                    scan(&found->second, query, best);
                }
            }
        }
    }

    // Process identities.
    scan(find(processPaths, query.executablePath), query, best);
    scan(find(processSigningIdentifiers, query.signingIdentifier), query, best);
    scan(find(processBundleIdentifiers, query.bundleIdentifier), query, best);
    scan(find(processLiterals, query.processName), query, best);
    if (query.hasBundleIdentifier) {
        scan(find(processLiterals, query.bundleIdentifier), query, best);
    }
    if (query.hasSigningIdentifier) {
        scan(find(processLiterals, query.signingIdentifier), query, best);
    }
    scan(&processWildcards, query, best);
    scan(&unindexed, query, best);
    return best;
}

BrixCompiledRuleSet::BrixCompiledRuleSet() : index_(std::make_unique<Index>()) {}

BrixCompiledRuleSet::BrixCompiledRuleSet(std::span<const BrixRule> rules) : index_(std::make_unique<Index>()) {
    index_->build(rules);
}

BrixCompiledRuleSet::~BrixCompiledRuleSet() = default;
BrixCompiledRuleSet::BrixCompiledRuleSet(BrixCompiledRuleSet&&) noexcept = default;
BrixCompiledRuleSet& BrixCompiledRuleSet::operator=(BrixCompiledRuleSet&&) noexcept = default;

const std::vector<BrixRule>& BrixCompiledRuleSet::rules() const { return index_->rules; }

BrixEvaluationResult BrixCompiledRuleSet::evaluate(std::string_view processName, std::string_view executablePath,
                                                   std::string_view bundleIdentifier,
                                                   const CodeSignatureInfo& signature, BrixRuleDirection direction,
                                                   BrixTransportProtocol transportProtocol, std::string_view remoteIP,
                                                   std::string_view remoteHostname,
                                                   std::optional<std::int64_t> remotePort,
                                                   const BrixSettings& settings,
                                                   const std::optional<FirewallProfile>& activeProfile,
                                                   jelk::TimePoint now) const {
    namespace steps = BrixRuleEvaluator::steps;
    if (auto early = steps::beforeCandidates(signature, remoteIP, settings)) {
        return std::move(*early);
    }

    Query query;
    query.processName = lowercased(processName);
    query.executablePath = lowercased(executablePath);
    query.bundleIdentifier = lowercased(bundleIdentifier);
    query.signingIdentifier = lowercased(signature.signingIdentifier);
    query.hasBundleIdentifier = !bundleIdentifier.empty();
    query.hasSigningIdentifier = !signature.signingIdentifier.empty();
    query.direction = direction;
    query.transportProtocol = transportProtocol;
    query.port = BrixRuleEvaluator::meaningfulPort(remotePort);
    query.address = lowercased(CIDRAndGeoEngine::stripBracketsAndZone(remoteIP));
    query.host = trimmedLowercased(remoteHostname.empty() ? remoteIP : remoteHostname);
    query.profileKey = activeProfile ? activeProfile->id : settings.activeProfileID;
    query.now = now;
    query.lockdown = settings.operationMode == FirewallOperationMode::lockdown;

    const Rank best = index_->bestCandidate(query);
    const BrixRule* rule = best == noRank ? nullptr : index_->byRank[best].rule;
    if (query.lockdown) {
        return steps::lockdown(rule);
    }
    if (rule != nullptr) {
        return steps::bestCandidate(*rule, signature);
    }
    return steps::noCandidate(signature, direction, remoteIP, settings, activeProfile);
}
