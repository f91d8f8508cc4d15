#include "HarbrixCore/Engine/BrixCompiledRuleSet.h"

#include "HarbrixCore/Engine/BrixRuleMatching.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>

using namespace BrixRuleMatching;

namespace {

// A rule's place in the candidate order; the smaller place wins.
using Rank = std::uint32_t;
constexpr Rank noRank = std::numeric_limits<Rank>::max();

// Text keys to rule ranks, built once and then only read. Keys and ranks live in a few flat arrays (a block list
// of 100,000 hosts would otherwise cost several hundred thousand small allocations); the keys are views into
// texts the set keeps alive.
class StringMultiIndex {
public:
    void add(std::string_view key, Rank rank) { pending_.push_back({key, rank}); }

    void finalize() {
        std::sort(pending_.begin(), pending_.end(), [](const Pending& lhs, const Pending& rhs) {
            return lhs.key != rhs.key ? lhs.key < rhs.key : lhs.rank < rhs.rank;
        });
        ranks_.reserve(pending_.size());
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (i == 0 || pending_[i].key != pending_[i - 1].key) {
                keys_.push_back(pending_[i].key);
                starts_.push_back(static_cast<std::uint32_t>(ranks_.size()));
            }
            ranks_.push_back(pending_[i].rank);
        }
        starts_.push_back(static_cast<std::uint32_t>(ranks_.size()));
        pending_ = {};

        std::size_t capacity = 16;
        while (capacity < keys_.size() * 2) {
            capacity *= 2;
        }
        mask_ = capacity - 1;
        slots_.assign(capacity, 0);
        hashes_.resize(keys_.size());
        for (std::uint32_t group = 0; group < keys_.size(); ++group) {
            hashes_[group] = hash(keys_[group]);
            std::size_t slot = hashes_[group] & mask_;
            while (slots_[slot] != 0) {
                slot = (slot + 1) & mask_;
            }
            slots_[slot] = group + 1;
        }
    }

    // The ranks under the key, ascending; empty when there are none.
    std::span<const Rank> find(std::string_view key) const {
        if (keys_.empty()) {
            return {};
        }
        const std::size_t keyHash = hash(key);
        for (std::size_t slot = keyHash & mask_; slots_[slot] != 0; slot = (slot + 1) & mask_) {
            const std::uint32_t group = slots_[slot] - 1;
            if (hashes_[group] == keyHash && keys_[group] == key) {
                return std::span<const Rank>(ranks_).subspan(starts_[group], starts_[group + 1] - starts_[group]);
            }
        }
        return {};
    }

    bool empty() const { return keys_.empty(); }

private:
    struct Pending {
        std::string_view key;
        Rank rank;
    };

    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    std::vector<Pending> pending_;
    std::vector<std::string_view> keys_; // one per distinct key, sorted
    std::vector<std::uint32_t> starts_;  // ranks of keys_[g] are ranks_[starts_[g] ..< starts_[g + 1]]
    std::vector<Rank> ranks_;
    std::vector<std::size_t> hashes_;
    std::vector<std::uint32_t> slots_; // open addressing: group + 1, 0 when free
    std::size_t mask_ = 0;
};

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
    const auto wholeBytes = static_cast<std::size_t>(prefix / 8);
    std::copy_n(address.begin(), wholeBytes, masked.begin());
    if (const int bits = prefix % 8; bits != 0) {
        masked[wholeBytes] = static_cast<std::uint8_t>(address[wholeBytes] & (0xFF << (8 - bits)));
    }
    return masked;
}

bool isSetAndNotEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

// How a process-specific rule's process test is carried out, with every text already normalised. Rules for any
// process have none.
struct ProcessMatcher {
    enum class PatternKind { any, identityOnly, literal, wildcard };
    std::string executablePath;    // lower-cased; empty when the rule names none
    std::string signingIdentifier; // lower-cased; empty when the rule names none
    std::string bundleIdentifier;  // lower-cased; empty when the rule names none
    PatternKind kind = PatternKind::any;
    std::string literal;                     // literal and wildcard: the trimmed, lower-cased pattern
    std::optional<WildcardPattern> wildcard; // wildcard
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
        std::int32_t processMatcher = -1; // index into processMatchers; -1 for any process
        // Set only for address blocks the indexes cannot hold; the endpoint test then runs for the candidate.
        bool endpointNeedsTest = false;
        bool lockdownExempt = false;
    };

    std::vector<BrixRule> rules;
    std::vector<CompiledRule> byRank; // the enabled rules in candidate order
    // A deque, so that the index keys viewing into its texts stay valid while it grows.
    std::deque<ProcessMatcher> processMatchers;
    // Normalised keys that differ from every text of their rule; a deque never moves its elements, so views into
    // them stay valid.
    std::deque<std::string> keyTexts;

    StringMultiIndex exactHosts;     // trimmed, lower-cased host or address
    StringMultiIndex domainSuffixes; // normalised suffix
    StringMultiIndex plainAddresses; // address blocks without a prefix, compared as addresses
    std::unordered_map<std::uint64_t, std::vector<Rank>> v4Blocks; // prefix << 32 | masked address
    std::unordered_map<V6Key, std::vector<Rank>, V6KeyHash> v6Blocks;
    std::vector<int> v4Prefixes; // prefix lengths present, ascending
    std::vector<int> v6Prefixes;

    // Rules whose endpoint cannot be indexed but whose process can.
    StringMultiIndex processPaths;
    StringMultiIndex processSigningIdentifiers;
    StringMultiIndex processBundleIdentifiers;
    StringMultiIndex processLiterals;
    std::vector<Rank> processWildcards;
    // Rules that fit no index: any process with any host (or with an address block the indexes cannot hold).
    std::vector<Rank> unindexed;

    void build();
    // A view of the normalised key: into the original text when it appears there, else into keyTexts.
    std::string_view keep(std::string normalized, std::string_view original);
    bool passes(Rank rank, const Query& query) const;
    // Lowers `best` to the first rank of the list that passes, when one precedes it.
    void scan(std::span<const Rank> ranks, const Query& query, Rank& best) const;
    Rank bestCandidate(const Query& query) const;
};

std::string_view BrixCompiledRuleSet::Index::keep(std::string normalized, std::string_view original) {
    if (const std::size_t at = original.find(normalized); at != std::string_view::npos) {
        return original.substr(at, normalized.size());
    }
    return keyTexts.emplace_back(std::move(normalized));
}

void BrixCompiledRuleSet::Index::build() {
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

    byRank.resize(keys.size());
    for (Rank rank = 0; rank < keys.size(); ++rank) {
        const BrixRule& rule = rules[keys[rank].position];
        CompiledRule& compiled = byRank[rank];
        compiled.rule = &rule;
        compiled.lockdownExempt = rule.action == BrixRuleAction::allow && rule.allowInLockdown;

        // The process test, unless the rule is for any process.
        const bool namesIdentity = isSetAndNotEmpty(rule.executablePath) ||
                                   isSetAndNotEmpty(rule.signingIdentifier) ||
                                   isSetAndNotEmpty(rule.bundleIdentifier);
        const std::string pattern = trimmed(rule.processPattern);
        const bool anyProcess = !namesIdentity && (pattern.empty() || pattern == "*");
        if (!anyProcess) {
            compiled.processMatcher = static_cast<std::int32_t>(processMatchers.size());
            ProcessMatcher& process = processMatchers.emplace_back();
            if (isSetAndNotEmpty(rule.executablePath)) {
                process.executablePath = lowercased(*rule.executablePath);
            }
            if (isSetAndNotEmpty(rule.signingIdentifier)) {
                process.signingIdentifier = lowercased(*rule.signingIdentifier);
            }
            if (isSetAndNotEmpty(rule.bundleIdentifier)) {
                process.bundleIdentifier = lowercased(*rule.bundleIdentifier);
            }
            if (pattern.empty() || pattern == "*") {
                process.kind = ProcessMatcher::PatternKind::identityOnly;
            } else {
                process.literal = lowercased(pattern);
                if (process.literal.find('*') == std::string::npos) {
                    process.kind = ProcessMatcher::PatternKind::literal;
                } else {
                    process.kind = ProcessMatcher::PatternKind::wildcard;
                    process.wildcard.emplace(process.literal);
                }
            }
        }

        // The endpoint index when the endpoint can be indexed.
        const BrixEndpointScope& scope = rule.endpointScope;
        bool endpointIndexed = false;
        switch (scope.kind) {
        case BrixEndpointScope::Case::anyHost:
            break;
        case BrixEndpointScope::Case::exactHost:
            exactHosts.add(keep(trimmedLowercased(scope.value), scope.value), rank);
            endpointIndexed = true;
            break;
        case BrixEndpointScope::Case::domainSuffix: {
            std::string suffix = normalizedDomainSuffix(scope.value);
            if (!suffix.empty()) { // an empty suffix matches every host
                domainSuffixes.add(keep(std::move(suffix), scope.value), rank);
                endpointIndexed = true;
            }
            break;
        }
        case BrixEndpointScope::Case::cidr: {
            const std::string_view block = scope.value;
            const std::size_t slash = block.find('/');
            if (slash == std::string_view::npos) {
                // No prefix at all: the block is compared as a plain address.
                plainAddresses.add(keep(lowercased(CIDRAndGeoEngine::stripBracketsAndZone(block)), block), rank);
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
                    v4Prefixes.push_back(prefix);
                }
                endpointIndexed = true; // a longer prefix matches nothing: the rule is simply left out
            } else if (const auto v6 = CIDRAndGeoEngine::parseIPv6(base)) {
                if (prefix <= 128) {
                    v6Blocks[V6Key{maskV6(*v6, prefix), static_cast<std::uint8_t>(prefix)}].push_back(rank);
                    v6Prefixes.push_back(prefix);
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
        if (compiled.processMatcher < 0) {
            unindexed.push_back(rank);
            continue;
        }
        const ProcessMatcher& process = processMatchers.back();
        if (!process.executablePath.empty()) {
            processPaths.add(process.executablePath, rank);
        }
        if (!process.signingIdentifier.empty()) {
            processSigningIdentifiers.add(process.signingIdentifier, rank);
        }
        if (!process.bundleIdentifier.empty()) {
            processBundleIdentifiers.add(process.bundleIdentifier, rank);
        }
        if (process.kind == ProcessMatcher::PatternKind::literal) {
            processLiterals.add(process.literal, rank);
        } else if (process.kind == ProcessMatcher::PatternKind::wildcard) {
            processWildcards.push_back(rank);
        }
    }

    for (StringMultiIndex* index : {&exactHosts, &domainSuffixes, &plainAddresses, &processPaths,
                                    &processSigningIdentifiers, &processBundleIdentifiers, &processLiterals}) {
        index->finalize();
    }
    for (std::vector<int>* prefixes : {&v4Prefixes, &v6Prefixes}) {
        std::sort(prefixes->begin(), prefixes->end());
        prefixes->erase(std::unique(prefixes->begin(), prefixes->end()), prefixes->end());
    }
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
    if (compiled.processMatcher >= 0 &&
        !processMatches(processMatchers[static_cast<std::size_t>(compiled.processMatcher)], query)) {
        return false;
    }
    return !compiled.endpointNeedsTest || CIDRAndGeoEngine::matchesCIDR(query.address, rule.endpointScope.value);
}

void BrixCompiledRuleSet::Index::scan(std::span<const Rank> ranks, const Query& query, Rank& best) const {
    for (const Rank rank : ranks) {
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
    scan(exactHosts.find(query.host), query, best);
    if (query.address != query.host) {
        scan(exactHosts.find(query.address), query, best);
    }

    // Domain suffixes: the host itself and what follows each of its full stops.
    if (!domainSuffixes.empty()) {
        const std::string_view host = query.host;
        scan(domainSuffixes.find(host), query, best);
        for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
            scan(domainSuffixes.find(host.substr(dot + 1)), query, best);
        }
    }

    // Address blocks.
    if (!plainAddresses.empty()) {
        scan(plainAddresses.find(lowercased(CIDRAndGeoEngine::stripBracketsAndZone(query.address))), query, best);
    }
    if (!v4Prefixes.empty()) {
        if (const auto v4 = CIDRAndGeoEngine::parseIPv4(query.address)) {
            for (const int prefix : v4Prefixes) {
                const auto found = v4Blocks.find((static_cast<std::uint64_t>(prefix) << 32) | maskV4(*v4, prefix));
                if (found != v4Blocks.end()) {
                    scan(found->second, query, best);
                }
            }
        }
    }
    if (!v6Prefixes.empty()) {
        if (const auto v6 = CIDRAndGeoEngine::parseIPv6(query.address)) {
            for (const int prefix : v6Prefixes) {
                const auto found = v6Blocks.find(V6Key{maskV6(*v6, prefix), static_cast<std::uint8_t>(prefix)});
                if (found != v6Blocks.end()) {
                    scan(found->second, query, best);
                }
            }
        }
    }

    // Process identities.
    scan(processPaths.find(query.executablePath), query, best);
    scan(processSigningIdentifiers.find(query.signingIdentifier), query, best);
    scan(processBundleIdentifiers.find(query.bundleIdentifier), query, best);
    scan(processLiterals.find(query.processName), query, best);
    if (query.hasBundleIdentifier) {
        scan(processLiterals.find(query.bundleIdentifier), query, best);
    }
    if (query.hasSigningIdentifier) {
        scan(processLiterals.find(query.signingIdentifier), query, best);
    }
    scan(processWildcards, query, best);
    scan(unindexed, query, best);
    return best;
}

BrixCompiledRuleSet::BrixCompiledRuleSet() : index_(std::make_unique<Index>()) { index_->build(); }

BrixCompiledRuleSet::BrixCompiledRuleSet(std::vector<BrixRule> rules) : index_(std::make_unique<Index>()) {
    index_->rules = std::move(rules);
    index_->build();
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
