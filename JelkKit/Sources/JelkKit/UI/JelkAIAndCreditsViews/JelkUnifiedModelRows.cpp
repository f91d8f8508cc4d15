/*
 * Merges the built-in managed models, the models found on this computer and the catalog into one
 * sorted list of rows, and tests a row against a filter category and a search text. buildRows()
 * runs the three sources in a fixed order over one shared set of lowercased keys: whichever source
 * claims a key first gets the row, and later ones skip it. Each row carries a sort priority that
 * places its group: built-in models from 0, unknown local models from 10, catalog models from 20,
 * 100 or 200 plus their own order. The final sort compares that number first and the name second.
 */
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkUnifiedModelRows.h"

#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Platform/JelkSystemMemory.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unicode/uloc.h>
#include <unordered_map>
#include <unordered_set>

namespace {

// The order here is the order allCases() hands out. fromRawValue() searches this list as well, so
// a new category has to be added here or its text will not read back.
constexpr std::array allCategories{JelkAIModelFilterCategory::all,       JelkAIModelFilterCategory::quillmoss,
                                   JelkAIModelFilterCategory::cloud,     JelkAIModelFilterCategory::local,
                                   JelkAIModelFilterCategory::installed, JelkAIModelFilterCategory::reasoning,
                                   JelkAIModelFilterCategory::vision};

// The context window, vision and reasoning values are fallbacks for when the catalog has no entry
// for the model; names, summaries and tags are taken from here in either case. The views point at
// string literals, which live as long as the program.
struct BuiltInModel {
    std::string_view apiId;
    std::string_view nameEn;
    std::string_view nameTr; // empty: the same name in every language
    bool autoRouter;
    std::int64_t contextWindow;
    bool vision;
    bool reasoning;
    std::string_view summaryEn;
    std::string_view summaryTr;
    std::array<std::string_view, 6> tags;
};

// The entries are filled by position, so a field added to the struct needs its value at the same
// place in each of them. A model with fewer than six tags ends in an empty string, which
// appendBuiltInRows() skips.
const std::array<BuiltInModel, 3>& builtInModels() {
    static const std::array<BuiltInModel, 3> models = {{
        {"quillmoss-auto",
         "Quillmoss Auto (Smart Cost Router)",
         "Quillmoss Auto (Akıllı Maliyet Yönlendirici)",
         true,
         200000,
         true,
         true,
         "Automatically routes each prompt to the best price/quality model on your shared Quillmoss Credits.",
         "Her istemi görev zorluğuna göre en verimli fiyat/kalite modeline otomatik yönlendirir.",
         {"quillmoss", "auto", "router", "smart", "credits", "recommended"}},
        {"quillmoss-agent-pro",
         "Quillmoss Agent Pro",
         "",
         false,
         200000,
         true,
         true,
         "High-capability managed model for complex reasoning, coding, and multi-step agent tasks.",
         "Karmaşık akıl yürütme, kodlama ve çok adımlı ajan görevleri için üst seviye yönetilen model.",
         {"quillmoss", "agent", "pro", "coding", "vision", "tools"}},
        {"quillmoss-doc-fast",
         "Quillmoss Doc Fast",
         "",
         false,
         128000,
         true,
         false,
         "Ultra-fast, low-cost managed model tuned for summaries, translations, email drafts, and documents.",
         "Özetleme, çeviri, e-posta taslakları ve belge iş akışları için çok hızlı ve ekonomik yönetilen model.",
         {"quillmoss", "fast", "doc", "summary", "cheap", ""}},
    }};
    return models;
}

// Both parts are lowercased, so spelling differences do not split one model into two: "Ollama"
// with "Llama3:8B" and "ollama" with "llama3:8b" both give "ollama:llama3:8b". Every lookup by
// provider and name has to go through this function to match.
std::string key(std::string_view providerId, std::string_view model) {
    return jelkLowercased(providerId) + ":" + jelkLowercased(model);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return jelkLowercased(a) == jelkLowercased(b);
}

// A catalog sort order near the ends of the integer range stays at the end instead of wrapping around.
std::int64_t saturatingAdd(std::int64_t base, std::int64_t order) {
    // The limit is compared with base by subtracting first, because adding first would already
    // overflow, which is undefined for signed integers. With a base of 200 and the largest order,
    // the maximum minus the order is 0; 200 is above it, so the maximum is returned.
    if (order > 0 && base > std::numeric_limits<std::int64_t>::max() - order) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (order < 0 && base < std::numeric_limits<std::int64_t>::min() - order) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return base + order;
}

// The process locale's language and region. Its variant is left out: the "C" and POSIX locales come through ICU
// as en_US_POSIX, whose collation orders by code point and would make the name order case-sensitive.
std::string processCollationLocale() {
    const char* locale = uloc_getDefault();
    char language[ULOC_LANG_CAPACITY] = {};
    char country[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(locale, language, sizeof(language), &status);
    uloc_getCountry(locale, country, sizeof(country), &status);
    // One check covers both calls: ICU functions do nothing when they are handed a status that
    // already holds a failure. The root collation is the fallback.
    if (U_FAILURE(status)) {
        return "root";
    }
    // Gives "tr_TR" for a locale with a region and "tr" for one without; en_US_POSIX becomes
    // "en_US".
    return country[0] != '\0' ? std::string(language) + "_" + country : std::string(language);
}

} // namespace

// These strings are what fromRawValue() reads back, so changing one makes a value written earlier
// unreadable. The return after the switch serves only values outside the enumerators.
std::string rawValue(JelkAIModelFilterCategory value) {
    switch (value) {
    case JelkAIModelFilterCategory::all:
        return "all";
    case JelkAIModelFilterCategory::quillmoss:
        return "quillmoss";
    case JelkAIModelFilterCategory::cloud:
        return "cloud";
    case JelkAIModelFilterCategory::local:
        return "local";
    case JelkAIModelFilterCategory::installed:
        return "installed";
    case JelkAIModelFilterCategory::reasoning:
        return "reasoning";
    case JelkAIModelFilterCategory::vision:
        return "vision";
    }
    return "all";
}

// Searches with rawValue() itself instead of a second table, so the two directions cannot drift
// apart. The comparison is exact: "cloud" is found, "Cloud" is not.
template <> std::optional<JelkAIModelFilterCategory> fromRawValue<JelkAIModelFilterCategory>(std::string_view text) {
    for (const auto category : allCategories) {
        if (rawValue(category) == text) {
            return category;
        }
    }
    return std::nullopt;
}

// The span points at an array with static storage, so callers may keep it.
template <> std::span<const JelkAIModelFilterCategory> allCases<JelkAIModelFilterCategory>() {
    return allCategories;
}

std::string jelkAIModelFilterTitle(JelkAIModelFilterCategory category, JelkLanguage language) {
    switch (category) {
    case JelkAIModelFilterCategory::all:
        return jelkText("All", "Tümü", language);
    case JelkAIModelFilterCategory::quillmoss:
        return "Quillmoss";
    case JelkAIModelFilterCategory::cloud:
        return jelkText("Cloud", "Bulut", language);
    case JelkAIModelFilterCategory::local:
        return jelkText("Local", "Yerel", language);
    case JelkAIModelFilterCategory::installed:
        return jelkText("Installed", "Yüklü", language);
    case JelkAIModelFilterCategory::reasoning:
        return jelkText("Reasoning", "Akıl Yürütme", language);
    case JelkAIModelFilterCategory::vision:
        return jelkText("Vision", "Görsel", language);
    }
    return {};
}

// A row has to pass the category and the search text. The category is a plain flag test and comes
// first, so rows it rejects cost no text work.
bool jelkRowMatches(const JelkUnifiedModelRowItem& row, JelkAIModelFilterCategory category, std::string_view query) {
    bool passes = true;
    switch (category) {
    case JelkAIModelFilterCategory::all:
        break;
    case JelkAIModelFilterCategory::quillmoss:
        passes = row.isQuillmossManaged;
        break;
    case JelkAIModelFilterCategory::cloud:
        // Cloud is the exact opposite of local, so each row belongs to one of the two. Installed
        // is a separate flag and can go together with either.
        passes = !row.isLocal;
        break;
    case JelkAIModelFilterCategory::local:
        passes = row.isLocal;
        break;
    case JelkAIModelFilterCategory::installed:
        passes = row.isInstalledLocally;
        break;
    case JelkAIModelFilterCategory::reasoning:
        passes = row.supportsReasoning;
        break;
    case JelkAIModelFilterCategory::vision:
        passes = row.supportsVision;
        break;
    }
    if (!passes) {
        return false;
    }
    // The query is trimmed and lowercased, and a blank one matches every row. The rest is searched
    // as one piece, inner spaces included: "agent pro" finds "Quillmoss Agent Pro", "pro agent"
    // does not.
    const std::string needle = jelkLowercased(jelkTrimmedView(query));
    if (needle.empty()) {
        return true;
    }
    const auto contains = [&](std::string_view text) { return jelkLowercased(text).find(needle) != std::string::npos; };
    // One field containing the whole text is enough. The summary is in the language the rows were
    // built for, so the same query can give other results after a language change.
    return contains(row.displayName) || contains(row.apiModelId) || contains(row.vendor) || contains(row.providerId) ||
           contains(row.summaryText) || std::any_of(row.tags.begin(), row.tags.end(), contains);
}

namespace {

using CatalogRows = std::vector<JelkUnifiedModelRowItem>;

// The built-in managed models, filled in from the catalog's entry where it has one.
void appendBuiltInRows(const JelkAIModelCatalogDocument& document, JelkLanguage language,
                       std::unordered_set<std::string>& seen, CatalogRows& rows) {
    // Counts 0, 1, 2 in table order, below the 10 at which the local models start, so the built-in
    // rows keep their order.
    std::int64_t order = 0;
    for (const auto& builtIn : builtInModels()) {
        const std::string apiId(builtIn.apiId);
        // The catalog's entry, when there is one, overrides the context window, the capabilities
        // and the price.
        const auto spec = document.model(apiId);
        JelkUnifiedModelRowItem row;
        row.id = "quillmoss/" + apiId;
        row.apiModelId = apiId;
        row.displayName =
            builtIn.nameTr.empty() ? std::string(builtIn.nameEn) : jelkText(builtIn.nameEn, builtIn.nameTr, language);
        row.providerId = "quillmoss";
        row.vendor = "Quillmoss";
        row.isQuillmossManaged = true;
        row.isManagedAutoRouter = builtIn.autoRouter;
        row.contextWindow = spec ? spec->contextWindow : builtIn.contextWindow;
        // The router row carries no price even when the catalog has one, because its prompts go to
        // different models. The other built-in models have a price only through the catalog.
        row.pricing = builtIn.autoRouter || !spec ? std::nullopt : spec->pricing;
        row.ramFit = JelkAIRamFit::cloud;
        row.supportsVision = spec ? spec->capabilities.vision : builtIn.vision;
        row.supportsReasoning = spec ? spec->capabilities.reasoning : builtIn.reasoning;
        row.supportsTools = spec ? spec->capabilities.toolCalling : true;
        row.summaryText = jelkText(builtIn.summaryEn, builtIn.summaryTr, language);
        for (const auto tag : builtIn.tags) {
            if (!tag.empty()) {
                row.tags.emplace_back(tag);
            }
        }
        row.sortPriority = order++;
        // appendCatalogRows() looks up managed models by this bare, lowercased id, so the
        // catalog's entry for the same model adds no second row. Both inserts have to come before
        // the row is moved into the list, which leaves its strings unspecified.
        seen.insert(jelkLowercased(row.apiModelId));
        seen.insert(jelkLowercased(row.id));
        rows.push_back(std::move(row));
    }
}

// The discovered models by catalog id and by provider and name; a later one replaces an earlier one.
struct DiscoveredModelIndex {
    // Both maps point into the vector given to the constructor, so it has to outlive the index and
    // must not change meanwhile. buildRows() holds it by constant reference for its whole run.
    std::unordered_map<std::string, const JelkAIDiscoveredLocalModel*> byCatalogId;
    std::unordered_map<std::string, const JelkAIDiscoveredLocalModel*> byKey;

    explicit DiscoveredModelIndex(const std::vector<JelkAIDiscoveredLocalModel>& discoveredLocal) {
        for (const auto& model : discoveredLocal) {
            if (model.catalogMatch) {
                byCatalogId[jelkLowercased(model.catalogMatch->id)] = &model;
            }
            byKey[key(model.providerId, model.apiModelId)] = &model;
            // The name is entered a second time without its provider, because a catalog model's
            // tag names no provider and installedCopyOf() looks it up in this form.
            byKey[jelkLowercased(model.apiModelId)] = &model;
        }
    }

    // The installed copy of a catalog model: by its catalog id, else by provider and name, else by its Ollama tag.
    const JelkAIDiscoveredLocalModel* installedCopyOf(const JelkAIModelSpec& model, const std::string& modelKey) const {
        if (const auto found = byCatalogId.find(jelkLowercased(model.id)); found != byCatalogId.end()) {
            return found->second;
        }
        if (const auto byName = byKey.find(modelKey); byName != byKey.end()) {
            return byName->second;
        }
        // Both the local specs and the tag inside them are optional, and each is tested before
        // use. When no lookup succeeds the result is null, which the caller reads as not
        // installed.
        if (model.localSpecs && model.localSpecs->ollamaTag) {
            if (const auto byTag = byKey.find(jelkLowercased(*model.localSpecs->ollamaTag)); byTag != byKey.end()) {
                return byTag->second;
            }
        }
        return nullptr;
    }
};

// Local models the catalog does not know.
void appendUnknownLocalRows(const std::vector<JelkAIDiscoveredLocalModel>& discoveredLocal, JelkLanguage language,
                            std::unordered_set<std::string>& seen, CatalogRows& rows) {
    // The loop counts positions because the position becomes part of the sort priority.
    for (std::size_t index = 0; index < discoveredLocal.size(); ++index) {
        const auto& model = discoveredLocal[index];
        // Models with a catalog match are left to the catalog pass, which finds them through the
        // index; a row here as well would list them twice.
        if (model.catalogMatch) {
            continue;
        }
        const std::string modelKey = key(model.providerId, model.apiModelId);
        // insert() tells whether the key was new, so one call both tests and claims it. Of two
        // entries with the same provider and name the first gets the row, and the claim also keeps
        // a catalog entry with that key from adding another.
        if (!seen.insert(modelKey).second) {
            continue;
        }
        const bool ollama = model.providerId == "ollama";
        JelkUnifiedModelRowItem row;
        row.id = model.id;
        row.apiModelId = model.apiModelId;
        row.displayName = model.displayName;
        row.providerId = model.providerId;
        row.vendor = ollama ? "Ollama" : "LM Studio";
        row.isLocal = true;
        row.isInstalledLocally = true;
        row.localSizeBytes = model.sizeBytes;
        // Nothing is measured here: without a catalog entry there are no memory figures to
        // compare, so the fit is a fixed value. Tool support is likewise set, not detected.
        row.ramFit = JelkAIRamFit::comfortable;
        row.supportsTools = true;
        row.summaryText =
            jelkText("Installed locally on this computer (" + model.providerId + "). 100% offline.",
                     "Bu bilgisayarda yerel olarak kurulu (" + model.providerId + "). %100 çevrimdışı.", language);
        row.tags = {"local", "installed", model.providerId};
        // Keeps the order of discovery: position 0 gets 10, position 3 gets 13. Skipped models
        // leave gaps, which do no harm, as only the order counts.
        row.sortPriority = 10 + static_cast<std::int64_t>(index);
        if (ollama) {
            row.ollamaTag = model.apiModelId;
        }
        rows.push_back(std::move(row));
    }
}

// The catalog's models, each with its installed copy where one was found; `hostRamGB` is in GB of 2^30 bytes.
void appendCatalogRows(const JelkAIModelCatalogDocument& document, const DiscoveredModelIndex& discovered,
                       double hostRamGB, JelkLanguage language, std::unordered_set<std::string>& seen,
                       CatalogRows& rows) {
    for (const auto& model : document.models) {
        const bool managed = equalsIgnoringCase(model.providerId, "quillmoss");
        // Only managed models are checked by their bare id, the form the built-in rows have
        // claimed. A managed model that is not built in passes and gets a normal row from the
        // catalog.
        if (managed && seen.contains(jelkLowercased(model.apiModelId))) {
            continue;
        }
        const std::string modelKey = key(model.providerId, model.apiModelId);
        // Skips a model whose provider and name already have a row, either from the local pass or
        // from an earlier catalog entry.
        if (!seen.insert(modelKey).second) {
            continue;
        }
        const JelkAIDiscoveredLocalModel* installed = discovered.installedCopyOf(model, modelKey);
        const bool local = jelkLowercased(model.deployment) == "local";
        // An installed copy counts before the deployment: installed models start at 20, cloud
        // models at 100, local ones still to be installed at 200. With a sort order of 5 they get
        // 25, 105 and 205. The bases are offsets, not walls: an installed model with order 90 gets
        // 110 and comes after that cloud model.
        const std::int64_t base = installed != nullptr ? 20 : local ? 200 : 100;

        JelkUnifiedModelRowItem row;
        row.id = model.id;
        row.apiModelId = model.apiModelId;
        row.displayName = model.displayName;
        row.providerId = model.providerId;
        row.vendor = model.vendor;
        row.isQuillmossManaged = managed;
        row.isLocal = local;
        row.isInstalledLocally = installed != nullptr;
        row.contextWindow = model.contextWindow;
        row.pricing = model.pricing;
        // The memory figures and the tag are written only when the catalog has local specs;
        // otherwise the row keeps its defaults.
        if (model.localSpecs) {
            row.minRamGb = model.localSpecs->minRamGb;
            row.recommendedRamGb = model.localSpecs->recommendedRamGb;
            row.ollamaTag = model.localSpecs->ollamaTag;
        }
        // The size is that of the copy found on this computer; a model that is not installed has
        // none.
        row.localSizeBytes = installed != nullptr ? installed->sizeBytes : std::nullopt;
        row.ramFit = model.ramFit(hostRamGB);
        row.supportsVision = model.capabilities.vision;
        row.supportsReasoning = model.capabilities.reasoning;
        row.supportsTools = model.capabilities.toolCalling;
        row.summaryText = model.summary.resolved(language);
        row.tags = model.tags;
        // The family joins the tags so that the search in jelkRowMatches() finds the model by it.
        row.tags.push_back(model.family);
        // The order comes from the catalog and may be any 64-bit value, hence the addition that
        // stops at the limits.
        row.sortPriority = saturatingAdd(base, model.sortOrder);
        rows.push_back(std::move(row));
    }
}

// Priority first, then the name in the process locale's case-insensitive order; ties keep their order.
void sortRowsForDisplay(CatalogRows& rows) {
    // Worked out once before sorting, so every comparison of the sort uses the same locale.
    const std::string locale = processCollationLocale();
    std::stable_sort(rows.begin(), rows.end(), [&](const JelkUnifiedModelRowItem& a, const JelkUnifiedModelRowItem& b) {
        if (a.sortPriority != b.sortPriority) {
            return a.sortPriority < b.sortPriority;
        }
        // Has to be a strict less-than: equal names must answer false both ways, or the comparison
        // would break what the sort requires of it.
        return jelkLocalizedCaseInsensitiveCompare(a.displayName, b.displayName, locale) < 0;
    });
}

} // namespace

// Builds the full list anew at each call and keeps nothing between calls. The order of the passes
// decides which source wins: the built-in models claim their ids first, then the unknown local
// models, and the catalog adds what is left.
std::vector<JelkUnifiedModelRowItem>
JelkUnifiedCatalogBuilder::buildRows(const JelkAIModelCatalogDocument& document,
                                     const std::vector<JelkAIDiscoveredLocalModel>& discoveredLocal,
                                     JelkLanguage language, std::optional<std::int64_t> hostMemoryBytes) {
    std::unordered_set<std::string> seen;
    CatalogRows rows;
    appendBuiltInRows(document, language, seen, rows);
    const DiscoveredModelIndex discovered(discoveredLocal);
    appendUnknownLocalRows(discoveredLocal, language, seen, rows);
    // A given memory size takes the place of the machine's, which is asked only when none is
    // passed. 17,179,869,184 bytes give 16.0, the unit in which the catalog models' fit is judged.
    const double hostRamGB =
        static_cast<double>(hostMemoryBytes ? *hostMemoryBytes : JelkSystemMemory::physicalMemoryBytes()) /
        1073741824.0;
    appendCatalogRows(document, discovered, hostRamGB, language, seen, rows);
    // Sorting comes last because the passes append group by group, while the priorities of catalog
    // rows can place them among rows added earlier.
    sortRowsForDisplay(rows);
    return rows;
}
