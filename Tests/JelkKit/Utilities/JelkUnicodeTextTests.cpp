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
        {"a\r\nb", {0, 1, 3, 4}},                                // CR LF is one character
        {"e\u0301x", {0, 3, 4}},                                 // e + combining acute
        {"İs", {0, 2, 3}},                                       // two-byte letter
        {"\U0001F469\u200D\U0001F4BB!", {0, 11, 12}},            // one emoji sequence joined by ZWJ
        {"\r\n\u0301", {0, 2, 4}},                               // a mark does not join CR LF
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
