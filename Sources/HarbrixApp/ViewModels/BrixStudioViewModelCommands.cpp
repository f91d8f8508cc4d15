// What other programs make the running application do: suite commands from sibling applications, "harbrix:"
// links, and reloading after the command-line tool changed the policy. Every change ends in the same actions the
// user interface calls, so it behaves exactly like the user's own choice.

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "JelkKit/Utilities/JelkUnicode.h"

namespace {

// The first profile, in the studio's order, whose name contains `needle` ignoring letter case.
const FirewallProfile* profileNamed(const std::vector<FirewallProfile>& profiles, const std::string& needle) {
    const std::string wanted = jelkLowercased(needle);
    for (const FirewallProfile& profile : profiles) {
        if (jelkLowercased(profile.name).find(wanted) != std::string::npos) {
            return &profile;
        }
    }
    return nullptr;
}

std::optional<BrixStudioTab> tabNamed(const std::string& text) {
    const std::string name = jelkLowercased(text);
    if (name == "radar" || name == "live") {
        return BrixStudioTab::liveRadar;
    }
    if (name == "rules" || name == "profiles") {
        return BrixStudioTab::rulesProfiles;
    }
    if (name == "trust" || name == "apps") {
        return BrixStudioTab::appTrust;
    }
    if (name == "enforcement" || name == "pf" || name == "alf") {
        return BrixStudioTab::enforcement;
    }
    if (name == "audit" || name == "settings" || name == "logs") {
        return BrixStudioTab::auditSettings;
    }
    return std::nullopt;
}

BrixEndpointScope scopeForHost(const std::optional<std::string>& host) {
    if (!host || host->empty() || *host == "*") {
        return BrixEndpointScope::anyHost();
    }
    if (host->starts_with("*.")) {
        return BrixEndpointScope::domainSuffix(*host);
    }
    if (host->find('/') != std::string::npos) {
        return BrixEndpointScope::cidr(*host);
    }
    return BrixEndpointScope::exactHost(*host);
}

BrixRule outboundRule(std::string name, std::int64_t priority, std::string process, BrixRuleAction action,
                      jelk::TimePoint now) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = std::move(name);
    rule.priority = priority;
    rule.processPattern = std::move(process);
    rule.direction = BrixRuleDirection::outbound;
    rule.action = action;
    rule.lifetime = BrixRuleLifetime::forever();
    rule.createdAt = now;
    return rule;
}

} // namespace

void BrixStudioViewModel::handleSuiteCommand(const JelkSuiteCommandEnvelope& envelope) {
    switch (envelope.kind) {
    case JelkSuiteCommandKind::brixToggleLockdown:
        toggleLockdown();
        return;
    case JelkSuiteCommandKind::brixSetMode:
        if (envelope.payload) {
            if (const auto mode = fromRawValue<FirewallOperationMode>(*envelope.payload)) {
                setOperationMode(*mode);
            }
        }
        return;
    case JelkSuiteCommandKind::brixSwitchProfile:
        if (envelope.payload) {
            if (const FirewallProfile* profile = profileNamed(profiles_, *envelope.payload)) {
                switchProfile(*profile, false);
            }
        }
        return;
    case JelkSuiteCommandKind::brixBlockProcess: {
        const std::string process = envelope.targetName.value_or(envelope.payload.value_or("*"));
        BrixRule rule = outboundRule("Suite Block: " + process, 20, process, BrixRuleAction::deny, now());
        rule.notes = "Triggered from " + JelkSuiteApps::rawValue(envelope.sourceApp);
        upsertRule(BrixRule::make(std::move(rule)));
        return;
    }
    case JelkSuiteCommandKind::brixOpenAudit:
        setSelectedTab(BrixStudioTab::auditSettings);
        if (onOpenStudioRequested) {
            onOpenStudioRequested();
        }
        return;
    case JelkSuiteCommandKind::brixSimulateAlert:
        triggerSimulatedAlertHUD();
        return;
    default:
        return;
    }
}

void BrixStudioViewModel::handleURLCommand(const BrixURLCommand& command) {
    switch (command.kind) {
    case BrixURLCommand::Case::openStudio:
        if (command.tab) {
            if (const auto tab = tabNamed(*command.tab)) {
                setSelectedTab(*tab);
            }
        }
        if (onOpenStudioRequested) {
            onOpenStudioRequested();
        }
        return;
    case BrixURLCommand::Case::setMode:
        setOperationMode(command.mode);
        return;
    case BrixURLCommand::Case::switchProfile:
        if (const FirewallProfile* profile = profileNamed(profiles_, command.name)) {
            switchProfile(*profile, false);
        }
        return;
    case BrixURLCommand::Case::toggleLockdown:
        toggleLockdown();
        return;
    case BrixURLCommand::Case::simulateAlert:
        triggerSimulatedAlertHUD();
        return;
    case BrixURLCommand::Case::quickRule: {
        const BrixEndpointScope scope = scopeForHost(command.host);
        const std::string verb = command.action == BrixRuleAction::allow ? "URL Allow: " : "URL Deny: ";
        BrixRule rule = outboundRule(verb + command.app + " → " + scope.displayString(), 30, command.app,
                                     command.action, now());
        rule.endpointScope = scope;
        rule.portScope = command.port ? BrixPortScope::exact(*command.port) : BrixPortScope::anyPort();
        upsertRule(BrixRule::make(std::move(rule)));
        return;
    }
    }
}

void BrixStudioViewModel::reloadFromDisk() {
    // The file is read on the store's queue, behind any write of ours still waiting there.
    environment_.storeQueue->post([store = environment_.store, liveness = liveness_] {
        BrixPolicySnapshot snapshot = store->reloadFromDisk();
        std::vector<FirewallAuditEvent> events = store->loadRecentAuditEvents(400);
        deliverToMain(liveness, [snapshot = std::move(snapshot),
                                 events = std::move(events)](BrixStudioViewModel& self) mutable {
            const FirewallOperationMode mode = snapshot.settings.operationMode;
            self.setSettings(std::move(snapshot.settings));
            self.setRules(std::move(snapshot.rules));
            self.setProfiles(std::move(snapshot.profiles));
            self.setAuditEvents(std::move(events));
            if (mode != FirewallOperationMode::lockdown) {
                self.lastModeBeforeLockdown_ = mode;
            }
            self.recompilePFPreview();
            self.refreshLiveSnapshot();
        });
    });
}
