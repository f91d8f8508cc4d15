/*
 * Exercises dragging on two levels: first the trackers that turn presses, moves and releases into
 * steps, then a real panel whose window receives simulated mouse events. In the first part plain
 * points go in and the returned step is compared, with no widget involved. The second part uses a
 * fixture that fills a panel with different children and records its callbacks, so a test can
 * compare the panel's position, the events the content saw and the order of the callbacks. The
 * override cursor is shared by the whole application, so its pushes and pops have to pair up.
 */
#include "JelkKit/Design/Panels/JelkDraggablePanel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// ---- The drag state machine ----

struct StepSummary {
    // The expected values below are brace lists in this order, so a reordering here would silently
    // change their meaning. push and pop concern the cursor, origin is where the panel should go.
    bool passOn, began, moved, ended, cancelled, push, pop;
    std::optional<QPointF> origin;
    bool operator==(const StepSummary&) const = default;
};

StepSummary summary(const JelkPanelDragStep& step) {
    return {step.passOn,    step.began,      step.moved,     step.ended,
            step.cancelled, step.pushCursor, step.popCursor, step.origin};
}

std::ostream& operator<<(std::ostream& out, const StepSummary& step) {
    out << "passOn=" << step.passOn << " began=" << step.began << " moved=" << step.moved << " ended=" << step.ended
        << " cancelled=" << step.cancelled << " push=" << step.push << " pop=" << step.pop;
    if (step.origin) {
        out << " origin=(" << step.origin->x() << "," << step.origin->y() << ")";
    }
    return out;
}

// The event goes on to the content and nothing else happens, the answer expected for anything that
// is not a drag.
const StepSummary passed{true, false, false, false, false, false, false, std::nullopt};

// A distance of exactly 4 starts the drag and 3.96 does not. The new origin is the panel's origin
// plus the pointer's way since the press: with the press at (100, 200) and the panel at (10, 20),
// a pointer at (150, 260) gives (10 + 50, 20 + 60) = (60, 80).
TEST(JelkPanelDragTracker, ThresholdIsFourPixelsFromThePress) {
    const struct {
        QPointF pointer;
        StepSummary expected;
    } cases[] = {
        {QPointF(103.9, 200), passed},
        {QPointF(102.8, 202.8), passed}, // 3.96 diagonally
        {QPointF(100, 196), {false, true, true, false, false, true, false, QPointF(10, 16)}},
        {QPointF(104, 200), {false, true, true, false, false, true, false, QPointF(14, 20)}},
        // The first move catches up in one jump.
        {QPointF(150, 260), {false, true, true, false, false, true, false, QPointF(60, 80)}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.pointer.x());
        JelkPanelDragTracker tracker;
        EXPECT_EQ(summary(tracker.mouseDown(false, QPointF(100, 200), QPointF(10, 20))), passed);
        EXPECT_EQ(summary(tracker.mouseDragged(testCase.pointer)), testCase.expected);
    }
}

// One tracker runs through all the gestures, so a block relies on the one before it having left
// the tracker idle with its cursor returned.
TEST(JelkPanelDragTracker, GesturesFromPressToIdle) {
    JelkPanelDragTracker tracker;
    // On an interactive control nothing is tracked.
    EXPECT_EQ(summary(tracker.mouseDown(true, QPointF(0, 0), QPointF(0, 0))), passed);
    EXPECT_EQ(summary(tracker.mouseDragged(QPointF(50, 0))), passed);
    EXPECT_EQ(summary(tracker.mouseUp()), passed);

    // Pending then released: the release goes to the content, no callbacks.
    tracker.mouseDown(false, QPointF(0, 0), QPointF(0, 0));
    EXPECT_EQ(tracker.phase(), JelkPanelDragTracker::Phase::pending);
    EXPECT_EQ(summary(tracker.mouseUp()), passed);
    EXPECT_EQ(tracker.phase(), JelkPanelDragTracker::Phase::idle);

    // A drag: one push, origins always from the press, one pop at the end.
    tracker.mouseDown(false, QPointF(0, 0), QPointF(300, 300));
    tracker.mouseDragged(QPointF(5, 0));
    // (2, 1) is about 2.2 from the press, back under the threshold, yet the drag goes on. The
    // origin is 300 + 2 and 300 + 1, reckoned from the press and not from the previous move, so
    // errors cannot add up.
    EXPECT_EQ(summary(tracker.mouseDragged(QPointF(2, 1))),
              (StepSummary{false, false, true, false, false, false, false, QPointF(302, 301)}));
    // The release that ends a drag is not passed on as it is, and its pop answers the push of the
    // first move.
    EXPECT_EQ(summary(tracker.mouseUp()), (StepSummary{false, false, false, true, false, false, true, std::nullopt}));
    EXPECT_FALSE(tracker.cursorPushed());

    // Cancelled while dragging: reported once; a reset when idle reports nothing.
    tracker.mouseDown(false, QPointF(0, 0), QPointF(0, 0));
    tracker.mouseDragged(QPointF(0, 9));
    EXPECT_EQ(summary(tracker.reset(true)), (StepSummary{true, false, false, false, true, false, true, std::nullopt}));
    EXPECT_EQ(summary(tracker.reset(true)), passed);

    // Pending when cancelled: nothing to report. Reset without notice: the cursor still comes back.
    tracker.mouseDown(false, QPointF(0, 0), QPointF(0, 0));
    EXPECT_EQ(summary(tracker.reset(true)), passed);
    tracker.mouseDown(false, QPointF(0, 0), QPointF(0, 0));
    tracker.mouseDragged(QPointF(0, 9));
    EXPECT_EQ(summary(tracker.reset(false)),
              (StepSummary{true, false, false, false, false, false, true, std::nullopt}));

    // A press while a push is outstanding (its release never came) pops it, silently.
    tracker.mouseDown(false, QPointF(0, 0), QPointF(0, 0));
    tracker.mouseDragged(QPointF(0, 9));
    // The new press reports the pop without cancelled, so the cursor stack stays balanced even
    // when a release is lost.
    EXPECT_EQ(summary(tracker.mouseDown(false, QPointF(0, 0), QPointF(0, 0))),
              (StepSummary{true, false, false, false, false, false, true, std::nullopt}));
}

// The path is one gesture, and the tracker remembers whether it was outside last time, so a move
// reports a change and not a position. With the window's right edge at 400 and 4 px of slop, the
// border to cross lies at 404: 403 is still inside, 406 is out.
TEST(JelkTearOffTracker, ReportsLeavingAndReenteringTheEnlargedWindowFrame) {
    const QRectF window(100, 100, 300, 200); // right edge at x = 400
    const auto state = [](const JelkTearOffStep& step) { return step.stateChanged; };

    const struct {
        QPointF pointer;
        std::optional<bool> expected;
    } path[] = {
        {QPointF(395, 150), std::nullopt}, // 5 from the press: under the threshold
        {QPointF(403, 150), std::nullopt}, // 3 beyond the edge: still inside the 4-px slop
        {QPointF(406, 150), true},         // 6 beyond: out
        {QPointF(450, 150), std::nullopt}, // still out: reported once
        {QPointF(399, 150), false},        // back in
        {QPointF(250, 50), true},          // out above the top edge
    };
    JelkTearOffTracker tracker;
    tracker.mouseDown(QPointF(390, 150));
    for (const auto& move : path) {
        SCOPED_TRACE(move.pointer.x());
        EXPECT_EQ(state(tracker.mouseDragged(move.pointer, window)), move.expected);
    }
    // Released outside: back to false first, then the drop point.
    const JelkTearOffStep outside = tracker.mouseUp(QPointF(250, 40));
    // Ending outside sends false as well as the drop, so a caller that showed an outside state can
    // undo it before handling the drop.
    EXPECT_EQ(outside.stateChanged, std::optional<bool>(false));
    EXPECT_EQ(outside.dropped, std::optional<QPointF>(QPointF(250, 40)));
    EXPECT_TRUE(outside.popCursor);

    // Released inside: nothing.
    tracker.mouseDown(QPointF(390, 150));
    tracker.mouseDragged(QPointF(300, 150), window);
    const JelkTearOffStep inside = tracker.mouseUp(QPointF(300, 150));
    EXPECT_FALSE(inside.stateChanged);
    EXPECT_FALSE(inside.dropped);

    // Near the press the threshold is judged afresh: well outside but 7 px from the press reports nothing.
    tracker.mouseDown(QPointF(398, 150));
    // 405 is already past the 404 border, but 7 px from the press at 398; one pixel more makes 8
    // and the report comes.
    EXPECT_FALSE(tracker.mouseDragged(QPointF(405, 150), window).stateChanged);
    EXPECT_EQ(tracker.mouseDragged(QPointF(406, 150), window).stateChanged, std::optional<bool>(true));
    // Without a window nothing is judged.
    EXPECT_FALSE(tracker.mouseDragged(QPointF(250, 150), std::nullopt).stateChanged);
}

// Records what reaches a plain child (not an interactive control).
class RecordingArea final : public QWidget {
public:
    std::vector<std::string> events;
    QPointF lastReleasePosition;

protected:
    // The handlers do not call QWidget's own, which would ignore the event and let it travel to
    // the parent. Here the event stays accepted and the area keeps the mouse until the release.
    void mousePressEvent(QMouseEvent*) override { events.push_back("press"); }
    void mouseMoveEvent(QMouseEvent*) override { events.push_back("move"); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        events.push_back("release");
        lastReleasePosition = event->position();
    }
};

class CustomTracker final : public QWidget, public JelkCustomDragTrackingView {};

// A panel at (200, 150) holding one of each kind of child; mouse events go through its window, as real ones do.
class JelkDraggableFloatingPanelTest : public ::testing::Test {
protected:
    JelkDraggableFloatingPanel panel;
    RecordingArea* area = new RecordingArea;
    QPushButton* button = new QPushButton("Button");
    QLineEdit* edit = new QLineEdit("text");
    QSlider* slider = new QSlider(Qt::Horizontal);
    QPlainTextEdit* textView = new QPlainTextEdit("a\nb\nc");
    CustomTracker* custom = new CustomTracker;
    // Has to be declared after custom, since members are initialised in order and this one takes
    // custom as its parent.
    QWidget* insideCustom = new QWidget(custom);
    std::vector<std::string> calls;
    std::vector<QRectF> frames;
    std::optional<QPointF> endedAt;

    void SetUp() override {
        auto* layout = new QVBoxLayout(&panel);
        for (QWidget* child : std::initializer_list<QWidget*>{area, button, edit, slider, textView, custom}) {
            child->setMinimumHeight(30);
            layout->addWidget(child);
        }
        insideCustom->setGeometry(0, 0, 40, 20);
        panel.setGeometry(200, 150, 260, 320);
        panel.onEscapePressed = [this] { calls.push_back("escape"); };
        panel.onDragBegan = [this](const QRectF& frame) {
            calls.push_back("began");
            frames.push_back(frame);
        };
        panel.onDragMoved = [this](const QRectF& frame) {
            calls.push_back("moved");
            frames.push_back(frame);
        };
        panel.onDragEnded = [this](const QPointF& origin) {
            calls.push_back("ended");
            endedAt = origin;
        };
        panel.onDragCancelled = [this] { calls.push_back("cancelled"); };
        panel.show();
        panel.activateWindow();
        // The native window and its global positions are needed by the mouse helpers, and
        // GoogleTest skips the test body if this wait fails.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 30000));
    }

    // The pointer as a global point; QTest takes window positions, which follow the panel as it moves.
    QPoint local(QPoint global) const { return panel.windowHandle()->mapFromGlobal(global); }
    // Sending through the window leaves it to Qt to find the child under the pointer, as with real
    // events. The global point is converted at the time of the call, so a panel that has moved
    // meanwhile gets a new local point.
    void press(QPoint global) { QTest::mousePress(panel.windowHandle(), Qt::LeftButton, {}, local(global)); }
    void moveTo(QPoint global) { QTest::mouseMove(panel.windowHandle(), local(global)); }
    void release(QPoint global) { QTest::mouseRelease(panel.windowHandle(), Qt::LeftButton, {}, local(global)); }
    QPoint centreOf(const QWidget* child) const { return child->mapToGlobal(child->rect().center()); }
};

TEST_F(JelkDraggableFloatingPanelTest, DragFromPlainContentFollowsThePointerAndEndsWithoutAClick) {
    const QPoint start = centreOf(area);
    press(start);
    moveTo(start + QPoint(3, 0));
    EXPECT_EQ(panel.pos(), QPoint(200, 150));
    EXPECT_EQ(area->events, (std::vector<std::string>{"press", "move"})) << "under the threshold the content sees it";
    EXPECT_TRUE(calls.empty());

    // Measured from the press this is exactly 4 px, so the drag starts and the panel goes from y =
    // 150 to 154.
    moveTo(start + QPoint(0, 4));
    EXPECT_EQ(panel.pos(), QPoint(200, 154));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    EXPECT_EQ(calls, (std::vector<std::string>{"began", "moved"}));
    ASSERT_EQ(frames.size(), 2u);
    // The began callback already gets the moved frame, not the one at the press.
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_EQ(frames[0], QRectF(200, 154, 260, 320));

    moveTo(start + QPoint(40, 30));
    EXPECT_EQ(panel.pos(), QPoint(240, 180));
    release(start + QPoint(40, 30));
    EXPECT_EQ(calls, (std::vector<std::string>{"began", "moved", "moved", "ended"}));
    EXPECT_EQ(endedAt, std::optional<QPointF>(QPointF(240, 180)));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The moves that dragged the panel are missing here, yet the release arrives, so the content
    // is not left thinking the button is down.
    EXPECT_EQ(area->events, (std::vector<std::string>{"press", "move", "release"}));
    EXPECT_LT(area->lastReleasePosition.x(), -1000) << "the content finishes with the pointer far away";
}

TEST_F(JelkDraggableFloatingPanelTest, ButtonsClickWithoutADragAndNotAfterOne) {
    QSignalSpy clicks(button, &QPushButton::clicked);
    const QPoint centre = centreOf(button);
    press(centre);
    moveTo(centre + QPoint(2, 0));
    release(centre + QPoint(2, 0));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(calls.empty());

    // Dragged: the panel follows, so the release lands on the button again, yet it does not fire.
    press(centre);
    moveTo(centre + QPoint(30, 0));
    release(centre + QPoint(30, 0));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(button->isDown());
    EXPECT_EQ(calls.back(), "ended");
}

TEST_F(JelkDraggableFloatingPanelTest, ControlsThatTrackDragsKeepThePanelStill) {
    const struct {
        const char* name;
        QWidget* widget;
    } controls[] = {{"line edit", edit},
                    {"slider", slider},
                    {"text view (its viewport is hit)", textView},
                    {"scroll bar", textView->verticalScrollBar()},
                    {"custom tracker", custom},
                    {"inside a custom tracker", insideCustom}};
    // Three short lines may need no scroll bar; forcing it gives the bar a size and a centre to
    // press.
    textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QApplication::processEvents();
    for (const auto& control : controls) {
        SCOPED_TRACE(control.name);
        EXPECT_TRUE(JelkDraggableFloatingPanel::isInteractiveControlThatTracksDrag(control.widget));
        // For the text view this point falls on the viewport and not on the view itself, so the
        // rule has to hold for children of such controls too.
        const QPoint at = centreOf(control.widget);
        press(at);
        moveTo(at + QPoint(30, 30));
        release(at + QPoint(30, 30));
        EXPECT_EQ(panel.pos(), QPoint(200, 150));
        EXPECT_TRUE(calls.empty());
    }
    // A push button does not count, so a drag may start on it, as the button test does.
    EXPECT_FALSE(JelkDraggableFloatingPanel::isInteractiveControlThatTracksDrag(button));
    EXPECT_FALSE(JelkDraggableFloatingPanel::isInteractiveControlThatTracksDrag(area));
}

TEST_F(JelkDraggableFloatingPanelTest, EscapeFocusLossAndHidingCancelADrag) {
    const QPoint start = centreOf(area);
    const auto startDrag = [&] {
        calls.clear();
        press(start);
        moveTo(start + QPoint(0, 20));
        ASSERT_EQ(panel.dragPhase(), JelkPanelDragTracker::Phase::dragging);
    };

    startDrag();
    QTest::keyClick(&panel, Qt::Key_Escape);
    // The drag is cancelled first and the Escape handler runs after it, so the handler finds no
    // drag under way.
    EXPECT_EQ(calls, (std::vector<std::string>{"began", "moved", "cancelled", "escape"}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    release(start + QPoint(0, 20));
    EXPECT_EQ(calls.back(), "escape") << "the release after a cancel ends nothing";

    calls.clear();
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_EQ(calls, (std::vector<std::string>{"escape"}));

    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, 30000));
    startDrag();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
    EXPECT_EQ(calls.back(), "cancelled");
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Completes the press of the cancelled drag, so the next one starts with the button up.
    release(start);

    startDrag();
    panel.hide();
    EXPECT_EQ(calls.back(), "cancelled");
    EXPECT_EQ(panel.dragPhase(), JelkPanelDragTracker::Phase::idle);
}

TEST_F(JelkDraggableFloatingPanelTest, TearOffRegionReportsAndNeverMovesThePanel) {
    std::vector<std::string> tearOff;
    auto* region = new JelkTearOffDragRegion([&](bool outside) { tearOff.push_back(outside ? "out" : "in"); },
                                             [&](const QPointF& point) {
                                                 tearOff.push_back("drop " + std::to_string(int(point.x())) + "," +
                                                                   std::to_string(int(point.y())));
                                             });
    // The region joins a layout that was already done, so the events are processed to give it its
    // place before its centre is asked for.
    panel.layout()->addWidget(region);
    QApplication::processEvents();
    EXPECT_TRUE(JelkDraggableFloatingPanel::isInteractiveControlThatTracksDrag(region));

    const QPoint start = centreOf(region);
    // QRect's right() is the last pixel inside: a frame from 200 with a width of 260 gives 459,
    // and the edge is 460. The moves to +3 and +6 then lie on either side of the 4 px slop.
    const int rightEdge = panel.frameGeometry().right() + 1;
    press(start);
    moveTo(QPoint(rightEdge + 3, start.y()));
    EXPECT_TRUE(tearOff.empty());
    moveTo(QPoint(rightEdge + 6, start.y()));
    EXPECT_EQ(tearOff, (std::vector<std::string>{"out"}));
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    moveTo(QPoint(rightEdge + 80, start.y() + 10));
    release(QPoint(rightEdge + 80, start.y() + 10));
    EXPECT_EQ(tearOff,
              (std::vector<std::string>{
                  "out", "in", "drop " + std::to_string(rightEdge + 80) + "," + std::to_string(start.y() + 10)}));
    EXPECT_EQ(panel.pos(), QPoint(200, 150));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(JelkDraggableFloatingPanel, BackgroundMovingStaysOff) {
    JelkDraggableFloatingPanel panel;
    // The setter must have no effect: the panel keeps reporting false.
    panel.setMovableByWindowBackground(true);
    EXPECT_FALSE(panel.isMovableByWindowBackground());
}

} // namespace
