#pragma once

#include "JelkKit/Localization/JelkLanguage.h"

#include <optional>
#include <string>
#include <string_view>

// The one text function. Every user-visible text is written at its call site in English and Turkish and resolved
// for a language, first answer wins:
//   1. a custom override for the key, else for the English text (any language, en and tr included);
//   2. en → the English text; 3. tr → the Turkish text, or the English one when the Turkish text is empty;
//   4. the language's pack catalog (plain translations, then placeholder templates);
//   5. the catalog of the language's fallback parent (one step only);
//   6. the English text.
// Never fails; callable from any thread. Resolves through JelkLocalizationStore::shared().
std::string jelkText(std::string_view en, std::string_view tr, const std::optional<std::string>& key,
                     JelkLanguage language);

// The same without a key (what every call site of the programs passes).
inline std::string jelkText(std::string_view en, std::string_view tr, JelkLanguage language) {
    return jelkText(en, tr, std::nullopt, language);
}

// The language the interface really shows when `language` is chosen: the chosen one where its texts resolve (see
// JelkLocalizationStore::shownLanguage), English for a language without a pack.
JelkLanguage jelkShownLanguage(JelkLanguage language);
