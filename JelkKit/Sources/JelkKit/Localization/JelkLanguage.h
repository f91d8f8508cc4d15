#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The 37 interface languages of the suite.
//
// A small value type rather than a bare enum class because the language carries many static members (the
// stored preference, the current language, tag matching); the cases are static constants (`JelkLanguage::de`)
// and `kind` gives the plain enumeration for `switch`.
class JelkLanguage {
public:
    enum class Case : std::uint8_t {
        ar,
        az,
        bg,
        ca,
        cs,
        da,
        de,
        el,
        en,
        es,
        fa,
        fi,
        fr,
        he,
        hi,
        hr,
        hu,
        id,
        it,
        ja,
        ko,
        ms,
        nb,
        nl,
        pl,
        ptBR,
        ptPT,
        ro,
        ru,
        sk,
        sv,
        th,
        tr,
        uk,
        vi,
        zhHans,
        zhHant
    };

    static const JelkLanguage ar, az, bg, ca, cs, da, de, el, en, es, fa, fi, fr, he, hi, hr, hu, id, it, ja, ko, ms,
        nb, nl, pl, ptBR, ptPT, ro, ru, sk, sv, th, tr, uk, vi, zhHans, zhHant;

    // English, so that records holding a language can be default-constructed.
    constexpr JelkLanguage() : kind(Case::en) {}
    constexpr JelkLanguage(Case value) : kind(value) {} // NOLINT(google-explicit-constructor): cases convert

    Case kind;

    friend constexpr bool operator==(JelkLanguage, JelkLanguage) = default;
    friend constexpr auto operator<=>(JelkLanguage a, JelkLanguage b) { return a.kind <=> b.kind; }

    // The language code: pack file name, stored preference value and locale identifier ("pt-BR", "zh-Hant").
    // (It is also the language's identity; there is no separate `id` member because `id` names Indonesian.)
    const std::string& rawValue() const;
    const std::string& nativeName() const;
    const std::string& englishName() const;
    // The native name alone when it equals the English name ignoring case, else "Native (English)".
    std::string displayName() const;
    // The code in upper case, except PT for pt-BR, PT-PT, ZH and ZH-TW.
    const std::string& shortCode() const;
    bool isRTL() const;
    // The language whose catalog the text function tries after this one's (pt-PT → pt-BR, zh-Hant → zh-Hans).
    std::optional<JelkLanguage> fallbackParent() const;
    // The locale identifier (the code itself, so "pt-BR" and "zh-Hant" stay whole).
    const std::string& locale() const { return rawValue(); }

    // Exact, case-sensitive match of the 37 codes.
    static std::optional<JelkLanguage> fromRawValue(std::string_view code);

    static std::span<const JelkLanguage> allCases();
    // All cases ordered by English name under a case-insensitive comparison in the user's locale (from the
    // environment: LC_ALL, LC_COLLATE, LANG).
    static std::vector<JelkLanguage> sortedCases();
    // The same order under an explicit ICU locale identifier such as "en" or "tr".
    static std::vector<JelkLanguage> sortedCases(const std::string& localeIdentifier);

    static constexpr std::string_view defaultsKey = "com.quillmoss.preferredLanguage";
    static constexpr std::string_view systemPreferenceCode = "system";
    // Posted on JelkNotificationCenter::shared() with userInfo {"language": <code of the new language>}.
    static constexpr std::string_view jelkLanguageDidChange = "com.quillmoss.languageDidChange";

    // The stored preference, trimmed; "system" when missing or empty.
    static std::string storedPreferenceCode();
    static bool isFollowingSystem();
    // The first of the system's preferred languages that matches a case, else en.
    static JelkLanguage systemResolved();
    static JelkLanguage resolve(const std::vector<std::string>& tags);
    // The system's preferred-language tags: the entries of LANGUAGE (colon-separated), then LC_ALL, LC_MESSAGES
    // and LANG, each without its codeset and modifier ("de_DE.UTF-8@euro" → "de_DE"); "C" and "POSIX" left out.
    static std::vector<std::string> systemPreferredLanguages();

    // The language every view and message uses, computed anew at each call.
    static JelkLanguage current();
    // Maps a locale or language tag ("en-US", "zh-Hant-TW", "pt_PT") to a case.
    static std::optional<JelkLanguage> match(std::string_view tag);

    // Stores the language (unless storing is suppressed), preloads its catalog and posts the change notification.
    static void setCurrent(JelkLanguage language);
    // Stores "system", preloads the system language's catalog and posts the notification with it.
    static void setFollowSystem();
    // setFollowSystem(), then runs the action with storing suppressed, so setCurrent inside it does not replace
    // "system".
    static void applyFollowSystem(const std::function<void()>& action);

    // Lenient decoding of one JSON value: a non-text value, an empty text, "system" or an unknown code gives the
    // system language.
    static JelkLanguage decodeLenient(const nlohmann::json& value);
};

inline constexpr JelkLanguage JelkLanguage::ar{Case::ar}, JelkLanguage::az{Case::az}, JelkLanguage::bg{Case::bg},
    JelkLanguage::ca{Case::ca}, JelkLanguage::cs{Case::cs}, JelkLanguage::da{Case::da}, JelkLanguage::de{Case::de},
    JelkLanguage::el{Case::el}, JelkLanguage::en{Case::en}, JelkLanguage::es{Case::es}, JelkLanguage::fa{Case::fa},
    JelkLanguage::fi{Case::fi}, JelkLanguage::fr{Case::fr}, JelkLanguage::he{Case::he}, JelkLanguage::hi{Case::hi},
    JelkLanguage::hr{Case::hr}, JelkLanguage::hu{Case::hu}, JelkLanguage::id{Case::id}, JelkLanguage::it{Case::it},
    JelkLanguage::ja{Case::ja}, JelkLanguage::ko{Case::ko}, JelkLanguage::ms{Case::ms}, JelkLanguage::nb{Case::nb},
    JelkLanguage::nl{Case::nl}, JelkLanguage::pl{Case::pl}, JelkLanguage::ptBR{Case::ptBR},
    JelkLanguage::ptPT{Case::ptPT}, JelkLanguage::ro{Case::ro}, JelkLanguage::ru{Case::ru}, JelkLanguage::sk{Case::sk},
    JelkLanguage::sv{Case::sv}, JelkLanguage::th{Case::th}, JelkLanguage::tr{Case::tr}, JelkLanguage::uk{Case::uk},
    JelkLanguage::vi{Case::vi}, JelkLanguage::zhHans{Case::zhHans}, JelkLanguage::zhHant{Case::zhHant};

// Encodes the code as one JSON text; decoding is lenient (see decodeLenient).
void to_json(nlohmann::json& json, JelkLanguage language);
void from_json(const nlohmann::json& json, JelkLanguage& language);

// What the language picker binds to: follow the system, or one explicit language.
struct JelkLanguageSelection {
    enum class Case { explicit_, system };
    Case kind = Case::system;
    JelkLanguage language = JelkLanguage::en; // the payload of explicit_

    static JelkLanguageSelection explicit_(JelkLanguage language) { return {Case::explicit_, language}; }
    static JelkLanguageSelection system() { return {Case::system, JelkLanguage::en}; }

    // system when the stored preference is "system" (any case), otherwise explicit_(JelkLanguage::current()).
    static JelkLanguageSelection current();
    JelkLanguage resolvedLanguage() const;

    friend bool operator==(const JelkLanguageSelection& a, const JelkLanguageSelection& b) {
        return a.kind == b.kind && (a.kind == Case::system || a.language == b.language);
    }
};

template <> struct std::hash<JelkLanguage> {
    std::size_t operator()(JelkLanguage language) const noexcept { return static_cast<std::size_t>(language.kind); }
};
