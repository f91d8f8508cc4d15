/*
 * Turns a JSON catalog of AI providers and models into typed records and back, and answers lookups
 * on the result. Each record has a constexpr table pairing JSON keys with its members, and one
 * macro near the end builds both the encoder and the decoder from that table, so the two
 * directions share their keys. A caller decodes the bytes with jelkDecodeModelCatalog, which gives
 * a whole document or nothing, and then queries that document for a provider, a model or a
 * filtered list. The queries scan the document's vectors in order and return copies, so a result
 * stays valid after the document is gone.
 */
#include "JelkKit/Cloud/JelkAIModelCatalog.h"

#include "JelkKit/Utilities/JelkJSONCoding.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <tuple>

using JelkJSON::field;

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// The tables from here down to documentFields drive encoding and decoding alike: changing a key
// here changes what is written and what is accepted together. Being constexpr, they need no
// start-up code and can be used while other static objects are still being initialized.
constexpr auto localizedTextFields = std::tuple{
    field("tr", &JelkAILocalizedText::tr),
    field("en", &JelkAILocalizedText::en),
};

constexpr auto localizedListFields = std::tuple{
    field("tr", &JelkAILocalizedList::tr),
    field("en", &JelkAILocalizedList::en),
};

constexpr auto modalitiesFields = std::tuple{
    field("input", &JelkAIModelModalities::input),
    field("output", &JelkAIModelModalities::output),
};

constexpr auto capabilitiesFields = std::tuple{
    field("toolCalling", &JelkAIModelCapabilities::toolCalling),
    field("parallelToolCalling", &JelkAIModelCapabilities::parallelToolCalling),
    field("vision", &JelkAIModelCapabilities::vision),
    field("reasoning", &JelkAIModelCapabilities::reasoning),
    field("structuredOutputs", &JelkAIModelCapabilities::structuredOutputs),
    field("jsonMode", &JelkAIModelCapabilities::jsonMode),
    field("streaming", &JelkAIModelCapabilities::streaming),
    field("systemPrompt", &JelkAIModelCapabilities::systemPrompt),
    field("promptCaching", &JelkAIModelCapabilities::promptCaching),
    field("webSearch", &JelkAIModelCapabilities::webSearch),
    field("computerUse", &JelkAIModelCapabilities::computerUse),
    field("codeExecution", &JelkAIModelCapabilities::codeExecution),
    field("pdfInput", &JelkAIModelCapabilities::pdfInput),
    field("audioInput", &JelkAIModelCapabilities::audioInput),
    field("audioOutput", &JelkAIModelCapabilities::audioOutput),
};

// The input and output prices may be absent in the record, which isFree reads as zero.
constexpr auto pricingFields = std::tuple{
    field("currency", &JelkAIModelPricing::currency),
    field("inputPer1M", &JelkAIModelPricing::inputPer1M),
    field("outputPer1M", &JelkAIModelPricing::outputPer1M),
    field("cachedInputPer1M", &JelkAIModelPricing::cachedInputPer1M),
    field("cacheWritePer1M", &JelkAIModelPricing::cacheWritePer1M),
    field("batchInputPer1M", &JelkAIModelPricing::batchInputPer1M),
    field("batchOutputPer1M", &JelkAIModelPricing::batchOutputPer1M),
    field("freeTierAvailable", &JelkAIModelPricing::freeTierAvailable),
};

constexpr auto performanceFields = std::tuple{
    field("speedTier", &JelkAIModelPerformance::speedTier),
    field("tokensPerSecEstimate", &JelkAIModelPerformance::tokensPerSecEstimate),
    field("ttftMsEstimate", &JelkAIModelPerformance::ttftMsEstimate),
    field("qualityScore", &JelkAIModelPerformance::qualityScore),
    field("codingScore", &JelkAIModelPerformance::codingScore),
    field("agenticScore", &JelkAIModelPerformance::agenticScore),
    field("visionScore", &JelkAIModelPerformance::visionScore),
    field("reasoningScore", &JelkAIModelPerformance::reasoningScore),
};

// minRamGb and recommendedRamGb are the two values ramFit works from; both are optional, and
// ramFit has its own defaults for them.
constexpr auto localSpecsFields = std::tuple{
    field("parameterSizeB", &JelkAILocalModelSpecs::parameterSizeB),
    field("activeParametersB", &JelkAILocalModelSpecs::activeParametersB),
    field("architecture", &JelkAILocalModelSpecs::architecture),
    field("quantizationDefault", &JelkAILocalModelSpecs::quantizationDefault),
    field("quantizations", &JelkAILocalModelSpecs::quantizations),
    field("minRamGb", &JelkAILocalModelSpecs::minRamGb),
    field("recommendedRamGb", &JelkAILocalModelSpecs::recommendedRamGb),
    field("diskSizeGb", &JelkAILocalModelSpecs::diskSizeGb),
    field("kvCacheMbPer4k", &JelkAILocalModelSpecs::kvCacheMbPer4k),
    field("appleSiliconOptimized", &JelkAILocalModelSpecs::appleSiliconOptimized),
    field("ollamaTag", &JelkAILocalModelSpecs::ollamaTag),
    field("lmStudioId", &JelkAILocalModelSpecs::lmStudioId),
    field("mlxRepo", &JelkAILocalModelSpecs::mlxRepo),
    field("huggingFaceRepo", &JelkAILocalModelSpecs::huggingFaceRepo),
};

// Members that are records themselves, such as pricing or localSpecs, are coded through their own
// to_json and from_json, which use the tables above. A member added to JelkAIModelSpec is neither
// written nor read until it has a row here.
constexpr auto modelFields = std::tuple{
    field("id", &JelkAIModelSpec::id),
    field("providerId", &JelkAIModelSpec::providerId),
    field("apiModelId", &JelkAIModelSpec::apiModelId),
    field("aliases", &JelkAIModelSpec::aliases),
    field("displayName", &JelkAIModelSpec::displayName),
    field("family", &JelkAIModelSpec::family),
    field("vendor", &JelkAIModelSpec::vendor),
    field("tier", &JelkAIModelSpec::tier),
    field("deployment", &JelkAIModelSpec::deployment),
    field("status", &JelkAIModelSpec::status),
    field("releaseDate", &JelkAIModelSpec::releaseDate),
    field("knowledgeCutoff", &JelkAIModelSpec::knowledgeCutoff),
    field("license", &JelkAIModelSpec::license),
    field("contextWindow", &JelkAIModelSpec::contextWindow),
    field("maxOutputTokens", &JelkAIModelSpec::maxOutputTokens),
    field("defaultMaxOutputTokens", &JelkAIModelSpec::defaultMaxOutputTokens),
    field("defaultTemperature", &JelkAIModelSpec::defaultTemperature),
    field("supportsTemperature", &JelkAIModelSpec::supportsTemperature),
    field("usesMaxCompletionTokens", &JelkAIModelSpec::usesMaxCompletionTokens),
    field("modalities", &JelkAIModelSpec::modalities),
    field("capabilities", &JelkAIModelSpec::capabilities),
    field("reasoningEffortLevels", &JelkAIModelSpec::reasoningEffortLevels),
    field("pricing", &JelkAIModelSpec::pricing),
    field("performance", &JelkAIModelSpec::performance),
    field("localSpecs", &JelkAIModelSpec::localSpecs),
    field("recommendedFor", &JelkAIModelSpec::recommendedFor),
    field("tags", &JelkAIModelSpec::tags),
    field("sortOrder", &JelkAIModelSpec::sortOrder),
    field("summary", &JelkAIModelSpec::summary),
    field("strengths", &JelkAIModelSpec::strengths),
    field("limitations", &JelkAIModelSpec::limitations),
};

constexpr auto providerFields = std::tuple{
    field("id", &JelkAIProviderSpec::id),
    field("name", &JelkAIProviderSpec::name),
    field("shortName", &JelkAIProviderSpec::shortName),
    field("deployment", &JelkAIProviderSpec::deployment),
    field("apiFormat", &JelkAIProviderSpec::apiFormat),
    field("defaultBaseUrl", &JelkAIProviderSpec::defaultBaseUrl),
    field("chatPath", &JelkAIProviderSpec::chatPath),
    field("modelsPath", &JelkAIProviderSpec::modelsPath),
    field("authType", &JelkAIProviderSpec::authType),
    field("authHeader", &JelkAIProviderSpec::authHeader),
    field("requiresApiKey", &JelkAIProviderSpec::requiresApiKey),
    field("apiKeyPrefix", &JelkAIProviderSpec::apiKeyPrefix),
    field("website", &JelkAIProviderSpec::website),
    field("apiKeyUrl", &JelkAIProviderSpec::apiKeyUrl),
    field("docsUrl", &JelkAIProviderSpec::docsUrl),
    field("status", &JelkAIProviderSpec::status),
    field("accentColor", &JelkAIProviderSpec::accentColor),
    field("sortOrder", &JelkAIProviderSpec::sortOrder),
    field("description", &JelkAIProviderSpec::description),
};

// The root of the catalog: providers and models hold the vectors that the lookups further down
// scan, and their order here decides which entry wins when two would match.
constexpr auto documentFields = std::tuple{
    field("schemaVersion", &JelkAIModelCatalogDocument::schemaVersion),
    field("catalogVersion", &JelkAIModelCatalogDocument::catalogVersion),
    field("updatedAt", &JelkAIModelCatalogDocument::updatedAt),
    field("ttlSeconds", &JelkAIModelCatalogDocument::ttlSeconds),
    field("source", &JelkAIModelCatalogDocument::source),
    field("providers", &JelkAIModelCatalogDocument::providers),
    field("models", &JelkAIModelCatalogDocument::models),
};

// Shared by the text and the list form, since it needs only empty() and a copy. A missing
// translation falls back to the other language: with tr empty and en "Fast", Turkish readers get
// "Fast". The result is empty only when both are.
template <typename Text> Text resolvedIn(JelkLanguage language, const Text& turkish, const Text& english) {
    if (language == JelkLanguage::tr) {
        return turkish.empty() ? english : turkish;
    }
    // Every language other than Turkish takes this path, so a language added to JelkLanguage would
    // show the English text first.
    return english.empty() ? turkish : english;
}

// Used for models and providers alike, so both treat "Local" and "local" as the same deployment;
// any other text, including an empty one, counts as not local.
bool isLocalDeployment(const std::string& deployment) {
    return jelkLowercased(deployment) == "local";
}

// The exact comparison comes first so that equal texts skip building two lowercased strings.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a == b || jelkLowercased(a) == jelkLowercased(b);
}

// An absent or empty filter lets every value pass.
bool passesFilter(const std::optional<std::string>& filter, const std::string& value) {
    // The test for an absent filter has to stay first, because the later terms dereference it.
    return !filter || filter->empty() || equalIgnoringCase(*filter, value);
}

// Backs both allCases and the search in fromRawValue. A new JelkAIRamFit value must be added here
// as well as in rawValue, or its text will not be recognized when read.
constexpr std::array allRamFits{JelkAIRamFit::comfortable, JelkAIRamFit::tight, JelkAIRamFit::exceeds,
                                JelkAIRamFit::cloud};

} // namespace

std::string JelkAILocalizedText::resolved(JelkLanguage language) const {
    return resolvedIn(language, tr, en);
}

std::vector<std::string> JelkAILocalizedList::resolved(JelkLanguage language) const {
    return resolvedIn(language, tr, en);
}

// An absent price counts as zero, so a model with no prices at all is reported as free. Cache and
// batch prices and freeTierAvailable have no influence.
bool JelkAIModelPricing::isFree() const {
    return inputPer1M.value_or(0) == 0 && outputPer1M.value_or(0) == 0;
}

std::string rawValue(JelkAIRamFit value) {
    switch (value) {
    case JelkAIRamFit::comfortable:
        return "comfortable";
    case JelkAIRamFit::tight:
        return "tight";
    case JelkAIRamFit::exceeds:
        return "exceeds";
    case JelkAIRamFit::cloud:
        return "cloud";
    }
    // Reached only if the enum holds a number outside its named values.
    return "cloud";
}

// Inverts rawValue by comparing with its output, so the spellings live in one place. The match is
// exact and case-sensitive: "tight" is accepted, "Tight" gives nothing.
template <> std::optional<JelkAIRamFit> fromRawValue<JelkAIRamFit>(std::string_view text) {
    for (const auto value : allRamFits) {
        if (rawValue(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

// The span points at a constant with static storage, so callers may keep it.
template <> std::span<const JelkAIRamFit> allCases<JelkAIRamFit>() {
    return allRamFits;
}

bool JelkAIModelSpec::isLocal() const {
    return isLocalDeployment(deployment);
}

// Compares the host's memory with two thresholds, both inclusive. With minRamGb 16 and no
// recommendation, the second threshold is 16 * 1.5 = 24: a host with 24 is comfortable, one with
// 16 is tight and one with 12 exceeds.
JelkAIRamFit JelkAIModelSpec::ramFit(double hostRamGB) const {
    // A local model without localSpecs is also answered with cloud, as there is nothing to
    // compare; the check also guards the dereferences below.
    if (!isLocal() || !localSpecs) {
        return JelkAIRamFit::cloud;
    }
    // With neither figure given, the thresholds become 8 and 12.
    const double minimum = localSpecs->minRamGb.value_or(8);
    const double recommended = localSpecs->recommendedRamGb.value_or(minimum * 1.5);
    // The higher threshold is tested first; the other way round, a host that meets both would be
    // reported as tight.
    if (hostRamGB >= recommended) {
        return JelkAIRamFit::comfortable;
    }
    if (hostRamGB >= minimum) {
        return JelkAIRamFit::tight;
    }
    return JelkAIRamFit::exceeds;
}

bool JelkAIProviderSpec::isLocal() const {
    return isLocalDeployment(deployment);
}

// Returns the first provider whose id matches, ignoring case. The id is not trimmed here, unlike
// in model().
std::optional<JelkAIProviderSpec> JelkAIModelCatalogDocument::provider(std::string_view id) const {
    const std::string key = jelkLowercased(id);
    for (const auto& candidate : providers) {
        if (jelkLowercased(candidate.id) == key) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Accepts a catalog id, the name used towards the API or an alias, ignoring case. Models are tried
// one after another with all three kinds of name, so an alias of an earlier model wins over the id
// of a later one.
std::optional<JelkAIModelSpec> JelkAIModelCatalogDocument::model(std::string_view idOrAlias) const {
    const std::string key = jelkLowercased(jelkTrimmed(idOrAlias));
    // Without this, blank input would match a model whose apiModelId or one of whose aliases is
    // empty.
    if (key.empty()) {
        return std::nullopt;
    }
    for (const auto& candidate : models) {
        if (jelkLowercased(candidate.id) == key || jelkLowercased(candidate.apiModelId) == key ||
            std::any_of(candidate.aliases.begin(), candidate.aliases.end(),
                        [&](const std::string& alias) { return jelkLowercased(alias) == key; })) {
            return candidate;
        }
    }
    return std::nullopt;
}

// A model must pass every condition given; an absent or empty text and a false flag impose none.
// The result keeps the document's order, and sortOrder is not applied.
std::vector<JelkAIModelSpec> JelkAIModelCatalogDocument::filteredModels(
    const std::optional<std::string>& providerId, const std::optional<std::string>& deployment,
    const std::optional<std::string>& recommendedFor, bool requiringToolCalling, bool requiringVision) const {
    std::vector<JelkAIModelSpec> result;
    for (const auto& candidate : models) {
        // Unlike the provider and deployment filters, this one needs an exact, case-sensitive
        // match with one entry of the model's list.
        const bool recommended = !recommendedFor || recommendedFor->empty() ||
                                 std::find(candidate.recommendedFor.begin(), candidate.recommendedFor.end(),
                                           *recommendedFor) != candidate.recommendedFor.end();
        if (passesFilter(providerId, candidate.providerId) && passesFilter(deployment, candidate.deployment) &&
            recommended && (!requiringToolCalling || candidate.capabilities.toolCalling) &&
            (!requiringVision || candidate.capabilities.vision)) {
            result.push_back(candidate);
        }
    }
    return result;
}

// Failure has a single form for the caller: malformed JSON and well-formed JSON that does not fit
// the records both give nothing, without a reason.
std::optional<JelkAIModelCatalogDocument> jelkDecodeModelCatalog(std::string_view bytes) {
    // The false argument makes the parser return a discarded value on a syntax error instead of
    // throwing, hence the check that follows.
    const json parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    // Converting can still throw, for instance on a value of the wrong type. An exception arriving
    // here drops the whole catalog; no partly filled document is returned.
    try {
        return parsed.get<JelkAIModelCatalogDocument>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Defines the pair of functions nlohmann's library finds by argument-dependent lookup, so they
// must stay outside the unnamed namespace, beside the records. Decoding fills a fresh record and
// moves it into place at the end: if it throws, the caller's value keeps its old contents, and
// nothing of that old value mixes with the new one.
#define JELK_CATALOG_RECORD_CODING(Record, fields)                                                                     \
    void to_json(json& out, const Record& value) {                                                                     \
        JelkJSON::encodeFields(out, value, fields);                                                                    \
    }                                                                                                                  \
    void from_json(const json& in, Record& value) {                                                                    \
        Record decoded;                                                                                                \
        JelkJSON::decodeFields(in, decoded, fields, JelkJSON::Presence::required);                                     \
        value = std::move(decoded);                                                                                    \
    }

// Each use pairs a record with its own table; a new record type needs a table above and a line
// here. The macro is undefined afterwards so that it does not reach other sources compiled in the
// same unity batch.
JELK_CATALOG_RECORD_CODING(JelkAILocalizedText, localizedTextFields)
JELK_CATALOG_RECORD_CODING(JelkAILocalizedList, localizedListFields)
JELK_CATALOG_RECORD_CODING(JelkAIModelModalities, modalitiesFields)
JELK_CATALOG_RECORD_CODING(JelkAIModelCapabilities, capabilitiesFields)
JELK_CATALOG_RECORD_CODING(JelkAIModelPricing, pricingFields)
JELK_CATALOG_RECORD_CODING(JelkAIModelPerformance, performanceFields)
JELK_CATALOG_RECORD_CODING(JelkAILocalModelSpecs, localSpecsFields)
JELK_CATALOG_RECORD_CODING(JelkAIModelSpec, modelFields)
JELK_CATALOG_RECORD_CODING(JelkAIProviderSpec, providerFields)
JELK_CATALOG_RECORD_CODING(JelkAIModelCatalogDocument, documentFields)

#undef JELK_CATALOG_RECORD_CODING

std::size_t jelkCatalogRecordHash(const json& encoded) {
    // Hashes the compact JSON text. nlohmann's default object type keeps its keys sorted, so the
    // order in which they were inserted does not affect the hash. dump() throws if a string is not
    // valid UTF-8. The value of std::hash may differ between library implementations, so it is
    // suited to use in memory, not to storage.
    return std::hash<std::string>{}(encoded.dump());
}
