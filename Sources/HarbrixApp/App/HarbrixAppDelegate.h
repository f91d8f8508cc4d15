#pragma once

// The application's delegate: owns the studio view model and the three window controllers, registers the two
// global hot keys, follows suite commands and the data-changed notification of this product, executes
// "harbrix:" links, and shuts everything down at termination.

#include "HarbrixApp/ViewModels/BrixStudioEnvironment.h"
#include "JelkKit/System/JelkSuiteCommandBus.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

class BrixStudioViewModel;
class BrixStudioWindowController;
class ConnectionAlertHUDController;
class JelkGlobalHotkeyManager;
class JelkHotkeyGrabber;
class MenuBarBrixController;

// Qt's own dialogs (file panels, the buttons of questions) speak the language the studio really shows, now and at
// each change of the studio's language while `context` lives: a language chosen without a pack stays the saved
// choice, and the studio and Qt's dialogs both show English.
void harbrixFollowStudioLanguage(BrixStudioViewModel& viewModel, QObject* context);

class HarbrixAppDelegate final : public QObject {
    Q_OBJECT

public:
    // The application's own services on the user's policy folder, hot keys on X11 when it is there.
    HarbrixAppDelegate();
    // Tests: given services, hot keys on the given grabber (none: no hot keys) and a command bus of their own.
    HarbrixAppDelegate(BrixStudioEnvironment environment, std::unique_ptr<JelkHotkeyGrabber> grabber,
                       JelkSuiteCommandBus* commandBus);
    ~HarbrixAppDelegate() override;

    BrixStudioViewModel& viewModel() const { return *viewModel_; }
    MenuBarBrixController* menuBarController() const { return menuBarController_.get(); }
    BrixStudioWindowController* studioWindowController() const { return studioWindowController_.get(); }
    ConnectionAlertHUDController* alertHUDController() const { return alertHUDController_.get(); }
    JelkGlobalHotkeyManager& hotkeyManager() const { return *hotkeyManager_; }

    void applicationDidFinishLaunching();
    void openStudioWindow();
    // Each "harbrix:" link in order, up to maximumURLsPerRequest of them; one that is not a valid command is
    // ignored. Returns at once: a link that needs the user's yes waits for it in the studio's queue.
    void openURLs(const QStringList& urls);
    static constexpr qsizetype maximumURLsPerRequest = 16;
    // A second start of the application without links: the studio comes to the front.
    void applicationShouldHandleReopen();
    void applicationWillTerminate();

    // Ctrl+Alt+L and the product menu's first item.
    void togglePanicLockdown();

private:
    std::unique_ptr<BrixStudioViewModel> viewModel_;
    std::unique_ptr<MenuBarBrixController> menuBarController_;
    std::unique_ptr<BrixStudioWindowController> studioWindowController_;
    std::unique_ptr<ConnectionAlertHUDController> alertHUDController_;
    std::unique_ptr<JelkGlobalHotkeyManager> hotkeyManager_;
    JelkSuiteCommandBus* commandBus_;
    std::optional<JelkSuiteCommandBus::Token> suiteCommandObserver_;
    std::optional<JelkSuiteCommandBus::Token> dataChangedObserver_;
    bool terminated_ = false;
};
