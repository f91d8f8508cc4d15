#pragma once

// System-wide hot keys: an action runs when its key combination is pressed, whichever application is in front.
// Combinations are named the way the suite stores them (a virtual key code of the Apple keyboard layout and a
// modifier mask); on this platform they are grabbed on the X11 root window, each also with Caps Lock, Num Lock and
// Mod5 (a layout's group switch or AltGr) on, so that neither a lock key nor a second keyboard layout hides a press.
// Without X11 (no DISPLAY, or a Wayland session without XWayland) every registration returns nothing.

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>

struct JelkHotkeyDescriptor {
    std::uint32_t keyCode = 0;
    // command 256, shift 512, option 2048, control 4096
    std::uint32_t carbonModifiers = 0;

    static constexpr std::uint32_t commandMask = 256;
    static constexpr std::uint32_t shiftMask = 512;
    static constexpr std::uint32_t optionMask = 2048;
    static constexpr std::uint32_t controlMask = 4096;
    static constexpr std::uint32_t cmdShiftFlags = commandMask | shiftMask;
    static constexpr std::uint32_t cmdOptionFlags = commandMask | optionMask;

    bool operator==(const JelkHotkeyDescriptor&) const = default;
};

// {"keyCode": n, "carbonModifiers": n}, both required; decoding throws JelkDecodingError otherwise.
void to_json(nlohmann::json& json, const JelkHotkeyDescriptor& value);
void from_json(const nlohmann::json& json, JelkHotkeyDescriptor& value);

// The X11 key symbol of a virtual key code (the letter, digit or key printed on it); 0 for a code not mapped.
unsigned long jelkHotkeyKeySymbol(std::uint32_t keyCode);
// The X11 modifier mask of a modifier mask: control → Control, option → Alt (Mod1), shift → Shift,
// command → Super (Mod4).
unsigned int jelkHotkeyX11Modifiers(std::uint32_t carbonModifiers);

// The modifier bits a hot key is grabbed with: Shift, Control, Alt (Mod1) and Super (Mod4).
unsigned int jelkHotkeyGrabbedModifierBits();
// The other modifier sets each grab is also made with: every combination of Caps Lock, Num Lock (Mod2) and Mod5.
std::span<const unsigned int> jelkHotkeyGrabVariants();
// Whether a key event with the X server's `eventState` is the grab's combination `grabModifiers`. Only the bits a
// grab is made with count: Caps Lock, Num Lock, Mod3, Mod5, the keyboard group (XKB's bits 13 and 14) and the
// pointer buttons the server adds to the state say nothing about the combination.
bool jelkHotkeyStateMatches(unsigned int grabModifiers, unsigned int eventState);

// Where grabs are made. The manager uses the X11 one; tests give their own.
class JelkHotkeyGrabber {
public:
    virtual ~JelkHotkeyGrabber() = default;
    // Grabs the combination for hot key `id`; false when the system refuses it.
    virtual bool grab(std::uint32_t id, const JelkHotkeyDescriptor& descriptor) = 0;
    virtual void ungrab(std::uint32_t id) = 0;
    // Called by the grabber with the id of each pressed hot key.
    std::function<void(std::uint32_t id)> onPressed;
};

// The grabber on the X server named by DISPLAY, through a connection of its own; nothing when X11 is not reachable.
std::unique_ptr<JelkHotkeyGrabber> jelkMakeX11HotkeyGrabber();

// One per application, main thread only.
class JelkGlobalHotkeyManager final : public QObject {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    // With no grabber given, the X11 one (or none, when X11 is not reachable).
    JelkGlobalHotkeyManager();
    explicit JelkGlobalHotkeyManager(std::unique_ptr<JelkHotkeyGrabber> grabber);
    ~JelkGlobalHotkeyManager() override;

    // The new hot key's id, or nothing when the combination cannot be grabbed. The id is used up either way, so
    // ids are never reused.
    std::optional<std::uint32_t> registerHotkey(const JelkHotkeyDescriptor& descriptor, Action action);
    void unregister(std::uint32_t id);
    void unregisterAll();

    std::size_t registeredCount() const { return handlers_.size(); }

private:
    // Runs the action after the grabber's callback has returned; an id removed meanwhile runs nothing.
    void dispatch(std::uint32_t id);

    std::unique_ptr<JelkHotkeyGrabber> grabber_;
    std::uint32_t nextID_ = 1;
    std::map<std::uint32_t, Action> handlers_;
};
