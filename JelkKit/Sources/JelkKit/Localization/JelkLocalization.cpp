/*
 * Both functions hand their arguments to the one shared store unchanged, so they draw on the same
 * cached catalogs and custom overrides.
 */
#include "JelkKit/Localization/JelkLocalization.h"

#include "JelkKit/Localization/JelkLocalizationStore.h"

std::string jelkText(std::string_view en, std::string_view tr, const std::optional<std::string>& key,
                     JelkLanguage language) {
    return JelkLocalizationStore::shared().resolve(key, en, tr, language);
}

JelkLanguage jelkShownLanguage(JelkLanguage language) {
    return JelkLocalizationStore::shared().shownLanguage(language);
}
