#pragma once

// What the AI settings card decides, apart from drawing: the quick-pick tiles, which rows the configured model
// names, what a model or provider choice writes into the host's AI configuration, the price, memory and capability
// chips of a model row, the own-key save and its feedback, and the advanced section's status line. Pure functions
// of their arguments; texts come back already in the given language.

#include "JelkKit/Cloud/JelkAIClient.h"
#include "JelkKit/Cloud/JelkAIModelCatalog.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkUnifiedModelRows.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The colours the card's parts pick from; the card turns them into its accent and the glass tokens.
enum class JelkAICardTint { accent, accentCyan, success, warning, danger, textSecondary };

enum class JelkQuickPickKind { automatic, fastEconomical, mostCapable, freeLocal };

struct JelkQuickPickTile {
    JelkQuickPickKind kind = JelkQuickPickKind::automatic;
    std::string title;
    std::string badge;
    JelkAICardTint badgeTint = JelkAICardTint::success;
    std::string description;
    JelkUnifiedModelRowItem row;
};

// The tiles that have a row, in the order Auto, Fast & Economical, Most Capable, Free (Local). Auto always has one
// (the built-in router); the Free (Local) tile takes the first installed local row, else a preferred local model
// of the catalog.
std::vector<JelkQuickPickTile> jelkQuickPickTiles(const std::vector<JelkUnifiedModelRowItem>& rows,
                                                  JelkLanguage language);

// Whether the configured model (trimmed, any letter case) is the row's API model id, its id or its Ollama tag.
bool jelkIsRowSelected(const JelkUnifiedModelRowItem& row, const JelkAIConfig& config);

// The name after "Active: ": the first selected row's display name, else the configured model as stored, else
// "Quillmoss Auto".
std::string jelkActiveModelName(const std::vector<JelkUnifiedModelRowItem>& rows, const JelkAIConfig& config);

// What choosing a row writes. `notice` is set, in the given language, when the catalog's address for the row's
// provider was passed over: a configuration that carries the user's own key only goes to an https address or to
// plain http on this computer, so the default address stands instead.
struct JelkModelSelection {
    JelkAIConfig config;
    std::optional<std::string> notice;
};

// `current` is the configuration before the choice (its provider decides between the credits gateway and the
// user's own key for a cloud model); `gatewayBaseURL` the credits gateway's base address without a trailing slash.
JelkModelSelection jelkApplyModelSelection(const JelkUnifiedModelRowItem& row, const JelkAIConfig& current,
                                           const JelkAIModelCatalogDocument& document,
                                           const std::string& gatewayBaseURL, JelkLanguage language);

// The price class of a row: free and local, the router, no prices, or by the input price per million tokens.
std::string jelkModelPriceLabel(const JelkUnifiedModelRowItem& row, JelkLanguage language);

struct JelkModelChip {
    std::string text;
    JelkAICardTint tint = JelkAICardTint::textSecondary;
    friend bool operator==(const JelkModelChip&, const JelkModelChip&) = default;
};

// The chip line of a row: the price label, then the memory need ("16+ GB RAM", tinted by the memory fit) or the
// installed size, then the capability chip, each only where it applies.
std::vector<JelkModelChip> jelkModelChips(const JelkUnifiedModelRowItem& row, JelkLanguage language);

// "Browse & search all models (N models)" with N the number of all rows.
std::string jelkAllModelsTitle(std::size_t rowCount, JelkLanguage language);

struct JelkProviderChoice {
    // The provider with its default endpoint and model.
    JelkAIConfig config;
    // The model list's category that shows the provider's models.
    JelkAIModelFilterCategory category = JelkAIModelFilterCategory::all;
};

JelkProviderChoice jelkSelectProvider(JelkAIProvider provider, bool anyLocalModelDiscovered);

// The key to hand to the host: the typed text trimmed of white space and line breaks; nothing when that is empty.
std::optional<std::string> jelkKeyToSave(std::string_view typed);

// "<catalog version> · <rows> models · <local> local installed".
std::string jelkAdvancedStatusLine(const std::string& catalogVersion, std::size_t rowCount, std::size_t localCount,
                                   JelkLanguage language);
