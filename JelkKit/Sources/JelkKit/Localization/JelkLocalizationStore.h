#pragma once

#include "JelkKit/Localization/JelkLanguage.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One language pack file in its pack form. Every key is optional when reading (missing texts read as empty, a
// missing "isRTL" as false, missing tables as empty); a key present with a value of another type fails the read.
// Writing emits all six keys.
struct JelkLocalizationPack {
    std::string code;
    std::string nativeName;
    std::string englishName;
    bool isRTL = false;
    std::map<std::string, std::string> strings;
    std::map<std::string, std::string> templates;

    friend bool operator==(const JelkLocalizationPack&, const JelkLocalizationPack&) = default;
};

void to_json(nlohmann::json& json, const JelkLocalizationPack& pack);
// Throws nlohmann::json::exception when the value is not an object in the pack form.
void from_json(const nlohmann::json& json, JelkLocalizationPack& pack);

// A placeholder template: an English text with {0}, {1}, ... in index order, and its translation, where the
// placeholders may stand in any order, repeat or be missing. Character counts are user-perceived characters.
struct CompiledTemplate {
    std::vector<std::string> sourceLiterals; // placeholderCount + 1 pieces, any of which may be empty
    int placeholderCount = 0;
    std::string targetTemplate;
    int literalWeight = 0; // characters in all literals, at least 2

    // None when the source holds no {0} or its literals hold fewer than 2 characters.
    static std::optional<CompiledTemplate> compile(std::string_view source, std::string_view target);
    // Recognises the English template in `text`, takes the values out and fills them into the target.
    std::optional<std::string> apply(std::string_view text) const;

    friend bool operator==(const CompiledTemplate&, const CompiledTemplate&) = default;
};

// The merged translations of one language: immutable once built, so look-ups need no lock.
struct LoadedLanguageCatalog {
    std::unordered_map<std::string, std::string> strings;
    std::unordered_map<std::string, std::vector<CompiledTemplate>> byPrefix;
    std::unordered_map<std::string, std::vector<CompiledTemplate>> bySuffix;

    LoadedLanguageCatalog() = default;
    LoadedLanguageCatalog(std::unordered_map<std::string, std::string> strings,
                          const std::map<std::string, std::string>& templates);

    static const LoadedLanguageCatalog& empty();
    bool isEmpty() const { return strings.empty() && byPrefix.empty() && bySuffix.empty(); }

    // A plain translation by key, then by English text, then the first fitting template.
    std::optional<std::string> lookup(const std::optional<std::string>& key, std::string_view en) const;
};

// The process-wide source of translations behind jelkText: the custom override pack and per-language catalogs
// read lazily from pack files ("<code>.json.lzfse" or "<code>.json") and cached per language code.
// Every operation may be called from any thread; the lock is never held while files are read.
class JelkLocalizationStore {
public:
    static JelkLocalizationStore& shared();

    // A separate store with the given registered directories (first wins) and empty tables.
    explicit JelkLocalizationStore(std::vector<std::filesystem::path> searchDirectories = {});

    JelkLocalizationStore(const JelkLocalizationStore&) = delete;
    JelkLocalizationStore& operator=(const JelkLocalizationStore&) = delete;

    // The cached catalog of the language, loaded from disk on first use; a language without packs gets the
    // (cached) empty catalog.
    std::shared_ptr<const LoadedLanguageCatalog> catalog(JelkLanguage language);
    // Loads the catalog unless the language is en or tr.
    void preloadIfNeeded(JelkLanguage language);
    // The non-empty custom override for the key, else for the English text.
    std::optional<std::string> customOverride(const std::optional<std::string>& key, std::string_view en) const;

    // The language whose texts the text function gives for `language`: English and Turkish themselves (every call
    // site holds both), another language when its catalog holds translations, else its fallback parent when that
    // one's does, else English.
    JelkLanguage shownLanguage(JelkLanguage language);

    // The text function's six steps on this store.
    std::string resolve(const std::optional<std::string>& key, std::string_view en, std::string_view tr,
                        JelkLanguage language);
    std::string string(const std::optional<std::string>& key, std::string_view en, std::string_view tr,
                       JelkLanguage language) {
        return resolve(key, en, tr, language);
    }

    // Adds a pack directory in front of the registered ones (one registered again keeps its place) and empties
    // the cache.
    void registerSearchDirectory(const std::filesystem::path& directory);
    // Replaces the custom overrides with the file's translations (flat form first, then the pack form's
    // "strings"). Throws JelkError when the file cannot be read, decompressed or decoded; the previous overrides
    // then stay in force.
    void loadJSONPack(const std::filesystem::path& file);
    void clearCustomPack();
    void reloadCatalogs();

    // "Quillmoss/Localizations" in the user's data folder ($XDG_DATA_HOME), and its "Custom" subfolder.
    static std::filesystem::path sharedSuiteLocalizationsDirectory();
    static std::filesystem::path customLanguagePacksDirectory();

    // The directories searched for packs, highest precedence first: the registered ones (newest first), the
    // custom pack folder, the program's resource folder's "Localizations", the shared folder and, in debug
    // builds only, the kit's development folder "Resources/Localizations".
    std::vector<std::filesystem::path> candidateDirectories() const;

    // Reads one language's catalog from the given directories (first wins) without caching.
    static LoadedLanguageCatalog loadCatalog(const std::string& code,
                                             const std::vector<std::filesystem::path>& directories);

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::string> customOverrides_;
    std::unordered_map<std::string, std::shared_ptr<const LoadedLanguageCatalog>> loadedCatalogs_;
    std::vector<std::filesystem::path> extraSearchDirectories_;
};
