/*
 * Replaces the desktop's title bar with three drawn window buttons and keeps the window's views
 * clear of them. An observer measures the buttons when the window is resized, shown or changes
 * state, and the result goes into a store that is a child of the window. Followers attached to
 * views find that store by name and turn its metrics into margins. Views may be built before the
 * store exists, because followers look it up again when they are shown or reparented and at the
 * end of the window's setup. Drag areas move the window and answer double-clicks in the title
 * bar's place.
 */
#include "JelkKit/Design/Panels/JelkUnifiedTitlebar.h"

#include "JelkKit/Platform/JelkProcessRunner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Stand in for a measured centre or bottom edge that is zero or negative, which is what a window
// without visible buttons yields.
constexpr double fallbackCenterY = 26;
constexpr double fallbackBottomY = 23;
// The store and the followers are found by these object names, so no other object in the window
// may carry them.
constexpr char storeName[] = "jelkTitlebarMetricsStore";
constexpr char followerName[] = "jelkTitlebarMetricsFollower";

// One of the kit's window buttons: a coloured disc, as the desktop would draw none inside the window.
class TrafficLightButton final : public QAbstractButton {
public:
    TrafficLightButton(const char* name, QColor colour, QWidget* parent) : QAbstractButton(parent), colour_(colour) {
        setObjectName(QString::fromLatin1(name));
        setFixedSize(diameter, diameter);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
    }
    static constexpr int diameter = 12;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour_.darker(130), 1));
        painter.setBrush(isDown() ? colour_.darker(120) : colour_);
        // Half a pixel is taken off each side because the 1 px outline is centred on the ellipse's
        // edge: an 11 px ellipse plus its outline fills exactly the 12 px widget.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QColor colour_;
};

constexpr int firstLightX = 14;
constexpr int lightSpacing = 20;
constexpr int lightTop = 20; // centre 26 from the top edge, in the middle of a standard-height header

// Creates the three buttons once per window. The close button alone serves as the sign that they
// exist, so they have to be created together. They are placed by hand at x = 14, 34 and 54,
// outside any layout, which puts the right edge of the last one at 54 + 12 = 66.
void ensureTrafficLights(QWidget* window) {
    if (window->findChild<QAbstractButton*>(QString::fromLatin1(jelkTitlebarCloseButtonName))) {
        return;
    }
    struct Light {
        const char* name;
        QColor colour;
    };
    const std::array<Light, 3> lights{{{jelkTitlebarCloseButtonName, QColor(255, 95, 87)},
                                       {jelkTitlebarMinimizeButtonName, QColor(254, 188, 46)},
                                       {jelkTitlebarZoomButtonName, QColor(40, 200, 64)}}};
    int x = firstLightX;
    for (const Light& light : lights) {
        auto* button = new TrafficLightButton(light.name, light.colour, window);
        button->move(x, lightTop);
        button->raise();
        x += lightSpacing;
    }
    QPointer<QWidget> target(window);
    QObject::connect(window->findChild<QAbstractButton*>(QString::fromLatin1(jelkTitlebarCloseButtonName)),
                     &QAbstractButton::clicked, window, [target] {
                         if (target) {
                             target->close();
                         }
                     });
    QObject::connect(window->findChild<QAbstractButton*>(QString::fromLatin1(jelkTitlebarMinimizeButtonName)),
                     &QAbstractButton::clicked, window, [target] {
                         if (target) {
                             target->showMinimized();
                         }
                     });
    QObject::connect(window->findChild<QAbstractButton*>(QString::fromLatin1(jelkTitlebarZoomButtonName)),
                     &QAbstractButton::clicked, window, [target] {
                         if (target) {
                             target->isMaximized() ? target->showNormal() : target->showMaximized();
                         }
                     });
}

// Siblings created after the buttons are stacked above them and would cover them and take their
// clicks, so this is repeated after setup and on the window's later events.
void raiseTrafficLights(QWidget* window) {
    for (const char* name : {jelkTitlebarCloseButtonName, jelkTitlebarMinimizeButtonName, jelkTitlebarZoomButtonName}) {
        if (auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name))) {
            button->raise();
        }
    }
}

void toggleMaximized(QWidget* window) {
    window->isMaximized() ? window->showNormal() : window->showMaximized();
}

// Hands a view its window's metrics whenever it enters a window and whenever those metrics change.
class MetricsFollower final : public QObject {
public:
    // The follower is a child of the view and is destroyed with it, so callers can create one and
    // drop the pointer. The callback already runs inside this constructor, so everything it uses
    // has to be ready before the follower is made.
    MetricsFollower(QWidget* view, std::function<void(const JelkUnifiedTitlebarMetrics&)> apply)
        : QObject(view), view_(view), apply_(std::move(apply)) {
        setObjectName(QString::fromLatin1(followerName));
        view->installEventFilter(this);
        follow();
    }

    // Called again when the window gets its store after its views were put in.
    void follow() {
        // Only direct children are searched, because a dialog owned by this window can have a
        // store of its own further down the tree.
        JelkTitlebarMetricsStore* store = view_->window()->findChild<JelkTitlebarMetricsStore*>(
            QString::fromLatin1(storeName), Qt::FindDirectChildrenOnly);
        if (store != store_) {
            // The old connection has to go when the view changes windows, or the former window's
            // metrics would still reach it.
            QObject::disconnect(connection_);
            store_ = store;
            if (store) {
                connection_ = QObject::connect(store, &JelkTitlebarMetricsStore::metricsChanged, this,
                                               [this] { apply_(store_->metrics()); });
            }
        }
        // Applied even when the store is the same as before, with the defaults for a window that
        // has none. The callback therefore has to give the same result when it is called
        // repeatedly with equal metrics.
        apply_(store ? store->metrics() : JelkUnifiedTitlebarMetrics::environmentDefault());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // ParentChange reaches the view only when its own parent changes. Show also covers the
        // case where one of its ancestors was moved into another window.
        if (watched == view_ && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
            follow();
        }
        return false;
    }

private:
    QWidget* view_;
    std::function<void(const JelkUnifiedTitlebarMetrics&)> apply_;
    QPointer<JelkTitlebarMetricsStore> store_;
    QMetaObject::Connection connection_;
};

} // namespace

// Turns measured edges into clearances. Full screen ignores the measurements, as no buttons are
// shown there. Otherwise each value that is not positive is replaced by its fallback, and the
// clearances are rounded up so that content never touches the buttons: a right edge of 66 with a
// gap of 9.5 gives 76, and a bottom edge of 32 with a vertical gap of 4 gives 36.
JelkUnifiedTitlebarMetrics JelkUnifiedTitlebarMetrics::calculate(double trafficLightMaxX, double centerY,
                                                                 double bottomY, bool fullScreen,
                                                                 double fullscreenLeading, double gap,
                                                                 double sidebarVerticalGap) {
    if (fullScreen) {
        return {fullscreenLeading, fallbackCenterY, 0, fullscreenLeading, true};
    }
    const double bottom = bottomY > 0 ? bottomY : fallbackBottomY;
    return {trafficLightMaxX > 0 ? std::ceil(trafficLightMaxX + gap) : fallbackLeadingClearance,
            centerY > 0 ? centerY : fallbackCenterY, bottom, std::ceil(bottom + sidebarVerticalGap), false};
}

// What views work with while their window has no store, and what a new store holds until the first
// measurement arrives.
JelkUnifiedTitlebarMetrics JelkUnifiedTitlebarMetrics::environmentDefault() {
    return {fallbackLeadingClearance, fallbackCenterY, 33, 37, false};
}

void jelkConfigureUnifiedTitlebar(QWidget* window, JelkUnifiedTitlebarMode mode) {
    if (!window) {
        return;
    }
    if (!(window->windowFlags() & Qt::FramelessWindowHint)) {
        // Changing the flags of a shown window hides it; it is shown again as it was.
        const bool wasVisible = window->isVisible();
        window->setWindowFlag(Qt::FramelessWindowHint, true);
        if (wasVisible) {
            window->show();
        }
    }
    ensureTrafficLights(window);
    raiseTrafficLights(window);

    auto* mainWindow = qobject_cast<QMainWindow*>(window);
    if (!mainWindow) {
        return;
    }
    const QString identifier = QString::fromLatin1(jelkUnifiedTitlebarToolbarIdentifier);
    // Direct children only, so that toolbars belonging to nested windows or inner widgets are left
    // alone.
    const QList<QToolBar*> toolbars = mainWindow->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly);
    QToolBar* kitToolbar = nullptr;
    for (QToolBar* toolbar : toolbars) {
        if (toolbar->objectName() == identifier) {
            kitToolbar = toolbar;
        }
    }
    if (mode == JelkUnifiedTitlebarMode::fullHeightSidebar) {
        if (kitToolbar) {
            // Removing a toolbar takes it out of the layout and hides it but does not delete it,
            // hence the separate deleteLater().
            mainWindow->removeToolBar(kitToolbar);
            kitToolbar->deleteLater();
        }
        return;
    }
    if (!kitToolbar) {
        // Runs only when the kit's toolbar is first put in. The window's other toolbars leave the
        // layout but stay its children, so their owners' pointers remain valid.
        for (QToolBar* toolbar : toolbars) {
            mainWindow->removeToolBar(toolbar);
        }
        kitToolbar = new QToolBar(mainWindow);
        kitToolbar->setObjectName(identifier);
        kitToolbar->setMovable(false);
        kitToolbar->setFloatable(false);
        kitToolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // Keeps the toolbar out of the main window's context menu, where the user could otherwise
        // switch it on.
        kitToolbar->toggleViewAction()->setVisible(false);
        mainWindow->addToolBar(Qt::TopToolBarArea, kitToolbar);
        // It carries the identifier and holds the window's toolbar place; the header bar itself gives the title
        // area its height, so the empty toolbar takes no room.
        kitToolbar->hide();
    }
    // Has an effect on macOS only; elsewhere Qt ignores it.
    mainWindow->setUnifiedTitleAndToolBarOnMac(true);
}

JelkUnifiedTitlebarMetrics jelkMeasureTitlebarMetrics(const QWidget* window, double fullscreenLeading, double gap) {
    if (window->isFullScreen()) {
        return JelkUnifiedTitlebarMetrics::calculate(0, 0, 0, true, fullscreenLeading, gap,
                                                     JelkUnifiedTitlebarMetrics::sidebarTrafficLightVerticalGap);
    }
    double maxX = 0;
    double bottom = 0;
    double centre = 0;
    for (const char* name : {jelkTitlebarCloseButtonName, jelkTitlebarMinimizeButtonName, jelkTitlebarZoomButtonName}) {
        const auto* button = window->findChild<const QAbstractButton*>(QString::fromLatin1(name));
        // Hidden buttons take no room and are skipped. If none is left, the zeros below make
        // calculate() use its fallbacks.
        if (!button || button->isHidden() || !button->parentWidget()) {
            continue;
        }
        // Mapped to window coordinates, so the result also holds for a button nested inside
        // another widget.
        const QRectF rect(QPointF(button->mapTo(window, QPoint(0, 0))), QSizeF(button->size()));
        if (rect.width() <= 0 || rect.height() <= 0) {
            continue;
        }
        maxX = std::max(maxX, rect.right());
        bottom = std::max(bottom, rect.bottom());
        // The last button counted decides the centre, which is enough because all three sit in one
        // row: (20 + 32) / 2 = 26.
        centre = (rect.top() + rect.bottom()) / 2;
    }
    return JelkUnifiedTitlebarMetrics::calculate(maxX, centre, bottom, false, fullscreenLeading, gap,
                                                 JelkUnifiedTitlebarMetrics::sidebarTrafficLightVerticalGap);
}

JelkTitlebarMetricsStore::JelkTitlebarMetricsStore(QObject* parent)
    : QObject(parent), metrics_(JelkUnifiedTitlebarMetrics::environmentDefault()) {
    setObjectName(QString::fromLatin1(storeName));
}

// Equal metrics emit nothing, which spares the followers a new layout pass. The value is stored
// before the signal because followers read it back through metrics().
void JelkTitlebarMetricsStore::setMetrics(const JelkUnifiedTitlebarMetrics& metrics) {
    if (metrics == metrics_) {
        return;
    }
    metrics_ = metrics;
    emit metricsChanged();
}

JelkUnifiedTitlebarMetrics jelkTitlebarMetrics(const QWidget* view) {
    const auto* store = view ? view->window()->findChild<const JelkTitlebarMetricsStore*>(
                                   QString::fromLatin1(storeName), Qt::FindDirectChildrenOnly)
                             : nullptr;
    return store ? store->metrics() : JelkUnifiedTitlebarMetrics::environmentDefault();
}

JelkTitlebarObserver::JelkTitlebarObserver(QObject* parent) : QObject(parent) {}

// Moves the observer to another window, or detaches it when given null. Attaching the window
// already observed only measures it again.
void JelkTitlebarObserver::attach(QWidget* window) {
    if (observedWindow_) {
        if (!window) {
            observedWindow_->removeEventFilter(this);
            observedWindow_ = nullptr;
            return;
        }
        if (window == observedWindow_) {
            report();
            return;
        }
    }
    if (!window) {
        report();
        return;
    }
    if (observedWindow_) {
        observedWindow_->removeEventFilter(this);
    }
    observedWindow_ = window;
    // Done before the event filter goes in, so the hiding and showing that a flag change can cause
    // does not trigger reports on a half-configured window.
    jelkConfigureUnifiedTitlebar(window, mode);
    window->installEventFilter(this);
    report();
    // Measures once more when control is back in the event loop, as the window may not have its
    // final state yet. An unchanged result is not reported twice, and the timer is dropped if the
    // observer is destroyed first.
    QTimer::singleShot(0, this, [this] { report(); });
}

void JelkTitlebarObserver::report() {
    if (!observedWindow_) {
        return;
    }
    const JelkUnifiedTitlebarMetrics metrics =
        jelkMeasureTitlebarMetrics(observedWindow_, fullscreenLeading, trafficLightGap);
    // Resizing sends a stream of events that mostly leave the buttons where they are, so only a
    // changed result goes out.
    if (lastReported_ && *lastReported_ == metrics) {
        return;
    }
    lastReported_ = metrics;
    if (onMetricsChange) {
        onMetricsChange(metrics);
    }
}

bool JelkTitlebarObserver::eventFilter(QObject* watched, QEvent* event) {
    if (watched == observedWindow_) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::WindowStateChange:
        case QEvent::LayoutRequest:
        case QEvent::Show:
            // In full screen the desktop shows no window buttons; they come back with the window's normal state.
            for (const char* name :
                 {jelkTitlebarCloseButtonName, jelkTitlebarMinimizeButtonName, jelkTitlebarZoomButtonName}) {
                if (auto* button = observedWindow_->findChild<QAbstractButton*>(QString::fromLatin1(name))) {
                    // The visibility has to be set before report(), because the measurement leaves
                    // out hidden buttons.
                    button->setVisible(!observedWindow_->isFullScreen());
                }
            }
            raiseTrafficLights(observedWindow_);
            report();
            break;
        default:
            break;
        }
    }
    // The filter only watches: the window still gets every event.
    return false;
}

void jelkUnifiedTitlebarWindow(QWidget* window, JelkUnifiedTitlebarMode mode, double fullscreenLeading,
                               double trafficLightGap) {
    if (!window) {
        return;
    }
    // Store and observer are looked up before they are made, so calling this again for the same
    // window updates its settings and adds no second pair.
    auto* store =
        window->findChild<JelkTitlebarMetricsStore*>(QString::fromLatin1(storeName), Qt::FindDirectChildrenOnly);
    if (!store) {
        store = new JelkTitlebarMetricsStore(window);
    }
    auto* observer = window->findChild<JelkTitlebarObserver*>(QString(), Qt::FindDirectChildrenOnly);
    if (!observer) {
        observer = new JelkTitlebarObserver(window);
    }
    // All settings and the callback have to be in place before attach(), which configures the
    // window with the mode and sends its first report straight away.
    observer->mode = mode;
    observer->fullscreenLeading = fullscreenLeading;
    observer->trafficLightGap = trafficLightGap;
    QPointer<JelkTitlebarMetricsStore> weakStore(store);
    observer->onMetricsChange = [weakStore](const JelkUnifiedTitlebarMetrics& metrics) {
        if (weakStore) {
            weakStore->setMetrics(metrics);
        }
    };
    observer->attach(window);
    // Views put in earlier found no store and use the defaults; this connects them without waiting
    // for their next Show. MetricsFollower has no Q_OBJECT macro, so qobject_cast is not available
    // and the object name vouches for the type.
    for (QObject* follower : window->findChildren<QObject*>(QString::fromLatin1(followerName))) {
        static_cast<MetricsFollower*>(follower)->follow();
    }
}

JelkWindowDragArea::JelkWindowDragArea(QWidget* parent)
    : QWidget(parent),
      doubleClickActionProvider([] { return jelkTitlebarDoubleClickAction(JelkProcessRunner::system()); }) {}

void JelkWindowDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // Only recorded here. mouseMoveEvent measures from this point and from the window's position
    // at the press.
    pressPoint_ = event->globalPosition();
    windowStart_ = window()->pos();
    movingByHand_ = false;
}

// The move starts once the pointer has moved, not at the press, so that a double-click is never taken for the start
// of a move. The desktop moves the window when it can; otherwise (no window manager, or one that refuses) the
// window follows the pointer here.
void JelkWindowDragArea::mouseMoveEvent(QMouseEvent* event) {
    if (!pressPoint_ || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    const QPointF delta = event->globalPosition() - *pressPoint_;
    if (!movingByHand_) {
        // With a drag distance of 10, an offset of (4, 5) still counts as a click, as 4 + 5 = 9,
        // while (6, 4) starts the move.
        if (delta.manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        QWindow* handle = window()->windowHandle();
        if (handle && handle->startSystemMove()) {
            // From here the desktop has the pointer and the release may never arrive, so the press
            // is forgotten now and later moves are not taken for this drag.
            pressPoint_.reset();
            return;
        }
        // Remembered until the release, so that the desktop is not asked again on every move and
        // the threshold no longer applies when the pointer comes back near the press.
        movingByHand_ = true;
    }
    // Computed from the press each time, not step by step: a window at (100, 80) with the pointer
    // 30 px right and 20 px down of the press goes to (130, 100).
    window()->move(windowStart_ + delta.toPoint());
}

void JelkWindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressPoint_.reset();
        movingByHand_ = false;
    }
    QWidget::mouseReleaseEvent(event);
}

void JelkWindowDragArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    // The second press of a double-click arrives here and not in mousePressEvent. Clearing the
    // point keeps a small movement before the release from dragging the window just maximized or
    // restored.
    pressPoint_.reset();
    // The provider is asked at each double-click, not once at construction. An empty one means
    // maximize.
    switch (doubleClickActionProvider ? doubleClickActionProvider() : JelkTitlebarDoubleClickAction::maximize) {
    case JelkTitlebarDoubleClickAction::minimize:
        window()->showMinimized();
        break;
    case JelkTitlebarDoubleClickAction::none:
        break;
    case JelkTitlebarDoubleClickAction::maximize:
        toggleMaximized(window());
        break;
    }
}

JelkUnifiedHeaderBar::JelkUnifiedHeaderBar(QColor backgroundColor, double minHeight, double trailingPadding,
                                           double verticalPadding, QWidget* parent)
    : JelkWindowDragArea(parent), backgroundColor_(backgroundColor), trailingPadding_(trailingPadding),
      verticalPadding_(verticalPadding), layout_(new QHBoxLayout(this)) {
    setMinimumHeight(static_cast<int>(std::ceil(minHeight)));
    layout_->setSpacing(8);
    // Calls applyMetrics() before this constructor returns, so the layout and both paddings have
    // to be set by now. The bar owns the follower as its parent.
    new MetricsFollower(this, [this](const JelkUnifiedTitlebarMetrics& metrics) { applyMetrics(metrics); });
}

void JelkUnifiedHeaderBar::applyMetrics(const JelkUnifiedTitlebarMetrics& metrics) {
    const auto rounded = [](double value) { return static_cast<int>(std::lround(value)); };
    // Only the left margin follows the window buttons; the other three come from the constructor's
    // paddings.
    layout_->setContentsMargins(rounded(metrics.leadingClearance), rounded(verticalPadding_), rounded(trailingPadding_),
                                rounded(verticalPadding_));
}

void JelkUnifiedHeaderBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor_);
}

void jelkSidebarTitlebarClearance(QWidget* view, double extraTop) {
    if (!view) {
        return;
    }
    // The top margin is replaced, not added to, so repeated updates do not pile up, and the other
    // three margins stay as the view has them. The sum is rounded once: an extra 6.5 on a
    // clearance of 37 gives 43.5, so 44.
    new MetricsFollower(view, [view, extraTop](const JelkUnifiedTitlebarMetrics& metrics) {
        QMargins margins = view->contentsMargins();
        margins.setTop(static_cast<int>(std::lround(extraTop + metrics.sidebarTopClearance)));
        view->setContentsMargins(margins);
    });
}
