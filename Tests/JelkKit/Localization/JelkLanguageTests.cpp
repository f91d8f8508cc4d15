/*
 * Tests how the interface language is chosen, stored, announced and used to look up text. Plain
 * tests check the language table, tag matching, system resolution and sorting; the fixture-based
 * ones go through user defaults and the localization store, both shared by the whole process. A
 * stored code or JSON value is matched to a language, and what cannot be matched falls back to the
 * system language read from environment variables, then to English. Because the environment and
 * the store are global, helper objects and the fixture set them up before each check and reset
 * them afterwards.
 */
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Localization/JelkLocalizationStore.h"
#include "JelkKit/Utilities/JelkNotificationCenter.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"
#include "TestSupport/TemporaryHome.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Sets the locale variables the system language is read from, and restores them afterwards.
class LocaleEnvironment {
public:
    // Clears all five variables before applying the given ones, so settings on the host machine
    // cannot leak into a test. An empty map therefore means that no locale is set at all.
    explicit LocaleEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "LC_COLLATE"}) {
            const char* old = std::getenv(name);
            // Copies the text at once, because the pointer from getenv may become invalid when the
            // environment is changed by the next calls.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::unsetenv(name);
        }
        // Pass only names from the list above. Another name would be set here but has no entry in
        // saved_, so the destructor would leave it changed.
        for (const auto& [name, value] : values) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Puts back the state found at construction, so instances may nest: one created inside a test
    // hands the fixture's French setting back when it goes out of scope.
    ~LocaleEnvironment() {
        for (const auto& [name, value] : saved_) {
            // A variable that was absent is unset again rather than set to an empty string, since
            // the two states are different to code that calls getenv.
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }

private:
    // Holds one entry for each cleared variable; nullopt records that it was not set.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Creates missing parent folders first, because opening an ofstream does not. The temporary stream
// is destroyed at the end of the statement, which flushes and closes the file before the caller
// goes on to load it.
void writePackFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a temporary home, a French system locale and a store without a custom pack. The
// members are constructed before SetUp and destroyed after TearDown, so the store is reloaded at
// both ends while home and locale are still in place.
class LanguagePreference : public ::testing::Test {
protected:
    void SetUp() override {
        JelkLocalizationStore::shared().clearCustomPack();
        JelkLocalizationStore::shared().reloadCatalogs();
    }
    // The store is a process-wide singleton, so an override pack loaded by one test would
    // otherwise still answer lookups in the next.
    void TearDown() override {
        JelkLocalizationStore::shared().clearCustomPack();
        JelkLocalizationStore::shared().reloadCatalogs();
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper. The
    // calling test carries on, with the failure recorded.
    void store(const nlohmann::json& value) {
        ASSERT_TRUE(JelkUserDefaults::standard().set(std::string(JelkLanguage::defaultsKey), value));
    }

    TestSupport::TemporaryHome home;
    // French differs from the English default, so a result of fr shows that the environment was
    // really consulted. The braces nest as the object, the map and one pair.
    LocaleEnvironment locale{{{"LANG", "fr_FR.UTF-8"}}};
};

TEST(JelkLanguage, TableRowsAndDerivedNames) {
    ASSERT_EQ(JelkLanguage::allCases().size(), 37u);
    EXPECT_EQ(JelkLanguage::allCases().front(), JelkLanguage::ar);
    EXPECT_EQ(JelkLanguage::allCases().back(), JelkLanguage::zhHant);
    for (const auto language : JelkLanguage::allCases()) {
        SCOPED_TRACE(language.rawValue());
        EXPECT_EQ(JelkLanguage::fromRawValue(language.rawValue()), language);
    }
    // fromRawValue wants the exact raw value: neither a change of case nor a bare language code is
    // accepted. match is the lenient counterpart and resolves both of these strings to ptBR.
    EXPECT_EQ(JelkLanguage::fromRawValue("PT-BR"), std::nullopt);
    EXPECT_EQ(JelkLanguage::fromRawValue("pt"), std::nullopt);

    EXPECT_EQ(JelkLanguage::en.displayName(), "English");
    // The name is the native one followed by the English one in parentheses, which nests when the
    // English name has its own. English alone appears once, without a repeat.
    EXPECT_EQ(JelkLanguage::ptBR.displayName(), "Português (Brasil) (Portuguese (Brazil))");
    EXPECT_EQ(JelkLanguage::de.displayName(), "Deutsch (German)");
    EXPECT_EQ(JelkLanguage::ptPT.shortCode(), "PT-PT");
    EXPECT_EQ(JelkLanguage::ptBR.shortCode(), "PT");
    // The short code is not simply the raw value in capitals: zh-Hant becomes ZH-TW, while the
    // default variants ptBR and zhHans drop their suffix.
    EXPECT_EQ(JelkLanguage::zhHant.shortCode(), "ZH-TW");
    EXPECT_EQ(JelkLanguage::zhHans.shortCode(), "ZH");
    EXPECT_EQ(JelkLanguage::nb.shortCode(), "NB");
    EXPECT_EQ(JelkLanguage::zhHant.locale(), "zh-Hant");

    std::vector<std::string> rightToLeft;
    for (const auto language : JelkLanguage::allCases()) {
        if (language.isRTL()) {
            rightToLeft.push_back(language.rawValue());
        }
        // Only these two languages have a parent, checked below; the loop proves that the rest
        // have none.
        if (language != JelkLanguage::ptPT && language != JelkLanguage::zhHant) {
            EXPECT_EQ(language.fallbackParent(), std::nullopt) << language.rawValue();
        }
    }
    // The expected order is that of allCases, because the loop collects while walking it.
    EXPECT_EQ(rightToLeft, (std::vector<std::string>{"ar", "fa", "he"}));
    EXPECT_EQ(JelkLanguage::ptPT.fallbackParent(), JelkLanguage::ptBR);
    EXPECT_EQ(JelkLanguage::zhHant.fallbackParent(), JelkLanguage::zhHans);
}

TEST(JelkLanguage, MatchesLocaleAndLanguageTags) {
    struct Case {
        const char* tag;
        std::optional<JelkLanguage> expected;
    };
    // Matching trims blanks, ignores case and treats underscore like hyphen, so " de_CH " gives
    // de. Unknown regions fall to the default variant, as pt-AO gives ptBR, and a script outranks
    // a region, as zh-Hant-CN stays Traditional. The codes no, nn, iw and in are aliases, an empty
    // leading subtag is skipped, and unsupported or blank tags give nullopt.
    const Case cases[] = {
        {"en-US", JelkLanguage::en},
        {" de_CH ", JelkLanguage::de},
        {"PT-br", JelkLanguage::ptBR},
        {"ZH-HANS", JelkLanguage::zhHans},
        {"pt", JelkLanguage::ptBR},
        {"pt_PT", JelkLanguage::ptPT},
        {"pt-pt-x", JelkLanguage::ptPT},
        {"pt-AO", JelkLanguage::ptBR},
        {"zh", JelkLanguage::zhHans},
        {"zh-CN", JelkLanguage::zhHans},
        {"zh-TW", JelkLanguage::zhHant},
        {"zh-HK", JelkLanguage::zhHant},
        {"zh-MO", JelkLanguage::zhHant},
        {"zh-Hant-CN", JelkLanguage::zhHant},
        {"no", JelkLanguage::nb},
        {"nn-NO", JelkLanguage::nb},
        {"nb", JelkLanguage::nb},
        {"iw-IL", JelkLanguage::he},
        {"in", JelkLanguage::id},
        {"sr-Latn", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-en", JelkLanguage::en},
        {"tr-TR", JelkLanguage::tr},
        {"\u212Ao", JelkLanguage::ko}, // KELVIN SIGN lower-cases to k under full Unicode lower-casing
    };
    for (const auto& c : cases) {
        // The quotes make blank and padded tags visible in a failure message.
        SCOPED_TRACE(std::string("tag '") + c.tag + "'");
        EXPECT_EQ(JelkLanguage::match(c.tag), c.expected);
    }
}

TEST(JelkLanguage, SystemLanguageIsTheFirstSupportedTag) {
    // Order of preference decides: sr is unsupported and skipped, fr-CA matches fr, and de is
    // never needed. With no match or an empty list the answer is English.
    EXPECT_EQ(JelkLanguage::resolve({"sr", "fr-CA", "de"}), JelkLanguage::fr);
    EXPECT_EQ(JelkLanguage::resolve({"sr"}), JelkLanguage::en);
    EXPECT_EQ(JelkLanguage::resolve({}), JelkLanguage::en);

    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<std::string> tags;
        JelkLanguage expected;
    };
    // LANGUAGE is split at colons and comes first, followed by LC_ALL, LC_MESSAGES and LANG.
    // Encoding and modifier are cut off, so pt_PT.UTF-8@euro becomes pt_PT, and C or C.UTF-8 adds
    // no tag. Unsupported tags such as sr stay in the list and are passed over only when
    // resolving.
    const Case cases[] = {
        {{{"LANGUAGE", "sr:fr_CA:de"}, {"LANG", "ja_JP.UTF-8"}}, {"sr", "fr_CA", "de", "ja_JP"}, JelkLanguage::fr},
        {{{"LC_ALL", "pt_PT.UTF-8@euro"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "C"}},
         {"pt_PT", "de_DE"},
         JelkLanguage::ptPT},
        {{{"LC_MESSAGES", "zh_TW.UTF-8"}}, {"zh_TW"}, JelkLanguage::zhHant},
        {{{"LANG", "C.UTF-8"}}, {}, JelkLanguage::en},
        {{}, {}, JelkLanguage::en},
    };
    for (const auto& c : cases) {
        // Lives for one iteration, so each row starts from cleared variables and the former values
        // return before the next row.
        LocaleEnvironment environment(c.environment);
        SCOPED_TRACE(c.expected.rawValue());
        EXPECT_EQ(JelkLanguage::systemPreferredLanguages(), c.tags);
        EXPECT_EQ(JelkLanguage::systemResolved(), c.expected);
    }
}

TEST(JelkLanguage, SortedCasesFollowEnglishNamesUnderCollation) {
    std::vector<std::string> names;
    // Passing the collation locale explicitly makes this order independent of the machine's
    // environment.
    for (const auto language : JelkLanguage::sortedCases("en")) {
        names.push_back(language.englishName());
    }
    // The key is the English name, not the code: German (de) follows French (fr), and Spanish (es)
    // comes after Slovak (sk).
    const std::vector<std::string> expected = {"Arabic",
                                               "Azerbaijani",
                                               "Bulgarian",
                                               "Catalan",
                                               "Chinese (Simplified)",
                                               "Chinese (Traditional)",
                                               "Croatian",
                                               "Czech",
                                               "Danish",
                                               "Dutch",
                                               "English",
                                               "Finnish",
                                               "French",
                                               "German",
                                               "Greek",
                                               "Hebrew",
                                               "Hindi",
                                               "Hungarian",
                                               "Indonesian",
                                               "Italian",
                                               "Japanese",
                                               "Korean",
                                               "Malay",
                                               "Norwegian Bokmål",
                                               "Persian",
                                               "Polish",
                                               "Portuguese (Brazil)",
                                               "Portuguese (Portugal)",
                                               "Romanian",
                                               "Russian",
                                               "Slovak",
                                               "Spanish",
                                               "Swedish",
                                               "Thai",
                                               "Turkish",
                                               "Ukrainian",
                                               "Vietnamese"};
    EXPECT_EQ(names, expected);
    // In a C locale the picker still sorts like English, not by byte value.
    LocaleEnvironment environment(std::map<std::string, std::string>{{"LANG", "C"}});
    EXPECT_EQ(JelkLanguage::sortedCases(), JelkLanguage::sortedCases("en"));
}

TEST_F(LanguagePreference, StoredValueSelectsTheCurrentLanguage) {
    // The environment's system language is French.
    struct Case {
        // nullopt means the key is removed from defaults, unlike a blank string, which is stored.
        std::optional<nlohmann::json> stored;
        std::string code;
        bool following;
        JelkLanguage current;
        JelkLanguageSelection selection;
    };
    // The stored code is trimmed but keeps its case and spelling, so "SYSTEM" and "pt_PT" come
    // back as written. Blank, missing and non-string values count as "system". The unknown "xx" is
    // different: it does not count as following the system, yet it resolves to French, so the
    // selection is an explicit French one.
    const Case cases[] = {
        {std::nullopt, "system", true, JelkLanguage::fr, JelkLanguageSelection::system()},
        {"  \n", "system", true, JelkLanguage::fr, JelkLanguageSelection::system()},
        {"SYSTEM", "SYSTEM", true, JelkLanguage::fr, JelkLanguageSelection::system()},
        {" de ", "de", false, JelkLanguage::de, JelkLanguageSelection::explicit_(JelkLanguage::de)},
        {"pt_PT", "pt_PT", false, JelkLanguage::ptPT, JelkLanguageSelection::explicit_(JelkLanguage::ptPT)},
        {"xx", "xx", false, JelkLanguage::fr, JelkLanguageSelection::explicit_(JelkLanguage::fr)},
        {5, "system", true, JelkLanguage::fr, JelkLanguageSelection::system()},
    };
    // Rows share one defaults store, so each must write or remove the key itself. The last row
    // leaves the number 5 behind, which the string read after the loop reports as nullopt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored->dump() : "missing");
        if (c.stored) {
            store(*c.stored);
        } else {
            JelkUserDefaults::standard().remove(std::string(JelkLanguage::defaultsKey));
        }
        EXPECT_EQ(JelkLanguage::storedPreferenceCode(), c.code);
        EXPECT_EQ(JelkLanguage::isFollowingSystem(), c.following);
        EXPECT_EQ(JelkLanguage::current(), c.current);
        EXPECT_EQ(JelkLanguageSelection::current(), c.selection);
        EXPECT_EQ(JelkLanguageSelection::current().resolvedLanguage(), c.current);
    }
    // An unknown stored code stays stored until the language is set again.
    EXPECT_EQ(JelkUserDefaults::standard().string(std::string(JelkLanguage::defaultsKey)), std::nullopt);
    store("xx");
    // Called for its possible side effect: resolving "xx" to French must not write the result
    // back.
    JelkLanguage::current();
    EXPECT_EQ(JelkUserDefaults::standard().string(std::string(JelkLanguage::defaultsKey)), "xx");
}

TEST_F(LanguagePreference, SettingTheLanguageStoresAndNotifiesUnlessSuppressed) {
    std::vector<std::string> posted;
    auto& center = JelkNotificationCenter::shared();
    // The callback holds a reference to the local vector, so the observer has to be removed before
    // this test returns.
    const auto token = center.addObserver(std::string(JelkLanguage::jelkLanguageDidChange),
                                          [&posted](const std::string&, const nlohmann::json& info) {
                                              posted.push_back(info.at("language").get<std::string>());
                                          });
    // Reads the raw defaults entry, to tell what was written apart from what current() resolves.
    const auto stored = [] { return JelkUserDefaults::standard().string(std::string(JelkLanguage::defaultsKey)); };

    JelkLanguage::setCurrent(JelkLanguage::de);
    EXPECT_EQ(stored(), "de");
    EXPECT_EQ(JelkLanguage::current(), JelkLanguage::de);

    // applyFollowSystem stores "system" and announces the system language before running the
    // action. Inside it, setCurrent still notifies but does not store.
    JelkLanguage::applyFollowSystem([&] {
        JelkLanguage::setCurrent(JelkLanguage::ja);
        EXPECT_EQ(stored(), "system");
        // Nested uses nest: storing stays suppressed after the inner action returns.
        JelkLanguage::applyFollowSystem([] { JelkLanguage::setCurrent(JelkLanguage::it); });
        JelkLanguage::setCurrent(JelkLanguage::de);
        EXPECT_EQ(stored(), "system");
    });
    EXPECT_EQ(stored(), "system");
    // The last language set inside the action was de, but current() goes by the stored "system"
    // and so returns French.
    EXPECT_EQ(JelkLanguage::current(), JelkLanguage::fr);

    JelkLanguage::setCurrent(JelkLanguage::de);
    EXPECT_EQ(stored(), "de");
    JelkLanguage::setCurrent(JelkLanguage::de); // the same language still notifies
    center.removeObserver(token);

    // In order: de from the first set; fr on entering the outer action, then ja; fr on entering
    // the inner one, then it; de after the inner action; and de twice from the final two calls.
    // Leaving an action posts nothing.
    EXPECT_EQ(posted, (std::vector<std::string>{"de", "fr", "ja", "fr", "it", "de", "de", "de"}));
}

TEST_F(LanguagePreference, DecodesLenientlyAndEncodesTheCode) {
    struct Case {
        nlohmann::json value;
        JelkLanguage expected;
    };
    // Decoding goes through tag matching, so "DE-at" and a padded " zh-Hant " work. A number,
    // null, an empty string or an unknown code yields the system language instead of throwing.
    const Case cases[] = {
        {"de", JelkLanguage::de},     {"DE-at", JelkLanguage::de},
        {"system", JelkLanguage::fr}, {"", JelkLanguage::fr},
        {5, JelkLanguage::fr},        {"xx", JelkLanguage::fr},
        {nullptr, JelkLanguage::fr},  {" zh-Hant ", JelkLanguage::zhHant},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(c.value.get<JelkLanguage>(), c.expected);
    }
    EXPECT_EQ(nlohmann::json(JelkLanguage::ptBR).dump(), "\"pt-BR\"");
    // A bad element is replaced, not dropped: the number 1 becomes French and the list keeps its
    // three entries in place.
    const auto list = nlohmann::json::parse(R"(["ko", 1, "pt_PT"])").get<std::vector<JelkLanguage>>();
    EXPECT_EQ(list, (std::vector<JelkLanguage>{JelkLanguage::ko, JelkLanguage::fr, JelkLanguage::ptPT}));
}

TEST_F(LanguagePreference, TextFunctionResolvesOverridesPacksAndFallbacks) {
    const auto shared = JelkLocalizationStore::sharedSuiteLocalizationsDirectory();
    // The j delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early.
    writePackFile(shared / "en.json", R"j({"Allow": "Allow (en pack)"})j");
    writePackFile(shared / "tr.json", R"j({"Allow": "İzin (tr pack)"})j");
    writePackFile(shared / "pt-BR.json", R"({"Allow": "Permitir"})");
    writePackFile(shared / "de.json", R"({"Deny": "Verweigern"})");

    struct Case {
        const char* en;
        const char* tr;
        JelkLanguage language;
        const char* expected;
    };
    // For English and Turkish the text given in the call beats the pack, which is why the packs
    // hold recognisably different wording. An empty Turkish text gives the English argument, not
    // the tr pack. Other languages try their own pack, then the parent's, as ptPT finds "Permitir"
    // in pt-BR, and finally the English argument, as de does for "Allow".
    const Case beforeOverride[] = {
        {"Allow", "İzin Ver", JelkLanguage::en, "Allow"},
        {"Allow", "İzin Ver", JelkLanguage::tr, "İzin Ver"},
        {"Allow", "", JelkLanguage::tr, "Allow"},
        {"Allow", "İzin Ver", JelkLanguage::ptBR, "Permitir"},
        {"Allow", "İzin Ver", JelkLanguage::ptPT, "Permitir"},
        {"Allow", "İzin Ver", JelkLanguage::zhHant, "Allow"},
        {"Allow", "İzin Ver", JelkLanguage::de, "Allow"},
        {"Deny", "Reddet", JelkLanguage::de, "Verweigern"},
    };
    for (const auto& c : beforeOverride) {
        SCOPED_TRACE(std::string(c.en) + " in " + c.language.rawValue());
        EXPECT_EQ(jelkText(c.en, c.tr, c.language), c.expected);
    }

    const auto overrides = home.home() / "override.json";
    // Allow and Deny are looked up by English text, while deny.key answers only a call that passes
    // that key.
    writePackFile(overrides, R"({"Allow": "Let it through", "Deny": "", "deny.key": "Block it"})");
    JelkLocalizationStore::shared().loadJSONPack(overrides);
    // A non-empty override applies in whatever language is asked for, even ahead of the texts in
    // the call. Where it is empty, the normal order from the first table takes over again.
    const Case withOverride[] = {
        {"Allow", "İzin Ver", JelkLanguage::en, "Let it through"},
        {"Allow", "İzin Ver", JelkLanguage::tr, "Let it through"},
        {"Allow", "İzin Ver", JelkLanguage::ptPT, "Let it through"},
        {"Deny", "Reddet", JelkLanguage::tr, "Reddet"}, // an empty override is ignored
        {"Deny", "Reddet", JelkLanguage::de, "Verweigern"},
    };
    for (const auto& c : withOverride) {
        SCOPED_TRACE(std::string(c.en) + " in " + c.language.rawValue());
        EXPECT_EQ(jelkText(c.en, c.tr, c.language), c.expected);
    }
    // A key wins over the English text.
    EXPECT_EQ(jelkText("Deny", "Reddet", std::string("deny.key"), JelkLanguage::en), "Block it");
}

} // namespace
