/*
 * Builds catalog JSON from the inside out: capabilitiesJSON fills one key of modelJSON,
 * documentJSON wraps lists of models and providers, and catalogBody turns a one-model document
 * into text a server can send. Each call returns a fresh value, so a test can change or erase a
 * key in its own copy.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Small catalog documents for the catalog, registry and store tests: every required key present, nothing more.
namespace CatalogFixtures {

using nlohmann::json;

// Every capability starts false; a test that needs one sets it to true on the result.
inline json capabilitiesJSON() {
    json capabilities = json::object();
    for (const char* name : {"toolCalling", "parallelToolCalling", "vision", "reasoning", "structuredOutputs",
                             "jsonMode", "streaming", "systemPrompt", "promptCaching", "webSearch", "computerUse",
                             "codeExecution", "pdfInput", "audioInput", "audioOutput"}) {
        capabilities[name] = false;
    }
    return capabilities;
}

// The id doubles as apiModelId: modelJSON("m1") gives both as "m1" and the name "Model m1". The
// deployment isn't derived from the provider, so another providerId still says "local" unless the
// third argument changes too.
inline json modelJSON(const std::string& id, const std::string& providerId = "ollama",
                      const std::string& deployment = "local") {
    // Empty lists are spelled json::array() because bare braces would not give an array, while
    // {"text"} does become a list of one.
    return json{
        {"id", id},
        {"providerId", providerId},
        {"apiModelId", id},
        {"aliases", json::array()},
        {"displayName", "Model " + id},
        {"family", "family"},
        {"vendor", "vendor"},
        {"tier", "small"},
        {"deployment", deployment},
        {"status", "active"},
        {"contextWindow", 8192},
        {"maxOutputTokens", 4096},
        {"defaultMaxOutputTokens", 1024},
        {"defaultTemperature", 0.7},
        {"supportsTemperature", true},
        {"usesMaxCompletionTokens", false},
        {"modalities", {{"input", {"text"}}, {"output", {"text"}}}},
        {"capabilities", capabilitiesJSON()},
        {"reasoningEffortLevels", json::array()},
        {"recommendedFor", {"chat"}},
        {"tags", json::array()},
        {"sortOrder", 1},
        {"summary", {{"tr", "Özet"}, {"en", "Summary"}}},
        {"strengths", {{"tr", {"Hızlı"}}, {"en", {"Fast"}}}},
        {"limitations", {{"tr", json::array()}, {"en", json::array()}}},
    };
}

// The three auth keys agree on a provider without a key, so a test that changes one has to change
// the others with it.
inline json providerJSON(const std::string& id, const std::string& deployment = "local") {
    return json{
        {"id", id},
        {"name", "Provider " + id},
        {"shortName", id},
        {"deployment", deployment},
        {"apiFormat", "openai-compatible"},
        {"defaultBaseUrl", "http://127.0.0.1:1234/v1"},
        {"chatPath", "/chat/completions"},
        {"modelsPath", "/models"},
        {"authType", "none"},
        {"authHeader", ""},
        {"requiresApiKey", false},
        {"apiKeyPrefix", ""},
        {"website", "https://example.com"},
        {"apiKeyUrl", "https://example.com/keys"},
        {"docsUrl", "https://example.com/docs"},
        {"status", "active"},
        {"accentColor", "#FFFFFF"},
        {"sortOrder", 1},
        {"description", {{"tr", "Açıklama"}, {"en", "Description"}}},
    };
}

// The default lifetime is six hours (6 * 3600 = 21600). Without providers the key still holds an
// empty array, and the models then name a provider the document doesn't list.
inline json documentJSON(std::vector<json> models, std::string catalogVersion = "v1", std::int64_t ttlSeconds = 21600,
                         std::vector<json> providers = {}) {
    return json{
        {"schemaVersion", 1},
        {"catalogVersion", catalogVersion},
        {"updatedAt", "2026-12-01T00:00:00Z"},
        {"ttlSeconds", ttlSeconds},
        {"source", "test"},
        {"providers", providers},
        {"models", models},
    };
}

// A catalog with one model named after its version, so that tests can tell catalogs apart.
inline std::string catalogBody(const std::string& catalogVersion, std::int64_t ttlSeconds = 21600) {
    // "v2" gives the single model id "model-v2"; equal arguments give identical text.
    return documentJSON({modelJSON("model-" + catalogVersion)}, catalogVersion, ttlSeconds).dump();
}

} // namespace CatalogFixtures
