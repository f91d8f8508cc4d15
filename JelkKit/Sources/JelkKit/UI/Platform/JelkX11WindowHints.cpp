#include "JelkKit/UI/Platform/JelkX11WindowHints.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <array>
#include <qguiapplication_platform.h>
#include <string>

namespace {

// The display Qt itself talks to the X server through: requests made here are ordered with Qt's own, so a property
// written before Qt maps the window is there when the window manager reads it.
Display* qtDisplay() {
    if (qGuiApp == nullptr) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->display() : nullptr;
}

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

// The native window of a widget that has one; 0 otherwise (never makes one).
Window nativeWindow(const QWidget* window) {
    if (window == nullptr || !window->testAttribute(Qt::WA_WState_Created)) {
        return 0;
    }
    return static_cast<Window>(window->internalWinId());
}

std::vector<Atom> atomList(Display* display, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &remaining,
                           &data) == Success &&
        type == XA_ATOM && format == 32 && data != nullptr) {
        // Format 32 arrives as an array of long, whatever the size of long.
        const auto* values = reinterpret_cast<const long*>(data);
        atoms.assign(values, values + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return atoms;
}

std::optional<unsigned long> cardinal(Display* display, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr) {
        value = static_cast<unsigned long>(*reinterpret_cast<const long*>(data)) & 0xFFFFFFFFul;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

// A request to the window manager about a mapped window, as the window standard has clients send them.
void sendToWindowManager(Display* display, Window window, Atom type, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    std::copy(data.begin(), data.end(), event.xclient.data.l);
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

constexpr long stateRemove = 0;
constexpr long stateAdd = 1;
constexpr long sourceApplication = 1;
constexpr unsigned long allDesktops = 0xFFFFFFFFul;

} // namespace

JelkX11WindowHints::JelkX11WindowHints(QWidget* window) : QObject(window), window_(window) {
    window_->installEventFilter(this);
}

JelkX11WindowHints& JelkX11WindowHints::of(QWidget* window) {
    if (auto* existing = window->findChild<JelkX11WindowHints*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new JelkX11WindowHints(window);
}

bool JelkX11WindowHints::isAvailable() {
    return qtDisplay() != nullptr;
}

bool JelkX11WindowHints::hasCompositingManager() {
    Display* display = qtDisplay();
    if (display == nullptr) {
        return true;
    }
    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, atom(display, selection.c_str())) != None;
}

void JelkX11WindowHints::setOnAllWorkspaces(bool on) {
    const bool changed = on != onAllWorkspaces_;
    onAllWorkspaces_ = on;
    if (changed && window_->isVisible()) {
        apply(true);
    }
}

void JelkX11WindowHints::setSkipTaskbar(bool on) {
    const bool changed = on != skipTaskbar_;
    skipTaskbar_ = on;
    if (changed && window_->isVisible()) {
        apply(true);
    }
}

bool JelkX11WindowHints::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends the show event before it maps the window: the properties are written in time for the window manager.
    // A window brought back from minimised gets a spontaneous show event as well, but the window manager still
    // manages it and owns the properties: a write then, from what was read a moment before, can undo a change it
    // made in between (a restored maximised window lost its maximised states). It kept the hints meanwhile.
    if (watched == window_ && event->type() == QEvent::Show && !event->spontaneous()) {
        apply(false);
    }
    return QObject::eventFilter(watched, event);
}

void JelkX11WindowHints::apply(bool mapped) {
    Display* display = qtDisplay();
    const Window window = nativeWindow(window_);
    if (display == nullptr || window == 0) {
        return;
    }
    const Atom netWmState = atom(display, "_NET_WM_STATE");
    const Atom netWmDesktop = atom(display, "_NET_WM_DESKTOP");
    const std::pair<Atom, bool> wanted[] = {
        {atom(display, "_NET_WM_STATE_STICKY"), onAllWorkspaces_},
        {atom(display, "_NET_WM_STATE_SKIP_TASKBAR"), skipTaskbar_},
        {atom(display, "_NET_WM_STATE_SKIP_PAGER"), skipTaskbar_},
    };

    // The properties: read by the window manager when it maps the window, and left as they are by Qt, which only
    // adds its own states to them.
    std::vector<Atom> states = atomList(display, window, netWmState);
    for (const auto& [state, on] : wanted) {
        const auto found = std::find(states.begin(), states.end(), state);
        if (on && found == states.end()) {
            states.push_back(state);
        } else if (!on && found != states.end()) {
            states.erase(found);
        }
    }
    if (!mapped) {
        if (states.empty()) {
            XDeleteProperty(display, window, netWmState);
        } else {
            std::vector<long> values(states.begin(), states.end());
            XChangeProperty(display, window, netWmState, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
        }
        if (onAllWorkspaces_) {
            const long desktop = static_cast<long>(allDesktops);
            XChangeProperty(display, window, netWmDesktop, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&desktop), 1);
        } else if (cardinal(display, window, netWmDesktop) == allDesktops) {
            XDeleteProperty(display, window, netWmDesktop);
        }
        XFlush(display);
        return;
    }

    // On screen the window manager owns these properties: it is asked to change them.
    for (const auto& [state, on] : wanted) {
        sendToWindowManager(display, window, netWmState,
                            {on ? stateAdd : stateRemove, static_cast<long>(state), 0, sourceApplication, 0});
    }
    unsigned long desktop = allDesktops;
    if (!onAllWorkspaces_) {
        desktop = cardinal(display, DefaultRootWindow(display), atom(display, "_NET_CURRENT_DESKTOP")).value_or(0);
    }
    if (onAllWorkspaces_ || cardinal(display, window, netWmDesktop) == allDesktops) {
        sendToWindowManager(display, window, netWmDesktop, {static_cast<long>(desktop), sourceApplication, 0, 0, 0});
    }
    XFlush(display);
}

std::vector<std::string> JelkX11WindowHints::netWmState(const QWidget* window) {
    Display* display = qtDisplay();
    const Window native = nativeWindow(window);
    std::vector<std::string> names;
    if (display == nullptr || native == 0) {
        return names;
    }
    XSync(display, False);
    for (const Atom state : atomList(display, native, atom(display, "_NET_WM_STATE"))) {
        if (char* name = XGetAtomName(display, state)) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

std::optional<std::uint32_t> JelkX11WindowHints::netWmDesktop(const QWidget* window) {
    Display* display = qtDisplay();
    const Window native = nativeWindow(window);
    if (display == nullptr || native == 0) {
        return std::nullopt;
    }
    XSync(display, False);
    const auto desktop = cardinal(display, native, atom(display, "_NET_WM_DESKTOP"));
    return desktop ? std::optional(static_cast<std::uint32_t>(*desktop)) : std::nullopt;
}

bool JelkX11WindowHints::isViewable(const QWidget* window) {
    Display* display = qtDisplay();
    const Window native = nativeWindow(window);
    XWindowAttributes attributes{};
    return display != nullptr && native != 0 && XGetWindowAttributes(display, native, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}
