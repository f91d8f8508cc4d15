/*
 * Connects global key presses on the X11 root window to registered actions. A registration takes a
 * fresh id, the grabber translates the stored key code and modifier mask to X11 terms and grabs
 * that pair once per lock variant, and the action is stored only if the grab succeeded. A press
 * arrives on the grabber's own connection, is matched against the stored grabs and comes back to
 * the manager as an id, whose action then runs from the Qt event loop. Grabber and manager each
 * keep a map under the same ids, so an id must leave both together.
 */
#include "JelkKit/UI/Platform/JelkGlobalHotkeyManager.h"

#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <array>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

void to_json(nlohmann::json& json, const JelkHotkeyDescriptor& value) {
    json = nlohmann::json{{"keyCode", value.keyCode}, {"carbonModifiers", value.carbonModifiers}};
}

namespace {

// Reads into a signed 64-bit number so that the range is checked before narrowing: 4294967296
// would otherwise become 0, which is the valid key code of A.
std::uint32_t decodeUInt32(const nlohmann::json& object, std::string_view key) {
    std::int64_t number = 0;
    JelkJSON::decodeRequired(object, key, number);
    if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) {
        throw JelkDecodingError("\"" + std::string(key) + "\" is out of range");
    }
    return static_cast<std::uint32_t>(number);
}

} // namespace

void from_json(const nlohmann::json& json, JelkHotkeyDescriptor& value) {
    JelkJSON::requireObject(json);
    value.keyCode = decodeUInt32(json, "keyCode");
    value.carbonModifiers = decodeUInt32(json, "carbonModifiers");
}

// Code 0 is a real key (A), so "not mapped" shows only in the returned symbol. The codes do not
// follow the digits: 22 is 6 and 23 is 5. The array size is written out, so a new entry needs it
// raised.
unsigned long jelkHotkeyKeySymbol(std::uint32_t keyCode) {
    // The virtual key codes of the Apple ANSI layout, by the key printed on them.
    static constexpr std::array<std::pair<std::uint32_t, unsigned long>, 50> table{{
        {0, XK_a},      {1, XK_s},          {2, XK_d},
        {3, XK_f},      {4, XK_h},          {5, XK_g},
        {6, XK_z},      {7, XK_x},          {8, XK_c},
        {9, XK_v},      {11, XK_b},         {12, XK_q},
        {13, XK_w},     {14, XK_e},         {15, XK_r},
        {16, XK_y},     {17, XK_t},         {18, XK_1},
        {19, XK_2},     {20, XK_3},         {21, XK_4},
        {22, XK_6},     {23, XK_5},         {24, XK_equal},
        {25, XK_9},     {26, XK_7},         {27, XK_minus},
        {28, XK_8},     {29, XK_0},         {30, XK_bracketright},
        {31, XK_o},     {32, XK_u},         {33, XK_bracketleft},
        {34, XK_i},     {35, XK_p},         {36, XK_Return},
        {37, XK_l},     {38, XK_j},         {39, XK_apostrophe},
        {40, XK_k},     {41, XK_semicolon}, {42, XK_backslash},
        {43, XK_comma}, {44, XK_slash},     {45, XK_n},
        {46, XK_m},     {47, XK_period},    {48, XK_Tab},
        {49, XK_space}, {53, XK_Escape},
    }};
    for (const auto& [code, symbol] : table) {
        if (code == keyCode) {
            return symbol;
        }
    }
    return 0;
}

// Command and shift, 256 + 512 = 768, give Mod4Mask | ShiftMask. Bits outside the four masks are
// dropped, and 0 leaves the bare key.
unsigned int jelkHotkeyX11Modifiers(std::uint32_t carbonModifiers) {
    unsigned int mask = 0;
    if ((carbonModifiers & JelkHotkeyDescriptor::controlMask) != 0) {
        mask |= ControlMask;
    }
    if ((carbonModifiers & JelkHotkeyDescriptor::optionMask) != 0) {
        mask |= Mod1Mask;
    }
    if ((carbonModifiers & JelkHotkeyDescriptor::shiftMask) != 0) {
        mask |= ShiftMask;
    }
    if ((carbonModifiers & JelkHotkeyDescriptor::commandMask) != 0) {
        mask |= Mod4Mask;
    }
    return mask;
}

// Must cover every bit jelkHotkeyX11Modifiers can set; a bit missing here would be ignored when a
// press is matched.
unsigned int jelkHotkeyGrabbedModifierBits() {
    return ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
}

namespace {

// Caps Lock, Num Lock (Mod2 on every common keymap) and Mod5 (where a layout puts its group switch, or AltGr)
// are part of the state the server matches a grab against; each grab is made for every combination of them.
constexpr std::array<unsigned int, 8> lockVariants{
    0,
    LockMask,
    Mod2Mask,
    LockMask | Mod2Mask,
    Mod5Mask,
    Mod5Mask | LockMask,
    Mod5Mask | Mod2Mask,
    Mod5Mask | LockMask | Mod2Mask,
};

} // namespace

std::span<const unsigned int> jelkHotkeyGrabVariants() {
    return lockVariants;
}

// A Control+Shift grab is 5; with Num Lock (16) on, the event state is 21, and masking brings it
// back to 5. Super held as well leaves 69, which does not match.
bool jelkHotkeyStateMatches(unsigned int grabModifiers, unsigned int eventState) {
    return (eventState & jelkHotkeyGrabbedModifierBits()) == (grabModifiers & jelkHotkeyGrabbedModifierBits());
}

namespace {

// X11 reports a refused grab (BadAccess: another client holds it) asynchronously, through the error handler.
// The handler is installed only around our own synchronised requests.
int grabErrorCode = 0;
// Xlib passes no user data to an error handler, hence the file-level variable. Xlib's default
// handler would end the process on a refused grab.
int recordGrabError(Display*, XErrorEvent* event) {
    grabErrorCode = event->error_code;
    return 0;
}

// Owns the connection it is given. Each stored grab keeps the resolved key code and mask, so
// releasing it names exactly what was grabbed.
class JelkX11HotkeyGrabber final : public JelkHotkeyGrabber {
public:
    explicit JelkX11HotkeyGrabber(Display* display)
        : display_(display), root_(DefaultRootWindow(display)),
          notifier_(ConnectionNumber(display), QSocketNotifier::Read) {
        // Without detectable auto-repeat a held key would press the hot key again and again.
        XkbSetDetectableAutoRepeat(display_, True, nullptr);
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { drainEvents(); });
    }

    ~JelkX11HotkeyGrabber() override {
        for (const auto& [id, grab] : grabs_) {
            ungrabKey(grab);
        }
        XCloseDisplay(display_);
    }

    bool grab(std::uint32_t id, const JelkHotkeyDescriptor& descriptor) override {
        const unsigned long symbol = jelkHotkeyKeySymbol(descriptor.keyCode);
        const KeyCode code = symbol == 0 ? 0 : XKeysymToKeycode(display_, symbol);
        // Also 0 when the current keymap has no key for the symbol. It must not reach XGrabKey,
        // where key code 0 is AnyKey.
        if (code == 0) {
            return false;
        }
        const Grab grab{code, jelkHotkeyX11Modifiers(descriptor.carbonModifiers)};
        // Lets errors of earlier requests reach the previous handler, so that they are not taken
        // for a refusal of this grab.
        XSync(display_, False);
        grabErrorCode = 0;
        XErrorHandler previous = XSetErrorHandler(recordGrabError);
        for (const unsigned int variant : lockVariants) {
            XGrabKey(display_, grab.keyCode, grab.modifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
        }
        // Waits until the server has handled all the variants; before that, a zero error code
        // proves nothing.
        XSync(display_, False);
        const bool refused = grabErrorCode != 0;
        // All or nothing: a single refused variant fails the whole hot key.
        if (refused) {
            // Release whatever part of the grabs went through.
            for (const unsigned int variant : lockVariants) {
                XUngrabKey(display_, grab.keyCode, grab.modifiers | variant, root_);
            }
            // Completes the releases while our handler is still installed.
            XSync(display_, False);
        }
        XSetErrorHandler(previous);
        if (refused) {
            return false;
        }
        grabs_[id] = grab;
        return true;
    }

    void ungrab(std::uint32_t id) override {
        const auto found = grabs_.find(id);
        if (found == grabs_.end()) {
            return;
        }
        ungrabKey(found->second);
        grabs_.erase(found);
        // Ungrabbing has no reply to wait for, so without the flush the requests could stay in
        // Xlib's output buffer and the key stay grabbed.
        XFlush(display_);
    }

private:
    struct Grab {
        KeyCode keyCode = 0;
        unsigned int modifiers = 0;
    };

    // Only queues the requests; the caller flushes them or closes the display.
    void ungrabKey(const Grab& grab) {
        for (const unsigned int variant : lockVariants) {
            XUngrabKey(display_, grab.keyCode, grab.modifiers | variant, root_);
        }
    }

    // One notification can stand for several events, so the queue is read until empty. Ids are
    // collected first and reported afterwards, because a callback may call ungrab and change
    // grabs_ during the loop over it.
    void drainEvents() {
        std::vector<std::uint32_t> pressed;
        while (XPending(display_) > 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            if (event.type != KeyPress) {
                continue;
            }
            for (const auto& [id, grab] : grabs_) {
                if (grab.keyCode == event.xkey.keycode && jelkHotkeyStateMatches(grab.modifiers, event.xkey.state)) {
                    pressed.push_back(id);
                }
            }
        }
        for (const std::uint32_t id : pressed) {
            if (onPressed) {
                onPressed(id);
            }
        }
    }

    Display* display_;
    Window root_;
    QSocketNotifier notifier_;
    std::map<std::uint32_t, Grab> grabs_;
};

} // namespace

std::unique_ptr<JelkHotkeyGrabber> jelkMakeX11HotkeyGrabber() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return nullptr;
    }
    Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr) {
        return nullptr;
    }
    // The grabber takes over the connection and closes it when destroyed.
    return std::make_unique<JelkX11HotkeyGrabber>(connection);
}

JelkGlobalHotkeyManager::JelkGlobalHotkeyManager() : JelkGlobalHotkeyManager(jelkMakeX11HotkeyGrabber()) {}

// A null grabber is accepted; registrations then return nothing. The callback may hold this
// because the manager owns the grabber.
JelkGlobalHotkeyManager::JelkGlobalHotkeyManager(std::unique_ptr<JelkHotkeyGrabber> grabber)
    : grabber_(std::move(grabber)) {
    if (grabber_) {
        grabber_->onPressed = [this](std::uint32_t id) { dispatch(id); };
    }
}

JelkGlobalHotkeyManager::~JelkGlobalHotkeyManager() {
    unregisterAll();
}

// The action is stored only after a successful grab, so handlers_ and registeredCount cover
// grabbed hot keys alone.
std::optional<std::uint32_t> JelkGlobalHotkeyManager::registerHotkey(const JelkHotkeyDescriptor& descriptor,
                                                                     Action action) {
    const std::uint32_t id = nextID_++;
    if (!grabber_ || !grabber_->grab(id, descriptor)) {
        return std::nullopt;
    }
    handlers_[id] = std::move(action);
    return id;
}

// An unknown or already removed id erases nothing and never reaches the grabber.
void JelkGlobalHotkeyManager::unregister(std::uint32_t id) {
    if (handlers_.erase(id) > 0 && grabber_) {
        grabber_->ungrab(id);
    }
}

void JelkGlobalHotkeyManager::unregisterAll() {
    if (grabber_) {
        for (const auto& [id, action] : handlers_) {
            grabber_->ungrab(id);
        }
    }
    handlers_.clear();
}

// Looks the id up when the timer fires, not when the key is pressed. With this as the timer's
// context, Qt drops the pending call if the manager is destroyed first.
void JelkGlobalHotkeyManager::dispatch(std::uint32_t id) {
    QTimer::singleShot(0, this, [this, id] {
        const auto found = handlers_.find(id);
        if (found != handlers_.end() && found->second) {
            // A copy: the action may unregister itself.
            const Action action = found->second;
            action();
        }
    });
}
