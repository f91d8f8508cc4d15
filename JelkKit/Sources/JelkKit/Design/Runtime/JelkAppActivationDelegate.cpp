#include "JelkKit/Design/Runtime/JelkAppActivationDelegate.h"

#include "JelkKit/Cloud/JelkFeedbackService.h"
#include "JelkKit/System/JelkAppLogger.h"
#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkNotificationCenter.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cerrno>
#include <vector>

namespace {

constexpr int launchFrontingDelayMilliseconds = 100;

// A window that can be the application's main window: a plain top-level window the window manager manages and
// focuses. Tool windows are this desktop's floating panels; dialogs and sheets belong to another window.
bool canBeMainWindow(const QWidget* widget) {
    return widget->isWindow() && widget->windowType() == Qt::Window &&
           !(widget->windowFlags() &
             (Qt::BypassWindowManagerHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus));
}

// Qt lists the native windows newest first; a widget never shown has none yet and comes after them.
std::vector<QWidget*> topLevelWidgetsInPlatformOrder() {
    const QWidgetList widgets = QApplication::topLevelWidgets();
    std::vector<QWidget*> ordered;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        for (QWidget* widget : widgets) {
            if (widget->windowHandle() == window) {
                ordered.push_back(widget);
                break;
            }
        }
    }
    for (QWidget* widget : widgets) {
        if (widget->windowHandle() == nullptr) {
            ordered.push_back(widget);
        }
    }
    return ordered;
}

} // namespace

void JelkAppActivationDelegate::applicationDidFinishLaunching() {
    jelkLogApplicationLaunch(applicationName());
    // An application here is an ordinary window application with its taskbar entry already: there is no activation
    // policy to set.
    QTimer::singleShot(launchFrontingDelayMilliseconds, this, [] { bringStudioWindowToFront(); });
}

bool JelkAppActivationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    // The application comes forward with its window (activateWindow); an application without a window has nothing
    // the window manager could bring forward.
    if (hasVisibleWindows) {
        bringStudioWindowToFront();
    } else {
        JelkNotificationCenter::shared().post(std::string(jelkReopenStudioWindow));
    }
    return true;
}

void JelkAppActivationDelegate::bringStudioWindowToFront() {
    for (QWidget* window : topLevelWidgetsInPlatformOrder()) {
        if (!canBeMainWindow(window)) {
            continue;
        }
        bringWindowToFront(window);
        return;
    }
}

void JelkAppActivationDelegate::bringWindowToFront(QWidget* window) {
    if (window->isMinimized()) {
        // Restores the state the window had before it was minimised (maximised stays maximised).
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

std::string JelkAppActivationDelegate::applicationName() {
    if (const QString name = QGuiApplication::applicationDisplayName(); !name.isEmpty()) {
        return name.toStdString();
    }
    if (const QString name = QCoreApplication::applicationName(); !name.isEmpty()) {
        return name.toStdString();
    }
    return program_invocation_short_name;
}

std::string jelkLaunchLogLine(const std::string& appName, const JelkAppVersion& version, const std::string& system) {
    return appName + " " + version.detailedDisplay() + " launched (Linux " + system + ")";
}

void jelkLogApplicationLaunch(const std::string& appName) {
    const JelkAppVersion version = JelkAppVersion::current(JelkBundle::main(), "1.0.0", "100");
    JelkAppLogger::shared(appName).info(
        jelkLaunchLogLine(appName, version, JelkFeedbackService::currentOSDescription()), "lifecycle");
}
