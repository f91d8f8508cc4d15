#pragma once

// The product's tray item: a square icon, the shield in the mode's colour with a badge inside it for the number of
// queued alerts, a lock or a deny mark (tray hosts show no text beside an icon and give it a square slot), the
// plain-text tooltip "Harbrix · <mode> · <profile>", the compact dashboard in a popover on a left click and a
// small menu (open the studio, the four modes, test the alert panel, quit) on a right click.

#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class BrixStudioViewModel;
class QMenu;
class QWidget;

// What the icon's badge shows: the queued alerts as a number in the alert mode (never another count, so that no
// number shows while nothing waits for an answer), a lock in lockdown, a deny mark in silent deny.
struct MenuBarBadge {
    enum class Kind { none, count, lock, deny };
    Kind kind = Kind::none;
    std::int64_t count = 0;
    bool operator==(const MenuBarBadge&) const = default;
};

struct MenuBarRenderState {
    std::string symbol;
    QColor tint;
    std::string text;
    MenuBarBadge badge;
    bool operator==(const MenuBarRenderState&) const = default;
};

// What the item shows for a mode, the number of waiting prompts and the number of blocked connections.
MenuBarRenderState menuBarRenderState(FirewallOperationMode mode, std::size_t prompts, std::int64_t blocked);
// "Harbrix · <mode title> · <profile name>"; with no profile the text ends in " · ".
std::string menuBarTooltip(FirewallOperationMode mode, JelkLanguage language,
                           const std::optional<std::string>& profileName);
// The tooltip as tray hosts are given it: plain text, shown as written by a host that reads it as plain text
// (status-notifier titles) and by one that guesses (an embedded tray's Qt tooltip).
QString menuBarToolTipText(const std::string& tooltip);
// The icon sizes handed to the tray host; the host picks one for its slot.
inline constexpr int menuBarIconSizes[] = {16, 22, 24, 32, 48, 64};
// A count's badge text: the number up to 99, else "99+".
QString menuBarBadgeText(std::int64_t count);
// Where the badge sits in a `size`-pixel icon (the bottom-right corner, as wide as its text needs, never wider than
// the icon) and how much its text is narrowed to fit (1: not at all); an empty rectangle without a badge.
struct MenuBarBadgeLayout {
    QRectF rect;
    double textScale = 1.0;
};
MenuBarBadgeLayout menuBarBadgeLayout(const MenuBarBadge& badge, int size);
// The icon: a `size` x `size` picture of the symbol with the badge (if any) inside it.
QImage menuBarIconImage(const MenuBarRenderState& state, int size, double devicePixelRatio = 1.0);

// Where the popover's top-left corner goes: centred 4 pixels below `anchor` (the tray icon's bottom centre, or the
// pointer), kept inside `area` (the screen less panels, when known) and turned above the anchor where it would run
// past the area's bottom. Where it would cover `keepClear` (the alert panel's card, which asks a question), it
// goes 8 pixels beside it, left, else right, else below, else above, whichever first fits the area; where none
// fits it stays. Qt's y axis points down.
QPoint menuBarPopoverOrigin(QPoint anchor, QSize popover, std::optional<QRect> area, std::optional<QRect> keepClear);

class MenuBarBrixController final : public QObject {
    Q_OBJECT

public:
    MenuBarBrixController(BrixStudioViewModel& viewModel, std::function<void()> onOpenStudio);
    ~MenuBarBrixController() override;

    void renderStatusItem();
    void showPopover();
    // What the popover must not cover (the alert panel's card while it is shown), read each time it opens.
    void setKeepClear(std::function<std::optional<QRect>()> keepClear) { keepClear_ = std::move(keepClear); }
    QWidget* popover() const { return popover_; }
    void tearDown();

    // What the item shows now (tests and the smoke test read these).
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    const MenuBarRenderState& renderState() const { return renderState_; }
    QString toolTip() const { return toolTip_; }
    bool isPopoverShown() const;
    // The right-click menu as the tray host holds it: built with the item and built again (once control is back in
    // the event loop) whenever the mode or the language it shows changes.
    QMenu* contextMenu() const { return contextMenu_.get(); }
    // Builds the right-click menu afresh from the current state.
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
    std::function<std::optional<QRect>()> keepClear_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QMenu> contextMenu_;
    QPointer<QWidget> popover_;
    MenuBarRenderState renderState_;
    QString toolTip_;
    // What the context menu was last built for.
    std::optional<std::pair<FirewallOperationMode, JelkLanguage>> contextMenuState_;
    bool contextMenuRebuildPending_ = false;
    bool tornDown_ = false;
    std::vector<QMetaObject::Connection> subscriptions_;
};
