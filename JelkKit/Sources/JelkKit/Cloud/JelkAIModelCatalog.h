#pragma once

#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkAppVersion.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The AI model catalog: the providers and models the kit can offer, as the maker's catalog service publishes them.
//
// JSON rules shared by every record here: the keys are exactly the member names (letter case included); a required
// key that is missing, null or of another kind fails the record with JelkDecodingError, and with it every record
// that holds it, up to the whole document (no default is ever put in its place); an optional key may be missing or
// null (the member is then absent), but a present value of the wrong kind fails too; keys a record does not define
// are ignored and not written back; writing leaves absent optional members out. Integers are whole JSON numbers
// read as 64-bit signed values (15.0 reads as 15, 15.5 and "15" fail); numbers are read as doubles (1 reads as 1.0).
//
// Records are plain immutable values: copies may be read on any thread.

// A text in Turkish and English.
struct JelkAILocalizedText {
    std::string tr;
    std::string en;

    // Turkish: `tr` unless it is empty, else `en`. Every other language: `en` unless it is empty, else `tr`.
    // A text of blanks is not empty.
    std::string resolved(JelkLanguage language) const;

    bool operator==(const JelkAILocalizedText&) const = default;
};

// Short texts in Turkish and English; nothing pairs the entries of the two lists.
struct JelkAILocalizedList {
    std::vector<std::string> tr;
    std::vector<std::string> en;

    // As JelkAILocalizedText::resolved, with a list being empty when it has no entries.
    std::vector<std::string> resolved(JelkLanguage language) const;

    bool operator==(const JelkAILocalizedList&) const = default;
};

struct JelkAIModelModalities {
    std::vector<std::string> input;
    std::vector<std::string> output;

    bool operator==(const JelkAIModelModalities&) const = default;
};

// Fifteen flags, every one a required key.
struct JelkAIModelCapabilities {
    bool toolCalling = false;
    bool parallelToolCalling = false;
    bool vision = false;
    bool reasoning = false;
    bool structuredOutputs = false;
    bool jsonMode = false;
    bool streaming = false;
    bool systemPrompt = false;
    bool promptCaching = false;
    bool webSearch = false;
    bool computerUse = false;
    bool codeExecution = false;
    bool pdfInput = false;
    bool audioInput = false;
    bool audioOutput = false;

    bool operator==(const JelkAIModelCapabilities&) const = default;
};

// Prices per million tokens. An absent price means the catalog gives none (not a price of zero).
struct JelkAIModelPricing {
    std::string currency;
    std::optional<double> inputPer1M{};
    std::optional<double> outputPer1M{};
    std::optional<double> cachedInputPer1M{};
    std::optional<double> cacheWritePer1M{};
    std::optional<double> batchInputPer1M{};
    std::optional<double> batchOutputPer1M{};
    bool freeTierAvailable = false;

    // True when the input and output prices are each absent or zero; the other prices and the free tier play no
    // part.
    bool isFree() const;

    bool operator==(const JelkAIModelPricing&) const = default;
};

struct JelkAIModelPerformance {
    std::string speedTier;
    std::optional<std::int64_t> tokensPerSecEstimate;
    std::optional<std::int64_t> ttftMsEstimate;
    std::optional<std::int64_t> qualityScore;
    std::optional<std::int64_t> codingScore;
    std::optional<std::int64_t> agenticScore;
    std::optional<std::int64_t> visionScore;
    std::optional<std::int64_t> reasoningScore;

    bool operator==(const JelkAIModelPerformance&) const = default;
};

// Facts for running a model on this computer; every key is optional, so {} is a record with every fact absent.
struct JelkAILocalModelSpecs {
    std::optional<double> parameterSizeB;
    std::optional<double> activeParametersB;
    std::optional<std::string> architecture;
    std::optional<std::string> quantizationDefault;
    std::optional<std::vector<std::string>> quantizations;
    std::optional<double> minRamGb;
    std::optional<double> recommendedRamGb;
    std::optional<double> diskSizeGb;
    std::optional<std::int64_t> kvCacheMbPer4k;
    std::optional<bool> appleSiliconOptimized;
    std::optional<std::string> ollamaTag;
    std::optional<std::string> lmStudioId;
    std::optional<std::string> mlxRepo;
    std::optional<std::string> huggingFaceRepo;

    bool operator==(const JelkAILocalModelSpecs&) const = default;
};

// The memory verdict for one model on one host.
enum class JelkAIRamFit { comfortable, tight, exceeds, cloud };

std::string rawValue(JelkAIRamFit value);
// Exactly the four raw values, letter case included.
template <> std::optional<JelkAIRamFit> fromRawValue<JelkAIRamFit>(std::string_view text);
template <> std::span<const JelkAIRamFit> allCases<JelkAIRamFit>();

// One model of the catalog; `id` is its identity in lists and selections.
struct JelkAIModelSpec {
    std::string id;
    std::string providerId;
    std::string apiModelId;
    std::vector<std::string> aliases;
    std::string displayName;
    std::string family;
    std::string vendor;
    std::string tier;
    // "local" in any letter case marks a model that runs on this computer.
    std::string deployment;
    std::string status;
    std::optional<std::string> releaseDate;
    std::optional<std::string> knowledgeCutoff;
    std::optional<std::string> license;
    std::int64_t contextWindow = 0;
    std::int64_t maxOutputTokens = 0;
    std::int64_t defaultMaxOutputTokens = 0;
    double defaultTemperature = 0;
    bool supportsTemperature = false;
    bool usesMaxCompletionTokens = false;
    JelkAIModelModalities modalities;
    JelkAIModelCapabilities capabilities;
    std::vector<std::string> reasoningEffortLevels;
    std::optional<JelkAIModelPricing> pricing;
    std::optional<JelkAIModelPerformance> performance;
    std::optional<JelkAILocalModelSpecs> localSpecs;
    std::vector<std::string> recommendedFor;
    std::vector<std::string> tags;
    std::int64_t sortOrder = 0;
    JelkAILocalizedText summary;
    JelkAILocalizedList strengths;
    JelkAILocalizedList limitations;

    // `deployment` lower-cased is exactly "local" (no trimming).
    bool isLocal() const;
    // Whether the model fits into a host with `hostRamGB` gigabytes of memory. Callers pass the machine's
    // physical memory, JelkSystemMemory::physicalMemoryBytes(), divided by 2^30. Not local or without local facts:
    // cloud. Otherwise the minimum is minRamGb (8 when absent) and the recommendation recommendedRamGb (1.5 times
    // the minimum when absent); at least the recommendation is comfortable (tested first), at least the minimum
    // tight, anything else (a host value that is not a number too) exceeds.
    JelkAIRamFit ramFit(double hostRamGB) const;

    bool operator==(const JelkAIModelSpec&) const = default;
};

// One provider of the catalog; all nineteen keys are required.
struct JelkAIProviderSpec {
    std::string id;
    std::string name;
    std::string shortName;
    std::string deployment;
    // "openai-compatible" marks an OpenAI-style chat-completions API.
    std::string apiFormat;
    std::string defaultBaseUrl;
    std::string chatPath;
    std::string modelsPath;
    std::string authType;
    std::string authHeader;
    bool requiresApiKey = false;
    std::string apiKeyPrefix;
    std::string website;
    std::string apiKeyUrl;
    std::string docsUrl;
    std::string status;
    std::string accentColor;
    std::int64_t sortOrder = 0;
    JelkAILocalizedText description;

    // `deployment` lower-cased is exactly "local" (no trimming).
    bool isLocal() const;

    bool operator==(const JelkAIProviderSpec&) const = default;
};

// The whole catalog. Both lists keep the order in which they were read: every lookup returns the first match in
// that order, and identifiers need not be unique. Lookups are linear walks and return copies.
struct JelkAIModelCatalogDocument {
    std::int64_t schemaVersion = 0;
    std::string catalogVersion;
    std::string updatedAt;
    std::int64_t ttlSeconds = 0;
    std::string source;
    std::vector<JelkAIProviderSpec> providers;
    std::vector<JelkAIModelSpec> models;

    // The first provider whose id equals `id` without regard to letter case; `id` is not trimmed.
    std::optional<JelkAIProviderSpec> provider(std::string_view id) const;
    // The first model whose id, API model id or one of its aliases (in that order, per model) lower-cased equals
    // `idOrAlias` trimmed of white space at both ends and lower-cased. An empty key finds nothing; the model's own
    // names are not trimmed.
    std::optional<JelkAIModelSpec> model(std::string_view idOrAlias) const;
    // The models, in catalog order, that pass every condition set: provider id and deployment equal without regard
    // to letter case (absent or empty: no condition), `recommendedFor` equal to one entry exactly, tool calling and
    // vision when required. (Named apart from the `models` member, which C++ cannot share a name with.)
    std::vector<JelkAIModelSpec> filteredModels(const std::optional<std::string>& providerId,
                                                const std::optional<std::string>& deployment,
                                                const std::optional<std::string>& recommendedFor,
                                                bool requiringToolCalling, bool requiringVision) const;

    bool operator==(const JelkAIModelCatalogDocument&) const = default;
};

// The document from catalog bytes (a JSON object); nothing when they are not JSON or do not decode.
std::optional<JelkAIModelCatalogDocument> jelkDecodeModelCatalog(std::string_view bytes);

void to_json(nlohmann::json& json, const JelkAILocalizedText& value);
void from_json(const nlohmann::json& json, JelkAILocalizedText& value);
void to_json(nlohmann::json& json, const JelkAILocalizedList& value);
void from_json(const nlohmann::json& json, JelkAILocalizedList& value);
void to_json(nlohmann::json& json, const JelkAIModelModalities& value);
void from_json(const nlohmann::json& json, JelkAIModelModalities& value);
void to_json(nlohmann::json& json, const JelkAIModelCapabilities& value);
void from_json(const nlohmann::json& json, JelkAIModelCapabilities& value);
void to_json(nlohmann::json& json, const JelkAIModelPricing& value);
void from_json(const nlohmann::json& json, JelkAIModelPricing& value);
void to_json(nlohmann::json& json, const JelkAIModelPerformance& value);
void from_json(const nlohmann::json& json, JelkAIModelPerformance& value);
void to_json(nlohmann::json& json, const JelkAILocalModelSpecs& value);
void from_json(const nlohmann::json& json, JelkAILocalModelSpecs& value);
void to_json(nlohmann::json& json, const JelkAIModelSpec& value);
void from_json(const nlohmann::json& json, JelkAIModelSpec& value);
void to_json(nlohmann::json& json, const JelkAIProviderSpec& value);
void from_json(const nlohmann::json& json, JelkAIProviderSpec& value);
void to_json(nlohmann::json& json, const JelkAIModelCatalogDocument& value);
void from_json(const nlohmann::json& json, JelkAIModelCatalogDocument& value);

// Hashes over every field in declaration order (through the record's JSON form, which writes every field and
// leaves absent ones out, so equal records hash alike).
std::size_t jelkCatalogRecordHash(const nlohmann::json& encoded);

template <> struct std::hash<JelkAILocalizedText> {
    std::size_t operator()(const JelkAILocalizedText& value) const { return jelkCatalogRecordHash(value); }
};
template <> struct std::hash<JelkAILocalizedList> {
    std::size_t operator()(const JelkAILocalizedList& value) const { return jelkCatalogRecordHash(value); }
};
template <> struct std::hash<JelkAIModelModalities> {
    std::size_t operator()(const JelkAIModelModalities& value) const { return jelkCatalogRecordHash(value); }
};
template <> struct std::hash<JelkAIModelCapabilities> {
    std::size_t operator()(const JelkAIModelCapabilities& value) const { return jelkCatalogRecordHash(value); }
};
template <> struct std::hash<JelkAIModelPricing> {
    std::size_t operator()(const JelkAIModelPricing& value) const { return jelkCatalogRecordHash(value); }
};
template <> struct std::hash<JelkAIModelPerformance> {
    std::size_t operator()(const JelkAIModelPerformance& value) const { return jelkCatalogRecordHash(value); }
};
template <> struct std::hash<JelkAILocalModelSpecs> {
    std::size_t operator()(const JelkAILocalModelSpecs& value) const { return jelkCatalogRecordHash(value); }
};
template <> struct std::hash<JelkAIModelSpec> {
    std::size_t operator()(const JelkAIModelSpec& value) const { return jelkCatalogRecordHash(value); }
};
template <> struct std::hash<JelkAIProviderSpec> {
    std::size_t operator()(const JelkAIProviderSpec& value) const { return jelkCatalogRecordHash(value); }
};
