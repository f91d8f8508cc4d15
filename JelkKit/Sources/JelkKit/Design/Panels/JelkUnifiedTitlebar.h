#pragma once

#include "JelkKit/Platform/JelkTitlebarDoubleClickSetting.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;

// The kit's unified title bar: a window whose own header or sidebar reaches its top edge. The window loses the
// desktop's title bar and gets the kit's three window buttons (close, minimise, zoom; "traffic lights" below) at its
// top-left corner; the kit measures where they are and tells the views beneath how much room to leave. Lengths are
// logical pixels measured from the window's top-left corner, y downwards. Main-thread only.

enum class JelkUnifiedTitlebarMode {
    unifiedHeader,     // a header bar runs across the top; the window gets the kit's empty toolbar
    fullHeightSidebar, // a sidebar runs from the top edge to the bottom; the kit's toolbar is removed
};

struct JelkUnifiedTitlebarMetrics {
    double leadingClearance = 0;    // width from the left edge to leave free for the traffic lights
    double trafficLightCenterY = 0; // from the top edge to the traffic lights' vertical centre
    double trafficLightBottomY = 0; // from the top edge to the lowest traffic light's bottom
    double sidebarTopClearance = 0; // top inset for sidebar content, below the traffic lights
    bool isFullScreen = false;

    static constexpr double standardHeight = 52;
    static constexpr double fallbackLeadingClearance = 93;
    static constexpr double fullscreenLeadingMargin = 16;
    static constexpr double trafficLightGap = 14;
    static constexpr double sidebarTrafficLightVerticalGap = 14;

    // Metrics from raw measurements; a measurement of 0 or below falls back (leading 93, centre 26, bottom 23).
    static JelkUnifiedTitlebarMetrics calculate(double trafficLightMaxX, double trafficLightCenterY,
                                                double trafficLightBottomY, bool isFullScreen, double fullscreenLeading,
                                                double gap, double sidebarVerticalGap);
    // What a view sees outside a unified-title-bar window: 93, 26, 33, 37, not full screen.
    static JelkUnifiedTitlebarMetrics environmentDefault();

    bool operator==(const JelkUnifiedTitlebarMetrics&) const = default;
};

inline constexpr const char* jelkUnifiedTitlebarToolbarIdentifier = "com.quillmoss.unifiedTitlebar";

// The object names of the kit's window buttons, which measurement looks for.
inline constexpr const char* jelkTitlebarCloseButtonName = "jelkTitlebarCloseButton";
inline constexpr const char* jelkTitlebarMinimizeButtonName = "jelkTitlebarMinimizeButton";
inline constexpr const char* jelkTitlebarZoomButtonName = "jelkTitlebarZoomButton";

// Takes the desktop's title bar away (the window draws up to its top edge), adds the kit's window buttons when
// missing and, on a QMainWindow, sets up the toolbar for `mode`: `unifiedHeader` keeps a toolbar named
// com.quillmoss.unifiedTitlebar or replaces the window's other toolbars with such an empty one; `fullHeightSidebar`
// removes the kit's toolbar and leaves any other alone.
void jelkConfigureUnifiedTitlebar(QWidget* window, JelkUnifiedTitlebarMode mode);

// Where the window's traffic lights are: buttons that are missing or hidden are skipped; the last one measured
// decides the centre. A full-screen window gets `fullscreenLeading` as its leading and sidebar clearance.
JelkUnifiedTitlebarMetrics jelkMeasureTitlebarMetrics(const QWidget* window, double fullscreenLeading, double gap);

// The metrics that views of one window read; announces only real changes.
class JelkTitlebarMetricsStore : public QObject {
    Q_OBJECT
public:
    explicit JelkTitlebarMetricsStore(QObject* parent = nullptr);
    const JelkUnifiedTitlebarMetrics& metrics() const { return metrics_; }
    void setMetrics(const JelkUnifiedTitlebarMetrics& metrics);
signals:
    void metricsChanged();

private:
    JelkUnifiedTitlebarMetrics metrics_;
};

// The metrics of `view`'s window, or the environment default outside a unified-title-bar window.
JelkUnifiedTitlebarMetrics jelkTitlebarMetrics(const QWidget* view);

// Keeps one window's metrics current: configures the window when it attaches to it and measures again on resizes,
// state changes (full screen, maximised) and layout passes, reporting only a result that differs from the last.
class JelkTitlebarObserver : public QObject {
    Q_OBJECT
public:
    explicit JelkTitlebarObserver(QObject* parent = nullptr);

    JelkUnifiedTitlebarMode mode = JelkUnifiedTitlebarMode::unifiedHeader;
    double fullscreenLeading = JelkUnifiedTitlebarMetrics::fullscreenLeadingMargin;
    double trafficLightGap = JelkUnifiedTitlebarMetrics::trafficLightGap;
    std::function<void(const JelkUnifiedTitlebarMetrics&)> onMetricsChange;

    // Watches `window` (or nothing): the same window is only measured again; another is configured with `mode`
    // (a later change of `mode` reaches a window only when the observer attaches to another one), measured now and
    // once more on the next turn of the event loop.
    void attach(QWidget* window);
    void report();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> observedWindow_;
    std::optional<JelkUnifiedTitlebarMetrics> lastReported_;
};

// Sets `window` up for a unified title bar and gives the views inside it their metrics (jelkTitlebarMetrics).
void jelkUnifiedTitlebarWindow(QWidget* window, JelkUnifiedTitlebarMode mode = JelkUnifiedTitlebarMode::unifiedHeader,
                               double fullscreenLeading = JelkUnifiedTitlebarMetrics::fullscreenLeadingMargin,
                               double trafficLightGap = JelkUnifiedTitlebarMetrics::trafficLightGap);

// A place that drags its window and answers double-clicks like a title bar: the desktop's double-click setting
// (maximise when none can be read) decides between zooming, minimising and nothing; a press that moves starts a
// window move.
class JelkWindowDragArea : public QWidget {
    Q_OBJECT
public:
    explicit JelkWindowDragArea(QWidget* parent = nullptr);

    // Reads the desktop's setting at each double-click; replaceable, for tests.
    std::function<JelkTitlebarDoubleClickAction()> doubleClickActionProvider;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::optional<QPointF> pressPoint_;
    QPoint windowStart_;
    bool movingByHand_ = false;
};

// A header bar across the top of a unified-title-bar window: its content (contentLayout) starts right of the traffic
// lights, it paints `backgroundColor` and drags the window by its background.
class JelkUnifiedHeaderBar : public JelkWindowDragArea {
    Q_OBJECT
public:
    explicit JelkUnifiedHeaderBar(QColor backgroundColor, double minHeight = JelkUnifiedTitlebarMetrics::standardHeight,
                                  double trailingPadding = 12, double verticalPadding = 8, QWidget* parent = nullptr);
    QHBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyMetrics(const JelkUnifiedTitlebarMetrics& metrics);

    QColor backgroundColor_;
    double trailingPadding_;
    double verticalPadding_;
    QHBoxLayout* layout_;
};

// Pushes `view`'s content below the traffic lights: its top contents margin becomes `extraTop` + the window's
// sidebar clearance, and follows the metrics.
void jelkSidebarTitlebarClearance(QWidget* view, double extraTop = 0);
