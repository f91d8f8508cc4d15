#include "HarbrixApp/Controllers/BrixStudioWindowController.h"

#include "HarbrixApp/Controllers/BrixWindowContent.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "JelkKit/Design/JelkAppMenu.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStyle>

BrixStudioWindowController::BrixStudioWindowController(BrixStudioViewModel& viewModel) : viewModel_(viewModel) {}

BrixStudioWindowController::~BrixStudioWindowController() {
    delete window_.data();
}

QString BrixStudioWindowController::frameSettingsKey() {
    return QStringLiteral("com.quillmoss.harbrix.studioWindow");
}

QMainWindow* BrixStudioWindowController::ensureWindow() {
    if (window_) {
        return window_;
    }
    auto* window = new QMainWindow;
    window->setObjectName(QStringLiteral("BrixStudioWindow"));
    const auto retitle = [this, window] {
        window->setWindowTitle(
            QString::fromStdString(viewModel_.t("Harbrix — by Quillmoss", "Harbrix — bir Quillmoss ürünü")));
    };
    retitle();
    connect(&viewModel_, &BrixStudioViewModel::languageChanged, window, retitle);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setMinimumSize(studioWindowMinimumSize);
    QWidget* root = makeBrixStudioRootView(viewModel_);
    root->setMinimumSize(studioWindowMinimumSize);
    window->setCentralWidget(root);
    if (JelkAppMenuController* menus = JelkAppKitLauncher::menuController(); menus && menus->mainMenu()) {
        window->setMenuBar(menus->mainMenu());
    }
    const QByteArray frame = QSettings().value(frameSettingsKey()).toByteArray();
    if (frame.isEmpty() || !window->restoreGeometry(frame)) {
        window->resize(studioWindowInitialSize);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, studioWindowInitialSize,
                                                    screen->availableGeometry()));
        }
    }
    window->installEventFilter(this);
    window_ = window;
    return window_;
}

bool BrixStudioWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Hide:
        case QEvent::Close:
            saveFrame();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void BrixStudioWindowController::saveFrame() {
    if (window_ && window_->isVisible()) {
        QSettings().setValue(frameSettingsKey(), window_->saveGeometry());
    }
}

void BrixStudioWindowController::toggle() {
    if (window_ && window_->isVisible() && window_->isActiveWindow()) {
        window_->hide();
        return;
    }
    bringToFront();
}

void BrixStudioWindowController::bringToFront() {
    QMainWindow* window = ensureWindow();
    if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
}
