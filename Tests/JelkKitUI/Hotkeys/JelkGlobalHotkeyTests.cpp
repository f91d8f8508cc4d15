#include "JelkKit/UI/Platform/JelkGlobalHotkeyManager.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

namespace {

TEST(JelkHotkeyDescriptor, JsonRoundTripAndRejectedForms) {
    const JelkHotkeyDescriptor lockdown{37, 6144};
    const nlohmann::json json = lockdown;
    EXPECT_EQ(json, nlohmann::json::parse(R"({"keyCode":37,"carbonModifiers":6144})"));
    EXPECT_EQ(json.get<JelkHotkeyDescriptor>(), lockdown);
    EXPECT_EQ(JelkHotkeyDescriptor::cmdShiftFlags, 768u);
    EXPECT_EQ(JelkHotkeyDescriptor::cmdOptionFlags, 2304u);

    for (const char* text : {R"({"keyCode":37})", R"({"carbonModifiers":6144})",
                             R"({"keyCode":"37","carbonModifiers":6144})", R"({"keyCode":-1,"carbonModifiers":6144})",
                             R"({"keyCode":37,"carbonModifiers":4294967296})", R"([37,6144])"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)nlohmann::json::parse(text).get<JelkHotkeyDescriptor>(), JelkDecodingError);
    }
}

TEST(JelkHotkeyDescriptor, KeyCodesAndModifiersMapToX11) {
    // X11's values (X.h and keysymdef.h), written out: the X headers' macros clash with the test framework's.
    EXPECT_EQ(jelkHotkeyKeySymbol(13), 0x77ul);       // w
    EXPECT_EQ(jelkHotkeyKeySymbol(37), 0x6cul);       // l
    EXPECT_EQ(jelkHotkeyKeySymbol(18), 0x31ul);       // 1
    EXPECT_EQ(jelkHotkeyKeySymbol(10), 0ul);          // no key of the layout
    EXPECT_EQ(jelkHotkeyX11Modifiers(6144), 4u | 8u); // Control, Mod1 (Alt)
    EXPECT_EQ(jelkHotkeyX11Modifiers(768), 64u | 1u); // Mod4 (Super), Shift
}

// The states the X server sends with a grabbed key: the combination plus whatever locks, layout group and buttons
// are on at the time. X11's bit values, written out.
TEST(JelkHotkeyDescriptor, EventStateMatchesOnTheGrabbedModifierBitsOnly) {
    constexpr unsigned int shift = 1, lock = 2, control = 4, alt = 8, numLock = 16, mod3 = 32, super = 64, mod5 = 128,
                           button1 = 256, group2 = 1u << 13, group3 = 1u << 14;
    const unsigned int controlAlt = jelkHotkeyX11Modifiers(6144);
    ASSERT_EQ(controlAlt, control | alt);
    struct Case {
        const char* name;
        unsigned int grab;
        unsigned int state;
        bool matches;
    };
    const Case cases[] = {
        {"exactly the combination", controlAlt, control | alt, true},
        {"Caps Lock on", controlAlt, control | alt | lock, true},
        {"Num Lock on", controlAlt, control | alt | numLock, true},
        {"second layout as Mod5", controlAlt, control | alt | mod5, true},
        {"second layout as XKB group 2", controlAlt, control | alt | group2, true},
        {"third layout as XKB group 3", controlAlt, control | alt | group3, true},
        {"everything at once", controlAlt, control | alt | lock | numLock | mod3 | mod5 | group2 | button1, true},
        {"Control alone", controlAlt, control | numLock, false},
        {"Shift added", controlAlt, control | alt | shift, false},
        {"Super added", controlAlt, control | alt | super | mod5, false},
        {"no modifier", controlAlt, group2, false},
        {"Super+Shift grab", super | shift, super | shift | lock | group2, true},
        {"Super+Shift grab, Control added", super | shift, super | shift | control, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jelkHotkeyStateMatches(c.grab, c.state), c.matches);
    }
    // The grab is made with every set of the bits that do not count but that the server matches a grab on.
    const std::set<unsigned int> variants(jelkHotkeyGrabVariants().begin(), jelkHotkeyGrabVariants().end());
    EXPECT_EQ(variants, (std::set<unsigned int>{0, lock, numLock, mod5, lock | numLock, lock | mod5, numLock | mod5,
                                                lock | numLock | mod5}));
    for (const unsigned int variant : variants) {
        EXPECT_EQ(variant & jelkHotkeyGrabbedModifierBits(), 0u);
    }
}

// Grabs what it is told to accept and presses on request.
class FakeGrabber final : public JelkHotkeyGrabber {
public:
    explicit FakeGrabber(std::set<std::uint32_t>* grabbed) : grabbed_(grabbed) {}
    bool grab(std::uint32_t id, const JelkHotkeyDescriptor& descriptor) override {
        if (descriptor.keyCode == 99) {
            return false; // held by another program
        }
        grabbed_->insert(id);
        return true;
    }
    void ungrab(std::uint32_t id) override { grabbed_->erase(id); }
    void press(std::uint32_t id) { onPressed(id); }

private:
    std::set<std::uint32_t>* grabbed_;
};

TEST(JelkGlobalHotkeyManager, IdsAreNeverReusedAndActionsRunAfterThePress) {
    std::set<std::uint32_t> grabbed;
    auto owned = std::make_unique<FakeGrabber>(&grabbed);
    FakeGrabber& grabber = *owned;
    JelkGlobalHotkeyManager manager(std::move(owned));
    int lockdowns = 0;
    EXPECT_EQ(manager.registerHotkey({37, 6144}, [&] { ++lockdowns; }), 1u);
    EXPECT_EQ(manager.registerHotkey({99, 6144}, [] {}), std::nullopt);
    EXPECT_EQ(manager.registerHotkey({13, 6144}, [] {}), 3u);
    EXPECT_EQ(grabbed, (std::set<std::uint32_t>{1, 3}));

    grabber.press(1);
    EXPECT_EQ(lockdowns, 0); // not inside the grabber's callback
    QCoreApplication::processEvents();
    EXPECT_EQ(lockdowns, 1);

    // A press whose hot key is removed before the action runs does nothing; unknown ids change nothing.
    grabber.press(1);
    manager.unregister(42);
    manager.unregister(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(lockdowns, 1);
    EXPECT_EQ(grabbed, std::set<std::uint32_t>{3});

    manager.unregisterAll();
    EXPECT_TRUE(grabbed.empty());
    EXPECT_EQ(manager.registeredCount(), 0u);
    EXPECT_EQ(manager.registerHotkey({37, 6144}, [] {}), 4u);
}

TEST(JelkGlobalHotkeyManager, WithoutX11EveryRegistrationReturnsNothing) {
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    JelkGlobalHotkeyManager manager;
    EXPECT_EQ(manager.registerHotkey({37, 6144}, [] {}), std::nullopt);
    if (!saved.isEmpty()) {
        qputenv("DISPLAY", saved);
    }
}

} // namespace
