#pragma once

// The suite's colour vocabulary: one product palette per application (an accent colour and the three colours of
// the window ground) and the fixed glass tokens every kit control draws with. Every kit colour comes from here.
//
// Colours are sRGB with components out of 255. QColor keeps 16 bits per component, and n/255 is exactly
// n·257/65535, so a component n is stored without loss (redF() and friends hand it out as a float).

#include <QColor>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The colour of the sRGB value in the three low bytes of `hex` (red in bits 16 to 23, green 8 to 15, blue 0 to 7),
// each divided by 255, at the given opacity. Bits 24 to 31 are ignored: they are not an alpha channel.
QColor jelkColor(std::uint32_t hex, double opacity = 1.0);

// A colour from components out of 255 at the given opacity (0 to 1).
QColor jelkColor(int red, int green, int blue, double opacity = 1.0);

// One of the nine product palettes. A small value type like JelkLanguage: the cases are static constants
// (`JelkProductPalette::deepEmerald`) and `kind` gives the plain enumeration for `switch`. Its members are computed
// on each read; a palette has no state.
class JelkProductPalette {
public:
    enum class Case : std::uint8_t {
        deepViolet,
        deepCrimson,
        deepAmber,
        deepEmerald,
        deepCobalt,
        deepIndigo,
        deepAbyss,
        deepCoral,
        deepCyan
    };

    static const JelkProductPalette deepViolet, deepCrimson, deepAmber, deepEmerald, deepCobalt, deepIndigo, deepAbyss,
        deepCoral, deepCyan;

    // The first case, so that records holding a palette (and JSON decoding) can default-construct one.
    constexpr JelkProductPalette() : kind(Case::deepViolet) {}
    constexpr JelkProductPalette(Case value) : kind(value) {} // NOLINT(google-explicit-constructor): cases convert

    Case kind;

    friend constexpr bool operator==(JelkProductPalette, JelkProductPalette) = default;

    // The three ground colours, drawn from the top-leading to the bottom-trailing corner.
    struct GroundStops {
        QColor topLeft;
        QColor middle;
        QColor bottomRight;
    };

    // The same three colours as plain numbers (0 to 1, three decimals) for drawing code that wants no QColor.
    struct RGB {
        double r;
        double g;
        double b;
    };

    // The case name ("deepEmerald"); also the JSON form.
    std::string rawValue() const;
    // Exact, case-sensitive match of the nine case names.
    static std::optional<JelkProductPalette> fromRawValue(std::string_view text);
    // All nine in declaration order.
    static std::span<const JelkProductPalette> allCases();

    QColor accentColor() const;
    GroundStops groundStops() const;
    // Top-left, middle, bottom-right.
    std::array<RGB, 3> rgbStops() const;
};

inline constexpr JelkProductPalette JelkProductPalette::deepViolet{Case::deepViolet},
    JelkProductPalette::deepCrimson{Case::deepCrimson}, JelkProductPalette::deepAmber{Case::deepAmber},
    JelkProductPalette::deepEmerald{Case::deepEmerald}, JelkProductPalette::deepCobalt{Case::deepCobalt},
    JelkProductPalette::deepIndigo{Case::deepIndigo}, JelkProductPalette::deepAbyss{Case::deepAbyss},
    JelkProductPalette::deepCoral{Case::deepCoral}, JelkProductPalette::deepCyan{Case::deepCyan};

// Writes the case name as one JSON text. Reading throws nlohmann::json::type_error for a value that is not text and
// nlohmann::json::other_error for any text but the nine case names (as the kit's other enumerations do).
void to_json(nlohmann::json& json, JelkProductPalette palette);
void from_json(const nlohmann::json& json, JelkProductPalette& palette);

// The fixed colours of the glass look. Each is made once, on its first read (safe against concurrent first reads),
// and then shared.
struct JelkGlassTokens {
    JelkGlassTokens() = delete;

    static const QColor& surface1();      // white 0.06: fill of a glass card
    static const QColor& surface2();      // white 0.10: idle glass button, glass input field, language menu button
    static const QColor& surface3();      // white 0.16: active glass button
    static const QColor& borderSubtle();  // white 0.14: border of a card, idle button, input field, toast
    static const QColor& borderStrong();  // white 0.28: border of an active glass button
    static const QColor& textPrimary();   // white 0.96: text of buttons, input fields, the language menu button
    static const QColor& textSecondary(); // white 0.72
    static const QColor& textMuted();     // white 0.50
    static const QColor& success();       // (62, 230, 168): symbol of a success toast
    static const QColor& warning();       // (255, 184, 77): symbol of an error toast
    static const QColor& danger();        // (255, 100, 124)
    static const QColor& accentViolet();  // (169, 139, 255), the deepViolet accent
    static const QColor& accentCyan();    // (56, 232, 255), the deepCyan accent
};
