#include "HarbrixApp/Controllers/ConnectionAlertHUDController.h"

#include "HarbrixApp/Controllers/BrixWindowContent.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixApp/Views/ConnectionAlertHUDView.h"
#include "JelkKit/Design/Controls/JelkGlassComponents.h"
#include "JelkKit/Design/Panels/JelkDraggablePanel.h"
#include "JelkKit/UI/Platform/JelkX11WindowHints.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

std::optional<QPoint> alertHUDPanelOrigin(const std::vector<AlertHUDScreen>& screens, std::size_t primary,
                                          QPoint pointer, QSize panel) {
    if (screens.empty()) {
        return std::nullopt;
    }
    const AlertHUDScreen* chosen = nullptr;
    for (const AlertHUDScreen& screen : screens) {
        if (screen.geometry.contains(pointer)) {
            chosen = &screen;
            break;
        }
    }
    if (chosen == nullptr) {
        chosen = &screens[primary < screens.size() ? primary : 0];
    }
    const QRect& area = chosen->availableGeometry;
    // QRect::right() is the last pixel column; the area ends one pixel after it.
    return QPoint(area.x() + area.width() - panel.width() - alertHUDPanelMargin, area.y() + alertHUDPanelMargin);
}

ConnectionAlertHUDController::ConnectionAlertHUDController(BrixStudioViewModel& viewModel,
                                                           std::function<bool()> compositing)
    : viewModel_(viewModel), compositing_(std::move(compositing)) {
    if (!compositing_) {
        compositing_ = JelkX11WindowHints::hasCompositingManager;
    }
    // Queued: the panel's view has already seen the new queue when the panel moves.
    subscription_ = connect(&viewModel_, &BrixStudioViewModel::pendingPromptsChanged, this,
                            &ConnectionAlertHUDController::queueChanged, Qt::QueuedConnection);
}

ConnectionAlertHUDController::~ConnectionAlertHUDController() {
    tearDown();
}

void ConnectionAlertHUDController::queueChanged() {
    if (viewModel_.pendingPrompts().empty()) {
        if (panel_) {
            panel_->hide();
        }
        return;
    }
    // A compositing manager started or stopped since the panel was built: the next showing builds it anew.
    const bool shadow = compositing_();
    if (panel_ && !panel_->isVisible() && shadow != panelHasShadow_) {
        delete panel_.data();
    }
    if (!panel_) {
        // Moved by dragging its background; a drag that ends over an answer does not press it.
        auto* panel = new JelkDraggableFloatingPanel(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        panel->setObjectName(QStringLiteral("ConnectionAlertHUDPanel"));
        // A prompt raised while the user is on another workspace is seen there.
        JelkX11WindowHints::of(panel).setOnAllWorkspaces(true);
        // Shown without taking focus from the application in front; a click into it gives it the keyboard.
        panel->setAttribute(Qt::WA_ShowWithoutActivating);
        panel->setWindowTitle(QStringLiteral("Harbrix"));
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        if (shadow) {
            // The card keeps its size; the panel around it holds the card's drop shadow.
            panel->setAttribute(Qt::WA_TranslucentBackground);
            layout->addWidget(new ConnectionAlertHUDShadowFrame(makeConnectionAlertHUDView(viewModel_)));
            panel->setFixedSize(alertHUDPanelSize.grownBy(ConnectionAlertHUDShadowFrame::margins()));
        } else {
            // The window system's shape cuts the corners away, which needs no compositing manager.
            layout->addWidget(makeConnectionAlertHUDView(viewModel_));
            panel->setFixedSize(alertHUDPanelSize);
            panel->setMask(QRegion(
                jelkContinuousRoundedRect(QRectF(QPointF(0, 0), alertHUDPanelSize), 18).toFillPolygon().toPolygon()));
        }
        panelHasShadow_ = shadow;
        panel_ = panel;
    }
    positionTopRight(*panel_);
    panel_->show();
    panel_->raise();
}

void ConnectionAlertHUDController::positionTopRight(QWidget& panel) {
    std::vector<AlertHUDScreen> screens;
    std::size_t primary = 0;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (qsizetype index = 0; index < all.size(); ++index) {
        screens.push_back({all[index]->geometry(), all[index]->availableGeometry()});
        if (all[index] == QGuiApplication::primaryScreen()) {
            primary = static_cast<std::size_t>(index);
        }
    }
    // The card, not its shadow, stands 18 points from the corner.
    const QMargins shadow = cardMargins();
    if (const auto origin = alertHUDPanelOrigin(screens, primary, QCursor::pos(), panel.size().shrunkBy(shadow))) {
        panel.move(*origin - QPoint(shadow.left(), shadow.top()));
    }
}

QMargins ConnectionAlertHUDController::cardMargins() const {
    return panelHasShadow_ ? ConnectionAlertHUDShadowFrame::margins() : QMargins();
}

void ConnectionAlertHUDController::tearDown() {
    disconnect(subscription_);
    if (panel_) {
        panel_->hide();
        delete panel_.data();
    }
}
