#pragma once

// The connection alert on screen: while prompts wait, a small floating panel stands at the top right of the
// screen under the pointer, above other windows, without activating the application; when the queue empties it is
// hidden (and kept, so the alert's choices carry over to the next prompt).

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>
#include <optional>
#include <vector>

class BrixStudioViewModel;
class QWidget;

inline constexpr QSize alertHUDPanelSize{454, 422};
inline constexpr int alertHUDPanelMargin = 18;

// The panel's top-left corner: 18 pixels in from the top-right corner of the available area (the screen less
// panels and docks) of the first screen whose geometry holds the pointer, else of the primary screen (index
// `primary`), else of the first; nothing without screens. Qt's y axis points down.
struct AlertHUDScreen {
    QRect geometry;
    QRect availableGeometry;
};
std::optional<QPoint> alertHUDPanelOrigin(const std::vector<AlertHUDScreen>& screens, std::size_t primary,
                                          QPoint pointer, QSize panel = alertHUDPanelSize);

class ConnectionAlertHUDController final : public QObject {
    Q_OBJECT

public:
    // `compositing` tells, each time a panel is built, whether translucent windows show what lies beneath them
    // (by default: JelkX11WindowHints::hasCompositingManager). Where they do, the panel holds the card with its
    // drop shadow around it; where they do not, it is the card alone, cut to the card's rounded shape, so that no
    // opaque band of shadow covers the windows beneath.
    explicit ConnectionAlertHUDController(BrixStudioViewModel& viewModel, std::function<bool()> compositing = nullptr);
    ~ConnectionAlertHUDController() override;

    void tearDown();
    QWidget* panel() const { return panel_; }
    // Where the card stands inside the panel: the shadow's margins, or none.
    QMargins cardMargins() const;

private:
    void queueChanged();
    void positionTopRight(QWidget& panel);

    BrixStudioViewModel& viewModel_;
    std::function<bool()> compositing_;
    QPointer<QWidget> panel_;
    bool panelHasShadow_ = true;
    QMetaObject::Connection subscription_;
};
