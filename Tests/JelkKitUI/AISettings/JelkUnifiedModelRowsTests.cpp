/*
 * Checks how JelkUnifiedCatalogBuilder::buildRows merges a catalog document with the local models
 * found on the host into one ordered list of rows, and how jelkRowMatches filters those rows. The
 * tests that build rows pass in the catalog, the found models, a language and a host RAM size,
 * then read the result by position or by id. The expected lists start with three built-in managed
 * rows, so positions 0 to 2 belong to them and the test's own models come after. The last test
 * needs no rows: it checks the filter categories' raw values and titles.
 */
#include "AISettingsFixtures.h"
#include "JelkKit/UI/JelkAIAndCreditsViews/JelkUnifiedModelRows.h"

#include <gtest/gtest.h>

using namespace AISettingsFixtures;

namespace {

// Keeps the rows' order, so comparing the result with a literal list checks order, count and stray
// rows in a single expectation.
std::vector<std::string> ids(const std::vector<JelkUnifiedModelRowItem>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(row.id);
    }
    return out;
}

// Returns a reference into the given vector, which must therefore outlive the result. An unknown
// id throws instead of returning a dummy row, so the test fails with the id in the message. If two
// rows share an id, the first one wins.
const JelkUnifiedModelRowItem& rowWithId(const std::vector<JelkUnifiedModelRowItem>& rows, const std::string& id) {
    for (const auto& row : rows) {
        if (row.id == id) {
            return row;
        }
    }
    throw std::runtime_error("no row " + id);
}

} // namespace

TEST(JelkUnifiedModelRows, AnEmptyCatalogGivesTheThreeBuiltInManagedRows) {
    // No catalog entries and no found models, so whatever comes back is built in. The lookups by
    // index below rely on the order checked here.
    const auto english = JelkUnifiedCatalogBuilder::buildRows(document({}), {}, JelkLanguage::en, 16 * gib);
    EXPECT_EQ(ids(english), (std::vector<std::string>{"quillmoss/quillmoss-auto", "quillmoss/quillmoss-agent-pro",
                                                      "quillmoss/quillmoss-doc-fast"}));
    for (const auto& row : english) {
        SCOPED_TRACE(row.id);
        EXPECT_TRUE(row.isQuillmossManaged);
        EXPECT_EQ(row.providerId, "quillmoss");
        EXPECT_EQ(row.vendor, "Quillmoss");
        EXPECT_TRUE(row.supportsTools) << "without a catalog entry the built-ins claim tools";
        EXPECT_EQ(row.ramFit, JelkAIRamFit::cloud);
        EXPECT_FALSE(row.pricing);
    }
    EXPECT_TRUE(english[0].isManagedAutoRouter);
    EXPECT_EQ(english[0].displayName, "Quillmoss Auto (Smart Cost Router)");
    EXPECT_TRUE(english[2].supportsVision);
    EXPECT_FALSE(english[2].supportsReasoning);
    EXPECT_EQ(english[2].contextWindow, 128000);

    const auto turkish = JelkUnifiedCatalogBuilder::buildRows(document({}), {}, JelkLanguage::tr, 16 * gib);
    EXPECT_EQ(turkish[0].displayName, "Quillmoss Auto (Akıllı Maliyet Yönlendirici)");
    EXPECT_EQ(turkish[1].displayName, "Quillmoss Agent Pro");
    EXPECT_EQ(turkish[2].summaryText,
              "Özetleme, çeviri, e-posta taslakları ve belge iş akışları için çok hızlı ve ekonomik yönetilen model.");
}

TEST(JelkUnifiedModelRows, CatalogEntriesOfTheBuiltInsFillThemInWithoutRowsOfTheirOwn) {
    // The upper-case id has to match the built-in doc-fast row regardless of case. Each value set
    // here differs from the built-in one, for example 64000 against 128000 for the context window,
    // so the checks can tell which source won.
    auto docFast = model("QUILLMOSS-DOC-FAST", "Quillmoss", "cloud");
    docFast.contextWindow = 64000;
    docFast.capabilities.toolCalling = false;
    docFast.capabilities.reasoning = true;
    docFast.pricing = JelkAIModelPricing{"USD", 0.1, 0.4};
    docFast.displayName = "Catalog's own name";
    auto router = model("quillmoss-auto", "quillmoss", "cloud");
    router.pricing = JelkAIModelPricing{"USD", 1, 2};
    // Managed by the same provider but not one of the three built-ins, so it keeps a row of its
    // own under its plain catalog id.
    const auto otherManaged = model("quillmoss-vision-max", "quillmoss", "cloud");

    const auto rows =
        JelkUnifiedCatalogBuilder::buildRows(document({docFast, router, otherManaged}), {}, JelkLanguage::en, 16 * gib);
    // Three catalog entries go in and two are absorbed by built-in rows, which leaves 3 + 1 = 4
    // rows.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"quillmoss/quillmoss-auto", "quillmoss/quillmoss-agent-pro",
                                                   "quillmoss/quillmoss-doc-fast", "quillmoss-vision-max"}));
    const auto& doc = rows[2];
    EXPECT_EQ(doc.contextWindow, 64000);
    EXPECT_EQ(doc.pricing, docFast.pricing);
    EXPECT_FALSE(doc.supportsTools);
    EXPECT_TRUE(doc.supportsReasoning);
    EXPECT_EQ(doc.displayName, "Quillmoss Doc Fast") << "name, vendor, summary and tags stay the built-in ones";
    EXPECT_EQ(doc.tags, (std::vector<std::string>{"quillmoss", "fast", "doc", "summary", "cheap"}));
    EXPECT_FALSE(rows[0].pricing) << "the router never carries prices";
    EXPECT_TRUE(rows[3].isQuillmossManaged);
    EXPECT_FALSE(rows[3].isManagedAutoRouter);
    EXPECT_EQ(rows[3].sortPriority, 100);
}

TEST(JelkUnifiedModelRows, LocalModelsAreFoundInstalledMergedAndOrdered) {
    // The numbers after the id are the minimum and the recommended RAM in GB, and the last
    // argument is the sort order. Each model takes another path: one is matched on discovery, one
    // is found by its tag, one is not installed.
    const auto matched = localModel("llama3.2:3b", 4, 8, std::nullopt, 5);
    const auto byTag = localModel("qwen-catalog", 12, std::nullopt, "Qwen3:8B", 0);
    const auto notInstalled = localModel("gemma-big", 64, std::nullopt, std::nullopt, 1);
    const auto cloud = model("openai/gpt-5-mini", "openai", "cloud", 2);

    // The position in this list matters: an unknown local model gets priority 10 plus its index.
    // qwen3:8b stands at index 1 and gets 11. The matched llama entry and the dropped duplicate
    // still take up indexes 0 and 2.
    std::vector<JelkAIDiscoveredLocalModel> found = {
        discovered("ollama", "llama3.2:3b", 2 * gib, matched),
        discovered("ollama", "qwen3:8b", 5 * gib),
        discovered("OLLAMA", "QWEN3:8B", 9), // same key as the one before: dropped
        discovered("lmstudio", "beta-model"),
    };
    // Ten more unknown models: the eleventh unknown one (index 10) reaches priority 20.
    for (int i = 0; i < 6; ++i) {
        // The fillers take indexes 4 to 9, so that alpha-model lands on index 10 and its priority
        // of 10 + 10 = 20 meets the band of installed catalog models.
        found.push_back(discovered("lmstudio", "filler-" + std::to_string(i)));
    }
    found.push_back(discovered("lmstudio", "alpha-model"));

    const auto rows = JelkUnifiedCatalogBuilder::buildRows(document({cloud, matched, byTag, notInstalled}), found,
                                                           JelkLanguage::en, 12 * gib);

    const auto& llama = rowWithId(rows, "llama3.2:3b");
    EXPECT_TRUE(llama.isInstalledLocally);
    EXPECT_EQ(llama.localSizeBytes, 2 * gib);
    // An installed catalog model gets 20 plus its sort order, here 20 + 5 = 25.
    EXPECT_EQ(llama.sortPriority, 25);
    // The 12 GB host is above the recommended 8 GB, hence comfortable.
    EXPECT_EQ(llama.ramFit, JelkAIRamFit::comfortable);
    // Counts by API model id, not by row id: a second row for the found model would carry a
    // different id, such as one with the provider in front, and a count of row ids would miss it.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.apiModelId == "llama3.2:3b"; }), 1);

    const auto& qwen = rowWithId(rows, "qwen-catalog");
    // Nothing in the found list names this catalog entry directly. Only its tag "Qwen3:8B" links
    // it to the reported "qwen3:8b", so the comparison must ignore case.
    EXPECT_TRUE(qwen.isInstalledLocally) << "found through its Ollama tag";
    EXPECT_EQ(qwen.sortPriority, 20);
    // No recommended size is given for this model, so 18 is derived as one and a half times the
    // minimum of 12.
    EXPECT_EQ(qwen.ramFit, JelkAIRamFit::tight) << "12 GB host against a minimum of 12 and 18 recommended";
    const auto& unmatchedQwen = rowWithId(rows, "ollama/qwen3:8b");
    EXPECT_EQ(unmatchedQwen.sortPriority, 11) << "the reported model keeps its own row";
    EXPECT_EQ(unmatchedQwen.vendor, "Ollama");
    EXPECT_EQ(unmatchedQwen.ollamaTag, "qwen3:8b");
    EXPECT_EQ(unmatchedQwen.summaryText, "Installed locally on this computer (ollama). 100% offline.");
    EXPECT_EQ(rowWithId(rows, "lmstudio/beta-model").vendor, "LM Studio");
    EXPECT_FALSE(rowWithId(rows, "lmstudio/beta-model").ollamaTag);

    const auto& gemma = rowWithId(rows, "gemma-big");
    EXPECT_FALSE(gemma.isInstalledLocally);
    // A local model that is not installed gets 200 plus its sort order, 200 + 1, while a cloud
    // model gets 100 plus its own, 100 + 2 = 102. Cloud rows therefore come before models the user
    // would first have to install.
    EXPECT_EQ(gemma.sortPriority, 201);
    EXPECT_EQ(gemma.ramFit, JelkAIRamFit::exceeds);
    EXPECT_EQ(rowWithId(rows, "openai/gpt-5-mini").sortPriority, 102);

    // Order: built-ins, unknown local models by index, then the installed band where the eleventh unknown model
    // (priority 20, "alpha-model (LM Studio)") sorts by name before "Model qwen-catalog" (20 + sort order 0), then
    // cloud and not-installed local models.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"quillmoss/quillmoss-auto", "quillmoss/quillmoss-agent-pro",
                                                   "quillmoss/quillmoss-doc-fast", "ollama/qwen3:8b",
                                                   "lmstudio/beta-model", "lmstudio/filler-0", "lmstudio/filler-1",
                                                   "lmstudio/filler-2", "lmstudio/filler-3", "lmstudio/filler-4",
                                                   "lmstudio/filler-5", "lmstudio/alpha-model", "qwen-catalog",
                                                   "llama3.2:3b", "openai/gpt-5-mini", "gemma-big"}));
}

TEST(JelkUnifiedModelRows, EqualPrioritiesSortByNameIgnoringCaseAndOtherwiseKeepTheirOrder) {
    // The four models share one priority, so only the name decides. A comparison by character code
    // would put "Beta" before "alpha" and "SAME" before "Same"; the expected order a, b, s1, s2
    // rules out both. The two equal names must stay in catalog order, which needs a stable sort.
    auto beta = model("b", "openai", "cloud");
    beta.displayName = "Beta";
    auto alpha = model("a", "openai", "cloud");
    alpha.displayName = "alpha";
    auto same1 = model("s1", "openai", "cloud");
    same1.displayName = "Same";
    auto same2 = model("s2", "openai", "cloud");
    same2.displayName = "SAME";
    const auto rows =
        JelkUnifiedCatalogBuilder::buildRows(document({beta, same1, alpha, same2}), {}, JelkLanguage::en, 8 * gib);
    const auto order = ids(rows);
    // Skips the three built-in rows, which come first whatever the catalog holds.
    EXPECT_EQ(std::vector<std::string>(order.begin() + 3, order.end()),
              (std::vector<std::string>{"a", "b", "s1", "s2"}));
}

TEST(JelkUnifiedModelRows, CategoryAndSearchMatching) {
    const auto rows =
        JelkUnifiedCatalogBuilder::buildRows(document({model("openai/gpt-5-mini", "openai", "cloud")}),
                                             {discovered("ollama", "llama3.2", 1)}, JelkLanguage::en, 16 * gib);
    const auto& agent = rowWithId(rows, "quillmoss/quillmoss-agent-pro");
    const auto& doc = rowWithId(rows, "quillmoss/quillmoss-doc-fast");
    const auto& local = rowWithId(rows, "ollama/llama3.2");
    const auto& cloud = rowWithId(rows, "openai/gpt-5-mini");
    struct Case {
        // A reference into rows, so the vector must stay alive and unchanged while the cases are
        // used.
        const JelkUnifiedModelRowItem& row;
        JelkAIModelFilterCategory category;
        std::string query;
        bool matches;
    };
    // A row matches only if both the category and the query accept it. The query is trimmed and
    // compared without regard to case, so " AGENT " finds the agent row, and a query of nothing
    // but blanks filters nothing. The text may be found in the vendor, the provider id, a tag or
    // the summary as well as in the name.
    const std::vector<Case> cases = {
        {local, JelkAIModelFilterCategory::cloud, "", false},
        {local, JelkAIModelFilterCategory::installed, "LLAMA", true},
        {local, JelkAIModelFilterCategory::local, "ollama", true}, // vendor and provider id
        {cloud, JelkAIModelFilterCategory::local, "", false},
        {agent, JelkAIModelFilterCategory::quillmoss, " AGENT ", true},
        {agent, JelkAIModelFilterCategory::all, " \t\n", true},
        {doc, JelkAIModelFilterCategory::all, "cheap", true}, // a tag
        {doc, JelkAIModelFilterCategory::reasoning, "", false},
        {doc, JelkAIModelFilterCategory::vision, "translations", true}, // the summary
        {doc, JelkAIModelFilterCategory::all, "gpt", false},
        {cloud, JelkAIModelFilterCategory::all, "family", true}, // the family joins the tags
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.id + " " + rawValue(c.category) + " '" + c.query + "'");
        EXPECT_EQ(jelkRowMatches(c.row, c.category, c.query), c.matches);
    }
}

TEST(JelkUnifiedModelRows, CategoriesReadFromExactRawValuesAndHaveTitles) {
    // The count is fixed on purpose: a new category fails here until someone has looked at its raw
    // value and title. The loop then checks that each raw value leads back to its own category.
    EXPECT_EQ(allCases<JelkAIModelFilterCategory>().size(), 7u);
    for (const auto category : allCases<JelkAIModelFilterCategory>()) {
        EXPECT_EQ(fromRawValue<JelkAIModelFilterCategory>(rawValue(category)), category);
    }
    // Differs from a category's raw value only in its capital letter. An unknown value gives an
    // empty result, not a default category.
    EXPECT_EQ(fromRawValue<JelkAIModelFilterCategory>("Cloud"), std::nullopt);
    EXPECT_EQ(jelkAIModelFilterTitle(JelkAIModelFilterCategory::quillmoss, JelkLanguage::tr), "Quillmoss");
    EXPECT_EQ(jelkAIModelFilterTitle(JelkAIModelFilterCategory::installed, JelkLanguage::tr), "Yüklü");
    EXPECT_EQ(jelkAIModelFilterTitle(JelkAIModelFilterCategory::reasoning, JelkLanguage::en), "Reasoning");
}
