/*
 * Holds the product palettes in one constant table; the name and colour getters look up the row
 * whose position equals the palette's kind. Colours sit there as packed hex values that jelkColor
 * turns into QColors on each call, while the rounded stops are returned as written. JSON goes
 * through the case names, so renaming a row changes the stored form. The glass tokens are
 * generated by a macro as functions that each keep one static colour.
 */
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <algorithm>

namespace {

// One row: the name is both raw value and JSON text, the four packed values feed accentColor() and
// groundStops(), and rgbStops feeds the drawing code that takes plain numbers.
struct PaletteEntry {
    JelkProductPalette::Case kind;
    const char* name;
    std::uint32_t accent;
    std::uint32_t topLeft;
    std::uint32_t middle;
    std::uint32_t bottomRight;
    // The ground colours written to three decimals; kept as literals, not derived, because callers compare them.
    std::array<JelkProductPalette::RGB, 3> rgbStops;
};

using C = JelkProductPalette::Case;

// (R, G, B) out of 255 as one hex value.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // Each component must be at most 255, or it would spill into its neighbour; (169, 139, 255)
    // packs to 0xA98BFF.
    return (r << 16) | (g << 8) | b;
}

// Rows must stand in the order of JelkProductPalette::Case, because entry() indexes by the
// enumerator's value and does not compare kind. The rounded stops have to follow a change of the
// packed ground colours by hand: 70 / 255 = 0.2745 is written 0.275.
constexpr std::array<PaletteEntry, 9> palettes{{
    {C::deepViolet,
     "deepViolet",
     rgb(169, 139, 255),
     rgb(70, 42, 125),
     rgb(49, 31, 89),
     rgb(29, 19, 59),
     {{{0.275, 0.165, 0.49}, {0.192, 0.122, 0.349}, {0.114, 0.075, 0.231}}}},
    {C::deepCrimson,
     "deepCrimson",
     rgb(255, 107, 157),
     rgb(122, 34, 72),
     rgb(74, 22, 52),
     rgb(36, 13, 29),
     {{{0.478, 0.133, 0.282}, {0.29, 0.086, 0.204}, {0.141, 0.051, 0.114}}}},
    {C::deepAmber,
     "deepAmber",
     rgb(255, 169, 92),
     rgb(120, 60, 30),
     rgb(74, 37, 21),
     rgb(36, 19, 12),
     {{{0.471, 0.235, 0.118}, {0.29, 0.145, 0.082}, {0.141, 0.075, 0.047}}}},
    {C::deepEmerald,
     "deepEmerald",
     rgb(71, 230, 193),
     rgb(21, 98, 86),
     rgb(16, 63, 61),
     rgb(11, 33, 36),
     {{{0.082, 0.384, 0.337}, {0.063, 0.247, 0.239}, {0.043, 0.129, 0.141}}}},
    {C::deepCobalt,
     "deepCobalt",
     rgb(92, 196, 255),
     rgb(29, 78, 137),
     rgb(22, 51, 94),
     rgb(13, 28, 56),
     {{{0.114, 0.306, 0.537}, {0.086, 0.2, 0.369}, {0.051, 0.11, 0.22}}}},
    {C::deepIndigo,
     "deepIndigo",
     rgb(124, 164, 255),
     rgb(36, 52, 122),
     rgb(24, 35, 86),
     rgb(13, 20, 51),
     {{{0.141, 0.204, 0.478}, {0.094, 0.137, 0.337}, {0.051, 0.078, 0.2}}}},
    {C::deepAbyss,
     "deepAbyss",
     rgb(102, 217, 239),
     rgb(31, 74, 92),
     rgb(21, 52, 69),
     rgb(12, 31, 43),
     {{{0.122, 0.29, 0.361}, {0.082, 0.204, 0.271}, {0.047, 0.122, 0.169}}}},
    {C::deepCoral,
     "deepCoral",
     rgb(244, 114, 208),
     rgb(110, 31, 99),
     rgb(71, 22, 69),
     rgb(36, 11, 38),
     {{{0.431, 0.122, 0.388}, {0.278, 0.086, 0.271}, {0.141, 0.043, 0.149}}}},
    {C::deepCyan,
     "deepCyan",
     rgb(56, 232, 255),
     rgb(13, 86, 104),
     rgb(11, 58, 74),
     rgb(7, 32, 43),
     {{{0.051, 0.337, 0.408}, {0.043, 0.227, 0.29}, {0.027, 0.125, 0.169}}}},
}};

// Static storage, so the span from allCases() stays valid for the program's life. A new palette
// needs its case, its row above and its entry here.
constexpr std::array<JelkProductPalette, 9> allPalettes{
    JelkProductPalette::deepViolet,  JelkProductPalette::deepCrimson, JelkProductPalette::deepAmber,
    JelkProductPalette::deepEmerald, JelkProductPalette::deepCobalt,  JelkProductPalette::deepIndigo,
    JelkProductPalette::deepAbyss,   JelkProductPalette::deepCoral,   JelkProductPalette::deepCyan};

const PaletteEntry& entry(JelkProductPalette palette) {
    // The index is not checked, so kind must be one of the declared cases.
    return palettes[static_cast<std::size_t>(palette.kind)];
}

QColor white(double opacity) {
    return jelkColor(255, 255, 255, opacity);
}

} // namespace

QColor jelkColor(std::uint32_t hex, double opacity) {
    // For 0x3EE6A8 this yields 62, 230 and 168; the mask drops what lies above bit 23.
    return jelkColor(static_cast<int>((hex >> 16) & 0xFF), static_cast<int>((hex >> 8) & 0xFF),
                     static_cast<int>(hex & 0xFF), opacity);
}

QColor jelkColor(int red, int green, int blue, double opacity) {
    // Integer components keep n/255 exact (see the header); only the opacity goes through a float conversion.
    QColor color(red, green, blue);
    // An opacity outside 0 to 1 is clamped, as setAlphaF expects that range.
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

std::string JelkProductPalette::rawValue() const {
    return entry(*this).name;
}

std::optional<JelkProductPalette> JelkProductPalette::fromRawValue(std::string_view text) {
    for (const PaletteEntry& candidate : palettes) {
        if (text == candidate.name) {
            return JelkProductPalette(candidate.kind);
        }
    }
    return std::nullopt;
}

std::span<const JelkProductPalette> JelkProductPalette::allCases() {
    return allPalettes;
}

QColor JelkProductPalette::accentColor() const {
    return jelkColor(entry(*this).accent);
}

JelkProductPalette::GroundStops JelkProductPalette::groundStops() const {
    const PaletteEntry& found = entry(*this);
    return {jelkColor(found.topLeft), jelkColor(found.middle), jelkColor(found.bottomRight)};
}

std::array<JelkProductPalette::RGB, 3> JelkProductPalette::rgbStops() const {
    return entry(*this).rgbStops;
}

void to_json(nlohmann::json& json, JelkProductPalette palette) {
    json = palette.rawValue();
}

void from_json(const nlohmann::json& json, JelkProductPalette& palette) {
    // Checked first, because get_ref below needs a value that holds a string. A throw here or
    // below leaves the palette unchanged.
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "The palette must be text.", &json);
    }
    const auto parsed = JelkProductPalette::fromRawValue(json.get_ref<const std::string&>());
    if (!parsed) {
        throw nlohmann::json::other_error::create(
            501, "Cannot initialize JelkProductPalette from invalid String value " + json.get<std::string>(), &json);
    }
    palette = *parsed;
}

// The static inside each generated function is made on the first call, and callers may keep the
// returned reference, since the colour lives until the program ends. A value can contain commas
// only inside parentheses, as in jelkColor(62, 230, 168), or the macro would see more arguments.
#define JELK_GLASS_TOKEN(name, value)                                                                                  \
    const QColor& JelkGlassTokens::name() {                                                                            \
        static const QColor color = value;                                                                             \
        return color;                                                                                                  \
    }

JELK_GLASS_TOKEN(surface1, white(0.06))
JELK_GLASS_TOKEN(surface2, white(0.10))
JELK_GLASS_TOKEN(surface3, white(0.16))
JELK_GLASS_TOKEN(borderSubtle, white(0.14))
JELK_GLASS_TOKEN(borderStrong, white(0.28))
JELK_GLASS_TOKEN(textPrimary, white(0.96))
JELK_GLASS_TOKEN(textSecondary, white(0.72))
JELK_GLASS_TOKEN(textMuted, white(0.50))
JELK_GLASS_TOKEN(success, jelkColor(62, 230, 168))
JELK_GLASS_TOKEN(warning, jelkColor(255, 184, 77))
JELK_GLASS_TOKEN(danger, jelkColor(255, 100, 124))
JELK_GLASS_TOKEN(accentViolet, jelkColor(169, 139, 255))
JELK_GLASS_TOKEN(accentCyan, jelkColor(56, 232, 255))

#undef JELK_GLASS_TOKEN
