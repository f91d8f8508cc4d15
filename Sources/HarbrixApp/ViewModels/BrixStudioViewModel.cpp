#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"

#include "HarbrixApp/ViewModels/BrixAppIconProvider.h"
#include "HarbrixCore/Engine/BrixRuleMatching.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QMetaObject>
#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

constexpr std::size_t auditEventLimit = 600;
// Past this many remembered audit keys, the least recently seen are forgotten down to half of it; the keys of the
// capture at hand are always kept, so that a connection still alive is never recorded twice.
constexpr std::size_t auditKeyLimit = 8192;
constexpr std::int64_t auditEventsReadAtStart = 400;
constexpr auto toastDuration = std::chrono::seconds(3);

// The settings as the studio shows them: while the suite follows the system language, the language in force
// stands in for the stored one (in memory only).
BrixSettings settingsForDisplay(BrixSettings settings) {
    if (JelkLanguage::isFollowingSystem()) {
        settings.preferredLanguage = JelkLanguage::current();
    }
    return settings;
}

// Whether `truth`, made from `held`, is the truth of `next` too. Most changes of the status (a validation, a
// preview of the same text) leave it: the same enforcement, the same anchor compiled from the rules and, while a
// table stands as loaded, the same anchor loaded. The texts are compared, never parsed again.
bool holdsSameKernelTruth(const BrixKernelTruth& truth, const PFAnchorStatus& held, const PFAnchorStatus& next) {
    const BrixKernelTableState state = kernelTableState(next);
    if (state != truth.tableState() || next.generatedRuleset != held.generatedRuleset) {
        return false;
    }
    const bool tableStands = state == BrixKernelTableState::enforced || state == BrixKernelTableState::outdated;
    return !tableStands || next.loadedRuleset == held.loadedRuleset;
}

} // namespace

struct BrixStudioViewModel::Liveness {
    std::mutex mutex;
    QObject* receiver = nullptr;
};

struct BrixStudioViewModel::EffectiveListBuild {
    BrixSharedRules userRules;
    BrixSharedRules packRules; // of the enabled packs
    std::vector<std::string> packIDs;
    jelk::TimePoint at{};
    std::once_flag once;
    BrixSharedRules list;

    // The lists the rules in force are taken from, in order, without a copy: the user's (with any rule that has
    // expired at `at`, which every reader of these lists passes over), then the packs'.
    std::vector<BrixSharedRules> parts() const { return {userRules, packRules}; }
    bool isInForce(const BrixRule& rule) const { return !rule.expiresAt || *rule.expiresAt > at; }

    // The rules in force as one list. Any thread; a second caller waits for the first.
    const BrixSharedRules& get() {
        std::call_once(once, [this] {
            // Without a rule that has expired and without a pack's rules, the rules in force are the user's list
            // itself: it is shared, not copied (a large policy holds a hundred thousand rules).
            const bool anyExpired = !std::all_of(userRules->begin(), userRules->end(),
                                                 [&](const BrixRule& rule) { return isInForce(rule); });
            if (!anyExpired && packRules->empty()) {
                list = userRules;
            } else {
                list = std::make_shared<const std::vector<BrixRule>>(
                    BrixStoreService::effectiveRules(*userRules, packIDs, at));
            }
        });
        return list;
    }
};

// Life

BrixStudioViewModel::BrixStudioViewModel(BrixStudioEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), logger_(JelkAppLogger::shared("Harbrix")),
      liveness_(std::make_shared<Liveness>()) {
    liveness_->receiver = this;
    if (!environment_.makeTimer) {
        environment_.makeTimer = makeQtStudioTimer;
    }
    toastTimer_ = environment_.makeTimer();
    pollTimer_ = environment_.makeTimer();
    iconProvider_ = std::make_unique<BrixAppIconProvider>(environment_.applications);

    const jelk::TimePoint start = now();
    networkEnvironment_ = NetworkEnvironmentSnapshot::initial(start);
    alfStatus_.lastCheckedAt = start;
    pfStatus_.anchorName = std::string(PFAnchorGenerator::anchorName);

    // The rules are the store's own list, lent rather than copied (a large policy holds a hundred thousand rules).
    // A policy file that kept changing was not read: the starter rules the store holds in its place are not the
    // user's, and none is in force until it is read (see isPolicyUnread).
    const BrixStoreWriteResult opening = store().openingError();
    if (opening && opening->kind == BrixStoreError::Kind::policyKeptChanging) {
        unreadPolicyFile_ = opening->path;
    }
    BrixSettings stored;
    store().read([&](const BrixPolicySnapshot& policy) {
        stored = policy.settings;
        profiles_ = policy.profiles;
    });
    rules_ = isPolicyUnread() ? std::make_shared<const std::vector<BrixRule>>() : store().sharedRules();
    settings_ = settingsForDisplay(stored);
    language_ = settings_.preferredLanguage;
    collator_.setLanguage(language_);
    auditEvents_ = store().loadRecentAuditEvents(auditEventsReadAtStart);
    rememberNonLockdownMode(stored.operationMode);
    // A policy file that could not be read, or was kept aside for the defaults, is the user's to know about (one
    // that kept changing by the studio's notice).
    if (!isPolicyUnread()) {
        reportStoreFailure(opening);
    }
}

BrixStudioViewModel::~BrixStudioViewModel() {
    std::lock_guard guard(liveness_->mutex);
    liveness_->receiver = nullptr;
}

// The policy unread at start

void BrixStudioViewModel::schedulePolicyRead() {
    if (!policyReadTimer_) {
        policyReadTimer_ = environment_.makeTimer();
    }
    // Another program writing the file may take a while: one read a second at first, then less often, at least one
    // a minute. The store's queue reads it, behind any write waiting there; the main thread never waits for it.
    policyReadTimer_->start(policyReadDelay_, [this] {
        environment_.storeQueue->post([store = environment_.store, liveness = liveness_] {
            BrixStoreWriteResult result = store->openAgainIfKeptChanging();
            BrixPolicySnapshot policy;
            BrixSharedRules rules;
            if (!result || result->kind != BrixStoreError::Kind::policyKeptChanging) {
                store->read([&](const BrixPolicySnapshot& held) {
                    policy.settings = held.settings;
                    policy.profiles = held.profiles;
                });
                rules = store->sharedRules();
            }
            deliverToMain(liveness, [result = std::move(result), policy = std::move(policy),
                                     rules = std::move(rules)](BrixStudioViewModel& self) mutable {
                self.adoptPolicyRead(std::move(result), std::move(policy), std::move(rules));
            });
        });
    });
    policyReadDelay_ = std::min<std::chrono::nanoseconds>(policyReadDelay_ * 2, std::chrono::minutes(1));
}

void BrixStudioViewModel::adoptPolicyRead(BrixStoreWriteResult result, BrixPolicySnapshot policy,
                                          BrixSharedRules rules) {
    if (isTerminating_ || !isPolicyUnread()) {
        return;
    }
    if (result && result->kind == BrixStoreError::Kind::policyKeptChanging) {
        schedulePolicyRead();
        return;
    }
    // Read at last (or, for a file now missing or damaged, what the start does with one): as the start takes it.
    setUnreadPolicyFile(std::nullopt);
    const FirewallOperationMode mode = policy.settings.operationMode;
    setProfiles(std::move(policy.profiles));
    setSettings(settingsForDisplay(std::move(policy.settings)));
    if (settings_.preferredLanguage != language_) {
        setLanguage(settings_.preferredLanguage);
    }
    setSharedRules(std::move(rules));
    rememberNonLockdownMode(mode);
    reportStoreFailure(result);
    prepareCaptureRules();
    recompilePFPreview();
    refreshSystemEnforcementStatus();
    refreshLiveSnapshot();
}

void BrixStudioViewModel::deliverToMain(const std::shared_ptr<Liveness>& liveness,
                                        std::function<void(BrixStudioViewModel&)> work) {
    std::lock_guard guard(liveness->mutex);
    if (liveness->receiver != nullptr) {
        // Qt drops the queued call when the receiver is destroyed before it runs.
        auto* receiver = static_cast<BrixStudioViewModel*>(liveness->receiver);
        QMetaObject::invokeMethod(
            receiver, [receiver, work = std::move(work)] { work(*receiver); }, Qt::QueuedConnection);
    }
}

void BrixStudioViewModel::runStoreOperation(std::function<BrixStoreWriteResult(BrixStoreService&)> operation,
                                            StoreCompletion then) {
    environment_.storeQueue->post([store = environment_.store, liveness = liveness_, operation = std::move(operation),
                                   then = std::move(then)] {
        BrixStoreWriteResult result = operation(*store);
        if (!then) {
            return;
        }
        deliverToMain(liveness, [then, snapshot = store->currentSnapshot(),
                                 result = std::move(result)](BrixStudioViewModel&) mutable { then(snapshot, result); });
    });
}

// Published members

#define BRIX_PUBLISH(member, signal)                                                                                   \
    member = std::move(value);                                                                                         \
    emit signal();                                                                                                     \
    emit stateChanged()

void BrixStudioViewModel::setSettings(BrixSettings value) {
    BRIX_PUBLISH(settings_, settingsChanged);
}
void BrixStudioViewModel::setRules(std::vector<BrixRule> value) {
    setSharedRules(std::make_shared<const std::vector<BrixRule>>(std::move(value)));
}
void BrixStudioViewModel::setSharedRules(BrixSharedRules value) {
    if (!value) {
        value = std::make_shared<const std::vector<BrixRule>>();
    }
    // The new list carries the counts the store held when it was taken.
    ruleHits_.clear();
    BRIX_PUBLISH(rules_, rulesChanged);
}
void BrixStudioViewModel::setProfiles(std::vector<FirewallProfile> value) {
    BRIX_PUBLISH(profiles_, profilesChanged);
}
void BrixStudioViewModel::setLanguage(JelkLanguage value) {
    if (value != language_) {
        collator_.setLanguage(value);
    }
    BRIX_PUBLISH(language_, languageChanged);
}
void BrixStudioViewModel::setLiveFlows(std::vector<BrixConnectionFlow> value) {
    std::swap(liveFlows_, value);
    recycleCapture(std::move(value));
    emit liveFlowsChanged();
    emit stateChanged();
}
void BrixStudioViewModel::recycleCapture(std::vector<BrixConnectionFlow> value) {
    // A capture done with (thousands of strings) goes back to the capture source off the main thread, as storage
    // for a later capture.
    if (environment_.backgroundQueue && !value.empty()) {
        environment_.backgroundQueue->post([source = environment_.captureSource,
                                            old = std::make_shared<std::vector<BrixConnectionFlow>>(std::move(value))] {
            if (source) {
                source->recycleFlows(std::move(*old));
            }
        });
    }
}
void BrixStudioViewModel::setObservedApps(std::vector<ObservedAppProfile> value) {
    // The replaced list is kept as storage for the next capture's summaries (see rebuildObservedApps).
    std::swap(observedApps_, value);
    replacedObservedApps_ = std::move(value);
    emit observedAppsChanged();
    emit stateChanged();
}
void BrixStudioViewModel::setPendingPrompts(std::vector<PendingConnectionPrompt> value) {
    prompts_.assign(std::move(value));
    publishPrompts();
}
void BrixStudioViewModel::publishPrompts() {
    emit pendingPromptsChanged();
    emit stateChanged();
}
void BrixStudioViewModel::setAuditEvents(std::vector<FirewallAuditEvent> value) {
    BRIX_PUBLISH(auditEvents_, auditEventsChanged);
}
void BrixStudioViewModel::setStats(BrixStatistics value) {
    BRIX_PUBLISH(stats_, statsChanged);
}
void BrixStudioViewModel::setNetworkEnvironment(NetworkEnvironmentSnapshot value) {
    BRIX_PUBLISH(networkEnvironment_, networkEnvironmentChanged);
}
void BrixStudioViewModel::setAlfStatus(ALFSystemStatus value) {
    BRIX_PUBLISH(alfStatus_, alfStatusChanged);
}
void BrixStudioViewModel::setPfStatus(PFAnchorStatus value) {
    if (kernelTruth_ && !holdsSameKernelTruth(*kernelTruth_, pfStatus_, value)) {
        kernelTruth_.reset();
    }
    BRIX_PUBLISH(pfStatus_, pfStatusChanged);
}
void BrixStudioViewModel::setFrozenPIDs(std::set<std::int32_t> value) {
    BRIX_PUBLISH(frozenPIDs_, frozenPIDsChanged);
}
void BrixStudioViewModel::setSelectedTab(BrixStudioTab value) {
    BRIX_PUBLISH(selectedTab_, selectedTabChanged);
}
void BrixStudioViewModel::setConnectionFilter(ConnectionFilterScope value) {
    BRIX_PUBLISH(connectionFilter_, connectionFilterChanged);
}
void BrixStudioViewModel::setSearchText(std::string value) {
    BRIX_PUBLISH(searchText_, searchTextChanged);
}
void BrixStudioViewModel::setSelectedRegionFilter(std::optional<std::string> value) {
    BRIX_PUBLISH(selectedRegionFilter_, selectedRegionFilterChanged);
}
void BrixStudioViewModel::setGroupLiveFlowsByApp(bool value) {
    BRIX_PUBLISH(groupLiveFlowsByApp_, groupLiveFlowsByAppChanged);
}
void BrixStudioViewModel::setSelectedRuleProfileFilter(std::optional<JelkUUID> value) {
    BRIX_PUBLISH(selectedRuleProfileFilter_, selectedRuleProfileFilterChanged);
}
void BrixStudioViewModel::setRuleSearchText(std::string value) {
    BRIX_PUBLISH(ruleSearchText_, ruleSearchTextChanged);
}
void BrixStudioViewModel::setAuditSearchText(std::string value) {
    BRIX_PUBLISH(auditSearchText_, auditSearchTextChanged);
}
void BrixStudioViewModel::setEditingRule(std::optional<BrixRule> value) {
    BRIX_PUBLISH(editingRule_, editingRuleChanged);
}
void BrixStudioViewModel::setIsRuleSheetPresented(bool value) {
    BRIX_PUBLISH(isRuleSheetPresented_, isRuleSheetPresentedChanged);
}
void BrixStudioViewModel::setIsLiveMonitoringPaused(bool value) {
    BRIX_PUBLISH(isLiveMonitoringPaused_, isLiveMonitoringPausedChanged);
}
void BrixStudioViewModel::setToastMessage(std::optional<std::string> value) {
    BRIX_PUBLISH(toastMessage_, toastMessageChanged);
}
void BrixStudioViewModel::setToastIsError(bool value) {
    BRIX_PUBLISH(toastIsError_, toastIsErrorChanged);
}
void BrixStudioViewModel::setKeptPolicyCopy(std::optional<std::filesystem::path> value) {
    BRIX_PUBLISH(keptPolicyCopy_, keptPolicyCopyChanged);
}
void BrixStudioViewModel::setEnforcementFailure(std::optional<std::string> value) {
    BRIX_PUBLISH(enforcementFailure_, enforcementFailureChanged);
}
void BrixStudioViewModel::setUnreadPolicyFile(std::optional<std::filesystem::path> value) {
    BRIX_PUBLISH(unreadPolicyFile_, unreadPolicyFileChanged);
}

#undef BRIX_PUBLISH

// Derived values

std::optional<FirewallProfile> BrixStudioViewModel::activeProfile() const {
    for (const FirewallProfile& profile : profiles_) {
        if (profile.id == settings_.activeProfileID) {
            return profile;
        }
    }
    if (profiles_.empty()) {
        return std::nullopt;
    }
    return profiles_.front();
}

std::vector<const BrixConnectionFlow*> BrixStudioViewModel::unblockedTrackerFlows() const {
    // A tracker that a rule in force already denies to every process is left out although its verdict does not
    // block it (a rule of the user's that allows it outranks the deny): the purge has nothing to add for it.
    // Those rules are picked out of the rules in force once per list (a large import holds many thousands).
    // Without such a connection there is nothing to look for. The rules in force are read from the lists they are
    // taken from: no list of them is made for this.
    const bool anyCandidate = std::any_of(liveFlows_.begin(), liveFlows_.end(), [](const BrixConnectionFlow& flow) {
        return flow.threatCategory && !flow.verdict.isBlocked();
    });
    if (!anyCandidate) {
        return {};
    }
    TrackerDenials& cache = trackerDenials_;
    const std::shared_ptr<EffectiveListBuild> rules = effectiveRuleBuild(now());
    if (cache.from != rules || cache.profileID != settings_.activeProfileID) {
        cache = TrackerDenials{};
        cache.from = rules;
        cache.profileID = settings_.activeProfileID;
        forEachRule(rules->parts(), [&](const BrixRule& rule) {
            if (!rule.isEnabled || !rules->isInForce(rule) ||
                !BrixStudioPipeline::deniesEveryProcessOutbound(rule, settings_.activeProfileID)) {
                return;
            }
            // Normalised as the endpoint test normalises them.
            const BrixEndpointScope& scope = rule.endpointScope;
            switch (scope.kind) {
            case BrixEndpointScope::Case::anyHost:
                cache.coversEveryHost = true;
                break;
            case BrixEndpointScope::Case::exactHost:
                cache.exactHosts.insert(BrixRuleMatching::trimmedLowercased(scope.value));
                break;
            case BrixEndpointScope::Case::domainSuffix:
                if (std::string suffix = BrixRuleMatching::normalizedDomainSuffix(scope.value); suffix.empty()) {
                    cache.coversEveryHost = true;
                } else {
                    cache.domainSuffixes.insert(std::move(suffix));
                }
                break;
            case BrixEndpointScope::Case::cidr:
                cache.blocks.push_back(&rule);
                break;
            }
        });
    }
    // Whether a denial covers a remote end (its address and host) is asked once per end: a capture holds thousands
    // of connections to a few dozen ends.
    using RemoteEnd = std::pair<std::string_view, std::string_view>;
    struct RemoteEndHash {
        std::size_t operator()(const RemoteEnd& end) const {
            const std::hash<std::string_view> hash;
            return hash(end.first) * 31 + hash(end.second);
        }
    };
    std::unordered_map<RemoteEnd, bool, RemoteEndHash> coveredEnds;
    std::vector<const BrixConnectionFlow*> flows;
    for (const BrixConnectionFlow& flow : liveFlows_) {
        if (!flow.threatCategory || flow.verdict.isBlocked()) {
            continue;
        }
        const std::string_view host = flow.remoteHostname.empty() ? flow.remoteIP : flow.remoteHostname;
        const auto [end, isNew] = coveredEnds.try_emplace(RemoteEnd{flow.remoteIP, host}, false);
        if (isNew) {
            end->second = cache.covers(flow);
        }
        if (!end->second) {
            flows.push_back(&flow);
        }
    }
    return flows;
}

bool BrixStudioViewModel::TrackerDenials::covers(const BrixConnectionFlow& flow) const {
    if (coversEveryHost) {
        return true;
    }
    const std::string host = BrixRuleMatching::trimmedLowercased(flow.effectiveRemoteHost());
    if (!exactHosts.empty() &&
        (exactHosts.contains(host) ||
         exactHosts.contains(BrixRuleMatching::lowercased(CIDRAndGeoEngine::stripBracketsAndZone(flow.remoteIP))))) {
        return true;
    }
    if (!domainSuffixes.empty()) {
        // A suffix covers the host itself and every host that ends with a full stop and the suffix.
        if (domainSuffixes.contains(host)) {
            return true;
        }
        for (std::size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1)) {
            if (domainSuffixes.contains(host.substr(dot + 1))) {
                return true;
            }
        }
    }
    return std::any_of(blocks.begin(), blocks.end(),
                       [&](const BrixRule* rule) { return BrixStudioPipeline::coversRemoteEnd(*rule, flow); });
}

std::string BrixStudioViewModel::t(std::string_view en, std::string_view tr) const {
    return jelkText(en, tr, language_);
}

void BrixStudioViewModel::rememberNonLockdownMode(FirewallOperationMode mode) {
    if (mode != FirewallOperationMode::lockdown) {
        lastModeBeforeLockdown_ = mode;
    }
}

void BrixStudioViewModel::clearPromptGroupMemory() {
    prompts_.forgetDismissed();
}

std::optional<PendingConnectionPrompt> BrixStudioViewModel::currentPrompt() const {
    if (pendingPrompts().empty()) {
        return std::nullopt;
    }
    return pendingPrompts().front();
}

void BrixStudioViewModel::notifyPromptsChanged() {
    if (onPendingPromptsChanged) {
        onPendingPromptsChanged(pendingPrompts());
    }
}

// Filtered lists and icons

std::vector<const BrixConnectionFlow*> BrixStudioViewModel::filteredLiveFlows() const {
    const BrixStudioPipeline::LiveFilter filter{selectedRegionFilter_, connectionFilter_,
                                                BrixStudioPipeline::normalizedSearch(searchText_)};
    std::vector<const BrixConnectionFlow*> flows;
    flows.reserve(liveFlows_.size());
    for (const BrixConnectionFlow& flow : liveFlows_) {
        if (BrixStudioPipeline::passes(flow, filter)) {
            flows.push_back(&flow);
        }
    }
    return flows;
}

std::vector<BrixRule> BrixStudioViewModel::filteredRules() const {
    const std::string search = BrixStudioPipeline::normalizedSearch(ruleSearchText_);
    std::vector<BrixRule> result;
    const auto keep = [&](const BrixRule& rule) {
        if (BrixStudioPipeline::passes(rule, selectedRuleProfileFilter_, search)) {
            result.push_back(rule);
        }
    };
    std::for_each(rules_->begin(), rules_->end(), keep);
    const auto packRules = PrivacyRulePacks::activePackRules(settings_.enabledPackIDs);
    std::for_each(packRules.begin(), packRules.end(), keep);
    return result;
}

std::vector<const FirewallAuditEvent*> BrixStudioViewModel::filteredAuditEvents() const {
    const std::string search = BrixStudioPipeline::normalizedSearch(auditSearchText_);
    std::vector<const FirewallAuditEvent*> events;
    events.reserve(auditEvents_.size());
    for (const FirewallAuditEvent& event : auditEvents_) {
        if (BrixStudioPipeline::passes(event, search)) {
            events.push_back(&event);
        }
    }
    return events;
}

std::vector<BrixRule> BrixStudioViewModel::effectiveRules() const {
    return *effectiveRuleList();
}

BrixSharedRules BrixStudioViewModel::effectiveRuleList(jelk::TimePoint at) const {
    return effectiveRuleBuild(at)->get();
}

std::shared_ptr<BrixStudioViewModel::EffectiveListBuild>
BrixStudioViewModel::effectiveRuleBuild(jelk::TimePoint at) const {
    EffectiveRules& cache = effectiveRules_;
    const bool samePacks = cache.packRules && cache.packIDs == settings_.enabledPackIDs;
    const bool valid =
        cache.build && cache.from == rules_ && samePacks && at >= cache.at && (!cache.until || at < *cache.until);
    if (valid) {
        return cache.build;
    }
    if (!samePacks) {
        // The same list while the enabled packs stay: the capture's compiled rules are kept as long as the lists
        // they were compiled from.
        cache.packRules =
            std::make_shared<const std::vector<BrixRule>>(PrivacyRulePacks::activePackRules(settings_.enabledPackIDs));
    }
    cache.build = std::make_shared<EffectiveListBuild>();
    cache.build->userRules = rules_;
    cache.build->packRules = cache.packRules;
    cache.build->packIDs = settings_.enabledPackIDs;
    cache.build->at = at;
    cache.from = rules_;
    cache.packIDs = settings_.enabledPackIDs;
    cache.at = at;
    // The list holds until the first of the rules it kept expires.
    cache.until.reset();
    for (const BrixRule& rule : *rules_) {
        if (rule.expiresAt && *rule.expiresAt > at && (!cache.until || *rule.expiresAt < *cache.until)) {
            cache.until = rule.expiresAt;
        }
    }
    return cache.build;
}

std::int64_t BrixStudioViewModel::ruleHitCount(const BrixRule& rule) const {
    if (ruleHits_.empty()) {
        return rule.hitCount;
    }
    const auto found = ruleHits_.find(rule.id);
    return found == ruleHits_.end() ? rule.hitCount : found->second.hitCount;
}

BrixRule BrixStudioViewModel::withCurrentHits(BrixRule rule) const {
    if (const auto found = ruleHits_.find(rule.id); found != ruleHits_.end()) {
        rule.hitCount = found->second.hitCount;
        rule.lastMatchedAt = found->second.lastMatchedAt;
    }
    return rule;
}

QIcon BrixStudioViewModel::icon(const std::string& path, const std::string& bundleID) {
    return iconProvider_->icon(path, bundleID);
}

// Capture

void BrixStudioViewModel::refreshLiveSnapshot(std::function<void()> completion) {
    if (isCapturingSnapshot_ || isTerminating_) {
        if (completion) {
            completion();
        }
        return;
    }
    isCapturingSnapshot_ = true;
    const std::uint64_t number = ++startedCaptures_;
    const jelk::TimePoint at = now();
    runStoreOperation([at](BrixStoreService& store) { return store.pruneSessionAndExpiredRules(false, at); });

    // The rules in force are taken from what the studio holds (the store's last state), so that the capture never
    // waits for the store's lock.
    // The processes of the queued alerts, to learn which of them have exited since.
    std::vector<std::int32_t> promptPids = prompts_.processes();
    environment_.backgroundQueue->post(
        [source = environment_.captureSource, clock = environment_.clock, startTime = environment_.processStartTime,
         liveness = liveness_, rules = effectiveRuleBuild(at), settings = settings_, profile = activeProfile(),
         ownPid = environment_.ownProcessID, promptPids = std::move(promptPids), number, completion]() mutable {
            std::vector<BrixConnectionFlow> flows =
                source->captureLiveFlows(rules->parts(), settings, profile, clock());
            // Queued alerts are judged again on the main thread by the rules in force as one list: it is made here,
            // where a large policy's list may take long to make. Without them nothing needs it.
            if (!promptPids.empty()) {
                rules->get();
            }
            CapturedProcesses processes =
                BrixPromptQueue::prepareCapture(flows, ownPid, promptPids, settings.operationMode, startTime);
            deliverToMain(liveness, [flows = std::move(flows), processes = std::move(processes), number,
                                     completion = std::move(completion)](BrixStudioViewModel& self) mutable {
                // A result that arrives after termination began is dropped.
                if (!self.isTerminating_) {
                    self.applyCapturedFlows(std::move(flows), processes, number);
                }
                self.isCapturingSnapshot_ = false;
                if (completion) {
                    completion();
                }
            });
        });
}

void BrixStudioViewModel::applyCapturedFlows(std::vector<BrixConnectionFlow> flows, const CapturedProcesses& processes,
                                             std::uint64_t capture) {
    BrixStudioPipeline::sortFlows(flows, collator_);
    // A capture that shows what the last one showed is not published: nothing that draws it has to work.
    if (BrixStudioPipeline::sameConnections(flows, liveFlows_)) {
        recycleCapture(std::move(flows));
    } else {
        setLiveFlows(std::move(flows));
        rebuildObservedApps(liveFlows_);
    }
    queuePendingPrompts(liveFlows_, processes, capture);
    recordNewAuditEvents(liveFlows_);
    recomputeStatistics(liveFlows_);
    recompilePFPreview(true);
    readKernelStateOnEvidence();
}

void BrixStudioViewModel::rebuildObservedApps(const std::vector<BrixConnectionFlow>& flows) {
    std::size_t hosts = 0;
    setObservedApps(BrixStudioPipeline::buildObservedApps(flows, std::move(replacedObservedApps_), &hosts));
    outboundHostCount_ = static_cast<std::int64_t>(hosts);
}

void BrixStudioViewModel::queuePendingPrompts(const std::vector<BrixConnectionFlow>& flows,
                                              const CapturedProcesses& processes, std::uint64_t capture) {
    const jelk::TimePoint at = now();
    const std::shared_ptr<EffectiveListBuild> rules = effectiveRuleBuild(at);
    const std::optional<FirewallProfile> profile = activeProfile();
    const BrixPromptQueue::Outcome outcome = prompts_.take(
        {capture, at, flows, processes},
        {rules, [&rules]() -> const std::vector<BrixRule>& { return *rules->get(); }, settings_, profile, at});
    if (!outcome.changed) {
        return;
    }
    // One assignment per capture, however many counts grew.
    publishPrompts();
    if (outcome.added && settings_.playAlertSound && environment_.soundPlayer) {
        environment_.backgroundQueue->post([player = environment_.soundPlayer] { player->play("Tink"); });
    }
    if (outcome.added || outcome.removed) {
        notifyPromptsChanged();
    }
}

void BrixStudioViewModel::recordNewAuditEvents(const std::vector<BrixConnectionFlow>& flows) {
    struct Recorded {
        FirewallAuditEvent event;
        std::optional<JelkUUID> hitRule;
    };
    const BrixStudioPipeline::VerdictBadges badges;
    // Every key is built and hashed first, in one pass over the flows; the look-ups follow in the flows' order,
    // each fetching the table's memory for a key a few places ahead.
    KeyScratch& scratch = auditKeyScratch_;
    scratch.clear();
    for (const BrixConnectionFlow& flow : flows) {
        BrixStudioPipeline::appendAuditKey(scratch.texts, flow, badges);
        scratch.push();
    }
    std::vector<const BrixConnectionFlow*> fresh;
    const std::uint64_t capture = ++auditCaptureNumber_;
    scratch.forEach(seenAuditFlowKeys_, [&](std::size_t i, std::string_view key, std::size_t hash) {
        const auto [number, added] = seenAuditFlowKeys_.emplace(key, hash);
        if (number >= auditKeyLastSeen_.size()) {
            auditKeyLastSeen_.resize(number + 1);
        }
        auditKeyLastSeen_[number] = capture;
        if (added) {
            fresh.push_back(&flows[i]);
        }
    });
    forgetLeastRecentAuditKeys(capture);
    if (fresh.empty()) {
        return; // nothing to record: the kernel's truth is not even made
    }
    std::vector<Recorded> recorded;
    recorded.reserve(fresh.size());
    const jelk::TimePoint at = now();
    const std::vector<JelkUUID> ids = JelkUUID::random(fresh.size());
    // What the kernel did with each connection at this decision, as the last status read found its table.
    const std::shared_ptr<const BrixKernelTruth> truth = kernelTruth();
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const BrixConnectionFlow& flow = *fresh[i];
        FirewallAuditEvent event = BrixStudioPipeline::makeAuditEvent(flow, ids[i], at);
        event.kernelEnforcement = truth->forFlow(flow);
        const bool hasRule = flow.verdict.kind == ConnectionVerdict::Case::allowed ||
                             flow.verdict.kind == ConnectionVerdict::Case::denied;
        if (flow.verdict.isBlocked() && settings_.sendBlockedNotifications && flow.threatCategory) {
            postBlockedNotification(flow, event.matchedRuleName);
        }
        recorded.push_back({std::move(event), hasRule ? flow.verdict.ruleID : std::nullopt});
    }
    // Newest first: the new events in reverse, then the list held so far (taken over, not copied), cut at 600.
    std::vector<FirewallAuditEvent> events;
    events.reserve(std::min(auditEventLimit, recorded.size() + auditEvents_.size()));
    for (auto it = recorded.rbegin(); it != recorded.rend() && events.size() < auditEventLimit; ++it) {
        events.push_back(it->event);
    }
    for (auto it = auditEvents_.begin(); it != auditEvents_.end() && events.size() < auditEventLimit; ++it) {
        events.push_back(std::move(*it));
    }
    setAuditEvents(std::move(events));
    // The file keeps every event; the new hit counts come back from the store for the rules that matched only,
    // so that the rule list is neither copied nor published again.
    environment_.storeQueue->post([store = environment_.store, liveness = liveness_, recorded = std::move(recorded),
                                   at]() mutable {
        std::vector<FirewallAuditEvent> lines;
        lines.reserve(recorded.size());
        std::vector<JelkUUID> hitRules;
        for (Recorded& entry : recorded) {
            if (entry.hitRule) {
                hitRules.push_back(*entry.hitRule);
            }
            lines.push_back(std::move(entry.event));
        }
        // The lines first: counting hits may first have to copy a large policy's rules (see sharedRules).
        (void)store->appendAuditEvents(lines);
        std::vector<BrixRuleHitCount> hits = store->recordRuleHits(hitRules, at);
        if (!hits.empty()) {
            deliverToMain(liveness, [hits = std::move(hits)](BrixStudioViewModel& self) { self.applyRuleHits(hits); });
        }
    });
}

void BrixStudioViewModel::applyRuleHits(const std::vector<BrixRuleHitCount>& hits) {
    std::vector<JelkUUID> changed;
    changed.reserve(hits.size());
    for (const BrixRuleHitCount& hit : hits) {
        ruleHits_.insert_or_assign(hit.ruleID, hit);
        changed.push_back(hit.ruleID);
    }
    emit ruleHitsChanged(changed);
    emit stateChanged();
}

void BrixStudioViewModel::forgetLeastRecentAuditKeys(std::uint64_t capture) {
    const std::size_t count = seenAuditFlowKeys_.size();
    if (count <= auditKeyLimit) {
        return;
    }
    // The captures the keys were last seen in, newest first: keys of the captures after the one where half the
    // limit is reached stay, and the capture at hand stays whole, however many keys it has.
    std::vector<std::uint64_t> stamps(auditKeyLastSeen_.begin(), auditKeyLastSeen_.begin() + count);
    const std::size_t target = auditKeyLimit / 2;
    std::nth_element(stamps.begin(), stamps.begin() + (target - 1), stamps.end(), std::greater<>());
    const std::uint64_t cut = stamps[target - 1];
    std::vector<bool> keep(count);
    for (std::size_t n = 0; n < count; ++n) {
        keep[n] = auditKeyLastSeen_[n] > cut || auditKeyLastSeen_[n] == capture;
    }
    seenAuditFlowKeys_.retain(keep);
    std::size_t next = 0;
    for (std::size_t n = 0; n < count; ++n) {
        if (keep[n]) {
            auditKeyLastSeen_[next++] = auditKeyLastSeen_[n];
        }
    }
    auditKeyLastSeen_.resize(next);
}

void BrixStudioViewModel::recomputeStatistics(const std::vector<BrixConnectionFlow>& flows) {
    // The hosts were counted with the applications, for these same flows.
    BrixStatistics stats = BrixStudioPipeline::computeStatistics(
        flows, static_cast<std::int64_t>(observedApps_.size()), outboundHostCount_,
        static_cast<std::int64_t>(pendingPrompts().size()), auditEvents_, alfStatus_, settings_);
    // Equal figures are not published again: the cards that show them would redraw for nothing.
    if (stats != stats_) {
        setStats(std::move(stats));
    }
}

void BrixStudioViewModel::postBlockedNotification(const BrixConnectionFlow& flow, const std::string& ruleName) {
    if (!environment_.notificationPoster) {
        return;
    }
    JelkUserNotificationRequest request{"harbrix.block." + JelkUUID::random().uuidString(),
                                        BrixStudioPipeline::blockedNotificationTitle(language_),
                                        BrixStudioPipeline::blockedNotificationBody(flow, ruleName), "Harbrix"};
    environment_.backgroundQueue->post(
        [poster = environment_.notificationPoster, request = std::move(request)] { poster->post(request); });
}

// Toast

void BrixStudioViewModel::showToast(const std::string& message, bool isError) {
    toastTimer_->stop();
    setToastMessage(message);
    setToastIsError(isError);
    toastTimer_->start(toastDuration, [this] { setToastMessage(std::nullopt); });
}

// Packet-filter preview and enforcement status

PFAnchorGenerator::CompiledAnchor BrixStudioViewModel::compileCurrentPFAnchor() const {
    const jelk::TimePoint at = now();
    return PFAnchorGenerator::compileLists(effectiveRuleBuild(at)->parts(), settings_.operationMode,
                                           environment_.captureSource->resolvedHostMapSnapshot(), at);
}

void BrixStudioViewModel::recompilePFPreview() {
    recompilePFPreview(false);
}

std::shared_ptr<const BrixKernelTruth> BrixStudioViewModel::kernelTruth() const {
    if (!kernelTruth_) {
        kernelTruth_ = std::make_shared<const BrixKernelTruth>(pfStatus_);
    }
    return kernelTruth_;
}

bool BrixStudioViewModel::isProgramRule(const std::optional<JelkUUID>& ruleID) const {
    if (!ruleID) {
        return false;
    }
    bool program = false;
    bool found = false;
    forEachRule(effectiveRuleBuild(now())->parts(), [&](const BrixRule& rule) {
        if (!found && rule.id == *ruleID) {
            found = true;
            program = rule.isProcessSpecific();
        }
    });
    return program;
}

BrixRuleKernelReach BrixStudioViewModel::ruleKernelReach(const BrixRule& rule) const {
    return ::ruleKernelReach(rule, environment_.captureSource->resolvedHostMapSnapshot(), now());
}

BrixStudioViewModel::ProgramRuleReach BrixStudioViewModel::programRuleReach() const {
    const jelk::TimePoint at = now();
    const PFAnchorGenerator::ResolvedIPsByHost hosts = environment_.captureSource->resolvedHostMapSnapshot();
    ProgramRuleReach reach;
    forEachRule(effectiveRuleBuild(at)->parts(), [&](const BrixRule& rule) {
        // Most rules (the packs' blocklists) are for every program: only the few others are compiled alone.
        if (!rule.isProcessSpecific() || rule.action != BrixRuleAction::deny || !rule.isEnabled || rule.isExpired(at)) {
            return;
        }
        if (::ruleKernelReach(rule, hosts, at) == BrixRuleKernelReach::everyProgram) {
            reach.everyProgram.push_back(rule.name);
        } else {
            ++reach.programOnly;
        }
    });
    return reach;
}

void BrixStudioViewModel::recompilePFPreview(bool onlyWhenInputsChanged) {
    if (isPolicyUnread()) {
        return; // never built from rules that are not the user's
    }
    // After a capture it is compiled again only when the rules in force, the mode or the resolved host names
    // changed: the anchor of a large policy takes long to build, and most captures change none of these.
    const jelk::TimePoint at = now();
    PreviewInputs inputs{effectiveRuleBuild(at), settings_.operationMode,
                         environment_.captureSource->resolvedHostMapSnapshot()};
    if (onlyWhenInputsChanged && previewInputs_ && previewInputs_->rules == inputs.rules &&
        previewInputs_->mode == inputs.mode && previewInputs_->resolvedHosts == inputs.resolvedHosts &&
        pfStatus_.activeAnchorRuleCount == previewInputs_->ruleCount &&
        pfStatus_.generatedRuleset.size() == previewInputs_->textSize) {
        return;
    }
    const PFAnchorGenerator::CompiledAnchor compiled =
        PFAnchorGenerator::compileLists(inputs.rules->parts(), inputs.mode, inputs.resolvedHosts, at);
    inputs.ruleCount = compiled.blockRuleCount;
    inputs.textSize = compiled.rulesetText.size();
    previewInputs_ = std::move(inputs);
    PFAnchorStatus status = pfStatus_;
    status.anchorName = std::string(PFAnchorGenerator::anchorName);
    status.activeAnchorRuleCount = compiled.blockRuleCount;
    status.generatedRuleset = compiled.rulesetText;
    setPfStatus(std::move(status));
}

void BrixStudioViewModel::refreshSystemEnforcementStatus(EnforcementStatusRead read) {
    // The anchor the kernel's state is compared with is built from the user's rules: read once they are.
    if (isPolicyUnread()) {
        if (read == EnforcementStatusRead::userRequested) {
            refuseWhilePolicyUnread();
        }
        return;
    }
    // A refused read is not repeated behind the user's back: every repetition would be one more refused pkexec run,
    // or, where polkit asks, one more password prompt nobody asked for.
    if (read == EnforcementStatusRead::background && areBackgroundEnforcementReadsPaused()) {
        return;
    }
    const auto consent = read == EnforcementStatusRead::userRequested
                             ? MacFirewallEnforcerService::StateReadConsent::mayAsk
                             : MacFirewallEnforcerService::StateReadConsent::withoutAsking;
    isReadingEnforcementStatus_ = true;
    lastEnforcementStatusRead_ = now();
    connectionsUpAtLastRead_ = connectionsUp();
    // The anchor is built with the status read, off the main thread: for a large policy it takes long (at start,
    // the first capture would wait for it).
    const jelk::TimePoint at = now();
    environment_.backgroundQueue->post([enforcer = environment_.enforcer, rules = effectiveRuleBuild(at)->parts(),
                                        mode = settings_.operationMode,
                                        hosts = environment_.captureSource->resolvedHostMapSnapshot(), at,
                                        liveness = liveness_, consent, read] {
        const PFAnchorGenerator::CompiledAnchor compiled = PFAnchorGenerator::compileLists(rules, mode, hosts, at);
        ALFSystemStatus alf = enforcer->readALFStatus();
        PFAnchorStatus pf = enforcer->inspectPFAnchorStatus(compiled, consent);
        deliverToMain(liveness, [alf = std::move(alf), pf = std::move(pf), read](BrixStudioViewModel& self) mutable {
            self.isReadingEnforcementStatus_ = false;
            // The user's Refresh that reads the kernel is a success of its own: an earlier failed action's
            // notice would now contradict what the tab shows.
            const bool ends =
                read == EnforcementStatusRead::userRequested && pf.kernelStateRead == PFKernelStateRead::seen;
            self.setAlfStatus(std::move(alf));
            self.setPfStatus(std::move(pf));
            if (ends && self.enforcementFailure_) {
                self.setEnforcementFailure(std::nullopt);
            }
            // The slow re-read waited for this read to end (see scheduleBackgroundEnforcementRead).
            self.scheduleBackgroundEnforcementRead();
        });
    });
}

std::shared_ptr<void> BrixStudioViewModel::watchEnforcementStatus() {
    if (std::shared_ptr<void> watcher = enforcementWatcher_.lock()) {
        return watcher;
    }
    auto watcher = std::make_shared<int>(0);
    enforcementWatcher_ = watcher;
    if (!enforcementTimer_) {
        enforcementTimer_ = environment_.makeTimer();
    }
    // The table may have been flushed from outside, or lost in a reboot, since the last read: the watch starts with
    // a read of what is enforced now, unless one is running or the last read of any kind is younger than the watch's
    // interval (a glance at the tab, and another, is no reason for one more pkexec run each).
    if (!isReadingEnforcementStatus_ &&
        timeUntilEnforcementReadAge(now(), watchedEnforcementReadInterval).count() == 0) {
        refreshSystemEnforcementStatus();
    }
    scheduleEnforcementStatusRead();
    return watcher;
}

void BrixStudioViewModel::scheduleEnforcementStatusRead() {
    // Like the slow re-read, it counts from the last read of any kind; a read still running (a slow helper) is not
    // doubled.
    const auto untilDue = timeUntilEnforcementReadAge(now(), watchedEnforcementReadInterval);
    const auto shot = [this] {
        if (!isEnforcementStatusWatched()) {
            return; // nobody watches any more
        }
        const bool due = timeUntilEnforcementReadAge(now(), watchedEnforcementReadInterval).count() == 0;
        if (due && !isReadingEnforcementStatus_) {
            refreshSystemEnforcementStatus();
        }
        scheduleEnforcementStatusRead();
    };
    enforcementTimer_->start(untilDue.count() > 0 ? untilDue : watchedEnforcementReadInterval, shot);
}
