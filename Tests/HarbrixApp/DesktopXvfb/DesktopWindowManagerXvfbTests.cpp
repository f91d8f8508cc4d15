// The application's windows under a real X server with a real window manager (openbox, started here): the alert
// panel on every workspace and moved by its background, the studio out of the taskbar while the setting asks for
// it, a maximised studio restored maximised. The pointer is driven through the X server (xdotool), as a user's.

#include "HarbrixApp/App/HarbrixMain.h"
#include "HarbrixApp/Controllers/BrixStudioWindowController.h"
#include "HarbrixApp/Controllers/ConnectionAlertHUDController.h"
#include "HarbrixApp/ViewModels/BrixStudioEnvironment.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixCore/Engine/BrixURLCommand.h"
#include "JelkKit/UI/Platform/JelkX11WindowHints.h"
#include "TestSupport/TemporaryHome.h"
#include "UI/ConnectingChildren.h"
#include "UI/EventWaiting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <X11/Xlib.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <set>
#include <string>

namespace {

// Runs a program to its end while this program keeps handling its events: the window manager may be waiting for
// this program's answer (a resize's sync request) before it lets the X server answer the other program.
QString runToEnd(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    QElapsedTimer timer;
    timer.start();
    while (!process.waitForFinished(10) && process.state() != QProcess::NotRunning && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString xdotool(const QStringList& arguments) {
    return runToEnd(QStringLiteral("xdotool"), arguments).trimmed();
}

using TestSupport::waitHandlingEvents;

// Whether the window manager shows the window on the current workspace.
bool viewable(const QWidget* window) {
    return JelkX11WindowHints::isViewable(window);
}

bool hasState(const QWidget* window, const std::string& state) {
    const std::vector<std::string> states = JelkX11WindowHints::netWmState(window);
    return std::find(states.begin(), states.end(), state) != states.end();
}

// The window manager's stacking order of its clients, bottom first.
std::vector<WId> clientStacking() {
    std::vector<WId> windows;
    const QString line = runToEnd(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-notype"),
                                                            QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    const qsizetype start = line.indexOf(QLatin1Char('#'));
    if (start < 0) {
        return windows;
    }
    for (const QString& item : line.mid(start + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const WId id = item.trimmed().toULongLong(&ok, 16);
        if (ok) {
            windows.push_back(id);
        }
    }
    return windows;
}

// Whether the window manager stacks `upper` above `lower`.
bool stackedAbove(const QWidget* upper, const QWidget* lower) {
    const std::vector<WId> order = clientStacking();
    const auto u = std::find(order.begin(), order.end(), upper->winId());
    const auto l = std::find(order.begin(), order.end(), lower->winId());
    return u != order.end() && l != order.end() && u > l;
}

// Minimises a window through Qt, as the window manager's own button would, and waits until both the X server and Qt
// report it minimised: the studio's paths back decide on Qt's state (a user's click comes long after).
::testing::AssertionResult minimise(QWidget* window) {
    const auto minimised = [&] { return !viewable(window); };
    window->showMinimized();
    if (!waitHandlingEvents("the window to be minimised", minimised, 3000)) {
        // Under load openbox can drop an iconify request that arrives while it still settles a maximised window:
        // the same request once more, from outside.
        xdotool({QStringLiteral("windowminimize"), QString::number(window->winId())});
    }
    if (::testing::AssertionResult done = waitHandlingEvents("the window to be minimised", minimised); !done) {
        return done;
    }
    return waitHandlingEvents("Qt to report the window minimised", [&] { return window->isMinimized(); });
}

// The changes of one property of a window as another client of the X server sees them.
class PropertyChanges {
public:
    PropertyChanges(const QWidget* window, const char* property)
        : widget_(window), display_(XOpenDisplay(nullptr)), window_(static_cast<Window>(window->winId())) {
        if (display_ != nullptr) {
            property_ = XInternAtom(display_, property, False);
            XSelectInput(display_, window_, PropertyChangeMask);
            XSync(display_, False);
        }
    }
    ~PropertyChanges() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    PropertyChanges(const PropertyChanges&) = delete;
    PropertyChanges& operator=(const PropertyChanges&) = delete;

    bool isWatching() const { return display_ != nullptr; }

    // The changes so far, of all that the X server has done for the application's own connection (synced first).
    int count() {
        JelkX11WindowHints::netWmState(widget_);
        XSync(display_, False);
        XEvent event;
        while (XCheckTypedWindowEvent(display_, window_, PropertyNotify, &event)) {
            if (event.xproperty.atom == property_) {
                ++count_;
            }
        }
        return count_;
    }

private:
    const QWidget* widget_;
    Display* display_;
    Window window_;
    Atom property_ = 0;
    int count_ = 0;
};

class DesktopWindowManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !JelkX11WindowHints::isAvailable() ||
            QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            return;
        }
        windowManager_ = new QProcess;
        windowManager_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager_->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!windowManager_->waitForStarted(10000)) {
            startFailure_ = "openbox did not start: " + windowManager_->errorString().toStdString();
            return;
        }
        const ::testing::AssertionResult announced =
            waitHandlingEvents("openbox to announce itself (_NET_SUPPORTING_WM_CHECK on the root window)", [] {
                return runToEnd(QStringLiteral("xprop"),
                                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QStringLiteral("window id"));
            });
        if (!announced) {
            startFailure_ = announced.message();
            return;
        }
        // The window manager announces itself before it has finished starting; windows mapped meanwhile wait. It
        // is ready once it has taken in a window of its own accord: it gives the window a workspace. A loaded
        // machine can take longer than these waits; the tests' own waits then still give it time, and a failing
        // one reads better beside this note.
        const auto note = [](const ::testing::AssertionResult& ready) {
            if (!ready) {
                std::fprintf(stderr, "window manager start: %s; the tests go on\n", ready.message());
            }
        };
        note(waitHandlingEvents("openbox to offer more than one workspace",
                                [] { return xdotool({QStringLiteral("get_num_desktops")}).toInt() > 1; }));
        QWidget probe;
        probe.show();
        note(waitHandlingEvents("openbox to give a probe window a workspace",
                                [&] { return JelkX11WindowHints::netWmDesktop(&probe).has_value(); }));
        if (windowManager_->state() != QProcess::Running) {
            startFailure_ = "openbox exited while it started, with code " + std::to_string(windowManager_->exitCode());
        }
    }

    static void TearDownTestSuite() {
        if (windowManager_ != nullptr) {
            windowManager_->terminate();
            windowManager_->waitForFinished(5000);
            delete windowManager_;
            windowManager_ = nullptr;
        }
    }

    void SetUp() override {
        if (windowManager_ == nullptr) {
            GTEST_SKIP() << "needs an X server (Tests/Support/UI/run-with-xvfb.sh) and openbox";
        }
        ASSERT_TRUE(startFailure_.empty()) << startFailure_;
        xdotool({QStringLiteral("set_desktop"), QStringLiteral("0")});
        fixture_ = std::make_unique<BrixStudioFixture>();
    }

    BrixStudioViewModel& vm() { return fixture_->viewModel(); }

    // Raises the simulated alert and waits until the window manager shows its panel.
    ::testing::AssertionResult showSimulatedAlert(ConnectionAlertHUDController& controller) {
        vm().triggerSimulatedAlertHUD();
        fixture_->settle();
        return waitHandlingEvents("the alert panel to be viewable",
                                  [&] { return controller.panel() != nullptr && viewable(controller.panel()); });
    }

    static QProcess* windowManager_;
    // Why the window manager is not ready; empty when it is.
    static std::string startFailure_;
    TestSupport::TemporaryHome home_;
    std::unique_ptr<BrixStudioFixture> fixture_;
};

QProcess* DesktopWindowManager::windowManager_ = nullptr;
std::string DesktopWindowManager::startFailure_;

TEST_F(DesktopWindowManager, AlertPanelIsOnEveryWorkspaceEachTimeItIsShown) {
    ConnectionAlertHUDController controller(vm());
    // An ordinary window on the first workspace, to see the switch happen.
    QWidget ordinary;
    ordinary.setWindowTitle(QStringLiteral("ordinary"));
    ordinary.resize(200, 100);
    ordinary.show();
    ASSERT_TRUE(waitHandlingEvents("the ordinary window to be viewable", [&] { return viewable(&ordinary); }));

    ASSERT_TRUE(showSimulatedAlert(controller));
    QWidget* panel = controller.panel();
    // Every desktop, as the window manager keeps it (openbox has no sticky state of its own).
    EXPECT_TRUE(waitHandlingEvents("the alert panel to be on every workspace (_NET_WM_DESKTOP 0xFFFFFFFF)",
                                   [&] { return JelkX11WindowHints::netWmDesktop(panel) == 0xFFFFFFFFu; }));

    xdotool({QStringLiteral("set_desktop"), QStringLiteral("1")});
    ASSERT_TRUE(waitHandlingEvents("the ordinary window to leave the screen on workspace 1", [&] {
        return !viewable(&ordinary);
    })) << "the workspace did not change";
    EXPECT_TRUE(viewable(panel));

    // Answered and hidden (the window manager forgets a hidden window's states), then the next prompt: still on
    // every workspace.
    vm().dismissPrompt(*vm().currentPrompt());
    fixture_->settle();
    ASSERT_TRUE(waitHandlingEvents("the answered alert panel to leave the screen", [&] { return !viewable(panel); }));
    xdotool({QStringLiteral("set_desktop"), QStringLiteral("0")});
    ASSERT_TRUE(waitHandlingEvents("the ordinary window to be viewable again on workspace 0",
                                   [&] { return viewable(&ordinary); }));
    vm().triggerSimulatedAlertHUD();
    fixture_->settle();
    ASSERT_TRUE(
        waitHandlingEvents("the alert panel of the next prompt to be viewable", [&] { return viewable(panel); }));
    EXPECT_TRUE(
        waitHandlingEvents("the alert panel of the next prompt to be on every workspace (_NET_WM_DESKTOP 0xFFFFFFFF)",
                           [&] { return JelkX11WindowHints::netWmDesktop(panel) == 0xFFFFFFFFu; }));
    xdotool({QStringLiteral("set_desktop"), QStringLiteral("2")});
    ASSERT_TRUE(waitHandlingEvents("the ordinary window to leave the screen on workspace 2",
                                   [&] { return !viewable(&ordinary); }));
    EXPECT_TRUE(viewable(panel));
}

TEST_F(DesktopWindowManager, AlertPanelMovesWhenDraggedAndADragOverAnAnswerAnswersNothing) {
    ConnectionAlertHUDController controller(vm());
    ASSERT_TRUE(showSimulatedAlert(controller));
    QWidget* panel = controller.panel();
    QWidget* allow = panel->findChild<QWidget*>(QStringLiteral("alertAllow"));
    ASSERT_NE(allow, nullptr);
    // Past the time in which a new prompt takes no answer, so that only the drag keeps the click from counting.
    const auto* view = panel->findChild<ConnectionAlertHUDView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(
        waitHandlingEvents("the alert panel's answer guard to arm", [&] { return view->answerGuard().isArmed(); }));

    const auto drag = [](QPoint from, QPoint to) {
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())});
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        xdotool({QStringLiteral("mousemove"), QString::number(from.x() + 6), QString::number(from.y() + 6)});
        xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    };
    const QPoint start = panel->pos();
    const QPoint onAllow = allow->mapToGlobal(allow->rect().center());
    drag(onAllow, onAllow + QPoint(-300, 200));
    EXPECT_TRUE(waitHandlingEvents("the alert panel to move by the drag, 300 left and 200 down",
                                   [&] { return panel->pos() == start + QPoint(-300, 200); }))
        << panel->pos().x() << "," << panel->pos().y();
    QCoreApplication::processEvents();
    EXPECT_TRUE(vm().currentPrompt().has_value()) << "a drag that ended over Allow answered the prompt";
    EXPECT_TRUE(panel->isVisible());

    // A plain click on Allow, where it is now, answers.
    const QPoint allowNow = allow->mapToGlobal(allow->rect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(allowNow.x()), QString::number(allowNow.y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(waitHandlingEvents("the click on Allow to answer the prompt",
                                   [&] { return !vm().currentPrompt().has_value(); }));
}

// Counts how often a widget turned disabled.
class DisablingCounter final : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && !static_cast<QWidget*>(watched)->isEnabled()) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

// A group grows (×101 and on, up to the largest count) in both languages: the alert's pills stay on one line inside
// the card, so the answers never move under the pointer. When the answers do move (the forensic lines opened above
// them), the answer guard arms again before a click on them counts.
TEST_F(DesktopWindowManager, AlertPillsStayOnOneLineAndMovedAnswersArmTheGuardAgain) {
    ConnectionAlertHUDController controller(vm());
    // The fullest line: the longest service, a place as long as outside data makes it, the count and the longest
    // threat.
    PendingConnectionPrompt prompt = PendingConnectionPrompt::make(
        JelkUUID::random(),
        BrixStudioFixture::flow({.host = "tm.northwind.example",
                                 .transportProtocol = BrixTransportProtocol::udp,
                                 .threatCategory = TelemetryThreatCategory::riskyPort,
                                 .cityName = "Ashburn",
                                 .providerLabel = "Amazon Technologies Inc. (us-east-1, Northern Virginia)",
                                 .serviceLabel = "QUIC/HTTP3"}),
        2, BrixFixtureClock::now(), false);
    vm().setPendingPrompts({prompt});
    fixture_->settle();
    ASSERT_TRUE(waitHandlingEvents("the alert panel to be viewable",
                                   [&] { return controller.panel() != nullptr && viewable(controller.panel()); }));
    QWidget* panel = controller.panel();
    const auto* view = panel->findChild<ConnectionAlertHUDView*>();
    ASSERT_NE(view, nullptr);
    const auto named = [&](const char* name) { return panel->findChild<QWidget*>(QString::fromLatin1(name)); };
    QWidget* allow = named("alertAllow");
    QWidget* deny = named("alertDeny");
    QWidget* destination = named("alertDestination");
    QWidget* count = named("alertCountPill");
    ASSERT_TRUE(allow && deny && destination && count);
    ASSERT_TRUE(waitHandlingEvents("the answer guard to arm", [&] { return view->answerGuard().isArmed(); }));
    const auto at = [&](QWidget* widget) { return widget->mapTo(panel, QPoint(0, 0)); };
    const QPoint allowAt = at(allow);
    const QPoint denyAt = at(deny);

    for (const JelkLanguage language : {JelkLanguage::en, JelkLanguage::tr}) {
        vm().setLanguage(language);
        for (const std::int64_t flows : {std::int64_t{2}, std::int64_t{100}, std::int64_t{101}, std::int64_t{1'000'000},
                                         std::numeric_limits<std::int64_t>::max()}) {
            SCOPED_TRACE(language.rawValue() + " ×" + std::to_string(flows));
            prompt.batchedFlowCount = flows;
            vm().setPendingPrompts({prompt});
            fixture_->settle();
            for (int round = 0; round < 3; ++round) {
                QCoreApplication::sendPostedEvents();
            }
            EXPECT_TRUE(count->isVisible());
            EXPECT_GE(count->width(), count->sizeHint().width()) << "the count is cut";
            for (const char* name : {"alertServicePill", "alertLocationPill", "alertThreatPill"}) {
                QWidget* pill = named(name);
                EXPECT_EQ(pill->y(), count->y()) << name << " is not on the count's line";
                EXPECT_LE(pill->geometry().right(), destination->contentsRect().right()) << name;
            }
            EXPECT_EQ(at(allow), allowAt);
            EXPECT_EQ(at(deny), denyAt);
            EXPECT_TRUE(view->answerGuard().isArmed());
        }
    }

    // The user opens the forensic lines: the answers move down, and are taken back until the guard arms again.
    DisablingCounter disabling;
    allow->installEventFilter(&disabling);
    QWidget* forensics = named("alertForensicsButton");
    const QPoint onForensics = forensics->mapToGlobal(forensics->rect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(onForensics.x()), QString::number(onForensics.y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitHandlingEvents("the answers to move down", [&] { return at(allow).y() > allowAt.y(); }));
    EXPECT_GE(disabling.count, 1) << "the answers moved under the pointer and stayed armed";
    ASSERT_TRUE(waitHandlingEvents("the answer guard to arm again", [&] { return allow->isEnabled(); }));
    const QPoint onAllow = allow->mapToGlobal(allow->rect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(onAllow.x()), QString::number(onAllow.y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(waitHandlingEvents("the click on Allow, where it now is, to answer",
                                   [&] { return !vm().currentPrompt().has_value(); }));
    allow->removeEventFilter(&disabling);
}

// A program that connects for one second every two and a half seconds, each time from a new process (a script that
// runs curl in a loop), captured every two seconds for thirty seconds: one alert stays on screen with one id, shows
// the process that connected last, and its answers are never taken back. The captures run by hand on the fixture's
// clock, and the program's processes start and end on the same timetable; what is captured are real processes'
// real connections.
TEST_F(DesktopWindowManager, AProgramThatConnectsInBurstsKeepsOneAlertOnScreen) {
    TestSupport::ConnectingChildren program;
    if (const std::string why = program.unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    fixture_ = std::make_unique<BrixStudioFixture>(BrixStudioFixture::Options{
        .policy = {}, .auditEvents = {}, .adjust = [&](BrixStudioEnvironment& e) { program.captureInto(e); }});
    BrixSettings settings = vm().settings();
    settings.operationMode = FirewallOperationMode::alert;
    settings.autoAllowLoopback = false;
    vm().setSettings(settings);
    ConnectionAlertHUDController controller(vm());
    const jelk::TimePoint start = BrixFixtureClock::now();
    const struct ClockBack {
        jelk::TimePoint at;
        ~ClockBack() { BrixFixtureClock::set(at); }
    } clockBack{start};
    std::optional<JelkUUID> asked;
    std::set<std::int32_t> shownPids;
    QWidget* panel = nullptr;
    QWidget* allow = nullptr;
    QLabel* pid = nullptr;
    DisablingCounter disabling;
    pid_t burst = -1;
    using namespace std::chrono_literals;
    for (std::chrono::milliseconds at = 0ms; at <= 30s; at += 500ms) {
        if (at % 2500ms == 1000ms) {
            program.end(burst);
        }
        if (at % 2500ms == 0ms) {
            burst = program.start();
        }
        if (at % 2s != 0ms) {
            continue;
        }
        SCOPED_TRACE("capture at " + std::to_string(at.count()) + " ms");
        BrixFixtureClock::set(start + at);
        vm().refreshLiveSnapshot();
        fixture_->settle();
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
        }
        const std::optional<PendingConnectionPrompt> shown = vm().currentPrompt();
        ASSERT_TRUE(shown.has_value()) << "the alert left";
        if (!asked) {
            asked = shown->id;
            ASSERT_TRUE(waitHandlingEvents("the alert panel to be viewable", [&] {
                return controller.panel() != nullptr && viewable(controller.panel());
            }));
            panel = controller.panel();
            allow = panel->findChild<QWidget*>(QStringLiteral("alertAllow"));
            pid = panel->findChild<QLabel*>(QStringLiteral("alertPID"));
            ASSERT_TRUE(allow && pid);
            ASSERT_TRUE(waitHandlingEvents("the answers to be armed", [&] { return allow->isEnabled(); }));
            allow->installEventFilter(&disabling);
        }
        EXPECT_EQ(shown->id, *asked);
        EXPECT_EQ(vm().pendingPrompts().size(), 1u);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(pid->text(), QStringLiteral("PID %1").arg(shown->flow.pid));
        shownPids.insert(shown->flow.pid);
    }
    EXPECT_TRUE(viewable(panel));
    EXPECT_GE(shownPids.size(), 4u) << "the alert did not follow the program's new processes";
    EXPECT_EQ(disabling.count, 0) << "the answers were taken back while the alert asked the same question";
    EXPECT_TRUE(allow->isEnabled());
    allow->removeEventFilter(&disabling);
}

// The notice that another program holds the bus name opens as a window of this program (the studio, opening at the
// same start) is shown and activated: the notice comes in front of that window and takes the keyboard, so that what
// is typed next is not the studio's, and Return or Escape closes the notice.
TEST_F(DesktopWindowManager, ANoticeComesToTheFrontWithTheKeyboard) {
    QWidget typing;
    typing.setWindowTitle(QStringLiteral("typing"));
    auto* field = new QLineEdit(&typing);
    (new QVBoxLayout(&typing))->addWidget(field);
    // Large enough to cover the notice wherever the window manager puts it.
    typing.setGeometry(QRect(QPoint(0, 0), QSize(1900, 1000)));
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        // As at a start: the studio is shown and activated, and the notice shown, before the window manager has
        // seen either.
        typing.show();
        typing.activateWindow();
        field->setFocus();
        field->clear();
        QPointer<QMessageBox> notice = harbrixShowForeignOwnerNotice("Another program holds Harbrix's name.");
        ASSERT_TRUE(waitHandlingEvents("the notice to be viewable", [&] { return notice && viewable(notice); }));
        EXPECT_TRUE(waitHandlingEvents("the notice to be stacked above the typing window", [&] {
            return notice && stackedAbove(notice, &typing);
        })) << "the notice stayed behind";
        ASSERT_TRUE(waitHandlingEvents("the notice to hold the keyboard", [&] {
            return notice && notice->isActiveWindow() &&
                   xdotool({QStringLiteral("getactivewindow")}).toULongLong() == notice->winId();
        }));
        xdotool({QStringLiteral("type"), QStringLiteral("abc")});
        QCoreApplication::processEvents();
        xdotool({QStringLiteral("key"), QString::fromLatin1(key)});
        EXPECT_TRUE(waitHandlingEvents("the key to close the notice", [&] { return notice.isNull(); }));
        EXPECT_EQ(field->text(), QString()) << "typed into the window beneath the notice";
        delete notice.data();
    }
}

// A start that finds another program on the bus name and was handed a link: the link's question comes only once the
// notice is closed. Asked at once, it lay beneath the notice (raised once the window manager had taken it in) and
// held the keyboard, so that Return, meant for the notice, answered the unseen question. Now Return closes the
// notice, and the question then comes with the keyboard.
TEST_F(DesktopWindowManager, ALinkQuestionIsAskedOnlyOnceTheNoticeIsClosed) {
    fixture_ = std::make_unique<BrixStudioFixture>(BrixStudioFixture::Options{
        .adjust = [](BrixStudioEnvironment& environment) { environment.ask = brixQtQuestion; }});
    const auto question = []() -> QMessageBox* {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box != nullptr && box->isVisible() && box->text().startsWith(QStringLiteral("Switch Harbrix to"))) {
                return box;
            }
        }
        return nullptr;
    };
    QPointer<QMessageBox> notice = harbrixShowForeignOwnerNotice("Another program holds Harbrix's name.", [this] {
        vm().handleURLCommand(BrixURLCommand::setMode(FirewallOperationMode::silentAllow));
    });
    ASSERT_TRUE(waitHandlingEvents("the notice to be viewable", [&] { return notice && viewable(notice); }));
    EXPECT_EQ(question(), nullptr) << "a question was asked while the notice was open";
    EXPECT_FALSE(vm().openLinkQuestion().has_value());

    // The notice holds the keyboard: Return closes it, and answers nothing.
    ASSERT_TRUE(
        waitHandlingEvents("the notice to hold the keyboard", [&] { return notice && notice->isActiveWindow(); }));
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitHandlingEvents("the notice to be gone", [&] { return notice.isNull(); }));
    EXPECT_EQ(vm().settings().operationMode, FirewallOperationMode::alert);

    // The question follows, in front and with the keyboard.
    ASSERT_TRUE(waitHandlingEvents("the link's question to be viewable and hold the keyboard", [&] {
        return question() != nullptr && viewable(question()) && question()->isActiveWindow();
    }));
    xdotool({QStringLiteral("key"), QStringLiteral("alt+y")});
    EXPECT_TRUE(waitHandlingEvents("the answer Yes to switch to Silent Allow", [&] {
        return vm().settings().operationMode == FirewallOperationMode::silentAllow;
    }));
}

// Under this window manager no compositing manager runs: the alert panel is the card alone, with no band of
// would-be shadow (drawn black) around it over the windows beneath, and its card still 18 pixels from the corner.
TEST_F(DesktopWindowManager, WithoutACompositingManagerTheAlertPanelIsTheCardAlone) {
    ASSERT_FALSE(JelkX11WindowHints::hasCompositingManager());
    ConnectionAlertHUDController controller(vm());
    ASSERT_TRUE(showSimulatedAlert(controller));
    QWidget* panel = controller.panel();
    EXPECT_FALSE(panel->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(controller.cardMargins(), QMargins());
    EXPECT_EQ(panel->size(), alertHUDPanelSize);
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), QString::number(panel->winId())});
    EXPECT_TRUE(geometry.contains(QStringLiteral("Geometry: 454x422"))) << geometry.toStdString();
    const QRect area = panel->screen()->availableGeometry();
    EXPECT_TRUE(waitHandlingEvents("the alert panel to sit at the top right corner",
                                   [&] {
                                       return panel->frameGeometry().topRight() ==
                                              area.topRight() + QPoint(-alertHUDPanelMargin, alertHUDPanelMargin);
                                   }))
        << panel->frameGeometry().x() << "," << panel->frameGeometry().y();
    // The corners are cut to the card's round shape.
    EXPECT_FALSE(panel->mask().isEmpty());
    EXPECT_FALSE(panel->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(panel->mask().contains(QPoint(alertHUDPanelSize.width() / 2, alertHUDPanelSize.height() - 1)));
}

TEST_F(DesktopWindowManager, StudioLeavesTheTaskbarWhileTheSettingIsOnAndComesBackMaximised) {
    BrixStudioWindowController controller(vm());
    controller.bringToFront();
    QMainWindow* window = controller.window();
    ASSERT_TRUE(waitHandlingEvents("the studio window to be viewable", [&] { return viewable(window); }));
    EXPECT_FALSE(hasState(window, "_NET_WM_STATE_SKIP_TASKBAR"));

    // On while the window is on screen: the window manager is asked at once.
    vm().updateSettings([](BrixSettings& settings) { settings.hideDockIcon = true; });
    EXPECT_TRUE(waitHandlingEvents(
        "the studio window to be out of the taskbar and pager (_NET_WM_STATE_SKIP_TASKBAR, _SKIP_PAGER)", [&] {
            return hasState(window, "_NET_WM_STATE_SKIP_TASKBAR") && hasState(window, "_NET_WM_STATE_SKIP_PAGER");
        }));
    // Closed and opened again (the window manager forgets a hidden window's states): still out of the taskbar.
    window->close();
    ASSERT_TRUE(waitHandlingEvents("the closed studio window to leave the screen", [&] { return !viewable(window); }));
    controller.bringToFront();
    ASSERT_TRUE(waitHandlingEvents("the studio window to be viewable again", [&] { return viewable(window); }));
    EXPECT_TRUE(waitHandlingEvents("the reopened studio window to be out of the taskbar (_NET_WM_STATE_SKIP_TASKBAR)",
                                   [&] { return hasState(window, "_NET_WM_STATE_SKIP_TASKBAR"); }));
    // Off again.
    vm().updateSettings([](BrixSettings& settings) { settings.hideDockIcon = false; });
    EXPECT_TRUE(waitHandlingEvents("the studio window to be back in the taskbar and pager", [&] {
        return !hasState(window, "_NET_WM_STATE_SKIP_TASKBAR") && !hasState(window, "_NET_WM_STATE_SKIP_PAGER");
    }));

    // Maximised, minimised, brought back by the studio's own paths: maximised still.
    window->showMaximized();
    ASSERT_TRUE(waitHandlingEvents("the studio window to be maximised (_NET_WM_STATE_MAXIMIZED_VERT and _HORZ)", [&] {
        return hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT") && hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
    }));
    ASSERT_TRUE(minimise(window));
    controller.toggle();
    if (!waitHandlingEvents(
            "the tray toggle to bring the minimised studio window back", [&] { return viewable(window); }, 3000)) {
        // Likewise for the way back (seen after an iconify that had to be asked twice): the studio's own path once
        // more.
        controller.bringToFront();
    }
    ASSERT_TRUE(waitHandlingEvents("the studio window to be viewable after it was minimised",
                                   [&] { return viewable(window); }));
    EXPECT_TRUE(window->windowState().testFlag(Qt::WindowMaximized));
    EXPECT_TRUE(
        waitHandlingEvents("the restored studio window to be maximised (_NET_WM_STATE_MAXIMIZED_VERT and _HORZ)", [&] {
            return hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT") && hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
        }));
}

// A minimised window is still the window manager's: what its states hold is for the window manager to write, and a
// write of the application's own, from what it read a moment before, can undo a change made in between (a restored
// maximised studio was left without its maximised states, for good). The window manager is held still while the
// studio brings the window back, so that any write of the property in that time is the application's.
TEST_F(DesktopWindowManager, BringingBackAMinimisedStudioLeavesItsStatesToTheWindowManager) {
    BrixStudioWindowController controller(vm());
    controller.bringToFront();
    QMainWindow* window = controller.window();
    ASSERT_TRUE(waitHandlingEvents("the studio window to be viewable", [&] { return viewable(window); }));
    vm().updateSettings([](BrixSettings& settings) { settings.hideDockIcon = true; });
    window->showMaximized();
    ASSERT_TRUE(waitHandlingEvents("the studio window to be maximised and out of the taskbar", [&] {
        return hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT") && hasState(window, "_NET_WM_STATE_SKIP_TASKBAR");
    }));
    ASSERT_TRUE(minimise(window));

    PropertyChanges changes(window, "_NET_WM_STATE");
    ASSERT_TRUE(changes.isWatching());
    const auto windowManager = static_cast<pid_t>(windowManager_->processId());
    ASSERT_EQ(::kill(windowManager, SIGSTOP), 0);
    controller.bringToFront();
    QCoreApplication::processEvents();
    const int written = changes.count();
    ::kill(windowManager, SIGCONT);
    EXPECT_EQ(written, 0);

    ASSERT_TRUE(waitHandlingEvents("the studio window to be viewable after it was minimised",
                                   [&] { return viewable(window); }));
    EXPECT_TRUE(waitHandlingEvents("the restored studio window to be maximised and still out of the taskbar", [&] {
        return hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT") && hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ") &&
               hasState(window, "_NET_WM_STATE_SKIP_TASKBAR");
    }));
}

} // namespace
