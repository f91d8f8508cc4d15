#pragma once

#include "JelkKit/Utilities/JelkAppVersion.h"

#include <QObject>

class QWidget;
#include <string>
#include <string_view>

// A ready-made application delegate for a suite application whose main window is its studio window: it logs the
// launch, brings the studio window to the front shortly after launch and handles a reopen of the application.
// Main thread only; it keeps no state. The application calls the two entry points itself (after the event loop has
// started, and when a second start of the application without arguments reaches the running one).

// Posted on JelkNotificationCenter::shared(), with no user information, when the application is reopened while it has
// no visible window: the application recreates its studio window.
inline constexpr std::string_view jelkReopenStudioWindow = "com.quillmoss.reopenStudioWindow";

class JelkAppActivationDelegate final : public QObject {
    Q_OBJECT

public:
    JelkAppActivationDelegate() = default;

    // Writes the launch line to the shared log of the application's name and brings the studio window to the front
    // 0.1 s later (not at all when the delegate is gone by then).
    void applicationDidFinishLaunching();
    // With visible windows the studio window comes to the front; without, jelkReopenStudioWindow is posted once.
    // Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // Restores, shows, raises and activates the first top-level window that can be the application's main window,
    // in the order the platform lists the windows (windows never shown yet come last). Tool windows (floating
    // panels), popups, tooltips, splash screens, dialogs, sheets and windows the window manager does not manage or
    // give the focus to never qualify; without one that does, nothing happens.
    static void bringStudioWindowToFront();
    // Restores a minimised window to the state it had before (a maximised window comes back maximised), shows,
    // raises and activates it.
    static void bringWindowToFront(QWidget* window);

    // The application's display name, else its name, else the process's name.
    static std::string applicationName();
};

// "<appName> v<version> (<build>) launched (Linux <system>)", `system` being the distribution's description.
std::string jelkLaunchLogLine(const std::string& appName, const JelkAppVersion& version, const std::string& system);
// Writes the launch line of the running build on this computer at level info, category "lifecycle", to the shared
// log of `appName`.
void jelkLogApplicationLaunch(const std::string& appName);
