#pragma once

// Window-manager hints that Qt has no window flag for, set through the application's own X11 connection: a window
// on every workspace (_NET_WM_STATE_STICKY and _NET_WM_DESKTOP 0xFFFFFFFF) and a window kept out of the taskbar
// and the pager (_NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER).
//
// A window manager forgets both when a window is hidden, so the hints are kept with the window and set again each
// time it is shown, before it is mapped; a change while the window is on screen or minimised is asked of the window
// manager at once. Off X11 (Wayland without XWayland, the off-screen platform) the hints are kept and do nothing.

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QWidget;

class JelkX11WindowHints final : public QObject {
    Q_OBJECT

public:
    // The hints of a top-level widget: made on first use, then kept as its child for its life.
    static JelkX11WindowHints& of(QWidget* window);

    void setOnAllWorkspaces(bool on);
    void setSkipTaskbar(bool on);
    bool isOnAllWorkspaces() const { return onAllWorkspaces_; }
    bool skipsTaskbar() const { return skipTaskbar_; }

    // Whether the application runs on X11, where the hints take effect.
    static bool isAvailable();
    // Whether windows can be drawn translucent over what lies beneath them: on X11 only while a compositing manager
    // runs (without one, a translucent window's clear pixels show black); true off X11 (a Wayland compositor, the
    // off-screen platform).
    static bool hasCompositingManager();
    // What the X server holds for a window now: the atom names of its _NET_WM_STATE, and its _NET_WM_DESKTOP.
    // Empty and none off X11 and for a window that has no native window yet.
    static std::vector<std::string> netWmState(const QWidget* window);
    static std::optional<std::uint32_t> netWmDesktop(const QWidget* window);
    // Whether the window is on screen now: mapped, inside mapped frames (a window manager unmaps the windows of the
    // workspaces not shown). False off X11 and for a window that has no native window yet.
    static bool isViewable(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit JelkX11WindowHints(QWidget* window);
    // `mapped`: the window is on screen, so the window manager is asked; otherwise the properties it reads when it
    // maps the window are written.
    void apply(bool mapped);

    QWidget* window_;
    bool onAllWorkspaces_ = false;
    bool skipTaskbar_ = false;
};
