// What other programs make the running application do: suite commands from sibling applications, "harbrix:"
// links, and reloading after the command-line tool changed the policy. Every change ends in the same actions the
// user interface calls, so it behaves exactly like the user's own choice.

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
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

// The rule target a link names, in the form live connections are compared with (an address or block in the kernel's
// text, brackets and zone dropped); none when the host is neither a host name, a "*." suffix, an address nor a
// block: a rule aimed at it would never match.
std::optional<BrixEndpointScope> scopeForHost(const std::optional<std::string>& host) {
    if (!host || host->empty() || *host == "*") {
        return BrixEndpointScope::anyHost();
    }
    if (host->starts_with("*.")) {
        if (!CIDRAndGeoEngine::isHostName(std::string_view(*host).substr(2))) {
            return std::nullopt;
        }
        return BrixEndpointScope::domainSuffix(*host);
    }
    if (host->find('/') != std::string::npos) {
        const auto block = CIDRAndGeoEngine::canonicalBlock(*host);
        return block ? std::optional(BrixEndpointScope::cidr(*block)) : std::nullopt;
    }
    if (const auto address = CIDRAndGeoEngine::canonicalAddress(CIDRAndGeoEngine::stripBracketsAndZone(*host))) {
        return BrixEndpointScope::exactHost(*address);
    }
    if (!CIDRAndGeoEngine::isHostName(*host)) {
        return std::nullopt;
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

// Text a link may carry into a rule: not empty where required, no control characters (a line feed would forge a
// second line in a question, a log line or the policy file's readers).
bool isPlainLinkText(const std::string& text) {
    for (const unsigned char character : text) {
        if (character < 0x20 || character == 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace

// Envelopes reach this point only from the mailbox of this product, a folder private to the user (see
// JelkSuiteCommandBus), on the session bus of the user: the sender is one of the user's own programs. That is the
// trust boundary; a command is still never widened beyond what it names.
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
        // A command that names no process must not become a deny rule for every process: neither "*" made up
        // here nor a blank name, which the rule evaluator reads as any process.
        const std::string process = envelope.targetName ? *envelope.targetName : envelope.payload.value_or("");
        if (jelkTrimmed(process).empty()) {
            logger_.log(JelkLogLevel::warn, "suite",
                        "Refused a block command from " + JelkSuiteApps::rawValue(envelope.sourceApp) +
                            " that names no process");
            return;
        }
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

std::optional<std::string> BrixStudioViewModel::confirmationQuestion(const BrixURLCommand& command) const {
    const auto modeQuestion = [this](FirewallOperationMode mode) {
        return t("Switch Harbrix to " + localizedTitle(mode, JelkLanguage::en) + "?",
                 "Harbrix " + localizedTitle(mode, JelkLanguage::tr) + " moduna geçsin mi?");
    };
    switch (command.kind) {
    case BrixURLCommand::Case::openStudio:
    case BrixURLCommand::Case::simulateAlert:
        return std::nullopt;
    case BrixURLCommand::Case::setMode:
        return modeQuestion(command.mode);
    case BrixURLCommand::Case::toggleLockdown:
        return modeQuestion(settings_.operationMode == FirewallOperationMode::lockdown
                                ? lastModeBeforeLockdown_
                                : FirewallOperationMode::lockdown);
    case BrixURLCommand::Case::switchProfile: {
        const FirewallProfile* profile = profileNamed(profiles_, command.name);
        if (!profile) {
            return std::nullopt;
        }
        return t("Switch Harbrix to the profile “" + profile->name + "”?",
                 "Harbrix “" + profile->name + "” profiline geçsin mi?");
    }
    case BrixURLCommand::Case::quickRule: {
        const BrixEndpointScope scope = scopeForHost(command.host).value_or(BrixEndpointScope::anyHost());
        const bool allow = command.action == BrixRuleAction::allow;
        const std::string& app = command.app;
        if (scope == BrixEndpointScope::anyHost() && !command.port) {
            return allow ? t("Allow all connections of " + app + "?",
                             app + " uygulamasının tüm bağlantılarına izin verilsin mi?")
                         : t("Block all connections of " + app + "?",
                             app + " uygulamasının tüm bağlantıları engellensin mi?");
        }
        std::string target = scope.displayString();
        if (command.port) {
            target += " (port " + std::to_string(*command.port) + ")";
        }
        return allow ? t("Allow connections of " + app + " to " + target + "?",
                         app + " uygulamasının " + target + " bağlantılarına izin verilsin mi?")
                     : t("Block connections of " + app + " to " + target + "?",
                         app + " uygulamasının " + target + " bağlantıları engellensin mi?");
    }
    }
    return std::nullopt;
}

// Links can be opened by any web page or program, so a link that changes the policy runs only after the user said
// yes to a question that names the change; links that only show something run at once.
void BrixStudioViewModel::handleURLCommand(const BrixURLCommand& command) {
    if (command.kind == BrixURLCommand::Case::quickRule) {
        const bool valid = !jelkTrimmed(command.app).empty() && isPlainLinkText(command.app) &&
                           (!command.host || isPlainLinkText(*command.host)) && scopeForHost(command.host) &&
                           (!command.port || (*command.port >= 0 && *command.port <= 65535));
        if (!valid) {
            logger_.log(JelkLogLevel::warn, "url",
                        "Ignored a quick-rule link with an unusable application, host or port");
            return;
        }
    }
    if (const std::optional<std::string> question = confirmationQuestion(command)) {
        if (!environment_.confirm || !environment_.confirm(*question)) {
            return;
        }
    }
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
        const BrixEndpointScope scope = *scopeForHost(command.host); // checked above
        const std::string verb = command.action == BrixRuleAction::allow ? "URL Allow: " : "URL Deny: ";
        BrixRule rule =
            outboundRule(verb + command.app + " → " + scope.displayString(), 30, command.app, command.action, now());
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
        deliverToMain(liveness,
                      [snapshot = std::move(snapshot), events = std::move(events)](BrixStudioViewModel& self) mutable {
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
