// The live half of the studio view model: its poll loop and lifecycle, prompt answers, modes and profiles,
// settings, and rule, profile and pack editing. Every write goes to the policy store's merging write on the store
// queue, so a change another program saved meanwhile is kept, and the main thread never waits for the store.

#include "HarbrixApp/ViewModels/BrixDisplayTexts.h"
#include "HarbrixApp/ViewModels/BrixStudioPipeline.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkAddressBlock.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {

// A connection's destination: its host name, else its address.
std::string hostOf(const BrixConnectionFlow& flow) {
    return flow.remoteHostname.empty() ? flow.remoteIP : flow.remoteHostname;
}

// The registrable domain of a host as a rule scope: an exact host when it is an address.
BrixEndpointScope domainScope(const std::string& host) {
    std::string domain = BrixConnectionFlow::registrableDomain(host);
    if (JelkIPAddress::parseEndpoint(domain)) {
        return BrixEndpointScope::exactHost(std::move(domain));
    }
    return BrixEndpointScope::domainSuffix(std::move(domain));
}

// Whether a rule can be aimed at the connection's remote end. A listener, or a socket without a remote address, has
// none: its host reads "*" or an unspecified address, and a rule aimed at it (a domain suffix "*", an exact host
// "*") would match every connection or none. Rules from such a connection are not made.
bool hasRemoteTarget(const BrixConnectionFlow& flow) {
    const std::string host = hostOf(flow);
    return CIDRAndGeoEngine::isConcreteRemoteHost(host) &&
           CIDRAndGeoEngine::isConcreteRemoteHost(BrixConnectionFlow::registrableDomain(host));
}

// The port a rule made from a connection covers: a connection made to this machine is covered on the local port it
// arrived on (the client's own port is another one at its next connection); any other, on its remote port.
std::optional<std::int64_t> rulePortOf(const BrixConnectionFlow& flow) {
    return flow.isAcceptedConnection() ? flow.localPort : flow.remotePort;
}

std::optional<std::string> unlessEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A rule the system makes by itself: enabled, forever, no profile, no pack, made now.
BrixRule systemRule(std::string name, std::int64_t priority, jelk::TimePoint now) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = std::move(name);
    rule.isEnabled = true;
    rule.priority = priority;
    rule.lifetime = BrixRuleLifetime::forever();
    rule.createdAt = now;
    return rule;
}

} // namespace

// Lifecycle and poll loop

std::chrono::minutes BrixStudioViewModel::backgroundEnforcementReadInterval(bool readsKernelStateDirectly) {
    return std::chrono::minutes(readsKernelStateDirectly ? 1 : 5);
}

std::chrono::nanoseconds BrixStudioViewModel::timeUntilEnforcementReadAge(jelk::TimePoint at,
                                                                          std::chrono::nanoseconds age) const {
    if (!lastEnforcementStatusRead_ || at < *lastEnforcementStatusRead_) {
        return std::chrono::nanoseconds(0);
    }
    return std::max(std::chrono::nanoseconds(0), age - (at - *lastEnforcementStatusRead_));
}

bool BrixStudioViewModel::isBackgroundEnforcementReadDue(jelk::TimePoint at) const {
    if (isReadingEnforcementStatus_ || isEnforcementStatusWatched() || areBackgroundEnforcementReadsPaused()) {
        return false;
    }
    const auto interval = backgroundEnforcementReadInterval(environment_.enforcer->readsKernelStateDirectly());
    return timeUntilEnforcementReadAge(at, interval).count() == 0;
}

void BrixStudioViewModel::scheduleBackgroundEnforcementRead() {
    if (!backgroundEnforcementTimer_ || isTerminating_) {
        return;
    }
    // A shot while a read runs could neither read nor know when that read ends: the read's end arms the timer.
    if (isReadingEnforcementStatus_) {
        backgroundEnforcementTimer_->stop();
        return;
    }
    // The next shot comes when the last read of any kind (the tab's, the user's, an apply's) is an interval old, not
    // an interval after this shot: a shot that finds a younger read would otherwise put the next read up to two
    // intervals after it. A read already due is made at once; where none can be made (reads wait for the user, the
    // tab watches, the policy is unread), a whole interval: the read that ends the wait arms the timer again.
    const auto interval = backgroundEnforcementReadInterval(environment_.enforcer->readsKernelStateDirectly());
    const auto untilDue = timeUntilEnforcementReadAge(now(), interval);
    const bool readable = isBackgroundEnforcementReadDue(now()) && !isPolicyUnread();
    const auto delay = untilDue.count() > 0 ? untilDue : (readable ? std::chrono::nanoseconds(0) : interval);
    backgroundEnforcementTimer_->start(delay, [this] {
        if (isTerminating_) {
            return;
        }
        if (isBackgroundEnforcementReadDue(now())) {
            refreshSystemEnforcementStatus();
        }
        scheduleBackgroundEnforcementRead();
    });
}

std::set<std::string> BrixStudioViewModel::connectionsUp() const {
    std::set<std::string> ids;
    for (const BrixConnectionFlow& flow : liveFlows_) {
        // Only an outbound TCP connection that is up has had packets through both ways; a UDP socket is "up"
        // whatever the kernel drops.
        if (flow.direction == BrixRuleDirection::outbound && flow.transportProtocol == BrixTransportProtocol::tcp &&
            flow.socketState == "ESTABLISHED") {
            ids.insert(flow.id);
        }
    }
    return ids;
}

void BrixStudioViewModel::readKernelStateOnEvidence() {
    if (isReadingEnforcementStatus_ || areBackgroundEnforcementReadsPaused() || isPolicyUnread() || isTerminating_ ||
        timeUntilEnforcementReadAge(now(), watchedEnforcementReadInterval).count() > 0) {
        return;
    }
    const BrixKernelTableState table = kernelTableState(pfStatus_);
    if (table != BrixKernelTableState::enforced && table != BrixKernelTableState::outdated) {
        return;
    }
    // A connection that was up already when the last read began (one made before the table was loaded, say, which
    // the kernel has not torn down yet) is no evidence of a change since.
    const std::set<std::string> up = connectionsUp();
    const std::shared_ptr<const BrixKernelTruth> truth = kernelTruth();
    const bool evidence = std::any_of(liveFlows_.begin(), liveFlows_.end(), [&](const BrixConnectionFlow& flow) {
        if (!up.contains(flow.id) || connectionsUpAtLastRead_.contains(flow.id)) {
            return false;
        }
        const BrixFlowKernelEnforcement enforcement = truth->forFlow(flow);
        return enforcement == BrixFlowKernelEnforcement::enforced ||
               enforcement == BrixFlowKernelEnforcement::droppedByKernel;
    });
    if (evidence) {
        refreshSystemEnforcementStatus();
    }
}

std::chrono::nanoseconds BrixStudioViewModel::clampedPollInterval(double seconds) {
    if (!std::isfinite(seconds) || seconds < 1.0) {
        return std::chrono::seconds(1);
    }
    if (seconds > 3600.0) {
        return std::chrono::hours(1);
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

void BrixStudioViewModel::startServices() {
    if (environment_.networkMonitor) {
        // The monitor calls on its own thread; the snapshot hops to the main thread with a queued call.
        environment_.networkMonitor->setOnSnapshotChanged([liveness = liveness_](const NetworkEnvironmentSnapshot& s) {
            deliverToMain(liveness, [s](BrixStudioViewModel& self) { self.handleNetworkEnvironmentChange(s); });
        });
        environment_.networkMonitor->start();
    }
    pollTimer_->stop();
    isPolling_ = true;
    if (isPolicyUnread()) {
        schedulePolicyRead();
    }
    // The rules for the first capture are prepared while the main thread goes on building the window.
    prepareCaptureRules();
    // The state is read again now and then from the start: what the audit lines and the notices say of the kernel
    // must not stay true of a table that is gone for hours. The first shot comes an interval after the start, or
    // after the start read below, however late that read comes or ends.
    if (!backgroundEnforcementTimer_) {
        backgroundEnforcementTimer_ = environment_.makeTimer();
        lastEnforcementStatusRead_ = lastEnforcementStatusRead_.value_or(now());
        scheduleBackgroundEnforcementRead();
    }
    // The first capture goes first; the enforcement status, whose packet-filter anchor takes long to build for a
    // large policy, is read once that capture is published (or at once, when monitoring is paused).
    pollTimer_->start(std::chrono::nanoseconds(0), [this] {
        if (!isPolling_) {
            return;
        }
        const auto thenStatus = [this] {
            if (!isTerminating_) {
                refreshSystemEnforcementStatus();
            }
            scheduleNextPoll();
        };
        if (isLiveMonitoringPaused_) {
            thenStatus();
        } else {
            refreshLiveSnapshot(thenStatus);
        }
    });
}

void BrixStudioViewModel::prepareCaptureRules() {
    environment_.backgroundQueue->post(
        [source = environment_.captureSource, parts = effectiveRuleBuild(now())->parts()] {
            if (source) {
                source->prepareRules(parts);
            }
        });
}

void BrixStudioViewModel::pollPass() {
    if (!isPolling_) {
        return;
    }
    if (isLiveMonitoringPaused_) {
        scheduleNextPoll();
        return;
    }
    refreshLiveSnapshot([this] { scheduleNextPoll(); });
}

void BrixStudioViewModel::scheduleNextPoll() {
    if (!isPolling_) {
        return;
    }
    // Read after the capture, so a changed interval applies to the very next sleep.
    pollTimer_->start(clampedPollInterval(settings_.pollIntervalSeconds), [this] { pollPass(); });
}

void BrixStudioViewModel::handleNetworkEnvironmentChange(const NetworkEnvironmentSnapshot& snapshot) {
    setNetworkEnvironment(snapshot);
    if (!settings_.autoSwitchProfiles || settings_.operationMode == FirewallOperationMode::lockdown) {
        return;
    }
    const auto match = NetworkContextMonitorService::matchProfile(snapshot, profiles_);
    if (match && match->id != settings_.activeProfileID) {
        switchProfile(*match, true);
    }
}

void BrixStudioViewModel::prepareForTermination() {
    isPolling_ = false;
    pollTimer_->stop();
    if (backgroundEnforcementTimer_) {
        backgroundEnforcementTimer_->stop();
    }
    isTerminating_ = true;
    closeLinkQuestions();
    if (environment_.networkMonitor) {
        environment_.networkMonitor->stop();
    }
    runStoreOperation([at = now()](BrixStoreService& store) { return store.pruneSessionAndExpiredRules(true, at); });
}

// Store writes

void BrixStudioViewModel::reportStoreFailure(const BrixStoreWriteResult& result) {
    if (!result) {
        return;
    }
    if (result->kind == BrixStoreError::Kind::policyKeptAside) {
        // The decoder's words (line, column, what it expected) are for whoever mends the file: the log has them,
        // the user gets the notice.
        logger_.warn(result->description("en"), "store");
        setKeptPolicyCopy(result->path);
        return;
    }
    showToast(result->description(language_.rawValue()), true);
}

bool BrixStudioViewModel::refuseWhilePolicyUnread() {
    if (!isPolicyUnread()) {
        return false;
    }
    showToast(t("Your policy file has not been read yet: it keeps changing. Try again once Harbrix has read it.",
                "İlke dosyanız henüz okunmadı: değişip duruyor. Harbrix onu okuduktan sonra yeniden deneyin."),
              true);
    return true;
}

void BrixStudioViewModel::revealKeptPolicyCopy() {
    if (keptPolicyCopy_ && environment_.revealInFileManager) {
        environment_.revealInFileManager(*keptPolicyCopy_);
    }
}

void BrixStudioViewModel::writeSettings(std::function<void(BrixSettings&)> change) {
    runStoreOperation(
        [change = std::move(change)](BrixStoreService& store) { return store.updateSettings(change); },
        [this](const BrixPolicySnapshot&, const BrixStoreWriteResult& result) { reportStoreFailure(result); });
}

void BrixStudioViewModel::finishRuleChange(BrixPolicySnapshot& snapshot, const BrixStoreWriteResult& result,
                                           const std::string& toast) {
    setRules(std::move(snapshot.rules));
    recompilePFPreview();
    if (!toast.empty()) {
        showToast(toast, false);
    }
    reportStoreFailure(result);
    refreshLiveSnapshot();
}

// Prompt answers and simulated alerts

BrixRule BrixStudioViewModel::promptAnswerRule(const BrixConnectionFlow& flow, BrixRuleAction action,
                                               PromptScopeChoice scopeChoice, BrixRuleLifetime lifetime,
                                               bool profileScoped) const {
    const std::string host = hostOf(flow);
    BrixEndpointScope endpoint;
    BrixPortScope port = BrixPortScope::anyPort();
    BrixTransportProtocol protocol = BrixTransportProtocol::any;
    switch (scopeChoice) {
    case PromptScopeChoice::anyServer:
        endpoint = BrixEndpointScope::anyHost();
        break;
    case PromptScopeChoice::domainSuffix:
        endpoint = domainScope(host);
        break;
    case PromptScopeChoice::exactHost:
        endpoint = BrixEndpointScope::exactHost(host);
        break;
    case PromptScopeChoice::exactHostAndPort:
        endpoint = BrixEndpointScope::exactHost(host);
        port = flow.remotePort ? BrixPortScope::exact(*flow.remotePort) : BrixPortScope::anyPort();
        protocol = flow.transportProtocol;
        break;
    }
    const std::string verb = action == BrixRuleAction::allow ? "Allow" : "Deny";
    BrixRule rule = systemRule(verb + " " + flow.displayName + " → " + endpoint.displayString(), 30, now());
    rule.processPattern = flow.processName;
    rule.executablePath = unlessEmpty(flow.executablePath);
    rule.bundleIdentifier = unlessEmpty(flow.bundleIdentifier);
    rule.signingIdentifier = unlessEmpty(flow.signature.signingIdentifier);
    rule.teamIdentifier = unlessEmpty(flow.signature.teamIdentifier);
    rule.requireValidSignature = isTrusted(flow.signature.status);
    rule.direction = flow.direction;
    rule.action = action;
    rule.endpointScope = std::move(endpoint);
    rule.portScope = port;
    rule.transportProtocol = protocol;
    rule.lifetime = lifetime;
    rule.profileID = profileScoped ? std::optional(settings_.activeProfileID) : std::nullopt;
    rule.notes = "Created from Harbrix Alert HUD (" + lifetime.shortLabelEN() + ")";
    return BrixRule::make(std::move(rule));
}

void BrixStudioViewModel::resolvePrompt(const PendingConnectionPrompt& prompt, BrixRuleAction action,
                                        PromptScopeChoice scopeChoice, BrixRuleLifetime lifetime, bool profileScoped,
                                        bool freezeAppAfterDeny) {
    const BrixConnectionFlow& flow = prompt.flow;
    // Only "Any Server" makes a rule from a connection that has no remote end; any other answer to it makes none.
    const bool makesRule = scopeChoice == PromptScopeChoice::anyServer || hasRemoteTarget(flow);
    const BrixRule rule = promptAnswerRule(flow, action, scopeChoice, lifetime, profileScoped);
    const std::string scope = rule.endpointScope.displayString();
    // Who the process was when it was captured; taken before the prompt leaves the queue.
    const std::optional<std::uint64_t> startTime = prompts_.processStartTime(prompt.id);

    if (makesRule) {
        runStoreOperation([rule](BrixStoreService& store) { return store.upsertRule(rule); },
                          [this, id = rule.id](BrixPolicySnapshot& snapshot, const BrixStoreWriteResult& result) {
                              // Published now: the next capture to start is judged with it.
                              prompts_.ruleStored(id, startedCaptures_ + 1);
                              finishRuleChange(snapshot, result, {});
                          });
    }

    closePrompt(prompt, makesRule ? std::optional(rule.id) : std::nullopt);

    // A pid whose process has exited or was reused is skipped: only the captured process is frozen.
    if (action == BrixRuleAction::deny && freezeAppAfterDeny && !prompt.isSimulated && startTime) {
        environment_.backgroundQueue->post(
            [enforcer = environment_.enforcer, liveness = liveness_, pid = flow.pid, ticks = *startTime] {
                if (enforcer->freezeProcess(pid, ticks)) {
                    deliverToMain(liveness, [pid, ticks](BrixStudioViewModel& self) {
                        self.frozenStartTimes_[pid] = ticks;
                        std::set<std::int32_t> frozen = self.frozenPIDs_;
                        frozen.insert(pid);
                        self.setFrozenPIDs(std::move(frozen));
                    });
                }
            });
    }

    if (!makesRule) {
        logger_.info("Prompt resolved without a rule: " + flow.displayName + " has no remote end", "alert");
        showToast(noRemoteTargetText(), false);
        return;
    }
    const std::string verb = action == BrixRuleAction::allow ? "allow" : "deny";
    logger_.info("Prompt resolved: " + verb + " " + flow.displayName + " -> " + scope + " [" + lifetime.shortLabelEN() +
                     "]",
                 "alert");
    const std::string subject = flow.displayName + " → " + scope;
    if (action == BrixRuleAction::allow) {
        showToast(t("Allowed: " + subject, "İzin verildi: " + subject), false);
    } else {
        showToast(t("Blocked: " + subject, "Engellendi: " + subject), false);
    }
}

void BrixStudioViewModel::dismissPrompt(const PendingConnectionPrompt& prompt) {
    closePrompt(prompt, std::nullopt);
}

void BrixStudioViewModel::closePrompt(const PendingConnectionPrompt& prompt, const std::optional<JelkUUID>& rule) {
    // A dismissal is the user's word not to be asked now: the group waits for a profile switch or the next run, its
    // connections listed as awaiting a decision (a rule can be made from the list). An answer's rule decides its
    // connections once it is in force.
    prompts_.close(prompt, rule);
    publishPrompts();
    notifyPromptsChanged();
}

BrixConnectionFlow BrixStudioViewModel::simulatedAlertFlow(jelk::TimePoint now) {
    // A made-up vendor's background telemetry client; its address is a documentation address, never contacted.
    const std::string path = "/opt/northwind-software/telemetry-agents/libexec/NorthwindTelm";
    BrixConnectionFlow flow;
    flow.pid = 99421;
    flow.processName = "NorthwindTelm";
    flow.displayName = "Northwind Telemetry Agent (Demo)";
    flow.executablePath = path;
    flow.bundleIdentifier = "com.northwind.telemetry.agent.demo";
    flow.signature.status = SignatureTrustStatus::developerSigned;
    flow.signature.signingIdentifier = "com.northwind.telemetry.agent";
    flow.signature.teamIdentifier = "NW7TEL4C9Q";
    flow.signature.cdHash = "8f4b21a9e0c1d452";
    flow.signature.authorityNames = {"Developer ID Application: Northwind (NW7TEL4C9Q)"};
    flow.signature.isHardenedRuntime = true;
    flow.signature.executablePath = path;
    flow.transportProtocol = BrixTransportProtocol::tcp;
    flow.direction = BrixRuleDirection::outbound;
    flow.localAddress = "192.168.1.42";
    flow.localPort = 54812;
    flow.remoteIP = "198.51.100.143";
    flow.remoteHostname = "tm.northwind.example";
    flow.remotePort = 443;
    flow.socketState = "SYN_SENT";
    flow.serviceLabel = "HTTPS";
    flow.geoEstimate =
        GeoRegionEstimate{"US", "United States", "Ashburn (us-east)", "AWS", false, false, 39.04, -77.49};
    flow.threatCategory = TelemetryThreatCategory::crashReporter;
    flow.verdict = ConnectionVerdict::pendingPrompt();
    flow.firstSeenAt = now;
    flow.lastSeenAt = now;
    return BrixConnectionFlow::make(std::move(flow));
}

void BrixStudioViewModel::triggerSimulatedAlertHUD() {
    const jelk::TimePoint at = now();
    std::vector<PendingConnectionPrompt> queue = pendingPrompts();
    queue.insert(queue.begin(), PendingConnectionPrompt::make(JelkUUID::random(), simulatedAlertFlow(at), 3, at, true));
    setPendingPrompts(std::move(queue));
    notifyPromptsChanged();
}

// Mode, lockdown, profile and settings

void BrixStudioViewModel::setOperationMode(FirewallOperationMode mode) {
    if (settings_.operationMode != FirewallOperationMode::lockdown) {
        lastModeBeforeLockdown_ = settings_.operationMode;
    }
    BrixSettings settings = settings_;
    settings.operationMode = mode;
    setSettings(std::move(settings));
    writeSettings([mode](BrixSettings& stored) { stored.operationMode = mode; });
    logger_.info("Firewall operation mode changed to " + rawValue(mode), "mode");
    showToast(t("Firewall Mode: " + localizedTitle(mode, JelkLanguage::en),
                "Güvenlik Duvarı Modu: " + localizedTitle(mode, JelkLanguage::tr)),
              false);
    recompilePFPreview();
    refreshLiveSnapshot();
}

void BrixStudioViewModel::toggleLockdown() {
    if (settings_.operationMode == FirewallOperationMode::lockdown) {
        setOperationMode(lastModeBeforeLockdown_);
    } else {
        setOperationMode(FirewallOperationMode::lockdown);
    }
}

void BrixStudioViewModel::switchProfile(const FirewallProfile& profile, bool automatic) {
    BrixSettings settings = settings_;
    settings.activeProfileID = profile.id;
    const bool takesMode = settings.operationMode != FirewallOperationMode::lockdown;
    if (takesMode) {
        settings.operationMode = profile.recommendedMode;
    }
    setSettings(std::move(settings));
    writeSettings([id = profile.id, takesMode, mode = profile.recommendedMode](BrixSettings& stored) {
        stored.activeProfileID = id;
        if (takesMode) {
            stored.operationMode = mode;
        }
    });
    prompts_.forgetDismissed();
    logger_.info("Switched firewall profile to '" + profile.name + "' (auto=" + (automatic ? "true" : "false") + ")",
                 "profile");
    if (automatic) {
        showToast(t("Auto-switched profile → " + profile.name,
                    "Profil otomatik değişti → " + profileDisplayName(profile, JelkLanguage::tr)),
                  false);
    } else {
        showToast(
            t("Profile active: " + profile.name, "Aktif profil: " + profileDisplayName(profile, JelkLanguage::tr)),
            false);
    }
    refreshLiveSnapshot();
}

void BrixStudioViewModel::updateSettings(const std::function<void(BrixSettings&)>& change) {
    const bool hideDockIcon = settings_.hideDockIcon;
    BrixSettings settings = settings_;
    change(settings);
    setSettings(std::move(settings));
    const JelkLanguage previous = language_;
    setLanguage(settings_.preferredLanguage);
    // Only a real change becomes the suite's language: an app that follows the system keeps following it.
    if (settings_.preferredLanguage != previous) {
        JelkLanguage::setCurrent(settings_.preferredLanguage);
    }
    writeSettings(change);
    if (settings_.hideDockIcon != hideDockIcon && onHideDockIconChanged) {
        onHideDockIconChanged(settings_.hideDockIcon);
    }
    refreshLiveSnapshot();
}

void BrixStudioViewModel::togglePrivacyPack(const PrivacyRulePack& pack) {
    // Removes every listing of the pack, else appends it: the same step on the published and the stored list.
    // (Removing only the first listing would leave a pack stored twice switched on after the user switched it off.)
    const auto toggle = [id = pack.id](std::vector<std::string>& ids) {
        if (std::erase(ids, id) > 0) {
            return false;
        }
        ids.push_back(id);
        return true;
    };
    BrixSettings settings = settings_;
    const bool enabled = toggle(settings.enabledPackIDs);
    setSettings(std::move(settings));
    if (enabled) {
        showToast(t("Enabled pack: " + pack.nameEN, "Paket etkinleştirildi: " + pack.nameTR), false);
    } else {
        showToast(t("Disabled pack: " + pack.nameEN, "Paket kapatıldı: " + pack.nameTR), false);
    }
    writeSettings([toggle](BrixSettings& stored) { toggle(stored.enabledPackIDs); });
    recompilePFPreview();
    refreshLiveSnapshot();
}

// Rule, profile and pack editing

BrixRule BrixStudioViewModel::prefilledRule(const BrixConnectionFlow& flow) const {
    const std::string host = hostOf(flow);
    BrixRule rule = systemRule("Block " + flow.displayName + " → " + host, 40, now());
    rule.processPattern = flow.processName;
    rule.executablePath = unlessEmpty(flow.executablePath);
    rule.bundleIdentifier = unlessEmpty(flow.bundleIdentifier);
    rule.signingIdentifier = unlessEmpty(flow.signature.signingIdentifier);
    rule.direction = flow.direction;
    rule.action = BrixRuleAction::deny;
    // A connection without a remote end leaves the target blank for the user to fill in, not "*".
    rule.endpointScope = BrixEndpointScope::exactHost(hasRemoteTarget(flow) ? host : std::string());
    const std::optional<std::int64_t> port = rulePortOf(flow);
    rule.portScope = port ? BrixPortScope::exact(*port) : BrixPortScope::anyPort();
    rule.transportProtocol = flow.transportProtocol;
    return BrixRule::make(std::move(rule));
}

BrixRule BrixStudioViewModel::quickRule(const BrixConnectionFlow& flow, BrixRuleAction action, bool byDomain) const {
    const BrixEndpointScope endpoint = byDomain ? domainScope(hostOf(flow)) : BrixEndpointScope::anyHost();
    const std::string verb = action == BrixRuleAction::allow ? "Allow" : "Block";
    BrixRule rule = systemRule(verb + " " + flow.displayName + " → " + endpoint.displayString(), 35, now());
    rule.processPattern = flow.processName;
    rule.executablePath = unlessEmpty(flow.executablePath);
    rule.bundleIdentifier = unlessEmpty(flow.bundleIdentifier);
    rule.signingIdentifier = unlessEmpty(flow.signature.signingIdentifier);
    rule.direction = flow.direction;
    rule.action = action;
    rule.endpointScope = endpoint;
    // A connection's own row covers a connection made to this machine on the local port it arrived on, not every
    // port of the program.
    if (byDomain && flow.isAcceptedConnection() && flow.localPort) {
        rule.portScope = BrixPortScope::exact(*flow.localPort);
        rule.transportProtocol = flow.transportProtocol;
    }
    rule.notes = "Quick rule from Live Shield";
    return BrixRule::make(std::move(rule));
}

BrixRule BrixStudioViewModel::appRule(const ObservedAppProfile& app, BrixRuleAction action) const {
    const std::string name = (action == BrixRuleAction::allow ? "Allow " : "Block All ") + app.displayName;
    BrixRule rule = systemRule(name, 25, now());
    rule.processPattern = app.processName;
    rule.executablePath = unlessEmpty(app.executablePath);
    rule.bundleIdentifier = unlessEmpty(app.bundleIdentifier);
    rule.signingIdentifier = unlessEmpty(app.signature.signingIdentifier);
    rule.teamIdentifier = unlessEmpty(app.signature.teamIdentifier);
    rule.requireValidSignature = isTrusted(app.signature.status);
    rule.direction = BrixRuleDirection::outbound;
    rule.action = action;
    rule.notes = "Per-app policy from App Trust Inspector";
    return BrixRule::make(std::move(rule));
}

void BrixStudioViewModel::openNewRuleEditor(const std::optional<BrixConnectionFlow>& prefillFlow) {
    setEditingRule(prefillFlow ? std::optional(prefilledRule(*prefillFlow)) : std::nullopt);
    setIsRuleSheetPresented(true);
}

void BrixStudioViewModel::openEditRuleEditor(const BrixRule& rule) {
    setEditingRule(rule);
    setIsRuleSheetPresented(true);
}

void BrixStudioViewModel::upsertRule(const BrixRule& given) {
    saveRule(given, t("Rule saved: " + given.name, "Kural kaydedildi: " + given.name));
}

void BrixStudioViewModel::saveRule(const BrixRule& given, std::string toast) {
    // A rule taken from the list carries the count its list was published with; the newer count stays.
    const BrixRule rule = withCurrentHits(given);
    runStoreOperation(
        [rule](BrixStoreService& store) { return store.upsertRule(rule); },
        [this, toast = std::move(toast)](BrixPolicySnapshot& snapshot, const BrixStoreWriteResult& result) {
            finishRuleChange(snapshot, result, toast);
        });
}

void BrixStudioViewModel::toggleRuleEnabled(const BrixRule& rule) {
    if (rule.sourcePackID) {
        return;
    }
    BrixRule toggled = withCurrentHits(rule);
    toggled.isEnabled = !rule.isEnabled;
    runStoreOperation([toggled](BrixStoreService& store) { return store.upsertRule(toggled); },
                      [this](BrixPolicySnapshot& snapshot, const BrixStoreWriteResult& result) {
                          finishRuleChange(snapshot, result, {});
                      });
}

void BrixStudioViewModel::deleteRule(const BrixRule& rule) {
    if (rule.sourcePackID) {
        return;
    }
    runStoreOperation([id = rule.id](BrixStoreService& store) { return store.deleteRule(id); },
                      [this](BrixPolicySnapshot& snapshot, const BrixStoreWriteResult& result) {
                          finishRuleChange(snapshot, result, t("Rule deleted", "Kural silindi"));
                      });
}

void BrixStudioViewModel::quickRuleForFlow(const BrixConnectionFlow& flow, BrixRuleAction action, bool byDomain) {
    if (byDomain && !hasRemoteTarget(flow)) {
        showToast(noRemoteTargetText(), false);
        return;
    }
    const BrixRule rule = quickRule(flow, action, byDomain);
    // Loopback connections are allowed before any rule is looked at while the setting is on: a block aimed at a
    // loopback end does not take, and the row's "Allowed" would not say why.
    if (byDomain && action == BrixRuleAction::deny && settings_.autoAllowLoopback &&
        CIDRAndGeoEngine::isLoopback(flow.remoteIP)) {
        saveRule(rule, t("Rule saved: " + rule.name +
                             ". Loopback connections stay allowed while “Always Allow Localhost (Loopback)” is on.",
                         "Kural kaydedildi: " + rule.name +
                             ". “Localhost (Loopback) Her Zaman İzinli” açık olduğu sürece loopback bağlantıları "
                             "izinli kalır."));
        return;
    }
    upsertRule(rule);
}

std::string BrixStudioViewModel::noRemoteTargetText() const {
    return t("No rule made: this connection has no remote server.",
             "Kural oluşturulmadı: bu bağlantının uzak sunucusu yok.");
}

void BrixStudioViewModel::quickRuleForApp(const ObservedAppProfile& app, BrixRuleAction action) {
    upsertRule(appRule(app, action));
}

void BrixStudioViewModel::blockAllActiveTrackers() {
    struct Purge {
        BrixRule rule;
        BrixConnectionFlow flow; // the first tracker connection of the rule's domain
    };
    std::vector<Purge> purges;
    std::unordered_set<std::string> domains;
    for (const BrixConnectionFlow* tracker : unblockedTrackerFlows()) {
        const BrixConnectionFlow& flow = *tracker;
        // A tracker flow without a remote end would become a rule for every process to every server.
        if (!hasRemoteTarget(flow) || !domains.insert(BrixConnectionFlow::registrableDomain(hostOf(flow))).second) {
            continue;
        }
        const BrixEndpointScope endpoint = domainScope(hostOf(flow));
        BrixRule rule = systemRule("Auto-Block Tracker: " + endpoint.displayString(), 28, now());
        rule.processPattern.assign(1, '*'); // not `= "*"`, on which GCC 12 warns falsely (-Wrestrict) at -O3 here
        rule.direction = BrixRuleDirection::outbound;
        rule.action = BrixRuleAction::deny;
        rule.endpointScope = endpoint;
        rule.notes = "Blocked via 1-Click Active Tracker Purge";
        purges.push_back({BrixRule::make(std::move(rule)), flow});
    }
    const std::string none = t("No unblocked active trackers right now.", "Şu an engellenmemiş aktif takipçi yok.");
    if (purges.empty()) {
        showToast(none, false);
        return;
    }
    // Judged again against the rules as the store holds them when the write runs, since an earlier purge may still
    // be queued before it: a domain a rule already denies to every process gets no second rule, and a disabled rule
    // equal to the one the purge would make is switched on again rather than stored twice.
    auto stored = std::make_shared<std::size_t>(0);
    runStoreOperation(
        [purges = std::move(purges), stored, at = now(),
         profileID = settings_.activeProfileID](BrixStoreService& store) -> BrixStoreWriteResult {
            std::vector<BrixRule> rules;
            store.read([&](const BrixPolicySnapshot& policy) {
                for (const Purge& purge : purges) {
                    bool denied = false;
                    const BrixRule* disabledTwin = nullptr;
                    for (const BrixRule& rule : policy.rules) {
                        if (rule.isExpired(at) || !BrixStudioPipeline::deniesEveryProcessOutbound(rule, profileID)) {
                            continue;
                        }
                        if (rule.isEnabled && BrixStudioPipeline::coversRemoteEnd(rule, purge.flow)) {
                            denied = true;
                            break;
                        }
                        if (!rule.isEnabled && disabledTwin == nullptr &&
                            rule.endpointScope == purge.rule.endpointScope) {
                            disabledTwin = &rule;
                        }
                    }
                    if (denied) {
                        continue;
                    }
                    if (disabledTwin != nullptr) {
                        BrixRule enabled = *disabledTwin;
                        enabled.isEnabled = true;
                        rules.push_back(std::move(enabled));
                    } else {
                        rules.push_back(purge.rule);
                    }
                }
            });
            *stored = rules.size();
            if (rules.empty()) {
                return std::nullopt;
            }
            return store.upsertRules(std::move(rules));
        },
        [this, stored, none](BrixPolicySnapshot& snapshot, const BrixStoreWriteResult& result) {
            const std::string count = std::to_string(*stored);
            finishRuleChange(snapshot, result,
                             *stored == 0 ? none
                                          : t("Blocked " + count + " active tracker domains!",
                                              count + " aktif takipçi alan adı engellendi!"));
        });
}

void BrixStudioViewModel::saveCustomProfile(const FirewallProfile& profile) {
    runStoreOperation(
        [profile](BrixStoreService& store) { return store.upsertProfile(profile); },
        [this, name = profile.name](const BrixPolicySnapshot& snapshot, const BrixStoreWriteResult& result) {
            setProfiles(snapshot.profiles);
            showToast(t("Profile saved: " + name, "Profil kaydedildi: " + name), false);
            reportStoreFailure(result);
        });
}

void BrixStudioViewModel::deleteCustomProfile(const FirewallProfile& profile) {
    if (profile.isBuiltIn) {
        return;
    }
    runStoreOperation(
        [id = profile.id](BrixStoreService& store) { return store.deleteProfile(id); },
        [this, name = profile.name](const BrixPolicySnapshot& snapshot, const BrixStoreWriteResult& result) {
            setProfiles(snapshot.profiles);
            // The store may have made another profile active; the rest of the published settings
            // stays as the studio holds it (a later settings write may still be queued).
            BrixSettings settings = settings_;
            settings.activeProfileID = snapshot.settings.activeProfileID;
            setSettings(std::move(settings));
            showToast(t("Profile deleted: " + name, "Profil silindi: " + name), false);
            reportStoreFailure(result);
        });
}
