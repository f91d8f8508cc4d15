/*
 * Turns catalog rows and the current AI configuration into the values the settings card shows and
 * applies: quick-pick tiles, chips, price labels, titles, and the configuration that follows from
 * picking a model or provider. The functions keep no state between calls and hand back new values,
 * so storing a returned configuration or showing its notice is up to the caller. Picking a row
 * goes through jelkApplyModelSelection, and jelkIsRowSelected later finds that row again by
 * comparing the stored model name with the row's identifiers. Wherever a catalog address could
 * receive the user's key, it passes through withKeyEndpoint first.
 */
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAISettingsCardModel.h"

#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkCreditsViewSupport.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <array>
#include <cmath>

namespace {

// The order of preferredIds outranks the order of rows: the whole list is searched for the first
// id before the second is tried. Either identifier of a row may match, ignoring case. The result
// is a copy, so callers can move from it without touching rows.
std::optional<JelkUnifiedModelRowItem> firstRow(const std::vector<JelkUnifiedModelRowItem>& rows,
                                                std::initializer_list<std::string_view> preferredIds) {
    for (const auto preferred : preferredIds) {
        const std::string wanted = jelkLowercased(preferred);
        for (const auto& row : rows) {
            if (jelkLowercased(row.id) == wanted || jelkLowercased(row.apiModelId) == wanted) {
                return row;
            }
        }
    }
    return std::nullopt;
}

// A catalog base address with every slash at either end removed, then the chat path.
std::string catalogEndpoint(std::string_view baseURL, std::string_view chatPath) {
    // With base "//abc/v1//" and path "/chat", first is 2 and last is 7, so six characters are
    // kept and the result is "abc/v1/chat". No slash is inserted between the parts, so chatPath
    // has to bring its own.
    const auto first = baseURL.find_first_not_of('/');
    // A base that is empty or all slashes has no character to keep; returning here keeps npos out
    // of the substr arithmetic below.
    if (first == std::string_view::npos) {
        return std::string(chatPath);
    }
    const auto last = baseURL.find_last_not_of('/');
    return std::string(baseURL.substr(first, last - first + 1)) + std::string(chatPath);
}

std::string passedOverNotice(JelkLanguage language) {
    return jelkText("The catalog's address for this provider is neither https nor on this computer, so your key is "
                    "sent to the default address instead.",
                    "Katalogdaki bu sağlayıcı adresi ne https ne de bu bilgisayarda; anahtarınız bu yüzden varsayılan "
                    "adrese gönderilir.",
                    language);
}

// The configuration for a choice that carries the user's key: the catalog's address when a key may travel there,
// else the fallback with a notice.
JelkModelSelection withKeyEndpoint(std::string catalogAddress, std::string fallback, std::string model,
                                   JelkLanguage language) {
    // The check has to read catalogAddress before it is moved into the result. Both outcomes use
    // the openAI provider and the same model; only the address and the notice differ.
    if (JelkHttpClient::mayCarryCredentials(catalogAddress)) {
        return {{JelkAIProvider::openAI, std::move(catalogAddress), std::move(model)}, std::nullopt};
    }
    return {{JelkAIProvider::openAI, std::move(fallback), std::move(model)}, passedOverNotice(language)};
}

} // namespace

// Builds up to four tiles in a fixed order; a tile whose candidates are all absent from rows is
// left out. The tiles are chosen independently, so one row can fill two of them: if
// openai/gpt-5-mini is listed but neither auto id is, it becomes both the Auto and the Fast &
// Economical tile.
std::vector<JelkQuickPickTile> jelkQuickPickTiles(const std::vector<JelkUnifiedModelRowItem>& rows,
                                                  JelkLanguage language) {
    const auto t = [&](std::string_view en, std::string_view tr) { return jelkText(en, tr, language); };
    std::vector<JelkQuickPickTile> tiles;
    if (auto row = firstRow(rows, {"quillmoss/quillmoss-auto", "quillmoss-auto", "openai/gpt-5-mini"})) {
        tiles.push_back({JelkQuickPickKind::automatic, t("Auto", "Otomatik"), t("Recommended", "Önerilen"),
                         JelkAICardTint::success,
                         t("Picks fast models for simple tasks and strong models for complex ones.",
                           "Basit işlerde hızlı, zor işlerde güçlü modeli sizin yerinize kendi seçer."),
                         std::move(*row)});
    }
    if (auto row = firstRow(rows, {"openai/gpt-5-mini", "google/gemini-2.5-flash"})) {
        tiles.push_back({JelkQuickPickKind::fastEconomical, t("Fast & Economical", "Hızlı & Ekonomik"),
                         t("Everyday", "Günlük"), JelkAICardTint::accentCyan,
                         t("Great for summaries, quick answers, and everyday tasks.",
                           "Özetleme, hızlı yanıtlar ve günlük kullanım için ideal."),
                         std::move(*row)});
    }
    if (auto row = firstRow(rows, {"anthropic/claude-sonnet-4-5", "openai/gpt-5", "google/gemini-2.5-pro"})) {
        tiles.push_back({JelkQuickPickKind::mostCapable, t("Most Capable", "En Güçlü"), t("Detailed", "Detaylı"),
                         JelkAICardTint::accent,
                         t("Best for deep analysis, coding, and complex multi-step work.",
                           "Detaylı analiz, kodlama ve karmaşık görevler için."),
                         std::move(*row)});
    }
    // An installed local model, whatever its id, beats the preferred ids below, and the first one
    // in row order is taken.
    std::optional<JelkUnifiedModelRowItem> local;
    for (const auto& row : rows) {
        if (row.isLocal && row.isInstalledLocally) {
            local = row;
            break;
        }
    }
    // These rows may not be installed yet, which is why the badge and description below depend on
    // the installed flag.
    if (!local) {
        local = firstRow(rows, {"ollama/qwen3:8b", "ollama/llama3.2", "ollama/gemma3:12b"});
    }
    if (local) {
        // Read before the row is moved into the tile.
        const bool installed = local->isInstalledLocally;
        tiles.push_back({JelkQuickPickKind::freeLocal, t("Free (Local)", "Ücretsiz (Yerel)"),
                         installed ? t("Ready on Computer", "Bilgisayarda Hazır") : t("Offline", "Çevrimdışı"),
                         JelkAICardTint::success,
                         installed ? t("Runs right on your computer with zero credits.",
                                       "Kredi harcamadan doğrudan bilgisayarınızda çalışır.")
                                   : t("Runs free on your computer when Ollama is open.",
                                       "Ollama kuruluysa kredi harcamadan bilgisayarınızda ücretsiz çalışır."),
                         std::move(*local)});
    }
    return tiles;
}

// Three identifiers are compared because jelkApplyModelSelection stores a different one depending
// on the route: the API id, the row id for cloud models paid with credits, or the Ollama tag.
// Dropping one would leave models chosen by that route unmarked. The stored name is trimmed and
// case is ignored.
bool jelkIsRowSelected(const JelkUnifiedModelRowItem& row, const JelkAIConfig& config) {
    const std::string model = jelkLowercased(jelkTrimmedView(config.model));
    return model == jelkLowercased(row.apiModelId) || model == jelkLowercased(row.id) ||
           (row.ollamaTag && model == jelkLowercased(*row.ollamaTag));
}

// If several rows match, the first in row order gives the name. A model that no row matches is
// shown exactly as it is stored.
std::string jelkActiveModelName(const std::vector<JelkUnifiedModelRowItem>& rows, const JelkAIConfig& config) {
    for (const auto& row : rows) {
        if (jelkIsRowSelected(row, config)) {
            return row.displayName;
        }
    }
    return config.model.empty() ? std::string("Quillmoss Auto") : config.model;
}

// The order of the branches decides the route: managed rows, Ollama rows, other local rows, then
// cloud rows by credits or by the user's own key. Of the current configuration only the provider
// is read, and its endpoint and model are replaced.
JelkModelSelection jelkApplyModelSelection(const JelkUnifiedModelRowItem& row, const JelkAIConfig& current,
                                           const JelkAIModelCatalogDocument& document,
                                           const std::string& gatewayBaseURL, JelkLanguage language) {
    const std::string creditsEndpoint = gatewayBaseURL + "/v1/ai/chat/completions";
    if (row.isQuillmossManaged) {
        return {{JelkAIProvider::quillmossCredits, creditsEndpoint, row.apiModelId}, std::nullopt};
    }
    if (row.isLocal && jelkLowercased(row.providerId) == "ollama") {
        return {
            {JelkAIProvider::ollamaLocal, "http://127.0.0.1:11434/api/chat", row.ollamaTag.value_or(row.apiModelId)},
            std::nullopt};
    }
    // Local rows are settled before the credits check further down, so picking one leaves the
    // credits provider even if that is the current one.
    if (row.isLocal) {
        const std::string fallback = catalogEndpoint("http://127.0.0.1:1234/v1", "/chat/completions");
        const auto provider = document.provider(row.providerId);
        // Without a catalog entry no address was passed over, so the fallback is used without a
        // notice.
        if (!provider) {
            return {{JelkAIProvider::openAI, fallback, row.apiModelId}, std::nullopt};
        }
        return withKeyEndpoint(catalogEndpoint(provider->defaultBaseUrl, provider->chatPath), fallback, row.apiModelId,
                               language);
    }
    // A user already on credits stays on credits when picking a cloud model. Here the model is
    // row.id, while managed rows above send apiModelId.
    if (current.provider == JelkAIProvider::quillmossCredits) {
        return {{JelkAIProvider::quillmossCredits, creditsEndpoint, row.id}, std::nullopt};
    }
    // Serves twice: as the fallback when the catalog address may not carry a key, and as the
    // address for providers that are missing from the catalog or have another API format.
    const std::string openAI = defaultEndpoint(JelkAIProvider::openAI);
    const auto provider = document.provider(row.providerId);
    if (provider && provider->apiFormat == "openai-compatible") {
        return withKeyEndpoint(catalogEndpoint(provider->defaultBaseUrl, provider->chatPath), openAI, row.apiModelId,
                               language);
    }
    return {{JelkAIProvider::openAI, openAI, row.apiModelId}, std::nullopt};
}

// The checks run from the most specific to the price classes, so a local or auto-router row never
// shows a class even if it has pricing. The output price only helps decide whether a model is
// free; the class comes from the input price alone.
std::string jelkModelPriceLabel(const JelkUnifiedModelRowItem& row, JelkLanguage language) {
    const auto t = [&](std::string_view en, std::string_view tr) { return jelkText(en, tr, language); };
    if (row.isLocal) {
        return t("Free · Local", "Ücretsiz · Yerel");
    }
    if (row.isManagedAutoRouter) {
        return t("Smart · Economical", "Akıllı · Ekonomik");
    }
    if (!row.pricing) {
        return t("Credits / API", "Kredi / Anahtar");
    }
    const auto& input = row.pricing->inputPer1M;
    const auto& output = row.pricing->outputPer1M;
    // A missing price counts as zero here. Input 0 with output 2 is not free and falls through to
    // Very Economical.
    if ((!input || *input == 0) && (!output || *output == 0)) {
        return t("Free", "Ücretsiz");
    }
    // Reached when only a non-zero output price is known; it must come before the comparisons,
    // which dereference input.
    if (!input) {
        return t("Very Economical", "Çok Ekonomik");
    }
    // A price that is not a number fails every comparison and lands in the top class.
    if (*input <= 0.35) {
        return t("Very Economical", "Çok Ekonomik");
    }
    // Upper bounds are inclusive: 0.35 is still Very Economical, 1.25 Economical and 4 Standard,
    // while 4.01 is Premium.
    if (*input <= 1.25) {
        return t("Economical", "Ekonomik");
    }
    if (*input <= 4) {
        return t("Standard", "Standart");
    }
    return t("Premium", "Üst Düzey");
}

// The price chip always comes first, followed by at most one size chip and at most one ability
// chip.
std::vector<JelkModelChip> jelkModelChips(const JelkUnifiedModelRowItem& row, JelkLanguage language) {
    const auto t = [&](std::string_view en, std::string_view tr) { return jelkText(en, tr, language); };
    std::vector<JelkModelChip> chips;
    chips.push_back(
        {jelkModelPriceLabel(row, language), row.isLocal ? JelkAICardTint::success : JelkAICardTint::textSecondary});

    // Rounded half away from zero; a figure too large for a whole number gets no chip of its own.
    const bool showsMemory = row.minRamGb && *row.minRamGb > 0 && std::round(*row.minRamGb) < 9.2e18;
    // The upper limit lies just under the largest 64-bit integer, because converting a larger
    // double to long long is undefined. A value of 7.5 gives "8+ GB RAM". When this is false, the
    // file size may take the chip's place.
    if (showsMemory) {
        JelkAICardTint tint = JelkAICardTint::textSecondary;
        switch (row.ramFit) {
        case JelkAIRamFit::comfortable:
            tint = JelkAICardTint::success;
            break;
        case JelkAIRamFit::tight:
            tint = JelkAICardTint::warning;
            break;
        case JelkAIRamFit::exceeds:
            tint = JelkAICardTint::danger;
            break;
        case JelkAIRamFit::cloud:
            break;
        }
        chips.push_back({std::to_string(static_cast<long long>(std::round(*row.minRamGb))) + "+ GB RAM", tint});
    } else if (row.localSizeBytes && *row.localSizeBytes >= 1) {
        chips.push_back({JelkCreditsUIFormatter::formatBytes(*row.localSizeBytes), JelkAICardTint::success});
    }

    // The combined case has to be tested first, or a model with both abilities would show only one
    // of them.
    if (row.supportsVision && row.supportsReasoning) {
        chips.push_back({t("Vision & Deep Thinking", "Görsel & Derin Düşünme"), JelkAICardTint::accent});
    } else if (row.supportsVision) {
        chips.push_back({t("Vision", "Görsel"), JelkAICardTint::textSecondary});
    } else if (row.supportsReasoning) {
        chips.push_back({t("Deep Thinking", "Derin Düşünme"), JelkAICardTint::accent});
    }
    return chips;
}

std::string jelkAllModelsTitle(std::size_t rowCount, JelkLanguage language) {
    const std::string count = std::to_string(rowCount);
    return jelkText("Browse & search all models (" + count + " models)",
                    "Tüm modelleri gör ve ara (" + count + " model)", language);
}

// Switching provider starts from that provider's default endpoint and model; nothing of the
// earlier configuration is carried over. The category tells which filter goes with the new
// provider.
JelkProviderChoice jelkSelectProvider(JelkAIProvider provider, bool anyLocalModelDiscovered) {
    JelkProviderChoice choice{{provider, defaultEndpoint(provider), defaultModel(provider)},
                              JelkAIModelFilterCategory::all};
    switch (provider) {
    case JelkAIProvider::quillmossCredits:
        choice.category = JelkAIModelFilterCategory::quillmoss;
        break;
    case JelkAIProvider::openAI:
        choice.category = JelkAIModelFilterCategory::cloud;
        break;
    // The installed filter is chosen only if a local model was discovered; otherwise the local one
    // is used.
    case JelkAIProvider::ollamaLocal:
        choice.category =
            anyLocalModelDiscovered ? JelkAIModelFilterCategory::installed : JelkAIModelFilterCategory::local;
        break;
    }
    return choice;
}

// Returns nothing when trimming leaves no text, so an empty key is never handed on for saving.
std::optional<std::string> jelkKeyToSave(std::string_view typed) {
    std::string key = jelkTrimmed(typed);
    return key.empty() ? std::nullopt : std::optional<std::string>(std::move(key));
}

// Version "7" with 120 rows and 3 local models reads "7 · 120 models · 3 local installed" in
// English.
std::string jelkAdvancedStatusLine(const std::string& catalogVersion, std::size_t rowCount, std::size_t localCount,
                                   JelkLanguage language) {
    return catalogVersion + " · " + std::to_string(rowCount) + " " + jelkText("models", "model", language) + " · " +
           std::to_string(localCount) + " " + jelkText("local installed", "yerel yüklü", language);
}
