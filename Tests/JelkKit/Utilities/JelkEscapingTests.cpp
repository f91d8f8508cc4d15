// HTML and JSON escaping shared by the pages and files written by hand.

#include "JelkKit/Utilities/JelkEscaping.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The kept and escaped columns differ only where the text holds an apostrophe. Text that already
// contains an entity is escaped again, so the ampersand of a finished entity gets no special
// treatment.
TEST(JelkEscaping, HTMLEscapesMetacharactersAndTheApostropheOnlyWhenAsked) {
    const struct {
        const char* name;
        std::string text;
        std::string kept;
        std::string escaped;
    } cases[] = {
        {"plain", "Signed in", "Signed in", "Signed in"},
        {"every metacharacter", "<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;",
         "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
        {"an entity is escaped again", "&amp;", "&amp;amp;", "&amp;amp;"},
        {"UTF-8 and control bytes as they are", "Giriş\tyapıldı\n", "Giriş\tyapıldı\n", "Giriş\tyapıldı\n"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jelkHTMLEscaped(c.text, JelkHTMLApostrophe::kept), c.kept);
        EXPECT_EQ(jelkHTMLEscaped(c.text, JelkHTMLApostrophe::escaped), c.escaped);
    }
    std::string out;
    // False means that the character has no entity in this mode, and out must then stay untouched.
    EXPECT_FALSE(jelkAppendHTMLEntity(out, 'a', JelkHTMLApostrophe::escaped));
    EXPECT_FALSE(jelkAppendHTMLEntity(out, '\'', JelkHTMLApostrophe::kept));
    EXPECT_EQ(out, "");
}

TEST(JelkEscaping, JSONStringsMatchTheLibraryAndEscapeSlashesOnlyWhenAsked) {
    const struct {
        const char* name;
        std::string text;
        std::string slashEscaped;
    } cases[] = {
        {"plain", "token", R"("token")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"slashes", "https://x/y", R"("https:\/\/x\/y")"},
        {"two-character escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other control characters in lower-case hex", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"UTF-8 as it is", "İstanbul €", "\"İstanbul €\""},
        {"empty", "", R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The leading x shows that the function appends and leaves earlier content alone.
        std::string kept = "x";
        jelkAppendJSONString(kept, c.text, JelkJSONSlash::kept);
        // The library's dump leaves slashes as they are, so it can serve as the reference for the
        // kept mode; the escaped mode needs its own column.
        EXPECT_EQ(kept, "x" + nlohmann::json(c.text).dump());
        std::string escaped;
        jelkAppendJSONString(escaped, c.text, JelkJSONSlash::escaped);
        EXPECT_EQ(escaped, c.slashEscaped);
    }
}

} // namespace
