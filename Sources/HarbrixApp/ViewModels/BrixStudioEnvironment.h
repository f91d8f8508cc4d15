#pragma once

// What the studio view model is built on: the core services, and the seams through which it reaches threads,
// timers, sound and desktop notifications. The application passes BrixStudioEnvironment::system(); tests, the
// gallery and benchmarks pass fakes (see BrixStudioFixtures.h) so that nothing runs on its own.

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "JelkKit/Platform/JelkUserNotifications.h"
#include "JelkKit/System/JelkSuiteCommand.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QMessageBox;

class BrixStoreService;
class CodeSignatureInspector;
class DesktopApplicationIndex;
class LiveSocketMonitorService;
class MacFirewallEnforcerService;
class NetworkContextMonitorService;
class QThreadPool;

// Where captures come from. Called on a worker thread, one capture at a time. The rules are the effective rules as
// shared lists taken as one, in order: the user's rules (one that has expired by `now` never matches), then the
// enabled packs' rules; the same lists from capture to capture until the rules or the enabled packs change.
class BrixCaptureSource {
public:
    virtual ~BrixCaptureSource() = default;
    virtual std::vector<BrixConnectionFlow> captureLiveFlows(const std::vector<BrixSharedRules>& rules,
                                                             const BrixSettings& settings,
                                                             const std::optional<FirewallProfile>& activeProfile,
                                                             jelk::TimePoint now) = 0;
    // Told the rules of the next capture ahead of it, so that a source that prepares them can begin; by default
    // nothing is done. Called on a worker thread.
    virtual void prepareRules(const std::vector<BrixSharedRules>& rules) { (void)rules; }
    // Host name (lower case) -> the addresses whose reverse look-up gave it. Any thread.
    virtual std::map<std::string, std::vector<std::string>> resolvedHostMapSnapshot() const = 0;
    // Takes back a capture that a newer one replaced, as storage for a later capture; by default it is freed.
    // Called on a worker thread.
    virtual void recycleFlows(std::vector<BrixConnectionFlow> flows) { (void)flows; }
};

// The machine's live sockets through the socket monitor.
class BrixLiveSocketCaptureSource final : public BrixCaptureSource {
public:
    explicit BrixLiveSocketCaptureSource(std::shared_ptr<LiveSocketMonitorService> monitor);
    std::vector<BrixConnectionFlow> captureLiveFlows(const std::vector<BrixSharedRules>& rules,
                                                     const BrixSettings& settings,
                                                     const std::optional<FirewallProfile>& activeProfile,
                                                     jelk::TimePoint now) override;
    // The monitor compiles them on a thread of its own.
    void prepareRules(const std::vector<BrixSharedRules>& rules) override;
    std::map<std::string, std::vector<std::string>> resolvedHostMapSnapshot() const override;
    void recycleFlows(std::vector<BrixConnectionFlow> flows) override;
    const std::shared_ptr<LiveSocketMonitorService>& monitor() const { return monitor_; }

private:
    std::shared_ptr<LiveSocketMonitorService> monitor_;
};

// Runs work away from the main thread. post() may be called from any thread and never runs the work inline.
class BrixStudioWorkQueue {
public:
    virtual ~BrixStudioWorkQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

// A queue on a QThreadPool of its own; with one thread the work runs in the order it was posted. The destructor
// waits up to `drainLimit` for work already posted (the store's queue must not lose a write at exit).
class BrixThreadPoolWorkQueue final : public BrixStudioWorkQueue {
public:
    explicit BrixThreadPoolWorkQueue(int maximumThreads,
                                     std::chrono::milliseconds drainLimit = std::chrono::seconds(5));
    ~BrixThreadPoolWorkQueue() override;
    void post(std::function<void()> work) override;
    // Waits up to `limit` for every posted work item; true when all finished.
    bool waitForDone(std::chrono::milliseconds limit);

private:
    std::unique_ptr<QThreadPool> pool_;
    std::chrono::milliseconds drainLimit_;
};

// A one-shot timer on the main thread; start() replaces a pending shot.
class BrixStudioTimer {
public:
    virtual ~BrixStudioTimer() = default;
    virtual void start(std::chrono::nanoseconds delay, std::function<void()> fire) = 0;
    virtual void stop() = 0;
};
using BrixStudioTimerFactory = std::function<std::unique_ptr<BrixStudioTimer>()>;
// QTimer, single shot, precise to the millisecond.
std::unique_ptr<BrixStudioTimer> makeQtStudioTimer();

// Plays a named alert sound ("Tink"). Called on a worker thread.
class BrixAlertSoundPlayer {
public:
    virtual ~BrixAlertSoundPlayer() = default;
    virtual void play(const std::string& name) = 0;
};

// The freedesktop sound theme's short alert ("message") through the desktop's player (canberra-gtk-play, else
// paplay with the theme's file); silent when the desktop has neither.
class BrixFreedesktopSoundPlayer final : public BrixAlertSoundPlayer {
public:
    void play(const std::string& name) override;
};

// Hands a desktop notification to the user. Called on a worker thread.
class BrixUserNotificationPoster {
public:
    virtual ~BrixUserNotificationPoster() = default;
    virtual void post(const JelkUserNotificationRequest& request) = 0;
};

// org.freedesktop.Notifications on the session bus.
class BrixFreedesktopNotificationPoster final : public BrixUserNotificationPoster {
public:
    void post(const JelkUserNotificationRequest& request) override;
};

// One open or save panel, run modally.
struct BrixFilePanelRequest {
    enum class Kind { open, save };
    Kind kind = Kind::open;
    std::string title;
    // The file name a save panel proposes; empty: none.
    std::string proposedName;
    // Qt name filters ("JSON or .lsrules (*.json *.lsrules)"); empty: every file.
    std::vector<std::string> nameFilters;
};
// The chosen file; none when the panel was cancelled.
using BrixFileChooser = std::function<std::optional<std::filesystem::path>(const BrixFilePanelRequest&)>;
// Asks the user a yes-or-no question (plain text) and returns true for yes.
using BrixConfirmer = std::function<bool(const std::string& question)>;
// Puts a yes-or-no question (plain text) on screen and returns at once, without an event loop of its own; `answered`
// runs later on the main thread, at most once, with true for yes (a question closed any other way is a no). The
// returned function takes the question off screen unanswered.
using BrixQuestionAsker =
    std::function<std::function<void()>(const std::string& question, std::function<void(bool yes)> answered)>;
// Hands a command to a sibling application of the suite; true when delivery was started.
using BrixSiblingCommandSender =
    std::function<bool(JelkSuiteCommandKind kind, JelkSuiteApp target, std::optional<std::int32_t> targetPID,
                       std::optional<std::string> targetName)>;

// The modal QFileDialog and QMessageBox of the desktop (main thread), in the kit's dark palette.
std::optional<std::filesystem::path> brixQtFileChooser(const BrixFilePanelRequest& request);
bool brixQtConfirmer(const std::string& question);
// A QMessageBox shown without blocking anything, "No" by default (main thread).
std::function<void()> brixQtQuestion(const std::string& question, std::function<void(bool yes)> answered);
// Where a file panel opens: the folder of the file last chosen in a panel of this run while that folder still
// exists, else the home folder (a desktop starts the application in "/").
std::filesystem::path brixFilePanelStartFolder(const std::optional<std::filesystem::path>& lastChosenFile,
                                               const std::filesystem::path& home);
// The panel as brixQtFileChooser shows it, for `request`, opening in `folder`.
void brixConfigureFilePanel(QFileDialog& dialog, const BrixFilePanelRequest& request,
                            const std::filesystem::path& folder);
// The question box as brixQtConfirmer shows it: plain text, Yes and No, No the default.
void brixConfigureQuestionBox(QMessageBox& box, const std::string& question);

struct BrixStudioEnvironment {
    std::shared_ptr<BrixStoreService> store;
    std::shared_ptr<CodeSignatureInspector> signatureInspector;
    std::shared_ptr<MacFirewallEnforcerService> enforcer;
    // Desktop entries: the capture's application index, also used for application icons.
    std::shared_ptr<DesktopApplicationIndex> applications;
    std::shared_ptr<BrixCaptureSource> captureSource;
    std::unique_ptr<NetworkContextMonitorService> networkMonitor;
    // Captures, enforcement-status reads, notifications and sounds.
    std::shared_ptr<BrixStudioWorkQueue> backgroundQueue;
    // Every call of the policy store, in order (one thread): the main thread never waits for the store's lock,
    // which another program may hold.
    std::shared_ptr<BrixStudioWorkQueue> storeQueue;
    BrixStudioTimerFactory makeTimer;
    std::shared_ptr<BrixAlertSoundPlayer> soundPlayer;
    std::shared_ptr<BrixUserNotificationPoster> notificationPoster;
    // Start time of a process (clock ticks after boot), so that a remembered pid is signalled only while it names
    // the same process. Called on worker threads.
    std::function<std::optional<std::uint64_t>(std::int32_t)> processStartTime;
    jelk::Clock clock = jelk::systemNow;
    // This application's own process id: its connections never raise an alert.
    std::int32_t ownProcessID = 0;
    // File panels, yes-or-no questions, and the suite's siblings (main thread). An empty chooser counts as a
    // cancelled panel, an empty confirmer as "no", an empty sender or launcher as a failed delivery.
    BrixFileChooser chooseFile;
    BrixConfirmer confirm;
    // Questions that must not hold up the caller: the ones links from other programs raise. Empty: every question
    // is answered no.
    BrixQuestionAsker ask;
    BrixSiblingCommandSender sendSiblingCommand;
    std::function<bool(JelkSuiteApp)> launchSiblingApp;
    // Shows a file in the desktop's file manager, returning at once (main thread). Empty: nothing is shown.
    std::function<void(const std::filesystem::path&)> revealInFileManager;

    // The real machine: the store in `policyDirectory` (none: the default folder), the live socket monitor, the
    // network monitor, thread pools, Qt timers, the desktop's sound and notification server.
    static BrixStudioEnvironment system(std::optional<std::filesystem::path> policyDirectory = std::nullopt);
};
