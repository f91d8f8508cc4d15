/*
 * Builds catalog values in memory, so the card's tests need neither a file nor a server. Each
 * helper fills the fields that tests rarely care about with fixed values and takes the rest as
 * arguments. Models and providers made here go into a document, and discovered models are passed
 * beside it.
 */
#pragma once

#include "JelkKit/Cloud/JelkAIModelCatalog.h"
#include "JelkKit/Cloud/JelkAIModelRegistry.h"

#include <optional>
#include <string>
#include <vector>

// Small catalogs for the AI settings card's tests, built as values.
namespace AISettingsFixtures {

// The id is copied, not moved, because it also serves as the API model id and as part of the
// display name.
inline JelkAIModelSpec model(std::string id, std::string providerId, std::string deployment,
                             std::int64_t sortOrder = 0) {
    JelkAIModelSpec spec;
    spec.id = id;
    spec.providerId = std::move(providerId);
    spec.apiModelId = id;
    spec.displayName = "Model " + id;
    spec.family = "family";
    spec.vendor = "Vendor";
    spec.deployment = std::move(deployment);
    spec.contextWindow = 8192;
    spec.sortOrder = sortOrder;
    spec.summary = {"Özet", "Summary"};
    return spec;
}

// Always an Ollama model marked local. Either memory figure may be left out to test incomplete
// catalog data.
inline JelkAIModelSpec localModel(std::string id, std::optional<double> minRam, std::optional<double> recommended,
                                  std::optional<std::string> ollamaTag = std::nullopt, std::int64_t sortOrder = 0) {
    JelkAIModelSpec spec = model(std::move(id), "ollama", "local", sortOrder);
    JelkAILocalModelSpecs specs;
    specs.minRamGb = minRam;
    specs.recommendedRamGb = recommended;
    specs.ollamaTag = std::move(ollamaTag);
    spec.localSpecs = specs;
    return spec;
}

inline JelkAIProviderSpec provider(std::string id, std::string baseURL, std::string apiFormat = "openai-compatible",
                                   std::string chatPath = "/chat/completions") {
    JelkAIProviderSpec spec;
    spec.id = std::move(id);
    // Reads the id back from the spec, since the parameter has already been moved from.
    spec.name = "Provider " + spec.id;
    spec.apiFormat = std::move(apiFormat);
    spec.defaultBaseUrl = std::move(baseURL);
    spec.chatPath = std::move(chatPath);
    return spec;
}

inline JelkAIModelCatalogDocument document(std::vector<JelkAIModelSpec> models,
                                           std::vector<JelkAIProviderSpec> providers = {}) {
    JelkAIModelCatalogDocument doc;
    doc.schemaVersion = 1;
    doc.catalogVersion = "2026.12";
    doc.ttlSeconds = 21600;
    doc.models = std::move(models);
    doc.providers = std::move(providers);
    return doc;
}

inline JelkAIDiscoveredLocalModel discovered(std::string providerId, std::string name,
                                             std::optional<std::int64_t> size = std::nullopt,
                                             std::optional<JelkAIModelSpec> match = std::nullopt) {
    // Any provider other than "ollama" gets the LM Studio suffix.
    const std::string suffix = providerId == "ollama" ? " (Ollama)" : " (LM Studio)";
    // Braces evaluate their elements from left to right, so the display name is read from match
    // before match is moved into the last field.
    return {providerId + "/" + name, providerId, name, match ? match->displayName : name + suffix, size,
            std::move(match)};
}

// Being 64 bits wide, it lets products such as 32 * gib exceed the range of an int.
constexpr std::int64_t gib = 1LL << 30;

} // namespace AISettingsFixtures
