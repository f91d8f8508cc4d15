// The live list: grouping by application, the texts and colours of its rows, the model applied in place from each
// capture, and the delegate that paints the rows and turns clicks on their buttons into actions.

#include "HarbrixApp/ViewModels/BrixDisplayTexts.h"
#include "HarbrixApp/Views/KernelEnforcementNotice.h"
#include "HarbrixApp/Views/LiveShieldRadarTabView.h"
#include "JelkKit/Design/Controls/JelkFocusRing.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

// Grouping

namespace LiveRadar {

// Falls back from bundle identifier to executable path to process name, so flows with none of the
// three share the empty key and land in one bucket. The result refers into the flow itself and is
// valid only while that flow lives unchanged.
const std::string& groupingKey(const BrixConnectionFlow& flow) {
    if (!flow.bundleIdentifier.empty()) {
        return flow.bundleIdentifier;
    }
    if (!flow.executablePath.empty()) {
        return flow.executablePath;
    }
    return flow.processName;
}

// Works in passes: flows are spread over buckets in the order their keys first appear, then each
// bucket is summed, then the buckets are ordered. Name, path and signature come from a bucket's
// first flow. Flows are copied, so the result does not depend on the input staying alive.
std::vector<GroupedAppBucket> groupedAppBuckets(const std::vector<BrixConnectionFlow>& flows) {
    std::vector<GroupedAppBucket> buckets;
    std::unordered_map<std::string, std::size_t> bucketOfKey;
    for (const BrixConnectionFlow& flow : flows) {
        const std::string& key = groupingKey(flow);
        // buckets.size() is the index the new bucket is about to get, and it is stored only if the
        // key is new. The map holds indexes, not pointers, because push_back may move the buckets.
        auto [found, inserted] = bucketOfKey.try_emplace(key, buckets.size());
        if (inserted) {
            GroupedAppBucket bucket;
            bucket.id = key;
            bucket.displayName = flow.displayName;
            bucket.processName = flow.processName;
            bucket.bundleIdentifier = flow.bundleIdentifier;
            bucket.executablePath = flow.executablePath;
            bucket.signature = flow.signature;
            buckets.push_back(std::move(bucket));
        }
        buckets[found->second].flows.push_back(flow);
    }
    for (GroupedAppBucket& bucket : buckets) {
        // The rates are per process: each process counts once, with the rate of its first flow.
        std::unordered_set<std::int32_t> counted;
        for (const BrixConnectionFlow& flow : bucket.flows) {
            // insert() reports true just for the first flow of a pid: two flows of process 40,
            // each carrying 100 bytes per second, add 100 and not 200. The blocked and threat
            // counts below do go by flow.
            if (counted.insert(flow.pid).second) {
                bucket.bytesInPerSec += flow.bytesInPerSecond;
                bucket.bytesOutPerSec += flow.bytesOutPerSecond;
            }
            bucket.blockedCount += flow.verdict.isBlocked() ? 1 : 0;
            bucket.threatCount += flow.threatCategory ? 1 : 0;
        }
    }
    orderBuckets(buckets);
    return buckets;
}

// Blocked flows weigh first, then threats, then the total rate, then the number of flows. The
// tolerance of 128 keeps buckets from trading places over small changes in rate, but makes the
// relation non-transitive: 0 ties with 100 and 100 with 200, yet 200 comes before 0. It is
// therefore no strict weak ordering and must not be given to std::sort.
bool bucketComesBefore(const GroupedAppBucket& a, const GroupedAppBucket& b) {
    if (a.blockedCount != b.blockedCount) {
        return a.blockedCount > b.blockedCount;
    }
    if (a.threatCount != b.threatCount) {
        return a.threatCount > b.threatCount;
    }
    const double rateA = a.bytesInPerSec + a.bytesOutPerSec;
    const double rateB = b.bytesInPerSec + b.bytesOutPerSec;
    // False for a rate that is not a number: the flow count decides.
    if (std::abs(rateA - rateB) > 128) {
        return rateA > rateB;
    }
    return a.flows.size() > b.flows.size();
}

// An insertion sort that swaps neighbours, chosen by what the comparison allows: it ends and stays
// within the vector even though bucketComesBefore() is not transitive. Buckets that tie keep the
// order they came in, so the outcome depends on the input order too.
void orderBuckets(std::vector<GroupedAppBucket>& buckets) {
    for (std::size_t i = 1; i < buckets.size(); ++i) {
        std::size_t j = i;
        while (j > 0 && bucketComesBefore(buckets[j], buckets[j - 1])) {
            std::swap(buckets[j], buckets[j - 1]);
            --j;
        }
    }
}

// Texts

std::string processLine(const BrixConnectionFlow& flow) {
    return "PID " + std::to_string(flow.pid) + " · " + flow.socketState;
}

std::string endpointText(const BrixConnectionFlow& flow) {
    // The local port is optional, so it is tested before it is read. A connection accepted on port
    // 22 gets " → :22" after its remote end; others show the remote end alone.
    if (flow.isAcceptedConnection() && flow.localPort) {
        return flow.remoteEndpointDisplay() + " → :" + std::to_string(*flow.localPort);
    }
    return flow.remoteEndpointDisplay();
}

std::string placeText(const BrixConnectionFlow& flow) {
    // Both parts must be empty for the text to vanish; with just one missing, the separator is
    // still written.
    if (flow.geoEstimate.regionCode.empty() && flow.geoEstimate.providerLabel.empty()) {
        return {}; // a listening port lies nowhere
    }
    return flow.geoEstimate.locationSummary() + " · " + flow.geoEstimate.providerLabel;
}

std::optional<std::string> flowRatesText(double bytesIn, double bytesOut) {
    // Written as a negated comparison so that a rate that is not a number also gives no text. The
    // sum decides, not each side: 60 in and 10 out are shown, 64 in total is not.
    if (!(bytesIn + bytesOut > 64)) {
        return std::nullopt;
    }
    return "↓" + JelkByteFormatter::formatRate(bytesIn) + " ↑" + JelkByteFormatter::formatRate(bytesOut);
}

std::optional<std::string> bucketRatesText(double bytesIn, double bytesOut) {
    // The same form with a lower bar for a whole application: a total of 10 gives nothing, 11 is
    // shown.
    if (!(bytesIn + bytesOut > 10)) {
        return std::nullopt;
    }
    return "↓ " + JelkByteFormatter::formatRate(bytesIn) + " · ↑ " + JelkByteFormatter::formatRate(bytesOut);
}

std::string flowCountText(std::size_t count, JelkLanguage language) {
    // Turkish keeps the noun singular after a number.
    return std::to_string(count) + " " +
           (count == 1 ? jelkText("flow", "akış", language) : jelkText("flows", "akış", language));
}

std::optional<std::string> blockedBadgeText(int count) {
    // No value means no badge: makeRow() turns it into an empty string, which geometry() and
    // paintAppRow() both take as the sign to leave the badge out.
    if (count < 1) {
        return std::nullopt;
    }
    return std::to_string(count) + " blocked";
}

std::string trackerButtonText(std::size_t count, JelkLanguage language) {
    // Each language gets its whole phrase because the number's place differs: "Block 3 Trackers"
    // against "3 Takipçiyi Engelle".
    const std::string n = std::to_string(count);
    return jelkText("Block " + n + " Trackers", n + " Takipçiyi Engelle", language);
}

std::string pendingButtonText(std::size_t count, JelkLanguage language) {
    return std::to_string(count) + " " + jelkText("Pending", "Bekleyen", language);
}

std::string groupingToggleText(bool grouped, JelkLanguage language) {
    return grouped ? jelkText("Grouped", "Gruplu", language) : jelkText("Sockets", "Soketler", language);
}

std::string groupingToggleSymbol(bool grouped) {
    return grouped ? "rectangle.3.group.fill" : "list.bullet";
}

std::string searchPlaceholder(JelkLanguage language) {
    return jelkText("Filter apps, hosts, IPs, cities…", "Uygulama, alan adı, IP, şehir ara…", language);
}

std::string emptyStateText(JelkLanguage language) {
    return jelkText("No live sockets match the current filter.", "Geçerli filtreye uyan aktif soket bağlantısı yok.",
                    language);
}

// Colours

QColor trustTint(SignatureTrustStatus status, const QColor& accent) {
    // There is no default label, so a compiler that checks enum switches can point out a new
    // status. Until it is given a case, such a status ends in the warning colour.
    switch (status) {
    case SignatureTrustStatus::appleSigned:
    case SignatureTrustStatus::developerSigned:
        return accent;
    case SignatureTrustStatus::unsigned_:
    case SignatureTrustStatus::tampered:
        return JelkGlassTokens::danger();
    case SignatureTrustStatus::adHocSigned:
    case SignatureTrustStatus::unknown:
        break;
    }
    return JelkGlassTokens::warning();
}

QColor verdictTint(const ConnectionVerdict& verdict, const QColor& accent) {
    // Blocked is tested before pending; a verdict that is neither, whatever its kind, takes the
    // accent.
    if (verdict.isBlocked()) {
        return JelkGlassTokens::danger();
    }
    if (verdict.isPending()) {
        return JelkGlassTokens::warning();
    }
    return accent;
}

QColor scoreTint(std::int64_t score, const QColor& accent) {
    // Up to 54 is danger, 55 to 79 warning, 80 and above the accent. The posture card's arc takes
    // its colour from here.
    if (score < 55) {
        return JelkGlassTokens::danger();
    }
    if (score < 80) {
        return JelkGlassTokens::warning();
    }
    return accent;
}

PillLook modePillLook(FirewallOperationMode mode, bool active) {
    // The inactive look does not depend on the mode; among active modes lockdown alone stands out
    // in the danger colour.
    if (!active) {
        return {JelkGlassTokens::textPrimary(), JelkGlassTokens::surface2(), QFont::Medium};
    }
    if (mode == FirewallOperationMode::lockdown) {
        return {QColor(Qt::white), JelkGlassTokens::danger(), QFont::Bold};
    }
    return {jelkColor(0x000000, 0.9), jelkColor(0xFFFFFF, 0.95), QFont::Bold};
}

PillLook chipLook(bool selected) {
    if (selected) {
        return {jelkColor(0x000000, 0.9), jelkColor(0xFFFFFF, 0.94), QFont::DemiBold};
    }
    return {JelkGlassTokens::textPrimary(), JelkGlassTokens::surface2(), QFont::Medium};
}

ContextBadge networkBadge(const NetworkEnvironmentSnapshot& network, const QColor& accent, JelkLanguage language) {
    ContextBadge badge;
    if (network.isVPNActive) {
        badge.symbol = "lock.shield.fill";
        badge.tint = accent;
    } else {
        badge.symbol = "wifi";
        badge.tint = JelkGlassTokens::textSecondary();
    }
    // A VPN changes the symbol and tint but not the text, which stays the network's name. An ssid
    // that is present wins even when it is empty; the interface kind is used just when there is
    // none.
    badge.text = network.ssid ? *network.ssid : networkKindText(network.interfaceType, language);
    return badge;
}

std::optional<ContextBadge> hotspotBadge(const NetworkEnvironmentSnapshot& network) {
    if (!network.isExpensive) {
        return std::nullopt;
    }
    return ContextBadge{"personalhotspot", "Hotspot", JelkGlassTokens::warning()};
}

std::pair<std::string, std::string> profileLabel(const std::optional<FirewallProfile>& profile, JelkLanguage language) {
    if (!profile) {
        return {"shield.fill", "Default"};
    }
    return {profile->iconName, profileDisplayName(*profile, language)};
}

} // namespace LiveRadar

// Presentation state

void LiveRadarUIState::toggleExpanded(const std::string& key) {
    // erase() returns how many keys it removed, so zero means the key was absent and has to be
    // added. Either way the set has changed, which is why the signal needs no condition.
    if (!expandedAppKeys_.erase(key)) {
        expandedAppKeys_.insert(key);
    }
    emit expandedAppKeysChanged();
}

// List model

namespace {

// Everything a flow row draws but its rates.
bool sameShownFlowApartFromRates(const BrixConnectionFlow& a, const BrixConnectionFlow& b) {
    // Identity is not compared: apply() has already matched the two by key, which is built from
    // the flow's id. When a row starts to draw another field, compare it here as well, or a row
    // whose other fields stand still keeps the old value on screen.
    return a.pid == b.pid && a.direction == b.direction && a.verdict.kind == b.verdict.kind &&
           a.signature.status == b.signature.status && a.threatCategory == b.threatCategory &&
           a.remotePort == b.remotePort && a.localPort == b.localPort && a.displayName == b.displayName &&
           a.socketState == b.socketState && a.remoteHostname == b.remoteHostname && a.remoteIP == b.remoteIP &&
           a.serviceLabel == b.serviceLabel && a.geoEstimate.cityName == b.geoEstimate.cityName &&
           a.geoEstimate.regionName == b.geoEstimate.regionName &&
           a.geoEstimate.regionCode == b.geoEstimate.regionCode &&
           a.geoEstimate.providerLabel == b.geoEstimate.providerLabel && a.executablePath == b.executablePath &&
           a.bundleIdentifier == b.bundleIdentifier;
}

// The fields a flow row draws: when none of them changed, the row stays as it is.
bool sameShownFlow(const BrixConnectionFlow& a, const BrixConnectionFlow& b) {
    // The rates go first because they are the likeliest to differ and the cheapest to compare. A
    // rate that is not a number equals nothing, so such a row is refreshed on each capture.
    return a.bytesInPerSecond == b.bytesInPerSecond && a.bytesOutPerSecond == b.bytesOutPerSecond &&
           sameShownFlowApartFromRates(a, b);
}

// For text that arrives with a flow, such as names, hosts and services. Texts this program
// composes from its own words and numbers go through fixed() instead.
QString plain(const std::string& text) {
    return jelkPlainText(text);
}

QString fixed(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

LiveRadarListModel::LiveRadarListModel(QObject* parent) : QAbstractListModel(parent) {}

// Only notes the change; rows keep their old texts until the next apply() or rebuildFlows(). The
// flag makes isCurrent() and onlyRatesChanged() both refuse, so that pass builds each row anew.
void LiveRadarListModel::setLanguage(JelkLanguage language) {
    if (language != language_) {
        language_ = language;
        languageChanged_ = true;
    }
}

void LiveRadarListModel::setKernelTruth(std::shared_ptr<const BrixKernelTruth> truth) {
    // Compares the pointers, not what they point to. A new object with equal content raises the
    // flag too, and kernelTruthStands() then finds row by row whether anything differs.
    if (truth != kernelTruth_) {
        kernelTruth_ = std::move(truth);
        kernelTruthChanged_ = true;
    }
}

int LiveRadarListModel::rowOfKey(const std::string& key) const {
    const auto found = rowOfKey_.find(key);
    return found == rowOfKey_.end() ? -1 : found->second;
}

int LiveRadarListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and Qt expects a row of a list to have no
    // children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Serves the name to Qt's generic users, such as accessibility, and the key to callers that track
// a row. The delegate does not come through here; it reads the row itself with rowAt().
QVariant LiveRadarListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const LiveRadarRow& row = *rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.name;
    case keyRole:
        return QString::fromStdString(row.key);
    default:
        return {};
    }
}

// Fills in the keys last. They lie end to end in keys_, and adding one may move that text, so a
// view taken earlier could dangle. Extents (0, 3) and (3, 2) over "f12f7" give "f12" and "f7". The
// list is spent afterwards, and the returned views hold only while keys_ is left untouched.
std::vector<LiveRadarListModel::Source> LiveRadarListModel::SourceList::finish() && {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        sources_[i].key = std::string_view(keys_).substr(extents_[i].first, extents_[i].second);
    }
    return std::move(sources_);
}

namespace {

// The pointers lead into the caller's vector, so they must be used up before it changes or goes
// away; apply() copies what it keeps.
std::vector<const BrixConnectionFlow*> pointersTo(const std::vector<BrixConnectionFlow>& flows) {
    std::vector<const BrixConnectionFlow*> pointers;
    pointers.reserve(flows.size());
    for (const BrixConnectionFlow& flow : flows) {
        pointers.push_back(&flow);
    }
    return pointers;
}

} // namespace

std::vector<LiveRadarListModel::Source>
LiveRadarListModel::flowSources(const std::vector<const BrixConnectionFlow*>& flows) {
    SourceList sources(sourceKeys_, flows.size());
    for (const BrixConnectionFlow* flow : flows) {
        // The leading letter sets the kinds of row apart ("f" here, "a" and "c" in
        // applyBuckets()), so switching between the flat and the grouped list cannot match a row
        // with one of another kind. The key field stays empty until finish() fills it.
        sources.add({LiveRadarRow::Kind::flow, {}, flow, nullptr, false, true}, std::string_view("f"), flow->id);
    }
    return std::move(sources).finish();
}

void LiveRadarListModel::applyFlows(const std::vector<const BrixConnectionFlow*>& flows) {
    apply(flowSources(flows));
}

void LiveRadarListModel::applyFlows(const std::vector<BrixConnectionFlow>& flows) {
    applyFlows(pointersTo(flows));
}

// Flattens the buckets into one list: a header for each, followed by its flows if its id is in the
// expanded set. Two buckets of which the first is open with 3 flows make 5 rows. The order of
// buckets and flows is kept as given.
void LiveRadarListModel::applyBuckets(const std::vector<GroupedAppBucket>& buckets,
                                      const std::set<std::string>& expanded) {
    SourceList sources(sourceKeys_);
    for (const GroupedAppBucket& bucket : buckets) {
        const bool open = expanded.contains(bucket.id);
        // The divider closes a group. It sits under the header when no flows follow it, and
        // otherwise under the last flow, so an open group reads as one block.
        sources.add({LiveRadarRow::Kind::app, {}, nullptr, &bucket, open, !open || bucket.flows.empty()},
                    std::string_view("a"), bucket.id);
        if (!open) {
            continue;
        }
        // Bucket "ab" with flow "c" and bucket "a" with flow "bc" would both run together as
        // "abc"; the lengths 2 and 1 in front tell them apart.
        const std::string length = std::to_string(bucket.id.size());
        for (std::size_t i = 0; i < bucket.flows.size(); ++i) {
            const BrixConnectionFlow& flow = bucket.flows[i];
            // The bucket's key and the flow's id, apart by a separator neither holds in practice; the length in
            // front keeps two different pairs from ever giving the same key.
            sources.add({LiveRadarRow::Kind::appFlow, {}, &flow, &bucket, false, i + 1 == bucket.flows.size()},
                        std::string_view("c"), length, std::string_view(":"), bucket.id, flow.id);
        }
    }
    apply(std::move(sources).finish());
}

// Replaces the list wholesale. Views drop their selection, current row and persistent indexes on a
// reset, which apply() goes to some length to keep. The sources are prepared first, so the reset
// spans just the exchange of rows.
void LiveRadarListModel::rebuildFlows(const std::vector<BrixConnectionFlow>& flows) {
    const std::vector<Source> sources = flowSources(pointersTo(flows));
    beginResetModel();
    rows_.clear();
    rowOfKey_.clear();
    rows_.reserve(sources.size());
    for (const Source& source : sources) {
        // Runs before the push, so rows_.size() is the index the row is about to take. With a
        // repeated key emplace() leaves the first entry in place.
        rowOfKey_.emplace(std::string(source.key), static_cast<int>(rows_.size()));
        rows_.push_back(makeRow(source));
    }
    // The rows were just built with the current language and kernel truth, so the next apply()
    // need not rebuild them on that account.
    languageChanged_ = false;
    kernelTruthChanged_ = false;
    endResetModel();
}

// Tells whether an old row may be shown unchanged for its new source. The language flag comes
// first because translated texts are not among the compared fields. An app row is checked against
// the bucket values it was made from, a flow row against its stored copy of the flow.
bool LiveRadarListModel::isCurrent(const LiveRadarRow& row, const Source& source) const {
    if (languageChanged_ || row.kind != source.kind || row.dividerBelow != source.dividerBelow) {
        return false;
    }
    if (source.kind != LiveRadarRow::Kind::app) {
        return sameShownFlow(row.source, *source.flow) && kernelTruthStands(row, *source.flow);
    }
    const GroupedAppBucket& bucket = *source.bucket;
    // Must give the same empty string makeRow() stores for a bucket without flows, or such a row
    // would count as changed each time.
    const std::string firstFlow = bucket.flows.empty() ? std::string() : bucket.flows.front().id;
    return row.expanded == source.expanded && row.flowCount == bucket.flows.size() && row.flowID == firstFlow &&
           row.bytesIn == bucket.bytesInPerSec && row.bytesOut == bucket.bytesOutPerSec &&
           row.blockedCount == bucket.blockedCount && row.trust == bucket.signature.status &&
           row.source.displayName == bucket.displayName && row.iconPath == bucket.executablePath &&
           row.iconBundleID == bucket.bundleIdentifier;
}

// Asked after isCurrent() has said no, so a yes here leaves the rates as the difference. App rows
// are excluded: a header whose totals moved is built again in full.
bool LiveRadarListModel::onlyRatesChanged(const LiveRadarRow& row, const Source& source) const {
    return !languageChanged_ && source.kind != LiveRadarRow::Kind::app && row.kind == source.kind &&
           row.dividerBelow == source.dividerBelow && sameShownFlowApartFromRates(row.source, *source.flow) &&
           kernelTruthStands(row, *source.flow);
}

BrixFlowKernelEnforcement LiveRadarListModel::kernelTruthOf(const BrixConnectionFlow& flow) const {
    // With no kernel truth set, each flow reads as unknown.
    return kernelTruth_ ? kernelTruth_->forFlow(flow) : BrixFlowKernelEnforcement::unknown;
}

bool LiveRadarListModel::kernelTruthStands(const LiveRadarRow& row, const BrixConnectionFlow& flow) const {
    // The lookup is made only after the truth was replaced; while the flag is down, the value
    // stored in the row stands.
    return !kernelTruthChanged_ || kernelTruthOf(flow) == row.kernelTruth;
}

// Also writes the rates into the row's stored flow. Without that, the next capture would be
// compared with outdated numbers, and a rate that returned to its old value would leave the wrong
// text in place.
void LiveRadarListModel::showRates(LiveRadarRow& row, const BrixConnectionFlow& flow) {
    row.rates = fixed(LiveRadar::flowRatesText(flow.bytesInPerSecond, flow.bytesOutPerSecond).value_or(""));
    row.source.bytesInPerSecond = flow.bytesInPerSecond;
    row.source.bytesOutPerSecond = flow.bytesOutPerSecond;
}

// Copies whatever a row needs, so it can outlive the flows and buckets the source points to. App
// rows are filled and returned early; the rest of the body is for the two kinds of flow row, which
// need source.flow to be set.
std::unique_ptr<LiveRadarRow> LiveRadarListModel::makeRow(const Source& source) const {
    auto made = std::make_unique<LiveRadarRow>();
    LiveRadarRow& row = *made;
    row.kind = source.kind;
    row.key = std::string(source.key);
    row.dividerBelow = source.dividerBelow;
    if (source.kind == LiveRadarRow::Kind::app) {
        const GroupedAppBucket& bucket = *source.bucket;
        row.bucketID = bucket.id;
        row.flowID = bucket.flows.empty() ? std::string() : bucket.flows.front().id;
        row.iconPath = bucket.executablePath;
        row.iconBundleID = bucket.bundleIdentifier;
        row.trust = bucket.signature.status;
        row.name = plain(bucket.displayName);
        row.trustLabel = fixed(localizedLabel(bucket.signature.status, language_));
        row.rates = fixed(LiveRadar::bucketRatesText(bucket.bytesInPerSec, bucket.bytesOutPerSec).value_or(""));
        row.countText = fixed(LiveRadar::flowCountText(bucket.flows.size(), language_));
        row.blockedBadge = fixed(LiveRadar::blockedBadgeText(bucket.blockedCount).value_or(""));
        row.expanded = source.expanded;
        row.hasFlows = !bucket.flows.empty();
        row.flowCount = bucket.flows.size();
        row.bytesIn = bucket.bytesInPerSec;
        row.bytesOut = bucket.bytesOutPerSec;
        row.blockedCount = bucket.blockedCount;
        // An app row keeps just the untouched display name of its source. isCurrent() compares it,
        // since row.name has been through plain(), and the tool tips escape it for themselves.
        row.source.displayName = bucket.displayName;
        return made;
    }
    const BrixConnectionFlow& flow = *source.flow;
    row.flowID = flow.id;
    // Stays empty for a row of the flat list, where the source has no bucket.
    row.bucketID = source.bucket ? source.bucket->id : std::string();
    row.iconPath = flow.executablePath;
    row.iconBundleID = flow.bundleIdentifier;
    row.trust = flow.signature.status;
    row.name = plain(flow.displayName);
    row.trustLabel = fixed(localizedLabel(flow.signature.status, language_));
    row.processLine = plain(LiveRadar::processLine(flow));
    row.endpoint = plain(LiveRadar::endpointText(flow));
    row.service = plain(flow.serviceLabel);
    row.place = plain(LiveRadar::placeText(flow));
    row.threat = flow.threatCategory ? fixed(localizedTitle(*flow.threatCategory, language_)) : QString();
    row.verdictBadge = fixed(flow.verdict.localizedBadge(language_));
    row.verdict = flow.verdict;
    row.kernelTruth = kernelTruthOf(flow);
    // The label depends on the verdict as well as on the kernel's state, so it is worked out from
    // both. An empty text means no badge, in geometry() as in painting.
    const KernelTruthLabel kernel = kernelTruthLabel(row.kernelTruth, flow.verdict.isBlocked(), language_);
    row.kernelBadge = kernel.text;
    row.kernelWarns = kernel.warns;
    row.inbound = flow.direction == BrixRuleDirection::inbound;
    row.hasFlows = true;
    row.source = flow;
    showRates(row, flow);
    return made;
}

// Turns the shown rows into the new list in place. Old rows are matched by key, then moved over as
// they are, given new rates, or replaced; the key table and Qt's persistent indexes are brought
// into line last. For old keys A, B, C and new keys B, C, D: oldRowOf is 1, 2, -1 and newRowOfOld
// is -1, 0, 1, so A goes, B and C move up and D is built.
void LiveRadarListModel::apply(std::vector<Source> sources) {
    // Where each new row was before, by key. Most rows keep their place from one capture to the next: a row whose
    // key is the one its place held is found without the key table.
    std::vector<int> oldRowOf(sources.size(), -1);
    // Structural means that rows came, went or moved. If it stays false, each row sits where it
    // did, and dataChanged() for the changed ones is all the views need.
    bool structural = sources.size() != rows_.size();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i < rows_.size() && rows_[i]->key == sources[i].key) {
            oldRowOf[i] = static_cast<int>(i);
            continue;
        }
        const auto found = rowOfKey_.find(sources[i].key);
        if (found != rowOfKey_.end()) {
            oldRowOf[i] = found->second;
        }
        // A new key has -1 here, which differs from any place, so an exchange of one row for
        // another counts even though the size is the same.
        structural = structural || oldRowOf[i] != static_cast<int>(i);
    }
    if (structural) {
        // Has to come before the first row is moved out: views and selection models use this
        // signal to save their positions as persistent indexes, which are remapped further down.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    }
    std::vector<int> newRowOfOld(rows_.size(), -1);
    std::vector<int> takenFrom(sources.size(), -1);
    std::vector<int> changed;
    std::vector<std::unique_ptr<LiveRadarRow>> rows;
    rows.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // A key listed twice (two flows with one id) takes its old row once; the second is built anew.
        int old = oldRowOf[i];
        if (old >= 0 && newRowOfOld[static_cast<std::size_t>(old)] >= 0) {
            old = -1;
        }
        if (old >= 0) {
            newRowOfOld[static_cast<std::size_t>(old)] = static_cast<int>(i);
            takenFrom[i] = old;
        }
        if (old >= 0 && isCurrent(*rows_[static_cast<std::size_t>(old)], sources[i])) {
            // Moves the pointer, not the row, so an unchanged row keeps its address and texts. The
            // old slot is null from here on and must not be read again.
            rows.push_back(std::move(rows_[static_cast<std::size_t>(old)]));
        } else if (old >= 0 && onlyRatesChanged(*rows_[static_cast<std::size_t>(old)], sources[i])) {
            // Rates move with every capture: the row keeps everything else it shows.
            showRates(*rows_[static_cast<std::size_t>(old)], *sources[i].flow);
            rows.push_back(std::move(rows_[static_cast<std::size_t>(old)]));
            changed.push_back(static_cast<int>(i));
        } else {
            rows.push_back(makeRow(sources[i]));
            // A row with no predecessor is already covered by the layout change, so only rebuilt
            // rows that existed before are noted as changed.
            if (old >= 0) {
                changed.push_back(static_cast<int>(i));
            }
        }
    }
    if (structural) {
        // Keys that left the list go; every other key learns its new row.
        for (std::size_t old = 0; old < rows_.size(); ++old) {
            // Only rows that nobody took over are read here; the slots of the others have been
            // moved from and are null.
            if (newRowOfOld[old] < 0) {
                rowOfKey_.erase(rows_[old]->key);
            }
        }
        // Rows that kept their place keep their entry; the others learn where they went.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (takenFrom[i] != static_cast<int>(i)) {
                rowOfKey_.insert_or_assign(rows[i]->key, static_cast<int>(i));
            }
        }
    }
    // Old rows that were not carried over are destroyed here, so references to them obtained
    // through rowAt() end with this line.
    rows_ = std::move(rows);
    languageChanged_ = false;
    kernelTruthChanged_ = false;
    if (structural) {
        // Selection, the current row and the hovered row follow their keys.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            // newRowOfOld maps old places to new ones. In the example above a selected C at row 2
            // goes to row 1, while a selected A has -1, becomes an invalid index and so leaves the
            // selection.
            const int moved = index.row() < static_cast<int>(newRowOfOld.size())
                                  ? newRowOfOld[static_cast<std::size_t>(index.row())]
                                  : -1;
            after.push_back(moved >= 0 ? createIndex(moved, index.column()) : QModelIndex());
        }
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    }
    // The numbers are places in the new list, so this has to wait until rows_ is exchanged and the
    // layout signal is out. One signal per row keeps the repaint to the rows that differ.
    for (const int row : changed) {
        emit dataChanged(index(row), index(row));
    }
}

// Row delegate

namespace {

constexpr int buttonWidth = 30;
constexpr int buttonHeight = 24;
constexpr int buttonSpacing = 4;
constexpr int sideInset = 10;

QFont nameFont(bool bold) {
    return jelkSystemFont(12.5, bold ? QFont::Bold : QFont::DemiBold);
}
QFont smallFont() {
    return jelkSystemFont(10.5);
}
QFont monoFont(double size, QFont::Weight weight = QFont::Normal) {
    return jelkMonospacedFont(size, weight);
}
QFont badgeFont() {
    return jelkSystemFont(10.5, QFont::Bold);
}

void drawText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, const QColor& colour,
              Qt::TextElideMode elide = Qt::ElideRight, int flags = Qt::AlignLeft | Qt::AlignVCenter) {
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, flags | Qt::TextSingleLine, QFontMetrics(font).elidedText(text, elide, rect.width()));
}

// A short bold text in its colour on a capsule of the same colour at low opacity.
void drawBadge(QPainter& painter, const QRect& rect, const QString& text, const QColor& tint, double fillOpacity) {
    QColor fill = tint;
    // Multiplies the opacity instead of setting it, so a tint that is itself translucent keeps its
    // proportion.
    fill.setAlphaF(static_cast<float>(tint.alphaF() * fillOpacity));
    painter.fillPath(jelkCapsule(rect), fill);
    drawText(painter, rect, text, badgeFont(), tint, Qt::ElideRight, Qt::AlignCenter);
}

// Measures with the font drawBadge() paints with and adds 8 on each side. With another font in
// either place, badges would elide their text or grow too wide.
int badgeWidthFor(const QString& text) {
    return QFontMetrics(badgeFont()).horizontalAdvance(text) + 16;
}

// A symbol-only glass button.
void drawGlassButton(QPainter& painter, const QRect& rect, const std::string& symbol, const QColor& colour,
                     bool hovered) {
    const JelkButtonAppearance look = JelkGlassButtonStyle{false}.makeBody(false);
    jelkFillAndStrokeInside(painter, rect, look.cornerRadius, hovered ? JelkGlassTokens::surface3() : look.fill,
                            look.border);
    // The insets leave 30 - 16 by 24 - 10, a square of 14, for the symbol.
    jelkPaintSymbol(painter, symbol, QRectF(rect).adjusted(8, 5, -8, -5), colour);
}

} // namespace

// The parent should be the list's view: editorEvent() looks for an item view there to repaint, and
// without one the hover light is not refreshed.
LiveRadarRowDelegate::LiveRadarRowDelegate(BrixStudioViewModel& viewModel, QColor accent, QObject* parent)
    : QStyledItemDelegate(parent), viewModel_(&viewModel), accent_(std::move(accent)) {}

int LiveRadarRowDelegate::badgeWidth(const LiveRadarRow& row) const {
    return badgeWidthFor(row.verdictBadge);
}

// The one layout that painting, clicks, tool tips and keyboard focus all share, so that what is
// drawn is also what is hit. It hands out room from the right edge inwards; right is the last
// pixel still free. In an app row two fields are put to other use: endpoint holds the count and
// identity the rates.
LiveRadarRowGeometry LiveRadarRowDelegate::geometry(const LiveRadarRow& row, const QRect& rect) const {
    LiveRadarRowGeometry g;
    const int centre = rect.center().y();
    int right = rect.right() - sideInset;
    auto addButtons = [&](std::initializer_list<LiveRadarRowAction> actions) {
        const int count = static_cast<int>(actions.size());
        // QRect::right() is the last pixel inside, hence the + 1. In a row from 0 to 599 right is
        // 589, and three buttons start at 589 - 90 - 8 + 1 = 492, then 526 and 560, so the last
        // ends on 589. Afterwards right is 481, a gap of 10.
        int x = right - count * buttonWidth - (count - 1) * buttonSpacing + 1;
        for (const LiveRadarRowAction action : actions) {
            // buttons and actions grow together; callers use one index for both.
            g.buttons.emplace_back(x, centre - buttonHeight / 2, buttonWidth, buttonHeight);
            g.actions.push_back(action);
            x += buttonWidth + buttonSpacing;
        }
        right -= count * buttonWidth + (count - 1) * buttonSpacing + 10;
    };
    if (row.kind == LiveRadarRow::Kind::app) {
        int x = rect.left() + sideInset;
        if (row.hasFlows) {
            addButtons({LiveRadarRowAction::allowApp, LiveRadarRowAction::blockApp});
        }
        // Totals, right to left: blocked badge, count, rates.
        if (!row.blockedBadge.isEmpty()) {
            const int width = badgeWidthFor(row.blockedBadge);
            g.badge = QRect(right - width + 1, centre - 10, width, 20);
            right -= width + 10;
        }
        const int countWidth = QFontMetrics(monoFont(11, QFont::DemiBold)).horizontalAdvance(row.countText) + 2;
        g.endpoint = QRect(right - countWidth + 1, rect.top(), countWidth, rect.height()); // the count
        right -= countWidth + 10;
        if (!row.rates.isEmpty()) {
            const int ratesWidth = QFontMetrics(monoFont(11, QFont::Medium)).horizontalAdvance(row.rates) + 2;
            g.identity = QRect(right - ratesWidth + 1, rect.top(), ratesWidth, rect.height()); // the rates
            right -= ratesWidth + 10;
        }
        // The clickable part of a header is what the totals and buttons leave over, from the row's
        // left edge on. In a very narrow row it shrinks to nothing rather than turning negative.
        g.toggle = QRect(rect.left(), rect.top(), std::max(0, right - rect.left()), rect.height());
        // 12 for the chevron paintAppRow() draws at x, and 6 for the gap after it.
        g.icon = QRect(x + 12 + 6, centre - 13, 26, 26);
        return g;
    }
    const int indent = row.kind == LiveRadarRow::Kind::appFlow ? appFlowIndent : 0;
    const int x = rect.left() + sideInset + indent;
    // paintFlowRow() picks the symbols by position, so this order and the one there must agree.
    addButtons({LiveRadarRowAction::allowDomain, LiveRadarRowAction::blockDomain, LiveRadarRowAction::customRule});
    const int width = badgeWidth(row);
    g.badge = QRect(right - width + 1, centre - 10, width, 20);
    right -= width + 12;
    if (!row.kernelBadge.isEmpty()) {
        const int kernelWidth = badgeWidthFor(row.kernelBadge);
        g.kernelBadge = QRect(right - kernelWidth + 1, centre - 10, kernelWidth, 20);
        right -= kernelWidth + 8;
    }
    g.icon = QRect(x, centre - 12, 24, 24);
    // The fixed width makes the endpoints of all flow rows with the same indent begin in one
    // column, whatever the length of the names.
    g.identity = QRect(g.icon.right() + 11, rect.top() + 5, 185, rect.height() - 10);
    // Takes what is left between identity and badges. In the row of 600, without indent, identity
    // ends at 228; a verdict badge 60 wide leaves right at 409, so endpoint runs from 241 for 169
    // pixels, up to 409.
    g.endpoint = QRect(g.identity.right() + 13, rect.top() + 5, std::max(0, right - g.identity.right() - 12),
                       rect.height() - 10);
    return g;
}

std::vector<std::pair<LiveRadarRowAction, QRect>> LiveRadarRowDelegate::keyboardButtons(const LiveRadarRow& row,
                                                                                        const QRect& rect) const {
    // The order is that in which the keyboard counts a row's buttons, and paint() indexes this
    // list with the focused number. In an app row the chevron is therefore 0 and the drawn buttons
    // follow; in a flow row they begin at 0.
    std::vector<std::pair<LiveRadarRowAction, QRect>> buttons;
    if (row.kind == LiveRadarRow::Kind::app) {
        // The chevron paintAppRow draws, with room for the ring.
        buttons.emplace_back(LiveRadarRowAction::toggleExpanded,
                             QRect(rect.left() + sideInset - 4, rect.center().y() - 9, 20, 18));
    }
    const LiveRadarRowGeometry g = geometry(row, rect);
    for (std::size_t i = 0; i < g.buttons.size(); ++i) {
        buttons.emplace_back(g.actions[i], g.buttons[i]);
    }
    return buttons;
}

// Places the symbol right after the name, for drawing and for the tool tip alike. The 18 kept free
// hold a gap of 4 and the symbol's 13. With identity 185 wide, a name of 200 is cut at 167 and the
// symbol still fits. An app row must pass the rectangle paintAppRow() makes, since its geometry
// uses identity for the rates.
QRect LiveRadarRowDelegate::trustSymbolRect(const LiveRadarRow& row, const QRect& identity) const {
    const QFont font = nameFont(row.kind == LiveRadarRow::Kind::app);
    const int line = identity.height() / 2;
    const int available = std::max(0, identity.width() - 18);
    const int nameWidth = std::min(QFontMetrics(font).horizontalAdvance(row.name), available);
    return QRect(identity.left() + nameWidth + 4, identity.top() + (line - 13) / 2 + 1, 13, 13);
}

QSize LiveRadarRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The cast needs the list model itself: behind a proxy model it would fail, and each row would
    // get the flow height while paint() drew nothing.
    const auto* model = qobject_cast<const LiveRadarListModel*>(index.model());
    if (model && model->rowAt(index.row()).kind == LiveRadarRow::Kind::app) {
        return {600, appRowHeight};
    }
    return {600, flowRowHeight};
}

void LiveRadarRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto* model = qobject_cast<const LiveRadarListModel*>(index.model());
    if (!model) {
        return;
    }
    // Read straight from the model, not through data(), because the row holds the texts and flags
    // ready for drawing.
    const LiveRadarRow& row = model->rowAt(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    if (row.kind == LiveRadarRow::Kind::appFlow) {
        painter->fillRect(rect, jelkColor(0x000000, 0.14));
    } else if (row.kind == LiveRadarRow::Kind::app && row.expanded) {
        QColor fill = JelkGlassTokens::surface1();
        fill.setAlphaF(fill.alphaF() * 0.55F);
        painter->fillRect(rect, fill);
    }
    // Selection goes before hover, so a selected row under the pointer does not get both fills.
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(rect, JelkGlassTokens::surface2());
    } else if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(rect, jelkColor(0xFFFFFF, 0.03));
    }
    if (row.kind == LiveRadarRow::Kind::app) {
        paintAppRow(*painter, row, rect);
    } else {
        paintFlowRow(*painter, row, rect);
    }
    // Buttons light up under the pointer.
    if (option.state & QStyle::State_MouseOver && option.widget) {
        // The pointer is read at the moment of painting, so the light is only as fresh as the last
        // repaint; editorEvent() asks for one on each mouse move. The glow goes over the finished
        // button.
        const QPoint pointer = option.widget->mapFromGlobal(QCursor::pos());
        const LiveRadarRowGeometry g = geometry(row, rect);
        for (const QRect& button : g.buttons) {
            if (button.contains(pointer)) {
                QColor glow = JelkGlassTokens::surface1();
                painter->fillPath(jelkContinuousRoundedRect(button, 8), glow);
            }
        }
    }
    if (row.dividerBelow) {
        QColor divider = JelkGlassTokens::borderSubtle();
        divider.setAlphaF(divider.alphaF() * 0.45F);
        painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), divider);
    }
    // The current row of a list the keyboard is in: the kit's focus ring inside the row, or around the row's button
    // that Tab went on to.
    if (option.state & QStyle::State_HasFocus) {
        // A negative number means the focus is on the row itself. A number beyond this row's
        // buttons, as may remain from a row with more of them, also falls back to the ring around
        // the row.
        const int button = JelkRowButtonFocus::focusedButtonOf(option.widget);
        const auto buttons = button >= 0 ? keyboardButtons(row, rect) : decltype(keyboardButtons(row, rect)){};
        if (button >= 0 && button < static_cast<int>(buttons.size())) {
            const auto& [action, box] = buttons[static_cast<std::size_t>(button)];
            jelkPaintFocusRing(*painter, QRectF(box),
                               action == LiveRadarRowAction::toggleExpanded
                                   ? 5
                                   : JelkGlassButtonStyle{false}.makeBody(false).cornerRadius);
        } else {
            jelkPaintFocusRing(*painter, QRectF(option.rect).adjusted(5, 5, -5, -5), 7);
        }
    }
    painter->restore();
}

void LiveRadarRowDelegate::paintFlowRow(QPainter& painter, const LiveRadarRow& row, const QRect& rect) const {
    const LiveRadarRowGeometry g = geometry(row, rect);
    if (viewModel_) {
        const QIcon icon = viewModel_->icon(row.iconPath, row.iconBundleID);
        QPainterPath clip = jelkContinuousRoundedRect(g.icon, 6);
        // The clip rounds the icon's corners and has to be undone before the texts, which lie
        // outside it.
        painter.save();
        painter.setClipPath(clip);
        icon.paint(&painter, g.icon);
        painter.restore();
    }
    // Identity: the name with its trust symbol, then the process line.
    const int line = g.identity.height() / 2;
    // Shortened by the 18 pixels trustSymbolRect() sets aside, so a long name is elided before the
    // symbol instead of running under it.
    const QRect nameLine(g.identity.left(), g.identity.top(), g.identity.width() - 18, line);
    drawText(painter, nameLine, row.name, nameFont(false), Qt::white);
    jelkPaintSymbol(painter, symbolName(row.trust), trustSymbolRect(row, g.identity),
                    LiveRadar::trustTint(row.trust, accent_));
    drawText(painter, QRect(g.identity.left(), g.identity.top() + line, g.identity.width(), line), row.processLine,
             monoFont(10), JelkGlassTokens::textMuted());

    // Endpoint: the direction arrow and the remote end, then service, place, rates and threat.
    const QRect top(g.endpoint.left(), g.endpoint.top(), g.endpoint.width(), line);
    jelkPaintSymbol(painter, row.inbound ? "arrow.down.left" : "arrow.up.right",
                    QRectF(top.left(), top.center().y() - 6, 12, 12),
                    row.inbound ? JelkGlassTokens::warning() : accent_);
    drawText(painter, top.adjusted(17, 0, 0, 0), row.endpoint, monoFont(11.5, QFont::Medium),
             JelkGlassTokens::textPrimary(), Qt::ElideMiddle);
    QRect bottom(g.endpoint.left(), g.endpoint.top() + line, g.endpoint.width(), line);
    const QFontMetrics serviceMetrics(monoFont(10, QFont::DemiBold));
    const QFontMetrics ratesMetrics(monoFont(10));
    // The service may take a third of the line at most, so a long label cannot push out what
    // follows.
    const int serviceWidth = std::min(serviceMetrics.horizontalAdvance(row.service) + 4, bottom.width() / 3);
    // The extra 12 are 4 of slack for the text and 8 of gap, and the threat's 8 are a gap too;
    // drawing takes the 8 off again.
    const int ratesWidth = row.rates.isEmpty() ? 0 : ratesMetrics.horizontalAdvance(row.rates) + 12;
    const int threatWidth = row.threat.isEmpty() ? 0 : badgeWidthFor(row.threat) + 8;
    drawText(painter, QRect(bottom.left(), bottom.top(), serviceWidth, line), row.service,
             monoFont(10, QFont::DemiBold), accent_);
    int x = bottom.left() + serviceWidth + 8;
    // The place gives way first: rates and threat are reserved before it gets anything. With
    // endpoint from 241 to 409, a service of 44 and rates of 72, x is 293 and the place gets 409 -
    // 293 - 72 = 44, eliding whatever is longer.
    const int placeRoom = std::max(0, bottom.right() - x - ratesWidth - threatWidth);
    const int placeWidth = std::min(QFontMetrics(smallFont()).horizontalAdvance(row.place) + 2, placeRoom);
    drawText(painter, QRect(x, bottom.top(), placeWidth, line), row.place, smallFont(),
             JelkGlassTokens::textSecondary());
    x += placeWidth + 8;
    if (!row.rates.isEmpty()) {
        QColor rateColour = accent_;
        rateColour.setAlphaF(rateColour.alphaF() * 0.85F);
        drawText(painter, QRect(x, bottom.top(), ratesWidth - 8, line), row.rates, monoFont(10), rateColour);
        x += ratesWidth;
    }
    if (!row.threat.isEmpty()) {
        drawBadge(painter, QRect(x, bottom.center().y() - 8, threatWidth - 8, 16), row.threat,
                  JelkGlassTokens::danger(), 0.18);
    }

    drawBadge(painter, g.badge, row.verdictBadge, LiveRadar::verdictTint(row.verdict, accent_), 0.16);
    // Has to test what geometry() tests, as the rectangle is left unset for an empty badge.
    if (!row.kernelBadge.isEmpty()) {
        drawBadge(painter, g.kernelBadge, row.kernelBadge,
                  row.kernelWarns ? JelkGlassTokens::warning() : JelkGlassTokens::textSecondary(), 0.14);
    }
    drawGlassButton(painter, g.buttons[0], "checkmark.shield", accent_, false);
    drawGlassButton(painter, g.buttons[1], "xmark.shield", JelkGlassTokens::danger(), false);
    drawGlassButton(painter, g.buttons[2], "slider.horizontal.3", JelkGlassTokens::textPrimary(), false);
}

void LiveRadarRowDelegate::paintAppRow(QPainter& painter, const LiveRadarRow& row, const QRect& rect) const {
    const LiveRadarRowGeometry g = geometry(row, rect);
    const int left = rect.left() + sideInset;
    jelkPaintSymbol(painter, row.expanded ? "chevron.down" : "chevron.right",
                    QRectF(left, rect.center().y() - 5, 12, 10), JelkGlassTokens::textMuted());
    if (viewModel_) {
        const QIcon icon = viewModel_->icon(row.iconPath, row.iconBundleID);
        painter.save();
        painter.setClipPath(jelkContinuousRoundedRect(g.icon, 6));
        icon.paint(&painter, g.icon);
        painter.restore();
    }
    const int textLeft = g.icon.right() + 9;
    // The name and label fill the clickable area from the icon to 8 pixels before its end, so they
    // shrink when a badge or rates appear on the right.
    const QRect identity(textLeft, rect.top() + 6, std::max(0, g.toggle.right() - textLeft - 8), rect.height() - 12);
    const int line = identity.height() / 2;
    drawText(painter, QRect(identity.left(), identity.top(), identity.width() - 18, line), row.name, nameFont(true),
             Qt::white);
    jelkPaintSymbol(painter, symbolName(row.trust), trustSymbolRect(row, identity),
                    LiveRadar::trustTint(row.trust, accent_));
    drawText(painter, QRect(identity.left(), identity.top() + line, identity.width(), line), row.trustLabel,
             smallFont(), JelkGlassTokens::textMuted());
    if (!row.rates.isEmpty()) {
        // In an app row g.identity is the box of the rates and g.endpoint, below, that of the
        // count.
        drawText(painter, g.identity, row.rates, monoFont(11, QFont::Medium), accent_);
    }
    drawText(painter, g.endpoint, row.countText, monoFont(11, QFont::DemiBold), JelkGlassTokens::textSecondary());
    if (!row.blockedBadge.isEmpty()) {
        drawBadge(painter, g.badge, row.blockedBadge, JelkGlassTokens::danger(), 0.16);
    }
    // The same condition under which geometry() adds the buttons; without flows the list is empty
    // and must not be indexed.
    if (row.hasFlows) {
        drawGlassButton(painter, g.buttons[0], "checkmark.shield", accent_, false);
        drawGlassButton(painter, g.buttons[1], "xmark.shield", JelkGlassTokens::danger(), false);
    }
}

QString LiveRadarRowDelegate::tooltip(const LiveRadarRow& row, LiveRadarRowAction action) const {
    const JelkLanguage language = viewModel_ ? viewModel_->language() : JelkLanguage::en;
    auto text = [&](const std::string& en, const std::string& tr) {
        return QString::fromStdString(jelkText(en, tr, language));
    };
    // The name is outside text: the tool tip is composed as rich text around its escaped form.
    const QString name = jelkPlainTextHtml(row.source.displayName);
    auto rich = [](const QString& html) { return QStringLiteral("<p style=\"white-space:pre\">") + html + "</p>"; };
    switch (action) {
    case LiveRadarRowAction::allowDomain:
        return rich(text("Allow this app + domain", "Bu uygulama + alan adına izin ver").toHtmlEscaped());
    case LiveRadarRowAction::blockDomain:
        return rich(text("Block this app + domain", "Bu uygulama + alan adını engelle").toHtmlEscaped());
    case LiveRadarRowAction::customRule:
        return rich(text("Create custom rule…", "Özel kural oluştur…").toHtmlEscaped());
    case LiveRadarRowAction::allowApp:
        // The placeholder is a control character that escaping leaves alone. The sentence is
        // escaped first and the already escaped name put in afterwards; the other way round, an
        // ampersand in the name would be escaped twice. A hex escape swallows each hex digit after
        // it, so keep a space or the end of the string behind the placeholder.
        return rich(text("Allow all outbound for \x1F", "\x1F için tüm çıkışa izin ver")
                        .toHtmlEscaped()
                        .replace(QChar(0x1F), name));
    case LiveRadarRowAction::blockApp:
        return rich(text("Block all outbound for \x1F", "\x1F için tüm çıkışı engelle")
                        .toHtmlEscaped()
                        .replace(QChar(0x1F), name));
    // The chevron has no tool tip. helpEvent() does not ask for one either, since geometry() never
    // lists this action.
    case LiveRadarRowAction::toggleExpanded:
        break;
    }
    return {};
}

// Returns true when a click was used up here; false leaves the event to the view, for instance to
// select the row. Actions fire on release of the left button, wherever it was pressed.
bool LiveRadarRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    const auto* rows = qobject_cast<const LiveRadarListModel*>(model);
    if (!rows || !index.isValid()) {
        return false;
    }
    if (event->type() == QEvent::MouseMove) {
        // Repaint for the buttons' hover light.
        if (auto* view = qobject_cast<QAbstractItemView*>(parent())) {
            view->viewport()->update(option.rect);
        }
        return false;
    }
    if (event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    const LiveRadarRow& row = rows->rowAt(index.row());
    const LiveRadarRowGeometry g = geometry(row, option.rect);
    const QPoint at = mouse->position().toPoint();
    // Buttons are tested before the toggle area, so a click on one does not also expand the row.
    // The row belongs to the model, and a receiver of the signal may change the model, so nothing
    // of the row is read after the emit.
    for (std::size_t i = 0; i < g.buttons.size(); ++i) {
        if (g.buttons[i].contains(at)) {
            emit actionTriggered(index, g.actions[i]);
            return true;
        }
    }
    // The totals lie outside the toggle area, so a click on a count, badge or rate does not open
    // or close the group.
    if (row.kind == LiveRadarRow::Kind::app && g.toggle.contains(at)) {
        emit actionTriggered(index, LiveRadarRowAction::toggleExpanded);
        return true;
    }
    return false;
}

// Tries the buttons, then the kernel's badge, then the trust symbol, against the same rectangles
// that were painted. Each tip is given its rectangle, so Qt takes it down once the pointer leaves
// that spot, not the whole row.
bool LiveRadarRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    const auto* rows = qobject_cast<const LiveRadarListModel*>(index.model());
    if (!rows || event->type() != QEvent::ToolTip) {
        return false;
    }
    const LiveRadarRow& row = rows->rowAt(index.row());
    const LiveRadarRowGeometry g = geometry(row, option.rect);
    for (std::size_t i = 0; i < g.buttons.size(); ++i) {
        if (g.buttons[i].contains(event->pos())) {
            QToolTip::showText(event->globalPos(), tooltip(row, g.actions[i]), view, g.buttons[i]);
            return true;
        }
    }
    // The kernel's badge says why in full (the rule is looked up only now, for the row under the pointer).
    if (row.kind != LiveRadarRow::Kind::app && !row.kernelBadge.isEmpty() && viewModel_ &&
        g.kernelBadge.contains(event->pos())) {
        const QString sentence = kernelTruthSentence(
            row.kernelTruth, viewModel_->isProgramRule(row.verdict.matchedRuleID()), viewModel_->language());
        QToolTip::showText(event->globalPos(), jelkPlainTextToolTip(sentence), view, g.kernelBadge);
        return true;
    }
    // The trust symbol of a flow row tells its status (the grouped header shows the label beneath instead).
    if (row.kind != LiveRadarRow::Kind::app) {
        const QRect symbol = trustSymbolRect(row, g.identity);
        // Two pixels more on each side make the 13 pixel symbol a target of 17.
        if (symbol.adjusted(-2, -2, 2, 2).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), jelkPlainTextToolTip(row.trustLabel), view, symbol);
            return true;
        }
    }
    // Nothing here has a tip, so one still open from a neighbouring spot is closed. Returning true
    // reports the event as dealt with, which keeps the view from looking further.
    QToolTip::hideText();
    event->ignore();
    return true;
}
