/*
 * Checks how catalog JSON becomes typed records and how those records then answer lookups, filters
 * and questions about memory and price. Most tests start from valid JSON built by the fixture
 * helpers, change one thing, decode it and compare the outcome with a table row. The decoding
 * tests rebuild their JSON for each row, so a change made for one row cannot reach the next. The
 * lookup and filter tests decode one catalog and only read it afterwards.
 */
#include "CatalogFixtures.h"
#include "JelkKit/Cloud/JelkAIModelCatalog.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using nlohmann::json;
using namespace CatalogFixtures;

namespace {

// Only a JelkDecodingError becomes an empty result. An exception of another type escapes and fails
// the test, so the decoder has to report bad input through its own error type.
std::optional<JelkAIModelSpec> decodeModel(const json& object) {
    try {
        return object.get<JelkAIModelSpec>();
    } catch (const JelkDecodingError&) {
        return std::nullopt;
    }
}

json encoded(const JelkAIModelSpec& model) {
    json out;
    to_json(out, model);
    return out;
}

// Every optional member present, so that a round trip covers every key.
json fullModelJSON() {
    json model = modelJSON("full");
    // These strings become a JSON array, while the nested lists below become objects because each
    // of their elements is a pair that begins with a string.
    model["aliases"] = {"first", "second"};
    model["releaseDate"] = "2026-01-01";
    model["knowledgeCutoff"] = "2025-06";
    model["license"] = "MIT";
    model["reasoningEffortLevels"] = {"low", "high"};
    model["pricing"] = {{"currency", "USD"},         {"inputPer1M", 0.15},       {"outputPer1M", 0.6},
                        {"cachedInputPer1M", 0.075}, {"cacheWritePer1M", 0.2},   {"batchInputPer1M", 0.07},
                        {"batchOutputPer1M", 0.3},   {"freeTierAvailable", true}};
    model["performance"] = {{"speedTier", "fast"}, {"tokensPerSecEstimate", 80}, {"ttftMsEstimate", 300},
                            {"qualityScore", 70},  {"codingScore", 60},          {"agenticScore", 50},
                            {"visionScore", 40},   {"reasoningScore", 30}};
    // Whole numbers such as 8 are mixed with fractions here, so the round trip also covers
    // integers read into floating-point fields.
    model["localSpecs"] = {{"parameterSizeB", 7.6},
                           {"activeParametersB", 7.6},
                           {"architecture", "qwen2"},
                           {"quantizationDefault", "Q4_K_M"},
                           {"quantizations", {"Q4_K_M", "Q8_0"}},
                           {"minRamGb", 8},
                           {"recommendedRamGb", 16},
                           {"diskSizeGb", 4.7},
                           {"kvCacheMbPer4k", 512},
                           {"appleSiliconOptimized", false},
                           {"ollamaTag", "qwen2.5:7b"},
                           {"lmStudioId", "qwen2.5-7b"},
                           {"mlxRepo", "mlx/qwen"},
                           {"huggingFaceRepo", "hf/qwen"}};
    return model;
}

} // namespace

// Optional values may be missing or null, required ones may be neither, and numbers may change
// their JSON form only when no information is lost: 8192.0 is read as 8192, but 8192.5 and "8192"
// are refused.
TEST(JelkAIModelCatalogTests, modelDecodingFollowsTheCatalogRules) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool decodes;
        std::function<void(const JelkAIModelSpec&)> check;
    };
    const std::vector<Case> cases = {
        {"pricing missing", [](json& m) { m.erase("pricing"); }, true,
         [](const JelkAIModelSpec& m) {
             // Missing and null pricing end the same way: the record holds no pricing, and
             // encoding leaves the key out instead of writing null.
             EXPECT_FALSE(m.pricing);
             EXPECT_FALSE(encoded(m).contains("pricing"));
         }},
        {"pricing null", [](json& m) { m["pricing"] = nullptr; }, true,
         [](const JelkAIModelSpec& m) {
             EXPECT_FALSE(m.pricing);
             EXPECT_FALSE(encoded(m).contains("pricing"));
         }},
        {"tags missing", [](json& m) { m.erase("tags"); }, false, nullptr},
        {"tags null", [](json& m) { m["tags"] = nullptr; }, false, nullptr},
        {"key in other letter case",
         [](json& m) {
             // The value stays present and valid under the other spelling, so only exact key
             // matching can make this row fail.
             m["sortorder"] = m["sortOrder"];
             m.erase("sortOrder");
         },
         false, nullptr},
        {"empty local specs", [](json& m) { m["localSpecs"] = json::object(); }, true,
         [](const JelkAIModelSpec& m) {
             ASSERT_TRUE(m.localSpecs);
             // An empty object still counts as present. It gives a default record, which is not
             // the same as having no local specs; the memory fit test depends on that difference.
             EXPECT_EQ(*m.localSpecs, JelkAILocalModelSpecs{});
         }},
        {"capabilities with fourteen flags", [](json& m) { m["capabilities"].erase("audioOutput"); }, false, nullptr},
        {"capability flag of another kind", [](json& m) { m["capabilities"]["vision"] = 1; }, false, nullptr},
        {"pricing with currency and free tier only",
         [](json& m) {
             m["pricing"] = {{"currency", "USD"}, {"freeTierAvailable", false}};
         },
         true,
         [](const JelkAIModelSpec& m) {
             ASSERT_TRUE(m.pricing);
             // The six empty values are the prices. Only the currency and the free tier flag are
             // needed, as the next row shows by leaving the flag out.
             EXPECT_EQ(*m.pricing, (JelkAIModelPricing{"USD", {}, {}, {}, {}, {}, {}, false}));
         }},
        {"pricing without free tier",
         [](json& m) {
             m["pricing"] = {{"currency", "USD"}};
         },
         false, nullptr},
        {"key the record does not name",
         [](json& m) {
             m["futureField"] = {1, 2};
         },
         true, [](const JelkAIModelSpec& m) { EXPECT_FALSE(encoded(m).contains("futureField")); }},
        {"context window as text of digits", [](json& m) { m["contextWindow"] = "8192"; }, false, nullptr},
        {"context window as an integral float", [](json& m) { m["contextWindow"] = 8192.0; }, true,
         [](const JelkAIModelSpec& m) { EXPECT_EQ(m.contextWindow, 8192); }},
        {"context window with a fraction", [](json& m) { m["contextWindow"] = 8192.5; }, false, nullptr},
        {"temperature as a whole number", [](json& m) { m["defaultTemperature"] = 1; }, true,
         [](const JelkAIModelSpec& m) { EXPECT_EQ(m.defaultTemperature, 1.0); }},
        {"score as an integral float",
         [](json& m) {
             m["performance"] = {{"speedTier", "x"}, {"qualityScore", 90.0}};
         },
         true, [](const JelkAIModelSpec& m) { EXPECT_EQ(m.performance->qualityScore, 90); }},
        {"optional text of another kind", [](json& m) { m["license"] = 5; }, false, nullptr},
        {"required nested record missing", [](json& m) { m.erase("limitations"); }, false, nullptr},
        {"list holding a number",
         [](json& m) {
             // One bad element fails the whole model; the list is not shortened to its good
             // elements.
             m["aliases"] = {"a", 2};
         },
         false, nullptr},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        json object = modelJSON("m");
        testCase.change(object);
        const auto model = decodeModel(object);
        ASSERT_EQ(model.has_value(), testCase.decodes);
        // Rows that must not decode carry a null check, and calling an empty std::function would
        // throw.
        if (model && testCase.check) {
            testCase.check(*model);
        }
    }
}

TEST(JelkAIModelCatalogTests, recordsAndDocumentsSurviveARoundTrip) {
    const auto model = fullModelJSON().get<JelkAIModelSpec>();
    EXPECT_EQ(model.localSpecs->quantizations, (std::vector<std::string>{"Q4_K_M", "Q8_0"}));
    EXPECT_EQ(model.localSpecs->minRamGb, 8.0);
    // Records are compared instead of JSON text, because a number may be written in another form,
    // such as 8 as 8.0, and still mean the same.
    EXPECT_EQ(encoded(model).get<JelkAIModelSpec>(), model);
    // Equal models must hash equally, or hashed containers would treat a decoded copy as a
    // different model.
    EXPECT_EQ(std::hash<JelkAIModelSpec>{}(encoded(model).get<JelkAIModelSpec>()), std::hash<JelkAIModelSpec>{}(model));

    const json document = documentJSON({fullModelJSON(), modelJSON("plain")}, "v9", 600, {providerJSON("p")});
    const auto decoded = document.get<JelkAIModelCatalogDocument>();
    json again;
    to_json(again, decoded);
    EXPECT_EQ(again.get<JelkAIModelCatalogDocument>(), decoded);
}

// A single fault anywhere, even in one model of fifty or in a nested description, yields no
// document at all. There is no partial catalog.
TEST(JelkAIModelCatalogTests, documentDecodingFailsAsAWhole) {
    std::vector<json> fiftyModels;
    for (int index = 0; index < 50; ++index) {
        fiftyModels.push_back(modelJSON("m" + std::to_string(index)));
    }
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool decodes;
    };
    // An empty model list is a valid document at this level, although the registry refuses such a
    // catalog when it downloads one or finds it in its cache.
    const std::vector<Case> cases = {
        {"empty lists", [](json& d) { d["models"] = json::array(); }, true},
        {"without ttlSeconds", [](json& d) { d.erase("ttlSeconds"); }, false},
        {"schemaVersion as text", [](json& d) { d["schemaVersion"] = "1"; }, false},
        {"one of fifty models without sortOrder", [](json& d) { d["models"][37].erase("sortOrder"); }, false},
        {"provider with requiresApiKey null", [](json& d) { d["providers"][1]["requiresApiKey"] = nullptr; }, false},
        {"provider without description", [](json& d) { d["providers"][0].erase("description"); }, false},
        {"description with one language only", [](json& d) { d["providers"][0]["description"].erase("tr"); }, false},
        {"models not a list", [](json& d) { d["models"] = json::object(); }, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        json document = documentJSON(fiftyModels, "v1", 21600, {providerJSON("a"), providerJSON("b")});
        testCase.change(document);
        // Going through text covers the parser as well as the record decoding.
        EXPECT_EQ(jelkDecodeModelCatalog(document.dump()).has_value(), testCase.decodes);
    }
    // Text that is not JSON and JSON of the wrong kind both give an empty result instead of an
    // exception.
    EXPECT_FALSE(jelkDecodeModelCatalog("not json"));
    EXPECT_FALSE(jelkDecodeModelCatalog("[]"));
}

// Two providers may share an id. Both are kept in their order, and a lookup returns the first,
// here the local one.
TEST(JelkAIModelCatalogTests, documentKeepsOrderAndDropsUnknownKeys) {
    json document = documentJSON({}, "v1", 21600, {providerJSON("same"), providerJSON("same", "cloud")});
    document["mirrors"] = {"a"};
    const auto decoded = *jelkDecodeModelCatalog(document.dump());
    ASSERT_EQ(decoded.providers.size(), 2u);
    EXPECT_EQ(decoded.providers[0].deployment, "local");
    EXPECT_EQ(decoded.providers[1].deployment, "cloud");
    EXPECT_EQ(decoded.provider("same")->deployment, "local");
    json again;
    to_json(again, decoded);
    EXPECT_FALSE(again.contains("mirrors"));

    // An empty catalog finds nothing.
    const auto empty = *jelkDecodeModelCatalog(documentJSON({}).dump());
    EXPECT_FALSE(empty.provider("same"));
    EXPECT_FALSE(empty.model("anything"));
    EXPECT_TRUE(empty.filteredModels(std::nullopt, std::nullopt, std::nullopt, false, false).empty());
}

// Turkish asks for the Turkish text and the other languages tried ask for the English one; an
// empty text gives way to the other. German with tr "Türkçe" and an empty en therefore gets
// "Türkçe", while a single blank counts as text and is returned as it is.
TEST(JelkAIModelCatalogTests, resolvedTextsFallBackToTheOtherLanguage) {
    struct Case {
        JelkLanguage language;
        std::string tr;
        std::string en;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {JelkLanguage::tr, "Türkçe", "English", "Türkçe"},
        {JelkLanguage::tr, "", "English", "English"},
        {JelkLanguage::en, "Türkçe", "English", "English"},
        {JelkLanguage::de, "Türkçe", "", "Türkçe"},
        {JelkLanguage::en, "Türkçe", " ", " "},
        {JelkLanguage::ja, "", "", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.language.rawValue() + " tr=" + testCase.tr + " en=" + testCase.en);
        EXPECT_EQ((JelkAILocalizedText{testCase.tr, testCase.en}.resolved(testCase.language)), testCase.expected);
        // Lets the same table test the list form: a text becomes a list of one and an empty text
        // an empty list, so the fallback must treat both alike.
        const auto asList = [](const std::string& text) {
            return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text};
        };
        EXPECT_EQ((JelkAILocalizedList{asList(testCase.tr), asList(testCase.en)}.resolved(testCase.language)),
                  asList(testCase.expected));
    }
}

TEST(JelkAIModelCatalogTests, modelLookupMatchesIdsAndAliasesInCatalogOrder) {
    // Keys are trimmed before the comparison, so no key can equal this id with its leading blank.
    // The separate API model id gives the lookup another way to reach the model.
    json blankId = modelJSON(" spaced");
    blankId["apiModelId"] = "api-spaced";
    json aliased = modelJSON("first");
    aliased["apiModelId"] = "first-api";
    aliased["aliases"] = {"Shared-Name"};
    json later = modelJSON("shared-name");
    // Without an early stop for blank keys, a key trimmed down to nothing would match this model.
    json emptyId = modelJSON("");
    emptyId["apiModelId"] = "empty-api";
    const auto catalog =
        documentJSON({blankId, aliased, later, emptyId, modelJSON("Qwen2.5:7B")}).get<JelkAIModelCatalogDocument>();

    struct Case {
        std::string key;
        std::optional<std::string> foundId;
    };
    const std::vector<Case> cases = {
        {"  QWEN2.5:7b \n", "Qwen2.5:7B"}, // trimmed and compared without letter case
        {" \n\t ", std::nullopt},          // nothing to look for, although one model has an empty id
        {"spaced", std::nullopt},          // the model's own id is not trimmed
        {"API-SPACED", " spaced"},         // but its API model id still finds it
        {"shared-name", "first"},          // an earlier alias wins over a later id
        {"FIRST-API", "first"},
        {"unknown", std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE("key '" + testCase.key + "'");
        const auto found = catalog.model(testCase.key);
        ASSERT_EQ(found.has_value(), testCase.foundId.has_value());
        if (found) {
            EXPECT_EQ(found->id, *testCase.foundId);
        }
    }
}

// Unlike the model lookup, this one does not trim the key, so a leading blank is enough to miss.
TEST(JelkAIModelCatalogTests, providerLookupIgnoresCaseButNotBlanks) {
    const auto catalog = documentJSON({}, "v1", 21600, {providerJSON("openai", "cloud"), providerJSON("ollama")})
                             .get<JelkAIModelCatalogDocument>();
    EXPECT_EQ(catalog.provider("OPENAI")->id, "openai");
    EXPECT_FALSE(catalog.provider(" openai"));
    EXPECT_TRUE(catalog.provider("ollama")->isLocal());
    EXPECT_FALSE(catalog.provider("openai")->isLocal());
}

TEST(JelkAIModelCatalogTests, modelFilterAppliesOnlyTheConditionsSet) {
    json toolsAndVision = modelJSON("a", "openai", "cloud");
    toolsAndVision["capabilities"]["toolCalling"] = true;
    toolsAndVision["capabilities"]["vision"] = true;
    toolsAndVision["recommendedFor"] = {"coding"};
    // The provider and deployment are spelled differently from those of the first model, so letter
    // case has to be ignored on the catalog's side too, not just in the argument.
    json tools = modelJSON("b", "OpenAI", "Cloud");
    tools["capabilities"]["toolCalling"] = true;
    const auto catalog =
        documentJSON({toolsAndVision, tools, modelJSON("c", "ollama", "local")}).get<JelkAIModelCatalogDocument>();

    struct Case {
        const char* name;
        std::optional<std::string> providerId;
        std::optional<std::string> deployment;
        std::optional<std::string> recommendedFor;
        bool tools;
        bool vision;
        std::vector<std::string> ids;
    };
    // A false flag means no condition, not "without this ability": the first row passes false
    // twice and still gets the models that have tools and vision.
    const std::vector<Case> cases = {
        {"no condition", std::nullopt, std::nullopt, std::nullopt, false, false, {"a", "b", "c"}},
        {"empty texts apply no filter", "", "", "", false, false, {"a", "b", "c"}},
        {"provider without letter case", "OPENAI", std::nullopt, std::nullopt, false, false, {"a", "b"}},
        {"deployment without letter case", std::nullopt, "LOCAL", std::nullopt, false, false, {"c"}},
        {"recommendation exactly", std::nullopt, std::nullopt, "coding", false, false, {"a"}},
        {"recommendation in other letter case", std::nullopt, std::nullopt, "Coding", false, false, {}},
        {"tool calling", std::nullopt, std::nullopt, std::nullopt, true, false, {"a", "b"}},
        {"vision", std::nullopt, std::nullopt, std::nullopt, false, true, {"a"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Comparing the ids as a list also checks that the filter keeps catalog order.
        std::vector<std::string> ids;
        for (const auto& model : catalog.filteredModels(testCase.providerId, testCase.deployment,
                                                        testCase.recommendedFor, testCase.tools, testCase.vision)) {
            ids.push_back(model.id);
        }
        EXPECT_EQ(ids, testCase.ids);
    }
}

// With a minimum of 16 and no recommendation, a host below 16 exceeds, from 16 up to but not
// including 24 it is tight, and from 24 (1.5 times 16) it is comfortable. Without facts the
// minimum is 8, so 12 is the comfortable mark.
TEST(JelkAIModelCatalogTests, ramFitJudgesLocalModelsAgainstTheirMemoryFacts) {
    // Null leaves the fixture without local specs, which is judged as cloud, while an empty object
    // adds specs with no facts, which is judged by the default minimum.
    const auto model = [](const std::string& deployment, const json& localSpecs) {
        json object = modelJSON("m", "ollama", deployment);
        if (!localSpecs.is_null()) {
            object["localSpecs"] = localSpecs;
        }
        return object.get<JelkAIModelSpec>();
    };
    struct Case {
        const char* name;
        JelkAIModelSpec model;
        double host;
        JelkAIRamFit expected;
    };
    const json minimum16 = {{"minRamGb", 16}};
    // A stated recommendation replaces the 1.5 rule and is tested before the minimum: 5 meets the
    // recommended 4 and is comfortable although the minimum is 16. Not-a-number fails each
    // comparison with a limit, so it must end as exceeds.
    const std::vector<Case> cases = {
        {"below the minimum", model("Local", minimum16), 15, JelkAIRamFit::exceeds},
        {"at the minimum", model("Local", minimum16), 16, JelkAIRamFit::tight},
        {"just below 1.5 times the minimum", model("Local", minimum16), 23.9, JelkAIRamFit::tight},
        {"at 1.5 times the minimum", model("Local", minimum16), 24, JelkAIRamFit::comfortable},
        {"no facts: 8 is tight", model("local", json::object()), 8, JelkAIRamFit::tight},
        {"no facts: 12 is comfortable", model("local", json::object()), 12, JelkAIRamFit::comfortable},
        {"no facts: 7.9 exceeds", model("local", json::object()), 7.9, JelkAIRamFit::exceeds},
        {"recommendation below the minimum", model("local", {{"minRamGb", 16}, {"recommendedRamGb", 4}}), 5,
         JelkAIRamFit::comfortable},
        {"host not a number", model("local", json::object()), std::nan(""), JelkAIRamFit::exceeds},
        {"hosted model", model("cloud", minimum16), 64, JelkAIRamFit::cloud},
        {"blank before local", model(" local", minimum16), 64, JelkAIRamFit::cloud},
        {"local without local facts", model("local", nullptr), 64, JelkAIRamFit::cloud},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(testCase.model.ramFit(testCase.host), testCase.expected);
    }
    EXPECT_EQ(fromRawValue<JelkAIRamFit>("tight"), JelkAIRamFit::tight);
    EXPECT_FALSE(fromRawValue<JelkAIRamFit>("Tight"));
}

// A missing price counts like zero, and a free tier does not make a priced model free: an output
// price of 0.5 with a free tier is still not free.
TEST(JelkAIModelCatalogTests, pricingIsFreeOnlyWithoutInputAndOutputPrices) {
    struct Case {
        std::optional<double> input;
        std::optional<double> output;
        bool freeTier;
        bool expected;
    };
    const std::vector<Case> cases = {
        {0.0, std::nullopt, false, true},
        {std::nullopt, std::nullopt, false, true},
        {std::nullopt, 0.5, true, false},
        {0.1, 0.0, false, false},
    };
    for (const auto& testCase : cases) {
        JelkAIModelPricing pricing;
        pricing.inputPer1M = testCase.input;
        pricing.outputPer1M = testCase.output;
        // Set in each row, so the rows that expect a free model also prove that the cached input
        // price is not counted.
        pricing.cachedInputPer1M = 3.0;
        pricing.freeTierAvailable = testCase.freeTier;
        EXPECT_EQ(pricing.isFree(), testCase.expected);
    }
}
