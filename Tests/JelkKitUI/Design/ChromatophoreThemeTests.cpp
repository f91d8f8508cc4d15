/*
 * Checks the colours and text helpers that the kit's glass look is built on, comparing them with
 * tables of literal numbers. The palette tests walk the product palettes in declaration order and
 * read each one through its accent, its ground gradient, its plain-number stops and its JSON form.
 * The token test reads fixed colours from several threads at once and then compares both values
 * and addresses. The last test feeds markup and control characters through the plain-text helpers
 * and reads the result back as Qt would show it. Colour values in the first, third and fourth
 * groups go through one shared helper, so its tolerances decide how strict they are.
 */
#include "JelkKit/Design/Text/JelkPlainText.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <QLabel>
#include <QTextDocument>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The 16-bit check copies the colour's own alpha into the expected value, so it tests red, green
// and blue alone; opacity is left to the looser check at the end. An alpha such as 0.06 has no
// exact 16-bit form and may be off by about 0.000015, which 1e-4 allows. The spec comes first
// because a colour in another colour model could still convert to matching components.
void expectColor(const QColor& color, int r, int g, int b, double opacity = 1.0) {
    EXPECT_EQ(color.spec(), QColor::Rgb);
    // QColor keeps n/255 exactly (as n·257/65535) and hands it out as a float.
    EXPECT_EQ(color.rgba64(), QRgba64::fromRgba64(r * 257, g * 257, b * 257, color.rgba64().alpha()));
    EXPECT_NEAR(color.redF(), r / 255.0, 1e-7);
    EXPECT_NEAR(color.greenF(), g / 255.0, 1e-7);
    EXPECT_NEAR(color.blueF(), b / 255.0, 1e-7);
    EXPECT_NEAR(color.alphaF(), opacity, 1e-4);
}

} // namespace

// The rows stand in the order of allCases(), because the loop pairs them by index. A new palette
// needs a row here at the same position, and moving one fails the order check.
TEST(JelkProductPalette, AccentAndGroundColoursOfEveryPalette) {
    struct Case {
        JelkProductPalette palette;
        const char* name;
        std::array<int, 3> accent, topLeft, middle, bottomRight;
    };
    const Case cases[] = {
        {JelkProductPalette::deepViolet, "deepViolet", {169, 139, 255}, {70, 42, 125}, {49, 31, 89}, {29, 19, 59}},
        {JelkProductPalette::deepCrimson, "deepCrimson", {255, 107, 157}, {122, 34, 72}, {74, 22, 52}, {36, 13, 29}},
        {JelkProductPalette::deepAmber, "deepAmber", {255, 169, 92}, {120, 60, 30}, {74, 37, 21}, {36, 19, 12}},
        {JelkProductPalette::deepEmerald, "deepEmerald", {71, 230, 193}, {21, 98, 86}, {16, 63, 61}, {11, 33, 36}},
        {JelkProductPalette::deepCobalt, "deepCobalt", {92, 196, 255}, {29, 78, 137}, {22, 51, 94}, {13, 28, 56}},
        {JelkProductPalette::deepIndigo, "deepIndigo", {124, 164, 255}, {36, 52, 122}, {24, 35, 86}, {13, 20, 51}},
        {JelkProductPalette::deepAbyss, "deepAbyss", {102, 217, 239}, {31, 74, 92}, {21, 52, 69}, {12, 31, 43}},
        {JelkProductPalette::deepCoral, "deepCoral", {244, 114, 208}, {110, 31, 99}, {71, 22, 69}, {36, 11, 38}},
        {JelkProductPalette::deepCyan, "deepCyan", {56, 232, 255}, {13, 86, 104}, {11, 58, 74}, {7, 32, 43}},
    };
    const auto all = JelkProductPalette::allCases();
    // This has to stop the test and not just report, since the loop below indexes cases with the
    // size of the other list.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(all[i], c.palette) << "declaration order";
        EXPECT_EQ(c.palette.rawValue(), c.name);
        expectColor(c.palette.accentColor(), c.accent[0], c.accent[1], c.accent[2]);
        const auto stops = c.palette.groundStops();
        expectColor(stops.topLeft, c.topLeft[0], c.topLeft[1], c.topLeft[2]);
        expectColor(stops.middle, c.middle[0], c.middle[1], c.middle[2]);
        expectColor(stops.bottomRight, c.bottomRight[0], c.bottomRight[1], c.bottomRight[2]);
    }
}

// Two sets of numbers describe the same gradients: three-decimal doubles and 8-bit colours. They
// are pinned separately, so a change to one without the other shows up here.
TEST(JelkProductPalette, PlainNumberStopsMatchTheGroundColoursWithinAThousandth) {
    // One row per palette in allCases() order, with nine numbers: red, green and blue of the top
    // left stop, then the middle, then the bottom right. Stop s therefore starts at index s * 3,
    // so the middle stop is at 3, 4 and 5.
    const std::vector<std::array<double, 9>> stored = {
        {0.275, 0.165, 0.49, 0.192, 0.122, 0.349, 0.114, 0.075, 0.231},
        {0.478, 0.133, 0.282, 0.29, 0.086, 0.204, 0.141, 0.051, 0.114},
        {0.471, 0.235, 0.118, 0.29, 0.145, 0.082, 0.141, 0.075, 0.047},
        {0.082, 0.384, 0.337, 0.063, 0.247, 0.239, 0.043, 0.129, 0.141},
        {0.114, 0.306, 0.537, 0.086, 0.2, 0.369, 0.051, 0.11, 0.22},
        {0.141, 0.204, 0.478, 0.094, 0.137, 0.337, 0.051, 0.078, 0.2},
        {0.122, 0.29, 0.361, 0.082, 0.204, 0.271, 0.047, 0.122, 0.169},
        {0.431, 0.122, 0.388, 0.278, 0.086, 0.271, 0.141, 0.043, 0.149},
        {0.051, 0.337, 0.408, 0.043, 0.227, 0.29, 0.027, 0.125, 0.169},
    };
    for (std::size_t p = 0; p < stored.size(); ++p) {
        const JelkProductPalette palette = JelkProductPalette::allCases()[p];
        SCOPED_TRACE(palette.rawValue());
        const auto plain = palette.rgbStops();
        ASSERT_EQ(plain.size(), 3u);
        const auto ground = palette.groundStops();
        const QColor colours[] = {ground.topLeft, ground.middle, ground.bottomRight};
        for (std::size_t s = 0; s < 3; ++s) {
            SCOPED_TRACE(s);
            // Compared exactly: the plain stops must be these very decimals, not values worked out
            // again from n/255, which would differ in later digits.
            EXPECT_EQ(plain[s].r, stored[p][s * 3]);
            EXPECT_EQ(plain[s].g, stored[p][s * 3 + 1]);
            EXPECT_EQ(plain[s].b, stored[p][s * 3 + 2]);
            // Rounding to three decimals moves a value by at most 0.0005, so 0.001 leaves room
            // without hiding a wrong step. For deepViolet's first red, 0.275 against 70/255 =
            // 0.27451 differs by 0.00049, while one 8-bit step would be 0.0039.
            EXPECT_LT(std::abs(plain[s].r - colours[s].redF()), 0.001);
            EXPECT_LT(std::abs(plain[s].g - colours[s].greenF()), 0.001);
            EXPECT_LT(std::abs(plain[s].b - colours[s].blueF()), 0.001);
        }
    }
}

TEST(JelkProductPalette, RawValuesAndJSONAreTheExactCaseNames) {
    EXPECT_EQ(JelkProductPalette::fromRawValue("deepEmerald"), JelkProductPalette::deepEmerald);
    // Each wrong name is a near miss: empty, a different first letter, all lower case, a trailing
    // space, and the prefix left off. Matching must not trim or fold case.
    for (const char* wrong : {"", "DeepEmerald", "deepemerald", "deepEmerald ", "emerald"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(JelkProductPalette::fromRawValue(wrong).has_value());
        // Reading an unknown name from JSON has to throw instead of picking some default palette,
        // so bad stored data is noticed by the caller.
        EXPECT_THROW((void)nlohmann::json(wrong).get<JelkProductPalette>(), nlohmann::json::exception);
    }
    EXPECT_EQ(nlohmann::json(JelkProductPalette::deepCyan).dump(), "\"deepCyan\"");
    EXPECT_EQ(nlohmann::json::parse("\"deepAmber\"").get<JelkProductPalette>(), JelkProductPalette::deepAmber);
    // A number is refused as well, so a palette can't be stored by its position in the list, which
    // would change meaning if the order did.
    EXPECT_THROW((void)nlohmann::json(3).get<JelkProductPalette>(), nlohmann::json::exception);
    for (const JelkProductPalette palette : JelkProductPalette::allCases()) {
        EXPECT_EQ(nlohmann::json(palette).get<JelkProductPalette>(), palette);
    }
}

// The bytes are read as 0xRRGGBB: 0x47E6C1 gives 0x47 = 71, 0xE6 = 230 and 0xC1 = 193. Opacity
// comes only from the second argument.
TEST(JelkColor, HexReadsTheThreeLowBytesAndIgnoresTheTopByte) {
    struct Case {
        std::uint32_t hex;
        double opacity;
        int r, g, b;
    };
    const Case cases[] = {
        {0x47E6C1, 1.0, 71, 230, 193},   // the deepEmerald accent
        {0xFF000000, 0.5, 0, 0, 0},      // only the ignored byte set: black at half opacity
        {0xAB47E6C1, 1.0, 71, 230, 193}, // top byte is no alpha
        {0xFFFFFF, 0.06, 255, 255, 255}, {0x010203, 0.0, 1, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        expectColor(jelkColor(c.hex, c.opacity), c.r, c.g, c.b, c.opacity);
    }
    // Whole-colour equality, so the hex route and the palette's accent must agree in spec and
    // alpha too, not just in the three components.
    EXPECT_EQ(jelkColor(0x47E6C1, 1.0), JelkProductPalette::deepEmerald.accentColor());
}

TEST(JelkGlassTokens, FixedColoursAreSharedAndSafeToReadFromManyThreads) {
    struct Case {
        const char* name;
        // A pointer to the accessor, not a colour, so that building the table doesn't read a token
        // and the threads below make the first calls in this test.
        const QColor& (*token)();
        int r, g, b;
        double opacity;
    };
    const Case cases[] = {
        {"surface1", &JelkGlassTokens::surface1, 255, 255, 255, 0.06},
        {"surface2", &JelkGlassTokens::surface2, 255, 255, 255, 0.10},
        {"surface3", &JelkGlassTokens::surface3, 255, 255, 255, 0.16},
        {"borderSubtle", &JelkGlassTokens::borderSubtle, 255, 255, 255, 0.14},
        {"borderStrong", &JelkGlassTokens::borderStrong, 255, 255, 255, 0.28},
        {"textPrimary", &JelkGlassTokens::textPrimary, 255, 255, 255, 0.96},
        {"textSecondary", &JelkGlassTokens::textSecondary, 255, 255, 255, 0.72},
        {"textMuted", &JelkGlassTokens::textMuted, 255, 255, 255, 0.50},
        {"success", &JelkGlassTokens::success, 62, 230, 168, 1},
        {"warning", &JelkGlassTokens::warning, 255, 184, 77, 1},
        {"danger", &JelkGlassTokens::danger, 255, 100, 124, 1},
        {"accentViolet", &JelkGlassTokens::accentViolet, 169, 139, 255, 1},
        {"accentCyan", &JelkGlassTokens::accentCyan, 56, 232, 255, 1},
    };
    // First reads race on purpose: every thread must see the one fully made colour.
    std::vector<std::thread> readers;
    // All four slots exist before a thread starts. Each thread keeps a reference to its own slot
    // and writes only there, so no lock is needed; growing the outer vector later would leave
    // those references dangling.
    std::vector<std::vector<const QColor*>> seen(4);
    for (auto& addresses : seen) {
        readers.emplace_back([&cases, &addresses] {
            for (const auto& c : cases) {
                addresses.push_back(&c.token());
            }
        });
    }
    // The joins must come before anything reads seen, and before cases and seen go out of scope,
    // since the threads hold references to both.
    for (auto& reader : readers) {
        reader.join();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        expectColor(c.token(), c.r, c.g, c.b, c.opacity);
        for (const auto& addresses : seen) {
            // Equal addresses prove more than equal values: each thread got the one shared object
            // and not a copy of its own.
            EXPECT_EQ(addresses[i], &c.token());
        }
    }
    EXPECT_EQ(JelkGlassTokens::accentViolet(), JelkProductPalette::deepViolet.accentColor());
    EXPECT_EQ(JelkGlassTokens::accentCyan(), JelkProductPalette::deepCyan.accentColor());
}

TEST(JelkPlainText, LabelsAndToolTipsShowOutsideTextExactlyAsWritten) {
    // The sample mixes tags, an ampersand, a right-to-left override (U+202E, which makes following
    // text display reversed) and a line break. The tags and the ampersand stay as they are in
    // plain text, while the two control characters become visible escapes.
    const QString hostile = QStringLiteral("<b>evil</b> & co\u202Etxt.exe\n");
    const QString shown = QStringLiteral("<b>evil</b> & co\\u{202E}txt.exe\\n");
    EXPECT_EQ(jelkPlainText(hostile), shown);
    EXPECT_EQ(jelkPlainText(hostile.toStdString()), shown);

    // A tool tip is rich text to Qt; what the user reads is still the escaped text, markup and all.
    for (const QString& text : {hostile, QStringLiteral("a & b"), QStringLiteral("plain")}) {
        SCOPED_TRACE(text.toStdString());
        const QString tip = jelkPlainTextToolTip(text);
        // Qt guesses whether a tool tip is rich text. The tip must be recognised as such even for
        // "plain", otherwise its HTML escapes would be shown literally.
        EXPECT_TRUE(Qt::mightBeRichText(tip));
        QTextDocument document;
        document.setHtml(tip);
        EXPECT_EQ(document.toPlainText(), jelkPlainText(text));
    }
    QTextDocument composed;
    // The HTML fragment can be joined to trusted markup of the caller: the caller's bold and line
    // break work, while the tags inside the outside text are still read as characters.
    composed.setHtml(QStringLiteral("<b>Host</b><br>") + jelkPlainTextHtml(hostile));
    EXPECT_EQ(composed.toPlainText(), QStringLiteral("Host\n") + shown);

    // A tool's message keeps its own lines; everything else in them still shows as an escape.
    EXPECT_EQ(jelkPlainTextLines("Not authorized\n\nThis incident has been reported."),
              QStringLiteral("Not authorized\n\nThis incident has been reported."));
    // Only the line feed survives as a real break. The tab, the override and even the carriage
    // return before the second line feed turn into escapes, so a Windows line ending shows as \r
    // followed by a break.
    EXPECT_EQ(jelkPlainTextLines("a\tb\u202E\nc\r\n"), QStringLiteral("a\\tb\\u{202E}\nc\\r\n"));
    EXPECT_EQ(jelkPlainTextLines(""), QString());
}
