/*
 * Checks what JelkAppActivationDelegate does with the application's windows when it is reopened
 * and after it has launched. WindowScene puts real Qt windows on screen in a chosen state, the
 * test calls the delegate, and the scene then tells whether the studio came to the front.
 * ReopenRecorder listens on the shared notification center during the call, and ApplicationNames
 * restores the process-wide names that the launch test changes. Windows are activated
 * asynchronously, so the checks wait by running the event loop.
 */
#include "JelkKit/Cloud/JelkFeedbackService.h"
#include "JelkKit/Design/Runtime/JelkAppActivationDelegate.h"
#include "JelkKit/System/JelkAppLogger.h"
#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkNotificationCenter.h"
#include "TestSupport/TemporaryHome.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Counts reopen notifications for as long as it lives.
class ReopenRecorder {
public:
    // The callback stores into this object through its address, so the object must not move while
    // it is registered. userInfos is declared before token_ and so exists before the observer is
    // added.
    ReopenRecorder()
        : token_(JelkNotificationCenter::shared().addObserver(
              std::string(jelkReopenStudioWindow),
              [this](const std::string&, const nlohmann::json& userInfo) { userInfos.push_back(userInfo); })) {}
    ~ReopenRecorder() { JelkNotificationCenter::shared().removeObserver(token_); }
    // A copy would remove the same token a second time, and the callback would still write into
    // the original.
    ReopenRecorder(const ReopenRecorder&) = delete;
    ReopenRecorder& operator=(const ReopenRecorder&) = delete;

    std::vector<nlohmann::json> userInfos;

private:
    JelkNotificationCenter::Token token_;
};

// A studio window and the windows that must never be taken for it. The panel is shown last, so it is the active
// window before anything is brought forward.
struct WindowScene {
    std::unique_ptr<QWidget> studio = std::make_unique<QWidget>();
    // The tool and stays-on-top flags are what set the panel apart from a normal top-level window.
    // It has no parent, so it is a window in its own right.
    std::unique_ptr<QWidget> panel =
        std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();

    enum class Studio { absent, minimised, hidden, shown };

    // The studio is put into its state first, then the dialog and the panel are shown. The panel
    // must be activated last, or the studio could already be the active window and the test would
    // prove nothing. The events are processed so that these changes are in effect before the
    // delegate runs.
    explicit WindowScene(Studio state) {
        studio->setWindowTitle("Studio");
        if (state == Studio::absent) {
            studio.reset();
        } else if (state == Studio::minimised) {
            studio->show();
            studio->showMinimized();
        } else if (state == Studio::hidden) {
            // Shown before it is hidden, so the case covers a window that has been on screen and
            // not one that was never shown.
            studio->show();
            studio->hide();
        } else {
            studio->show();
        }
        dialog->show();
        panel->show();
        panel->activateWindow();
        QApplication::processEvents();
    }

    // An absent, hidden or minimised studio gives false at once. Only a visible one is worth
    // waiting for, because the window system reports the activation later; the wait ends after 30
    // seconds at the latest.
    bool studioFronted() const {
        return studio && studio->isVisible() && !studio->isMinimized() &&
               QTest::qWaitFor([this] { return QApplication::activeWindow() == studio.get(); }, 30000);
    }
};

// Keeps the application's names and puts them back.
class ApplicationNames {
public:
    ApplicationNames()
        : name_(QCoreApplication::applicationName()), displayName_(QGuiApplication::applicationDisplayName()) {}
    // Both names belong to the whole process, so without this they would leak into the tests that
    // run afterwards, even when an assertion ends the test early.
    ~ApplicationNames() {
        QCoreApplication::setApplicationName(name_);
        QGuiApplication::setApplicationDisplayName(displayName_);
    }
    ApplicationNames(const ApplicationNames&) = delete;
    ApplicationNames& operator=(const ApplicationNames&) = delete;

private:
    QString name_;
    QString displayName_;
};

} // namespace

TEST(JelkAppActivationDelegate, ReopenWithVisibleWindowsFrontsTheFirstWindowThatCanBeMain) {
    struct Case {
        const char* name;
        WindowScene::Studio studio;
        bool fronted;
    };
    const Case cases[] = {
        {"a minimised studio is restored, the panel and the dialog are passed over", WindowScene::Studio::minimised,
         true},
        {"a hidden studio is shown again", WindowScene::Studio::hidden, true},
        {"a studio behind the panel comes forward", WindowScene::Studio::shown, true},
        {"only a panel and a dialog: nothing comes forward", WindowScene::Studio::absent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case and destroyed at its end, so no window of one case can be
        // fronted in the next.
        WindowScene scene(c.studio);
        ReopenRecorder recorder;
        JelkAppActivationDelegate delegate;

        EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));

        EXPECT_EQ(scene.studioFronted(), c.fronted);
        EXPECT_TRUE(recorder.userInfos.empty()) << "nothing is posted while windows are visible";
        EXPECT_TRUE(scene.panel->isVisible());
        EXPECT_TRUE(scene.dialog->isVisible());
        if (!c.fronted) {
            // Lets an activation that is still on its way arrive first; otherwise a change away
            // from the panel could go unnoticed.
            QApplication::processEvents();
            EXPECT_EQ(QApplication::activeWindow(), scene.panel.get()) << "the panel is left as it was";
        }
    }
}

TEST(JelkAppActivationDelegate, ReopenWithoutVisibleWindowsPostsTheNotificationOnceAndShowsNothing) {
    // Exists but is hidden, so the test can tell posting the notification apart from simply
    // showing a window again.
    QWidget studio;
    studio.show();
    studio.hide();
    ReopenRecorder recorder;
    JelkAppActivationDelegate delegate;

    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));

    // Stops the test on a wrong count, because front() on an empty vector is undefined.
    ASSERT_EQ(recorder.userInfos.size(), 1u);
    EXPECT_TRUE(recorder.userInfos.front().empty()) << "posted without user information";
    EXPECT_FALSE(studio.isVisible()) << "recreating the studio is the application's part";
    // Counts the top-level widgets of the whole process, so it proves that no window was created,
    // and it also needs earlier tests to have destroyed theirs.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 1);
}

TEST(JelkAppActivationDelegate, LaunchLogsTheLineAndFrontsTheStudioAfterTheDelay) {
    struct Case {
        const char* name;
        QString displayName;
        QString applicationName;
        std::string loggedName;
    };
    // Each case logs under a name of its own: a shared logger keeps the folder of its first use.
    const Case cases[] = {
        {"the display name first", "Activation Probe", "activation-probe", "Activation Probe"},
        {"without a display name, the application's name", "", "activation-fallback", "activation-fallback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the logger is first used under this name, since the logger keeps the
        // folder it finds then. The names are saved next, before the two setters overwrite them.
        TestSupport::TemporaryHome home;
        ApplicationNames names;
        QCoreApplication::setApplicationName(c.applicationName);
        QGuiApplication::setApplicationDisplayName(c.displayName);
        WindowScene scene(WindowScene::Studio::minimised);
        JelkAppActivationDelegate delegate;

        delegate.applicationDidFinishLaunching();

        // No events may be processed between the launch call and this check, or the delayed step
        // could already have run.
        EXPECT_TRUE(scene.studio->isMinimized()) << "the studio is not fronted at once";
        const JelkAppLogger& logger = JelkAppLogger::shared(c.loggedName);
        EXPECT_TRUE(logger.currentLogFileURL().string().starts_with(home.home().string()));
        // Asks for up to ten entries although one is expected, so that a second line at launch
        // would be noticed.
        const std::vector<JelkLogEntry> entries = logger.recentEntries(10, JelkLogLevel::debug);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, JelkLogLevel::info);
        EXPECT_EQ(entries[0].category, "lifecycle");
        // Read with fallback values for version and build, so the expected message can be put
        // together whether or not the bundle has its own.
        const JelkAppVersion version = JelkAppVersion::current(JelkBundle::main(), "1.0.0", "100");
        EXPECT_EQ(entries[0].message, c.loggedName + " v" + version.shortVersion + " (" + version.buildNumber +
                                          ") launched (Linux " + JelkFeedbackService::currentOSDescription() + ")");

        // Waits for the restore first, because studioFronted gives up at once while the studio is
        // minimised.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !scene.studio->isMinimized(); }, 30000));
        EXPECT_TRUE(scene.studioFronted());
    }
}
