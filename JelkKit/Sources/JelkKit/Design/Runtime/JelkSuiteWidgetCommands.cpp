/*
 * Issues suite commands over one shared, replaceable bus in two ways: executeInBackground runs a
 * command on a pool thread and queues its result back to the application's thread, while
 * sendToWindow calls the bus directly on the caller's thread. The message functions turn the
 * outcome of either way into text for the user.
 */
#include "JelkKit/Design/Runtime/JelkSuiteWidgetCommands.h"

#include "JelkKit/Design/Controls/JelkWidgetParts.h"
#include "JelkKit/Design/Text/JelkQtText.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/System/JelkSuiteCommandBus.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <utility>

namespace JelkSuiteWidgetCommands {

// Returns a reference to the static pointer, so assigning to the result replaces the bus for later
// calls.
JelkSuiteCommandBus*& commandBus() {
    static JelkSuiteCommandBus* bus = &JelkSuiteCommandBus::shared();
    return bus;
}

bool isPresent(JelkSuiteApp app) {
    return JelkSuiteApps::isCLIAvailable(app) || JelkSuiteApps::isInstalled(app);
}

void executeInBackground(JelkSuiteCommandKind kind, JelkSuiteApp source, JelkSuiteApp target,
                         std::function<void(const JelkSuiteCommandResult&)> onMainThread) {
    // Read before the task is queued: replacing the bus afterwards does not affect this command,
    // and the bus must outlive the task.
    JelkSuiteCommandBus* bus = commandBus();
    jelkViewTaskPool().start([bus, kind, source, target, onMainThread = std::move(onMainThread)]() mutable {
        JelkSuiteCommandResult result = bus->execute(kind, source, target, std::nullopt, std::nullopt, std::nullopt,
                                                     false, false, {}, executeTimeoutSeconds);
        QCoreApplication* application = QCoreApplication::instance();
        // The command has already run at this point; without an application or a callback only the
        // delivery is dropped.
        if (application == nullptr || !onMainThread) {
            return;
        }
        // The queued lambda owns the callback and the result, because this task may have ended
        // before the event loop runs it.
        QMetaObject::invokeMethod(
            application, [onMainThread = std::move(onMainThread), result = std::move(result)] { onMainThread(result); },
            Qt::QueuedConnection);
    });
}

bool sendToWindow(JelkSuiteCommandKind kind, JelkSuiteApp source, JelkSuiteApp target, bool bringToFront) {
    return commandBus()->send(kind, source, target, std::nullopt, std::nullopt, std::nullopt, true, bringToFront);
}

QString backgroundMessage(const JelkSuiteCommandResult& result, const std::string& successEnglish,
                          const std::string& successTurkish, JelkSuiteApp target, JelkLanguage language) {
    // A summary wins even over the success flag, so a failed command that has one shows it instead
    // of the CLI text.
    if (!result.summary.empty()) {
        return QString::fromStdString(result.summary);
    }
    if (result.succeeded) {
        return jelkQText(successEnglish, successTurkish, language);
    }
    const std::string app = JelkSuiteApps::rawValue(target);
    return jelkQText(app + " CLI is unavailable", app + " CLI bulunamadı", language);
}

QString sendFailureMessage(JelkSuiteApp target, bool installedOrRunning, JelkLanguage language) {
    const std::string app = JelkSuiteApps::rawValue(target);
    if (installedOrRunning) {
        return jelkQText("Could not send the command to " + app, app + " uygulamasına komut gönderilemedi", language);
    }
    return jelkQText(app + " is not installed", app + " kurulu değil", language);
}

QString sendFailureMessage(JelkSuiteApp target, JelkLanguage language) {
    // A running application counts even when it is not found as installed, so the user reads that
    // sending failed.
    return sendFailureMessage(target, JelkSuiteApps::isInstalled(target) || JelkSuiteApps::isRunning(target), language);
}

} // namespace JelkSuiteWidgetCommands
