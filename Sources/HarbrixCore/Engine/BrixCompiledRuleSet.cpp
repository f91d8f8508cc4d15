#include "HarbrixCore/Engine/BrixCompiledRuleSet.h"

#include "HarbrixCore/Engine/BrixRuleMatching.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "HarbrixCore/Platform/FreshPages.h"
#include "JelkKit/Utilities/JelkAddressBlock.h"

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

} // namespace

// The types the set's index holds have a namespace of their own, not an unnamed one: the index is a member of a type
// every source can name, and a type of its members must not be one that only this source can.
namespace BrixCompiledRuleSetParts {

// Keys to rule ranks, built once and then only read. Keys and ranks live in a few flat arrays (a block list of
// 100,000 hosts would otherwise cost several hundred thousand small allocations); text keys are views into texts
// the set keeps alive.
//
// Building runs in two steps: every rule adds its keys, the builder learns from forEachGroupSize how crowded each
// key is and may drop pairs with retain(), then finalize() builds the table.
//
// A set is compiled in a process that has just read its policy, into memory it never used: the arrays have their
// pages made present before they are written (see populatePages), which at 100,000 rules takes some 15 % off the
// build.
template <typename Key> class FlatMultiIndex {
public:
    void add(Key key, Rank rank) {
        if (pending_.size() == pending_.capacity()) {
            // Twice the room, the pages of the pairs moved over made present.
            reserveToFill(pending_, std::max<std::size_t>(pending_.size() * 2, 16), pending_.size());
        }
        populateAhead(pending_);
        pending_.push_back({key, rank, hash(key)});
        sorted_ = false;
    }

    // Calls visit(rank, count) for every pair added, count being how many pairs share its key.
    template <typename Visit> void forEachGroupSize(Visit visit) {
        sortPending();
        for (std::size_t first = 0; first < pending_.size();) {
            std::size_t last = first + 1;
            while (last < pending_.size() && pending_[last].key == pending_[first].key) {
                ++last;
            }
            for (std::size_t i = first; i < last; ++i) {
                visit(pending_[i].rank, last - first);
            }
            first = last;
        }
    }

    // Keeps only the pairs whose rank passes.
    template <typename Keep> void retain(Keep keep) {
        std::erase_if(pending_, [&keep](const Pending& pair) { return !keep(pair.rank); });
    }

    void finalize() {
        sortPending();
        std::size_t groups = 0;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (startsGroup(i)) {
                ++groups;
            }
        }
        reserveToFill(ranks_, pending_.size(), pending_.size());
        reserveToFill(keys_, groups, groups);
        reserveToFill(starts_, groups + 1, groups + 1);
        std::vector<std::size_t> keyHashes;
        reserveToFill(keyHashes, groups, groups);
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (startsGroup(i)) {
                keys_.push_back(pending_[i].key);
                keyHashes.push_back(pending_[i].keyHash);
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
        reserveToFill(slots_, capacity, capacity);
        slots_.assign(capacity, Slot{});
        for (std::uint32_t group = 0; group < keys_.size(); ++group) {
            const std::size_t keyHash = keyHashes[group];
            std::size_t slot = keyHash & mask_;
            while (slots_[slot].group != 0) {
                slot = (slot + 1) & mask_;
            }
            slots_[slot] = Slot{group + 1, tag(keyHash)};
        }

        std::size_t filterBits = 64;
        while (filterBits < keys_.size() * filterBitsPerKey) {
            filterBits *= 2;
        }
        filterMask_ = filterBits - 1;
        reserveToFill(filter_, filterBits / 64, filterBits / 64);
        filter_.assign(filterBits / 64, 0);
        for (const std::size_t keyHash : keyHashes) {
            const std::size_t bit = tag(keyHash) & filterMask_;
            filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }

    // The ranks under the key, ascending; empty when there are none.
    std::span<const Rank> find(Key key) const {
        if (keys_.empty()) {
            return {};
        }
        const std::size_t keyHash = hash(key);
        const std::uint32_t keyTag = tag(keyHash);
        if (const std::size_t bit = keyTag & filterMask_; (filter_[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) {
            return {};
        }
        for (std::size_t slot = keyHash & mask_; slots_[slot].group != 0; slot = (slot + 1) & mask_) {
            const std::uint32_t group = slots_[slot].group - 1;
            if (slots_[slot].tag == keyTag && keys_[group] == key) {
                return std::span<const Rank>(ranks_).subspan(starts_[group], starts_[group + 1] - starts_[group]);
            }
        }
        return {};
    }

    bool empty() const { return keys_.empty(); }
    // The distinct keys, after finalize().
    const std::vector<Key>& keys() const { return keys_; }

private:
    struct Pending {
        Key key;
        Rank rank;
        std::size_t keyHash;
    };

    // A slot of the open-addressing table carries the upper bits of its key's hash, so that a probe rarely has to
    // look at a key that is not the one sought.
    struct Slot {
        std::uint32_t group = 0; // group + 1; 0 when free
        std::uint32_t tag = 0;
    };

    // Sorted, the pairs of a key stand together: pair `i` is the first of its key's.
    bool startsGroup(std::size_t i) const { return i == 0 || pending_[i].key != pending_[i - 1].key; }

    // By the key's hash first: the pairs of a key stand together (ranks ascending) in an order that needs the keys
    // themselves compared only where hashes are equal (the keys of a blocklist share long beginnings).
    void sortPending() {
        if (!sorted_) {
            std::sort(pending_.begin(), pending_.end(), [](const Pending& lhs, const Pending& rhs) {
                if (lhs.keyHash != rhs.keyHash) {
                    return lhs.keyHash < rhs.keyHash;
                }
                return lhs.key != rhs.key ? lhs.key < rhs.key : lhs.rank < rhs.rank;
            });
            sorted_ = true;
        }
    }

    static std::size_t hash(Key key) {
        if constexpr (std::is_integral_v<Key>) {
            // Whole numbers are mixed first: their low bits alone (often zero, as in masked addresses) would pile
            // them into a few slots.
            std::uint64_t mixed = static_cast<std::uint64_t>(key) + 0x9E3779B97F4A7C15ULL;
            mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
            mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
            return static_cast<std::size_t>(mixed ^ (mixed >> 31));
        } else {
            return std::hash<Key>{}(key);
        }
    }
    // Most look-ups ask for a key that is not there (every prefix length of a name, every label of a host). A small
    // bit table, one bit per key, answers most of them without touching the large table: at 100,000 rules that
    // table no longer stays in the processor's caches, the bit table does.
    static constexpr std::size_t filterBitsPerKey = 16;

    static std::uint32_t tag(std::size_t keyHash) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(keyHash) >> 32);
    }

    std::vector<Pending> pending_;
    bool sorted_ = false;
    std::vector<Key> keys_;             // one per distinct key, in the order of their hashes
    std::vector<std::uint32_t> starts_; // ranks of keys_[g] are ranks_[starts_[g] ..< starts_[g + 1]]
    std::vector<Rank> ranks_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::vector<std::uint64_t> filter_; // bit tag & filterMask_ set for every key
    std::size_t filterMask_ = 0;
};

} // namespace BrixCompiledRuleSetParts

using BrixCompiledRuleSetParts::FlatMultiIndex;

namespace {

using StringMultiIndex = FlatMultiIndex<std::string_view>;
using CodePointMultiIndex = FlatMultiIndex<std::u32string_view>;

// An IPv6 block as a key: the 16 masked bytes, then the prefix length.
using V6Key = std::array<char, 17>;

V6Key v6Key(const std::array<std::uint8_t, 16>& address, int prefix) {
    V6Key key{};
    const std::array<std::uint8_t, 16> masked = JelkIPAddress::ipv6(address).masked(prefix).bytes;
    std::memcpy(key.data(), masked.data(), masked.size());
    key[16] = static_cast<char>(prefix);
    return key;
}

std::uint64_t v4Key(std::uint32_t address, int prefix) {
    return (static_cast<std::uint64_t>(prefix) << 32) | JelkIPAddress::maskedIPv4(address, prefix);
}

// Ports are indexed as aligned blocks of 2^level ports (level 0 to 16): a range is cut into the few largest blocks
// that tile it, and a port lies in exactly one block of each level.
constexpr int portLevels = 17;

std::uint64_t portKey(int level, std::int64_t port) {
    return (static_cast<std::uint64_t>(level) << 16) | (static_cast<std::uint64_t>(port) >> level);
}

template <typename Visit> void forEachPortBlock(std::int64_t first, std::int64_t last, Visit visit) {
    while (first <= last) {
        int level = 0;
        while (level + 1 < portLevels && first % (std::int64_t{1} << (level + 1)) == 0 &&
               first + (std::int64_t{1} << (level + 1)) - 1 <= last) {
            ++level;
        }
        visit(portKey(level, first));
        first += std::int64_t{1} << level;
    }
}

} // namespace

namespace BrixCompiledRuleSetParts {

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

} // namespace BrixCompiledRuleSetParts

using BrixCompiledRuleSetParts::ProcessMatcher;

namespace {

// The connection as the tests see it, normalised once per evaluation; its process half once per process.
struct Query {
    const BrixCompiledRuleSet::ProcessQuery& process;
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    BrixTransportProtocol transportProtocol = BrixTransportProtocol::any;
    std::optional<std::int64_t> port;
    const BrixCompiledRuleSet::EndpointQuery& endpoint;
    JelkUUID profileKey;
    jelk::TimePoint now;
    bool lockdown = false;
};

bool processMatches(const ProcessMatcher& matcher, const Query& query) {
    if (!matcher.executablePath.empty() && matcher.executablePath == query.process.executablePath) {
        return true;
    }
    if (!matcher.signingIdentifier.empty() && matcher.signingIdentifier == query.process.signingIdentifier) {
        return true;
    }
    if (!matcher.bundleIdentifier.empty() && matcher.bundleIdentifier == query.process.bundleIdentifier) {
        return true;
    }
    switch (matcher.kind) {
    case ProcessMatcher::PatternKind::any:
        return true;
    case ProcessMatcher::PatternKind::identityOnly:
        return false;
    case ProcessMatcher::PatternKind::literal:
        return query.process.processName == matcher.literal ||
               (query.process.hasBundleIdentifier && query.process.bundleIdentifier == matcher.literal) ||
               (query.process.hasSigningIdentifier && query.process.signingIdentifier == matcher.literal);
    case ProcessMatcher::PatternKind::wildcard:
        return matcher.wildcard->matches(std::u32string_view(query.process.processNamePoints)) ||
               (query.process.hasBundleIdentifier &&
                matcher.wildcard->matches(std::u32string_view(query.process.bundleIdentifierPoints))) ||
               (query.process.hasSigningIdentifier &&
                matcher.wildcard->matches(std::u32string_view(query.process.signingIdentifierPoints)));
    }
    return false;
}

// The ways a rule can be found: by its endpoint, by its process or by its port. A rule is filed under one of them
// (the one whose keys it shares with the fewest other rules); the tests of the other two run when it is found.
enum Route : std::uint8_t { endpointRoute, processRoute, portRoute, routeCount, noRoute = routeCount };

} // namespace

namespace BrixCompiledRuleSetParts {

// What remains of the endpoint test once the candidate is found some other way than by its endpoint.
enum class EndpointTest : std::uint8_t { none, exactHost, domainSuffix, cidr };

} // namespace BrixCompiledRuleSetParts

using BrixCompiledRuleSetParts::EndpointTest;

namespace {

// The route bits of a rule that can match no connection at all (an address prefix or a port out of range).
constexpr std::uint8_t matchesNoConnection = 0xFF;

// A rule's place in the candidate order: the evaluator's sort keys, then the list order (its sort is stable).
struct CandidateKey {
    std::int64_t score;
    bool isDeny;
    std::int64_t priority;
    jelk::TimePoint createdAt;
    std::uint32_t position;
};

// A function object rather than a function, so that the sorts inline it.
constexpr auto precedes = [](const CandidateKey& lhs, const CandidateKey& rhs) {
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
};

// The enabled rules in candidate order, fixed once; the disabled rules never become candidates and are left out.
std::vector<CandidateKey> candidateOrder(std::span<const BrixRule* const> rules) {
    std::vector<CandidateKey> keys;
    reserveToFill(keys, rules.size(), rules.size());
    for (std::uint32_t i = 0; i < rules.size(); ++i) {
        const BrixRule& rule = *rules[i];
        if (rule.isEnabled) {
            keys.push_back(
                {rule.specificityScore(), rule.action == BrixRuleAction::deny, rule.priority, rule.createdAt, i});
        }
    }
    // The order is total (no two positions are equal), so there is one sorted order however it is reached. A large
    // list is mostly one run already in that order (a blocklist: rules of one kind, in list order): the rest is
    // sorted on its own and merged with that run, rather than the whole list sorted.
    auto runBegin = keys.begin();
    auto runEnd = keys.begin();
    for (auto run = keys.begin(); run != keys.end();) {
        const auto end = std::is_sorted_until(run, keys.end(), precedes);
        if (end - run > runEnd - runBegin) {
            runBegin = run;
            runEnd = end;
        }
        run = end;
    }
    if (static_cast<std::size_t>(runEnd - runBegin) <= keys.size() / 2) {
        std::sort(keys.begin(), keys.end(), precedes);
        return keys;
    }
    std::vector<CandidateKey> rest(keys.begin(), runBegin);
    rest.insert(rest.end(), runEnd, keys.end());
    std::sort(rest.begin(), rest.end(), precedes);
    std::vector<CandidateKey> merged;
    merged.reserve(keys.size());
    std::merge(runBegin, runEnd, rest.begin(), rest.end(), std::back_inserter(merged), precedes);
    return merged;
}

// How a rule's process is tested, every text normalised; `pattern` is the trimmed process pattern, empty when the
// rule names its process by identity only.
ProcessMatcher processMatcher(const BrixRule& rule, std::string_view pattern) {
    ProcessMatcher process;
    if (isSetAndNotEmpty(rule.executablePath)) {
        process.executablePath = lowercased(*rule.executablePath);
    }
    if (isSetAndNotEmpty(rule.signingIdentifier)) {
        process.signingIdentifier = lowercased(*rule.signingIdentifier);
    }
    if (isSetAndNotEmpty(rule.bundleIdentifier)) {
        process.bundleIdentifier = lowercased(*rule.bundleIdentifier);
    }
    if (pattern.empty()) {
        process.kind = ProcessMatcher::PatternKind::identityOnly;
        return process;
    }
    process.literal = lowercased(pattern);
    if (process.literal.find('*') == std::string::npos) {
        process.kind = ProcessMatcher::PatternKind::literal;
    } else {
        process.kind = ProcessMatcher::PatternKind::wildcard;
        process.wildcard.emplace(process.literal);
    }
    return process;
}

} // namespace

struct BrixCompiledRuleSet::Index {
    struct CompiledRule {
        const BrixRule* rule = nullptr;
        std::int32_t processMatcher = -1; // index into processMatchers; -1 for any process
        EndpointTest endpointTest = EndpointTest::none;
        std::string_view endpointValue; // exactHost and domainSuffix: the normalised host or suffix
        bool lockdownExempt = false;
    };

    // Shared with the caller when it shares its lists (a list of a hundred thousand rules is not copied); taken as
    // one list, in order.
    std::vector<BrixSharedRules> parts;
    std::vector<CompiledRule> byRank; // the enabled rules in candidate order
    // A deque, so that the index keys viewing into its texts stay valid while it grows.
    std::deque<ProcessMatcher> processMatchers;
    // Normalised keys that differ from every text of their rule; a deque never moves its elements, so views into
    // them stay valid.
    std::deque<std::string> keyTexts;
    bool hasWildcards = false;

    // Endpoints.
    StringMultiIndex exactHosts;            // trimmed, lower-cased host or address
    StringMultiIndex domainSuffixes;        // normalised suffix
    StringMultiIndex plainAddresses;        // address blocks without a prefix, compared as addresses
    FlatMultiIndex<std::uint64_t> v4Blocks; // v4Key
    StringMultiIndex v6Blocks;              // the bytes of a V6Key
    std::vector<int> v4Prefixes;            // prefix lengths present, ascending
    std::vector<int> v6Prefixes;

    // Processes: identities, literal patterns, and wildcard patterns by their leading literal, else their trailing
    // literal, else their longest inner literal.
    StringMultiIndex processPaths;
    StringMultiIndex processSigningIdentifiers;
    StringMultiIndex processBundleIdentifiers;
    StringMultiIndex processLiterals;
    CodePointMultiIndex wildcardPrefixes;
    CodePointMultiIndex wildcardSuffixes;
    CodePointMultiIndex wildcardInfixes;
    std::vector<std::size_t> wildcardPrefixLengths; // key lengths present, ascending
    std::vector<std::size_t> wildcardSuffixLengths;
    std::vector<std::size_t> wildcardInfixLengths;

    // Ports: blocks by portKey.
    FlatMultiIndex<std::uint64_t> portBlocks;
    std::vector<int> portBlockLevels; // levels present, ascending

    // Rules no index can find: any process (or a pattern without a literal) for any host and any port.
    std::vector<Rank> unindexed;

    void build();
    // The steps of build() for one rule: each files the rule's keys under its route and gives the route's bit (0
    // when the rule cannot be found that way, matchesNoConnection when the rule can match no connection).
    std::uint8_t addEndpointKeys(const BrixEndpointScope& scope, Rank rank, CompiledRule& compiled);
    std::uint8_t addAddressBlockKeys(std::string_view block, Rank rank);
    std::uint8_t addProcessKeys(const BrixRule& rule, Rank rank, CompiledRule& compiled);
    std::uint8_t addPortKeys(const BrixPortScope& ports, Rank rank);
    // A view of the normalised key: into the original text when it appears there, else into keyTexts.
    std::string_view keep(std::string normalized, std::string_view original);
    // Files every rule under its cheapest route and builds the indexes.
    void chooseRoutes(std::span<const std::uint8_t> available);
    bool passes(Rank rank, const Query& query) const;
    // Lowers `best` to the first rank of the list that passes, when one precedes it.
    void scan(std::span<const Rank> ranks, const Query& query, Rank& best) const;
    void scanWildcards(std::u32string_view value, const Query& query, Rank& best) const;
    Rank bestCandidate(const Query& query) const;
};

std::string_view BrixCompiledRuleSet::Index::keep(std::string normalized, std::string_view original) {
    if (const std::size_t at = original.find(normalized); at != std::string_view::npos) {
        return original.substr(at, normalized.size());
    }
    return keyTexts.emplace_back(std::move(normalized));
}

void BrixCompiledRuleSet::Index::build() {
    std::vector<const BrixRule*> rules;
    for (const BrixSharedRules& part : parts) {
        if (part) {
            rules.reserve(rules.size() + part->size());
            for (const BrixRule& rule : *part) {
                rules.push_back(&rule);
            }
        }
    }
    const std::vector<CandidateKey> order = candidateOrder(rules);
    // Every rule adds its keys under each route it can be found by; chooseRoutes then keeps one route per rule.
    std::vector<std::uint8_t> available;
    reserveToFill(byRank, order.size(), order.size());
    reserveToFill(available, order.size(), order.size());
    for (const CandidateKey& key : order) {
        const BrixRule& rule = *rules[key.position];
        const Rank rank = static_cast<Rank>(byRank.size());
        CompiledRule compiled;
        compiled.rule = &rule;
        compiled.lockdownExempt = rule.action == BrixRuleAction::allow && rule.allowInLockdown;
        // A rule that can match nothing has all bits set (matchesNoConnection), whatever the other steps add; the
        // keys it added are dropped with the rest in chooseRoutes.
        std::uint8_t routes = addEndpointKeys(rule.endpointScope, rank, compiled);
        routes |= addProcessKeys(rule, rank, compiled);
        routes |= addPortKeys(rule.portScope, rank);
        byRank.push_back(compiled);
        available.push_back(routes);
    }
    chooseRoutes(available);
}

std::uint8_t BrixCompiledRuleSet::Index::addEndpointKeys(const BrixEndpointScope& scope, Rank rank,
                                                         CompiledRule& compiled) {
    switch (scope.kind) {
    case BrixEndpointScope::Case::anyHost:
        return 0;
    case BrixEndpointScope::Case::exactHost:
        compiled.endpointTest = EndpointTest::exactHost;
        compiled.endpointValue = keep(trimmedLowercased(scope.value), scope.value);
        exactHosts.add(compiled.endpointValue, rank);
        return 1u << endpointRoute;
    case BrixEndpointScope::Case::domainSuffix: {
        std::string suffix = normalizedDomainSuffix(scope.value);
        if (suffix.empty()) { // an empty suffix matches every host
            return 0;
        }
        compiled.endpointTest = EndpointTest::domainSuffix;
        compiled.endpointValue = keep(std::move(suffix), scope.value);
        domainSuffixes.add(compiled.endpointValue, rank);
        return 1u << endpointRoute;
    }
    case BrixEndpointScope::Case::cidr:
        compiled.endpointTest = EndpointTest::cidr;
        return addAddressBlockKeys(scope.value, rank);
    }
    return 0;
}

std::uint8_t BrixCompiledRuleSet::Index::addAddressBlockKeys(std::string_view block, Rank rank) {
    if (block.find('/') == std::string_view::npos) {
        // No prefix at all: the block is compared as a plain address.
        plainAddresses.add(keep(lowercased(CIDRAndGeoEngine::stripBracketsAndZone(block)), block), rank);
        return 1u << endpointRoute;
    }
    // Only the plain "address/prefix" form is indexed; every other spelling is left to the address engine's own
    // test.
    const auto text = JelkAddressBlock::splitPlainText(block);
    const auto base = text ? JelkIPAddress::parseEndpoint(text->address) : std::nullopt;
    if (!base) {
        return 0;
    }
    const int prefix = static_cast<int>(text->prefix);
    if (!JelkAddressBlock::of(*base, prefix)) {
        return matchesNoConnection;
    }
    if (base->family == 4) {
        v4Blocks.add(v4Key(base->ipv4Number(), prefix), rank);
    } else {
        const V6Key bytes = v6Key(base->bytes, prefix);
        v6Blocks.add(keyTexts.emplace_back(bytes.begin(), bytes.end()), rank);
    }
    return 1u << endpointRoute;
}

std::uint8_t BrixCompiledRuleSet::Index::addProcessKeys(const BrixRule& rule, Rank rank, CompiledRule& compiled) {
    const bool namesIdentity = isSetAndNotEmpty(rule.executablePath) || isSetAndNotEmpty(rule.signingIdentifier) ||
                               isSetAndNotEmpty(rule.bundleIdentifier);
    const std::string pattern = trimmed(rule.processPattern);
    const bool anyName = pattern.empty() || pattern == "*";
    if (!namesIdentity && anyName) {
        return 0; // a rule for any process
    }
    compiled.processMatcher = static_cast<std::int32_t>(processMatchers.size());
    const ProcessMatcher& process =
        processMatchers.emplace_back(processMatcher(rule, anyName ? std::string_view() : pattern));
    if (process.kind == ProcessMatcher::PatternKind::wildcard) {
        hasWildcards = true;
    }

    // Found by its process only when every way it can match has a key: a wildcard pattern needs a literal part.
    const WildcardPattern* wildcard = process.wildcard ? &*process.wildcard : nullptr;
    const std::u32string_view leading = wildcard ? wildcard->leadingLiteral() : std::u32string_view();
    const std::u32string_view trailing = wildcard ? wildcard->trailingLiteral() : std::u32string_view();
    const std::u32string_view inner = wildcard ? wildcard->longestInnerLiteral() : std::u32string_view();
    if (wildcard != nullptr && leading.empty() && trailing.empty() && inner.empty()) {
        return 0;
    }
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
    } else if (wildcard != nullptr) {
        if (!leading.empty() && leading.size() >= trailing.size()) {
            wildcardPrefixes.add(leading, rank);
        } else if (!trailing.empty()) {
            wildcardSuffixes.add(trailing, rank);
        } else {
            wildcardInfixes.add(inner, rank);
        }
    }
    return 1u << processRoute;
}

std::uint8_t BrixCompiledRuleSet::Index::addPortKeys(const BrixPortScope& ports, Rank rank) {
    if (ports.kind == BrixPortScope::Case::anyPort) {
        return 0;
    }
    // A port scope needs a port from 0 to 65535.
    const bool exact = ports.kind == BrixPortScope::Case::exact;
    const std::int64_t first =
        std::max<std::int64_t>(0, exact ? ports.port : std::min(ports.rangeFirst, ports.rangeSecond));
    const std::int64_t last =
        std::min<std::int64_t>(65535, exact ? ports.port : std::max(ports.rangeFirst, ports.rangeSecond));
    if (first > last) {
        return matchesNoConnection;
    }
    forEachPortBlock(first, last, [this, rank](std::uint64_t block) { portBlocks.add(block, rank); });
    return 1u << portRoute;
}

void BrixCompiledRuleSet::Index::chooseRoutes(std::span<const std::uint8_t> available) {
    // The cost of a route for a rule: how many rules share its keys there, summed over its keys (a rule found by
    // several keys, such as two identities or a few port blocks, may be met in each of their walks).
    std::vector<std::array<std::uint64_t, routeCount>> costs;
    reserveToFill(costs, byRank.size(), byRank.size());
    costs.resize(byRank.size());
    const auto countInto = [&costs](Route route) {
        return [&costs, route](Rank rank, std::size_t size) { costs[rank][route] += size; };
    };
    for (StringMultiIndex* index : {&exactHosts, &domainSuffixes, &plainAddresses, &v6Blocks}) {
        index->forEachGroupSize(countInto(endpointRoute));
    }
    v4Blocks.forEachGroupSize(countInto(endpointRoute));
    for (StringMultiIndex* index :
         {&processPaths, &processSigningIdentifiers, &processBundleIdentifiers, &processLiterals}) {
        index->forEachGroupSize(countInto(processRoute));
    }
    for (CodePointMultiIndex* index : {&wildcardPrefixes, &wildcardSuffixes, &wildcardInfixes}) {
        index->forEachGroupSize(countInto(processRoute));
    }
    portBlocks.forEachGroupSize(countInto(portRoute));

    std::vector<Route> chosen(byRank.size(), noRoute);
    for (Rank rank = 0; rank < byRank.size(); ++rank) {
        if (available[rank] == matchesNoConnection) {
            continue;
        }
        for (const Route route : {endpointRoute, processRoute, portRoute}) {
            if ((available[rank] & (1u << route)) != 0 &&
                (chosen[rank] == noRoute || costs[rank][route] < costs[rank][chosen[rank]])) {
                chosen[rank] = route;
            }
        }
        if (chosen[rank] == noRoute) {
            unindexed.push_back(rank);
        } else if (chosen[rank] == endpointRoute) {
            byRank[rank].endpointTest = EndpointTest::none; // the index lookup was the whole endpoint test
        }
    }

    const auto keepRoute = [&chosen](Route route) {
        return [&chosen, route](Rank rank) { return chosen[rank] == route; };
    };
    for (StringMultiIndex* index : {&exactHosts, &domainSuffixes, &plainAddresses, &v6Blocks}) {
        index->retain(keepRoute(endpointRoute));
        index->finalize();
    }
    v4Blocks.retain(keepRoute(endpointRoute));
    v4Blocks.finalize();
    for (StringMultiIndex* index :
         {&processPaths, &processSigningIdentifiers, &processBundleIdentifiers, &processLiterals}) {
        index->retain(keepRoute(processRoute));
        index->finalize();
    }
    for (CodePointMultiIndex* index : {&wildcardPrefixes, &wildcardSuffixes, &wildcardInfixes}) {
        index->retain(keepRoute(processRoute));
        index->finalize();
    }
    portBlocks.retain(keepRoute(portRoute));
    portBlocks.finalize();

    // The key lengths each lookup has to try, from the keys that stayed.
    const auto distinct = []<typename T>(std::vector<T>& values) {
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
    };
    for (const std::uint64_t key : v4Blocks.keys()) {
        v4Prefixes.push_back(static_cast<int>(key >> 32));
    }
    for (const std::string_view key : v6Blocks.keys()) {
        v6Prefixes.push_back(static_cast<unsigned char>(key[16]));
    }
    for (const std::uint64_t key : portBlocks.keys()) {
        portBlockLevels.push_back(static_cast<int>(key >> 16));
    }
    for (auto [index, lengths] :
         {std::pair{&wildcardPrefixes, &wildcardPrefixLengths}, std::pair{&wildcardSuffixes, &wildcardSuffixLengths},
          std::pair{&wildcardInfixes, &wildcardInfixLengths}}) {
        for (const std::u32string_view key : index->keys()) {
            lengths->push_back(key.size());
        }
        distinct(*lengths);
    }
    distinct(v4Prefixes);
    distinct(v6Prefixes);
    distinct(portBlockLevels);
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
    const std::string_view value = compiled.endpointValue;
    switch (compiled.endpointTest) {
    case EndpointTest::none:
        return true;
    case EndpointTest::exactHost:
        return query.endpoint.host == value || query.endpoint.address == value;
    case EndpointTest::domainSuffix: {
        const std::string_view host = query.endpoint.host;
        return host == value ||
               (host.size() > value.size() && host.ends_with(value) && host[host.size() - value.size() - 1] == '.');
    }
    case EndpointTest::cidr:
        return CIDRAndGeoEngine::matchesCIDR(query.endpoint.address, rule.endpointScope.value);
    }
    return false;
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

void BrixCompiledRuleSet::Index::scanWildcards(std::u32string_view value, const Query& query, Rank& best) const {
    for (const std::size_t length : wildcardPrefixLengths) {
        if (length > value.size()) {
            break;
        }
        scan(wildcardPrefixes.find(value.substr(0, length)), query, best);
    }
    for (const std::size_t length : wildcardSuffixLengths) {
        if (length > value.size()) {
            break;
        }
        scan(wildcardSuffixes.find(value.substr(value.size() - length)), query, best);
    }
    for (const std::size_t length : wildcardInfixLengths) {
        if (length > value.size()) {
            break;
        }
        for (std::size_t at = 0; at + length <= value.size(); ++at) {
            scan(wildcardInfixes.find(value.substr(at, length)), query, best);
        }
    }
}

Rank BrixCompiledRuleSet::Index::bestCandidate(const Query& query) const {
    Rank best = noRank;

    // Exact hosts: the host name or the address.
    scan(exactHosts.find(query.endpoint.host), query, best);
    if (query.endpoint.address != query.endpoint.host) {
        scan(exactHosts.find(query.endpoint.address), query, best);
    }

    // Domain suffixes: the host itself and what follows each of its full stops.
    if (!domainSuffixes.empty()) {
        const std::string_view host = query.endpoint.host;
        scan(domainSuffixes.find(host), query, best);
        for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
            scan(domainSuffixes.find(host.substr(dot + 1)), query, best);
        }
    }

    // Address blocks.
    if (!plainAddresses.empty()) {
        scan(plainAddresses.find(lowercased(CIDRAndGeoEngine::stripBracketsAndZone(query.endpoint.address))), query,
             best);
    }
    const auto address = !v4Prefixes.empty() || !v6Prefixes.empty()
                             ? JelkIPAddress::parseEndpoint(query.endpoint.address)
                             : std::nullopt;
    if (address && address->family == 4) {
        for (const int prefix : v4Prefixes) {
            scan(v4Blocks.find(v4Key(address->ipv4Number(), prefix)), query, best);
        }
    } else if (address) {
        for (const int prefix : v6Prefixes) {
            const V6Key key = v6Key(address->bytes, prefix);
            scan(v6Blocks.find(std::string_view(key.data(), key.size())), query, best);
        }
    }

    // Processes: identities, then names against literal and wildcard patterns.
    scan(processPaths.find(query.process.executablePath), query, best);
    scan(processSigningIdentifiers.find(query.process.signingIdentifier), query, best);
    scan(processBundleIdentifiers.find(query.process.bundleIdentifier), query, best);
    scan(processLiterals.find(query.process.processName), query, best);
    if (query.process.hasBundleIdentifier) {
        scan(processLiterals.find(query.process.bundleIdentifier), query, best);
    }
    if (query.process.hasSigningIdentifier) {
        scan(processLiterals.find(query.process.signingIdentifier), query, best);
    }
    if (hasWildcards) {
        scanWildcards(query.process.processNamePoints, query, best);
        if (query.process.hasBundleIdentifier) {
            scanWildcards(query.process.bundleIdentifierPoints, query, best);
        }
        if (query.process.hasSigningIdentifier) {
            scanWildcards(query.process.signingIdentifierPoints, query, best);
        }
    }

    // Ports: the one block of each level that holds the port.
    if (query.port) {
        for (const int level : portBlockLevels) {
            scan(portBlocks.find(portKey(level, *query.port)), query, best);
        }
    }

    scan(unindexed, query, best);
    return best;
}

BrixCompiledRuleSet::BrixCompiledRuleSet() : BrixCompiledRuleSet(std::vector<BrixSharedRules>{}) {}

BrixCompiledRuleSet::BrixCompiledRuleSet(std::vector<BrixRule> rules)
    : BrixCompiledRuleSet(std::make_shared<const std::vector<BrixRule>>(std::move(rules))) {}

BrixCompiledRuleSet::BrixCompiledRuleSet(BrixSharedRules rules)
    : BrixCompiledRuleSet(std::vector<BrixSharedRules>{std::move(rules)}) {}

BrixCompiledRuleSet::BrixCompiledRuleSet(std::vector<BrixSharedRules> parts) : index_(std::make_unique<Index>()) {
    index_->parts = std::move(parts);
    index_->build();
}

BrixCompiledRuleSet::BrixCompiledRuleSet(std::span<const BrixRule> rules)
    : BrixCompiledRuleSet(std::vector<BrixRule>(rules.begin(), rules.end())) {}

BrixCompiledRuleSet::~BrixCompiledRuleSet() = default;
BrixCompiledRuleSet::BrixCompiledRuleSet(BrixCompiledRuleSet&&) noexcept = default;
BrixCompiledRuleSet& BrixCompiledRuleSet::operator=(BrixCompiledRuleSet&&) noexcept = default;

const std::vector<BrixSharedRules>& BrixCompiledRuleSet::parts() const {
    return index_->parts;
}

BrixCompiledRuleSet::ProcessQuery BrixCompiledRuleSet::prepareProcess(std::string_view processName,
                                                                      std::string_view executablePath,
                                                                      std::string_view bundleIdentifier,
                                                                      const CodeSignatureInfo& signature) const {
    ProcessQuery process;
    process.processName = lowercased(processName);
    process.executablePath = lowercased(executablePath);
    process.bundleIdentifier = lowercased(bundleIdentifier);
    process.signingIdentifier = lowercased(signature.signingIdentifier);
    process.hasBundleIdentifier = !bundleIdentifier.empty();
    process.hasSigningIdentifier = !signature.signingIdentifier.empty();
    if (index_->hasWildcards) {
        process.decodeNames();
    }
    return process;
}

void BrixCompiledRuleSet::ProcessQuery::decodeNames() {
    processNamePoints = codePoints(processName);
    bundleIdentifierPoints = codePoints(bundleIdentifier);
    signingIdentifierPoints = codePoints(signingIdentifier);
    namesDecoded = true;
}

BrixEvaluationResult BrixCompiledRuleSet::evaluate(
    std::string_view processName, std::string_view executablePath, std::string_view bundleIdentifier,
    const CodeSignatureInfo& signature, BrixRuleDirection direction, BrixTransportProtocol transportProtocol,
    std::string_view remoteIP, std::string_view remoteHostname, std::optional<std::int64_t> remotePort,
    const BrixSettings& settings, const std::optional<FirewallProfile>& activeProfile, jelk::TimePoint now) const {
    if (auto early = BrixRuleEvaluator::steps::beforeCandidates(signature, remoteIP, settings)) {
        return std::move(*early);
    }
    return evaluate(prepareProcess(processName, executablePath, bundleIdentifier, signature), signature, direction,
                    transportProtocol, remoteIP, prepareEndpoint(remoteIP, remoteHostname), remotePort, settings,
                    activeProfile, now);
}

BrixCompiledRuleSet::EndpointQuery BrixCompiledRuleSet::prepareEndpoint(std::string_view remoteIP,
                                                                        std::string_view remoteHostname) {
    return {lowercased(CIDRAndGeoEngine::stripBracketsAndZone(remoteIP)),
            trimmedLowercased(remoteHostname.empty() ? remoteIP : remoteHostname)};
}

BrixEvaluationResult BrixCompiledRuleSet::evaluate(const ProcessQuery& process, const CodeSignatureInfo& signature,
                                                   BrixRuleDirection direction, BrixTransportProtocol transportProtocol,
                                                   std::string_view remoteIP, const EndpointQuery& endpoint,
                                                   std::optional<std::int64_t> remotePort, const BrixSettings& settings,
                                                   const std::optional<FirewallProfile>& activeProfile,
                                                   jelk::TimePoint now) const {
    namespace steps = BrixRuleEvaluator::steps;
    if (auto early = steps::beforeCandidates(signature, remoteIP, settings)) {
        return std::move(*early);
    }
    // A process prepared by a set without wildcard patterns lacks the decoded names this one tests.
    std::optional<ProcessQuery> decoded;
    if (index_->hasWildcards && !process.namesDecoded) {
        decoded.emplace(process);
        decoded->decodeNames();
    }

    const Query query{.process = decoded ? *decoded : process,
                      .direction = direction,
                      .transportProtocol = transportProtocol,
                      .port = BrixRuleEvaluator::meaningfulPort(remotePort),
                      .endpoint = endpoint,
                      .profileKey = activeProfile ? activeProfile->id : settings.activeProfileID,
                      .now = now,
                      .lockdown = settings.operationMode == FirewallOperationMode::lockdown};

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
