#pragma once

// The product's tray item: a shield in the mode's colour with a short text drawn into the icon (tray hosts show no
// text beside it), the tooltip "Harbrix · <mode> · <profile>", the compact dashboard in a popover on a left click
// and a small menu (open the studio, the four modes, test the alert panel, quit) on a right click.

#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class BrixStudioViewModel;
class QMenu;
class QWidget;

struct MenuBarRenderState {
    std::string symbol;
    QColor tint;
    std::string text;
    bool operator==(const MenuBarRenderState&) const = default;
};

// What the item shows for a mode, the number of waiting prompts and the number of blocked connections.
MenuBarRenderState menuBarRenderState(FirewallOperationMode mode, std::size_t prompts, std::int64_t blocked);
// "Harbrix · <mode title> · <profile name>"; with no profile the text ends in " · ".
std::string menuBarTooltip(FirewallOperationMode mode, JelkLanguage language,
                           const std::optional<std::string>& profileName);
// The icon: the symbol at the left of a `height`-pixel-high picture, the text (if any) to its right.
QImage menuBarIconImage(const MenuBarRenderState& state, int height, double devicePixelRatio = 1.0);

class MenuBarBrixController final : public QObject {
    Q_OBJECT

public:
    MenuBarBrixController(BrixStudioViewModel& viewModel, std::function<void()> onOpenStudio);
    ~MenuBarBrixController() override;

    void renderStatusItem();
    void showPopover();
    void tearDown();

    // What the item shows now (tests and the smoke test read these).
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    const MenuBarRenderState& renderState() const { return renderState_; }
    QString toolTip() const { return toolTip_; }
    bool isPopoverShown() const;
    // The right-click menu, built afresh from the current state.
    QMenu* rebuildContextMenu();
    // A tray click of the given kind, as the tray host delivers it.
    void handleClick(QSystemTrayIcon::ActivationReason reason);

signals:
    void rendered();

private:
    void ensureStatusItem();
    void closePopover();
    void menuSelectMode(const QString& rawMode);

    BrixStudioViewModel& viewModel_;
    std::function<void()> onOpenStudio_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QMenu> contextMenu_;
    QPointer<QWidget> popover_;
    MenuBarRenderState renderState_;
    QString toolTip_;
    bool tornDown_ = false;
    std::vector<QMetaObject::Connection> subscriptions_;
};
