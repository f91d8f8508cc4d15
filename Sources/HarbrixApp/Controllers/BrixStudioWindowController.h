#pragma once

// The studio, the application's one main window: made on first use and kept for the process's life (closing only
// hides it, so it comes back on the same tab), its place and size kept between runs.

#include "JelkKit/Design/Menus/JelkAppMenu.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSize>

class BrixStudioViewModel;

inline constexpr QSize studioWindowInitialSize{1220, 790};
inline constexpr QSize studioWindowMinimumSize{1060, 680};

class BrixStudioWindowController final : public QObject {
    Q_OBJECT

public:
    // `menus`: the main menu the window shows (by default the one the application's launcher built; none: no menu
    // bar).
    explicit BrixStudioWindowController(BrixStudioViewModel& viewModel,
                                        JelkAppMenuController* menus = JelkAppKitLauncher::menuController());
    ~BrixStudioWindowController() override;

    // The window, made now if it does not exist yet.
    QMainWindow* ensureWindow();
    QMainWindow* window() const { return window_; }
    // Hides the studio when it is visible and active, else brings it to the front.
    void toggle();
    // De-minimises (back to maximised when it was), shows and activates the window.
    void bringToFront();
    // Keeps the studio out of the taskbar and the pager (the tray item is then the way in), now and each time it is
    // shown.
    void setSkipTaskbar(bool skip);

    // Where the frame is kept (QSettings key).
    static QString frameSettingsKey();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveFrame();

    BrixStudioViewModel& viewModel_;
    QPointer<JelkAppMenuController> menus_;
    QPointer<QMainWindow> window_;
};
