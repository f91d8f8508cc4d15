#pragma once

// The connection alert on screen: while prompts wait, a small floating panel stands at the top right of the
// screen under the pointer, above other windows, without activating the application; when the queue empties it is
// hidden (and kept, so the alert's choices carry over to the next prompt).

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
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
    explicit ConnectionAlertHUDController(BrixStudioViewModel& viewModel);
    ~ConnectionAlertHUDController() override;

    void tearDown();
    QWidget* panel() const { return panel_; }

private:
    void queueChanged();
    void positionTopRight(QWidget& panel);

    BrixStudioViewModel& viewModel_;
    QPointer<QWidget> panel_;
    QMetaObject::Connection subscription_;
};
