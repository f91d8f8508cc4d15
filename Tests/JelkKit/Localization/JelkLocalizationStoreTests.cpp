/*
 * Checks how English texts are translated, from one placeholder template up to language packs on
 * disk. A template is compiled into literal pieces and applied to finished text; a catalog tries
 * plain texts before templates, which it files under their outer literals; the store combines
 * packs from an ordered list of directories and caches the result. Store tests therefore write
 * their packs before the first lookup, since a cached catalog does not see later file changes.
 * Custom packs take a separate path and override the chosen language.
 */
#include "JelkKit/Localization/JelkLocalizationStore.h"
#include "JelkKit/Utilities/JelkError.h"
#include "TestSupport/TemporaryHome.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // the next line can read it. Binary mode keeps the bytes exactly as given, including the
    // invalid UTF-8 used below.
    std::ofstream(path, std::ios::binary) << text;
}

void copyFixture(const std::string& name, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    // Overwriting is needed because one test copies two damaged fixtures to the same name in turn;
    // by default copy_file reports an error when the target exists.
    std::filesystem::copy_file(TestSupport::fixturePath("LZFSE/" + name), to,
                               std::filesystem::copy_options::overwrite_existing);
}

std::optional<std::string> lookup(JelkLocalizationStore& store, JelkLanguage language, const std::string& en) {
    // The catalog is dereferenced without a check, so use this only for languages for which the
    // store yields one.
    return store.catalog(language)->lookup(std::nullopt, en);
}

class LocalizationStore : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and the paths
    // below are built from it.
    TestSupport::TemporaryHome home;
    std::filesystem::path registered = home.home() / "registered";
    std::filesystem::path newer = home.home() / "newer";
    std::filesystem::path custom = JelkLocalizationStore::customLanguagePacksDirectory();
    std::filesystem::path shared = JelkLocalizationStore::sharedSuiteLocalizationsDirectory();
};

TEST(CompiledTemplate, CompilesOnlyOrderedPlaceholdersWithEnoughLiteralText) {
    struct Case {
        const char* source;
        std::optional<std::vector<std::string>> literals;
    };
    // Placeholders count only in the order {0}, {1}, and so on; one out of turn stays literal
    // text. In "{1} before {0}" the {1} comes too early, so the pieces are "{1} before " and "".
    // Two literal characters are enough, as in "{0}{1} x", but one is not, and characters are
    // counted rather than bytes.
    const Case cases[] = {
        {"Blocked {0} connections", std::vector<std::string>{"Blocked ", " connections"}},
        {"Move {0} to {1}.", std::vector<std::string>{"Move ", " to ", "."}},
        {"{0}{1} x", std::vector<std::string>{"", "", " x"}},
        {"{1} before {0}", std::vector<std::string>{"{1} before ", ""}},
        {"A {0} and {2}", std::vector<std::string>{"A ", " and {2}"}},
        {"{0}", std::nullopt},
        {"A{0}", std::nullopt},
        {"İ{0}", std::nullopt}, // one character, although two bytes
        {"no placeholder", std::nullopt},
        {"{00} x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto compiled = CompiledTemplate::compile(c.source, "t");
        ASSERT_EQ(compiled.has_value(), c.literals.has_value());
        if (compiled) {
            EXPECT_EQ(compiled->sourceLiterals, *c.literals);
            // Literals surround the placeholders, so there is one more of them, with empty strings
            // where placeholders touch each other or an end.
            EXPECT_EQ(compiled->placeholderCount, static_cast<int>(c.literals->size()) - 1);
        }
    }
}

TEST(CompiledTemplate, AppliesToTextsThatFitTheSource) {
    struct Case {
        const char* source;
        const char* target;
        const char* text;
        std::optional<std::string> expected;
    };
    // Each placeholder takes the shortest text up to the next literal, the last one the rest:
    // "Move a to b to c." gives {0} = "a" and {1} = "b to c". No placeholder may be empty, so
    // "{0}{1} x" cannot match "ab x". Outer literals may not overlap: "Blocked connections" has 19
    // characters, but the literals need 20. In the target, {0} is replaced before {1}: with {0} =
    // "{1}" and {1} = "x", "{1}/{0}" becomes "{1}/{1}" and then "x/x". A target placeholder the
    // source lacks stays as written.
    const Case cases[] = {
        {"Blocked {0} connections", "{0} blockiert", "Blocked 12 connections", "12 blockiert"},
        {"Blocked {0} connections", "{0} blockiert", "Blocked connections", std::nullopt},
        {"Blocked {0} connections", "{0} blockiert", "Blocked 12 connection", std::nullopt},
        {"Move {0} to {1}.", "{1} <- {0}", "Move a to b to c.", "b to c <- a"},
        {"Move {0} to {1}.", "{1} <- {0}", "Move  to b.", std::nullopt},
        {"{0}{1} x", "{0}{1}", "ab x", std::nullopt},
        {"A {0} B", "[{0}]", "A x B", "[x]"},
        {"ab{0}ba", "{0}", "aba", std::nullopt}, // shorter than the literals
        {"Keep {0}!", "{0} {1} {0}", "Keep it!", "it {1} it"},
        {"Drop {0}!", "fixed", "Drop it!", "fixed"},
        {"{0} and {1}", "{1}/{0}", "{1} and x", "x/x"}, // replacements run over the text built so far
        {"Straße {0}", "{0}. Straße", "Straße 5", "5. Straße"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " on " + c.text);
        const auto compiled = CompiledTemplate::compile(c.source, c.target);
        ASSERT_TRUE(compiled.has_value());
        EXPECT_EQ(compiled->apply(c.text), c.expected);
    }
}

TEST(LoadedLanguageCatalog, FindsPlainTextsThenTemplatesByTheirOuterLiterals) {
    const LoadedLanguageCatalog catalog(
        {{"Allow", "Erlauben"}, {"key.deny", "Verweigern"}, {"ok", "gut"}},
        {
            {"Blocked {0} connections", "{0} blockiert"},    // byPrefix "Blo"
            {"Blocked {0} of {1}", "{0} von {1} blockiert"}, // byPrefix "Blo", heavier literals
            {"{0} rules loaded", "{0} Regeln geladen"},      // bySuffix "ded"
            {"A {0} B", "A-{0}-B"},                          // byPrefix "A " (2 characters)
            {"{0} to {1}", "never"},                         // both outer literals too short: dropped
            {"Empty {0}", ""},                               // empty target: skipped
            {"{0}", "x"},                                    // does not compile
        });
    // Both "Blocked" templates share one key. The literals of the first add up to 8 + 12 = 20
    // characters, those of the second to 8 + 4 = 12, so the first is tried first. "Blocked 3 of 9"
    // does not end in " connections" and goes on to the second.
    EXPECT_EQ(catalog.byPrefix.count("Blo"), 1u);
    // Heavier literals first: the longer fitting template wins.
    EXPECT_EQ(catalog.byPrefix.at("Blo").front().targetTemplate, "{0} blockiert");
    EXPECT_EQ(catalog.bySuffix.count("ded"), 1u);
    EXPECT_EQ(catalog.byPrefix.count("A "), 1u);
    // Three keys remain in all: "Blo" and "A " by prefix, "ded" by suffix. A template is filed by
    // suffix when its first literal is too short to serve as a key.
    EXPECT_EQ(catalog.byPrefix.size() + catalog.bySuffix.size(), 3u);

    struct Case {
        std::optional<std::string> key;
        const char* en;
        std::optional<std::string> expected;
    };
    // A key is tried before the English text, and an unknown key falls back to that text. "A x B"
    // must also be sought under its first two characters, because its template has the short key
    // "A ".
    const Case cases[] = {
        {std::nullopt, "Allow", "Erlauben"},
        {"key.deny", "Deny", "Verweigern"},
        {"missing.key", "Allow", "Erlauben"},
        {std::nullopt, "Blocked 12 connections", "12 blockiert"},
        {std::nullopt, "Blocked 3 of 9", "3 von 9 blockiert"},
        {std::nullopt, "4 rules loaded", "4 Regeln geladen"},
        {std::nullopt, "A x B", "A-x-B"},
        {std::nullopt, "ok", "gut"},         // two characters: plain texts only
        {std::nullopt, "A B", std::nullopt}, // fits no template
        {std::nullopt, "Empty x", std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.en);
        EXPECT_EQ(catalog.lookup(c.key, c.en), c.expected);
    }
}

TEST_F(LocalizationStore, FirstDirectoryWinsAndEmptyValuesNeverCount) {
    writeFile(shared / "de.json", R"({"Allow": "shared", "Deny": "shared deny", "Quit": "shared quit"})");
    writeFile(custom / "de.json", R"({"Allow": "custom", "Deny": ""})");
    writeFile(registered / "de.json", R"({"strings": {"Quit": "registered"}, "templates": {}})");
    // Search order is registered, custom, shared, decided for each text rather than each file.
    // "Allow" is absent from the registered pack and comes from custom; "Deny" is empty in custom,
    // so the search goes on to shared; "Quit" is found in registered at once.
    JelkLocalizationStore store({registered});
    EXPECT_EQ(lookup(store, JelkLanguage::de, "Allow"), "custom");
    EXPECT_EQ(lookup(store, JelkLanguage::de, "Deny"), "shared deny");
    EXPECT_EQ(lookup(store, JelkLanguage::de, "Quit"), "registered");
    // With no German text, the English one is returned, not the Turkish one passed beside it.
    EXPECT_EQ(store.resolve(std::nullopt, "Missing", "Eksik", JelkLanguage::de), "Missing");

    // A newer registration goes in front; registering a known directory keeps the order but empties the cache.
    writeFile(newer / "de.json", R"({"Quit": "newer"})");
    store.registerSearchDirectory(newer);
    EXPECT_EQ(lookup(store, JelkLanguage::de, "Quit"), "newer");
    writeFile(registered / "de.json", R"({"Quit": "registered again", "Allow": "registered"})");
    EXPECT_EQ(lookup(store, JelkLanguage::de, "Allow"), "custom"); // cached: the change is not seen yet
    // The trailing "." must be recognised as the same directory. Taken as a new one it would move
    // to the front, and "Quit" would be "registered again" instead of "newer". The reload shows in
    // "Allow", which now comes from registered.
    store.registerSearchDirectory(registered / ".");
    EXPECT_EQ(lookup(store, JelkLanguage::de, "Quit"), "newer");
    EXPECT_EQ(lookup(store, JelkLanguage::de, "Allow"), "registered");
    const auto directories = store.candidateDirectories();
    // Stops the test before the indexing below could run past the end; the exact count is left
    // open.
    ASSERT_GE(directories.size(), 4u);
    EXPECT_EQ(directories[0], newer);
    EXPECT_EQ(directories[1], registered);
    EXPECT_EQ(directories[2], custom);
    EXPECT_EQ(directories.back().filename(), std::filesystem::path("Localizations"));
}

TEST_F(LocalizationStore, CompressedPackWinsUnlessDamaged) {
    struct Case {
        const char* compressed; // copied as de.json.lzfse beside a plain de.json
        const char* expected;
    };
    const Case cases[] = {
        {"de.json.lzfse", "Erlauben"},
        {"corrupt.json.lzfse", "plain"},
        {"truncated.json.lzfse", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compressed);
        // A fresh folder and a fresh store for each case keep files and cached catalogs from
        // carrying over.
        TestSupport::TemporaryDirectory folder;
        copyFixture(c.compressed, folder.path() / "de.json.lzfse");
        writeFile(folder.path() / "de.json", R"({"Allow": "plain"})");
        JelkLocalizationStore store({folder.path()});
        EXPECT_EQ(lookup(store, JelkLanguage::de, "Allow"), c.expected);
    }

    // Compressed packs in both forms, with templates; Japanese through the compressed pack form.
    copyFixture("de.json.lzfse", registered / "de.json.lzfse");
    copyFixture("ja.json.lzfse", registered / "ja.json.lzfse");
    copyFixture("tiny.json.lzfse", registered / "fr.json.lzfse"); // {"code":"fr"}: only the flat form adds anything
    JelkLocalizationStore store({registered});
    EXPECT_EQ(lookup(store, JelkLanguage::de, "7 connections blocked"), "7 Verbindungen blockiert");
    EXPECT_EQ(lookup(store, JelkLanguage::ja, "Allow"), "許可");
    EXPECT_EQ(lookup(store, JelkLanguage::fr, "code"), "fr");
}

TEST_F(LocalizationStore, PackAndFlatFormsAreTriedInOrder) {
    struct Case {
        const char* contents;
        std::optional<std::string> allow;
    };
    // A file is read as a pack first, and as a flat map of strings only if that fails or yields no
    // texts or other members. A string in "isRTL" breaks the pack form but suits the flat one; a
    // boolean does the reverse. With "Allow": 1 both fail, because "strings" is then neither a
    // valid table nor a string.
    const Case cases[] = {
        {R"({"strings": {"Allow": ""}, "code": "de"})", std::nullopt}, // pack form with members: not flat
        {R"({"code": "de", "nativeName": "Deutsch"})", std::nullopt},  // flat: adds "code" and "nativeName"
        {R"({"isRTL": "no", "Allow": "flat"})", "flat"},               // not the pack form, but flat
        {R"({"isRTL": false, "Allow": "flat"})", std::nullopt},        // pack form without tables, not flat
        {R"({"strings": {"Allow": 1}})", std::nullopt},
        {R"({"Allow": "flat"})", "flat"},
        {R"(["Allow"])", std::nullopt},
        {"{\"Allow\": \"bad \xff\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        TestSupport::TemporaryDirectory folder;
        writeFile(folder.path() / "de.json", c.contents);
        writeFile(shared / "de.json", R"({"Fallback": "shared"})");
        JelkLocalizationStore store({folder.path()});
        EXPECT_EQ(lookup(store, JelkLanguage::de, "Allow"), c.allow);
        // An unusable or empty file must not end the search: directories further down still supply
        // their texts.
        EXPECT_EQ(lookup(store, JelkLanguage::de, "Fallback"), "shared");
    }
    TestSupport::TemporaryDirectory folder;
    writeFile(folder.path() / "de.json", R"({"code": "de", "nativeName": "Deutsch"})");
    JelkLocalizationStore store({folder.path()});
    EXPECT_EQ(lookup(store, JelkLanguage::de, "code"), "de");
}

// The language the interface really shows: a chosen language without a pack shows English, one whose pack is empty
// too, and a language whose own pack is missing shows its fallback parent's where that one has a pack.
TEST_F(LocalizationStore, ShownLanguageIsTheOneWhoseTextsResolve) {
    writeFile(registered / "de.json", R"({"Allow": "Erlauben"})");
    writeFile(registered / "pt-BR.json", R"({"Allow": "Permitir"})");
    writeFile(registered / "ja.json", R"({"strings": {}, "templates": {}})");
    JelkLocalizationStore store({registered});
    struct Case {
        JelkLanguage chosen;
        JelkLanguage shown;
    };
    // English and Turkish need no pack, since callers pass both texts to resolve(). European
    // Portuguese borrows the Brazilian pack, while the Japanese pack exists but holds no texts and
    // so counts as missing.
    const Case cases[] = {
        {JelkLanguage::en, JelkLanguage::en},     {JelkLanguage::tr, JelkLanguage::tr},
        {JelkLanguage::fr, JelkLanguage::en},     {JelkLanguage::de, JelkLanguage::de},
        {JelkLanguage::ja, JelkLanguage::en},     {JelkLanguage::ptPT, JelkLanguage::ptBR},
        {JelkLanguage::ptBR, JelkLanguage::ptBR}, {JelkLanguage::zhHant, JelkLanguage::en},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.rawValue());
        EXPECT_EQ(store.shownLanguage(c.chosen), c.shown);
    }
}

TEST_F(LocalizationStore, CustomPackReplacesOverridesAndKeepsThemOnFailure) {
    JelkLocalizationStore store;
    writeFile(home.home() / "pack.json",
              R"({"code": "xx", "strings": {"Allow": "Permit"}, "templates": {"Blocked {0}": "B {0}"}})");
    store.loadJSONPack(home.home() / "pack.json");
    // The override beats even the Turkish text supplied by the caller, and the pack's code "xx"
    // does not restrict it to a language.
    EXPECT_EQ(store.resolve(std::nullopt, "Allow", "İzin Ver", JelkLanguage::tr), "Permit");
    // Templates in a custom pack take no part in overrides. If they did, this text would fit with
    // {0} = "{0}" and give "B {0}".
    EXPECT_EQ(store.customOverride(std::nullopt, "Blocked {0}"), std::nullopt);

    // A pack has to be read completely before it replaces the current one, so a failed load throws
    // and "Permit" stays in force.
    for (const char* damaged : {"corrupt.json.lzfse", "truncated.json.lzfse"}) {
        SCOPED_TRACE(damaged);
        copyFixture(damaged, home.home() / "damaged.json.lzfse");
        EXPECT_THROW(store.loadJSONPack(home.home() / "damaged.json.lzfse"), JelkError);
        EXPECT_EQ(store.customOverride(std::nullopt, "Allow"), "Permit");
    }
    writeFile(home.home() / "list.json", "[1, 2]");
    EXPECT_THROW(store.loadJSONPack(home.home() / "list.json"), JelkError);
    EXPECT_THROW(store.loadJSONPack(home.home() / "missing.json"), JelkError);
    EXPECT_EQ(store.customOverride(std::nullopt, "Allow"), "Permit");

    copyFixture("de.json.lzfse", home.home() / "de.json.lzfse");
    store.loadJSONPack(home.home() / "de.json.lzfse");
    EXPECT_EQ(store.customOverride(std::nullopt, "Allow"), "Erlauben");
    // A German pack overrides English too, until clearCustomPack() brings the normal texts back.
    EXPECT_EQ(store.resolve(std::nullopt, "Allow", "İzin Ver", JelkLanguage::en), "Erlauben");
    store.clearCustomPack();
    EXPECT_EQ(store.resolve(std::nullopt, "Allow", "İzin Ver", JelkLanguage::en), "Allow");
}

TEST(JelkLocalizationPack, EncodesAllKeysAndReadsMissingOnesAsEmpty) {
    const JelkLocalizationPack pack{"de", "Deutsch", "German", false, {{"Allow", "Erlauben"}}, {}};
    const nlohmann::json json = pack;
    // All six members are written, even the empty templates table.
    EXPECT_EQ(json.size(), 6u);
    EXPECT_EQ(json.get<JelkLocalizationPack>(), pack);
    EXPECT_EQ(nlohmann::json::object().get<JelkLocalizationPack>(), JelkLocalizationPack{});
    // A missing member is accepted, but one of the wrong type raises the JSON library's own
    // exception.
    EXPECT_THROW(nlohmann::json::parse(R"({"code": 1})").get<JelkLocalizationPack>(), nlohmann::json::exception);
}

} // namespace
