#include "HarbrixApp/App/HarbrixAppDelegate.h"

#include "HarbrixApp/Controllers/BrixStudioWindowController.h"
#include "HarbrixApp/Controllers/ConnectionAlertHUDController.h"
#include "HarbrixApp/Controllers/MenuBarBrixController.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixCore/Engine/BrixURLCommand.h"
#include "JelkKit/Design/Runtime/JelkAppActivationDelegate.h"
#include "JelkKit/Design/Runtime/JelkUIRuntime.h"
#include "JelkKit/UI/Platform/JelkGlobalHotkeyManager.h"

#include <QMainWindow>
#include <QPointer>
#include <algorithm>
#include <atomic>

namespace {

constexpr std::uint32_t keyCodeW = 13;
constexpr std::uint32_t keyCodeL = 37;
constexpr std::uint32_t controlOption = JelkHotkeyDescriptor::controlMask | JelkHotkeyDescriptor::optionMask;

// Hands work from another thread to the delegate on the main thread; dropped once the delegate is gone.
void onMain(HarbrixAppDelegate* delegate, std::function<void(HarbrixAppDelegate&)> work) {
    QMetaObject::invokeMethod(
        delegate, [delegate, work = std::move(work)] { work(*delegate); }, Qt::QueuedConnection);
}

} // namespace

void harbrixFollowStudioLanguage(BrixStudioViewModel& viewModel, QObject* context) {
    // The kit installs Qt's translation of the language whose texts really resolve, not merely the chosen one.
    jelkUseQtTranslations(viewModel.language());
    QObject::connect(&viewModel, &BrixStudioViewModel::languageChanged, context,
                     [&viewModel] { jelkUseQtTranslations(viewModel.language()); });
}

HarbrixAppDelegate::HarbrixAppDelegate()
    : HarbrixAppDelegate(BrixStudioEnvironment::system(), jelkMakeX11HotkeyGrabber(), &JelkSuiteCommandBus::shared()) {}

HarbrixAppDelegate::HarbrixAppDelegate(BrixStudioEnvironment environment, std::unique_ptr<JelkHotkeyGrabber> grabber,
                                       JelkSuiteCommandBus* commandBus)
    : viewModel_(std::make_unique<BrixStudioViewModel>(std::move(environment))),
      hotkeyManager_(std::make_unique<JelkGlobalHotkeyManager>(std::move(grabber))), commandBus_(commandBus) {
    viewModel_->startServices();
    harbrixFollowStudioLanguage(*viewModel_, this);
}

HarbrixAppDelegate::~HarbrixAppDelegate() {
    applicationWillTerminate();
}

void HarbrixAppDelegate::applicationDidFinishLaunching() {
    jelkLogApplicationLaunch("Harbrix");
    // Desktop notifications need no permission here. The dock-icon setting is the studio's taskbar entry, which
    // the window controller sets as it shows the window.

    studioWindowController_ = std::make_unique<BrixStudioWindowController>(*viewModel_);
    alertHUDController_ = std::make_unique<ConnectionAlertHUDController>(*viewModel_);
    menuBarController_ = std::make_unique<MenuBarBrixController>(*viewModel_, [self = QPointer(this)] {
        if (self) {
            self->openStudioWindow();
        }
    });
    // The popover opens beside the alert panel, never over the question it asks.
    menuBarController_->setKeepClear([self = QPointer(this)]() -> std::optional<QRect> {
        if (!self || !self->alertHUDController_) {
            return std::nullopt;
        }
        const QWidget* panel = self->alertHUDController_->panel();
        if (panel == nullptr || !panel->isVisible()) {
            return std::nullopt;
        }
        return panel->geometry().marginsRemoved(self->alertHUDController_->cardMargins());
    });
    // "Hide Taskbar Icon (Tray Only)": the studio leaves the taskbar and the pager, and the tray item stays.
    viewModel_->onHideDockIconChanged = [self = QPointer(this)](bool hide) {
        if (self && self->studioWindowController_) {
            self->studioWindowController_->setSkipTaskbar(hide);
        }
    };
    viewModel_->onOpenStudioRequested = [self = QPointer(this)] {
        if (self) {
            self->openStudioWindow();
        }
    };

    // A combination another program holds is simply missing; the menus still offer both commands.
    hotkeyManager_->registerHotkey({keyCodeW, controlOption}, [self = QPointer(this)] {
        if (self && self->studioWindowController_) {
            self->studioWindowController_->toggle();
        }
    });
    hotkeyManager_->registerHotkey({keyCodeL, controlOption}, [self = QPointer(this)] {
        if (self) {
            self->togglePanicLockdown();
        }
    });

    if (commandBus_ != nullptr) {
        // Both arrive on the notification thread.
        suiteCommandObserver_ = commandBus_->startListening(
            JelkSuiteApp::harbrix, [self = QPointer(this)](const JelkSuiteCommandEnvelope& envelope) {
                if (self) {
                    onMain(self, [envelope](HarbrixAppDelegate& delegate) {
                        if (!delegate.terminated_) {
                            delegate.viewModel_->handleSuiteCommand(envelope);
                        }
                    });
                }
            });
        // Any program may post the notice, thousands at a time: one hand-over to the main thread waits at most.
        auto handOverWaiting = std::make_shared<std::atomic<bool>>(false);
        dataChangedObserver_ =
            commandBus_->observeDataChanged(JelkSuiteApp::harbrix, [self = QPointer(this), handOverWaiting] {
                if (self && !handOverWaiting->exchange(true)) {
                    onMain(self, [handOverWaiting](HarbrixAppDelegate& delegate) {
                        handOverWaiting->store(false);
                        if (!delegate.terminated_) {
                            delegate.viewModel_->reloadFromDisk();
                        }
                    });
                }
            });
    }

    if (!viewModel_->settings().startInMenuBarOnly || !QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray host the tray item cannot be seen: the studio is the only way in.
        openStudioWindow();
    }
}

void HarbrixAppDelegate::togglePanicLockdown() {
    viewModel_->toggleLockdown();
}

void HarbrixAppDelegate::openStudioWindow() {
    if (studioWindowController_ && !terminated_) {
        studioWindowController_->bringToFront();
    }
}

void HarbrixAppDelegate::openURLs(const QStringList& urls) {
    if (terminated_) {
        return;
    }
    // Any program may send links: a request is read up to a few links (the studio merges and queues what they
    // ask), so that ten thousand links cost no more than a handful.
    const qsizetype taken = std::min<qsizetype>(urls.size(), maximumURLsPerRequest);
    if (taken < urls.size()) {
        viewModel_->logger().log(JelkLogLevel::warn, "url",
                                 "Ignored " + std::to_string(urls.size() - taken) + " of " +
                                     std::to_string(urls.size()) + " links handed over at once");
    }
    for (qsizetype index = 0; index < taken; ++index) {
        if (const auto command = BrixURLCommand::parse(urls[index].toStdString())) {
            viewModel_->handleURLCommand(*command);
        } else {
            viewModel_->refuseLink("Ignored a link that is no Harbrix command",
                                   "Harbrix was handed a link it cannot read. It was refused.",
                                   "Harbrix'e okuyamadığı bir bağlantı verildi. Reddedildi.");
        }
    }
}

void HarbrixAppDelegate::applicationShouldHandleReopen() {
    openStudioWindow();
}

void HarbrixAppDelegate::applicationWillTerminate() {
    if (terminated_) {
        return;
    }
    terminated_ = true;
    hotkeyManager_->unregisterAll();
    if (commandBus_ != nullptr) {
        if (suiteCommandObserver_) {
            commandBus_->stopObserving(*suiteCommandObserver_);
            suiteCommandObserver_.reset();
        }
        if (dataChangedObserver_) {
            commandBus_->stopObserving(*dataChangedObserver_);
            dataChangedObserver_.reset();
        }
    }
    viewModel_->onOpenStudioRequested = {};
    viewModel_->prepareForTermination();
    if (alertHUDController_) {
        alertHUDController_->tearDown();
    }
    if (menuBarController_) {
        menuBarController_->tearDown();
    }
}
