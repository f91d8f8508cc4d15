#include "HarbrixApp/Controllers/MenuBarBrixController.h"

#include "HarbrixApp/Controllers/BrixWindowContent.h"
#include "HarbrixApp/ViewModels/BrixDisplayTexts.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

QColor tint(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue), 1.0f);
}

std::string blockedText(std::int64_t blocked, const std::string& otherwise) {
    return blocked >= 1 ? " " + std::to_string(blocked) : otherwise;
}

// The badge's glyphs and text are dark on the tint, which is light in every mode.
const QColor badgeInk(16, 20, 24);

// The badge is a bit more than half the icon high; its text fills most of that height.
double badgeHeight(int size) {
    return std::round(size * 0.5625);
}

QFont badgeFont(int size) {
    QFont font = jelkSystemFont(12, QFont::Bold);
    font.setPixelSize(std::max(6, static_cast<int>(std::round(badgeHeight(size) * 0.8))));
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// A padlock in `box`: the shackle, and the body with a keyhole cut out.
QPainterPath lockGlyph(const QRectF& box) {
    const double w = box.width();
    const double h = box.height();
    QPainterPath shackle;
    const QRectF arc(box.left() + w * 0.28, box.top() + h * 0.10, w * 0.44, h * 0.50);
    shackle.moveTo(arc.left(), arc.center().y() + h * 0.12);
    shackle.lineTo(arc.left(), arc.center().y());
    shackle.arcTo(arc, 180, -180);
    shackle.lineTo(arc.right(), arc.center().y() + h * 0.12);
    QPainterPathStroker stroker;
    stroker.setWidth(std::max(1.0, w * 0.13));
    QPainterPath glyph = stroker.createStroke(shackle);
    QPainterPath body;
    body.addRoundedRect(QRectF(box.left() + w * 0.18, box.top() + h * 0.44, w * 0.64, h * 0.46), w * 0.08, w * 0.08);
    return glyph.united(body).simplified();
}

// The no-entry sign's bar.
QRectF denyBar(const QRectF& box) {
    return QRectF(box.left() + box.width() * 0.2, box.center().y() - box.height() * 0.12, box.width() * 0.6,
                  box.height() * 0.24);
}

QColor silentDenyTint() {
    return tint(0.72, 0.58, 1.00);
}

// Under a badge the silent-deny shield carries the no-entry bar across its top, the part of the shield no badge
// covers (the badge and its gap start below 9/24 of the icon's height), so that the mode still shows when the tint
// cannot be told (a colour-blind eye, a tinted panel).
QRectF shieldTopBar(int size) {
    const double unit = size / 24.0;
    return QRectF(6.5 * unit, 5.0 * unit, 11.0 * unit, 3.0 * unit);
}

} // namespace

MenuBarRenderState menuBarRenderState(FirewallOperationMode mode, std::size_t prompts, std::int64_t blocked) {
    using Kind = MenuBarBadge::Kind;
    switch (mode) {
    case FirewallOperationMode::alert:
        if (prompts > 0) {
            return {"exclamationmark.shield.fill",
                    tint(1.00, 0.72, 0.30),
                    " !" + std::to_string(prompts),
                    {Kind::count, static_cast<std::int64_t>(prompts)}};
        }
        // Blocked connections are counted in the text, never in the badge: a number on the icon reads as alerts
        // waiting for an answer.
        return {"checkmark.shield.fill", tint(0.28, 0.90, 0.76), blockedText(blocked, ""), {}};
    case FirewallOperationMode::silentAllow:
        return {"shield.lefthalf.filled", tint(0.50, 0.82, 0.98), blockedText(blocked, ""), {}};
    case FirewallOperationMode::silentDeny:
        // A tint of its own: silent deny always carries a badge, which hides the hand, and the alert mode's green
        // under a badge would look the same.
        return {"hand.raised.shield.fill", silentDenyTint(), blockedText(blocked, " DENY"), {Kind::deny, 0}};
    case FirewallOperationMode::lockdown:
        return {"lock.shield.fill", tint(1.00, 0.39, 0.49), " LOCK", {Kind::lock, 0}};
    }
    return {};
}

std::string menuBarTooltip(FirewallOperationMode mode, JelkLanguage language,
                           const std::optional<std::string>& profileName) {
    return "Harbrix · " + localizedTitle(mode, language) + " · " + profileName.value_or("");
}

QString menuBarToolTipText(const std::string& tooltip) {
    // Control characters and direction overrides of a profile name are shown as visible escapes.
    QString text = jelkPlainText(tooltip);
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    // Qt's tooltip would read this as markup (a profile called "<b>Work</b>", or one holding "&lt;"). A word joiner
    // after each "<" and "&" is invisible, and no tag or entity survives it.
    QString plain;
    plain.reserve(text.size() + 8);
    for (const QChar character : text) {
        plain += character;
        if (character == u'<' || character == u'&') {
            plain += QChar(0x2060);
        }
    }
    return plain;
}

QString menuBarBadgeText(std::int64_t count) {
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

MenuBarBadgeLayout menuBarBadgeLayout(const MenuBarBadge& badge, int size) {
    if (badge.kind == MenuBarBadge::Kind::none) {
        return {};
    }
    const double height = badgeHeight(size);
    double width = height;
    double scale = 1.0;
    if (badge.kind == MenuBarBadge::Kind::count) {
        const double padding = std::max(1.0, height * 0.18);
        const double textWidth = QFontMetricsF(badgeFont(size)).horizontalAdvance(menuBarBadgeText(badge.count));
        width = std::max(height, textWidth + 2 * padding);
        if (width > size) {
            // Narrowed rather than cut: the whole number stays readable at the small sizes.
            scale = (size - 2 * padding) / textWidth;
            width = size;
        }
    }
    return {QRectF(size - width, size - height, width, height), scale};
}

QImage menuBarIconImage(const MenuBarRenderState& state, int size, double devicePixelRatio) {
    const int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
    QImage image(QSize(pixels, pixels), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const MenuBarBadgeLayout layout = menuBarBadgeLayout(state.badge, size);
    // The badge covers the corner of a glyph cut out of a filled shield; what would be left of the glyph reads as
    // noise, so such a symbol is drawn as the plain filled shield under a badge.
    const bool knockedOut = state.symbol.ends_with(".shield.fill");
    jelkPaintSymbol(painter, !layout.rect.isEmpty() && knockedOut ? std::string_view("shield.fill") : state.symbol,
                    QRectF(0, 0, size, size), state.tint);
    if (layout.rect.isEmpty()) {
        return image;
    }
    if (state.symbol == "hand.raised.shield.fill") {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(shieldTopBar(size), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    const QRectF& badge = layout.rect;
    const double radius = badge.height() / 2;
    // A transparent gap around the badge keeps it apart from the shield it sits on.
    const double gap = std::max(1.0, size / 16.0);
    QPainterPath outline;
    outline.addRoundedRect(badge.adjusted(-gap, -gap, gap, gap), radius + gap, radius + gap);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(outline, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath pill;
    pill.addRoundedRect(badge, radius, radius);
    painter.fillPath(pill, state.tint);

    const QRectF glyphBox(badge.center().x() - badge.height() / 2, badge.top(), badge.height(), badge.height());
    switch (state.badge.kind) {
    case MenuBarBadge::Kind::count: {
        painter.setFont(badgeFont(size));
        painter.setPen(badgeInk);
        painter.save();
        painter.translate(badge.center());
        painter.scale(layout.textScale, 1.0);
        const QRectF textBox(-badge.width() / (2 * layout.textScale), -badge.height() / 2,
                             badge.width() / layout.textScale, badge.height());
        painter.drawText(textBox, Qt::AlignCenter, menuBarBadgeText(state.badge.count));
        painter.restore();
        break;
    }
    case MenuBarBadge::Kind::lock:
        painter.fillPath(lockGlyph(glyphBox.adjusted(1, 1, -1, -1)), badgeInk);
        break;
    case MenuBarBadge::Kind::deny:
        painter.fillRect(denyBar(glyphBox), badgeInk);
        break;
    case MenuBarBadge::Kind::none:
        break;
    }
    return image;
}

MenuBarBrixController::MenuBarBrixController(BrixStudioViewModel& viewModel, std::function<void()> onOpenStudio)
    : viewModel_(viewModel), onOpenStudio_(std::move(onOpenStudio)) {
    ensureStatusItem();
    // Any change of mode, prompts, statistics or language redraws the item.
    for (auto signal : {&BrixStudioViewModel::settingsChanged, &BrixStudioViewModel::pendingPromptsChanged,
                        &BrixStudioViewModel::statsChanged, &BrixStudioViewModel::languageChanged,
                        &BrixStudioViewModel::profilesChanged}) {
        subscriptions_.push_back(connect(&viewModel_, signal, this, [this] { renderStatusItem(); }));
    }
    renderStatusItem();
}

MenuBarBrixController::~MenuBarBrixController() {
    tearDown();
}

void MenuBarBrixController::ensureStatusItem() {
    if (tornDown_) {
        return;
    }
    if (!statusItem_) {
        statusItem_ = std::make_unique<QSystemTrayIcon>();
        connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { handleClick(reason); });
        // The tray host opens this menu on a right click. A status-notifier host may show what it was handed without
        // asking first, so the menu is whole from the start and is rebuilt as soon as what it shows changes.
        contextMenu_ = std::make_unique<QMenu>();
        rebuildContextMenu();
        statusItem_->setContextMenu(contextMenu_.get());
    }
    // Shown once it has its picture (the first draw follows at once).
    if (!statusItem_->icon().isNull()) {
        statusItem_->setVisible(true);
    }
}

void MenuBarBrixController::renderStatusItem() {
    ensureStatusItem();
    if (!statusItem_) {
        return;
    }
    const MenuBarRenderState state = menuBarRenderState(
        viewModel_.settings().operationMode, viewModel_.pendingPrompts().size(), viewModel_.stats().blockedCount);
    const std::optional<FirewallProfile> profile = viewModel_.activeProfile();
    // A profile name is outside text: hosts are given plain text.
    const QString toolTip = menuBarToolTipText(
        menuBarTooltip(viewModel_.settings().operationMode, viewModel_.language(),
                       profile ? std::optional(profileDisplayName(*profile, viewModel_.language())) : std::nullopt));
    // The statistics change with every capture: the host is sent a picture or a tooltip only when it changed (a
    // status-notifier host receives every picture in every size over the bus).
    if (statusItem_->icon().isNull() || state != renderState_) {
        renderState_ = state;
        QIcon icon;
        // Drawn at each size rather than scaled, so that the badge stays sharp in every slot.
        for (const int size : menuBarIconSizes) {
            icon.addPixmap(QPixmap::fromImage(menuBarIconImage(renderState_, size)));
        }
        statusItem_->setIcon(icon);
    }
    statusItem_->setVisible(true);
    if (toolTip != toolTip_ || statusItem_->toolTip().isEmpty()) {
        toolTip_ = toolTip;
        statusItem_->setToolTip(toolTip_);
    }
    if (contextMenuState_ != std::pair(viewModel_.settings().operationMode, viewModel_.language()) &&
        !contextMenuRebuildPending_) {
        // After the current event: a mode chosen in the menu itself changes the state from inside the action that
        // the rebuild would delete.
        contextMenuRebuildPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                contextMenuRebuildPending_ = false;
                if (!tornDown_ &&
                    contextMenuState_ != std::pair(viewModel_.settings().operationMode, viewModel_.language())) {
                    rebuildContextMenu();
                }
            },
            Qt::QueuedConnection);
    }
    emit rendered();
}

bool MenuBarBrixController::isPopoverShown() const {
    return popover_ && popover_->isVisible();
}

void MenuBarBrixController::closePopover() {
    if (popover_) {
        popover_->hide();
    }
}

void MenuBarBrixController::handleClick(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Context) {
        // The host opens the context menu itself; the popover must not stay open beneath it.
        closePopover();
        return;
    }
    if (reason != QSystemTrayIcon::Trigger) {
        return;
    }
    if (isPopoverShown()) {
        closePopover();
    } else {
        showPopover();
    }
}

QPoint menuBarPopoverOrigin(QPoint anchor, QSize popover, std::optional<QRect> area, std::optional<QRect> keepClear) {
    QPoint origin(anchor.x() - popover.width() / 2, anchor.y() + 4);
    if (area) {
        origin.setX(std::clamp(origin.x(), area->left(), std::max(area->left(), area->right() + 1 - popover.width())));
        if (origin.y() + popover.height() > area->bottom() + 1) {
            origin.setY(std::max(area->top(), anchor.y() - popover.height() - 4));
        }
    }
    if (!keepClear || !QRect(origin, popover).intersects(*keepClear)) {
        return origin;
    }
    constexpr int gap = 8;
    const QPoint beside[] = {
        {keepClear->left() - gap - popover.width(), origin.y()},
        {keepClear->right() + 1 + gap, origin.y()},
        {origin.x(), keepClear->bottom() + 1 + gap},
        {origin.x(), keepClear->top() - gap - popover.height()},
    };
    for (const QPoint& candidate : beside) {
        if (!area || area->contains(QRect(candidate, popover))) {
            return candidate;
        }
    }
    return origin;
}

void MenuBarBrixController::showPopover() {
    ensureStatusItem();
    if (!statusItem_ || isPopoverShown()) {
        return;
    }
    if (!popover_) {
        // A Qt::Popup closes by itself on a click anywhere outside it, in this application or another.
        auto* popover = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        popover->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(popover);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeMenuBarPopoverView(viewModel_, [self = QPointer(this)] {
            if (self) {
                self->closePopover();
                if (self->onOpenStudio_) {
                    self->onOpenStudio_();
                }
            }
        }));
        popover_ = popover;
    }
    popover_->adjustSize();
    // Below the tray icon when the host tells where it is, else at the pointer; kept on the screen.
    const QRect iconRect = statusItem_->geometry();
    QPoint anchor = iconRect.isValid() ? QPoint(iconRect.center().x(), iconRect.bottom()) : QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QPoint topLeft = menuBarPopoverOrigin(
        anchor, popover_->size(), screen != nullptr ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt,
        keepClear_ ? keepClear_() : std::nullopt);
    popover_->move(topLeft);
    popover_->show();
    popover_->activateWindow();
}

QMenu* MenuBarBrixController::rebuildContextMenu() {
    if (!contextMenu_) {
        return nullptr;
    }
    QMenu& menu = *contextMenu_;
    menu.clear();
    const JelkLanguage language = viewModel_.language();
    contextMenuState_ = std::pair(viewModel_.settings().operationMode, language);
    const auto text = [language](std::string_view en, std::string_view tr) {
        return QString::fromStdString(jelkText(en, tr, language));
    };
    connect(menu.addAction(text("Open Harbrix Studio", "Harbrix Stüdyoyu Aç")), &QAction::triggered, this, [this] {
        if (onOpenStudio_) {
            onOpenStudio_();
        }
    });
    menu.addSeparator();
    for (const FirewallOperationMode mode : allCases<FirewallOperationMode>()) {
        QAction* item = menu.addAction(QString::fromStdString(localizedTitle(mode, language)));
        item->setData(QString::fromStdString(rawValue(mode)));
        item->setCheckable(true);
        item->setChecked(mode == viewModel_.settings().operationMode);
        connect(item, &QAction::triggered, this, [this, item] { menuSelectMode(item->data().toString()); });
    }
    menu.addSeparator();
    connect(menu.addAction(text("Test Floating Alert HUD", "Yüzen Uyarı HUD'unu Test Et")), &QAction::triggered, this,
            [this] { viewModel_.triggerSimulatedAlertHUD(); });
    QAction* quit = menu.addAction(text("Quit Harbrix", "Harbrix'dan Çık"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return &menu;
}

void MenuBarBrixController::menuSelectMode(const QString& rawMode) {
    if (const auto mode = fromRawValue<FirewallOperationMode>(rawMode.toStdString())) {
        viewModel_.setOperationMode(*mode);
    }
}

void MenuBarBrixController::tearDown() {
    if (tornDown_) {
        return;
    }
    tornDown_ = true;
    closePopover();
    for (const auto& connection : subscriptions_) {
        disconnect(connection);
    }
    subscriptions_.clear();
    if (statusItem_) {
        statusItem_->hide();
        statusItem_->setContextMenu(nullptr);
        statusItem_.reset();
    }
    delete popover_.data();
}
