#include "HarbrixApp/Controllers/MenuBarBrixController.h"

#include "HarbrixApp/Controllers/BrixWindowContent.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "JelkKit/Design/JelkGlassComponents.h"
#include "JelkKit/Design/JelkSymbols.h"
#include "JelkKit/Localization/JelkLocalization.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QColor tint(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue), 1.0f);
}

std::string blockedText(std::int64_t blocked, const std::string& otherwise) {
    return blocked >= 1 ? " " + std::to_string(blocked) : otherwise;
}

constexpr double titlePointSize = 11.5;

} // namespace

MenuBarRenderState menuBarRenderState(FirewallOperationMode mode, std::size_t prompts, std::int64_t blocked) {
    switch (mode) {
    case FirewallOperationMode::alert:
        if (prompts > 0) {
            return {"exclamationmark.shield.fill", tint(1.00, 0.72, 0.30), " !" + std::to_string(prompts)};
        }
        return {"checkmark.shield.fill", tint(0.28, 0.90, 0.76), blockedText(blocked, "")};
    case FirewallOperationMode::silentAllow:
        return {"shield.lefthalf.filled", tint(0.50, 0.82, 0.98), blockedText(blocked, "")};
    case FirewallOperationMode::silentDeny:
        return {"hand.raised.shield.fill", tint(0.28, 0.90, 0.76), blockedText(blocked, " DENY")};
    case FirewallOperationMode::lockdown:
        return {"lock.shield.fill", tint(1.00, 0.39, 0.49), " LOCK"};
    }
    return {};
}

std::string menuBarTooltip(FirewallOperationMode mode, JelkLanguage language,
                           const std::optional<std::string>& profileName) {
    return "Harbrix · " + localizedTitle(mode, language) + " · " + profileName.value_or("");
}

QImage menuBarIconImage(const MenuBarRenderState& state, int height, double devicePixelRatio) {
    const double symbolSize = height * 0.82;
    QFont font = jelkSystemFont(titlePointSize, QFont::DemiBold);
    // The kit's sans-serif has digits of one width already, so the item does not jitter while a count changes.
    const QString title = QString::fromStdString(state.text);
    const double textWidth = title.isEmpty() ? 0.0 : QFontMetricsF(font).horizontalAdvance(title) + 1.0;
    const int width = static_cast<int>(std::ceil(height + textWidth));
    QImage image(QSize(static_cast<int>(std::ceil(width * devicePixelRatio)),
                       static_cast<int>(std::ceil(height * devicePixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double inset = (height - symbolSize) / 2.0;
    jelkPaintSymbol(painter, state.symbol, QRectF(inset, inset, symbolSize, symbolSize), state.tint);
    if (!title.isEmpty()) {
        painter.setFont(font);
        painter.setPen(state.tint);
        painter.drawText(QRectF(height, 0, textWidth, height), Qt::AlignLeft | Qt::AlignVCenter, title);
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
        contextMenu_ = std::make_unique<QMenu>();
        connect(contextMenu_.get(), &QMenu::aboutToShow, this, [this] { rebuildContextMenu(); });
        // The tray host opens this menu on a right click; it is filled again each time it is about to open.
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
    renderState_ = menuBarRenderState(viewModel_.settings().operationMode, viewModel_.pendingPrompts().size(),
                                      viewModel_.stats().blockedCount);
    const std::optional<FirewallProfile> profile = viewModel_.activeProfile();
    toolTip_ = QString::fromStdString(menuBarTooltip(viewModel_.settings().operationMode, viewModel_.language(),
                                                     profile ? std::optional(profile->name) : std::nullopt));
    QIcon icon;
    for (const int height : {16, 22, 32, 44}) {
        icon.addPixmap(QPixmap::fromImage(menuBarIconImage(renderState_, height)));
    }
    statusItem_->setIcon(icon);
    statusItem_->setVisible(true);
    // A profile name is outside text: the tooltip must not be read as rich text.
    statusItem_->setToolTip(toolTip_.toHtmlEscaped());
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
    QPoint topLeft(anchor.x() - popover_->width() / 2, anchor.y() + 4);
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - popover_->width())));
        if (topLeft.y() + popover_->height() > area.bottom()) {
            topLeft.setY(std::max(area.top(), anchor.y() - popover_->height() - 4));
        }
    }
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
    connect(menu.addAction(text("Test Floating Alert HUD", "Yüzen Uyarı HUD'unu Test Et")), &QAction::triggered,
            this, [this] { viewModel_.triggerSimulatedAlertHUD(); });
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
