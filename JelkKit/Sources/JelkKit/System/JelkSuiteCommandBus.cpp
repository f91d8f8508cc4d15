/*
 * Delivers a command to another application in one of three ways: the target's mailbox file plus a
 * notification, a start of the target with its mailbox already filled, or a run of its
 * command-line tool. send and execute build an envelope and choose the way from the command kind
 * and from whether the target is running. For the receiver, startListening takes the file through
 * consumePendingCommand, which checks folder, owner, target and age before the handler sees
 * anything. The file has to be in place before the notification or the start, because the receiver
 * looks once per signal.
 */
#include "JelkKit/System/JelkSuiteCommandBus.h"

#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Platform/JelkDesktopApplications.h"
#include "JelkKit/Platform/JelkDistributedNotifications.h"
#include "JelkKit/System/JelkAppLogger.h"
#include "JelkKit/System/JelkSuiteCLIBridge.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkPaths.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Both takes made by startListening use this limit, so a target started for a command has to begin
// listening within 25 seconds of the command's timestamp, or the command is dropped.
constexpr double listeningMaxAgeSeconds = 25;

std::string text(const std::string& english, const std::string& turkish) {
    return jelkText(english, turkish, std::nullopt, JelkLanguage::current());
}

bool isWindowKind(JelkSuiteCommandKind kind) {
    return !JelkSuiteCommandKinds::isHeadlessFeature(kind);
}

} // namespace

// alive_ owns a pointer to this bus, not the bus itself. Listeners hold it weakly, so once the bus
// is destroyed their lock() fails and they return without touching it.
JelkSuiteCommandBus::JelkSuiteCommandBus(std::optional<std::filesystem::path> baseDirectory)
    : alive_(std::make_shared<JelkSuiteCommandBus*>(this)) {
    commandsDirectory_ = baseDirectory ? *baseDirectory / "Commands"
                                       : JelkPaths::dataHome() / "Quillmoss" / "SuiteTelemetry" / "Commands";
}

JelkSuiteCommandBus::~JelkSuiteCommandBus() = default;

JelkSuiteCommandBus& JelkSuiteCommandBus::shared() {
    static auto* bus = new JelkSuiteCommandBus();
    return *bus;
}

std::string JelkSuiteCommandBus::notificationName(JelkSuiteApp app) {
    return "com.quillmoss.suite.command." + JelkSuiteApps::lowerName(app);
}

std::filesystem::path JelkSuiteCommandBus::mailboxURL(JelkSuiteApp app) const {
    return commandsDirectory_ / (JelkSuiteApps::lowerName(app) + "-cmd.json");
}

// Both file helpers give a truthy value on failure, hence the inverted tests. The folder is made
// first, with mode 0700, since the mailbox is written inside it.
bool JelkSuiteCommandBus::enqueue(const JelkSuiteCommandEnvelope& envelope) {
    JelkFileIO::WriteOptions options;
    options.fileMode = 0600;
    options.directoryMode = 0700;
    if (JelkFileIO::createDirectories(commandsDirectory_, 0700)) {
        return false;
    }
    // dump() throws on text that is not valid UTF-8; the caller then gets false and the exception
    // does not leave this method.
    try {
        const nlohmann::json json = envelope;
        return !JelkFileIO::writeAtomically(mailboxURL(envelope.targetApp), json.dump(), options);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

void logMailboxWarning(const std::string& message) {
    JelkAppLogger::shared("Quillmoss").warn(message, "suite-commands");
}

// Whether commands may be read from `folder`: a real folder of this user that nobody else can write to. A folder of
// ours with a looser mode (made by an older version, or by hand) is tightened to 0700 first; any other is refused.
bool isPrivateCommandsFolder(const std::filesystem::path& folder) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link in the folder's place fails the S_ISDIR
    // test below even when it points to a real folder.
    if (::lstat(folder.c_str(), &info) != 0) {
        return false; // no folder, so no command
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        logMailboxWarning("Not reading commands from " + folder.string() + ": it is not a folder owned by this user.");
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    if (::chmod(folder.c_str(), 0700) != 0) {
        logMailboxWarning("Not reading commands from " + folder.string() +
                          ": others may write to it and its mode could not be repaired.");
        return false;
    }
    logMailboxWarning("The commands folder " + folder.string() + " was writable by others; its mode is now 0700.");
    return true;
}

} // namespace

// Shared body of the consuming and the peeking call; the checks are the same, only the rename and
// the unlink depend on remove. A taken command that fails a later check is gone all the same, so
// it cannot come up again at the next notification.
std::optional<JelkSuiteCommandEnvelope> JelkSuiteCommandBus::takeOrPeek(JelkSuiteApp app, jelk::TimePoint now,
                                                                        double maxAgeSeconds, bool remove) const {
    if (!isPrivateCommandsFolder(commandsDirectory_)) {
        return std::nullopt;
    }
    auto path = mailboxURL(app);
    if (remove) {
        // Claim the file by renaming it first: of two takers racing for one command exactly one gets it.
        const auto claimed =
            commandsDirectory_ / ("." + path.filename().string() + ".taken-" + JelkUUID::random().uuidString());
        // This is also the usual way out when no command waits: there is no mailbox file and the
        // rename fails. The new name lies in the same folder, so the rename is atomic.
        if (::rename(path.c_str(), claimed.c_str()) != 0) {
            return std::nullopt;
        }
        path = claimed;
    }
    // O_NONBLOCK: a FIFO put in the mailbox's place must not hang the reader (and every later notification).
    JelkFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The open descriptor is examined, not the path, so the type and owner checked here belong to
    // the very file that is read below, whatever happens to the path meanwhile.
    struct stat info {};
    const bool ownedRegularFile =
        fd.valid() && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
    std::string content;
    if (ownedRegularFile) {
        char buffer[8192];
        ssize_t n = 0;
        // Reading stops at end of file, on an error, or when 1 MiB is held (128 full buffers of
        // 8192 bytes). A longer command is cut there, and a JSON object cut short fails to parse
        // below.
        while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 && content.size() < (1u << 20)) {
            content.append(buffer, static_cast<size_t>(n));
        }
    }
    fd.reset();
    // Only a taker deletes, the claimed file whatever it turned out to be; a peek leaves every file in place.
    if (remove) {
        ::unlink(path.c_str());
    }
    if (!ownedRegularFile) {
        return std::nullopt; // anything but a regular file of this user is never read
    }
    JelkSuiteCommandEnvelope envelope;
    try {
        envelope = nlohmann::json::parse(content).get<JelkSuiteCommandEnvelope>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (envelope.targetApp != app) {
        return std::nullopt;
    }
    // Positive for a timestamp ahead of now. With a limit of 25, a command stamped 25 seconds ago
    // passes and one of 26 seconds is refused; the absolute value also refuses one stamped 26
    // seconds ahead.
    const double age = std::chrono::duration<double>(envelope.timestamp - now).count();
    if (std::fabs(age) > maxAgeSeconds) {
        return std::nullopt;
    }
    return envelope;
}

std::optional<JelkSuiteCommandEnvelope>
JelkSuiteCommandBus::consumePendingCommand(JelkSuiteApp app, jelk::TimePoint now, double maxAgeSeconds) {
    return takeOrPeek(app, now, maxAgeSeconds, true);
}

std::optional<JelkSuiteCommandEnvelope> JelkSuiteCommandBus::peekPendingCommand(JelkSuiteApp app, jelk::TimePoint now,
                                                                                double maxAgeSeconds) const {
    return takeOrPeek(app, now, maxAgeSeconds, false);
}

// The observer and the delayed thread both call takeAndHandle. Since a take claims the file by
// renaming it, a command reaches the handler once even if both come at the same moment; the loser
// finds nothing. The delayed call runs on its own detached thread, so the handler must not count
// on a single calling thread.
JelkSuiteCommandBus::Token
JelkSuiteCommandBus::startListening(JelkSuiteApp app, std::function<void(const JelkSuiteCommandEnvelope&)> handler) {
    // Commands come from any process of this user (see the class comment): the mailbox folder's permissions and
    // the per-user session bus are the trust boundary, and each command is checked for its target and age.
    auto shared = std::make_shared<std::function<void(const JelkSuiteCommandEnvelope&)>>(std::move(handler));
    std::weak_ptr<JelkSuiteCommandBus*> weak = alive_;
    auto takeAndHandle = [weak, app, shared] {
        if (auto alive = weak.lock()) {
            if (auto envelope = (*alive)->consumePendingCommand(app, jelk::systemNow(), listeningMaxAgeSeconds)) {
                (*shared)(*envelope);
            }
        }
    };
    const Token token = JelkDistributedNotificationCenter::shared().addObserver(notificationName(app), takeAndHandle);
    std::thread([takeAndHandle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        takeAndHandle();
    }).detach();
    return token;
}

JelkSuiteCommandBus::Token JelkSuiteCommandBus::observeDataChanged(JelkSuiteApp app, std::function<void()> handler) {
    return JelkDistributedNotificationCenter::shared().addObserver(JelkSuiteCLIBridge::dataChangedNotificationName(app),
                                                                   std::move(handler));
}

void JelkSuiteCommandBus::stopObserving(Token token) {
    JelkDistributedNotificationCenter::shared().removeObserver(token);
}

JelkSuiteCommandEnvelope JelkSuiteCommandBus::makeEnvelope(JelkSuiteCommandKind kind, JelkSuiteApp source,
                                                           JelkSuiteApp target, std::optional<std::int32_t> targetPID,
                                                           std::optional<std::string> targetName,
                                                           std::optional<std::string> payload) const {
    // The values fill the envelope by position, so this order has to follow the order of its
    // members. The time is cut to whole seconds: a command made at 12:00:05.9 carries 12:00:05 and
    // looks slightly older to the age check.
    return {JelkUUID::random(),
            jelkTruncatedToSeconds(jelk::systemNow()),
            source,
            target,
            kind,
            targetPID,
            std::move(targetName),
            std::move(payload)};
}

bool JelkSuiteCommandBus::send(JelkSuiteCommandKind kind, JelkSuiteApp source, JelkSuiteApp target,
                               std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                               std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront) {
    // Process 1 is init, and for kill() 0 and negative numbers stand for process groups, so none
    // of them names an application.
    if (targetPID && *targetPID < 2) {
        return false;
    }
    const auto envelope = makeEnvelope(kind, source, target, targetPID, std::move(targetName), std::move(payload));
    if (isWindowKind(kind)) {
        const bool front =
            bringToFront && JelkSuiteCommandKinds::executionStyle(kind) == JelkSuiteCommandExecutionStyle::openUI;
        if (JelkSuiteApps::isRunning(target)) {
            // The file goes first. A listener woken before it is written would find an empty
            // mailbox and not look again until the next notification.
            if (!enqueue(envelope)) {
                return false;
            }
            JelkDistributedNotificationCenter::post(notificationName(target));
            if (front) {
                JelkSuiteApps::launch(target);
            }
            return true;
        }
        if (launchIfNeeded && JelkSuiteApps::isInstalled(target) && enqueue(envelope)) {
            const auto entry = JelkSuiteApps::installedURL(target);
            if (!entry) {
                return false;
            }
            JelkDesktopApplications::launchDesktopEntry(*entry);
            return true;
        }
        return false;
    }
    if (JelkSuiteCLIBridge::invocation(envelope) && JelkSuiteApps::cliExecutableURL(target)) {
        // The thread works on copies of the envelope and the runner pointer and does not use the
        // bus, which may be gone by then; a replaced runner has to outlive the tool run. The
        // tool's result is dropped, so true means started, not succeeded.
        JelkProcessRunning* runner = runner_;
        std::thread([envelope, runner] { JelkSuiteCLIBridge::runCLI(envelope, {}, 45, runner); }).detach();
        return true;
    }
    if (JelkSuiteApps::isRunning(target) && enqueue(envelope)) {
        JelkDistributedNotificationCenter::post(notificationName(target));
        return true;
    }
    return false;
}

// Chooses the way as send does, but turns each end into a result with an exit code: 2 for a bad
// target PID, 1 for a command not delivered, and 127, as a shell reports a command not found, when
// there is neither a tool nor a running target. On the mailbox ways success means written and
// announced, not carried out.
JelkSuiteCommandResult
JelkSuiteCommandBus::execute(JelkSuiteCommandKind kind, JelkSuiteApp source, JelkSuiteApp target,
                             std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                             std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront,
                             const std::vector<std::string>& extraCLISearchDirectories, double timeoutSeconds) {
    const std::string app = JelkSuiteApps::rawValue(target);
    const std::string kindName = JelkSuiteCommandKinds::rawValue(kind);
    if (targetPID && *targetPID < 2) {
        return {false,
                2,
                "",
                "Invalid target PID.",
                JelkSuiteCommandTransport::unavailable(),
                text("Invalid target process ID.", "Geçersiz hedef süreç kimliği.")};
    }
    const auto envelope = makeEnvelope(kind, source, target, targetPID, std::move(targetName), std::move(payload));
    const std::string dispatched = text("Dispatched " + kindName + " to " + app + ".", app + " uygulamasına iletildi.");
    if (isWindowKind(kind)) {
        const bool front =
            bringToFront && JelkSuiteCommandKinds::executionStyle(kind) == JelkSuiteCommandExecutionStyle::openUI;
        if (JelkSuiteApps::isRunning(target)) {
            if (enqueue(envelope)) {
                JelkDistributedNotificationCenter::post(notificationName(target));
                if (front) {
                    JelkSuiteApps::launch(target);
                }
                return {true, 0, "", "", JelkSuiteCommandTransport::liveDaemonSilentIPC(), dispatched};
            }
        } else if (launchIfNeeded && JelkSuiteApps::isInstalled(target) && enqueue(envelope)) {
            if (const auto entry = JelkSuiteApps::installedURL(target)) {
                JelkDesktopApplications::launchDesktopEntry(*entry);
                return {true, 0, "", "", JelkSuiteCommandTransport::guiLaunch(), dispatched};
            }
        }
        return {false,
                1,
                "",
                app + " is not installed or unavailable.",
                JelkSuiteCommandTransport::unavailable(),
                text(app + " is not installed.", app + " kurulu değil.")};
    }
    // Any result the tool run gives is final, even a failed one. Only an empty optional lets the
    // command go on to the mailbox of a running target.
    if (auto result = JelkSuiteCLIBridge::runCLI(envelope, extraCLISearchDirectories, timeoutSeconds, runner_)) {
        return *result;
    }
    if (JelkSuiteApps::isRunning(target)) {
        if (enqueue(envelope)) {
            JelkDistributedNotificationCenter::post(notificationName(target));
            return {true,
                    0,
                    "",
                    "",
                    JelkSuiteCommandTransport::liveDaemonSilentIPC(),
                    text("Sent " + kindName + " silently to running " + app + ".",
                         app + " arka plan işlemine sessizce iletildi.")};
        }
        return {false,
                1,
                "",
                "Failed to enqueue silent IPC command.",
                JelkSuiteCommandTransport::liveDaemonSilentIPC(),
                text("Failed to send command to " + app + ".", app + " uygulamasına komut gönderilemedi.")};
    }
    return {false,
            127,
            "",
            app + " CLI is unavailable and " + app + " is not running.",
            JelkSuiteCommandTransport::unavailable(),
            text(app + " CLI not found and app is not running in background.",
                 app + " CLI bulunamadı ve arka planda çalışmıyor.")};
}
