#include "JelkKit/Utilities/JelkUnicode.h"

#include <gtest/gtest.h>

TEST(JelkUnicode, CharacterBoundariesFollowUserPerceivedCharacters) {
    struct Case {
        const char* text;
        std::vector<std::size_t> boundaries;
    };
    const Case cases[] = {
        {"", {0}},
        {"ab", {0, 1, 2}},
        {"a\r\nb", {0, 1, 3, 4}},                     // CR LF is one character
        {"e\u0301x", {0, 3, 4}},                      // e + combining acute
        {"İs", {0, 2, 3}},                            // two-byte letter
        {"\U0001F469\u200D\U0001F4BB!", {0, 11, 12}}, // one emoji sequence joined by ZWJ
        {"\r\n\u0301", {0, 2, 4}},                    // a mark does not join CR LF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jelkCharacterBoundaries(c.text), c.boundaries);
        EXPECT_EQ(jelkCharacterCount(c.text), c.boundaries.size() - 1);
    }
    // Invalid UTF-8 never reads past the text.
    EXPECT_EQ(jelkCharacterBoundaries("a\xff").back(), 2u);
}

TEST(JelkUnicode, CollationIgnoresCaseButNotAccentsAndFollowsTheLocale) {
    EXPECT_EQ(jelkLocalizedCaseInsensitiveCompare("english", "English", "en"), 0);
    EXPECT_LT(jelkLocalizedCaseInsensitiveCompare("Chinese (Traditional)", "croatian", "en"), 0);
    EXPECT_NE(jelkLocalizedCaseInsensitiveCompare("Bokmal", "Bokmål", "en"), 0);
    // Swedish sorts å after z; English sorts it with a.
    EXPECT_LT(jelkLocalizedCaseInsensitiveCompare("å", "z", "en"), 0);
    EXPECT_GT(jelkLocalizedCaseInsensitiveCompare("å", "z", "sv"), 0);
}

TEST(JelkUnicode, VisiblePlainTextShowsControlFormatAndSeparatorCharactersAsEscapes) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"Safari", "Safari"},
        {"İstanbul Wi-Fi çay", "İstanbul Wi-Fi çay"}, // letters outside ASCII stay
        {"C:\\temp\\a.exe", "C:\\temp\\a.exe"},       // backslashes stay
        {"line1\nline2\r\tx", "line1\\nline2\\r\\tx"},
        {std::string("a\0b", 3), "a\\u{0000}b"},                                       // NUL does not cut the text
        {"\x1b[31mred", "\\u{001B}[31mred"},                                           // terminal escape
        {"\x7f|\xc2\x80|\xc2\x9f|\xc2\xa0", "\\u{007F}|\\u{0080}|\\u{009F}|\xc2\xa0"}, // DEL, C1 edges; NBSP stays
        // "photo", RIGHT-TO-LEFT OVERRIDE, "gpj.exe" reads as "photoexe.jpg": the override shows instead of reordering.
        {"photo\u202Egpj.exe", "photo\\u{202E}gpj.exe"},
        {"\u202A\u202B\u202C\u202D", "\\u{202A}\\u{202B}\\u{202C}\\u{202D}"},
        {"\u2066x\u2067y\u2068z\u2069", "\\u{2066}x\\u{2067}y\\u{2068}z\\u{2069}"},
        {"\u2065\u2029", "\u2065\\u{2029}"},    // unassigned stays; the separator shows
        {"\u200F\u200E", "\\u{200F}\\u{200E}"}, // directional marks show too
        // Zero-width characters, line and paragraph separators, the soft hyphen and tags show where they stand.
        {"fire\u200Bfox\u200C\u200D\u2060\uFEFF", "fire\\u{200B}fox\\u{200C}\\u{200D}\\u{2060}\\u{FEFF}"},
        {"evil\u2028\u2028Recommended", "evil\\u{2028}\\u{2028}Recommended"},
        {"soft\u00ADhyphen\U000E0041", "soft\\u{00AD}hyphen\\u{E0041}"},
        {"a\xff\xfe", "a\xEF\xBF\xBD\xEF\xBF\xBD"}, // invalid bytes become U+FFFD
        {"\xc0\x8a", "\xEF\xBF\xBD\xEF\xBF\xBD"},   // an overlong line feed is no line feed
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(jelkVisiblePlainText(c.text), c.shown);
        // Text that shows unchanged is exactly the text that has nothing to hide.
        EXPECT_EQ(jelkIsVisiblePlainText(c.text), jelkVisiblePlainText(c.text) == c.text);
    }
}
