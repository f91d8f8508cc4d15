#include "HarbrixApp/Controllers/BrixStudioWindowController.h"

#include "HarbrixApp/Controllers/BrixWindowContent.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "JelkKit/Design/Menus/JelkAppMenu.h"
#include "JelkKit/Design/Runtime/JelkAppActivationDelegate.h"
#include "JelkKit/UI/Platform/JelkX11WindowHints.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <algorithm>

BrixStudioWindowController::BrixStudioWindowController(BrixStudioViewModel& viewModel, JelkAppMenuController* menus)
    : viewModel_(viewModel), menus_(menus) {
    // The menu bar's titles are read when a menu opens; the bar itself shows them, so it is retitled at once.
    connect(&viewModel_, &BrixStudioViewModel::languageChanged, this, [this] {
        if (menus_) {
            menus_->retitle();
        }
    });
    // The taskbar setting also changes on disk (the command-line tool); the window follows it however it changed.
    connect(&viewModel_, &BrixStudioViewModel::settingsChanged, this,
            [this] { setSkipTaskbar(viewModel_.settings().hideDockIcon); });
}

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
    // The smallest window is wide enough for what the studio shows in full (the tab strip's titles, the header's
    // buttons, the tab's own cards), which depends on the language and the tab: never narrower than the studio's
    // minimum, wider where a language's titles need it. Measured once the view has laid out the change.
    const auto fitMinimumWidth = [window, root] {
        const int width = std::max(studioWindowMinimumSize.width(), root->minimumSizeHint().width());
        root->setMinimumWidth(width);
        window->setMinimumWidth(width);
    };
    fitMinimumWidth();
    for (auto signal : {&BrixStudioViewModel::languageChanged, &BrixStudioViewModel::selectedTabChanged}) {
        connect(&viewModel_, signal, window, fitMinimumWidth, Qt::QueuedConnection);
    }
    if (menus_ && menus_->mainMenu()) {
        window->setMenuBar(menus_->mainMenu());
    }
    const QByteArray frame = QSettings().value(frameSettingsKey()).toByteArray();
    if (frame.isEmpty() || !window->restoreGeometry(frame)) {
        window->resize(studioWindowInitialSize);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, studioWindowInitialSize,
                                                    screen->availableGeometry()));
        }
    }
    JelkX11WindowHints::of(window).setSkipTaskbar(viewModel_.settings().hideDockIcon);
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
    // A minimised window is not on screen, whatever focus the window system last reported for it.
    if (window_ && window_->isVisible() && !window_->isMinimized() && window_->isActiveWindow()) {
        window_->hide();
        return;
    }
    bringToFront();
}

void BrixStudioWindowController::bringToFront() {
    QMainWindow* window = ensureWindow();
    // The setting may have changed on disk (the command-line tool) since the window was last shown.
    JelkX11WindowHints::of(window).setSkipTaskbar(viewModel_.settings().hideDockIcon);
    JelkAppActivationDelegate::bringWindowToFront(window);
}

void BrixStudioWindowController::setSkipTaskbar(bool skip) {
    if (window_) {
        JelkX11WindowHints::of(window_).setSkipTaskbar(skip);
    }
}
