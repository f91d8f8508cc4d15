/*
 * Keeps one frameless window per controller and reuses it: a show request empties its layout,
 * builds new content, works out a position and then brings the window to the front. The position
 * comes from a free function that is handed a pointer position and a snapshot of the screens, so
 * it can run without real ones. Escape and loss of the active-window status both end in the
 * controller's dismiss(), which hides the window first and reports afterwards. Background drags
 * are handled by the window alone, and where they leave it holds until a show asks for a
 * placement.
 */
#include "JelkKit/Design/Panels/JelkFloatingPanel.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Half-open, so that a pointer on the seam of two screens belongs to one of them only.
bool containsPoint(const QRectF& rect, const QPointF& point) {
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() && point.y() < rect.bottom();
}

constexpr double centreLift = 40;
constexpr double bottomMargin = 24;

} // namespace

JelkScreenLayout JelkScreenLayout::current() {
    JelkScreenLayout layout;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (qsizetype index = 0; index < screens.size(); ++index) {
        layout.screens.push_back({QRectF(screens[index]->geometry()), QRectF(screens[index]->availableGeometry())});
        if (screens[index] == primary) {
            // Stays empty when Qt reports no primary screen, since a null primary equals no entry
            // of the list.
            layout.primaryIndex = static_cast<std::size_t>(index);
        }
    }
    return layout;
}

const JelkScreenLayout::Screen* JelkScreenLayout::activeScreen(const QPointF& pointer) const {
    for (const Screen& screen : screens) {
        if (containsPoint(screen.geometry, pointer)) {
            return &screen;
        }
    }
    // The range check matters because a layout can also be filled in by hand, with an index that
    // does not fit its screens.
    if (primaryIndex && *primaryIndex < screens.size()) {
        return &screens[*primaryIndex];
    }
    return screens.empty() ? nullptr : &screens.front();
}

std::optional<QPointF> jelkFloatingPanelPlacement(const QSizeF& size, bool centeredOnActiveScreen,
                                                  const std::optional<QRectF>& anchorFrame, const QPointF& pointer,
                                                  const JelkScreenLayout& layout) {
    if (anchorFrame) {
        return anchorFrame->topLeft();
    }
    if (!centeredOnActiveScreen) {
        return std::nullopt;
    }
    const JelkScreenLayout::Screen* screen = layout.activeScreen(pointer);
    if (!screen) {
        return std::nullopt;
    }
    const QRectF& area = screen->availableGeometry;
    // For a 1920 x 1040 area at (0, 0) and a 600 x 400 panel, x is 960 - 300 = 660 and y is
    // min(520 - 200 - 40, 1040 - 24 - 400) = 280. The bottom margin wins only for panels more than
    // 32 px taller than the area: at height 1100 it is min(-70, -84) = -84.
    const double x = area.center().x() - size.width() / 2;
    const double y =
        std::min(area.center().y() - size.height() / 2 - centreLift, area.bottom() - bottomMargin - size.height());
    return QPointF(x, y);
}

JelkFloatingNSPanel::JelkFloatingNSPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void JelkFloatingNSPanel::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        if (onEscapePressed) {
            onEscapePressed();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// Only presses that no child widget took reach the panel itself: those are on its background.
void JelkFloatingNSPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The pointer's distance from the panel's corner stays fixed during a drag, so each move
        // can set an absolute position and no rounding error builds up.
        backgroundDragOffset_ = event->globalPosition() - QPointF(pos());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void JelkFloatingNSPanel::mouseMoveEvent(QMouseEvent* event) {
    if (backgroundDragOffset_ && (event->buttons() & Qt::LeftButton)) {
        move((event->globalPosition() - *backgroundDragOffset_).toPoint());
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void JelkFloatingNSPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        backgroundDragOffset_.reset();
    }
    QWidget::mouseReleaseEvent(event);
}

JelkFloatingPanelController::JelkFloatingPanelController(QSize size, bool dismissOnResignKey,
                                                         std::function<void()> onDismiss)
    : mouseLocationProvider([] { return QPointF(QCursor::pos()); }),
      screenLayoutProvider([] { return JelkScreenLayout::current(); }), size_(size),
      dismissOnResignKey_(dismissOnResignKey), onDismiss_(std::move(onDismiss)) {}

JelkFloatingPanelController::~JelkFloatingPanelController() {
    // The panel has no parent widget that would delete it, so the controller does. The QPointer is
    // null if the panel was never made or is already gone.
    delete panel_.data();
}

bool JelkFloatingPanelController::isVisible() const {
    return panel_ && panel_->isVisible();
}

void JelkFloatingPanelController::ensurePanel() {
    if (panel_) {
        return;
    }
    panel_ = new JelkFloatingNSPanel();
    // Gives the panel a definite position, which it keeps if the first show asks for no placement.
    panel_->move(0, 0);
    panel_->installEventFilter(this);
    QPointer<JelkFloatingPanelController> weakSelf(this);
    panel_->onEscapePressed = [weakSelf] {
        if (weakSelf) {
            weakSelf->dismiss();
        }
    };
}

void JelkFloatingPanelController::show(bool centeredOnActiveScreen, const std::optional<QRect>& anchorFrame,
                                       const ContentBuilder& content) {
    ensurePanel();
    QLayout* layout = panel_->layout();
    // The old content is deleted at once, before the builder runs, so a builder has to return a
    // new widget and not the one it returned last time. Layout items without a widget give a null
    // pointer here, which delete accepts.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (QWidget* widget = content ? content() : nullptr) {
        layout->addWidget(widget);
    }
    panel_->setFixedSize(size_);

    const std::optional<QRectF> anchor = anchorFrame ? std::optional<QRectF>(QRectF(*anchorFrame)) : std::nullopt;
    // Both providers are called even when an anchor decides the position, so neither may be empty.
    // Placing comes before showing, so the panel does not appear at its old position first.
    if (const std::optional<QPointF> origin = jelkFloatingPanelPlacement(
            QSizeF(size_), centeredOnActiveScreen, anchor, mouseLocationProvider(), screenLayoutProvider())) {
        panel_->move(origin->toPoint());
    }
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void JelkFloatingPanelController::toggle(bool centeredOnActiveScreen, const std::optional<QRect>& anchorFrame,
                                         const ContentBuilder& content) {
    if (isVisible()) {
        dismiss();
        return;
    }
    show(centeredOnActiveScreen, anchorFrame, content);
}

void JelkFloatingPanelController::hide() {
    dismiss();
}

void JelkFloatingPanelController::dismiss() {
    if (panel_) {
        // Hiding deactivates the panel on the way; that deactivation is part of this dismissal.
        hiding_ = true;
        panel_->hide();
        hiding_ = false;
    }
    // Called last, when the panel is hidden and hiding_ is false again, so the callback sees
    // isVisible() as false and can call show() itself.
    if (onDismiss_) {
        onDismiss_();
    }
}

// Losing the active-window status dismisses only a panel still on screen and not being hidden already: hiding the
// panel also deactivates it, and that must not report a second dismissal.
bool JelkFloatingPanelController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && event->type() == QEvent::WindowDeactivate && dismissOnResignKey_ && !hiding_ &&
        panel_->isVisible()) {
        dismiss();
    }
    return QObject::eventFilter(watched, event);
}
