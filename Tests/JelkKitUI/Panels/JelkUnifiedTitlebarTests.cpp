/*
 * Checks the numbers that keep a window's content clear of title bar buttons drawn inside it, and
 * the widgets that use them. The metrics are calculated from button positions, with fallbacks when
 * nothing can be measured; an observer reports them as the window changes, and header and sidebar
 * turn them into margins. The tests follow that path from the plain calculation to configured
 * windows, and end with double-clicks and drags on the header. Where a resize or full screen is
 * involved, Qt's events are processed by hand before the result is read.
 */
#include "JelkKit/Design/Panels/JelkUnifiedTitlebar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

std::ostream& operator<<(std::ostream& out, const JelkUnifiedTitlebarMetrics& metrics) {
    return out << "{" << metrics.leadingClearance << ", " << metrics.trafficLightCenterY << ", "
               << metrics.trafficLightBottomY << ", " << metrics.sidebarTopClearance << ", "
               << (metrics.isFullScreen ? "full screen" : "windowed") << "}";
}

namespace {

using Metrics = JelkUnifiedTitlebarMetrics;

// The kit's buttons: 12 px discs at x 14, 34 and 54, 20 px from the top.
const Metrics kitButtons{80, 26, 32, 46, false};

QToolBar* toolbarNamed(QMainWindow& window, const char* name) {
    for (QToolBar* toolbar : window.findChildren<QToolBar*>()) {
        // A toolbar taken out of the window can live on as its child, so it must also be docked
        // and not hidden to count. isHidden works before the window is shown, when isVisible would
        // be false.
        if (toolbar->objectName() == QLatin1String(name) && window.toolBarArea(toolbar) != Qt::NoToolBarArea &&
            !toolbar->isHidden()) {
            return toolbar;
        }
    }
    return nullptr;
}

} // namespace

TEST(JelkUnifiedTitlebarMetrics, CalculateWithItsFallbacks) {
    const struct {
        const char* name;
        // Zero or less means not measured.
        double maxX, centre, bottom;
        bool fullScreen;
        double gap;
        // Standard buttons: 66.2 + 14 = 80.2, rounded up to 81, and 33 + 14 = 47. The fallback of
        // 93 stays put for gaps of 14 and 30, so the gap is not added to it. In full screen both
        // clearances are the 16 passed in and the bottom is 0.
        Metrics expected;
    } cases[] = {
        {"standard buttons", 66.2, 26, 33, false, 14, {81, 26, 33, 47, false}},
        {"nothing measured", 0, 0, 0, false, 14, {93, 26, 23, 37, false}},
        {"below zero, other gap", -5, -1, -2, false, 30, {93, 26, 23, 37, false}},
        {"fractions round up", 40.01, 12.5, 20.5, false, 10, {51, 12.5, 20.5, 35, false}},
        {"full screen ignores measurements", 66.2, 26, 33, true, 14, {16, 26, 0, 16, true}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(Metrics::calculate(testCase.maxX, testCase.centre, testCase.bottom, testCase.fullScreen, 16,
                                     testCase.gap, 14),
                  testCase.expected);
    }
}

TEST(JelkUnifiedTitlebar, MeasuresTheKitButtonsAndFallsBackWithoutThem) {
    QWidget window;
    window.resize(600, 400);
    EXPECT_EQ(jelkMeasureTitlebarMetrics(&window, 16, 14), (Metrics{93, 26, 23, 37, false}));
    jelkConfigureUnifiedTitlebar(&window, JelkUnifiedTitlebarMode::unifiedHeader);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    // The right-hand disc ends at 54 + 12 = 66, plus the gap of 14 makes 80. Discs at 20 have
    // their centre at 26 and end at 32, and 32 + 14 = 46 is the sidebar's clearance.
    EXPECT_EQ(jelkMeasureTitlebarMetrics(&window, 16, 14), kitButtons);

    // The last measured button decides the centre; hidden ones are skipped, all hidden is the fallback.
    window.findChild<QAbstractButton*>(jelkTitlebarZoomButtonName)->move(54, 40);
    // Moved to y = 40, the zoom button gives 40 + 6 = 46, 40 + 12 = 52 and 52 + 14 = 66; x is
    // unchanged and so is the 80.
    EXPECT_EQ(jelkMeasureTitlebarMetrics(&window, 16, 14), (Metrics{80, 46, 52, 66, false}));
    window.findChild<QAbstractButton*>(jelkTitlebarZoomButtonName)->hide();
    // Without the zoom button the one at 34 is the last, and 34 + 12 = 46 with a gap of 0. The
    // other 46 is 32 + 14 as before.
    EXPECT_EQ(jelkMeasureTitlebarMetrics(&window, 16, 0), (Metrics{46, 26, 32, 46, false}));
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        button->hide();
    }
    for (double gap : {0.0, 14.0, 40.0}) {
        EXPECT_EQ(jelkMeasureTitlebarMetrics(&window, 16, gap), (Metrics{93, 26, 23, 37, false}));
    }
}

TEST(JelkUnifiedTitlebar, ConfiguringHandlesTheToolbarPerMode) {
    QMainWindow window;
    auto* appToolbar = window.addToolBar("App");
    appToolbar->setObjectName("app.toolbar");

    // A sidebar window keeps the application's toolbar.
    jelkConfigureUnifiedTitlebar(&window, JelkUnifiedTitlebarMode::fullHeightSidebar);
    EXPECT_EQ(toolbarNamed(window, "app.toolbar"), appToolbar);
    EXPECT_EQ(window.findChild<QToolBar*>(jelkUnifiedTitlebarToolbarIdentifier), nullptr);

    // A header window replaces it with the kit's, and keeps the kit's one when configured again.
    jelkConfigureUnifiedTitlebar(&window, JelkUnifiedTitlebarMode::unifiedHeader);
    EXPECT_EQ(toolbarNamed(window, "app.toolbar"), nullptr);
    auto* kitToolbar = window.findChild<QToolBar*>(jelkUnifiedTitlebarToolbarIdentifier);
    ASSERT_NE(kitToolbar, nullptr);
    EXPECT_FALSE(kitToolbar->isMovable());
    EXPECT_EQ(kitToolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    jelkConfigureUnifiedTitlebar(&window, JelkUnifiedTitlebarMode::unifiedHeader);
    // Configuring twice must reuse the toolbar and the buttons: one more of either would stack on
    // the first.
    EXPECT_EQ(window.findChildren<QToolBar*>(jelkUnifiedTitlebarToolbarIdentifier), QList<QToolBar*>{kitToolbar});
    EXPECT_EQ(window.findChildren<QAbstractButton*>(jelkTitlebarCloseButtonName).size(), 1);

    jelkConfigureUnifiedTitlebar(&window, JelkUnifiedTitlebarMode::fullHeightSidebar);
    // A widget given to deleteLater lives until its DeferredDelete event is handled. No event loop
    // runs here, so it is sent by hand before looking for the toolbar.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChild<QToolBar*>(jelkUnifiedTitlebarToolbarIdentifier), nullptr);
}

TEST(JelkUnifiedTitlebar, ObserverReportsRealChangesOnly) {
    QWidget window;
    window.resize(500, 300);
    std::vector<Metrics> reports;
    JelkTitlebarObserver observer;
    observer.fullscreenLeading = 20;
    observer.onMetricsChange = [&](const Metrics& metrics) { reports.push_back(metrics); };
    observer.attach(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    QApplication::processEvents();
    // The test adds no buttons itself, so attaching has to bring them, and showing the window must
    // not repeat the report.
    EXPECT_EQ(reports, std::vector<Metrics>{kitButtons});

    window.resize(700, 450);
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), 1u) << "a resize that leaves the buttons in place reports nothing";

    window.showFullScreen();
    QApplication::processEvents();
    ASSERT_EQ(reports.size(), 2u);
    // fullscreenLeading serves for both the left and the top clearance; the centre stays at 26.
    EXPECT_EQ(reports.back(), (Metrics{20, 26, 0, 20, true}));
    window.showNormal();
    QApplication::processEvents();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.back(), kitButtons);

    // Detached: no more reports.
    observer.attach(nullptr);
    window.showFullScreen();
    QApplication::processEvents();
    EXPECT_EQ(reports.size(), 3u);
}

TEST(JelkUnifiedTitlebar, HeaderAndSidebarFollowTheWindowsMetrics) {
    // Outside a unified-title-bar window views see the environment's default.
    QWidget plain;
    EXPECT_EQ(jelkTitlebarMetrics(&plain), (Metrics{93, 26, 33, 37, false}));
    auto* strayHeader = new JelkUnifiedHeaderBar(Qt::darkGray, 52, 12, 8, &plain);
    // The left margin comes from the metrics (93), the right one (12) and the top and bottom (8)
    // from the constructor.
    EXPECT_EQ(strayHeader->contentLayout()->contentsMargins(), QMargins(93, 8, 12, 8));

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* header = new JelkUnifiedHeaderBar(Qt::darkGray);
    header->contentLayout()->addWidget(new QLabel("Title"));
    auto* sidebar = new QWidget;
    // The 6 is added to the metrics' top clearance and follows it: 6 + 37 before configuring, 6 +
    // 46 with the buttons and 6 + 16 in full screen.
    jelkSidebarTitlebarClearance(sidebar, 6);
    column->addWidget(header);
    column->addWidget(sidebar);
    EXPECT_EQ(sidebar->contentsMargins().top(), 6 + 37);

    // Header and sidebar are already in the window, so the new metrics have to reach existing
    // children.
    jelkUnifiedTitlebarWindow(&window, JelkUnifiedTitlebarMode::unifiedHeader);
    EXPECT_EQ(jelkTitlebarMetrics(header), kitButtons);
    EXPECT_EQ(header->contentLayout()->contentsMargins().left(), 80);
    EXPECT_EQ(sidebar->contentsMargins().top(), 6 + 46);

    window.resize(400, 300);
    window.showFullScreen();
    QApplication::processEvents();
    EXPECT_EQ(header->contentLayout()->contentsMargins().left(), 16);
    EXPECT_EQ(sidebar->contentsMargins().top(), 6 + 16);
}

TEST(JelkUnifiedTitlebar, DoubleClickFollowsTheDesktopSetting) {
    using Action = JelkTitlebarDoubleClickAction;
    const struct {
        Action action;
        bool maximized, minimized;
    } cases[] = {{Action::maximize, true, false}, {Action::minimize, false, true}, {Action::none, false, false}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(int(testCase.action));
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* header = new JelkUnifiedHeaderBar(Qt::darkGray);
        column->addWidget(header);
        column->addStretch();
        int asked = 0;
        // Replaces the desktop's setting and counts how often it is asked.
        header->doubleClickActionProvider = [&] {
            ++asked;
            return testCase.action;
        };
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(200, 10));
        EXPECT_EQ(asked, 0) << "a single click is no double-click";
        QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(200, 10));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(window.isMaximized(), testCase.maximized);
        EXPECT_EQ(window.isMinimized(), testCase.minimized);
        if (testCase.maximized) {
            QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(200, 10));
            EXPECT_FALSE(window.isMaximized()) << "zoom toggles";
        }
    }
}

TEST(JelkUnifiedTitlebar, DraggingTheHeaderMovesTheWindow) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* header = new JelkUnifiedHeaderBar(Qt::darkGray);
    column->addWidget(header);
    column->addStretch();
    window.setGeometry(100, 100, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    // The off-screen platform moves no windows itself, so the window follows the pointer by hand.
    const QPoint before = window.pos();
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(200, 10));
    // The pointer goes from (200, 10) to (230, 30), so the window must move by (30, 20).
    QTest::mouseMove(header, QPoint(230, 30));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(230, 30));
    EXPECT_EQ(window.pos(), before + QPoint(30, 20));
}
