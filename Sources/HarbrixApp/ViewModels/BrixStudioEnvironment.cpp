/*
 * Supplies the studio's environment for a real machine: system() creates the core services and
 * plugs Qt and desktop implementations into the seams. Captures are forwarded to the socket
 * monitor, work goes to thread pools of its own, and sounds go to whichever command-line player is
 * found. The file panel and question boxes take their look from separate configure functions, so
 * the modal confirmer and the non-blocking question are set up alike. A file chosen in one panel
 * decides where the next one opens; that memory is a plain static without a lock, hence confined
 * to the main thread.
 */
#include "HarbrixApp/ViewModels/BrixStudioEnvironment.h"

#include "HarbrixCore/Platform/DesktopApplications.h"
#include "HarbrixCore/Platform/ProcessIdentity.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/CodeSignatureInspector.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"
#include "HarbrixCore/Services/NetworkContextMonitorService.h"
#include "JelkKit/Design/Theme/JelkDarkPalette.h"
#include "JelkKit/Platform/JelkBinaryLocator.h"
#include "JelkKit/Platform/JelkFileManagerReveal.h"
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/System/JelkSuiteApp.h"
#include "JelkKit/System/JelkSuiteCommandBus.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <thread>
#include <unistd.h>

BrixLiveSocketCaptureSource::BrixLiveSocketCaptureSource(std::shared_ptr<LiveSocketMonitorService> monitor)
    : monitor_(std::move(monitor)) {}

std::vector<BrixConnectionFlow>
BrixLiveSocketCaptureSource::captureLiveFlows(const std::vector<BrixSharedRules>& rules, const BrixSettings& settings,
                                              const std::optional<FirewallProfile>& activeProfile,
                                              jelk::TimePoint now) {
    return monitor_->captureLiveFlows(rules, settings, activeProfile, now);
}

void BrixLiveSocketCaptureSource::prepareRules(const std::vector<BrixSharedRules>& rules) {
    monitor_->prepareRules(rules);
}

std::map<std::string, std::vector<std::string>> BrixLiveSocketCaptureSource::resolvedHostMapSnapshot() const {
    return monitor_->resolvedHostMapSnapshot();
}

void BrixLiveSocketCaptureSource::recycleFlows(std::vector<BrixConnectionFlow> flows) {
    // The list comes back sorted as the studio shows it: the next capture keeps that order where it can, so that
    // sorting it moves few flows.
    monitor_->recycleFlows(std::move(flows), true);
}

BrixThreadPoolWorkQueue::BrixThreadPoolWorkQueue(int maximumThreads, std::chrono::milliseconds drainLimit)
    : pool_(std::make_unique<QThreadPool>()), drainLimit_(drainLimit) {
    // With a maximum of one thread, a posted item starts after the one before it has ended; with
    // more, items overlap and may finish in another order.
    pool_->setMaxThreadCount(maximumThreads);
    pool_->setExpiryTimeout(30'000);
}

BrixThreadPoolWorkQueue::~BrixThreadPoolWorkQueue() {
    waitForDone(drainLimit_);
}

// Items wait in the pool when its threads are all busy. An exception must not leave `work`, since
// nothing here catches it on the pool's thread.
void BrixThreadPoolWorkQueue::post(std::function<void()> work) {
    pool_->start(std::move(work));
}

// The limit is passed on as an int of milliseconds, so it must stay below about 24 days.
bool BrixThreadPoolWorkQueue::waitForDone(std::chrono::milliseconds limit) {
    return pool_->waitForDone(static_cast<int>(limit.count()));
}

namespace {

// One connection made in the constructor serves all shots; start() only swaps the stored handler.
// An empty handler makes a timeout do nothing.
class QtStudioTimer final : public BrixStudioTimer {
public:
    QtStudioTimer() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            // The handler may start the timer again; take it first.
            auto fire = std::move(fire_);
            // A moved-from std::function has no guaranteed state, so it is emptied explicitly.
            // This must come before the call: clearing afterwards would wipe a handler that the
            // running one had just stored through start().
            fire_ = {};
            if (fire) {
                fire();
            }
        });
    }
    void start(std::chrono::nanoseconds delay, std::function<void()> fire) override {
        fire_ = std::move(fire);
        // Starting a running QTimer restarts it, which replaces the pending shot. The cast drops
        // fractions: 1.9 ms becomes 1 ms, and anything under 1 ms becomes 0, which fires as soon
        // as the event loop is free.
        timer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    }
    void stop() override {
        timer_.stop();
        // Also releases whatever the handler captured, rather than holding it until the next
        // start().
        fire_ = {};
    }

private:
    QTimer timer_;
    std::function<void()> fire_;
};

} // namespace

std::unique_ptr<BrixStudioTimer> makeQtStudioTimer() {
    return std::make_unique<QtStudioTimer>();
}

void BrixFreedesktopSoundPlayer::play(const std::string& /*name*/) {
    // Every alert sound of the studio is the theme's short message sound.
    JelkProcessRequest request;
    request.timeLimit = std::chrono::seconds(5);
    if (const auto canberra = JelkBinaryLocator::locate("canberra-gtk-play")) {
        request.executable = *canberra;
        request.arguments = {"--id=message", "--description=Harbrix"};
    } else if (const auto paplay = JelkBinaryLocator::locate("paplay")) {
        // paplay is given a file rather than a theme's sound id, so the path is fixed; when it
        // cannot be read, the method stays silent without starting a player.
        const char* file = "/usr/share/sounds/freedesktop/stereo/message.oga";
        if (::access(file, R_OK) != 0) {
            return;
        }
        request.executable = *paplay;
        request.arguments = {file};
    } else {
        return;
    }
    // Sounds are played on a worker thread, where an escaping exception would end the program.
    try {
        (void)JelkProcessRunner::system().run(request);
    } catch (const std::exception&) {
        // No sound is no failure.
    }
}

void BrixFreedesktopNotificationPoster::post(const JelkUserNotificationRequest& request) {
    (void)JelkUserNotifications::post(request);
}

BrixStudioEnvironment BrixStudioEnvironment::system(std::optional<std::filesystem::path> policyDirectory) {
    BrixStudioEnvironment environment;
    // The studio shows at once, also while another program keeps writing the policy file: the store gives up soon,
    // the studio says the file keeps changing, and reads it again on the store's queue. A file changed a moment ago
    // still settles within that time (see BrixStoreService).
    constexpr auto startPatience = std::chrono::seconds(1);
    environment.store =
        std::make_shared<BrixStoreService>(std::move(policyDirectory), BrixStoreService::Opening::repairing,
                                           BrixStoreService::RulesAtOpening::read, startPatience);
    environment.signatureInspector = std::make_shared<CodeSignatureInspector>();
    environment.enforcer = std::make_shared<MacFirewallEnforcerService>();
    environment.applications = std::make_shared<DesktopApplicationIndex>();
    LiveSocketMonitorOptions options;
    // The monitor gets the same index that the environment holds, so captures and application
    // icons draw on one set of desktop entries.
    options.applications = environment.applications;
    environment.captureSource = std::make_shared<BrixLiveSocketCaptureSource>(
        std::make_shared<LiveSocketMonitorService>(environment.signatureInspector, options));
    environment.networkMonitor = std::make_unique<NetworkContextMonitorService>();
    // Four threads let a notification or sound run while a capture is still under way. Work that
    // depends on order does not belong here.
    environment.backgroundQueue = std::make_shared<BrixThreadPoolWorkQueue>(4, std::chrono::milliseconds(0));
    // Must stay at one thread: with two, a later write could overtake an earlier one.
    environment.storeQueue = std::make_shared<BrixThreadPoolWorkQueue>(1);
    environment.makeTimer = makeQtStudioTimer;
    environment.soundPlayer = std::make_shared<BrixFreedesktopSoundPlayer>();
    environment.notificationPoster = std::make_shared<BrixFreedesktopNotificationPoster>();
    environment.processStartTime = [](std::int32_t pid) { return readProcessStartTime(pid); };
    environment.clock = jelk::systemNow;
    environment.ownProcessID = static_cast<std::int32_t>(::getpid());
    environment.chooseFile = brixQtFileChooser;
    environment.confirm = brixQtConfirmer;
    environment.ask = brixQtQuestion;
    environment.sendSiblingCommand = [](JelkSuiteCommandKind kind, JelkSuiteApp target, std::optional<std::int32_t> pid,
                                        std::optional<std::string> name) {
        return JelkSuiteCommandBus::shared().send(kind, JelkSuiteApp::harbrix, target, pid, std::move(name),
                                                  std::nullopt, true, true);
    };
    environment.launchSiblingApp = JelkSuiteApps::launch;
    // The request waits for the file manager's answer (or xdg-open), so it runs on a thread of its own.
    environment.revealInFileManager = [](const std::filesystem::path& item) {
        // The thread is detached and may outlive this call, so it holds its own copy of the path
        // instead of the caller's reference.
        std::thread([item] { JelkFileManagerReveal::reveal(item, JelkProcessRunner::system()); }).detach();
    };
    return environment;
}

namespace {

// The file last chosen in a panel of this run; main thread only.
std::optional<std::filesystem::path>& lastChosenFile() {
    static std::optional<std::filesystem::path> file;
    return file;
}

// The window a file panel belongs to: the active main window, else the shown one (the studio, just shown and not
// yet active: the window manager activates it asynchronously). Never a floating panel or a popup.
QWidget* dialogParent() {
    // The type is compared exactly: dialogs, tool windows and popups have window types of their
    // own and fail the test even when active.
    if (QWidget* active = QApplication::activeWindow(); active && active->windowType() == Qt::Window) {
        return active;
    }
    // With several main windows shown, the first in Qt's list is taken. When there is none, the
    // null result gives a panel without a parent.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowType() == Qt::Window && window->isVisible() && !window->isMinimized()) {
            return window;
        }
    }
    return nullptr;
}

} // namespace

std::filesystem::path brixFilePanelStartFolder(const std::optional<std::filesystem::path>& lastChosenFile,
                                               const std::filesystem::path& home) {
    if (lastChosenFile) {
        std::error_code error;
        const std::filesystem::path folder = lastChosenFile->parent_path();
        // For a last file /home/u/rules/a.json this gives /home/u/rules, or `home` once that
        // folder has been deleted. A bare file name has an empty parent and also falls back. The
        // error_code overload turns a failed look-up into false instead of an exception.
        if (!folder.empty() && std::filesystem::is_directory(folder, error)) {
            return folder;
        }
    }
    return home;
}

void brixConfigureFilePanel(QFileDialog& dialog, const BrixFilePanelRequest& request,
                            const std::filesystem::path& folder) {
    dialog.setWindowTitle(QString::fromStdString(request.title));
    dialog.setPalette(jelkDarkPalette());
    const bool saving = request.kind == BrixFilePanelRequest::Kind::save;
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist yet, as saving needs; ExistingFile limits opening
    // to a single file that does.
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Set before the proposed name, which is a bare file name and is taken relative to the
    // dialog's current folder.
    dialog.setDirectory(QString::fromStdString(folder.string()));
    if (!request.proposedName.empty()) {
        dialog.selectFile(QString::fromStdString(request.proposedName));
    }
    QStringList filters;
    for (const std::string& filter : request.nameFilters) {
        filters << QString::fromStdString(filter);
    }
    // Without filters the dialog keeps its own default, which shows all files.
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
}

std::optional<std::filesystem::path> brixQtFileChooser(const BrixFilePanelRequest& request) {
    QFileDialog dialog(dialogParent());
    brixConfigureFilePanel(dialog, request, brixFilePanelStartFolder(lastChosenFile(), QDir::homePath().toStdString()));
    // exec() runs a nested event loop, so timers and other main-thread events still arrive while
    // the panel is open. The empty check protects constFirst() below.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    std::filesystem::path chosen(dialog.selectedFiles().constFirst().toStdString());
    // Reached only for an accepted panel, so cancelling leaves the remembered file as it was.
    lastChosenFile() = chosen;
    return chosen;
}

void brixConfigureQuestionBox(QMessageBox& box, const std::string& question) {
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Harbrix"));
    box.setPalette(jelkDarkPalette());
    // The question quotes text from outside (a link): never rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(question));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Pressing Return without reading answers no.
    box.setDefaultButton(QMessageBox::No);
}

bool brixQtConfirmer(const std::string& question) {
    QMessageBox box;
    brixConfigureQuestionBox(box, question);
    // Escape and the window's close button count as No, the box's single rejecting button, so they
    // return false.
    return box.exec() == QMessageBox::Yes;
}

// The box owns itself: it is deleted when closed, and the caller holds just the function that
// withdraws it. `answered` must not be empty, as it is called unchecked.
std::function<void()> brixQtQuestion(const std::string& question, std::function<void(bool yes)> answered) {
    auto* box = new QMessageBox;
    brixConfigureQuestionBox(*box, question);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Gives Escape and the window's close button a defined result, so that closing the box still
    // finishes it, as a no.
    box->setEscapeButton(QMessageBox::No);
    // Modality has to be set before show(); it does not take effect on a window already visible.
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
        const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        answered(yes);
    });
    box->show();
    box->raise();
    box->activateWindow();
    // The QPointer becomes null once the box is deleted, so withdrawing a question that was
    // answered long ago does nothing.
    return [guarded = QPointer<QMessageBox>(box)] {
        if (guarded) {
            // Disconnecting comes first because close() emits finished(), which would otherwise
            // report a no for a question the caller withdrew.
            guarded->disconnect();
            guarded->close();
        }
    };
}
