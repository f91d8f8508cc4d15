/*
 * Covers the decisions behind the AI settings card without drawing anything: which quick tiles
 * appear, which row counts as selected, what a selection writes into the configuration, and which
 * labels and chips a row shows. Rows come either from the catalog builder or from a small helper
 * that sets just the needed fields. Each function under test takes its inputs as arguments and
 * returns a value, so the cases share only constants and can run in any order. Turkish texts are
 * sampled beside the English ones.
 */
#include "AISettingsFixtures.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkAISettingsCardModel.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace AISettingsFixtures;

namespace {

const std::string gateway = "https://gateway.example";
// Initialised after gateway, which it reads; constants in one source file are set up in the order
// they are written.
const std::string creditsChat = gateway + "/v1/ai/chat/completions";

std::vector<JelkUnifiedModelRowItem> rowsOf(const JelkAIModelCatalogDocument& doc,
                                            const std::vector<JelkAIDiscoveredLocalModel>& found = {}) {
    // The memory size is fixed at 32 GiB, so the rows do not depend on the machine that runs the
    // tests.
    return JelkUnifiedCatalogBuilder::buildRows(doc, found, JelkLanguage::en, 32 * gib);
}

JelkUnifiedModelRowItem row(std::string id, std::string providerId, bool local) {
    JelkUnifiedModelRowItem item;
    item.id = id;
    // The API id differs from the row id on purpose, so an expected value shows which of the two
    // the code used.
    item.apiModelId = "api-" + id;
    item.displayName = "Name " + id;
    item.providerId = std::move(providerId);
    item.isLocal = local;
    return item;
}

} // namespace

TEST(JelkAISettingsCardModel, QuickPickTilesFollowTheRowsThereAre) {
    struct Case {
        const char* name;
        JelkAIModelCatalogDocument doc;
        std::vector<JelkAIDiscoveredLocalModel> found;
        std::vector<std::string> tileRows;
        std::string localBadge; // empty: no Free (Local) tile
    };
    // The automatic tile comes first even when the catalog is empty, and the local tile comes last
    // although the third catalog lists its local model first. In the second case the catalog's own
    // local model is not installed, so the installed "mistral" takes the tile. The badge tells an
    // installed model from one that is merely listed.
    const std::vector<Case> cases = {
        {"empty catalog, no local server", document({}), {}, {"quillmoss/quillmoss-auto"}, ""},
        {"an installed model the catalog does not list",
         document({model("ollama/qwen3:8b", "ollama", "local")}),
         {discovered("ollama", "mistral")},
         {"quillmoss/quillmoss-auto", "ollama/mistral"},
         "Ready on Computer"},
        {"a preferred local model of the catalog, not installed",
         document({model("ollama/qwen3:8b", "ollama", "local"), model("google/gemini-2.5-flash", "google", "cloud"),
                   model("openai/gpt-5", "openai", "cloud")}),
         {},
         {"quillmoss/quillmoss-auto", "google/gemini-2.5-flash", "openai/gpt-5", "ollama/qwen3:8b"},
         "Offline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tiles = jelkQuickPickTiles(rowsOf(c.doc, c.found), JelkLanguage::en);
        std::vector<std::string> tileRows;
        for (const auto& tile : tiles) {
            tileRows.push_back(tile.row.id);
        }
        EXPECT_EQ(tileRows, c.tileRows);
        // Looks for the local tile at the end only, so one in another place counts as missing. The
        // check for an empty list must come first, because back() needs an element.
        const bool hasLocal = !tiles.empty() && tiles.back().kind == JelkQuickPickKind::freeLocal;
        EXPECT_EQ(hasLocal ? tiles.back().badge : std::string(), c.localBadge);
    }
    const auto turkish = jelkQuickPickTiles(rowsOf(document({}), {discovered("ollama", "m")}), JelkLanguage::tr);
    EXPECT_EQ(turkish[0].title, "Otomatik");
    EXPECT_EQ(turkish[1].badge, "Bilgisayarda Hazır");
}

TEST(JelkAISettingsCardModel, TheConfiguredModelMarksRowsAndNamesTheActiveModel) {
    auto ollamaRow = row("ollama/llama3.2", "ollama", true);
    ollamaRow.ollamaTag = "llama3.2:latest";
    const auto lmRow = row("lmstudio/x", "lmstudio", true);
    auto twin = row("other/x", "other", false);
    twin.apiModelId = lmRow.apiModelId; // the same API model id from another provider
    const std::vector<JelkUnifiedModelRowItem> rows = {ollamaRow, lmRow, twin};

    struct Case {
        std::string model;
        std::vector<bool> selected;
        std::string active;
    };
    // The configured text is compared without outer spaces or case, and may match a row's id, its
    // API id or its Ollama tag. The row id "lmstudio/x" marks one row, but "api-lmstudio/x" marks
    // both rows that share it, and the first of them supplies the name. Unknown text is shown
    // exactly as typed, spaces included, and empty text names the automatic model.
    const std::vector<Case> cases = {
        {"  API-OLLAMA/LLAMA3.2 \n", {true, false, false}, "Name ollama/llama3.2"},
        {"Llama3.2:Latest", {true, false, false}, "Name ollama/llama3.2"},
        {"lmstudio/x", {false, true, false}, "Name lmstudio/x"},
        {"api-lmstudio/x", {false, true, true}, "Name lmstudio/x"},
        {" unknown model ", {false, false, false}, " unknown model "},
        {"", {false, false, false}, "Quillmoss Auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.model + "'");
        const JelkAIConfig config{JelkAIProvider::openAI, "https://x", c.model};
        // Filled in the order of rows, so position i tells whether row i is marked.
        std::vector<bool> selected;
        for (const auto& r : rows) {
            selected.push_back(jelkIsRowSelected(r, config));
        }
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(jelkActiveModelName(rows, config), c.active);
    }
}

TEST(JelkAISettingsCardModel, ASelectionWritesProviderEndpointAndModelByRowKindAndCurrentProvider) {
    // Each provider carries one irregularity: doubled trailing slashes, a stray leading slash, a
    // format in different case, a plain http address, and an address on the local network.
    const auto doc =
        document({}, {provider("lmstudio", "http://127.0.0.1:1234/v1//", "openai-compatible", "/chat/completions"),
                      provider("mistral", "/https://api.mistral.example/v1/", "openai-compatible", "/chat/completions"),
                      provider("oddcase", "https://odd.example/v1", "OpenAI-Compatible"),
                      provider("plainhttp", "http://cheap.example/v1", "openai-compatible"),
                      provider("lanbox", "http://192.168.1.20:8080", "openai-compatible", "/v1/chat/completions")});
    auto managed = row("quillmoss/quillmoss-auto", "quillmoss", false);
    managed.isQuillmossManaged = true;
    managed.apiModelId = "quillmoss-auto";
    // The provider id is capitalised here, and the row must still be sent to the Ollama endpoint.
    auto ollamaTagged = row("ollama/llama3.2", "Ollama", true);
    ollamaTagged.ollamaTag = "llama3.2:3b";
    const auto ollamaPlain = row("ollama/phi", "ollama", true);
    const auto lmStudio = row("lmstudio/qwen", "lmstudio", true);
    const auto unknownLocal = row("jan/qwen", "jan", true);
    const auto lanLocal = row("lanbox/qwen", "lanbox", true);
    const auto mistral = row("mistral/large", "mistral", false);
    const auto odd = row("oddcase/m", "oddcase", false);
    const auto insecure = row("plainhttp/m", "plainhttp", false);
    const auto openAICloud = row("openai/gpt-5-mini", "openai", false);
    const std::string openAI = defaultEndpoint(JelkAIProvider::openAI);

    using P = JelkAIProvider;
    struct Case {
        const char* name;
        JelkUnifiedModelRowItem row;
        P current;
        JelkAIConfig expected;
        bool notice;
    };
    const std::vector<Case> cases = {
        {"managed, from a local provider",
         managed,
         P::ollamaLocal,
         {P::quillmossCredits, creditsChat, "quillmoss-auto"},
         false},
        {"Ollama with a tag",
         ollamaTagged,
         P::quillmossCredits,
         {P::ollamaLocal, "http://127.0.0.1:11434/api/chat", "llama3.2:3b"},
         false},
        {"Ollama without a tag",
         ollamaPlain,
         P::openAI,
         {P::ollamaLocal, "http://127.0.0.1:11434/api/chat", "api-ollama/phi"},
         false},
        {"LM Studio, trailing slashes dropped",
         lmStudio,
         P::quillmossCredits,
         {P::openAI, "http://127.0.0.1:1234/v1/chat/completions", "api-lmstudio/qwen"},
         false},
        {"local provider the catalog lacks",
         unknownLocal,
         P::openAI,
         {P::openAI, "http://127.0.0.1:1234/v1/chat/completions", "api-jan/qwen"},
         false},
        {"local provider on another machine over http: key stays home",
         lanLocal,
         P::openAI,
         {P::openAI, "http://127.0.0.1:1234/v1/chat/completions", "api-lanbox/qwen"},
         true},
        {"cloud row under credits keeps credits and the catalog id",
         mistral,
         P::quillmossCredits,
         {P::quillmossCredits, creditsChat, "mistral/large"},
         false},
        {"cloud row with own key, leading slash dropped",
         mistral,
         P::openAI,
         {P::openAI, "https://api.mistral.example/v1/chat/completions", "api-mistral/large"},
         false},
        {"apiFormat differing in case is not compatible",
         odd,
         P::ollamaLocal,
         {P::openAI, openAI, "api-oddcase/m"},
         false},
        {"plain http catalog address: default instead",
         insecure,
         P::openAI,
         {P::openAI, openAI, "api-plainhttp/m"},
         true},
        {"provider the catalog lacks", openAICloud, P::openAI, {P::openAI, openAI, "api-openai/gpt-5-mini"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The endpoint and model hold a marker that appears in no expected result, so any old
        // value left in place makes the comparison fail.
        const JelkAIConfig current{c.current, "typed", "typed"};
        const auto selection = jelkApplyModelSelection(c.row, current, doc, gateway, JelkLanguage::en);
        EXPECT_EQ(selection.config, c.expected);
        EXPECT_EQ(selection.notice.has_value(), c.notice);
    }
    // A missing notice turns into empty text, so the searches below fail instead of reading an
    // empty optional. Only key words are checked, which leaves the wording free to change.
    const auto turkish =
        jelkApplyModelSelection(insecure, {P::openAI, "", ""}, doc, gateway, JelkLanguage::tr).notice.value_or("");
    EXPECT_NE(turkish.find("https"), std::string::npos);
    EXPECT_NE(turkish.find("varsayılan"), std::string::npos);
}

TEST(JelkAISettingsCardModel, PriceClassesAtTheirBoundaries) {
    // Gives a cloud row a price in which either figure may be absent.
    const auto priced = [](std::optional<double> input, std::optional<double> output) {
        auto r = row("p", "openai", false);
        r.pricing = JelkAIModelPricing{"USD", input, output};
        return r;
    };
    // Both prices would rank as Premium by their amount, so these rows show that being local or
    // the automatic router decides before any price is looked at.
    auto local = priced(5, 5);
    local.isLocal = true;
    auto router = priced(9, 9);
    router.isManagedAutoRouter = true;
    struct Case {
        const char* name;
        JelkUnifiedModelRowItem row;
        std::string english;
    };
    // Each upper limit belongs to the cheaper class: 0.35, 1.25 and 4 stay below the line, and
    // 0.36, 1.26 and 4.01 cross it. A row is free only if neither figure is above zero, so an
    // output price of 3 with no input price is Very Economical. NaN compares false with every
    // limit and must end in the last class.
    const std::vector<Case> cases = {
        {"local with a price", local, "Free · Local"},
        {"router with a price", router, "Smart · Economical"},
        {"no pricing", row("n", "openai", false), "Credits / API"},
        {"neither price", priced(std::nullopt, std::nullopt), "Free"},
        {"both zero", priced(0, 0), "Free"},
        {"output only", priced(std::nullopt, 3), "Very Economical"},
        {"input 0, output 3", priced(0, 3), "Very Economical"},
        {"0.35", priced(0.35, 1), "Very Economical"},
        {"0.36", priced(0.36, 1), "Economical"},
        {"1.25", priced(1.25, 1), "Economical"},
        {"1.26", priced(1.26, 1), "Standard"},
        {"4", priced(4, 1), "Standard"},
        {"4.01", priced(4.01, 1), "Premium"},
        {"not a number", priced(std::nan(""), 1), "Premium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jelkModelPriceLabel(c.row, JelkLanguage::en), c.english);
    }
    EXPECT_EQ(jelkModelPriceLabel(priced(4.01, 1), JelkLanguage::tr), "Üst Düzey");
    EXPECT_EQ(jelkModelPriceLabel(local, JelkLanguage::tr), "Ücretsiz · Yerel");
}

TEST(JelkAISettingsCardModel, MemoryAndCapabilityChips) {
    // Builds an installed or installable Ollama row from the three values that decide the memory
    // chip.
    const auto withMemory = [](std::optional<double> minRam, std::optional<std::int64_t> size, JelkAIRamFit fit) {
        auto r = row("m", "ollama", true);
        r.minRamGb = minRam;
        r.localSizeBytes = size;
        r.ramFit = fit;
        return r;
    };
    using T = JelkAICardTint;
    struct Case {
        const char* name;
        JelkUnifiedModelRowItem row;
        std::optional<JelkModelChip> memory;
    };
    // The memory need wins over the installed size when it is usable, and is rounded to a whole
    // number: 7.5 shows as 8, 7.4 as 7. Zero or a figure too large for an integer falls back to
    // the size. Sizes count in steps of 1024, so 524288000 bytes is 500 MB and 5 bytes rounds to 0
    // MB. With neither value usable, there is no memory chip.
    const std::vector<Case> cases = {
        {"7.5 rounds up", withMemory(7.5, std::nullopt, JelkAIRamFit::comfortable),
         JelkModelChip{"8+ GB RAM", T::success}},
        {"7.4 rounds down", withMemory(7.4, std::nullopt, JelkAIRamFit::tight), JelkModelChip{"7+ GB RAM", T::warning}},
        {"too much", withMemory(64, std::nullopt, JelkAIRamFit::exceeds), JelkModelChip{"64+ GB RAM", T::danger}},
        {"0 RAM, 2 GiB installed", withMemory(0, 2 * gib, JelkAIRamFit::comfortable),
         JelkModelChip{"2.0 GB", T::success}},
        {"500 MB installed", withMemory(std::nullopt, 524288000, JelkAIRamFit::comfortable),
         JelkModelChip{"500 MB", T::success}},
        {"size 0", withMemory(std::nullopt, 0, JelkAIRamFit::comfortable), std::nullopt},
        {"a figure past any whole number", withMemory(1e300, 5, JelkAIRamFit::cloud),
         JelkModelChip{"0 MB", T::success}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chips = jelkModelChips(c.row, JelkLanguage::en);
        // Guards the index below; the price chip is expected first on every row.
        ASSERT_GE(chips.size(), 1u);
        EXPECT_EQ(chips[0], (JelkModelChip{"Free · Local", T::success}));
        // The memory chip, if there is one, stands second. A row that ends after the price chip
        // compares as having none.
        EXPECT_EQ(chips.size() > 1 ? std::optional(chips[1]) : std::nullopt, c.memory);
    }

    // Vision and reasoning together produce one combined chip, so the row has two chips with the
    // price. The accent tint follows reasoning; vision alone stays in the secondary tint.
    auto both = row("c", "openai", false);
    both.supportsVision = both.supportsReasoning = true;
    auto visionOnly = row("v", "openai", false);
    visionOnly.supportsVision = true;
    auto reasoningOnly = row("r", "openai", false);
    reasoningOnly.supportsReasoning = true;
    EXPECT_EQ(jelkModelChips(both, JelkLanguage::tr).back(), (JelkModelChip{"Görsel & Derin Düşünme", T::accent}));
    EXPECT_EQ(jelkModelChips(both, JelkLanguage::en).size(), 2u) << "one capability chip, not two";
    EXPECT_EQ(jelkModelChips(visionOnly, JelkLanguage::en).back(), (JelkModelChip{"Vision", T::textSecondary}));
    EXPECT_EQ(jelkModelChips(reasoningOnly, JelkLanguage::en).back(), (JelkModelChip{"Deep Thinking", T::accent}));
    // Without memory figures or capabilities only the price chip remains, and missing pricing
    // still yields a label.
    EXPECT_EQ(jelkModelChips(row("x", "openai", false), JelkLanguage::en),
              (std::vector<JelkModelChip>{{"Credits / API", T::textSecondary}}));
}

TEST(JelkAISettingsCardModel, ProviderChoiceKeyAndStatusTexts) {
    // Choosing a provider resets the whole configuration to that provider's defaults and also
    // picks the list to show.
    const auto credits = jelkSelectProvider(JelkAIProvider::quillmossCredits, true);
    EXPECT_EQ(credits.config, JelkAIConfig::make(JelkAIProvider::quillmossCredits));
    EXPECT_EQ(credits.config.model, "quillmoss-auto");
    EXPECT_EQ(credits.category, JelkAIModelFilterCategory::quillmoss);
    const auto own = jelkSelectProvider(JelkAIProvider::openAI, true);
    EXPECT_EQ(own.config,
              (JelkAIConfig{JelkAIProvider::openAI, defaultEndpoint(JelkAIProvider::openAI), "gpt-4o-mini"}));
    EXPECT_EQ(own.category, JelkAIModelFilterCategory::cloud);
    // For Ollama the flag chooses the list: true opens the installed models, false the local ones
    // in general.
    EXPECT_EQ(jelkSelectProvider(JelkAIProvider::ollamaLocal, true).category, JelkAIModelFilterCategory::installed);
    const auto local = jelkSelectProvider(JelkAIProvider::ollamaLocal, false);
    EXPECT_EQ(local.category, JelkAIModelFilterCategory::local);
    EXPECT_EQ(local.config, (JelkAIConfig{JelkAIProvider::ollamaLocal, "http://127.0.0.1:11434/api/chat", "llama3.2"}));

    // A key is trimmed before it is stored, and input of nothing but whitespace gives no key at
    // all.
    EXPECT_EQ(jelkKeyToSave("  sk-abc \n"), "sk-abc");
    EXPECT_EQ(jelkKeyToSave(" \t\n"), std::nullopt);
    EXPECT_EQ(jelkKeyToSave(""), std::nullopt);

    // Counts are written without digit grouping, so 1234 has no separator.
    EXPECT_EQ(jelkAdvancedStatusLine("2026.12", 1234, 2, JelkLanguage::en),
              "2026.12 · 1234 models · 2 local installed");
    // An empty catalog version leaves its place blank and keeps the separator, so the line starts
    // with a space.
    EXPECT_EQ(jelkAdvancedStatusLine("", 3, 0, JelkLanguage::tr), " · 3 model · 0 yerel yüklü");
    EXPECT_EQ(jelkAllModelsTitle(0, JelkLanguage::en), "Browse & search all models (0 models)");
    EXPECT_EQ(jelkAllModelsTitle(12, JelkLanguage::tr), "Tüm modelleri gör ve ara (12 model)");
}
