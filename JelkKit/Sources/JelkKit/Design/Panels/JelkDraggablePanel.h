#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

class QWindow;

// Free-standing floating interface: a panel moved by dragging anywhere on its content while the controls inside keep
// working, a container that hosts content in it, and a region dragged out of its window to tear a piece off.
// Coordinates are Qt's global coordinates (y grows downwards). Main-thread only; every callback runs inside the
// event handling that caused it.
//
// Haptic feedback (a tap when a tear-off leaves its window, another on the drop) has no Linux counterpart: those
// moments are reported through the callbacks only.

// Marker for widgets that handle mouse drags themselves: a draggable panel never takes a drag that starts on one
// of them or on a widget inside one.
class JelkCustomDragTrackingView {
public:
    virtual ~JelkCustomDragTrackingView() = default;
};

// What one mouse event asks the draggable panel to do.
struct JelkPanelDragStep {
    bool passOn = true;            // hand the event to the content
    std::optional<QPointF> origin; // move the panel's top-left corner here
    bool began = false;            // the threshold was crossed: report the drag's start (before the move)
    bool moved = false;            // report a move
    bool ended = false;            // the button went up after a drag: report the end
    bool cancelled = false;        // a started drag was abandoned: report the cancellation
    bool pushCursor = false;       // show the closed hand
    bool popCursor = false;        // take back the closed hand this panel showed
};

// The draggable panel's drag state machine, free of any window:
// idle --press off interactive controls--> pending --moved >= 4 px from the press--> dragging --release--> idle.
// The panel's position always follows from the press (origin at the press + pointer delta), never step by step, so
// the panel catches up with the pointer in one jump when the threshold is crossed. At most one cursor push is
// outstanding and it is always popped on the way back to idle.
class JelkPanelDragTracker {
public:
    static constexpr double threshold = 4.0;
    enum class Phase { idle, pending, dragging };

    JelkPanelDragStep mouseDown(bool onInteractiveControl, const QPointF& pointer, const QPointF& windowOrigin);
    JelkPanelDragStep mouseDragged(const QPointF& pointer);
    JelkPanelDragStep mouseUp();
    // Escape, loss of the active-window status or hiding: back to idle, with a cancellation report when asked for
    // and a drag had started.
    JelkPanelDragStep reset(bool notifyCancelled);

    Phase phase() const { return phase_; }
    bool cursorPushed() const { return pushedClosedHandCursor_; }

private:
    Phase phase_ = Phase::idle;
    bool pushedClosedHandCursor_ = false;
    QPointF dragStartScreenPoint_;
    QPointF dragStartWindowOrigin_;
};

// A frameless tool window that follows the pointer when dragged by any place that is not an interactive control
// (text input, slider, scroll bar or a JelkCustomDragTrackingView). It watches the mouse at the window level, before
// any child sees it. A drag that ends over a button does not press it: the content gets a release far outside in
// place of the real one. Escape, losing the active-window status and hiding cancel a drag.
class JelkDraggableFloatingPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr Qt::WindowFlags defaultFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

    explicit JelkDraggableFloatingPanel(Qt::WindowFlags flags = defaultFlags);
    ~JelkDraggableFloatingPanel() override;

    std::function<void()> onEscapePressed;
    std::function<void(const QRectF&)> onDragBegan; // the frame after the first move
    std::function<void(const QRectF&)> onDragMoved;
    std::function<void(const QPointF&)> onDragEnded; // the final top-left corner
    std::function<void()> onDragCancelled;
    // The pointer in global coordinates. By default the position the mouse event being handled carries, which is
    // where the pointer was when the event happened; replaceable, for tests.
    std::function<QPointF()> screenMouseLocationProvider;

    // The panel is moved by its own drag handling only: the background never moves it on its own.
    bool isMovableByWindowBackground() const { return false; }
    void setMovableByWindowBackground(bool) {}

    JelkPanelDragTracker::Phase dragPhase() const { return tracker_.phase(); }

    static bool isInteractiveControlThatTracksDrag(const QWidget* hit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool apply(const JelkPanelDragStep& step);
    void resetDragState(bool notifyCancelled);
    QPointF mouseLocation() const;

    JelkPanelDragTracker tracker_;
    QPointer<QWindow> watchedWindow_;
    std::optional<QPointF> eventPointer_;
};

// Hosts one content widget. Qt widgets act on the first click in an inactive window and never move their window
// themselves, so this is a plain container; it exists so that callers name the role.
class JelkFirstClickHostingView : public QWidget {
    Q_OBJECT
public:
    explicit JelkFirstClickHostingView(QWidget* rootView, QWidget* parent = nullptr);
};

// What one mouse event of a tear-off region reports.
struct JelkTearOffStep {
    std::optional<bool> stateChanged; // true: the pointer left the window during a drag; false: back or over
    std::optional<QPointF> dropped;   // released outside the window, here
    bool pushCursor = false;
    bool popCursor = false;
};

// The tear-off region's tracking, free of any window: once the pointer is 8 px or more from the press (judged afresh
// on every move), it is outside when it leaves the window frame enlarged by 4 px on every side. A release outside
// reports the state going back to false before the drop.
class JelkTearOffTracker {
public:
    static constexpr double threshold = 8.0;
    static constexpr double windowSlop = 4.0;

    void mouseDown(const QPointF& pointer);
    JelkTearOffStep mouseDragged(const QPointF& pointer, const std::optional<QRectF>& windowFrame);
    JelkTearOffStep mouseUp(const QPointF& pointer);

    bool isTracking() const { return isTracking_; }
    bool isOutsideHost() const { return isOutsideHost_; }

private:
    JelkTearOffStep cleanUp();

    bool isTracking_ = false;
    bool isOutsideHost_ = false;
    bool pushedCursor_ = false;
    QPointF startScreenPoint_;
};

// A small region (an open hand over it) that the user drags out of its window to tear a piece of interface off. It
// handles its own drags, so a draggable panel around it stays put.
class JelkTearOffDragRegion : public QWidget, public JelkCustomDragTrackingView {
    Q_OBJECT
public:
    JelkTearOffDragRegion(std::function<void(bool)> onTearOffStateChanged,
                          std::function<void(const QPointF&)> onTearOffDropped, QWidget* parent = nullptr);
    ~JelkTearOffDragRegion() override;

    std::function<void(bool)> onTearOffStateChanged;
    std::function<void(const QPointF&)> onTearOffDropped;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(const JelkTearOffStep& step);

    JelkTearOffTracker tracker_;
};
