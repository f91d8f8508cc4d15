/*
 * Turns pack files on disk into in-memory catalogs and answers text lookups from them. A lookup
 * starts in resolve(), which asks the custom overrides first and then the catalog of the language,
 * loaded by catalog() on first use and kept until the cache is cleared. Loading merges the files
 * of several directories by precedence and compiles the placeholder templates into lists keyed by
 * their first or last characters. The lock guards the search directories, the cache and the
 * overrides, and is not held while catalog files are read.
 */
#include "JelkKit/Localization/JelkLocalizationStore.h"

#include "JelkKit/Utilities/JelkBundle.h"
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkLZFSE.h"
#include "JelkKit/Utilities/JelkPaths.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>

namespace {

// loadJSONPack pairs this domain with code 1 for a failed read, 2 for failed decompression and 3
// for an unusable form.
const char* const errorDomain = "com.quillmoss.jelk.localization";

// Reads a JSON object of texts; none when the value is not an object or a member is not text.
std::optional<std::map<std::string, std::string>> textTable(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> table;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            return std::nullopt;
        }
        table.emplace(key, value.get<std::string>());
    }
    return table;
}

std::optional<nlohmann::json> parseJSON(std::string_view bytes) {
    // The last argument turns parse exceptions off; malformed input then comes back as a discarded
    // value, which is tested next.
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

// A flat table of texts usually passes here too, as a pack whose tables are empty, because
// from_json ignores unknown members. Callers have to tell the two forms apart themselves.
std::optional<JelkLocalizationPack> packForm(const nlohmann::json& json) {
    try {
        return json.get<JelkLocalizationPack>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

bool hasLowercaseExtension(const std::filesystem::path& file, std::string_view extension) {
    // Only the file's extension is lowercased, so `extension` must be passed in lower case and
    // without its dot. For "de.json.LZFSE" the extension is ".LZFSE", which matches "lzfse".
    return jelkLowercased(file.extension().string()) == "." + std::string(extension);
}

// The first `count` characters of the text (all of it when shorter).
std::string_view firstCharacters(std::string_view text, const std::vector<std::size_t>& boundaries, std::size_t count) {
    const std::size_t characters = boundaries.size() - 1;
    return text.substr(0, boundaries[std::min(count, characters)]);
}

std::string_view lastCharacters(std::string_view text, const std::vector<std::size_t>& boundaries, std::size_t count) {
    const std::size_t characters = boundaries.size() - 1;
    return text.substr(boundaries[characters - std::min(count, characters)]);
}

// A directory location compared as a location: "a/b", "a/b/" and "a/./b" are the same.
std::filesystem::path comparableDirectory(const std::filesystem::path& directory) {
    // Purely lexical: the disk is not consulted and symbolic links are not followed. Normalizing
    // "a/b/" keeps the trailing slash as an empty file name, which the next step removes.
    auto normal = directory.lexically_normal();
    if (normal.has_parent_path() && normal.filename().empty()) {
        normal = normal.parent_path();
    }
    return normal;
}

std::string placeholder(int index) {
    return "{" + std::to_string(index) + "}";
}

} // namespace

// Pack form

void to_json(nlohmann::json& json, const JelkLocalizationPack& pack) {
    json = nlohmann::json{{"code", pack.code},   {"nativeName", pack.nativeName}, {"englishName", pack.englishName},
                          {"isRTL", pack.isRTL}, {"strings", pack.strings},       {"templates", pack.templates}};
}

// Missing members keep their defaults and unknown ones are ignored, but a member of the wrong type
// throws. The work goes into a local pack, so the caller's pack is unchanged after a failure.
void from_json(const nlohmann::json& json, JelkLocalizationPack& pack) {
    if (!json.is_object()) {
        // Thrown as a JSON type error so that packForm, which catches the library's exceptions,
        // turns it into "no pack".
        throw nlohmann::json::type_error::create(302, "a language pack must be an object", &json);
    }
    JelkLocalizationPack result;
    const auto text = [&json](const char* key, std::string& target) {
        if (const auto found = json.find(key); found != json.end()) {
            target = found->get<std::string>();
        }
    };
    text("code", result.code);
    text("nativeName", result.nativeName);
    text("englishName", result.englishName);
    if (const auto found = json.find("isRTL"); found != json.end()) {
        if (!found->is_boolean()) {
            throw nlohmann::json::type_error::create(302, "isRTL must be a boolean", &json);
        }
        result.isRTL = found->get<bool>();
    }
    for (const auto& [key, target] : {std::pair{"strings", &result.strings}, {"templates", &result.templates}}) {
        if (const auto found = json.find(key); found != json.end()) {
            auto table = textTable(*found);
            if (!table) {
                throw nlohmann::json::type_error::create(302, std::string(key) + " must map texts to texts", &json);
            }
            *target = std::move(*table);
        }
    }
    pack = std::move(result);
}

// Templates

std::optional<CompiledTemplate> CompiledTemplate::compile(std::string_view source, std::string_view target) {
    CompiledTemplate result;
    std::size_t position = 0;
    int index = 0;
    while (true) {
        const std::string marker = placeholder(index);
        // Searching from the end of the previous marker means the numbers must start at 0 and rise
        // from left to right; the first number not found ends the scan.
        const std::size_t found = source.find(marker, position);
        if (found == std::string_view::npos) {
            break;
        }
        result.sourceLiterals.emplace_back(source.substr(position, found - position));
        position = found + marker.size();
        ++index;
    }
    if (index == 0) {
        return std::nullopt;
    }
    result.sourceLiterals.emplace_back(source.substr(position));
    result.placeholderCount = index;
    for (const auto& literal : result.sourceLiterals) {
        result.literalWeight += static_cast<int>(jelkCharacterCount(literal));
    }
    // With fewer than two literal characters, as in "{0}%", a template would match far too many
    // unrelated texts.
    if (result.literalWeight < 2) {
        return std::nullopt;
    }
    result.targetTemplate = std::string(target);
    return result;
}

// Matches the text against the literals, collects the values between them and puts these into the
// target. With "Copy {0} of {1}", the text "Copy 3 of 10" has its region at bytes 5 to 12; " of "
// is found 1 byte in, giving "3", and the position moves to 5 + 1 + 4 = 10, leaving "10".
std::optional<std::string> CompiledTemplate::apply(std::string_view text) const {
    if (jelkCharacterCount(text) < static_cast<std::size_t>(literalWeight)) {
        return std::nullopt;
    }
    const std::string& first = sourceLiterals.front();
    const std::string& last = sourceLiterals.back();
    if (!text.starts_with(first) || !text.ends_with(last)) {
        return std::nullopt;
    }
    const std::size_t regionStart = first.size();
    // Sizes are unsigned, so the comparison is arranged to avoid a subtraction below zero. With
    // the literals "ab" and "ba", the text "aba" passes both tests above but fails here, since 3 -
    // 2 is less than 2.
    if (text.size() < last.size() || text.size() - last.size() < regionStart) {
        return std::nullopt; // the two literals overlap in the text
    }
    const std::size_t regionEnd = text.size() - last.size();

    std::vector<std::string_view> values;
    std::size_t position = regionStart;
    for (int i = 1; i < placeholderCount; ++i) {
        const std::string& inner = sourceLiterals[static_cast<std::size_t>(i)];
        // Two placeholders side by side have no separator, so there is no way to tell where one
        // value ends.
        if (inner.empty()) {
            return std::nullopt;
        }
        const std::string_view rest = text.substr(position, regionEnd - position);
        // The leftmost separator wins, so only the last value can contain it: "Copy a of b of 10"
        // gives "a" and "b of 10".
        const std::size_t found = rest.find(inner);
        if (found == std::string_view::npos || found == 0) {
            return std::nullopt; // no separator, or an empty value before it
        }
        values.push_back(rest.substr(0, found));
        position += found + inner.size();
    }
    const std::string_view lastValue = text.substr(position, regionEnd - position);
    if (lastValue.empty()) {
        return std::nullopt;
    }
    values.push_back(lastValue);

    // Each replacement runs over the text built so far, so a value holding a later placeholder is replaced too.
    std::string result = targetTemplate;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string marker = placeholder(static_cast<int>(i));
        std::string replaced;
        std::size_t from = 0;
        // The search resumes after the marker in the old text, so a marker repeated in the target
        // is filled each time and an inserted value is not scanned again for the same marker.
        for (std::size_t found = result.find(marker); found != std::string::npos; found = result.find(marker, from)) {
            replaced.append(result, from, found - from);
            replaced.append(values[i]);
            from = found + marker.size();
        }
        replaced.append(result, from, std::string::npos);
        result = std::move(replaced);
    }
    return result;
}

// Catalog

LoadedLanguageCatalog::LoadedLanguageCatalog(std::unordered_map<std::string, std::string> strings_,
                                             const std::map<std::string, std::string>& templates)
    : strings(std::move(strings_)) {
    // Templates with an empty target or no usable placeholder are skipped, so the source text can
    // still be answered by the fallback parent or in English.
    for (const auto& [source, target] : templates) {
        if (target.empty()) {
            continue;
        }
        auto compiled = CompiledTemplate::compile(source, target);
        if (!compiled) {
            continue;
        }
        const std::string& first = compiled->sourceLiterals.front();
        const std::string& last = compiled->sourceLiterals.back();
        const auto firstBoundaries = jelkCharacterBoundaries(first);
        const auto lastBoundaries = jelkCharacterBoundaries(last);
        // A list key is the outer three characters of a literal, or two if it has no more. "Delete
        // {0}" goes under the prefix "Del" and "{0} files" under the suffix "les". A template with
        // fewer than two characters at both ends gets no list and is not tried.
        if (firstBoundaries.size() - 1 >= 2) {
            // The key is copied into its own string before the template is moved, because `first`
            // refers into that template.
            byPrefix[std::string(firstCharacters(first, firstBoundaries, 3))].push_back(std::move(*compiled));
        } else if (lastBoundaries.size() - 1 >= 2) {
            bySuffix[std::string(lastCharacters(last, lastBoundaries, 3))].push_back(std::move(*compiled));
        }
    }
    const auto byWeight = [](const CompiledTemplate& a, const CompiledTemplate& b) {
        return a.literalWeight > b.literalWeight;
    };
    for (auto* table : {&byPrefix, &bySuffix}) {
        for (auto& [key, list] : *table) {
            // The more specific template must come first: "Delete 3 files" fits both "Delete {0}
            // files" (weight 13) and "Delete {0}" (weight 7). Equal weights keep the source order
            // of the map.
            std::stable_sort(list.begin(), list.end(), byWeight);
        }
    }
}

const LoadedLanguageCatalog& LoadedLanguageCatalog::empty() {
    static const LoadedLanguageCatalog catalog;
    return catalog;
}

std::optional<std::string> LoadedLanguageCatalog::lookup(const std::optional<std::string>& key,
                                                         std::string_view en) const {
    if (key) {
        // An empty translation counts as missing, here and for the English text below, so the
        // search goes on.
        if (const auto found = strings.find(*key); found != strings.end() && !found->second.empty()) {
            return found->second;
        }
    }
    if (const auto found = strings.find(std::string(en)); found != strings.end() && !found->second.empty()) {
        return found->second;
    }
    if (byPrefix.empty() && bySuffix.empty()) {
        return std::nullopt;
    }
    const auto boundaries = jelkCharacterBoundaries(en);
    // The lightest template has two literal characters and needs a value that is not empty, so
    // shorter texts cannot match.
    if (boundaries.size() - 1 < 3) {
        return std::nullopt;
    }
    const auto tryLists = [&](const std::unordered_map<std::string, std::vector<CompiledTemplate>>& table,
                              std::string_view three, std::string_view two) -> std::optional<std::string> {
        // Both lengths are needed because a two-character literal is filed under two characters.
        // For "Delete 3 files" the prefix lists "Del" and then "De" are tried, and the first
        // template that applies wins. Weight orders templates only within one list.
        for (const std::string_view listKey : {three, two}) {
            const auto found = table.find(std::string(listKey));
            if (found == table.end()) {
                continue;
            }
            for (const auto& compiled : found->second) {
                if (auto applied = compiled.apply(en)) {
                    return applied;
                }
            }
        }
        return std::nullopt;
    };
    if (!byPrefix.empty()) {
        if (auto result = tryLists(byPrefix, firstCharacters(en, boundaries, 3), firstCharacters(en, boundaries, 2))) {
            return result;
        }
    }
    if (!bySuffix.empty()) {
        if (auto result = tryLists(bySuffix, lastCharacters(en, boundaries, 3), lastCharacters(en, boundaries, 2))) {
            return result;
        }
    }
    return std::nullopt;
}

// Store

JelkLocalizationStore& JelkLocalizationStore::shared() {
    // A function-local static is built on first use, and the language guarantees that this happens
    // once even with several threads.
    static JelkLocalizationStore store;
    return store;
}

JelkLocalizationStore::JelkLocalizationStore(std::vector<std::filesystem::path> searchDirectories)
    : extraSearchDirectories_(std::move(searchDirectories)) {}

std::filesystem::path JelkLocalizationStore::sharedSuiteLocalizationsDirectory() {
    return JelkPaths::dataHome() / "Quillmoss" / "Localizations";
}

std::filesystem::path JelkLocalizationStore::customLanguagePacksDirectory() {
    return sharedSuiteLocalizationsDirectory() / "Custom";
}

// Returns the directories from highest to lowest precedence: registered ones, custom packs, the
// program's resources, the suite's shared folder and, in debug builds, the kit's own folder. It
// takes the lock itself, so catalog() calls it after releasing its own.
std::vector<std::filesystem::path> JelkLocalizationStore::candidateDirectories() const {
    std::vector<std::filesystem::path> directories;
    {
        std::lock_guard guard(lock_);
        directories = extraSearchDirectories_;
    }
    directories.push_back(customLanguagePacksDirectory());
    if (const auto& resources = JelkBundle::main().resourceDirectory()) {
        directories.push_back(*resources / "Localizations");
    }
    directories.push_back(sharedSuiteLocalizationsDirectory());
#ifndef NDEBUG
    // The kit's own folder: this file sits in <kit>/Sources/JelkKit/Localization.
    const auto kitRoot = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
    directories.push_back(kitRoot / "Resources" / "Localizations");
#endif
    return directories;
}

LoadedLanguageCatalog JelkLocalizationStore::loadCatalog(const std::string& code,
                                                         const std::vector<std::filesystem::path>& directories) {
    std::unordered_map<std::string, std::string> strings;
    std::map<std::string, std::string> templates;
    // Empty values are dropped so that they cannot hide a lower directory's text: if the shared
    // folder has "Öffnen" for a key and the custom folder has "", "Öffnen" stays.
    const auto merge = [](const std::map<std::string, std::string>& from, auto& into) {
        for (const auto& [key, value] : from) {
            if (!value.empty()) {
                into[key] = value;
            }
        }
    };
    // Read from the lowest precedence up, so that files read later replace entries of earlier ones.
    for (auto directory = directories.rbegin(); directory != directories.rend(); ++directory) {
        // For "de" this tries "de.json.lzfse" and then "de.json". The first usable file ends the
        // search in this directory; one that cannot be read, decoded or parsed leaves the turn to
        // the next.
        for (const char* extension : {"json.lzfse", "json"}) {
            const auto file = *directory / (code + "." + extension);
            std::error_code error;
            if (!std::filesystem::is_regular_file(file, error)) {
                continue;
            }
            auto contents = JelkFileIO::readFile(file);
            if (!contents) {
                continue;
            }
            if (hasLowercaseExtension(file, "lzfse")) {
                contents = jelkLZFSEDecode(*contents);
                if (!contents) {
                    continue;
                }
            }
            const auto json = parseJSON(*contents);
            if (!json) {
                continue;
            }
            // The test for entries is needed because a flat table also reads as a pack with empty
            // tables; without it the flat form below would not be reached.
            if (const auto pack = packForm(*json); pack && (!pack->strings.empty() || !pack->templates.empty())) {
                merge(pack->strings, strings);
                merge(pack->templates, templates);
                break;
            }
            if (const auto flat = textTable(*json)) {
                merge(*flat, strings);
                break;
            }
        }
    }
    // A language without files gets an empty catalog, which catalog() caches like a full one, so
    // later lookups do not search the disk again.
    if (strings.empty() && templates.empty()) {
        return LoadedLanguageCatalog::empty();
    }
    return LoadedLanguageCatalog(std::move(strings), templates);
}

// The shared pointer keeps a catalog alive for its user even when the cache is cleared meanwhile.
std::shared_ptr<const LoadedLanguageCatalog> JelkLocalizationStore::catalog(JelkLanguage language) {
    const std::string& code = language.rawValue();
    {
        std::lock_guard guard(lock_);
        if (const auto found = loadedCatalogs_.find(code); found != loadedCatalogs_.end()) {
            return found->second;
        }
    }
    // Reading happens without the lock, so lookups in other threads need not wait for the disk.
    // Two threads may load the same language at once; each gets a complete catalog and the later
    // store stays in the cache.
    auto loaded = std::make_shared<const LoadedLanguageCatalog>(loadCatalog(code, candidateDirectories()));
    std::lock_guard guard(lock_);
    loadedCatalogs_[code] = loaded;
    return loaded;
}

void JelkLocalizationStore::preloadIfNeeded(JelkLanguage language) {
    // English and Turkish texts come from the call site, so these two need no catalog. For the
    // others the call matters only for filling the cache.
    if (language != JelkLanguage::en && language != JelkLanguage::tr) {
        catalog(language);
    }
}

std::optional<std::string> JelkLocalizationStore::customOverride(const std::optional<std::string>& key,
                                                                 std::string_view en) const {
    // The text is copied out while the lock is held, since loadJSONPack may replace the table at
    // any time afterwards.
    std::lock_guard guard(lock_);
    if (customOverrides_.empty()) {
        return std::nullopt;
    }
    if (key) {
        if (const auto found = customOverrides_.find(*key); found != customOverrides_.end() && !found->second.empty()) {
            return found->second;
        }
    }
    if (const auto found = customOverrides_.find(std::string(en));
        found != customOverrides_.end() && !found->second.empty()) {
        return found->second;
    }
    return std::nullopt;
}

// Decides by whole catalogs, not single texts, and loads them if needed. Without a pt-PT pack but
// with a pt-BR one, pt-PT is shown as pt-BR. Custom overrides play no part.
JelkLanguage JelkLocalizationStore::shownLanguage(JelkLanguage language) {
    if (language == JelkLanguage::en || language == JelkLanguage::tr || !catalog(language)->isEmpty()) {
        return language;
    }
    if (const auto parent = language.fallbackParent(); parent && !catalog(*parent)->isEmpty()) {
        return *parent;
    }
    return JelkLanguage::en;
}

std::string JelkLocalizationStore::resolve(const std::optional<std::string>& key, std::string_view en,
                                           std::string_view tr, JelkLanguage language) {
    if (auto overridden = customOverride(key, en)) {
        return std::move(*overridden);
    }
    if (language == JelkLanguage::en) {
        return std::string(en);
    }
    if (language == JelkLanguage::tr) {
        return std::string(tr.empty() ? en : tr);
    }
    if (auto translated = catalog(language)->lookup(key, en)) {
        return std::move(*translated);
    }
    // The parent is asked for each text that is missing, so a pt-PT pack with gaps shows pt-BR for
    // those texts only.
    if (const auto parent = language.fallbackParent()) {
        if (auto translated = catalog(*parent)->lookup(key, en)) {
            return std::move(*translated);
        }
    }
    return std::string(en);
}

void JelkLocalizationStore::registerSearchDirectory(const std::filesystem::path& directory) {
    const auto normal = comparableDirectory(directory);
    std::lock_guard guard(lock_);
    const bool known = std::any_of(extraSearchDirectories_.begin(), extraSearchDirectories_.end(),
                                   [&normal](const auto& existing) { return comparableDirectory(existing) == normal; });
    if (!known) {
        // Inserting at the front gives the newest directory the highest precedence. A directory
        // already known keeps its place.
        extraSearchDirectories_.insert(extraSearchDirectories_.begin(), directory);
    }
    // Cleared for a known directory as well, so registering it again makes its files be read anew.
    loadedCatalogs_.clear();
}

// Replaces the overrides as a whole instead of merging. A failure throws before they are touched,
// so the previous ones stay in force.
void JelkLocalizationStore::loadJSONPack(const std::filesystem::path& file) {
    auto contents = JelkFileIO::readFile(file);
    if (!contents) {
        throw JelkError("The language pack could not be read.", "Dil paketi okunamadı.", errorDomain, 1);
    }
    if (hasLowercaseExtension(file, "lzfse")) {
        contents = jelkLZFSEDecode(*contents);
        if (!contents) {
            throw JelkError("The language pack could not be decompressed.", "Dil paketinin sıkıştırması açılamadı.",
                            errorDomain, 2);
        }
    }
    const auto json = parseJSON(*contents);
    std::optional<std::map<std::string, std::string>> table;
    if (json) {
        // The flat form is tried first here, as it fails on a pack's nested tables. From a
        // structured pack only the strings are taken, because overrides are looked up by exact key
        // and templates are not used.
        table = textTable(*json);
        if (!table) {
            if (auto pack = packForm(*json)) {
                table = std::move(pack->strings);
            }
        }
    }
    if (!table) {
        throw JelkError("The language pack is not in a readable form.", "Dil paketi okunabilir bir biçimde değil.",
                        errorDomain, 3);
    }
    // Built before locking, so that the lock covers only the exchange.
    std::unordered_map<std::string, std::string> overrides(table->begin(), table->end());
    std::lock_guard guard(lock_);
    customOverrides_ = std::move(overrides);
}

void JelkLocalizationStore::clearCustomPack() {
    std::lock_guard guard(lock_);
    customOverrides_.clear();
}

// Catalogs are read again on their next use; the custom overrides stay.
void JelkLocalizationStore::reloadCatalogs() {
    std::lock_guard guard(lock_);
    loadedCatalogs_.clear();
}
