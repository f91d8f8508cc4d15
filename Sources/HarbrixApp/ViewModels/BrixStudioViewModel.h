#pragma once

#include "HarbrixApp/ViewModels/BrixPromptQueue.h"
#include "HarbrixApp/ViewModels/BrixStudioEnvironment.h"
#include "HarbrixApp/ViewModels/BrixStudioPipeline.h"
#include "HarbrixApp/ViewModels/BrixStudioTypes.h"
#include "HarbrixCore/Engine/BrixKernelTruth.h"
#include "HarbrixCore/Engine/BrixURLCommand.h"
#include "HarbrixCore/Engine/PFAnchorGenerator.h"
#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/NetworkContextMonitorService.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/System/JelkAppLogger.h"
#include "JelkKit/System/JelkSuiteCommand.h"

#include <QIcon>
#include <QObject>

// Qt's `forever` keyword (a macro for `for (;;)`) would hide BrixRuleLifetime::forever() in every file that includes
// this header after Qt's; the loop form is Q_FOREVER.
#ifdef forever
#undef forever
#endif
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class BrixAppIconProvider;

// The application's one state object: every window reads it, every action goes through it. It lives on the main
// thread and is used there only.
//
// Published members: a getter, a setter and a `…Changed` signal each; the setter emits on every assignment, equal
// value or not, and so do the view model's own assignments (one per assignment, an in-place change of part of a
// value counting as one). After every such signal `stateChanged()` follows, for views that redraw on any change.
// A capture assigns only what it changed: one that shows the same connections as the last assigns nothing, and
// equal statistics or an unchanged packet-filter preview are not assigned again.
//
// Threads: captures, enforcement-status reads, notifications and sounds run on the environment's background
// queue; every call of the policy store runs on its store queue, in order. Results come back to the main thread as
// queued calls and are dropped once the view model is gone. The main thread never waits for a capture, a tool or
// the store's lock.
//
// Built on BrixStudioEnvironment::system() by the application; on fakes by tests and the gallery (see
// BrixStudioFixtures.h). Nothing runs on its own until startServices().
class BrixStudioViewModel final : public QObject {
    Q_OBJECT

public:
    explicit BrixStudioViewModel(BrixStudioEnvironment environment, QObject* parent = nullptr);
    ~BrixStudioViewModel() override;

    // Services

    BrixStoreService& store() const { return *environment_.store; }
    const std::shared_ptr<BrixStoreService>& storeReference() const { return environment_.store; }
    CodeSignatureInspector& signatureInspector() const { return *environment_.signatureInspector; }
    BrixCaptureSource& socketMonitor() const { return *environment_.captureSource; }
    MacFirewallEnforcerService& enforcer() const { return *environment_.enforcer; }
    NetworkContextMonitorService& networkMonitor() const { return *environment_.networkMonitor; }
    JelkAppLogger& logger() const { return logger_; }
    const BrixStudioEnvironment& environment() const { return environment_; }

    // Published state

    const BrixSettings& settings() const { return settings_; }
    void setSettings(BrixSettings value);
    // The user's own rules, as the store holds them (never the packs' rules), as one shared list that is replaced,
    // never changed, when the rules change. Hit counts that changed since are in ruleHitCount().
    const std::vector<BrixRule>& rules() const { return *rules_; }
    const BrixSharedRules& sharedRules() const { return rules_; }
    void setRules(std::vector<BrixRule> value);
    // None counts as an empty list.
    void setSharedRules(BrixSharedRules value);
    // The rule's hit count as the store counts it now: a capture that records matches updates the counts of the
    // rules it matched in a table beside the list (see ruleHitsChanged), and a new list starts that table again.
    std::int64_t ruleHitCount(const BrixRule& rule) const;
    // The rule with its hit count and last match as the store counts them now.
    BrixRule withCurrentHits(BrixRule rule) const;
    const std::vector<FirewallProfile>& profiles() const { return profiles_; }
    void setProfiles(std::vector<FirewallProfile> value);
    JelkLanguage language() const { return language_; }
    void setLanguage(JelkLanguage value);
    // The latest capture, sorted.
    const std::vector<BrixConnectionFlow>& liveFlows() const { return liveFlows_; }
    void setLiveFlows(std::vector<BrixConnectionFlow> value);
    const std::vector<ObservedAppProfile>& observedApps() const { return observedApps_; }
    void setObservedApps(std::vector<ObservedAppProfile> value);
    // The alert queue; its first entry is the alert on show. Kept by BrixPromptQueue: which questions are queued,
    // which connection each shows, which are asked again.
    const std::vector<PendingConnectionPrompt>& pendingPrompts() const { return prompts_.prompts(); }
    void setPendingPrompts(std::vector<PendingConnectionPrompt> value);
    // Newest first, at most 600 after each capture.
    const std::vector<FirewallAuditEvent>& auditEvents() const { return auditEvents_; }
    void setAuditEvents(std::vector<FirewallAuditEvent> value);
    const BrixStatistics& stats() const { return stats_; }
    void setStats(BrixStatistics value);
    const NetworkEnvironmentSnapshot& networkEnvironment() const { return networkEnvironment_; }
    void setNetworkEnvironment(NetworkEnvironmentSnapshot value);
    const ALFSystemStatus& alfStatus() const { return alfStatus_; }
    void setAlfStatus(ALFSystemStatus value);
    const PFAnchorStatus& pfStatus() const { return pfStatus_; }
    void setPfStatus(PFAnchorStatus value);
    const std::set<std::int32_t>& frozenPIDs() const { return frozenPIDs_; }
    void setFrozenPIDs(std::set<std::int32_t> value);
    BrixStudioTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(BrixStudioTab value);
    ConnectionFilterScope connectionFilter() const { return connectionFilter_; }
    void setConnectionFilter(ConnectionFilterScope value);
    const std::string& searchText() const { return searchText_; }
    void setSearchText(std::string value);
    // A region code, a city name, or "<city>, <region code>", as the world map sets it.
    const std::optional<std::string>& selectedRegionFilter() const { return selectedRegionFilter_; }
    void setSelectedRegionFilter(std::optional<std::string> value);
    bool groupLiveFlowsByApp() const { return groupLiveFlowsByApp_; }
    void setGroupLiveFlowsByApp(bool value);
    const std::optional<JelkUUID>& selectedRuleProfileFilter() const { return selectedRuleProfileFilter_; }
    void setSelectedRuleProfileFilter(std::optional<JelkUUID> value);
    const std::string& ruleSearchText() const { return ruleSearchText_; }
    void setRuleSearchText(std::string value);
    const std::string& auditSearchText() const { return auditSearchText_; }
    void setAuditSearchText(std::string value);
    const std::optional<BrixRule>& editingRule() const { return editingRule_; }
    void setEditingRule(std::optional<BrixRule> value);
    bool isRuleSheetPresented() const { return isRuleSheetPresented_; }
    void setIsRuleSheetPresented(bool value);
    bool isLiveMonitoringPaused() const { return isLiveMonitoringPaused_; }
    void setIsLiveMonitoringPaused(bool value);
    const std::optional<std::string>& toastMessage() const { return toastMessage_; }
    void setToastMessage(std::optional<std::string> value);
    bool toastIsError() const { return toastIsError_; }
    void setToastIsError(bool value);
    // Where a policy file that could not be read was kept when the defaults took its place; none once the user
    // dismissed the notice that says so. Unlike a toast it stays until dismissed: the user has lost their rules.
    const std::optional<std::filesystem::path>& keptPolicyCopy() const { return keptPolicyCopy_; }
    void setKeptPolicyCopy(std::optional<std::filesystem::path> value);
    // The failure of the last action on the system's enforcement (applying or flushing the anchor, changing the
    // application firewall); none once the user dismissed it, a later such action succeeded, or the user's Refresh
    // read the kernel's table. Unlike a toast it stays until then: the kernel may not hold what the user asked for.
    const std::optional<std::string>& enforcementFailure() const { return enforcementFailure_; }
    void setEnforcementFailure(std::optional<std::string> value);
    // The policy file, when it kept changing while the app read it at start (another program writing it), so that
    // it was not read; none once it is. The studio says so until then. Meanwhile none of the user's rules is in
    // force, the packet-filter anchor and its preview are not built, and the file is read again in the background, a
    // little less often each time, until a whole version is read; the studio then takes it as if it had read it at
    // start.
    const std::optional<std::filesystem::path>& unreadPolicyFile() const { return unreadPolicyFile_; }
    void setUnreadPolicyFile(std::optional<std::filesystem::path> value);
    bool isPolicyUnread() const { return unreadPolicyFile_.has_value(); }

    // Plain members

    // Installed by the application: called with the new value when a settings change flips hideDockIcon.
    std::function<void(bool)> onHideDockIconChanged;
    // Installed by the application: an action needs the studio window on screen.
    std::function<void()> onOpenStudioRequested;
    // Called with the whole queue after the prompt paths changed it.
    std::function<void(const std::vector<PendingConnectionPrompt>&)> onPendingPromptsChanged;

    // The prompt groups the user dismissed (or answered without a rule, for a connection with no remote end) this
    // run: they raise no alert again until this memory is cleared (see BrixPromptQueue for the groups asked again).
    const BrixStudioPipeline::TextKeySet& seenPromptGroups() const { return prompts_.dismissedGroups(); }
    const BrixStudioPipeline::TextKeySet& seenAuditFlowKeys() const { return seenAuditFlowKeys_; }
    bool isCapturingSnapshot() const { return isCapturingSnapshot_; }

    // Derived values

    // The profile whose id is the active one (the first such), else the first profile, else none.
    std::optional<FirewallProfile> activeProfile() const;
    // Live flows with a threat category whose verdict does not block, in order. Like the filtered live list, it
    // points into liveFlows(): valid until the next capture is published.
    std::vector<const BrixConnectionFlow*> unblockedTrackerFlows() const;
    // The text for the published language.
    std::string t(std::string_view en, std::string_view tr) const;
    // Remembers `mode` as the one to return to when lockdown ends, unless it is lockdown.
    void rememberNonLockdownMode(FirewallOperationMode mode);
    FirewallOperationMode lastModeBeforeLockdownValue() const { return lastModeBeforeLockdown_; }
    // Forgets the groups the user dismissed (see seenPromptGroups): each may raise an alert again.
    void clearPromptGroupMemory();
    // The alert on show: the first queued prompt.
    std::optional<PendingConnectionPrompt> currentPrompt() const;

    // Filtered lists (computed at each call from the published values)

    // The live flows the region, scope and search keep, in order: pointers into liveFlows(), valid until the next
    // capture is published (a view reads them while it draws, then asks again after liveFlowsChanged).
    std::vector<const BrixConnectionFlow*> filteredLiveFlows() const;
    // The user's rules followed by the enabled packs' rules, filtered by profile and search text.
    std::vector<BrixRule> filteredRules() const;
    // Pointers into auditEvents(), valid until it is next assigned.
    std::vector<const FirewallAuditEvent*> filteredAuditEvents() const;
    // The rules in force now: the user's unexpired rules, then the enabled packs' rules (unfiltered).
    std::vector<BrixRule> effectiveRules() const;
    // The same as one shared list, made again only when the rules, the enabled packs or the set of expired rules
    // changed since the last call: the same list from capture to capture while nothing changed.
    BrixSharedRules effectiveRuleList() const { return effectiveRuleList(now()); }
    // The icon of an application, drawn at 24 x 24: the desktop entry that owns the executable (or the bundle
    // identifier's entry), else the icon theme, else a fallback symbol. Cached by path, else by bundle identifier
    // (at most 128 entries).
    QIcon icon(const std::string& path, const std::string& bundleID);
    BrixAppIconProvider& iconProvider() { return *iconProvider_; }

    // Lifecycle

    // Starts the network monitor, the enforcement-status read and the poll loop (the first capture runs as soon as
    // the main thread is free). The application calls it once, right after building the view model.
    void startServices();
    // Stops the loop and the network monitor, drops captures that finish later, and prunes the rules that last
    // until quit, once or have expired. Called once when the application terminates.
    void prepareForTermination();
    // The sleep between captures: the setting held within 1 second and 1 hour; 0, negative, not-a-number and
    // infinite values give 1 second.
    static std::chrono::nanoseconds clampedPollInterval(double seconds);
    bool isPolling() const { return isPolling_; }

    // Capture

    // One capture cycle: the capture off the main thread, then the pipeline on it. A request made while a capture
    // runs is dropped (its completion is called at once). `completion` runs after the capture was published.
    void refreshLiveSnapshot(std::function<void()> completion = {});
    // The message on show for 3 seconds; a newer toast replaces an older one at once.
    void showToast(const std::string& message, bool isError);
    // Shows the kept policy copy in the desktop's file manager (its folder opened, the copy selected).
    void revealKeptPolicyCopy();

    // Packet-filter preview and enforcement status

    // The anchor for the rules in force and the mode, compiled now.
    PFAnchorGenerator::CompiledAnchor compileCurrentPFAnchor() const;
    // Publishes the compiled anchor in pfStatus, keeping what the last status read and validation found.
    void recompilePFPreview();
    // What the kernel does with each connection under the published pfStatus (see BrixKernelTruth.h). The same
    // object until pfStatus changes the texts or the read it is made from, so that a view can tell a change by it.
    std::shared_ptr<const BrixKernelTruth> kernelTruth() const;
    // Whether the rule with this id (a user's or an enabled pack's) is one for one program: what tells why the
    // kernel lets through a connection it blocks. Looks the rule up; for one connection at a time.
    bool isProgramRule(const std::optional<JelkUUID>& ruleID) const;
    // What the kernel will do with the rule once the anchor is applied, against the host names resolved so far.
    BrixRuleKernelReach ruleKernelReach(const BrixRule& rule) const;
    // The enabled deny rules in force that are for one program, by what the kernel does with them once applied:
    // the names of those whose hosts, addresses or ports it then blocks for every program, and how many never reach
    // it. What the Enforcement tab tells.
    struct ProgramRuleReach {
        std::vector<std::string> everyProgram;
        std::size_t programOnly = 0;
        bool operator==(const ProgramRuleReach&) const = default;
    };
    ProgramRuleReach programRuleReach() const;
    // Who asked for a status read: the user (the tab's Refresh button), for whom reading the kernel's table may
    // show an administrator prompt; or nobody in particular (start-up, a visit of the tab, the watch and the slow
    // re-read below), whose read never asks for a password and is not made at all while the last read of the table
    // was refused. Where reads go through pkexec, each is a root process and a line in the authentication log: the
    // watch and the slow re-read count from the last read of any kind (an apply and a flush read too).
    enum class EnforcementStatusRead { background, userRequested };
    // Reads the application firewall and the anchor's kernel state in the background, then publishes both.
    void refreshSystemEnforcementStatus(EnforcementStatusRead read = EnforcementStatusRead::background);
    // Whether background reads wait for the user: the last read of the kernel's table was refused. The user's
    // refresh, apply and flush read again, and a read that is not refused ends the wait.
    bool areBackgroundEnforcementReadsPaused() const { return pfStatus_.kernelStateRead == PFKernelStateRead::refused; }
    // Between start-up and quitting, the kernel's state is read again in the background at this interval, so that a
    // table removed or changed from outside does not stay shown as enforced: every minute where this process reads
    // it directly (as root); every five minutes where each read is a pkexec run, which polkit must allow without
    // asking (see refreshSystemEnforcementStatus), so that there is never more than one such run in five minutes.
    static std::chrono::minutes backgroundEnforcementReadInterval(bool readsKernelStateDirectly);
    // Whether the slow re-read reads at `at`: not while the Enforcement tab watches, a read is running or reads
    // wait for the user, and only once the interval has passed since the last read of any kind (a clock set back
    // counts as passed). Its timer runs from the start of the services and fires when that interval has passed, or
    // when a read still running then ends, so reads are at most an interval apart however late the start read.
    bool isBackgroundEnforcementReadDue(jelk::TimePoint at) const;
    // While the Enforcement tab is on screen, the kernel's state is read again once this long has passed since the
    // last read of any kind: a table removed from outside shows within it, at two pkexec runs a minute at most. Showing
    // the tab reads at once only when the last read is that old. A connection up to an address the table is believed
    // to drop reads no more often either (see readKernelStateOnEvidence).
    static constexpr std::chrono::seconds watchedEnforcementReadInterval{30};
    // While a token this returns is held (the enforcement tab is on screen), the state is read as a background
    // read: when the watch begins unless the last read is younger than the interval above, then at that interval,
    // one read at a time. Dropping the token, even after the view model is gone, is safe.
    std::shared_ptr<void> watchEnforcementStatus();
    bool isEnforcementStatusWatched() const { return !enforcementWatcher_.expired(); }

    // Prompt answers and simulated alerts

    // Turns the answer into a stored rule of priority 30, removes the prompt, freezes the process after a deny
    // when asked (only while its pid still names the process that was captured), then recompiles the preview and
    // captures again.
    void resolvePrompt(const PendingConnectionPrompt& prompt, BrixRuleAction action, PromptScopeChoice scopeChoice,
                       BrixRuleLifetime lifetime, bool profileScoped, bool freezeAppAfterDeny);
    // Removes the prompt (by id) without a rule. Its group raises no alert again this run (see seenPromptGroups):
    // the user has seen it and chose not to decide now; its connections stay listed as awaiting a decision.
    void dismissPrompt(const PendingConnectionPrompt& prompt);
    // Queues a demonstration prompt at the head of the queue, in any mode.
    void triggerSimulatedAlertHUD();
    // The demonstration connection of the simulated alert.
    static BrixConnectionFlow simulatedAlertFlow(jelk::TimePoint now);

    // Mode, lockdown, profile and settings

    void setOperationMode(FirewallOperationMode mode);
    // Into lockdown, or back to the mode in force before it.
    void toggleLockdown();

    // Commands from other programs (BrixStudioViewModelCommands.cpp)

    // A command a sibling application addressed to this product; kinds this product does not know are ignored.
    void handleSuiteCommand(const JelkSuiteCommandEnvelope& envelope);
    // A parsed "harbrix:" link. One that only shows something runs at once; one that changes the policy waits in a
    // short queue for the user's yes: one question at a time, a link equal to one already waiting is merged with
    // it, and links beyond maximumWaitingLinks are dropped with a log line. Returns at once.
    void handleURLCommand(const BrixURLCommand& command);
    static constexpr std::size_t maximumWaitingLinks = 8;
    // A link that is not followed (unreadable, unusable or naming no profile): a log line, and an error toast that
    // says so on screen.
    void refuseLink(const std::string& logLine, std::string_view english, std::string_view turkish);
    // The links waiting behind the question on screen.
    std::size_t waitingLinkCount() const;
    // The question of a link on screen; none when no link question is open.
    std::optional<std::string> openLinkQuestion() const;
    // Re-reads the policy file and the recent audit events after another program changed them. At most one reload
    // runs and one more waits, however many notices arrive; a reload that finds the policy file as it was (device,
    // inode, size, modification time) reads nothing.
    void reloadFromDisk();
    void switchProfile(const FirewallProfile& profile, bool automatic);
    // Applies `change` to the published settings at once and to the settings as last saved by any program.
    void updateSettings(const std::function<void(BrixSettings&)>& change);
    // Switches the pack on (appends its id) or off (removes every listing of its id, so one switch turns it off
    // even when the id was stored twice).
    void togglePrivacyPack(const PrivacyRulePack& pack);

    // Processes and sibling applications (BrixStudioViewModelSystemActions.cpp)

    // Every signal goes only to the process the pid named when it was frozen, or names now: never to a pid below
    // 2, to this application, or to a process that took over a reused pid.
    // SIGSTOP, or SIGCONT for a process this application froze.
    void toggleFreezeProcess(std::int32_t pid, const std::string& name);
    // SIGTERM; a process this application froze is resumed right after, so that it can act on the signal.
    void terminateProcess(std::int32_t pid, const std::string& name);
    // Asks the process killer Morvash to show the process, starting it when needed; opens it otherwise.
    void inspectPIDInMorvash(std::int32_t pid, const std::string& name);
    void openSiblingApp(JelkSuiteApp app);

    // Files (BrixStudioViewModelSystemActions.cpp)

    // Asks for a Little Snitch rule group through the file chooser, reads and decodes it on the store queue, and
    // stores all its rules in one write. A read or decoding failure shows an error toast and stores nothing.
    void importLSRulesPanel();
    // Asks where to save and writes the user's rules there as one rule group (off the main thread).
    void exportLSRulesPanel();
    // The published audit events as CSV.
    void exportAuditCSVPanel();
    void exportMarkdownReportPanel();
    // Deletes the audit file and empties the published list; the caller asks for confirmation.
    void clearAuditHistory();

    // Packet filter and application firewall (BrixStudioViewModelSystemActions.cpp)

    // Each compiles the anchor now and runs the enforcer on the background queue; results come back as toasts and
    // in pfStatus or alfStatus.
    void validatePFAnchorSyntax();
    void applyPFAnchorWithAdminConsent();
    void flushPFAnchorWithAdminConsent();
    // None leaves that setting unchanged. A block path that is no regular executable file is refused at once.
    void applyALFToggle(std::optional<bool> enableFirewall, std::optional<bool> enableStealth,
                        std::optional<std::string> blockAppPath);

    // Rule, profile and pack editing

    // Opens the rule editor on a blank rule, or on a deny rule prefilled from a live connection.
    void openNewRuleEditor(const std::optional<BrixConnectionFlow>& prefillFlow);
    void openEditRuleEditor(const BrixRule& rule);
    void upsertRule(const BrixRule& rule);
    // Rules of the privacy packs are left alone.
    void toggleRuleEnabled(const BrixRule& rule);
    void deleteRule(const BrixRule& rule);
    void quickRuleForFlow(const BrixConnectionFlow& flow, BrixRuleAction action, bool byDomain);
    void quickRuleForApp(const ObservedAppProfile& app, BrixRuleAction action);
    // One deny rule per distinct registrable domain of the unblocked trackers.
    void blockAllActiveTrackers();
    void saveCustomProfile(const FirewallProfile& profile);
    // Built-in profiles are left alone.
    void deleteCustomProfile(const FirewallProfile& profile);

    // The rules these actions build (exposed for the views that preview them and for tests).
    BrixRule prefilledRule(const BrixConnectionFlow& flow) const;
    BrixRule quickRule(const BrixConnectionFlow& flow, BrixRuleAction action, bool byDomain) const;
    BrixRule appRule(const ObservedAppProfile& app, BrixRuleAction action) const;
    // The toast of an action that makes no rule because its connection has no remote end.
    std::string noRemoteTargetText() const;
    BrixRule promptAnswerRule(const BrixConnectionFlow& flow, BrixRuleAction action, PromptScopeChoice scopeChoice,
                              BrixRuleLifetime lifetime, bool profileScoped) const;

signals:
    void settingsChanged();
    void rulesChanged();
    // Hit counts of the listed rules changed (ruleHitCount gives the new ones); the list itself did not.
    void ruleHitsChanged(const std::vector<JelkUUID>& ruleIDs);
    void profilesChanged();
    void languageChanged();
    void liveFlowsChanged();
    void observedAppsChanged();
    void pendingPromptsChanged();
    void auditEventsChanged();
    void statsChanged();
    void networkEnvironmentChanged();
    void alfStatusChanged();
    void pfStatusChanged();
    void frozenPIDsChanged();
    void selectedTabChanged();
    void connectionFilterChanged();
    void searchTextChanged();
    void selectedRegionFilterChanged();
    void groupLiveFlowsByAppChanged();
    void selectedRuleProfileFilterChanged();
    void ruleSearchTextChanged();
    void auditSearchTextChanged();
    void editingRuleChanged();
    void isRuleSheetPresentedChanged();
    void isLiveMonitoringPausedChanged();
    void toastMessageChanged();
    void toastIsErrorChanged();
    void keptPolicyCopyChanged();
    void enforcementFailureChanged();
    void unreadPolicyFileChanged();
    // After every published assignment.
    void stateChanged();

private:
    struct Liveness;

    // Runs `work` on the main thread later, unless the view model is gone by then. Any thread.
    static void deliverToMain(const std::shared_ptr<Liveness>& liveness,
                              std::function<void(BrixStudioViewModel&)> work);
    // Runs `operation` on the store queue, then `then` with the store's policy afterwards on the main thread.
    // A failed write is told to `then` (memory keeps the change either way).
    // The snapshot is the completion's own: it may take the rules over.
    using StoreCompletion = std::function<void(BrixPolicySnapshot&, const BrixStoreWriteResult&)>;
    void runStoreOperation(std::function<BrixStoreWriteResult(BrixStoreService&)> operation, StoreCompletion then = {});
    jelk::TimePoint now() const { return environment_.clock(); }

    using CapturedProcesses = BrixPromptQueue::Processes;
    // `capture` is the capture's number (see startedCaptures_).
    void applyCapturedFlows(std::vector<BrixConnectionFlow> flows, const CapturedProcesses& processes,
                            std::uint64_t capture);
    void rebuildObservedApps(const std::vector<BrixConnectionFlow>& flows);
    void queuePendingPrompts(const std::vector<BrixConnectionFlow>& flows, const CapturedProcesses& processes,
                             std::uint64_t capture);
    // Removes an answered or dismissed prompt (by id) and remembers its group (see BrixPromptQueue::close).
    void closePrompt(const PendingConnectionPrompt& prompt, const std::optional<JelkUUID>& rule);
    // Publishes the queue after prompts_ changed it (one assignment).
    void publishPrompts();
    void recordNewAuditEvents(const std::vector<BrixConnectionFlow>& flows);
    // Past the bound on audit keys, forgets the least recently seen ones; never a key of the capture numbered
    // `capture` (the one at hand).
    void forgetLeastRecentAuditKeys(std::uint64_t capture);
    void applyRuleHits(const std::vector<BrixRuleHitCount>& hits);
    void recycleCapture(std::vector<BrixConnectionFlow> flows);
    void recompilePFPreview(bool onlyWhenInputsChanged);
    // The rules in force from one list of the user's rules, the enabled packs and a time: as the shared lists they
    // are taken from (which the capture, the packet-filter anchor and the tracker count read without a copy), and
    // as one list, made once by whoever needs it first (the main thread, or a worker it was handed to) while the
    // others wait.
    struct EffectiveListBuild;
    BrixSharedRules effectiveRuleList(jelk::TimePoint at) const;
    // The rules in force at `at`, their list made or not: a worker can make it or wait for it, so that the main
    // thread need not. The same build until the rules, the enabled packs or the set of expired rules change.
    std::shared_ptr<EffectiveListBuild> effectiveRuleBuild(jelk::TimePoint at) const;
    void recomputeStatistics(const std::vector<BrixConnectionFlow>& flows);
    void postBlockedNotification(const BrixConnectionFlow& flow, const std::string& ruleName);
    void notifyPromptsChanged();
    void pollPass();
    void scheduleNextPoll();
    // Lets the capture source begin preparing the rules in force for the next capture, in the background (a large
    // policy's take long to compile).
    void prepareCaptureRules();
    void handleNetworkEnvironmentChange(const NetworkEnvironmentSnapshot& snapshot);
    // Stores the rule (inserted or replaced) and shows `toast` once it is stored.
    void saveRule(const BrixRule& given, std::string toast);
    // Republishes the rules, recompiles the preview and captures again once a rule change is stored.
    void finishRuleChange(BrixPolicySnapshot& snapshot, const BrixStoreWriteResult& result, const std::string& toast);
    // A write that did not reach the disk: the change holds for this run, the user is told.
    void reportStoreFailure(const BrixStoreWriteResult& result);
    // The policy unread at start (see isPolicyUnread): the next attempt to read it, after a longer wait each time.
    void schedulePolicyRead();
    // Takes the policy the store holds once it could be read: settings, profiles and rules, and then what the start
    // does with them (the capture's rules, the preview, the enforcement status, a capture).
    void adoptPolicyRead(BrixStoreWriteResult result, BrixPolicySnapshot policy, BrixSharedRules rules);
    // While the policy is unread: tells the user that an action that builds the packet-filter anchor waits for it.
    bool refuseWhilePolicyUnread();
    void writeSettings(std::function<void(BrixSettings&)> change);
    // The start time of the process `pid` names for a signal: the one it had when frozen, else the current one;
    // none for a pid that may not be signalled or names no process.
    std::optional<std::uint64_t> signalTargetStartTime(std::int32_t pid) const;
    // The question for a link that changes the policy; none for a link that only shows something.
    std::optional<std::string> confirmationQuestion(const BrixURLCommand& command) const;
    // Links waiting for their question (BrixStudioViewModelCommands.cpp).
    struct LinkQuestions;
    void askNextLink();
    void answerLink(std::uint64_t serial, bool yes);
    void runURLCommand(const BrixURLCommand& command);
    void closeLinkQuestions();

    BrixStudioEnvironment environment_;
    JelkAppLogger& logger_;
    std::shared_ptr<Liveness> liveness_;
    std::shared_ptr<LinkQuestions> linkQuestions_;
    struct ReloadState;
    std::shared_ptr<ReloadState> reload_;

    BrixSettings settings_;
    BrixSharedRules rules_;
    // Hit counts of rules that matched since rules_ was published, as the store counted them.
    std::unordered_map<JelkUUID, BrixRuleHitCount> ruleHits_;
    // The effective rules last asked for, and what they are made from: valid from `at` until the next expiry.
    struct EffectiveRules {
        std::shared_ptr<EffectiveListBuild> build;
        BrixSharedRules from;
        std::vector<std::string> packIDs;
        // The enabled packs' rules, made again only when packIDs change.
        BrixSharedRules packRules;
        jelk::TimePoint at{};
        std::optional<jelk::TimePoint> until;
    };
    mutable EffectiveRules effectiveRules_;
    // The enabled rules of an effective list that deny every process's outbound traffic to their endpoints under the
    // profile: what the tracker count leaves out. Filed by what their endpoint test compares, normalised once per
    // list (a blocklist brings a hundred thousand), so that a remote end is looked up rather than tested against
    // each: whether one covers every host, the exact hosts and addresses, the domain suffixes; address blocks are
    // tested rule by rule (they point into the lists of `from`).
    struct TrackerDenials {
        std::shared_ptr<EffectiveListBuild> from;
        JelkUUID profileID;
        bool coversEveryHost = false;
        std::unordered_set<std::string> exactHosts;
        std::unordered_set<std::string> domainSuffixes;
        std::vector<const BrixRule*> blocks;
        // Whether a denial covers the flow's remote end, as BrixStudioPipeline::coversRemoteEnd tells for each.
        bool covers(const BrixConnectionFlow& flow) const;
    };
    mutable TrackerDenials trackerDenials_;
    // What the published preview was compiled from: compiled again only when one of them changed.
    struct PreviewInputs {
        std::shared_ptr<EffectiveListBuild> rules;
        FirewallOperationMode mode = FirewallOperationMode::alert;
        std::map<std::string, std::vector<std::string>> resolvedHosts;
        // What was published from them, to notice a status another path published since.
        std::int64_t ruleCount = 0;
        std::size_t textSize = 0;
    };
    std::optional<PreviewInputs> previewInputs_;
    std::vector<FirewallProfile> profiles_;
    JelkLanguage language_ = JelkLanguage::en;
    std::vector<BrixConnectionFlow> liveFlows_;
    std::vector<ObservedAppProfile> observedApps_;
    // The list observedApps_ last replaced: its strings and lists are filled again by the next capture.
    std::vector<ObservedAppProfile> replacedObservedApps_;
    // Distinct hosts of the outbound flows in liveFlows_, counted when observedApps_ was built from them.
    std::int64_t outboundHostCount_ = 0;
    BrixPromptQueue prompts_;
    std::vector<FirewallAuditEvent> auditEvents_;
    BrixStatistics stats_;
    NetworkEnvironmentSnapshot networkEnvironment_;
    ALFSystemStatus alfStatus_;
    PFAnchorStatus pfStatus_;
    std::set<std::int32_t> frozenPIDs_;
    // The start time of each frozen process, when it was frozen.
    std::map<std::int32_t, std::uint64_t> frozenStartTimes_;
    BrixStudioTab selectedTab_ = BrixStudioTab::liveRadar;
    ConnectionFilterScope connectionFilter_ = ConnectionFilterScope::all;
    std::string searchText_;
    std::optional<std::string> selectedRegionFilter_;
    bool groupLiveFlowsByApp_ = false;
    std::optional<JelkUUID> selectedRuleProfileFilter_;
    std::string ruleSearchText_;
    std::string auditSearchText_;
    std::optional<BrixRule> editingRule_;
    bool isRuleSheetPresented_ = false;
    bool isLiveMonitoringPaused_ = false;
    std::optional<std::string> toastMessage_;
    std::optional<std::filesystem::path> keptPolicyCopy_;
    std::optional<std::string> enforcementFailure_;
    bool toastIsError_ = false;
    std::optional<std::filesystem::path> unreadPolicyFile_;
    std::unique_ptr<BrixStudioTimer> policyReadTimer_; // made when the policy is unread at start
    std::chrono::nanoseconds policyReadDelay_ = std::chrono::seconds(1);

    std::unique_ptr<BrixStudioTimer> toastTimer_;
    std::unique_ptr<BrixStudioTimer> pollTimer_;
    std::unique_ptr<BrixStudioTimer> enforcementTimer_; // made when first watched
    std::weak_ptr<void> enforcementWatcher_;
    bool isReadingEnforcementStatus_ = false;
    void scheduleEnforcementStatusRead();
    // The slow re-read of the kernel's state (made by startServices), and when the last read of any kind began (the
    // start of the services counts as one, so that the re-read runs from the start whenever the start read comes).
    std::unique_ptr<BrixStudioTimer> backgroundEnforcementTimer_;
    std::optional<jelk::TimePoint> lastEnforcementStatusRead_;
    // Arms the slow re-read for when the last read of any kind is an interval old. While a read runs it waits for
    // that read to end (each read's end arms it again), so that a slow read never costs a whole interval more; a
    // read already due then is made at once.
    void scheduleBackgroundEnforcementRead();
    // A connection that is up (an outbound TCP connection that was not up when the last read began) to an address
    // the loaded table is believed to drop is evidence that the table no longer drops it: the state is read as a
    // background read (never a prompt, not while reads wait for the user), once the last read is as old as the
    // Enforcement tab's interval.
    void readKernelStateOnEvidence();
    // The live outbound TCP connections that are up (by id), and those that were when the last read began.
    std::set<std::string> connectionsUp() const;
    std::set<std::string> connectionsUpAtLastRead_;
    // How long after `at` the last read of any kind is `age` old; zero when it is already (or there was none, or
    // the clock was set back before it).
    std::chrono::nanoseconds timeUntilEnforcementReadAge(jelk::TimePoint at, std::chrono::nanoseconds age) const;
    // An enforcement action failed: shows its text, in the language in use, as the lasting failure (see
    // enforcementFailure). The caller writes any log line.
    void reportEnforcementFailure(const std::string& english, const std::string& turkish);
    // The truth made from pfStatus_: none until asked for, and none again once setPfStatus changes the texts or
    // the read it is made from.
    mutable std::shared_ptr<const BrixKernelTruth> kernelTruth_;
    bool isPolling_ = false;
    // Captures started so far: each capture's number.
    std::uint64_t startedCaptures_ = 0;
    BrixStudioPipeline::TextKeySet seenAuditFlowKeys_;
    // The capture each audit key was last seen in, by the key's number in seenAuditFlowKeys_.
    std::vector<std::uint64_t> auditKeyLastSeen_;
    std::uint64_t auditCaptureNumber_ = 0;
    using KeyScratch = BrixStudioPipeline::TextKeyBatch;
    // Kept from capture to capture for their memory.
    KeyScratch auditKeyScratch_;
    FirewallOperationMode lastModeBeforeLockdown_ = FirewallOperationMode::alert;
    bool isCapturingSnapshot_ = false;
    // Set by prepareForTermination(): results that arrive later are dropped.
    bool isTerminating_ = false;
    std::unique_ptr<BrixAppIconProvider> iconProvider_;
    BrixStudioPipeline::DisplayNameCollator collator_;
};
