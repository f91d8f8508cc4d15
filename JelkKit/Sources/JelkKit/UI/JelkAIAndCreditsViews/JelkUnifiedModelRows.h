#pragma once

// The AI settings card's one list of models: the three managed models of the maker's credits service, the models
// of the AI model catalog and the models the local model servers report, merged into rows, filtered by category
// and search text, and ordered for display. Pure values and functions; the only outside fact read is the
// machine's physical memory size (for the memory fit of local catalog models).

#include "JelkKit/Cloud/JelkAIModelCatalog.h"
#include "JelkKit/Cloud/JelkAIModelRegistry.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One model as the card shows it, whatever serves it. `id` is its identity in lists.
struct JelkUnifiedModelRowItem {
    std::string id;
    // The model name sent to the serving provider.
    std::string apiModelId;
    std::string displayName;
    // "quillmoss" for the built-in managed rows, "ollama" or "lmstudio" for local models the catalog does not
    // know, else the catalog's provider id.
    std::string providerId;
    std::string vendor;
    bool isQuillmossManaged = false;
    bool isManagedAutoRouter = false;
    bool isLocal = false;
    bool isInstalledLocally = false;
    // Tokens; 0 when not given.
    std::int64_t contextWindow = 0;
    std::optional<JelkAIModelPricing> pricing;
    std::optional<double> minRamGb;
    std::optional<double> recommendedRamGb;
    std::optional<std::int64_t> localSizeBytes;
    JelkAIRamFit ramFit = JelkAIRamFit::cloud;
    bool supportsVision = false;
    bool supportsReasoning = false;
    bool supportsTools = false;
    // Already in the card's language.
    std::string summaryText;
    std::vector<std::string> tags;
    // First sort key; lower comes first.
    std::int64_t sortPriority = 0;
    std::optional<std::string> ollamaTag;

    bool operator==(const JelkUnifiedModelRowItem&) const = default;
};

// The category chips of the model list, in display order.
enum class JelkAIModelFilterCategory { all, quillmoss, cloud, local, installed, reasoning, vision };

std::string rawValue(JelkAIModelFilterCategory value);
// Exactly the seven raw values ("all", "quillmoss", "cloud", "local", "installed", "reasoning", "vision").
template <> std::optional<JelkAIModelFilterCategory> fromRawValue<JelkAIModelFilterCategory>(std::string_view text);
template <> std::span<const JelkAIModelFilterCategory> allCases<JelkAIModelFilterCategory>();
// The chip's title: "Quillmoss" in every language for `quillmoss`, else the English and Turkish title resolved by
// the kit's text function.
std::string jelkAIModelFilterTitle(JelkAIModelFilterCategory category, JelkLanguage language);

// Whether the row passes the category and then the query: the query trimmed and lower-cased must be empty or
// occur in the lower-cased display name, API model id, vendor, provider id, summary or one of the tags.
bool jelkRowMatches(const JelkUnifiedModelRowItem& row, JelkAIModelFilterCategory category, std::string_view query);

namespace JelkUnifiedCatalogBuilder {

// The rows in display order: the built-in managed rows (filled in from the catalog where it lists them), the
// local models the catalog does not know, then the catalog's models with their installed copies found; duplicates
// dropped, sorted by priority and then by name (the process locale's case-insensitive order), stable.
// `hostMemoryBytes` is the machine's physical memory; without it the kit's memory reader is asked.
std::vector<JelkUnifiedModelRowItem> buildRows(const JelkAIModelCatalogDocument& document,
                                               const std::vector<JelkAIDiscoveredLocalModel>& discoveredLocal,
                                               JelkLanguage language,
                                               std::optional<std::int64_t> hostMemoryBytes = std::nullopt);

} // namespace JelkUnifiedCatalogBuilder
