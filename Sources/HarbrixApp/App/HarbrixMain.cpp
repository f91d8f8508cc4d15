#include "HarbrixApp/App/HarbrixMain.h"

#include "HarbrixApp/App/HarbrixAppDelegate.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "JelkKit/Design/Runtime/JelkUIRuntime.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/JelkDarkPalette.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Platform/JelkLaunchAtLogin.h"
#include "JelkKit/System/JelkAppLogger.h"
#include "JelkKit/UI/Platform/JelkX11WindowHints.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace JelkModifierFlags;

JelkMenuElement menuItem(BrixStudioViewModel& model, std::string_view en, std::string_view tr, std::string key,
                         std::uint64_t modifiers, std::function<void()> action) {
    return JelkMenuElement::item(
        [&model, en = std::string(en), tr = std::string(tr)] { return jelkText(en, tr, model.language()); },
        std::move(key), modifiers, {}, {}, false, std::move(action));
}

// SIGTERM and SIGINT end the event loop through a socket pair, the only safe way out of a signal handler.
int signalSockets[2] = {-1, -1};
void forwardSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}

void quitOnTerminationSignals(QObject* parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signalSockets[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// A program that is not Harbrix holds the bus name: the user is told in a window of its own (a start at login shows
// nothing else when the studio starts hidden), without waiting for an answer. `afterClosed` runs once it is gone.
void showForeignOwnerWarning(const HarbrixInstanceBus& instance, JelkLanguage language,
                             std::function<void()> afterClosed) {
    JelkAppLogger::shared("Harbrix").warn(
        harbrixForeignOwnerMessage(instance.foreignOwnerPid(), instance.foreignOwnerExecutable(), JelkLanguage::en),
        "lifecycle");
    harbrixShowForeignOwnerNotice(
        harbrixForeignOwnerMessage(instance.foreignOwnerPid(), instance.foreignOwnerExecutable(), language),
        std::move(afterClosed));
}

} // namespace

QMessageBox* harbrixShowForeignOwnerNotice(const std::string& message, std::function<void()> afterClosed) {
    auto* box = new QMessageBox;
    if (afterClosed) {
        QObject::connect(box, &QObject::destroyed, [afterClosed = std::move(afterClosed)] { afterClosed(); });
    }
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Harbrix"));
    box->setPalette(jelkDarkPalette());
    // The path names a program that may have chosen its own name: plain text, control characters shown as escapes.
    box->setTextFormat(Qt::PlainText);
    box->setText(jelkPlainText(message));
    box->setStandardButtons(QMessageBox::Ok);
    // Return and Escape both close it.
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    // The notice takes the keyboard: the studio opening at the same start would otherwise keep it, so that Return,
    // meant for the notice, pressed a button of the studio and put the notice behind it, where nobody closes it
    // (and the links' questions that wait for it never come). A window manager that keeps focus where it is maps a
    // new window beneath the focused one: once it has taken the window in, the window is raised and activated.
    auto* waiting = new QTimer(box);
    waiting->setInterval(25);
    QObject::connect(waiting, &QTimer::timeout, box, [box, waiting, tries = 0]() mutable {
        // Off X11 there is nothing to wait for; on it, 5 s at most.
        if (!JelkX11WindowHints::isAvailable() || JelkX11WindowHints::isViewable(box) || ++tries >= 200) {
            waiting->stop();
            waiting->deleteLater();
            box->raise();
            box->activateWindow();
        }
    });
    waiting->start();
    return box;
}

JelkCustomMenu harbrixProductMenu(BrixStudioViewModel& model, std::function<void()> openStudioWindow) {
    std::vector<JelkMenuElement> elements;
    // The same keys as the global hot key (Ctrl+Alt+L), so the menu shows the combination that works everywhere.
    elements.push_back(JelkMenuElement::item(
        [&model] {
            return model.settings().operationMode == FirewallOperationMode::lockdown
                       ? jelkText("Exit Panic Lockdown", "Tam Kilitten Çık", model.language())
                       : jelkText("Enable Panic Lockdown", "Tam Kilidi Etkinleştir", model.language());
        },
        "l", command | option, {}, {}, false, [&model] { model.toggleLockdown(); }));
    elements.push_back(menuItem(model, "Interactive Alert Mode", "Etkileşimli Uyarı Modu", "1", option | command,
                                [&model] { model.setOperationMode(FirewallOperationMode::alert); }));
    elements.push_back(menuItem(model, "Silent Allow (Learning)", "Sessiz İzin (Öğrenme)", "2", option | command,
                                [&model] { model.setOperationMode(FirewallOperationMode::silentAllow); }));
    elements.push_back(menuItem(model, "Silent Deny (Strict)", "Sessiz Engel (Sıkı)", "3", option | command,
                                [&model] { model.setOperationMode(FirewallOperationMode::silentDeny); }));
    elements.push_back(JelkMenuElement::divider());
    elements.push_back(
        menuItem(model, "New Firewall Rule…", "Yeni Güvenlik Duvarı Kuralı…", "n", command, [openStudioWindow, &model] {
            openStudioWindow();
            model.openNewRuleEditor(std::nullopt);
        }));
    elements.push_back(menuItem(model, "Test Floating Alert HUD", "Yüzen Uyarı HUD'unu Test Et", "t", option | command,
                                [&model] { model.triggerSimulatedAlertHUD(); }));
    elements.push_back(JelkMenuElement::divider());
    // The studio is shown first, so that the file panel has a window to belong to.
    elements.push_back(menuItem(model, "Import Little Snitch .lsrules…", "Little Snitch .lsrules İçe Aktar…", "i",
                                shift | command, [openStudioWindow, &model] {
                                    openStudioWindow();
                                    model.importLSRulesPanel();
                                }));
    elements.push_back(menuItem(model, "Export Security Report (Markdown)…", "Güvenlik Raporu Dışa Aktar (Markdown)…",
                                "e", shift | command, [openStudioWindow, &model] {
                                    openStudioWindow();
                                    model.exportMarkdownReportPanel();
                                }));
    return JelkCustomMenu(std::string("Harbrix"), std::move(elements));
}

JelkAppMenuOptions harbrixMenuOptions(BrixStudioViewModel& model, std::function<void()> openStudioWindow) {
    JelkAppMenuOptions options;
    options.appName = "Harbrix";
    options.language = [&model] { return model.language(); };
    options.onOpenSettings = [&model, openStudioWindow] {
        model.setSelectedTab(BrixStudioTab::auditSettings);
        openStudioWindow();
    };
    options.customMenus.push_back(harbrixProductMenu(model, openStudioWindow));
    options.closeWindowKeyEquivalent = "w";
    options.closeWindowKeyEquivalentModifiers = command;
    return options;
}

QStringList harbrixURLArguments(const QStringList& arguments) {
    QStringList urls;
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        if (arguments[index].startsWith(QStringLiteral("harbrix:"), Qt::CaseInsensitive)) {
            urls << arguments[index];
        }
    }
    return urls;
}

bool harbrixProcessRunsExecutable(pid_t pid, const std::filesystem::path& executable) {
    if (pid <= 0 || executable.empty()) {
        return false;
    }
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    struct stat theirs {};
    if (::stat(link.c_str(), &theirs) != 0) {
        return false;
    }
    struct stat ours {};
    if (::stat(executable.c_str(), &ours) == 0 && ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino) {
        return true;
    }
    // The kernel names an executable that was deleted after the process started by its old path and this suffix;
    // a file that merely has such a name is still linked.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    return !error && theirs.st_nlink == 0 && target.string() == executable.string() + " (deleted)";
}

std::string harbrixForeignOwnerMessage(std::uint32_t pid, const std::string& executable, JelkLanguage language) {
    const std::string program =
        executable.empty() ? jelkText("an unknown program", "bilinmeyen bir program", language) : executable;
    const std::string process =
        pid == 0 ? std::string() : " (" + jelkText("process", "süreç", language) + " " + std::to_string(pid) + ")";
    return jelkText(
        "Another program holds Harbrix's name on the session bus (com.quillmoss.Harbrix): " + program + process +
            ". Harbrix did not hand anything to it and runs on its own, but links opened elsewhere may "
            "reach that program instead of Harbrix.",
        "Oturum veri yolunda Harbrix'in adını başka bir program tutuyor (com.quillmoss.Harbrix): " + program + process +
            ". Harbrix ona hiçbir şey vermedi ve kendi başına çalışıyor; ancak başka yerden açılan "
            "bağlantılar Harbrix yerine o programa gidebilir.",
        language);
}

HarbrixInstanceBus::Claim HarbrixInstanceBus::claim(const QStringList& urls, int patienceMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return Claim::noBus;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        const auto reply = bus.interface()->registerService(QString::fromLatin1(serviceName),
                                                            QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
            owner_ = true;
            return Claim::owner;
        }
        const qint64 remaining = patienceMs - elapsed.elapsed();
        if (remaining <= 0) {
            return Claim::unanswered;
        }
        // The holder is addressed by its unique connection name, which no other connection can ever take: the
        // process checked here is the one the links go to.
        const QDBusReply<QString> holder = bus.interface()->serviceOwner(QString::fromLatin1(serviceName));
        if (holder.isValid()) {
            const QDBusReply<uint> pid = bus.interface()->servicePid(holder.value());
            if (pid.isValid() && harbrixProcessRunsExecutable(static_cast<pid_t>(pid.value()), self)) {
                QDBusMessage call =
                    QDBusMessage::createMethodCall(holder.value(), QString::fromLatin1(objectPath),
                                                   QString::fromLatin1(serviceName), QStringLiteral("OpenURLs"));
                call << urls;
                const QDBusMessage answer = bus.call(call, QDBus::Block, static_cast<int>(remaining));
                if (answer.type() == QDBusMessage::ReplyMessage) {
                    return Claim::handedOver;
                }
            } else if (bus.interface()->isServiceRegistered(holder.value()).value()) {
                // Still there, and not this program (or the bus would not say which process it is).
                foreignOwnerPid_ = pid.isValid() ? pid.value() : 0;
                foreignOwnerExecutable_.clear();
                if (pid.isValid()) {
                    const auto target =
                        std::filesystem::read_symlink("/proc/" + std::to_string(pid.value()) + "/exe", error);
                    foreignOwnerExecutable_ = error ? std::string() : target.string();
                }
                return Claim::foreignOwner;
            }
        }
        // The owner is gone, ending or not answering: the name is tried again while there is time.
        QThread::msleep(20);
    }
}

void HarbrixInstanceBus::release() {
    if (!owner_) {
        return;
    }
    owner_ = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(objectPath));
    bus.unregisterService(QString::fromLatin1(serviceName));
}

void HarbrixInstanceBus::OpenURLs(const QStringList& urls) {
    emit urlsReceived(urls);
}

int harbrixMain(int argc, char** argv) {
    // Absolute placement and global hot keys need X11: under Wayland the application runs on XWayland.
    if (qEnvironmentVariableIsSet("DISPLAY") && qEnvironmentVariableIsSet("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Harbrix"));
    QApplication::setOrganizationName(QStringLiteral("Quillmoss"));
    QApplication::setDesktopFileName(QStringLiteral("com.quillmoss.Harbrix"));
    // Closing the studio leaves the application in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    JelkLaunchAtLogin::configure("com.quillmoss.Harbrix", "Harbrix");
    // Before the bus name is taken: from then on this is the instance that others see and may end, and a SIGTERM
    // that came before the handler would kill it without its clean exit (on a loaded machine the rest of the start
    // takes a while).
    quitOnTerminationSignals(&application);

    const QStringList urls = harbrixURLArguments(QCoreApplication::arguments());
    HarbrixInstanceBus instance;
    const HarbrixInstanceBus::Claim claim = instance.claim(urls);
    switch (claim) {
    case HarbrixInstanceBus::Claim::handedOver:
        return 0;
    case HarbrixInstanceBus::Claim::unanswered:
        std::fprintf(stderr, "Harbrix is already running but does not answer; this start ends without opening a "
                             "second instance.\n");
        return 1;
    case HarbrixInstanceBus::Claim::foreignOwner:
        std::fprintf(
            stderr, "%s\n",
            harbrixForeignOwnerMessage(instance.foreignOwnerPid(), instance.foreignOwnerExecutable(), JelkLanguage::en)
                .c_str());
        break;
    case HarbrixInstanceBus::Claim::owner:
    case HarbrixInstanceBus::Claim::noBus:
        break;
    }

    jelkInstallUIRuntime(application);
    auto delegate = std::make_shared<HarbrixAppDelegate>();
    // Queued: the bus call is answered before the links are looked at.
    QObject::connect(
        &instance, &HarbrixInstanceBus::urlsReceived, delegate.get(),
        [raw = delegate.get()](const QStringList& received) {
            if (received.isEmpty()) {
                raw->applicationShouldHandleReopen();
            } else {
                raw->openURLs(received);
            }
        },
        Qt::QueuedConnection);
    // The name goes first, so that a start while this one is ending becomes the next instance.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &instance, [&instance] { instance.release(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, delegate.get(),
                     [raw = delegate.get()] { raw->applicationWillTerminate(); });
    QTimer::singleShot(0, delegate.get(), [raw = delegate.get(), urls, claim, &instance] {
        raw->applicationDidFinishLaunching();
        if (claim != HarbrixInstanceBus::Claim::foreignOwner) {
            raw->openURLs(urls);
            return;
        }
        // The links' questions come once the notice is closed, never beneath it.
        showForeignOwnerWarning(instance, raw->viewModel().language(), [self = QPointer(raw), urls] {
            if (self) {
                self->openURLs(urls);
            }
        });
    });
    JelkAppMenuOptions options =
        harbrixMenuOptions(delegate->viewModel(), [raw = delegate.get()] { raw->openStudioWindow(); });
    const int status = JelkAppKitLauncher::run(std::move(options), std::move(delegate));
    jelkUninstallUIRuntime();
    return status;
}
