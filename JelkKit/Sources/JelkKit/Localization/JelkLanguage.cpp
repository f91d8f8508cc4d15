/*
 * Keeps the table of supported languages and decides which one applies, from a stored preference
 * or from the environment. Free-form tags go through match, which narrows from an exact code to
 * regional rules to the bare primary subtag; resolve takes the first tag that matches and
 * otherwise English. The stored value is either a language code or the system code, and it is read
 * afresh for each question. Changing it stores the value, preloads the texts and then posts a
 * notification, while a shared depth counter can hold back the storing.
 */
#include "JelkKit/Localization/JelkLanguage.h"

#include "JelkKit/Localization/JelkLocalizationStore.h"
#include "JelkKit/Utilities/JelkASCII.h"
#include "JelkKit/Utilities/JelkNotificationCenter.h"
#include "JelkKit/Utilities/JelkUnicode.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

namespace {

// One language's fixed data. The table fills it by position, so a new field must be added at the
// same place in each row.
struct Row {
    JelkLanguage language;
    std::string code;
    std::string nativeName;
    std::string englishName;
    std::string shortCode;
    bool isRTL;
    std::optional<JelkLanguage> fallbackParent;
};

using C = JelkLanguage::Case;

// The order is binding: row() uses the numeric value of JelkLanguage::Case as the index, so a row
// out of place would give one language another's names. It is also the order of allCases. Two rows
// name a fallback parent: pt-PT leads to pt-BR and zh-Hant to zh-Hans.
const std::array<Row, 37>& rows() {
    static const std::array<Row, 37> table = {{
        {C::ar, "ar", "العربية", "Arabic", "AR", true, std::nullopt},
        {C::az, "az", "Azərbaycanca", "Azerbaijani", "AZ", false, std::nullopt},
        {C::bg, "bg", "Български", "Bulgarian", "BG", false, std::nullopt},
        {C::ca, "ca", "Català", "Catalan", "CA", false, std::nullopt},
        {C::cs, "cs", "Čeština", "Czech", "CS", false, std::nullopt},
        {C::da, "da", "Dansk", "Danish", "DA", false, std::nullopt},
        {C::de, "de", "Deutsch", "German", "DE", false, std::nullopt},
        {C::el, "el", "Ελληνικά", "Greek", "EL", false, std::nullopt},
        {C::en, "en", "English", "English", "EN", false, std::nullopt},
        {C::es, "es", "Español", "Spanish", "ES", false, std::nullopt},
        {C::fa, "fa", "فارسی", "Persian", "FA", true, std::nullopt},
        {C::fi, "fi", "Suomi", "Finnish", "FI", false, std::nullopt},
        {C::fr, "fr", "Français", "French", "FR", false, std::nullopt},
        {C::he, "he", "עברית", "Hebrew", "HE", true, std::nullopt},
        {C::hi, "hi", "हिन्दी", "Hindi", "HI", false, std::nullopt},
        {C::hr, "hr", "Hrvatski", "Croatian", "HR", false, std::nullopt},
        {C::hu, "hu", "Magyar", "Hungarian", "HU", false, std::nullopt},
        {C::id, "id", "Bahasa Indonesia", "Indonesian", "ID", false, std::nullopt},
        {C::it, "it", "Italiano", "Italian", "IT", false, std::nullopt},
        {C::ja, "ja", "日本語", "Japanese", "JA", false, std::nullopt},
        {C::ko, "ko", "한국어", "Korean", "KO", false, std::nullopt},
        {C::ms, "ms", "Bahasa Melayu", "Malay", "MS", false, std::nullopt},
        {C::nb, "nb", "Norsk Bokmål", "Norwegian Bokmål", "NB", false, std::nullopt},
        {C::nl, "nl", "Nederlands", "Dutch", "NL", false, std::nullopt},
        {C::pl, "pl", "Polski", "Polish", "PL", false, std::nullopt},
        {C::ptBR, "pt-BR", "Português (Brasil)", "Portuguese (Brazil)", "PT", false, std::nullopt},
        {C::ptPT, "pt-PT", "Português (Portugal)", "Portuguese (Portugal)", "PT-PT", false, JelkLanguage::ptBR},
        {C::ro, "ro", "Română", "Romanian", "RO", false, std::nullopt},
        {C::ru, "ru", "Русский", "Russian", "RU", false, std::nullopt},
        {C::sk, "sk", "Slovenčina", "Slovak", "SK", false, std::nullopt},
        {C::sv, "sv", "Svenska", "Swedish", "SV", false, std::nullopt},
        {C::th, "th", "ไทย", "Thai", "TH", false, std::nullopt},
        {C::tr, "tr", "Türkçe", "Turkish", "TR", false, std::nullopt},
        {C::uk, "uk", "Українська", "Ukrainian", "UK", false, std::nullopt},
        {C::vi, "vi", "Tiếng Việt", "Vietnamese", "VI", false, std::nullopt},
        {C::zhHans, "zh-Hans", "简体中文", "Chinese (Simplified)", "ZH", false, std::nullopt},
        {C::zhHant, "zh-Hant", "繁體中文", "Chinese (Traditional)", "ZH-TW", false, JelkLanguage::zhHans},
    }};
    return table;
}

const Row& row(JelkLanguage language) {
    return rows()[static_cast<std::size_t>(language.kind)];
}

// Derived from the table, so the two cannot drift apart. The vector is static, which keeps the
// span handed out by allCases valid.
const std::vector<JelkLanguage>& casesInOrder() {
    static const std::vector<JelkLanguage> cases = [] {
        std::vector<JelkLanguage> result;
        for (const auto& entry : rows()) {
            result.push_back(entry.language);
        }
        return result;
    }();
    return cases;
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal and does
// not throw.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The process-wide guard that lets applyFollowSystem's action apply a language without storing it.
struct PersistenceGuard {
    std::mutex lock;
    // A depth and not a flag, so that when one applyFollowSystem runs inside another, the end of
    // the inner one does not switch storing back on too early.
    long suppressDepth = 0;
};

PersistenceGuard& persistenceGuard() {
    static PersistenceGuard guard;
    return guard;
}

void postChange(JelkLanguage language) {
    JelkNotificationCenter::shared().post(std::string(JelkLanguage::jelkLanguageDidChange),
                                          {{"language", language.rawValue()}});
}

// The locale whose collation orders the picker: the environment's collation locale, English for C/POSIX.
std::string environmentCollationLocale() {
    // The first variable that is set and not empty decides, in the POSIX order of precedence;
    // later ones are not looked at.
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] == '\0') {
            continue;
        }
        std::string locale(value);
        // Cuts off encoding and modifier: "tr_TR.UTF-8" becomes "tr_TR". "C.UTF-8" becomes "C" and
        // so counts as English.
        locale = locale.substr(0, locale.find_first_of(".@"));
        if (locale.empty() || locale == "C" || locale == "POSIX") {
            return "en";
        }
        return locale;
    }
    return "en";
}

} // namespace

const std::string& JelkLanguage::rawValue() const {
    return row(*this).code;
}

const std::string& JelkLanguage::nativeName() const {
    return row(*this).nativeName;
}

const std::string& JelkLanguage::englishName() const {
    return row(*this).englishName;
}

std::string JelkLanguage::displayName() const {
    // Avoids "English (English)" where both names agree apart from case; German gives "Deutsch
    // (German)".
    if (jelkLowercased(nativeName()) == jelkLowercased(englishName())) {
        return nativeName();
    }
    return nativeName() + " (" + englishName() + ")";
}

const std::string& JelkLanguage::shortCode() const {
    return row(*this).shortCode;
}

bool JelkLanguage::isRTL() const {
    return row(*this).isRTL;
}

std::optional<JelkLanguage> JelkLanguage::fallbackParent() const {
    return row(*this).fallbackParent;
}

// Compares exactly, case included: "pt-BR" is found and "pt-br" is not. Tags from outside belong
// in match, which is tolerant.
std::optional<JelkLanguage> JelkLanguage::fromRawValue(std::string_view code) {
    for (const auto& entry : rows()) {
        if (entry.code == code) {
            return entry.language;
        }
    }
    return std::nullopt;
}

std::span<const JelkLanguage> JelkLanguage::allCases() {
    return casesInOrder();
}

std::vector<JelkLanguage> JelkLanguage::sortedCases() {
    return sortedCases(environmentCollationLocale());
}

std::vector<JelkLanguage> JelkLanguage::sortedCases(const std::string& localeIdentifier) {
    // Sorts a copy, since the shared list must keep the table order. Languages are compared by
    // their English names, and the stable sort leaves equal names in table order.
    std::vector<JelkLanguage> result(casesInOrder().begin(), casesInOrder().end());
    std::stable_sort(result.begin(), result.end(), [&](JelkLanguage a, JelkLanguage b) {
        return jelkLocalizedCaseInsensitiveCompare(a.englishName(), b.englishName(), localeIdentifier) < 0;
    });
    return result;
}

// Missing and blank values both count as following the system. Anything else is returned trimmed
// but unchecked, so callers must expect a code that fits no language.
std::string JelkLanguage::storedPreferenceCode() {
    const auto stored = JelkUserDefaults::standard().string(std::string(defaultsKey));
    if (!stored) {
        return std::string(systemPreferenceCode);
    }
    std::string trimmed = jelkTrimmed(*stored);
    return trimmed.empty() ? std::string(systemPreferenceCode) : trimmed;
}

bool JelkLanguage::isFollowingSystem() {
    return jelkLowercased(storedPreferenceCode()) == systemPreferenceCode;
}

// Gathers candidates in order of preference. LANGUAGE="de_AT:fr" with LANG="en_US.UTF-8", and the
// other variables unset, gives de_AT, fr, en_US. Repeats may occur and do no harm, as resolve
// stops at the first match.
std::vector<std::string> JelkLanguage::systemPreferredLanguages() {
    std::vector<std::string> tags;
    // Drops C and POSIX, which name no language, and also the empty entries that arise from a list
    // such as "de::fr".
    const auto add = [&tags](std::string_view value) {
        std::string tag(value.substr(0, value.find_first_of(".@")));
        if (!tag.empty() && tag != "C" && tag != "POSIX") {
            tags.push_back(std::move(tag));
        }
    };
    if (const char* language = std::getenv("LANGUAGE"); language != nullptr) {
        std::string_view list(language);
        while (!list.empty()) {
            const auto colon = list.find(':');
            add(list.substr(0, colon));
            // No colon left means the last entry has just been added; without the break, the
            // removal below would work with npos + 1.
            if (colon == std::string_view::npos) {
                break;
            }
            list.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value != nullptr) {
            add(value);
        }
    }
    return tags;
}

// Tags without a match are passed over: {"xx", "fr_CA"} gives French. An empty list gives English.
JelkLanguage JelkLanguage::resolve(const std::vector<std::string>& tags) {
    for (const auto& tag : tags) {
        if (const auto language = match(tag)) {
            return *language;
        }
    }
    return en;
}

JelkLanguage JelkLanguage::systemResolved() {
    return resolve(systemPreferredLanguages());
}

// Nothing is cached, so a changed preference counts at the next call. A stored code that matches
// no language is treated like the system setting but is not overwritten.
JelkLanguage JelkLanguage::current() {
    const std::string stored = storedPreferenceCode();
    if (jelkLowercased(stored) != systemPreferenceCode) {
        if (const auto language = match(stored)) {
            return *language;
        }
    }
    return systemResolved();
}

std::optional<JelkLanguage> JelkLanguage::match(std::string_view rawTag) {
    std::string tag = jelkTrimmed(rawTag);
    // Environment locales use underscores and language tags use hyphens; after this, "pt_BR" and
    // "pt-BR" take the same path.
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (tag.empty()) {
        return std::nullopt;
    }
    const std::string lower = jelkLowercased(tag);
    // Exact codes come first, so that "pt-pt" or "zh-hant" is settled before the broader rules
    // below.
    for (const auto& entry : rows()) {
        if (jelkASCIILowercased(entry.code) == lower) {
            return entry.language;
        }
    }
    // The table has no plain "zh" row, so the later search by primary subtag would find nothing.
    // "zh-tw" and "zh-hant-hk" give zhHant, while "zh" and "zh-sg" give zhHans.
    if (lower == "zh" || startsWith(lower, "zh-")) {
        for (const char* marker : {"hant", "-tw", "-hk", "-mo"}) {
            if (lower.find(marker) != std::string::npos) {
                return zhHant;
            }
        }
        return zhHans;
    }
    // There is no plain "pt" row either: "pt" and "pt-ao" go to the Brazilian variant, and tags
    // beginning with "pt-pt" to the European one.
    if (lower == "pt" || startsWith(lower, "pt-")) {
        return startsWith(lower, "pt-pt") ? ptPT : ptBR;
    }
    // Bokmål stands in for the general code and for Nynorsk, so "nn-no" gives nb. The added hyphen
    // keeps longer codes that merely begin with these letters out.
    for (const char* norwegian : {"no", "nb", "nn"}) {
        if (lower == norwegian || startsWith(lower, std::string(norwegian) + "-")) {
            return nb;
        }
    }
    std::string primary = lower;
    std::size_t start = 0;
    // Takes the first subtag that is not empty: "de-at" gives "de", and so does "-de-at", where
    // the empty piece before the hyphen is skipped. With hyphens alone, primary stays as the whole
    // text and matches no row.
    while (start < lower.size()) {
        const std::size_t end = std::min(lower.find('-', start), lower.size());
        if (end > start) {
            primary = lower.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    // "iw" and "in" are the older codes for Hebrew and Indonesian, still sent by some systems, so
    // "iw-il" gives he.
    if (primary == "iw") {
        return he;
    }
    if (primary == "in") {
        return id;
    }
    for (const auto& entry : rows()) {
        if (jelkASCIILowercased(entry.code) == primary) {
            return entry.language;
        }
    }
    return std::nullopt;
}

void JelkLanguage::setCurrent(JelkLanguage language) {
    bool suppressed = false;
    {
        auto& guard = persistenceGuard();
        std::lock_guard lock(guard.lock);
        suppressed = guard.suppressDepth > 0;
    }
    // While applyFollowSystem runs its action, the language is applied and announced, but the
    // stored system preference stays untouched.
    if (!suppressed) {
        JelkUserDefaults::standard().set(std::string(defaultsKey), language.rawValue());
    }
    JelkLocalizationStore::shared().preloadIfNeeded(language);
    postChange(language);
}

void JelkLanguage::setFollowSystem() {
    // Stores the system code and not the language it stands for now, so a later change of the
    // environment is still followed.
    JelkUserDefaults::standard().set(std::string(defaultsKey), std::string(systemPreferenceCode));
    const JelkLanguage language = systemResolved();
    JelkLocalizationStore::shared().preloadIfNeeded(language);
    postChange(language);
}

// The order matters: the preference is stored first, then the depth is raised, so a setCurrent
// inside the action cannot replace "follow the system" with a fixed language. An empty action is
// allowed.
void JelkLanguage::applyFollowSystem(const std::function<void()>& action) {
    setFollowSystem();
    auto& guard = persistenceGuard();
    {
        std::lock_guard lock(guard.lock);
        ++guard.suppressDepth;
    }
    // Lowers the depth again also when the action throws.
    struct Restore {
        PersistenceGuard& guard;
        ~Restore() {
            std::lock_guard lock(guard.lock);
            // Held at zero, so the depth cannot go negative and cancel out a later increase.
            guard.suppressDepth = std::max(0L, guard.suppressDepth - 1);
        }
    } restore{guard};
    if (action) {
        action();
    }
}

// Does not reject a value: numbers, null, blank text and unknown codes all end in the system
// language, so one odd entry does not make reading a whole document fail. The exact code is tried
// before the tolerant match.
JelkLanguage JelkLanguage::decodeLenient(const nlohmann::json& value) {
    const std::string text = value.is_string() ? jelkTrimmed(value.get_ref<const std::string&>()) : std::string();
    if (text.empty() || jelkLowercased(text) == systemPreferenceCode) {
        return systemResolved();
    }
    if (const auto exact = fromRawValue(text)) {
        return *exact;
    }
    if (const auto matched = match(text)) {
        return *matched;
    }
    return systemResolved();
}

void to_json(nlohmann::json& json, JelkLanguage language) {
    json = language.rawValue();
}

void from_json(const nlohmann::json& json, JelkLanguage& language) {
    language = JelkLanguage::decodeLenient(json);
}

// Keeps "system" apart from a fixed choice, which a plain JelkLanguage cannot express. For a
// stored code without a match, the explicit value is the language current() falls back to.
JelkLanguageSelection JelkLanguageSelection::current() {
    if (jelkLowercased(JelkLanguage::storedPreferenceCode()) == JelkLanguage::systemPreferenceCode) {
        return system();
    }
    return explicit_(JelkLanguage::current());
}

// The system case is worked out at each call, so a kept selection follows the environment.
JelkLanguage JelkLanguageSelection::resolvedLanguage() const {
    return kind == Case::explicit_ ? language : JelkLanguage::systemResolved();
}
