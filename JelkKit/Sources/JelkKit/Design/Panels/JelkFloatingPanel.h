#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// Floating panels: frameless tool windows that stay above ordinary windows, placed on the pointer's screen or at an
// anchor. All coordinates are Qt's global coordinates: the origin is the top-left corner of the virtual desktop and
// y grows downwards. Everything here is main-thread only.

// The screens a panel may go on, in the system's order, with the primary screen's index.
struct JelkScreenLayout {
    struct Screen {
        QRectF geometry;          // the whole screen
        QRectF availableGeometry; // without panels and docks of the desktop
    };
    std::vector<Screen> screens;
    std::optional<std::size_t> primaryIndex;

    // The application's screens as Qt sees them now.
    static JelkScreenLayout current();

    // The screen a panel centred "on the active screen" goes on: the first screen whose geometry contains the
    // pointer, else the primary screen, else the first; nothing when there are no screens.
    const Screen* activeScreen(const QPointF& pointer) const;
};

// Where `show` puts a panel of `size` (its top-left corner), or nothing when the panel keeps its position:
// - an anchor puts the panel's top-left corner on the anchor's top-left corner, centring or not;
// - centred: horizontally centred on the active screen's available area, with the panel's centre 40 px above that
//   area's centre; then moved up so that its lower edge stays at least 24 px above the area's bottom. No other edge
//   is clamped: a panel taller than the screen keeps its bottom margin and leaves the screen at the top;
// - otherwise, and when there is no screen at all, nothing.
std::optional<QPointF> jelkFloatingPanelPlacement(const QSizeF& size, bool centeredOnActiveScreen,
                                                  const std::optional<QRectF>& anchorFrame, const QPointF& pointer,
                                                  const JelkScreenLayout& layout);

// The window behind JelkFloatingPanelController: frameless, translucent, above other windows, movable by dragging
// its background (any place that no child widget takes the mouse for). It takes keyboard focus although it has no
// title bar. Escape (the platform's cancel key) calls `onEscapePressed` when set and nothing else: the key never
// reaches the default handling.
class JelkFloatingNSPanel final : public QWidget {
    Q_OBJECT
public:
    JelkFloatingNSPanel();

    std::function<void()> onEscapePressed;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QPointF> backgroundDragOffset_;
};

// Owns one floating panel and drives it: builds fresh content on every show, places it, dismisses it by call, by
// Escape or, when asked, when it stops being the active window. The panel is made on the first `show` and kept for
// the controller's life; hiding does not destroy it, so a panel shown again without placement opens where it was.
class JelkFloatingPanelController final : public QObject {
    Q_OBJECT
public:
    using ContentBuilder = std::function<QWidget*()>;

    JelkFloatingPanelController(QSize size, bool dismissOnResignKey, std::function<void()> onDismiss);
    ~JelkFloatingPanelController() override;

    bool isVisible() const;
    // Makes the panel if needed, puts `content()` (called once; the panel takes ownership) in place of the previous
    // content, sizes and places the panel, shows it in front and activates it.
    void show(bool centeredOnActiveScreen, const std::optional<QRect>& anchorFrame, const ContentBuilder& content);
    // Dismisses a visible panel; otherwise the same as `show`.
    void toggle(bool centeredOnActiveScreen, const std::optional<QRect>& anchorFrame, const ContentBuilder& content);
    // Hides the panel if there is one, then calls `onDismiss`, also when the panel was never made or already hidden.
    void hide();

    // The panel once made; nothing before the first `show`.
    JelkFloatingNSPanel* panel() const { return panel_; }
    QSize size() const { return size_; }
    bool dismissOnResignKey() const { return dismissOnResignKey_; }

    // Where placement reads the pointer and the screens; replaceable, for tests.
    std::function<QPointF()> mouseLocationProvider;
    std::function<JelkScreenLayout()> screenLayoutProvider;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensurePanel();
    void dismiss();

    QPointer<JelkFloatingNSPanel> panel_;
    QSize size_;
    bool dismissOnResignKey_;
    std::function<void()> onDismiss_;
    bool hiding_ = false;
};
