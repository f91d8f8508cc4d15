// What other programs make the running application do: suite commands from sibling applications, "harbrix:"
// links, and reloading after the command-line tool changed the policy. Every change ends in the same actions the
// user interface calls, so it behaves exactly like the user's own choice.

#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <QPointer>
#include <algorithm>
#include <deque>
#include <utility>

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

// The longest name or host a link may carry.
constexpr std::size_t maximumLinkTextBytes = 256;

// Text a link may carry into a question and a rule: shown exactly as written (no control, format or separator
// character, which could forge lines, paragraphs or a reversed name in the question, the log or the policy file's
// readers) and not longer than a name needs.
bool isPlainLinkText(const std::string& text) {
    return text.size() <= maximumLinkTextBytes && jelkIsVisiblePlainText(text);
}

// A host a link may name: plain link text without white space.
bool isPlainLinkHost(const std::string& host) {
    return isPlainLinkText(host) && host.find(' ') == std::string::npos;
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
        const std::string name = jelkVisiblePlainText(profile->name);
        return t("Switch Harbrix to the profile “" + name + "”?", "Harbrix “" + name + "” profiline geçsin mi?");
    }
    case BrixURLCommand::Case::quickRule: {
        // The link's own text stands quoted on a line of its own, after the question, so that it can never read
        // as part of it. A name of "*" is every application, and is said so.
        const BrixEndpointScope scope = scopeForHost(command.host).value_or(BrixEndpointScope::anyHost());
        const bool allow = command.action == BrixRuleAction::allow;
        const std::string app = jelkTrimmed(command.app);
        const bool everyApp = app == "*";
        const bool pattern = !everyApp && app.find('*') != std::string::npos;
        const std::string nameLine = everyApp ? "" : "\n“" + jelkVisiblePlainText(command.app) + "”";
        const std::string whoEn = everyApp  ? "every application"
                                  : pattern ? "the applications matching this name"
                                            : "this application";
        const std::string whoTr = everyApp  ? "Tüm uygulamaların"
                                  : pattern ? "Bu adla eşleşen uygulamaların"
                                            : "Bu uygulamanın";
        if (scope == BrixEndpointScope::anyHost() && !command.port) {
            return allow ? t("Allow all connections of " + whoEn + "?" + nameLine,
                             whoTr + " tüm bağlantılarına izin verilsin mi?" + nameLine)
                         : t("Block all connections of " + whoEn + "?" + nameLine,
                             whoTr + " tüm bağlantıları engellensin mi?" + nameLine);
        }
        std::string target = "“" + jelkVisiblePlainText(scope.displayString()) + "”";
        if (command.port) {
            target += " (port " + std::to_string(*command.port) + ")";
        }
        return allow ? t("Allow connections of " + whoEn + " to " + target + "?" + nameLine,
                         whoTr + " " + target + " bağlantılarına izin verilsin mi?" + nameLine)
                     : t("Block connections of " + whoEn + " to " + target + "?" + nameLine,
                         whoTr + " " + target + " bağlantıları engellensin mi?" + nameLine);
    }
    }
    return std::nullopt;
}

// Links waiting for the user's answer. A waiting link already names its target: a lockdown toggle is resolved to the
// mode it leads to when the link arrives, so that a yes applies what the question named and two links can never
// undo each other.
struct BrixStudioViewModel::LinkQuestions {
    struct Open {
        std::uint64_t serial = 0;
        BrixURLCommand command;
        std::string question;
        // What the question was worded from: when it changed by the answer, the link is asked again.
        FirewallOperationMode mode = FirewallOperationMode::alert;
        std::optional<JelkUUID> profileID;
        std::function<void()> close;
    };
    std::deque<BrixURLCommand> waiting;
    std::optional<Open> open;
    std::uint64_t nextSerial = 1;
    // Set while a burst is being cut, so that it costs one log line.
    bool droppingBurst = false;
};

std::size_t BrixStudioViewModel::waitingLinkCount() const {
    return linkQuestions_ ? linkQuestions_->waiting.size() : 0;
}

std::optional<std::string> BrixStudioViewModel::openLinkQuestion() const {
    if (!linkQuestions_ || !linkQuestions_->open) {
        return std::nullopt;
    }
    return linkQuestions_->open->question;
}

void BrixStudioViewModel::refuseLink(const std::string& logLine, std::string_view english, std::string_view turkish) {
    logger_.log(JelkLogLevel::warn, "url", logLine);
    showToast(t(english, turkish), true);
}

// Links can be opened by any web page or program, so a link that changes the policy runs only after the user said
// yes to a question that names the change; links that only show something run at once.
void BrixStudioViewModel::handleURLCommand(const BrixURLCommand& command) {
    if (isTerminating_) {
        return;
    }
    if (command.kind == BrixURLCommand::Case::quickRule) {
        const bool valid = !jelkTrimmed(command.app).empty() && isPlainLinkText(command.app) &&
                           (!command.host || isPlainLinkHost(*command.host)) && scopeForHost(command.host) &&
                           (!command.port || (*command.port >= 0 && *command.port <= 65535));
        if (!valid) {
            refuseLink("Ignored a quick-rule link with an unusable application, host or port",
                       "A link asked for a rule with an unusable application, host or port. It was refused.",
                       "Bir bağlantı kullanılamaz bir uygulama, sunucu ya da port için kural istedi. Reddedildi.");
            return;
        }
    }
    if (command.kind == BrixURLCommand::Case::switchProfile && !isPlainLinkText(command.name)) {
        refuseLink("Ignored a profile link with an unusable name",
                   "A link named a profile in an unusable way. It was refused.",
                   "Bir bağlantı bir profili kullanılamaz biçimde adlandırdı. Reddedildi.");
        return;
    }
    if (command.kind == BrixURLCommand::Case::openStudio || command.kind == BrixURLCommand::Case::simulateAlert) {
        runURLCommand(command);
        return;
    }
    BrixURLCommand target = command;
    if (command.kind == BrixURLCommand::Case::toggleLockdown) {
        target = BrixURLCommand::setMode(settings_.operationMode == FirewallOperationMode::lockdown
                                             ? lastModeBeforeLockdown_
                                             : FirewallOperationMode::lockdown);
    }
    if (!linkQuestions_) {
        linkQuestions_ = std::make_shared<LinkQuestions>();
    }
    LinkQuestions& links = *linkQuestions_;
    if ((links.open && links.open->command == target) ||
        std::find(links.waiting.begin(), links.waiting.end(), target) != links.waiting.end()) {
        return;
    }
    if (links.waiting.size() >= maximumWaitingLinks) {
        if (!links.droppingBurst) {
            links.droppingBurst = true;
            refuseLink("Dropping links: " + std::to_string(maximumWaitingLinks) + " are already waiting for an answer",
                       "Too many links arrived at once. Those beyond the questions already waiting were refused.",
                       "Aynı anda çok fazla bağlantı geldi. Bekleyen soruların ötesindekiler reddedildi.");
        }
        return;
    }
    links.waiting.push_back(std::move(target));
    askNextLink();
}

void BrixStudioViewModel::askNextLink() {
    LinkQuestions& links = *linkQuestions_;
    while (!links.open && !links.waiting.empty() && !isTerminating_) {
        BrixURLCommand command = std::move(links.waiting.front());
        links.waiting.pop_front();
        links.droppingBurst = false;
        // A link whose change is already in force, or whose profile is gone, asks nothing.
        if (command.kind == BrixURLCommand::Case::setMode && settings_.operationMode == command.mode) {
            continue;
        }
        const std::optional<std::string> question = confirmationQuestion(command);
        if (!question) {
            if (command.kind == BrixURLCommand::Case::switchProfile) {
                refuseLink("Ignored a link to a profile that does not exist",
                           "A link named a profile that does not exist. It was refused.",
                           "Bir bağlantı var olmayan bir profili adlandırdı. Reddedildi.");
            }
            continue;
        }
        if (!environment_.ask) {
            continue;
        }
        LinkQuestions::Open open;
        open.serial = links.nextSerial++;
        open.command = std::move(command);
        open.question = *question;
        open.mode = settings_.operationMode;
        if (open.command.kind == BrixURLCommand::Case::switchProfile) {
            open.profileID = profileNamed(profiles_, open.command.name)->id;
        }
        const std::uint64_t serial = open.serial;
        links.open = std::move(open);
        // The asker may answer before it returns (tests do); the answer then already moved on.
        std::function<void()> close =
            environment_.ask(*question, [self = QPointer<BrixStudioViewModel>(this), serial](bool yes) {
                if (self) {
                    self->answerLink(serial, yes);
                }
            });
        if (links.open && links.open->serial == serial) {
            links.open->close = std::move(close);
        }
    }
}

void BrixStudioViewModel::answerLink(std::uint64_t serial, bool yes) {
    if (!linkQuestions_ || !linkQuestions_->open || linkQuestions_->open->serial != serial) {
        return;
    }
    LinkQuestions& links = *linkQuestions_;
    LinkQuestions::Open answered = std::move(*links.open);
    links.open.reset();
    if (yes && !isTerminating_) {
        const FirewallProfile* profile = nullptr;
        if (answered.profileID) {
            const auto found = std::find_if(profiles_.begin(), profiles_.end(), [&](const FirewallProfile& candidate) {
                return candidate.id == *answered.profileID;
            });
            profile = found == profiles_.end() ? nullptr : &*found;
        }
        // A mode or profile link does what its question said only from the mode it was worded in.
        const bool dependsOnMode = answered.command.kind == BrixURLCommand::Case::setMode ||
                                   answered.command.kind == BrixURLCommand::Case::switchProfile;
        const bool changed =
            (dependsOnMode && settings_.operationMode != answered.mode) || (answered.profileID && !profile);
        if (changed) {
            // The question no longer says what a yes would do: it is asked again, worded from the state now.
            logger_.info("The policy changed while a link's question was open; asking again", "url");
            links.waiting.push_front(std::move(answered.command));
        } else if (profile) {
            switchProfile(*profile, false);
        } else {
            runURLCommand(answered.command);
        }
    }
    askNextLink();
}

void BrixStudioViewModel::closeLinkQuestions() {
    if (!linkQuestions_) {
        return;
    }
    linkQuestions_->waiting.clear();
    if (linkQuestions_->open) {
        std::function<void()> close = std::move(linkQuestions_->open->close);
        linkQuestions_->open.reset();
        if (close) {
            close();
        }
    }
}

void BrixStudioViewModel::runURLCommand(const BrixURLCommand& command) {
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

struct BrixStudioViewModel::ReloadState {
    // Main thread.
    bool running = false;
    bool again = false;
};

void BrixStudioViewModel::reloadFromDisk() {
    if (isTerminating_) {
        return;
    }
    if (!reload_) {
        reload_ = std::make_shared<ReloadState>();
    }
    // Any program may post the change notice, as often as it likes: while a reload runs, the notices that arrive
    // make one more.
    if (reload_->running) {
        reload_->again = true;
        return;
    }
    reload_->running = true;
    // The file is read on the store's queue, behind any write of ours still waiting there.
    // Only the command-line tool posts the notice for a reason, and it changes only the policy file: the audit
    // events are read again with a changed policy, and an unchanged policy file is not read at all.
    // Rules that did not change (a change of settings or profiles leaves them) are not handed over: at a hundred
    // thousand rules, a copy of them and the work a new rule list starts would cost far more than the change.
    environment_.storeQueue->post([store = environment_.store, liveness = liveness_] {
        std::optional<std::pair<BrixStoreService::Reload, std::vector<FirewallAuditEvent>>> read;
        if (std::optional<BrixStoreService::Reload> reload = store->reloadChangesFromDisk()) {
            read.emplace(std::move(*reload), store->loadRecentAuditEvents(400));
        }
        deliverToMain(liveness, [read = std::move(read)](BrixStudioViewModel& self) mutable {
            if (read) {
                BrixPolicySnapshot& snapshot = read->first.snapshot;
                const FirewallOperationMode mode = snapshot.settings.operationMode;
                self.setSettings(std::move(snapshot.settings));
                if (read->first.rulesChanged) {
                    self.setRules(std::move(snapshot.rules));
                }
                self.setProfiles(std::move(snapshot.profiles));
                self.setAuditEvents(std::move(read->second));
                if (mode != FirewallOperationMode::lockdown) {
                    self.lastModeBeforeLockdown_ = mode;
                }
                self.recompilePFPreview();
                self.refreshLiveSnapshot();
            }
            self.reload_->running = false;
            if (std::exchange(self.reload_->again, false)) {
                self.reloadFromDisk();
            }
        });
    });
}
