#pragma once

// How the kit's memory widgets (quick-actions strip, gauge card) reach the sibling applications: headless commands
// through the suite command bus's `execute` on a worker thread, window and overlay commands through its `send` on
// the main thread, and the one message each click hands to the host.

#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/System/JelkSuiteCommand.h"

#include <QString>
#include <functional>
#include <string>

class JelkSuiteCommandBus;

// Receives the one message of a finished command, on the main thread.
using JelkSuiteFeedbackHandler = std::function<void(const QString& message)>;

namespace JelkSuiteWidgetCommands {

// The time a sibling's tool gets before the bus's watchdog stops it.
inline constexpr double executeTimeoutSeconds = 45;

// The bus the widgets send through: JelkSuiteCommandBus::shared() unless a test put another one here.
JelkSuiteCommandBus*& commandBus();

// Whether a sibling shows in the widgets: its command-line tool is found, or else its application is installed.
// Both are file-system checks made on every call.
bool isPresent(JelkSuiteApp app);

// Runs `execute` for a headless kind (no target process, name or payload; never launching; 45 seconds) on the
// widgets' worker threads and returns at once. `onMainThread` gets the result through the kit's main-thread
// dispatcher, also when the widget that started the command is gone. Commands never wait for each other.
void executeInBackground(JelkSuiteCommandKind kind, JelkSuiteApp source, JelkSuiteApp target,
                         std::function<void(const JelkSuiteCommandResult&)> onMainThread);

// Sends a window or overlay kind with launch-if-needed on the main thread; true when delivery started.
bool sendToWindow(JelkSuiteCommandKind kind, JelkSuiteApp source, JelkSuiteApp target, bool bringToFront);

// The message of a finished headless command: a succeeded result's summary, else the success text; a failed
// result's summary, else "<App> CLI is unavailable" (so that a failure never reaches the host as an empty text).
QString backgroundMessage(const JelkSuiteCommandResult& result, const std::string& successEnglish,
                          const std::string& successTurkish, JelkSuiteApp target, JelkLanguage language);

// The message of a window or overlay command that `send` refused: "<App> is not installed" when the application
// is neither installed nor running, else "Could not send the command to <App>".
QString sendFailureMessage(JelkSuiteApp target, bool installedOrRunning, JelkLanguage language);
// The same, asking the system whether the target is installed or running.
QString sendFailureMessage(JelkSuiteApp target, JelkLanguage language);

} // namespace JelkSuiteWidgetCommands
