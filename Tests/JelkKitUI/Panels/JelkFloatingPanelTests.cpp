/*
 * Checks where a floating panel is placed and how its controller shows, hides and dismisses it.
 * The placement tests call a plain function with made-up screens, so their numbers depend on no
 * real display. The controller tests replace the mouse and screen providers for the same reason
 * and count two things: dismissals reported and contents built. Activation changes arrive through
 * Qt's event loop, so the tests that depend on them wait for a window to become active before they
 * judge the outcome.
 */
#include "JelkKit/Design/Panels/JelkFloatingPanel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Screen = JelkScreenLayout::Screen;

// Two screens side by side; the right one is primary and its available area leaves 24 px for a top bar.
JelkScreenLayout twoScreens() {
    // A screen is given as its full area, then the part free for windows; the final 1 is the index
    // of the primary screen.
    return {{Screen{QRectF(0, 0, 1280, 800), QRectF(0, 0, 1280, 800)},
             Screen{QRectF(1280, 0, 1920, 1080), QRectF(1280, 24, 1920, 1056)}},
            1};
}

} // namespace

TEST(JelkFloatingPanelPlacement, AnchorCentreOrStay) {
    const QSizeF size(400, 300);
    const struct {
        const char* name;
        bool centred;
        // The panel's top left corner goes to the anchor's, with no clamping: (-30, 900) is kept
        // although it lies off both screens.
        std::optional<QRectF> anchor;
        // (1280, 0) tells the screens apart at their shared edge: it belongs to the right one.
        QPointF pointer;
        JelkScreenLayout layout;
        // No value means the panel stays where it is.
        std::optional<QPointF> expected;
    } cases[] = {
        {"anchor wins over centring", true, QRectF(50, 60, 10, 10), QPointF(2000, 500), twoScreens(), QPointF(50, 60)},
        {"anchor alone", false, QRectF(-30, 900, 1, 1), QPointF(0, 0), twoScreens(), QPointF(-30, 900)},
        // Centre 40 px above the area's centre: x = 640 - 200, y = 400 - 150 - 40.
        {"pointer's screen", true, std::nullopt, QPointF(10, 10), twoScreens(), QPointF(440, 210)},
        // Area 1280..3200 x 24..1080: x = 2240 - 200, y = 552 - 150 - 40.
        {"other screen", true, std::nullopt, QPointF(1280, 0), twoScreens(), QPointF(2040, 362)},
        {"pointer off every screen: the primary", true, std::nullopt, QPointF(-500, -500), twoScreens(),
         QPointF(2040, 362)},
        {"no primary: the first", true, std::nullopt, QPointF(-500, -500),
         JelkScreenLayout{twoScreens().screens, std::nullopt}, QPointF(440, 210)},
        {"no screens: stays", true, std::nullopt, QPointF(0, 0), JelkScreenLayout{}, std::nullopt},
        {"neither anchor nor centring: stays", false, std::nullopt, QPointF(10, 10), twoScreens(), std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(
            jelkFloatingPanelPlacement(size, testCase.centred, testCase.anchor, testCase.pointer, testCase.layout),
            testCase.expected);
    }
}

TEST(JelkFloatingPanelPlacement, KeepsTheLowerEdge24AboveTheBottomAndClampsNothingElse) {
    const JelkScreenLayout screen{{Screen{QRectF(0, 0, 800, 400), QRectF(0, 0, 800, 400)}}, 0};
    // Taller than the screen: the lower edge sits 24 px above the bottom, the top leaves the screen.
    const auto tall = jelkFloatingPanelPlacement(QSizeF(300, 500), true, std::nullopt, QPointF(1, 1), screen);
    ASSERT_TRUE(tall);
    // Centring alone would give y = 200 - 250 - 40 = -90 and a lower edge at 410. The limit is 400
    // - 24 = 376, so y becomes -124.
    EXPECT_DOUBLE_EQ(400 - (tall->y() + 500), 24);
    EXPECT_DOUBLE_EQ(tall->x(), 250);
    // Small enough: the lift alone decides, far from the bottom margin.
    const auto small = jelkFloatingPanelPlacement(QSizeF(300, 100), true, std::nullopt, QPointF(1, 1), screen);
    ASSERT_TRUE(small);
    EXPECT_DOUBLE_EQ(small->y(), 200 - 50 - 40);
}

class JelkFloatingPanelControllerTest : public ::testing::Test {
protected:
    JelkFloatingPanelController controller{QSize(240, 120), true, [this] { ++dismissals; }};
    int dismissals = 0;
    int builds = 0;

    void SetUp() override {
        // Fixed providers put the pointer on a single screen of 1000 x 800, so the placement is
        // the same on any machine.
        controller.mouseLocationProvider = [] { return QPointF(100, 100); };
        controller.screenLayoutProvider = [] {
            return JelkScreenLayout{{Screen{QRectF(0, 0, 1000, 800), QRectF(0, 0, 1000, 800)}}, 0};
        };
    }

    // The builder runs when the controller wants content, so builds tells whether it was called at
    // all.
    JelkFloatingPanelController::ContentBuilder label(const QString& text) {
        return [this, text] {
            ++builds;
            return new QLabel(text);
        };
    }

    QString shownText() const {
        const QList<QLabel*> labels = controller.panel()->findChildren<QLabel*>();
        // Old content left beside the new shows up as "2 labels" instead of a text, which makes
        // the comparison fail.
        return labels.size() == 1 ? labels.front()->text() : QString("%1 labels").arg(labels.size());
    }
};

TEST_F(JelkFloatingPanelControllerTest, HideBeforeAnyShowMakesNoPanelButReportsOnce) {
    controller.hide();
    EXPECT_EQ(controller.panel(), nullptr);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissals, 1);
}

TEST_F(JelkFloatingPanelControllerTest, ShowPlacesFreshContentAndToggleHidesAndShowsAgain) {
    controller.show(true, std::nullopt, label("first"));
    ASSERT_NE(controller.panel(), nullptr);
    JelkFloatingNSPanel* panel = controller.panel();
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(panel->size(), QSize(240, 120));
    EXPECT_EQ(panel->pos(), QPoint(500 - 120, 400 - 60 - 40));
    EXPECT_EQ(shownText(), "first");
    EXPECT_TRUE(panel->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);

    // The panel has to be active first, or hiding it would cause no deactivation to check.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel, 30000));
    controller.toggle(true, std::nullopt, label("unused"));
    QApplication::processEvents(); // the deactivation that hiding causes is no second dismissal
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(builds, 1);

    // Shown again: the same panel, new content, the anchor's placement.
    controller.toggle(true, QRect(30, 40, 5, 5), label("second"));
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(shownText(), "second");
    EXPECT_EQ(panel->pos(), QPoint(30, 40));

    // Without placement it opens where it was.
    controller.hide();
    panel->move(70, 80);
    controller.show(false, std::nullopt, label("third"));
    EXPECT_EQ(panel->pos(), QPoint(70, 80));
    // One from the toggle that hid the panel, one from the hide call.
    EXPECT_EQ(dismissals, 2);
}

TEST_F(JelkFloatingPanelControllerTest, EscapeDismissesAndGoesNoFurther) {
    controller.show(false, std::nullopt, label("content"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // A new event starts out accepted, so it is marked ignored first; otherwise the check below
    // would pass without the panel doing a thing.
    escape.ignore();
    QApplication::sendEvent(controller.panel(), &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissals, 1);

    // A panel without a handler swallows Escape all the same.
    JelkFloatingNSPanel bare;
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    again.ignore();
    QApplication::sendEvent(&bare, &again);
    EXPECT_TRUE(again.isAccepted());
}

TEST_F(JelkFloatingPanelControllerTest, LosingActivationDismissesOnlyWhenAsked) {
    // Both controllers add to the one counter, so the loop sets it to zero for each of them.
    JelkFloatingPanelController keeper(QSize(100, 100), false, [this] { ++dismissals; });
    for (JelkFloatingPanelController* subject : {&controller, &keeper}) {
        SCOPED_TRACE(subject->dismissOnResignKey() ? "dismisses" : "keeps");
        dismissals = 0;
        subject->show(false, std::nullopt, label("content"));
        ASSERT_TRUE(QTest::qWaitForWindowActive(subject->panel(), 30000));
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
        EXPECT_EQ(subject->isVisible(), !subject->dismissOnResignKey());
        EXPECT_EQ(dismissals, subject->dismissOnResignKey() ? 1 : 0);
        subject->hide();
        // For the first controller hide comes when the panel is already gone and still reports, 1
        // + 1 = 2; the keeper has its first dismissal here, 0 + 1 = 1.
        EXPECT_EQ(dismissals, subject->dismissOnResignKey() ? 2 : 1) << "hiding reports exactly once more";
    }
}
