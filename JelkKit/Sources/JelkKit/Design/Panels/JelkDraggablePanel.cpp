/*
 * Moves a floating panel when its content is dragged, and reports when a drag that starts in a
 * region leaves the host window and is dropped outside it. In both cases a tracker keeps the state
 * of the gesture and answers each mouse event with a step, and the widget's apply carries that
 * step out: override cursor, position, callbacks. The trackers touch neither cursor nor window
 * themselves, so a step that is not applied leaves their record of the pushed cursor wrong. The
 * panel gets its mouse events from a filter on its native window, installed when it is shown; the
 * tear-off region uses its ordinary mouse handlers.
 */
#include "JelkKit/Design/Panels/JelkDraggablePanel.h"

#include <QAbstractSlider>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

// ---- Drag state machine ----

JelkPanelDragStep JelkPanelDragTracker::mouseDown(bool onInteractiveControl, const QPointF& pointer,
                                                  const QPointF& windowOrigin) {
    JelkPanelDragStep step;
    phase_ = Phase::idle;
    if (pushedClosedHandCursor_) {
        // A push left over from a gesture whose release never arrived; no cancellation is reported for it.
        pushedClosedHandCursor_ = false;
        step.popCursor = true;
    }
    // The phase stays idle over such a control, so the following moves are ignored here and reach
    // the control. The step is still returned because it may carry the pop of a leftover cursor.
    if (onInteractiveControl) {
        return step;
    }
    // Pending means pressed but not yet moved far enough; a release in this phase is an ordinary
    // click for the content.
    phase_ = Phase::pending;
    dragStartScreenPoint_ = pointer;
    dragStartWindowOrigin_ = windowOrigin;
    return step;
}

JelkPanelDragStep JelkPanelDragTracker::mouseDragged(const QPointF& pointer) {
    JelkPanelDragStep step;
    if (phase_ == Phase::idle) {
        return step;
    }
    const QPointF delta = pointer - dragStartScreenPoint_;
    if (phase_ == Phase::pending) {
        // The straight-line distance counts, not each axis: an offset of (3, 4) is a distance of
        // 5.
        if (std::hypot(delta.x(), delta.y()) < threshold) {
            return step;
        }
        phase_ = Phase::dragging;
        if (!pushedClosedHandCursor_) {
            pushedClosedHandCursor_ = true;
            step.pushCursor = true;
        }
        step.began = true;
    }
    // The origin comes from the whole distance since the press, not from the previous move, so
    // rounding or skipped moves never add up. Pressed at (500, 300) with the window at (400, 250),
    // a pointer at (530, 310) gives a delta of (30, 10) and an origin of (430, 260). The move that
    // starts the drag already gets here too, so its step has both began and moved set.
    step.origin = dragStartWindowOrigin_ + delta;
    step.moved = true;
    step.passOn = false;
    return step;
}

JelkPanelDragStep JelkPanelDragTracker::mouseUp() {
    JelkPanelDragStep step;
    const bool wasDragging = phase_ == Phase::dragging;
    phase_ = Phase::idle;
    if (!wasDragging) {
        return step;
    }
    if (pushedClosedHandCursor_) {
        pushedClosedHandCursor_ = false;
        step.popCursor = true;
    }
    step.ended = true;
    step.passOn = false;
    return step;
}

// Gives up the gesture without a release. The phase is idle afterwards, so a second call reports
// no second cancellation; hiding the panel in answer to Escape relies on this. The step has no
// origin, so the panel stays where the drag had brought it.
JelkPanelDragStep JelkPanelDragTracker::reset(bool notifyCancelled) {
    JelkPanelDragStep step;
    const bool wasDragging = phase_ == Phase::dragging;
    phase_ = Phase::idle;
    if (pushedClosedHandCursor_) {
        pushedClosedHandCursor_ = false;
        step.popCursor = true;
    }
    step.cancelled = notifyCancelled && wasDragging;
    return step;
}

// ---- Draggable panel ----

JelkDraggableFloatingPanel::JelkDraggableFloatingPanel(Qt::WindowFlags flags) : QWidget(nullptr, flags) {
    // Without focus by click or Tab the panel itself would not get the key press for Escape.
    setFocusPolicy(Qt::StrongFocus);
}

JelkDraggableFloatingPanel::~JelkDraggableFloatingPanel() {
    // Override cursors form a stack shared by the whole application, so a closed hand still pushed
    // here would outlive the panel.
    if (tracker_.cursorPushed()) {
        QGuiApplication::restoreOverrideCursor();
    }
}

bool JelkDraggableFloatingPanel::isInteractiveControlThatTracksDrag(const QWidget* hit) {
    // The parents are searched because the hit widget is often an inner part: a click in a
    // QTextEdit lands on its viewport, not on the edit. The search ends after the panel's own
    // window has been tested.
    for (const QWidget* widget = hit; widget; widget = widget->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
            qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
            dynamic_cast<const JelkCustomDragTrackingView*>(widget)) {
            return true;
        }
        if (widget->isWindow()) {
            break;
        }
    }
    return false;
}

QPointF JelkDraggableFloatingPanel::mouseLocation() const {
    // The provider wins, then the position of the event being filtered, and the live cursor only
    // when no event is being handled; the live cursor may already have moved on from where the
    // event happened.
    if (screenMouseLocationProvider) {
        return screenMouseLocationProvider();
    }
    return eventPointer_ ? *eventPointer_ : QPointF(QCursor::pos());
}

// Returns true when the event is to be kept from the content. The panel is moved before any
// callback runs, so even onDragBegan finds it at its first dragged position.
bool JelkDraggableFloatingPanel::apply(const JelkPanelDragStep& step) {
    if (step.popCursor) {
        QGuiApplication::restoreOverrideCursor();
    }
    if (step.pushCursor) {
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
    }
    if (step.origin) {
        move(step.origin->toPoint());
    }
    // Keeps the fractions that the move rounds away: an origin of (10.6, 20.2) puts the window at
    // (11, 20), while the callbacks get a frame starting at (10.6, 20.2).
    const QRectF frame(step.origin.value_or(QPointF(pos())), QSizeF(size()));
    if (step.began && onDragBegan) {
        onDragBegan(frame);
    }
    if (step.moved && onDragMoved) {
        onDragMoved(frame);
    }
    if (step.cancelled && onDragCancelled) {
        onDragCancelled();
    }
    return !step.passOn;
}

void JelkDraggableFloatingPanel::resetDragState(bool notifyCancelled) {
    apply(tracker_.reset(notifyCancelled));
}

// Mouse events are watched on the panel's window, where they arrive before Qt hands them to the widget under the
// pointer; returning true keeps an event from the content.
bool JelkDraggableFloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != watchedWindow_ || !watchedWindow_) {
        return QWidget::eventFilter(watched, event);
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    eventPointer_ = mouse->globalPosition();
    // Clears the pointer on every return path, so that a later mouseLocation call does not use the
    // position of a finished event.
    struct ClearPointer {
        std::optional<QPointF>& pointer;
        ~ClearPointer() { pointer.reset(); }
    } clearPointer{eventPointer_};

    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        // No child under the pointer means the panel's bare background, which can be dragged as
        // well.
        const QWidget* hit = childAt(mouse->position().toPoint());
        return apply(
            tracker_.mouseDown(hit && isInteractiveControlThatTracksDrag(hit), mouseLocation(), QPointF(pos())));
    }
    if (type == QEvent::MouseMove) {
        if (!(mouse->buttons() & Qt::LeftButton)) {
            return false;
        }
        return apply(tracker_.mouseDragged(mouseLocation()));
    }
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    const JelkPanelDragStep step = tracker_.mouseUp();
    if (!step.ended) {
        return apply(step);
    }
    // Read before the substitute release is sent, because the content's handlers run during that
    // call and might move the panel.
    const QPointF origin(pos());
    apply(step);
    // The widget that took the press finishes its tracking with the pointer far outside it, so a drag that ends
    // over a button does not press it. The tracker is idle again, so this release passes straight through.
    const QPointF farAway(-10000, -10000);
    QMouseEvent substitute(QEvent::MouseButtonRelease, farAway, watchedWindow_->mapToGlobal(farAway), Qt::LeftButton,
                           mouse->buttons() & ~Qt::LeftButton, mouse->modifiers(), mouse->pointingDevice());
    substitute.setTimestamp(mouse->timestamp());
    // Delivered synchronously and through this same filter, so the content has finished with its
    // press before onDragEnded runs. The original release is then swallowed, and the content sees
    // exactly one.
    QCoreApplication::sendEvent(watchedWindow_, &substitute);
    if (onDragEnded) {
        onDragEnded(origin);
    }
    return true;
}

void JelkDraggableFloatingPanel::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        // Cancelling comes first, so onDragCancelled runs before onEscapePressed. With no drag
        // under way only the latter is called.
        resetDragState(true);
        if (onEscapePressed) {
            onEscapePressed();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void JelkDraggableFloatingPanel::changeEvent(QEvent* event) {
    // Once another window is active the release may never arrive here, so the drag ends now.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        resetDragState(true);
    }
    QWidget::changeEvent(event);
}

void JelkDraggableFloatingPanel::showEvent(QShowEvent* event) {
    // The native window can be a different one at a later showing, so the filter moves over to it;
    // for the same window nothing is installed again.
    QWindow* window = windowHandle();
    if (window != watchedWindow_) {
        if (watchedWindow_) {
            watchedWindow_->removeEventFilter(this);
        }
        watchedWindow_ = window;
        if (window) {
            window->installEventFilter(this);
        }
    }
    QWidget::showEvent(event);
}

void JelkDraggableFloatingPanel::hideEvent(QHideEvent* event) {
    resetDragState(true);
    QWidget::hideEvent(event);
}

// ---- First-click hosting view ----

JelkFirstClickHostingView::JelkFirstClickHostingView(QWidget* rootView, QWidget* parent) : QWidget(parent) {
    // Adding the root view to the layout makes this widget its parent, and so its owner. A null
    // root view leaves the host empty.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (rootView) {
        layout->addWidget(rootView);
    }
}

// ---- Tear-off tracking ----

void JelkTearOffTracker::mouseDown(const QPointF& pointer) {
    isTracking_ = true;
    isOutsideHost_ = false;
    startScreenPoint_ = pointer;
}

JelkTearOffStep JelkTearOffTracker::mouseDragged(const QPointF& pointer, const std::optional<QRectF>& windowFrame) {
    JelkTearOffStep step;
    // Without a window frame there is no inside or outside to judge, so the move is ignored.
    if (!isTracking_ || !windowFrame) {
        return step;
    }
    const QPointF delta = pointer - startScreenPoint_;
    if (std::hypot(delta.x(), delta.y()) < threshold) {
        return step;
    }
    if (!pushedCursor_) {
        pushedCursor_ = true;
        step.pushCursor = true;
    }
    // The frame is widened on all four sides, so a pointer just past the edge still counts as
    // inside.
    const bool outside = !windowFrame->adjusted(-windowSlop, -windowSlop, windowSlop, windowSlop).contains(pointer);
    // Only a crossing is reported, true on leaving and false on coming back; moves that stay on
    // one side leave stateChanged empty.
    if (outside != isOutsideHost_) {
        isOutsideHost_ = outside;
        step.stateChanged = outside;
    }
    return step;
}

JelkTearOffStep JelkTearOffTracker::mouseUp(const QPointF& pointer) {
    if (!isTracking_) {
        return {};
    }
    // Saved first because cleanUp clears it. The last move decides whether this is a drop; the
    // release point is not tested again.
    const bool wasOutside = isOutsideHost_;
    JelkTearOffStep step = cleanUp();
    if (wasOutside) {
        step.dropped = pointer;
    }
    return step;
}

JelkTearOffStep JelkTearOffTracker::cleanUp() {
    JelkTearOffStep step;
    isTracking_ = false;
    if (isOutsideHost_) {
        isOutsideHost_ = false;
        step.stateChanged = false;
    }
    if (pushedCursor_) {
        pushedCursor_ = false;
        step.popCursor = true;
    }
    return step;
}

// ---- Tear-off region ----

JelkTearOffDragRegion::JelkTearOffDragRegion(std::function<void(bool)> stateChanged,
                                             std::function<void(const QPointF&)> dropped, QWidget* parent)
    : QWidget(parent), onTearOffStateChanged(std::move(stateChanged)), onTearOffDropped(std::move(dropped)) {
    setCursor(Qt::OpenHandCursor);
    setMinimumSize(16, 16);
}

JelkTearOffDragRegion::~JelkTearOffDragRegion() {
    if (tracker_.isTracking()) {
        apply(tracker_.mouseUp(QPointF()));
    }
}

void JelkTearOffDragRegion::apply(const JelkTearOffStep& step) {
    if (step.pushCursor) {
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
    }
    if (step.popCursor) {
        QGuiApplication::restoreOverrideCursor();
    }
    // Tests whether a change is present, not its value, so a return to false is reported too. On a
    // drop this runs before onTearOffDropped.
    if (step.stateChanged && onTearOffStateChanged) {
        onTearOffStateChanged(*step.stateChanged);
    }
    if (step.dropped && onTearOffDropped) {
        onTearOffDropped(*step.dropped);
    }
}

void JelkTearOffDragRegion::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) {
        tracker_.mouseDown(event->globalPosition());
    }
}

void JelkTearOffDragRegion::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const QWidget* host = window();
    // frameGeometry includes the title bar and borders, so a pointer over them is still inside the
    // host.
    const std::optional<QRectF> frame =
        host && host->windowHandle() ? std::optional<QRectF>(QRectF(host->frameGeometry())) : std::nullopt;
    apply(tracker_.mouseDragged(event->globalPosition(), frame));
}

void JelkTearOffDragRegion::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) {
        apply(tracker_.mouseUp(event->globalPosition()));
    }
}

// A grip of three short bars, in the text colour at low opacity, so that the region can be found.
void JelkTearOffDragRegion::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(0.45f);
    painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    const QPointF centre = QRectF(rect()).center();
    // In a region of 16 by 16 the centre is (8, 8), so the bars lie at y 4, 8 and 12 and run from
    // x 3 to 13.
    for (int index = -1; index <= 1; ++index) {
        const double y = centre.y() + index * 4.0;
        painter.drawLine(QPointF(centre.x() - 5, y), QPointF(centre.x() + 5, y));
    }
}
