// The real application under Xvfb, in a home of its own, driven from outside the way a user and the command-line
// tool drive it: keys through the X server, the mode through `harbrix`, links through a second start, SIGTERM.
// The tray host is played by this program: it owns the session bus's status-notifier watcher, so the
// application's tray item registers here and its tooltip can be read back over the bus.

#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "TestSupport/TemporaryHome.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs a program to its end and gives its standard output.
QString runToEnd(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    if (exitCode != nullptr) {
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Waits, handling events, until `condition` holds; false when it did not within `limitMs`.
bool waitFor(const std::function<bool()>& condition, int limitMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

QString policyStatus() {
    return runToEnd(QStringLiteral(HARBRIX_CLI_PATH), {QStringLiteral("status")});
}

bool studioWindowShown() {
    return !runToEnd(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^Harbrix .* by Quillmoss$")})
                .trimmed()
                .isEmpty();
}

void pressKeys(const QString& keys) {
    runToEnd(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

// A minimal tray host: the watcher that status-notifier items register with.
class FakeStatusNotifierWatcher final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool start() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                      QDBusConnection::ExportAllSignals) &&
               bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    ~FakeStatusNotifierWatcher() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }
    // The bus name of the item that registered last.
    QString lastItemService;

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        lastItemService = service.startsWith(QLatin1Char('/')) ? message().service() : service;
        items_ << lastItemService;
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QStringList items_;
};

// The item's tooltip title, read over the bus; empty when it cannot be read.
QString trayToolTip(const QString& service) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    const QDBusArgument tip = reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString iconName;
    QString title;
    QString description;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    while (!tip.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        tip.beginStructure();
        tip >> width >> height >> bytes;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> description;
    tip.endStructure();
    return title;
}

class HarbrixAppXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) {
            GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        }
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "no X server (run under xvfb-run)";
        }
    }

    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            app_.kill();
            app_.waitForFinished(5000);
        }
    }

    void startApp(const QStringList& arguments = {}) {
        app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app_.start(QStringLiteral(HARBRIX_APP_PATH), arguments);
        ASSERT_TRUE(app_.waitForStarted(10000));
    }

    // SIGTERM, then the exit code of a normal exit (-1 for a crash or no exit).
    int terminateApp() {
        ::kill(static_cast<pid_t>(app_.processId()), SIGTERM);
        if (!app_.waitForFinished(15000)) {
            return -1;
        }
        return app_.exitStatus() == QProcess::NormalExit ? app_.exitCode() : -1;
    }

    TestSupport::TemporaryHome home_;
    QProcess app_;
};

TEST_F(HarbrixAppXvfb, WithoutTrayHostTheStudioShowsHotKeyAndLinksDriveThePolicyAndSigtermEndsCleanly) {
    startApp();
    ASSERT_TRUE(waitFor(studioWindowShown)) << "the studio window never appeared";
    ASSERT_TRUE(policyStatus().contains(QStringLiteral("mode=alert")));
    // The running application, for the gallery (build/gallery, next to the rendered pages).
    const QString gallery = QFileInfo(QStringLiteral(HARBRIX_GALLERY_PATH)).absolutePath() + "/../../gallery";
    QDir().mkpath(gallery);
    QThread::msleep(500); // let the window paint
    runToEnd(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                        gallery + QStringLiteral("/app-running-xvfb.png")});

    pressKeys(QStringLiteral("ctrl+alt+l"));
    EXPECT_TRUE(waitFor([] { return policyStatus().contains(QStringLiteral("mode=lockdown")); })) << policyStatus().toStdString();
    pressKeys(QStringLiteral("ctrl+alt+l"));
    EXPECT_TRUE(waitFor([] { return policyStatus().contains(QStringLiteral("mode=alert")); })) << policyStatus().toStdString();

    // A second start hands its link to the first and ends at once. Any program can open a link, so one that
    // changes the policy waits for the user's yes in a question of the first.
    int secondExit = -2;
    runToEnd(QStringLiteral(HARBRIX_APP_PATH), {QStringLiteral("harbrix://mode/silentAllow")}, &secondExit);
    EXPECT_EQ(secondExit, 0);
    QString question;
    ASSERT_TRUE(waitFor([&] {
        question = runToEnd(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                        QStringLiteral("--name"), QStringLiteral("^Harbrix$")})
                       .trimmed()
                       .section(QLatin1Char('\n'), 0, 0);
        return !question.isEmpty();
    })) << "the link's question never appeared";
    EXPECT_TRUE(policyStatus().contains(QStringLiteral("mode=alert"))) << policyStatus().toStdString();
    runToEnd(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), question});
    pressKeys(QStringLiteral("alt+y"));
    EXPECT_TRUE(waitFor([] { return policyStatus().contains(QStringLiteral("mode=silentAllow")); }))
        << policyStatus().toStdString();
    EXPECT_EQ(app_.state(), QProcess::Running);

    EXPECT_EQ(terminateApp(), 0);
    // The bus name is free again: the hot key is released with it, and a new start owns the name.
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.quillmoss.Harbrix")).value());
}

TEST_F(HarbrixAppXvfb, TrayItemFollowsTheCommandLineToolAndMenuBarOnlyStartShowsNoStudio) {
    {
        BrixStoreService store;
        ASSERT_FALSE(store.updateSettings([](BrixSettings& settings) { settings.startInMenuBarOnly = true; }));
    }
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    startApp();
    ASSERT_TRUE(waitFor([&] { return !watcher.lastItemService.isEmpty(); })) << "the tray item never registered";
    const QString item = watcher.lastItemService;
    ASSERT_TRUE(waitFor([&] { return trayToolTip(item).startsWith(QStringLiteral("Harbrix · Alert Mode · ")); }))
        << trayToolTip(item).toStdString();
    EXPECT_FALSE(studioWindowShown());

    QElapsedTimer sinceCommand;
    int exitCode = -2;
    runToEnd(QStringLiteral(HARBRIX_CLI_PATH), {QStringLiteral("mode"), QStringLiteral("silentDeny")}, &exitCode);
    sinceCommand.start();
    ASSERT_EQ(exitCode, 0);
    // No timed assertion (the machine may be busy); the time it took is printed.
    ASSERT_TRUE(waitFor([&] { return trayToolTip(item).startsWith(QStringLiteral("Harbrix · Silent Deny · ")); }))
        << trayToolTip(item).toStdString();
    std::printf("tray tooltip followed `harbrix mode silentDeny` after %lld ms\n",
                static_cast<long long>(sinceCommand.elapsed()));

    EXPECT_EQ(terminateApp(), 0);
}

// The alert panel stands at the top right of the screen under the pointer and leaves the keyboard where it was.
TEST_F(HarbrixAppXvfb, SimulatedAlertShowsThePanelTopRightWithoutTakingFocus) {
    startApp();
    ASSERT_TRUE(waitFor(studioWindowShown)) << "the studio window never appeared";
    runToEnd(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("200")});
    const QString studio =
        runToEnd(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^Harbrix .* by Quillmoss$")})
            .trimmed()
            .section(QLatin1Char('\n'), 0, 0);
    runToEnd(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), studio});
    const QString focusedBefore = runToEnd(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed();

    int exitCode = -2;
    runToEnd(QStringLiteral(HARBRIX_APP_PATH), {QStringLiteral("harbrix://simulate-alert")}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    QString panel;
    ASSERT_TRUE(waitFor([&] {
        panel = runToEnd(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--name"), QStringLiteral("^Harbrix$")})
                    .trimmed();
        return !panel.isEmpty();
    })) << "the alert panel never appeared";
    panel = panel.section(QLatin1Char('\n'), 0, 0);

    const QString geometry =
        runToEnd(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), panel});
    const QString screen = runToEnd(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}).trimmed();
    const auto field = [&](const char* name) {
        for (const QString& line : geometry.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String(name) + QLatin1Char('='))) {
                return line.section(QLatin1Char('='), 1).toInt();
            }
        }
        return -1;
    };
    const int screenWidth = screen.section(QLatin1Char(' '), 0, 0).toInt();
    // The panel holds the 454-point card and its drop shadow around it; the card stands 18 points from the corner.
    const QMargins shadow = ConnectionAlertHUDShadowFrame::margins();
    EXPECT_EQ(field("WIDTH"), 454 + shadow.left() + shadow.right()) << geometry.toStdString();
    EXPECT_EQ(field("X") + shadow.left(), screenWidth - 454 - 18)
        << geometry.toStdString() << " screen " << screen.toStdString();
    EXPECT_EQ(field("Y") + shadow.top(), 18) << geometry.toStdString();
    EXPECT_EQ(runToEnd(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed(), focusedBefore);

    EXPECT_EQ(terminateApp(), 0);
}

} // namespace

#include "HarbrixAppXvfbTests.moc"
