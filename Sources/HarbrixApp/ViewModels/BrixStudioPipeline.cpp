#include "HarbrixApp/ViewModels/BrixStudioPipeline.h"

#include "HarbrixCore/Engine/BrixRuleEvaluator.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <set>
#include <unordered_map>

namespace BrixStudioPipeline {

// Sorting

struct DisplayNameCollator::State {
    static constexpr std::size_t keyLimit = 4096;
    QCollator collator;
    std::unordered_map<std::string, QCollatorSortKey> keys;

    const QCollatorSortKey& key(const std::string& name) {
        if (const auto found = keys.find(name); found != keys.end()) {
            return found->second;
        }
        if (keys.size() >= keyLimit) {
            keys.clear();
        }
        return keys.emplace(name, collator.sortKey(QString::fromStdString(name))).first->second;
    }
};

DisplayNameCollator::DisplayNameCollator() : state_(std::make_unique<State>()) {
    setLanguage(JelkLanguage::en);
}
DisplayNameCollator::~DisplayNameCollator() = default;

void DisplayNameCollator::setLanguage(JelkLanguage language) {
    state_->keys.clear();
    state_->collator = QCollator(QLocale(QString::fromStdString(language.rawValue())));
    state_->collator.setCaseSensitivity(Qt::CaseInsensitive);
}

int DisplayNameCollator::compare(const std::string& a, const std::string& b) {
    const QCollatorSortKey& left = state_->key(a);
    const QCollatorSortKey& right = state_->key(b);
    return left.compare(right);
}

namespace {

void prefetchFlow(const BrixConnectionFlow& flow) {
    const char* bytes = reinterpret_cast<const char*>(&flow);
    for (std::size_t offset = 0; offset < sizeof(BrixConnectionFlow); offset += 64) {
        __builtin_prefetch(bytes + offset);
    }
}

} // namespace

void sortFlows(std::vector<BrixConnectionFlow>& flows, DisplayNameCollator& collator) {
    // Names are collated once per distinct name: each gets its ordinal in collation order (equal names share one).
    // Each flow's name is looked up once: the flow keeps its name's number, whose ordinal is known after.
    struct Entry {
        std::uint32_t index;
        int rank; // the four leading keys packed, smaller first
        int name;
    };
    TextKeySet names;
    std::vector<std::string_view> distinctNames;
    std::vector<std::uint32_t> nameOf; // each flow's name's number in `names`
    nameOf.reserve(flows.size());
    std::vector<Entry> entries;
    entries.reserve(flows.size());
    // The sockets of one process carry one name, and a capture lists processes interleaved: the name last met for a
    // process id is tried first (a few hundred ids kept, one place each), before the name is looked up.
    struct RecentName {
        std::int32_t pid = 0;
        std::uint32_t number = 0;
        std::string_view name;
        bool used = false;
    };
    std::array<RecentName, 256> recent{};
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const BrixConnectionFlow& flow = flows[i];
        RecentName& place = recent[static_cast<std::uint32_t>(flow.pid) % recent.size()];
        if (!place.used || place.pid != flow.pid || place.name != flow.displayName) {
            const auto [number, added] = names.emplace(flow.displayName, TextKeySet::hash(flow.displayName));
            if (added) {
                distinctNames.push_back(flow.displayName);
            }
            place = {flow.pid, static_cast<std::uint32_t>(number), flow.displayName, true};
        }
        nameOf.push_back(place.number);
        const int rank = (flow.verdict.isPending() ? 0 : 8) + (flow.verdict.isBlocked() ? 0 : 4) +
                         (flow.threatCategory ? 0 : 2) + (flow.direction == BrixRuleDirection::outbound ? 0 : 1);
        entries.push_back({static_cast<std::uint32_t>(i), rank, 0});
    }
    // The keys are copied (they are shared, not deep copies): the collator may start its memory again meanwhile.
    std::vector<std::pair<QCollatorSortKey, std::size_t>> keys;
    keys.reserve(distinctNames.size());
    for (std::size_t number = 0; number < distinctNames.size(); ++number) {
        keys.emplace_back(collator.state_->key(std::string(distinctNames[number])), number);
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    std::vector<int> ordinals(distinctNames.size(), 0);
    int ordinal = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && keys[i - 1].first.compare(keys[i].first) != 0) {
            ++ordinal;
        }
        ordinals[keys[i].second] = ordinal;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = ordinals[nameOf[i]];
    }
    const auto before = [](const Entry& a, const Entry& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.name < b.name;
    };
    // A capture that kept the order of the list before it is mostly sorted already, often wholly.
    if (std::is_sorted(entries.begin(), entries.end(), before)) {
        return;
    }
    std::stable_sort(entries.begin(), entries.end(), before);
    // The order is applied in place, cycle by cycle: no second array of flows (a fresh large block costs more in
    // page faults than the moves themselves).
    std::vector<bool> placed(flows.size(), false);
    for (std::size_t start = 0; start < entries.size(); ++start) {
        if (placed[start] || entries[start].index == start) {
            placed[start] = true;
            continue;
        }
        BrixConnectionFlow held = std::move(flows[start]);
        std::size_t at = start;
        while (true) {
            placed[at] = true;
            const std::size_t from = entries[at].index;
            if (from == start) {
                flows[at] = std::move(held);
                break;
            }
            // The flow moved after this one is fetched meanwhile: the moves wait on memory, not on each other.
            if (const std::size_t next = entries[from].index; next != start) {
                prefetchFlow(flows[next]);
            }
            flows[at] = std::move(flows[from]);
            at = from;
        }
    }
}

bool sameConnections(std::vector<BrixConnectionFlow>& captured, const std::vector<BrixConnectionFlow>& shown) {
    if (captured.size() != shown.size()) {
        return false;
    }
    for (std::size_t i = 0; i < captured.size(); ++i) {
        BrixConnectionFlow& flow = captured[i];
        // Compared with the shown flow's times in place of its own, which are put back.
        const jelk::TimePoint firstSeen = std::exchange(flow.firstSeenAt, shown[i].firstSeenAt);
        const jelk::TimePoint lastSeen = std::exchange(flow.lastSeenAt, shown[i].lastSeenAt);
        const bool same = flow == shown[i];
        flow.firstSeenAt = firstSeen;
        flow.lastSeenAt = lastSeen;
        if (!same) {
            return false;
        }
    }
    return true;
}

// Observed applications

std::vector<ObservedAppProfile> buildObservedApps(const std::vector<BrixConnectionFlow>& flows,
                                                  std::vector<ObservedAppProfile> recycled,
                                                  std::size_t* outboundHostCount) {
    struct Group {
        std::size_t profile;                 // index into `profiles`
        std::vector<std::int32_t> ratedPIDs; // distinct, in the order met (a handful per application)
        std::vector<std::int64_t> ports;
        std::vector<std::uint32_t> hosts; // the number of every outbound host; made distinct at the end
    };
    // The profiles are filled into the storage of the replaced list, so that their strings and lists keep their
    // capacity from capture to capture instead of being allocated anew.
    std::vector<ObservedAppProfile> profiles = std::move(recycled);
    std::size_t used = 0;
    std::vector<Group> groups;
    TextKeySet indexByKey;
    // Each outbound host is numbered once for the whole capture; the hosts are put in order once, not once for each
    // application that reaches them.
    TextKeySet hostNumbers;
    std::vector<std::string_view> hosts; // by number
    // The sorted list keeps an application's connections mostly together: a run of one key is looked up once.
    std::string_view lastKey;
    std::size_t lastGroup = 0;
    for (const BrixConnectionFlow& flow : flows) {
        const std::string& key = !flow.bundleIdentifier.empty() ? flow.bundleIdentifier
                                 : !flow.executablePath.empty() ? flow.executablePath
                                                                : flow.processName;
        if (groups.empty() || key != lastKey) {
            const auto [index, inserted] = indexByKey.emplace(key, TextKeySet::hash(key));
            if (inserted) {
                if (used == profiles.size()) {
                    profiles.emplace_back();
                }
                ObservedAppProfile& profile = profiles[used];
                profile.key = key;
                profile.displayName = flow.displayName;
                profile.processName = flow.processName;
                profile.bundleIdentifier = flow.bundleIdentifier;
                profile.executablePath = flow.executablePath;
                profile.signature = flow.signature;
                profile.activeOutboundCount = 0;
                profile.blockedCount = 0;
                profile.hasTelemetryActivity = false;
                profile.bytesInPerSecond = 0;
                profile.bytesOutPerSecond = 0;
                profile.lastSeenAt = flow.lastSeenAt;
                groups.push_back({used, {}, {}, {}});
                ++used;
            }
            lastKey = key;
            lastGroup = index;
        }
        Group& group = groups[lastGroup];
        ObservedAppProfile& profile = profiles[group.profile];
        if (flow.direction == BrixRuleDirection::outbound) {
            profile.activeOutboundCount += 1;
            const std::string_view host =
                flow.remoteHostname.empty() ? std::string_view(flow.remoteIP) : std::string_view(flow.remoteHostname);
            const auto [number, added] = hostNumbers.emplace(host, TextKeySet::hash(host));
            if (added) {
                hosts.push_back(host);
            }
            group.hosts.push_back(static_cast<std::uint32_t>(number));
        }
        if (flow.localPort && flow.isListeningPort()) {
            group.ports.push_back(*flow.localPort);
        }
        if (flow.verdict.isBlocked()) {
            profile.blockedCount += 1;
        }
        if (flow.threatCategory) {
            profile.hasTelemetryActivity = true;
        }
        // A process's rates are the same on each of its flows: the first flow of each process counts.
        if (std::find(group.ratedPIDs.begin(), group.ratedPIDs.end(), flow.pid) == group.ratedPIDs.end()) {
            group.ratedPIDs.push_back(flow.pid);
            profile.bytesInPerSecond += flow.bytesInPerSecond;
            profile.bytesOutPerSecond += flow.bytesOutPerSecond;
        }
        profile.lastSeenAt = std::max(profile.lastSeenAt, flow.lastSeenAt);
    }
    profiles.resize(used);
    if (outboundHostCount != nullptr) {
        *outboundHostCount = hosts.size();
    }
    // Each host's place in text order: an application's hosts are then put in order by their places.
    std::vector<std::uint32_t> byText(hosts.size());
    std::iota(byText.begin(), byText.end(), 0U);
    std::sort(byText.begin(), byText.end(), [&](std::uint32_t a, std::uint32_t b) { return hosts[a] < hosts[b]; });
    std::vector<std::uint32_t> place(hosts.size());
    for (std::size_t i = 0; i < byText.size(); ++i) {
        place[byText[i]] = static_cast<std::uint32_t>(i);
    }
    for (Group& group : groups) {
        ObservedAppProfile& profile = profiles[group.profile];
        std::sort(group.ratedPIDs.begin(), group.ratedPIDs.end());
        profile.pids.assign(group.ratedPIDs.begin(), group.ratedPIDs.end());
        std::sort(group.ports.begin(), group.ports.end());
        group.ports.erase(std::unique(group.ports.begin(), group.ports.end()), group.ports.end());
        profile.activeListeningPorts.assign(group.ports.begin(), group.ports.end());
        for (std::uint32_t& host : group.hosts) {
            host = place[host];
        }
        std::sort(group.hosts.begin(), group.hosts.end());
        group.hosts.erase(std::unique(group.hosts.begin(), group.hosts.end()), group.hosts.end());
        profile.uniqueDomains.resize(group.hosts.size());
        for (std::size_t i = 0; i < group.hosts.size(); ++i) {
            profile.uniqueDomains[i].assign(hosts[byText[group.hosts[i]]]);
        }
    }
    std::sort(profiles.begin(), profiles.end(), [](const ObservedAppProfile& a, const ObservedAppProfile& b) {
        const bool aTrusted = isTrusted(a.signature.status);
        const bool bTrusted = isTrusted(b.signature.status);
        if (aTrusted != bTrusted) {
            return !aTrusted;
        }
        if (a.blockedCount != b.blockedCount) {
            return a.blockedCount > b.blockedCount;
        }
        return a.activeOutboundCount > b.activeOutboundCount;
    });
    return profiles;
}

// Key sets

std::pair<std::size_t, bool> TextKeySet::emplace(std::string_view key, std::size_t hash) {
    if ((size_ + 1) * 2 > slots_.size()) {
        grow();
    }
    Slot& slot = slots_[probe(key, hash)];
    if (slot.length != std::string_view::npos) {
        return {slot.index, false};
    }
    slot = {hash, size_, texts_.size(), key.size()};
    texts_.append(key);
    return {size_++, true};
}

bool TextKeySet::contains(std::string_view key) const {
    if (size_ == 0) {
        return false;
    }
    return slots_[probe(key, hash(key))].length != std::string_view::npos;
}

void TextKeySet::clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    texts_.clear();
    size_ = 0;
}

void TextKeySet::retain(const std::vector<bool>& keep) {
    std::vector<std::pair<std::size_t, std::size_t>> kept; // offset, length, in key order
    kept.resize(size_);
    std::vector<std::size_t> hashes(size_);
    for (const Slot& slot : slots_) {
        if (slot.length != std::string_view::npos) {
            kept[slot.index] = {slot.offset, slot.length};
            hashes[slot.index] = slot.hash;
        }
    }
    std::string texts;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    const std::size_t mask = slots_.size() - 1;
    std::size_t count = 0;
    for (std::size_t index = 0; index < kept.size(); ++index) {
        if (index >= keep.size() || !keep[index]) {
            continue;
        }
        std::size_t at = hashes[index] & mask;
        while (slots_[at].length != std::string_view::npos) {
            at = (at + 1) & mask;
        }
        slots_[at] = {hashes[index], count++, texts.size(), kept[index].second};
        texts.append(texts_, kept[index].first, kept[index].second);
    }
    texts_ = std::move(texts);
    size_ = count;
}

std::size_t TextKeySet::probe(std::string_view key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.length == std::string_view::npos ||
            (slot.hash == hash && std::string_view(texts_).substr(slot.offset, slot.length) == key)) {
            return at;
        }
    }
}

void TextKeySet::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.length == std::string_view::npos) {
            continue;
        }
        std::size_t at = slot.hash & mask;
        while (slots_[at].length != std::string_view::npos) {
            at = (at + 1) & mask;
        }
        slots_[at] = slot;
    }
}

// Audit

VerdictBadges::VerdictBadges() {
    using C = ConnectionVerdict::Case;
    for (const C kind : {C::allowed, C::denied, C::pendingPrompt, C::silentAllowed, C::silentDenied, C::lockdownBlocked,
                         C::signatureMismatchBlocked}) {
        texts.push_back(ConnectionVerdict{kind, std::nullopt, {}}.localizedBadge(JelkLanguage::en));
    }
}

const std::string& VerdictBadges::of(const ConnectionVerdict& verdict) const {
    return texts.at(static_cast<std::size_t>(verdict.kind));
}

std::string auditKey(const BrixConnectionFlow& flow, const VerdictBadges& badges) {
    std::string key;
    appendAuditKey(key, flow, badges);
    return key;
}

void appendAuditKey(std::string& key, const BrixConnectionFlow& flow, const VerdictBadges& badges) {
    const std::string& host = flow.remoteHostname.empty() ? flow.remoteIP : flow.remoteHostname;
    const std::string& badge = badges.of(flow.verdict);
    // Written in place: the key grows once, and the numbers need no text of their own.
    const std::size_t start = key.size();
    key.resize(start + 2 * 20 + host.size() + badge.size() + 3);
    char* at = key.data() + start;
    at = std::to_chars(at, at + 20, flow.pid).ptr;
    *at++ = '|';
    at = std::copy(host.begin(), host.end(), at);
    *at++ = '|';
    at = std::to_chars(at, at + 20, flow.remotePort.value_or(0)).ptr;
    *at++ = '|';
    at = std::copy(badge.begin(), badge.end(), at);
    key.resize(static_cast<std::size_t>(at - key.data()));
}

FirewallAuditEvent makeAuditEvent(const BrixConnectionFlow& flow, JelkUUID id, jelk::TimePoint now) {
    FirewallAuditEvent event;
    event.id = id;
    event.timestamp = now;
    event.processName = flow.displayName;
    event.executablePath = flow.executablePath;
    event.bundleIdentifier = flow.bundleIdentifier;
    event.signingIdentifier = flow.signature.signingIdentifier;
    event.signatureStatus = flow.signature.status;
    event.remoteEndpoint = flow.remoteHostname.empty() ? flow.remoteIP : flow.remoteHostname;
    event.remotePort = flow.remotePort;
    event.transportProtocol = flow.transportProtocol;
    event.direction = flow.direction;
    event.verdict = flow.verdict;
    event.matchedRuleName = FirewallAuditEvent::matchedRuleNameFor(flow.verdict);
    event.regionCode = flow.geoEstimate.regionCode;
    event.providerLabel = flow.geoEstimate.providerLabel;
    event.threatCategory = flow.threatCategory;
    return event;
}

// Statistics

std::int64_t privacyScore(const std::vector<BrixConnectionFlow>& flows, const ALFSystemStatus& alf,
                          const BrixSettings& settings) {
    std::int64_t score = alf.isEnabled ? 100 : 88;
    if (!alf.stealthModeEnabled) {
        score -= 5;
    }
    if (settings.operationMode == FirewallOperationMode::silentAllow) {
        score -= 10;
    }
    if (settings.enabledPackIDs.empty()) {
        score -= 15;
    }
    std::int64_t threats = 0;
    std::int64_t unsignedFlows = 0;
    for (const BrixConnectionFlow& flow : flows) {
        if (flow.verdict.isBlocked()) {
            continue;
        }
        if (flow.threatCategory) {
            ++threats;
        }
        if (flow.signature.status == SignatureTrustStatus::unsigned_) {
            ++unsignedFlows;
        }
    }
    score -= std::min<std::int64_t>(5 * threats, 25);
    score -= std::min<std::int64_t>(6 * unsignedFlows, 18);
    if (settings.operationMode == FirewallOperationMode::lockdown) {
        score = std::min<std::int64_t>(score + 10, 100);
    }
    return std::clamp<std::int64_t>(score, 15, 100);
}

namespace {

// The fields an audit event takes from its flow that tell one connection's event from another's: what its audit key
// holds but the process id, which events do not keep (the program, the remote end as shown, the port, the verdict's
// kind) and the direction and protocol. Compared cheapest first.
struct ConnectionFields {
    ConnectionVerdict::Case verdict;
    std::optional<std::int64_t> port;
    BrixRuleDirection direction;
    BrixTransportProtocol protocol;
    std::string_view endpoint;
    std::string_view program;
    std::string_view path;

    explicit ConnectionFields(const FirewallAuditEvent& event)
        : verdict(event.verdict.kind), port(event.remotePort), direction(event.direction),
          protocol(event.transportProtocol), endpoint(event.remoteEndpoint), program(event.processName),
          path(event.executablePath) {}
    // As makeAuditEvent takes them.
    explicit ConnectionFields(const BrixConnectionFlow& flow)
        : verdict(flow.verdict.kind), port(flow.remotePort), direction(flow.direction),
          protocol(flow.transportProtocol), endpoint(flow.remoteHostname.empty() ? flow.remoteIP : flow.remoteHostname),
          program(flow.displayName), path(flow.executablePath) {}
    bool operator==(const ConnectionFields&) const = default;

    std::size_t hash() const {
        std::size_t value = std::hash<std::string_view>{}(endpoint);
        for (const std::size_t part : {std::hash<std::string_view>{}(program), std::hash<std::string_view>{}(path),
                                       static_cast<std::size_t>(port.value_or(-1)), static_cast<std::size_t>(direction),
                                       static_cast<std::size_t>(protocol), static_cast<std::size_t>(verdict)}) {
            value = (value ^ part) * 0x100000001B3ULL;
        }
        return value;
    }
};

// How many of the blocked flows have their blocked event in `events`: a live connection's event is recorded when it
// is first seen, so each one found there is one connection, not two. Each event stands for one flow at most (two
// processes of a program to one host and port have an event each).
std::int64_t blockedFlowsWithEvents(const std::vector<BrixConnectionFlow>& flows,
                                    const std::vector<FirewallAuditEvent>& events) {
    std::vector<std::pair<std::size_t, std::size_t>> blockedEvents; // hash, position
    for (std::size_t index = 0; index < events.size(); ++index) {
        if (events[index].verdict.isBlocked()) {
            blockedEvents.emplace_back(ConnectionFields(events[index]).hash(), index);
        }
    }
    if (blockedEvents.empty()) {
        return 0;
    }
    std::sort(blockedEvents.begin(), blockedEvents.end());
    std::vector<bool> taken(blockedEvents.size());
    std::int64_t found = 0;
    for (const BrixConnectionFlow& flow : flows) {
        if (!flow.verdict.isBlocked()) {
            continue;
        }
        const ConnectionFields fields(flow);
        const std::size_t hash = fields.hash();
        auto it = std::lower_bound(blockedEvents.begin(), blockedEvents.end(), std::pair(hash, std::size_t{0}));
        for (; it != blockedEvents.end() && it->first == hash; ++it) {
            const auto place = static_cast<std::size_t>(it - blockedEvents.begin());
            if (!taken[place] && ConnectionFields(events[it->second]) == fields) {
                taken[place] = true;
                ++found;
                break;
            }
        }
    }
    return found;
}

} // namespace

BrixStatistics computeStatistics(const std::vector<BrixConnectionFlow>& flows, std::int64_t observedAppsCount,
                                 std::int64_t outboundHostCount, std::int64_t promptedCount,
                                 const std::vector<FirewallAuditEvent>& auditEvents, const ALFSystemStatus& alf,
                                 const BrixSettings& settings) {
    BrixStatistics stats;
    std::int64_t blockedFlows = 0;
    for (const BrixConnectionFlow& flow : flows) {
        const bool blocked = flow.verdict.isBlocked();
        if (!blocked && !flow.verdict.isPending()) {
            ++stats.allowedCount;
        }
        if (blocked) {
            ++blockedFlows;
        }
        if (flow.threatCategory) {
            ++stats.telemetryCaughtCount;
        }
        if (flow.signature.status == SignatureTrustStatus::unsigned_ ||
            flow.signature.status == SignatureTrustStatus::tampered) {
            ++stats.unsignedFlowCount;
        }
        // The sockets that listen, not the connections accepted on them.
        if (flow.isListeningPort()) {
            ++stats.listeningPortsCount;
        }
    }
    // The blocked connections seen: the live ones, and the blocked events of the audit list but those of the live
    // ones.
    stats.blockedCount = blockedFlows;
    for (const FirewallAuditEvent& event : auditEvents) {
        if (event.verdict.isBlocked()) {
            ++stats.blockedCount;
        }
    }
    if (blockedFlows > 0) {
        stats.blockedCount -= blockedFlowsWithEvents(flows, auditEvents);
    }
    stats.promptedCount = promptedCount;
    stats.activeAppsCount = observedAppsCount;
    stats.uniqueHostsCount = outboundHostCount;
    stats.privacyScore = privacyScore(flows, alf, settings);
    return stats;
}

// Notifications

std::string blockedNotificationTitle(JelkLanguage language) {
    return "Harbrix · " + jelkText("Blocked Connection", "Bağlantı Engellendi", language);
}

bool deniesEveryProcessOutbound(const BrixRule& rule, const JelkUUID& activeProfileID) {
    return rule.action == BrixRuleAction::deny &&
           (rule.direction == BrixRuleDirection::outbound || rule.direction == BrixRuleDirection::both) &&
           !rule.isProcessSpecific() && rule.portScope.kind == BrixPortScope::Case::anyPort &&
           rule.transportProtocol == BrixTransportProtocol::any &&
           (!rule.profileID || *rule.profileID == activeProfileID);
}

bool coversRemoteEnd(const BrixRule& rule, const BrixConnectionFlow& flow) {
    return BrixRuleEvaluator::matchesEndpoint(rule.endpointScope, flow.remoteIP, flow.effectiveRemoteHost());
}

std::string blockedNotificationBody(const BrixConnectionFlow& flow, const std::string& ruleName) {
    return flow.displayName + " → " + flow.remoteEndpointDisplay() + " (" + ruleName + ")";
}

// Filters

std::string normalizedSearch(const std::string& text) {
    return jelkLowercased(jelkTrimmed(text));
}

namespace {

bool isASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool contains(const std::string& field, const std::string& search) {
    if (isASCII(field)) {
        // ASCII text lower-cases byte by byte; the search text was lower-cased in full.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return std::search(field.begin(), field.end(), search.begin(), search.end(),
                           [&](char a, char b) { return lower(a) == b; }) != field.end() ||
               search.empty();
    }
    return jelkLowercased(field).find(search) != std::string::npos;
}

} // namespace

bool passes(const BrixConnectionFlow& flow, const LiveFilter& filter) {
    if (filter.region) {
        const std::string& region = *filter.region;
        if (region != flow.geoEstimate.regionCode && region != flow.geoEstimate.cityName &&
            region != flow.geoEstimate.cityName + ", " + flow.geoEstimate.regionCode) {
            return false;
        }
    }
    switch (filter.scope) {
    case ConnectionFilterScope::all:
        break;
    case ConnectionFilterScope::blocked:
        if (!flow.verdict.isBlocked()) {
            return false;
        }
        break;
    case ConnectionFilterScope::allowed:
        if (flow.verdict.kind != ConnectionVerdict::Case::allowed &&
            flow.verdict.kind != ConnectionVerdict::Case::silentAllowed) {
            return false;
        }
        break;
    case ConnectionFilterScope::pending:
        if (!flow.verdict.isPending()) {
            return false;
        }
        break;
    case ConnectionFilterScope::telemetry:
        if (!flow.threatCategory) {
            return false;
        }
        break;
    case ConnectionFilterScope::unsigned_:
        if (flow.signature.status != SignatureTrustStatus::unsigned_ &&
            flow.signature.status != SignatureTrustStatus::tampered) {
            return false;
        }
        break;
    case ConnectionFilterScope::listening:
        // The listening ports themselves; the connections accepted on them would bury them.
        if (!flow.isListeningPort()) {
            return false;
        }
        break;
    }
    if (filter.search.empty()) {
        return true;
    }
    return contains(flow.displayName, filter.search) || contains(flow.processName, filter.search) ||
           contains(flow.remoteHostname.empty() ? flow.remoteIP : flow.remoteHostname, filter.search) ||
           contains(flow.remoteIP, filter.search) || contains(flow.geoEstimate.providerLabel, filter.search) ||
           contains(flow.serviceLabel, filter.search);
}

bool passes(const BrixRule& rule, const std::optional<JelkUUID>& profileFilter, const std::string& search) {
    if (profileFilter && rule.profileID != profileFilter) {
        return false;
    }
    if (search.empty()) {
        return true;
    }
    return contains(rule.name, search) || contains(rule.processPattern, search) ||
           contains(rule.endpointScope.displayString(), search) ||
           (rule.bundleIdentifier && contains(*rule.bundleIdentifier, search));
}

RuleSearchText::RuleSearchText(const std::vector<BrixRule>& rules) {
    starts_.reserve(rules.size() + 1);
    const auto add = [this](std::string_view field) {
        // The same lower case contains() compares: ASCII byte by byte, anything else in full.
        text_ += jelkLowercased(field);
        text_ += '\0';
    };
    for (const BrixRule& rule : rules) {
        starts_.push_back(text_.size());
        add(rule.name);
        add(rule.processPattern);
        add(rule.endpointScope.displayString());
        if (rule.bundleIdentifier) {
            add(*rule.bundleIdentifier);
        }
    }
    starts_.push_back(text_.size());
}

void RuleSearchText::forEachMatch(const std::vector<BrixRule>& rules, const std::string& search,
                                  const std::function<void(std::size_t position)>& keep) const {
    if (search.find('\0') != std::string::npos) {
        // A zero byte could match across two fields: compare field by field.
        for (std::size_t position = 0; position < rules.size(); ++position) {
            if (passes(rules[position], std::nullopt, search)) {
                keep(position);
            }
        }
        return;
    }
    // A match lies within one field of one rule, since the search has no zero byte; after a hit, the scan goes on at
    // the next rule's text.
    std::size_t at = 0;
    while ((at = text_.find(search, at)) != std::string::npos) {
        const auto next = std::upper_bound(starts_.begin(), starts_.end(), at);
        keep(static_cast<std::size_t>(next - starts_.begin()) - 1);
        at = *next;
    }
}

bool passes(const FirewallAuditEvent& event, const std::string& search) {
    if (search.empty()) {
        return true;
    }
    return contains(event.processName, search) || contains(event.remoteEndpoint, search) ||
           contains(event.matchedRuleName, search) || contains(event.providerLabel, search) ||
           contains(event.regionCode, search);
}

} // namespace BrixStudioPipeline
