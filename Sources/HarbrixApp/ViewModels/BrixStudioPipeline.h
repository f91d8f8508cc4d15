#pragma once

// The pure steps of the studio's capture pipeline and of its filtered lists: what the view model computes from a
// capture, without its state. All run on the main thread in the application; none touches the disk.

#include "HarbrixApp/ViewModels/BrixStudioTypes.h"
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace BrixStudioPipeline {

// Compares display names as the live list orders them: localised to the language, ignoring letter case. Keeps one
// collation key per name it met (at most a few thousand, then it starts again), so that a capture sorts without
// collating the same names over and over.
class DisplayNameCollator;
void sortFlows(std::vector<BrixConnectionFlow>& flows, DisplayNameCollator& collator);

class DisplayNameCollator {
public:
    DisplayNameCollator();
    ~DisplayNameCollator();
    DisplayNameCollator(const DisplayNameCollator&) = delete;
    DisplayNameCollator& operator=(const DisplayNameCollator&) = delete;

    void setLanguage(JelkLanguage language);
    // Negative, zero or positive.
    int compare(const std::string& a, const std::string& b);

private:
    struct State;
    friend void sortFlows(std::vector<BrixConnectionFlow>& flows, DisplayNameCollator& collator);
    std::unique_ptr<State> state_;
};

// The live list's order, stable: pending first, then blocked, then with a threat category, then outbound, then by
// display name; flows equal on all of these keep the capture's order.
void sortFlows(std::vector<BrixConnectionFlow>& flows, DisplayNameCollator& collator);

// The two captures list the same connections in the same order with the same facts; only the times they were seen
// may differ (every capture sees its connections anew).
bool sameConnections(std::vector<BrixConnectionFlow>& captured, const std::vector<BrixConnectionFlow>& shown);

// One summary per application (bundle identifier, else executable path, else process name): untrusted first, then
// more blocked, then more outbound connections. `recycled` (the list this one replaces) lends its storage. When
// `outboundHostCount` is given, it gets the number of distinct hosts (else addresses) that outbound flows reach.
std::vector<ObservedAppProfile> buildObservedApps(const std::vector<BrixConnectionFlow>& flows,
                                                  std::vector<ObservedAppProfile> recycled = {},
                                                  std::size_t* outboundHostCount = nullptr);

// A set of text keys for the checks a capture makes on every connection: one flat table probed with one hash per
// look-up, the texts side by side in one buffer. Emptying it keeps its memory for the keys that follow.
class TextKeySet {
public:
    // Keys are short (names, hosts, a few joined fields): at most sixteen bytes are read in four or two loads, longer
    // keys sixteen bytes a step, each step folded in with one wide multiplication.
    static std::size_t hash(std::string_view key) {
        const char* bytes = key.data();
        std::size_t left = key.size();
        std::uint64_t seed = firstSalt ^ (left * secondSalt);
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        if (left <= 16) {
            if (left >= 4) {
                const std::size_t inner = (left >> 3) << 2; // 4 from eight bytes on, else 0
                a = (load32(bytes) << 32) | load32(bytes + inner);
                b = (load32(bytes + left - 4) << 32) | load32(bytes + left - 4 - inner);
            } else if (left > 0) {
                a = (std::uint64_t(static_cast<unsigned char>(bytes[0])) << 16) |
                    (std::uint64_t(static_cast<unsigned char>(bytes[left >> 1])) << 8) |
                    std::uint64_t(static_cast<unsigned char>(bytes[left - 1]));
            }
        } else {
            const char* const end = bytes + left;
            for (; left > 16; left -= 16, bytes += 16) {
                seed = fold(load64(bytes) ^ secondSalt, load64(bytes + 8) ^ seed);
            }
            a = load64(end - 16); // the last sixteen bytes, some read again
            b = load64(end - 8);
        }
        return static_cast<std::size_t>(fold(secondSalt ^ key.size(), fold(a ^ secondSalt, b ^ seed ^ thirdSalt)));
    }

    // True when the key was not there before (it is now).
    bool insert(std::string_view key) { return emplace(key, hash(key)).second; }
    // The key's number (0, 1, 2... in the order the keys came since the set was last emptied) and whether it was
    // added now. `keyHash` is hash(key).
    std::pair<std::size_t, bool> emplace(std::string_view key, std::size_t keyHash);
    bool contains(std::string_view key) const;
    // Asks the processor to fetch the slot a key with this hash starts at: a run of look-ups over many keys hashes
    // them first and prefetches a few keys ahead, so that the table's memory is not waited for key by key.
    void prefetch(std::size_t keyHash) const {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[keyHash & (slots_.size() - 1)]);
        }
    }
    std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    // Keeps the keys whose number n has keep[n] true and forgets the others; the kept keys are numbered again
    // 0, 1, 2... in their old order.
    void retain(const std::vector<bool>& keep);

private:
    static constexpr std::uint64_t firstSalt = 0x9E3779B97F4A7C15ULL;
    static constexpr std::uint64_t secondSalt = 0xBF58476D1CE4E5B9ULL;
    static constexpr std::uint64_t thirdSalt = 0x94D049BB133111EBULL;
    static std::uint64_t load64(const char* at) {
        std::uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    static std::uint64_t load32(const char* at) {
        std::uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    // Both halves of the 128-bit product, folded together.
    static std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
        __extension__ using Wide = unsigned __int128;
        const Wide product = static_cast<Wide>(a) * b;
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    }

    struct Slot {
        std::size_t hash = 0;
        std::size_t index = 0;
        std::size_t offset = 0;
        std::size_t length = std::string_view::npos; // npos: free
    };
    // The slot holding the key, or the free slot where it belongs.
    std::size_t probe(std::string_view key, std::size_t hash) const;
    void grow();

    std::vector<Slot> slots_; // a power of two, at most half full
    std::string texts_;
    std::size_t size_ = 0;
};

// Keys of one capture, written side by side into `texts` (one push() after each), then looked up in order with
// forEach, which hashes each key once and prefetches the set's memory a few keys ahead.
struct TextKeyBatch {
    std::string texts;
    std::vector<std::size_t> ends;

    void clear() {
        texts.clear();
        ends.clear();
    }
    void push() { ends.push_back(texts.size()); }
    // `visit(i, key, hash)` for each key in order.
    template <typename Visit> void forEach(const TextKeySet& set, Visit&& visit) {
        constexpr std::size_t lookAhead = 8;
        hashes_.clear();
        for (std::size_t i = 0; i < ends.size(); ++i) {
            hashes_.push_back(TextKeySet::hash(key(i)));
            if (i < lookAhead) {
                set.prefetch(hashes_[i]);
            }
        }
        for (std::size_t i = 0; i < ends.size(); ++i) {
            if (i + lookAhead < ends.size()) {
                set.prefetch(hashes_[i + lookAhead]);
            }
            visit(i, key(i), hashes_[i]);
        }
    }

private:
    std::string_view key(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends[i - 1];
        return std::string_view(texts).substr(start, ends[i] - start);
    }
    std::vector<std::size_t> hashes_;
};

// The English badge of each verdict, looked up once (a capture keys every flow with one).
struct VerdictBadges {
    VerdictBadges();
    const std::string& of(const ConnectionVerdict& verdict) const;
    std::vector<std::string> texts;
};
// "<pid>|<host>|<remote port or 0>|<English badge of the verdict>": one audit event per key and run.
std::string auditKey(const BrixConnectionFlow& flow, const VerdictBadges& badges = VerdictBadges());
// The same key appended to `key` (a buffer reused from flow to flow).
void appendAuditKey(std::string& key, const BrixConnectionFlow& flow, const VerdictBadges& badges);
FirewallAuditEvent makeAuditEvent(const BrixConnectionFlow& flow, JelkUUID id, jelk::TimePoint now);

// The score: 100 (88 without the application firewall), less 5 without stealth mode, 10 in silent allow, 15 with
// no pack enabled, 5 per unblocked threat flow (at most 25) and 6 per unblocked unsigned flow (at most 18); plus 10
// in lockdown (at most 100); then held within 15...100.
std::int64_t privacyScore(const std::vector<BrixConnectionFlow>& flows, const ALFSystemStatus& alf,
                          const BrixSettings& settings);
// `outboundHostCount` as buildObservedApps counts it for the same flows.
BrixStatistics computeStatistics(const std::vector<BrixConnectionFlow>& flows, std::int64_t observedAppsCount,
                                 std::int64_t outboundHostCount, std::int64_t promptedCount,
                                 const std::vector<FirewallAuditEvent>& auditEvents, const ALFSystemStatus& alf,
                                 const BrixSettings& settings);

// Whether the rule denies outbound connections of every process to its endpoints on every port and protocol, under
// no profile or the active one: what a tracker purge rule does. Whether it is enabled, and which endpoints it
// covers, is not looked at.
bool deniesEveryProcessOutbound(const BrixRule& rule, const JelkUUID& activeProfileID);
// Whether such a rule's endpoint covers the connection's remote end (its host name, else its address).
bool coversRemoteEnd(const BrixRule& rule, const BrixConnectionFlow& flow);

// "Harbrix · Blocked Connection" in the language; "<display name> → <endpoint> (<rule name>)".
std::string blockedNotificationTitle(JelkLanguage language);
std::string blockedNotificationBody(const BrixConnectionFlow& flow, const std::string& ruleName);

// Search text as every list compares it: trimmed of white space and line breaks, lower-cased. Empty: no filter.
std::string normalizedSearch(const std::string& text);

struct LiveFilter {
    std::optional<std::string> region;
    ConnectionFilterScope scope = ConnectionFilterScope::all;
    std::string search; // normalised
};
bool passes(const BrixConnectionFlow& flow, const LiveFilter& filter);
bool passes(const BrixRule& rule, const std::optional<JelkUUID>& profileFilter, const std::string& search);
bool passes(const FirewallAuditEvent& event, const std::string& search);

// The searchable text of every rule of one list (name, process pattern, target, bundle identifier), lower-cased as
// passes() compares it, made once per list: a search is then one scan of this text rather than formatting every
// rule's target again. Read-only once made, so any thread may search it.
class RuleSearchText {
public:
    explicit RuleSearchText(const std::vector<BrixRule>& rules);
    // Whether the rule at `position` of the list passes `search` (normalised, not empty), as passes() decides; calls
    // `keep` with each such position, in list order.
    void forEachMatch(const std::vector<BrixRule>& rules, const std::string& search,
                      const std::function<void(std::size_t position)>& keep) const;

private:
    // The rules' fields, each followed by a zero byte; rule i's text begins at starts_[i].
    std::string text_;
    std::vector<std::size_t> starts_;
};

} // namespace BrixStudioPipeline
