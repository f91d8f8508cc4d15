// The real application under Xvfb, in a home of its own, driven from outside the way a user and the command-line
// tool drive it: keys through the X server, the mode through `harbrix`, links through a second start, SIGTERM.
// The tray host is played by this program: it owns the session bus's status-notifier watcher, so the
// application's tray item registers here and its tooltip can be read back over the bus.

#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/UI/Platform/JelkX11WindowHints.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/TemporaryHome.h"
#include "UI/EventWaiting.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs a program to its end and gives its standard output; the exit code is -1 for a program that crashed or had not
// ended after a minute.
QString runToEnd(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(program, arguments);
    const bool ended = process.waitForFinished(60000);
    if (exitCode != nullptr) {
        *exitCode = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Waits, handling events, until `condition` holds; a failure says what was awaited and for how long. Polled every
// 50 ms: most conditions here run another program (xdotool, the command-line tool).
::testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& condition) {
    return TestSupport::waitHandlingEvents(what, condition, 30000, 50);
}

QString policyStatus() {
    return runToEnd(QStringLiteral(HARBRIX_CLI_PATH), {QStringLiteral("status")});
}

bool studioWindowShown() {
    return !runToEnd(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("^Harbrix .* by Quillmoss$")})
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
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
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

// The item's menu as a status-notifier host reads it over the bus (without announcing that it opens it): each entry's
// label, "-" for a divider, with "[x]" before a checked one.
QStringList trayMenuEntries(const QString& service) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage pathReply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
    if (pathReply.type() != QDBusMessage::ReplyMessage || pathReply.arguments().isEmpty()) {
        return {};
    }
    const QString menuPath =
        pathReply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    QDBusMessage layoutCall = QDBusMessage::createMethodCall(
        service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    layoutCall << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(layoutCall, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
        return {};
    }
    const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
    int id = 0;
    QVariantMap properties;
    QVariantList children;
    root.beginStructure();
    root >> id >> properties >> children;
    root.endStructure();
    QStringList entries;
    for (QVariant child : children) {
        if (child.canConvert<QDBusVariant>()) {
            child = child.value<QDBusVariant>().variant();
        }
        const QDBusArgument item = child.value<QDBusArgument>();
        QVariantMap itemProperties;
        QVariantList grandChildren;
        item.beginStructure();
        item >> id >> itemProperties >> grandChildren;
        item.endStructure();
        if (itemProperties.value(QStringLiteral("type")).toString() == QStringLiteral("separator")) {
            entries << QStringLiteral("-");
            continue;
        }
        const bool checked = itemProperties.value(QStringLiteral("toggle-state")).toInt() == 1;
        entries << (checked ? QStringLiteral("[x] ") : QString()) +
                       itemProperties.value(QStringLiteral("label")).toString();
    }
    return entries;
}

class HarbrixAppXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) {
            GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        }
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "no X server (run under Tests/Support/UI/run-with-xvfb.sh)";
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
    ASSERT_TRUE(waitFor("the studio window to be shown", studioWindowShown));
    ASSERT_TRUE(policyStatus().contains(QStringLiteral("mode=alert")));
    // The running application, for the gallery (build/gallery, next to the rendered pages).
    const QString gallery = QFileInfo(QStringLiteral(HARBRIX_GALLERY_PATH)).absolutePath() + "/../../gallery";
    QDir().mkpath(gallery);
    // Taken (where ImageMagick's `import` is installed) again until the studio has painted something: a picture of one
    // colour is the screen before that.
    if (!QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty()) {
        const QString picture = gallery + QStringLiteral("/app-running-xvfb.png");
        EXPECT_TRUE(waitFor("the screen picture to show the painted studio (not one colour)", [&] {
            runToEnd(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), picture});
            const QImage image(picture);
            return !image.isNull() && image.pixel(0, 0) != image.pixel(image.width() / 2, image.height() / 2);
        }));
    }

    pressKeys(QStringLiteral("ctrl+alt+l"));
    EXPECT_TRUE(waitFor("`harbrix status` to say mode=lockdown", [] {
        return policyStatus().contains(QStringLiteral("mode=lockdown"));
    })) << policyStatus().toStdString();
    pressKeys(QStringLiteral("ctrl+alt+l"));
    EXPECT_TRUE(waitFor("`harbrix status` to say mode=alert", [] {
        return policyStatus().contains(QStringLiteral("mode=alert"));
    })) << policyStatus().toStdString();

    // A second start hands its link to the first and ends at once. Any program can open a link, so one that
    // changes the policy waits for the user's yes in a question of the first.
    int secondExit = -2;
    runToEnd(QStringLiteral(HARBRIX_APP_PATH), {QStringLiteral("harbrix://mode/silentAllow")}, &secondExit);
    EXPECT_EQ(secondExit, 0);
    QString question;
    ASSERT_TRUE(waitFor("the link's question window (titled \"Harbrix\") to be shown", [&] {
        question = runToEnd(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                        QStringLiteral("--name"), QStringLiteral("^Harbrix$")})
                       .trimmed()
                       .section(QLatin1Char('\n'), 0, 0);
        return !question.isEmpty();
    }));
    EXPECT_TRUE(policyStatus().contains(QStringLiteral("mode=alert"))) << policyStatus().toStdString();
    runToEnd(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), question});
    pressKeys(QStringLiteral("alt+y"));
    EXPECT_TRUE(waitFor("`harbrix status` to say mode=silentAllow", [] {
        return policyStatus().contains(QStringLiteral("mode=silentAllow"));
    })) << policyStatus().toStdString();
    EXPECT_EQ(app_.state(), QProcess::Running);

    EXPECT_EQ(terminateApp(), 0);
    // The bus name is free again: the hot key is released with it, and a new start owns the name.
    EXPECT_FALSE(QDBusConnection::sessionBus()
                     .interface()
                     ->isServiceRegistered(QStringLiteral("com.quillmoss.Harbrix"))
                     .value());
}

TEST_F(HarbrixAppXvfb, TrayItemFollowsTheCommandLineToolAndMenuBarOnlyStartShowsNoStudio) {
    {
        BrixStoreService store;
        ASSERT_FALSE(store.updateSettings([](BrixSettings& settings) { settings.startInMenuBarOnly = true; }));
    }
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    startApp();
    ASSERT_TRUE(
        waitFor("the tray item to register with the watcher", [&] { return !watcher.lastItemService.isEmpty(); }));
    const QString item = watcher.lastItemService;
    ASSERT_TRUE(waitFor("the tray tooltip to start with \"Harbrix · Alert Mode · \"", [&] {
        return trayToolTip(item).startsWith(QStringLiteral("Harbrix · Alert Mode · "));
    })) << trayToolTip(item).toStdString();
    EXPECT_FALSE(studioWindowShown());

    QElapsedTimer sinceCommand;
    int exitCode = -2;
    runToEnd(QStringLiteral(HARBRIX_CLI_PATH), {QStringLiteral("mode"), QStringLiteral("silentDeny")}, &exitCode);
    sinceCommand.start();
    ASSERT_EQ(exitCode, 0);
    // No timed assertion (the machine may be busy); the time it took is printed.
    ASSERT_TRUE(waitFor("the tray tooltip to start with \"Harbrix · Silent Deny · \"", [&] {
        return trayToolTip(item).startsWith(QStringLiteral("Harbrix · Silent Deny · "));
    })) << trayToolTip(item).toStdString();
    std::printf("tray tooltip followed `harbrix mode silentDeny` after %lld ms\n",
                static_cast<long long>(sinceCommand.elapsed()));

    EXPECT_EQ(terminateApp(), 0);
}

// What a status-notifier host holds: a whole menu from the start, whose check mark follows a mode set by the
// command-line tool, and a tooltip that shows a profile's name as written.
TEST_F(HarbrixAppXvfb, TrayMenuIsWholeFromTheStartAndTheTooltipIsPlainText) {
    {
        BrixStoreService store;
        const BrixPolicySnapshot policy = store.currentSnapshot();
        ASSERT_FALSE(policy.profiles.empty());
        FirewallProfile active = policy.profiles.front();
        for (const FirewallProfile& profile : policy.profiles) {
            if (profile.id == policy.settings.activeProfileID) {
                active = profile;
            }
        }
        active.name = "Home & Work";
        ASSERT_FALSE(store.upsertProfile(active));
        ASSERT_FALSE(store.updateSettings([&](BrixSettings& settings) {
            settings.startInMenuBarOnly = true;
            settings.activeProfileID = active.id;
        }));
    }
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    startApp();
    ASSERT_TRUE(
        waitFor("the tray item to register with the watcher", [&] { return !watcher.lastItemService.isEmpty(); }));
    const QString item = watcher.lastItemService;
    ASSERT_TRUE(waitFor("the tray tooltip to be readable", [&] { return !trayToolTip(item).isEmpty(); }));
    EXPECT_EQ(trayToolTip(item).toStdString(), "Harbrix · Alert Mode · Home & Work");

    const QStringList expected{
        "Open Harbrix Studio",     "-",           "[x] Alert Mode", "Silent Allow", "Silent Deny", "Lockdown", "-",
        "Test Floating Alert HUD", "Quit Harbrix"};
    EXPECT_TRUE(waitFor("the tray menu to hold the expected entries", [&] {
        return trayMenuEntries(item) == expected;
    })) << trayMenuEntries(item).join(" | ").toStdString();

    int exitCode = -2;
    runToEnd(QStringLiteral(HARBRIX_CLI_PATH), {QStringLiteral("mode"), QStringLiteral("lockdown")}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    EXPECT_TRUE(waitFor("the tray menu to check Lockdown", [&] {
        return trayMenuEntries(item).contains(QStringLiteral("[x] Lockdown"));
    })) << trayMenuEntries(item).join(" | ").toStdString();
    EXPECT_FALSE(trayMenuEntries(item).contains(QStringLiteral("[x] Alert Mode")));

    EXPECT_EQ(terminateApp(), 0);
}

// The alert panel stands at the top right of the screen under the pointer and leaves the keyboard where it was.
TEST_F(HarbrixAppXvfb, SimulatedAlertShowsThePanelTopRightWithoutTakingFocus) {
    startApp();
    ASSERT_TRUE(waitFor("the studio window to be shown", studioWindowShown));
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
    ASSERT_TRUE(waitFor("the alert panel (titled \"Harbrix\") to be shown", [&] {
        panel = runToEnd(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--name"), QStringLiteral("^Harbrix$")})
                    .trimmed();
        return !panel.isEmpty();
    }));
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
    // The panel holds the 454-point card, and its drop shadow around it where a compositing manager runs (this
    // X server has none unless one was started); the card stands 18 points from the corner.
    const QMargins shadow =
        JelkX11WindowHints::hasCompositingManager() ? ConnectionAlertHUDShadowFrame::margins() : QMargins();
    EXPECT_EQ(field("WIDTH"), 454 + shadow.left() + shadow.right()) << geometry.toStdString();
    EXPECT_EQ(field("X") + shadow.left(), screenWidth - 454 - 18)
        << geometry.toStdString() << " screen " << screen.toStdString();
    EXPECT_EQ(field("Y") + shadow.top(), 18) << geometry.toStdString();
    EXPECT_EQ(runToEnd(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed(), focusedBefore);

    EXPECT_EQ(terminateApp(), 0);
}

// The visible windows titled like a question of a link.
QStringList questionWindows() {
    return runToEnd(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--name"), QStringLiteral("^Harbrix$")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QDBusMessage openURLsCall(const QStringList& urls) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("com.quillmoss.Harbrix"), QStringLiteral("/com/quillmoss/Harbrix"),
        QStringLiteral("com.quillmoss.Harbrix"), QStringLiteral("OpenURLs"));
    call << urls;
    return call;
}

// A hostile program floods the running application with links while one of their questions is open: the
// application stays up, answers every call at once, shows one question, and still ends on SIGTERM.
TEST_F(HarbrixAppXvfb, FloodsOfLinksLeaveOneQuestionAndASecondStartEndsAtOnce) {
    startApp();
    ASSERT_TRUE(waitFor("the studio window to be shown", studioWindowShown));
    QDBusConnection bus = QDBusConnection::sessionBus();
    struct Burst {
        const char* name;
        int calls;
        int urlsPerCall;
        const char* url;
    };
    const Burst bursts[] = {
        {"2,000 calls without waiting", 2000, 1, "harbrix://mode/silent-allow"},
        {"one call with 10,000 links", 1, 10000, "harbrix://mode/silent-deny"},
    };
    for (const Burst& burst : bursts) {
        SCOPED_TRACE(burst.name);
        const QStringList urls(burst.urlsPerCall, QString::fromLatin1(burst.url));
        for (int call = 0; call < burst.calls; ++call) {
            bus.call(openURLsCall(urls), QDBus::NoBlock);
        }
        // A call after the burst is answered once the burst is read, never after a question.
        QElapsedTimer answered;
        answered.start();
        const QDBusMessage probe = bus.call(openURLsCall({}), QDBus::Block, 30000);
        EXPECT_EQ(probe.type(), QDBusMessage::ReplyMessage) << probe.errorMessage().toStdString();
        std::printf("%s: the next call was answered after %lld ms\n", burst.name,
                    static_cast<long long>(answered.elapsed()));
        ASSERT_TRUE(waitFor("a question window to be shown", [] { return !questionWindows().isEmpty(); }));
        // Once a later call is answered too, the application has handled everything the burst led to.
        const QDBusMessage after = bus.call(openURLsCall({}), QDBus::Block, 30000);
        EXPECT_EQ(after.type(), QDBusMessage::ReplyMessage) << after.errorMessage().toStdString();
        EXPECT_EQ(questionWindows().size(), 1);
        ASSERT_EQ(app_.state(), QProcess::Running);
    }
    EXPECT_TRUE(policyStatus().contains(QStringLiteral("mode=alert"))) << policyStatus().toStdString();

    // A second start hands its link over and ends: the one instance keeps the name.
    QElapsedTimer second;
    second.start();
    int secondExit = -2;
    runToEnd(QStringLiteral(HARBRIX_APP_PATH), {QStringLiteral("harbrix://mode/lockdown")}, &secondExit);
    const qint64 secondMs = second.elapsed();
    EXPECT_EQ(secondExit, 0);
    std::printf("a second start with a question open ended after %lld ms\n", static_cast<long long>(secondMs));
    // Its bus call waits 1 s at most; the rest is the start of a Qt program, slow on a loaded machine. The limit
    // tells that from a start that waits for the question to be answered.
    EXPECT_LT(secondMs, 30000);
    EXPECT_EQ(bus.interface()->servicePid(QStringLiteral("com.quillmoss.Harbrix")).value(),
              static_cast<uint>(app_.processId()));
    EXPECT_EQ(questionWindows().size(), 1);

    EXPECT_EQ(terminateApp(), 0) << "SIGTERM did not end the application while a question was open";
    EXPECT_TRUE(policyStatus().contains(QStringLiteral("mode=alert"))) << policyStatus().toStdString();
}

// A program of the user that holds the bus name before Harbrix does (this test program, on a connection of its own):
// it answers OpenURLs and keeps what it was sent.
class Squatter final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quillmoss.Harbrix")

public:
    Squatter() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("squatter"))) {
        bus_.registerObject(QStringLiteral("/com/quillmoss/Harbrix"), this, QDBusConnection::ExportAllSlots);
        held = bus_.registerService(QStringLiteral("com.quillmoss.Harbrix"));
    }
    ~Squatter() override {
        bus_.unregisterService(QStringLiteral("com.quillmoss.Harbrix"));
        bus_.unregisterObject(QStringLiteral("/com/quillmoss/Harbrix"));
        QDBusConnection::disconnectFromBus(QStringLiteral("squatter"));
    }
    bool held = false;
    QStringList received;

public slots:
    void OpenURLs(const QStringList& urls) { received << urls; }

private:
    QDBusConnection bus_;
};

// Links go only to an instance of this program: a start that finds another program on the name sends it nothing,
// says which program it is (on standard error and in a window), and runs as the instance.
TEST_F(HarbrixAppXvfb, AStartFacingASquatterOnTheBusNameGivesItNothingSaysSoAndRuns) {
    Squatter squatter;
    ASSERT_TRUE(squatter.held);
    app_.setProcessChannelMode(QProcess::SeparateChannels);
    app_.start(QStringLiteral(HARBRIX_APP_PATH), {QStringLiteral("harbrix://studio/rules")});
    ASSERT_TRUE(app_.waitForStarted(10000));
    QString errors;
    EXPECT_TRUE(waitFor("the start to say on standard error that another program holds the bus name", [&] {
        errors += QString::fromUtf8(app_.readAllStandardError());
        return errors.contains(QStringLiteral("Another program holds Harbrix's name on the session bus"));
    })) << errors.toStdString();
    // The squatter is named by its executable and process.
    EXPECT_TRUE(errors.contains(QCoreApplication::applicationFilePath() +
                                QStringLiteral(" (process %1)").arg(QCoreApplication::applicationPid())))
        << errors.toStdString();
    EXPECT_TRUE(waitFor("the studio window to be shown (the start runs)", studioWindowShown));
    EXPECT_TRUE(waitFor("a window (titled \"Harbrix\") telling the user of the other program", [] {
        return !runToEnd(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--name"), QStringLiteral("^Harbrix$")})
                    .trimmed()
                    .isEmpty();
    }));
    EXPECT_EQ(app_.state(), QProcess::Running);
    // Events were handled all along (waitFor): a call to the squatter would have arrived by now.
    EXPECT_TRUE(squatter.received.isEmpty()) << squatter.received.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(terminateApp(), 0);
    EXPECT_TRUE(squatter.received.isEmpty());
}

TEST_F(HarbrixAppXvfb, AStartThatFindsTheNameOwnedNeverBecomesASecondInstance) {
    startApp();
    const auto ownsTheName = [](qint64 pid) {
        return QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("com.quillmoss.Harbrix")).value() ==
               static_cast<uint>(pid);
    };
    ASSERT_TRUE(waitFor("the first start to own the bus name", [&] { return ownsTheName(app_.processId()); }));
    const auto first = static_cast<pid_t>(app_.processId());
    {
        SCOPED_TRACE("an instance that does not answer: the start ends with an error");
        ::kill(first, SIGSTOP);
        QElapsedTimer elapsed;
        elapsed.start();
        QProcess start;
        start.start(QStringLiteral(HARBRIX_APP_PATH), {QStringLiteral("harbrix://mode/lockdown")});
        const bool ended = start.waitForFinished(60000);
        ::kill(first, SIGCONT);
        ASSERT_TRUE(ended) << "the start runs as an instance";
        std::printf("a start facing a silent instance ended after %lld ms\n",
                    static_cast<long long>(elapsed.elapsed()));
        EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(start.exitCode(), 0);
        EXPECT_TRUE(QString::fromUtf8(start.readAllStandardError()).contains(QStringLiteral("does not answer")));
        // Its bus call waits 1 s at most; a loaded machine starts a Qt program slowly.
        EXPECT_LT(elapsed.elapsed(), 30000);
    }
    {
        SCOPED_TRACE("an instance that is going away: the start takes the name once it is free");
        ::kill(first, SIGSTOP);
        QProcess next;
        next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        next.start(QStringLiteral(HARBRIX_APP_PATH), {QStringLiteral("harbrix://open")});
        ASSERT_TRUE(next.waitForStarted(10000));
        QThread::msleep(300); // most often the start is asking the silent instance by now
        ::kill(first, SIGKILL);
        app_.waitForFinished(15000);
        EXPECT_TRUE(waitFor("the next start to own the bus name", [&] { return ownsTheName(next.processId()); }));
        EXPECT_EQ(next.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(next.processId()), SIGTERM);
        EXPECT_TRUE(next.waitForFinished(15000));
        EXPECT_EQ(next.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(next.exitCode(), 0);
    }
}

// CPU time the process used so far, in clock ticks (user and system).
long long cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QString text = QString::fromLatin1(stat.readAll());
    const QStringList fields = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// Any program may post the data-changed notice: a storm of them costs the application a reload or two, so a real
// change by the command-line tool right after it still shows at once.
TEST_F(HarbrixAppXvfb, AStormOfChangeNoticesCostsOneReload) {
    {
        // A policy of some size, so that a reload costs what it costs on a used desktop.
        std::vector<BrixRule> rules;
        for (int n = 0; n < 3000; ++n) {
            BrixRule rule;
            rule.id = JelkUUID::random();
            rule.name = "Rule " + std::to_string(n);
            rule.processPattern = "app-" + std::to_string(n);
            rule.action = BrixRuleAction::deny;
            rule.createdAt = jelk::systemNow();
            rules.push_back(BrixRule::make(std::move(rule)));
        }
        BrixStoreService store;
        ASSERT_FALSE(store.upsertRules(std::move(rules)));
    }
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    startApp();
    ASSERT_TRUE(
        waitFor("the tray item to register with the watcher", [&] { return !watcher.lastItemService.isEmpty(); }));
    const QString item = watcher.lastItemService;
    ASSERT_TRUE(waitFor("the tray tooltip to start with \"Harbrix · Alert Mode · \"",
                        [&] { return trayToolTip(item).startsWith(QStringLiteral("Harbrix · Alert Mode · ")); }));

    const long long ticksBefore = cpuTicks(app_.processId());
    QDBusMessage notice = QDBusMessage::createSignal(
        QStringLiteral("/com/quillmoss/Suite"), QStringLiteral("com.quillmoss.Suite"), QStringLiteral("Notification"));
    notice << QStringLiteral("com.quillmoss.suite.datachanged.harbrix");
    for (int count = 0; count < 20000; ++count) {
        QDBusConnection::sessionBus().send(notice);
    }
    int exitCode = -2;
    runToEnd(QStringLiteral(HARBRIX_CLI_PATH), {QStringLiteral("mode"), QStringLiteral("silentDeny")}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    EXPECT_TRUE(waitFor("the tray tooltip to start with \"Harbrix · Silent Deny · \"", [&] {
        return trayToolTip(item).startsWith(QStringLiteral("Harbrix · Silent Deny · "));
    })) << trayToolTip(item).toStdString();
    std::printf("the application used %.2f s of CPU for 20,000 notices and one change\n",
                static_cast<double>(cpuTicks(app_.processId()) - ticksBefore) /
                    static_cast<double>(::sysconf(_SC_CLK_TCK)));
    EXPECT_EQ(terminateApp(), 0);
}

// Another program keeps changing the policy file (a byte every millisecond) as the application starts: the studio
// shows at once, saying that the file keeps changing, and takes the policy once the other program stops. The
// other program stops after eight seconds at the latest; a start that waited for the file would show nothing before.
TEST_F(HarbrixAppXvfb, AStartWhileThePolicyKeepsChangingShowsTheStudioAtOnce) {
    {
        BrixStoreService store;
        ASSERT_FALSE(store.updateSettings(
            [](BrixSettings& settings) { settings.operationMode = FirewallOperationMode::silentDeny; }));
    }
    const std::string policy = (BrixStoreService::defaultDirectory() / "harbrix-policy.json").string();
    const std::string text = JelkFileIO::readFile(policy).value_or("");
    const std::size_t flipped = text.find("\"name\": \"") + 9;
    ASSERT_NE(flipped, std::string::npos + 9);
    std::atomic<bool> stop = false;
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        const int fd = ::open(policy.c_str(), O_WRONLY | O_CLOEXEC);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        for (int n = 0; fd >= 0 && !stop && std::chrono::steady_clock::now() < end; ++n) {
            const char byte = n % 2 == 0 ? 'x' : text[flipped];
            (void)!::pwrite(fd, &byte, 1, static_cast<off_t>(flipped));
            ::usleep(1000);
        }
        // The file as it was, once more.
        (void)!::pwrite(fd, &text[flipped], 1, static_cast<off_t>(flipped));
        ::close(fd);
        writing = false;
    });
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    startApp();
    bool shownWhileWriting = false;
    const bool shown = waitFor("the studio window to be shown", [&] {
        const bool stillWriting = writing;
        const bool windowShown = studioWindowShown();
        shownWhileWriting = windowShown && stillWriting;
        return windowShown;
    });
    stop = true;
    writer.join();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shownWhileWriting) << "the studio was shown only after the other program had stopped writing";
    ASSERT_TRUE(
        waitFor("the tray item to register with the watcher", [&] { return !watcher.lastItemService.isEmpty(); }));
    EXPECT_TRUE(waitFor("the tray tooltip to start with \"Harbrix · Silent Deny · \" (the policy taken)", [&] {
        return trayToolTip(watcher.lastItemService).startsWith(QStringLiteral("Harbrix · Silent Deny · "));
    })) << trayToolTip(watcher.lastItemService).toStdString();
    EXPECT_EQ(terminateApp(), 0);
}

} // namespace

#include "HarbrixAppXvfbTests.moc"
