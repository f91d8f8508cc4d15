#include "CatalogFixtures.h"
#include "CatalogTestServer.h"
#include "JelkKit/Cloud/JelkAIModelRegistry.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"
#include "TestSupport/TemporaryHome.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace CatalogFixtures;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    // A marker text instead of an empty one keeps an unreadable file from passing as an empty file
    // in a comparison.
    return JelkFileIO::readFile(path).value_or("<missing>");
}

// The ASSERT leaves only this helper, not the calling test. The cache is seeded right after its
// folder is removed, so the write itself has to create missing parent folders.
void writeText(const fs::path& path, const std::string& text) {
    ASSERT_FALSE(JelkFileIO::writeAtomically(path, text));
}

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no fixed order, so the names are sorted before tests compare
    // them.
    std::sort(names.begin(), names.end());
    return names;
}

// A session that records what the registry asks to send and never touches the network.
class RecordingSession : public JelkHttpClient {
public:
    mutable std::vector<std::string> urls;
    JelkHttpResponse send(const JelkHttpRequest& request) const override {
        // Recorded before the throw, so the list tells whether a request was attempted even though
        // each one fails.
        urls.push_back(request.url);
        throw JelkHttpError::make(JelkHttpError::Case::cannotConnect);
    }
};

class JelkAIModelRegistryTests : public ::testing::Test {
protected:
    // Removes settings the machine may carry, because a proxy or a catalog address from the
    // environment could change where requests go.
    void SetUp() override {
        TestSupport::clearProxyEnvironment();
        ::unsetenv("QUILLMOSS_AI_MODELS_URL");
        cache_ = home_.dataHome() / "Quillmoss" / "AI";
        server_.reply("/models.json", {200, catalogBody("remote-1"), "\"e1\"", {}});
    }
    // The path is static and shared by all registries in the process, so a test that points it at
    // a missing file must not pass that on to the next test.
    void TearDown() override { JelkAIModelRegistry::setBundledCatalogPath(std::nullopt); }

    // The null session leaves the registry to its own HTTP client, so requests really reach the
    // scripted server. Each call returns a registry with nothing in memory, which must read the
    // cache folder again.
    std::unique_ptr<JelkAIModelRegistry> registry(std::optional<std::string> address = std::nullopt) {
        return std::make_unique<JelkAIModelRegistry>(cache_, address ? address : server_.url("/models.json"), nullptr,
                                                     clock_.function());
    }
    // "models.json" with the given catalog and, when given, "sync-meta.json".
    void seedCache(const std::string& catalogVersion, std::optional<JelkAIModelSyncMeta> meta = std::nullopt) {
        writeText(cache_ / "models.json", catalogBody(catalogVersion));
        if (meta) {
            writeText(cache_ / "sync-meta.json", json(*meta).dump());
        }
    }
    JelkAIModelSyncMeta checkedRecord(std::string etag, std::string checkedAt) {
        // The old address differs from the test server's on purpose, so a comparison shows whether
        // an update rewrote it. The sync time and the check time start out equal.
        return {etag, checkedAt, checkedAt, "https://old.example/models.json", "cached-1", JelkAICatalogOrigin::remote};
    }
    // Makes the default catalog missing, so that the fallback is the built-in empty catalog.
    void withoutDefaultCatalog() { JelkAIModelRegistry::setBundledCatalogPath(home_.home() / "no-such.json"); }

    TestSupport::TemporaryHome home_;
    // A registry receives this path when it is made, so a test that moves the folder has to do so
    // before calling registry().
    fs::path cache_;
    ScriptedServer server_;
    TestClock clock_;
};

// A missing default catalog is replaced by an empty one without an error, so a normal return
// proves little; the lists themselves have to be checked.
TEST_F(JelkAIModelRegistryTests, defaultCatalogBuiltIntoTheKitDecodes) {
    const auto document = JelkAIModelRegistry::loadBundledFallback();
    EXPECT_FALSE(document.models.empty());
    EXPECT_FALSE(document.providers.empty());
    for (const auto& model : document.models) {
        SCOPED_TRACE(model.id);
        EXPECT_TRUE(document.provider(model.providerId)) << "every model names a provider of the catalog";
    }
}

TEST_F(JelkAIModelRegistryTests, withoutCacheOrDefaultCatalogTheEmptyCatalogServes) {
    withoutDefaultCatalog();
    auto subject = registry();
    const auto current = subject->loadCurrent();
    EXPECT_EQ(current.document.catalogVersion, "fallback");
    EXPECT_EQ(current.document.schemaVersion, 1);
    EXPECT_EQ(current.document.ttlSeconds, 21600);
    EXPECT_EQ(current.document.source, JelkAIModelRegistry::defaultCatalogURL);
    EXPECT_TRUE(current.document.models.empty());
    EXPECT_TRUE(jelkParseISO8601(current.document.updatedAt));
    // The record already names the address that would be asked, but has no tag and no times
    // because nothing has been fetched or checked.
    EXPECT_EQ(current.meta, (JelkAIModelSyncMeta{std::nullopt, std::nullopt, std::nullopt, server_.url("/models.json"),
                                                 "fallback", JelkAICatalogOrigin::bundled}));
    EXPECT_FALSE(fs::exists(cache_)) << "reading creates nothing";
}

// A stored record is used only when it is an object with a known origin and a source address.
// Other values may be null or missing, and the check time is not examined on reading: "x" is
// accepted as it stands.
TEST_F(JelkAIModelRegistryTests, cachedCatalogComesWithItsStoredRecordOrANewOne) {
    // The record made up when no usable one is stored: it takes its version from the cached
    // catalog and has no tag, so the next download cannot be answered by a 304 for an unknown
    // state.
    const JelkAIModelSyncMeta localCacheRecord{std::nullopt, std::nullopt,
                                               std::nullopt, server_.url("/models.json"),
                                               "cached-1",   JelkAICatalogOrigin::localCache};
    struct Case {
        const char* name;
        std::optional<std::string> metaFile;
        JelkAIModelSyncMeta expected;
    };
    const std::vector<Case> cases = {
        {"no record file", std::nullopt, localCacheRecord},
        {"record with a null entity tag",
         R"({"etag": null, "origin": "remote", "sourceUrl": "https:\/\/a.example\/m.json", "lastCheckedAt": "x"})",
         {std::nullopt, std::nullopt, "x", "https://a.example/m.json", std::nullopt, JelkAICatalogOrigin::remote}},
        {"unknown origin", R"({"origin": "cloud", "sourceUrl": "https://a.example"})", localCacheRecord},
        {"no source address", R"({"origin": "remote"})", localCacheRecord},
        {"not an object", R"(["origin", "remote"])", localCacheRecord},
        {"not JSON", "origin=remote", localCacheRecord},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clears the record file of the previous row, which the row without one would otherwise
        // pick up.
        fs::remove_all(cache_);
        seedCache("cached-1");
        if (testCase.metaFile) {
            writeText(cache_ / "sync-meta.json", *testCase.metaFile);
        }
        auto subject = registry();
        const auto current = subject->loadCurrent();
        EXPECT_EQ(current.document.catalogVersion, "cached-1");
        EXPECT_EQ(current.meta, testCase.expected);
        if (testCase.metaFile) {
            EXPECT_EQ(readText(cache_ / "sync-meta.json"), *testCase.metaFile) << "a bad record is left alone";
        }
    }
}

TEST_F(JelkAIModelRegistryTests, cachedCatalogWithoutModelsIsPassedOverForTheDefaultCatalog) {
    writeText(cache_ / "models.json", documentJSON({}, "empty-1").dump());
    writeText(cache_ / "sync-meta.json", json(checkedRecord("e0", clock_.nowText())).dump());
    auto subject = registry();
    const auto current = subject->loadCurrent();
    EXPECT_EQ(current.document, JelkAIModelRegistry::loadBundledFallback());
    EXPECT_EQ(current.meta.origin, JelkAICatalogOrigin::bundled);
    // Keeping the tag would let the service answer 304 and so confirm a catalog that is not the
    // one being served.
    EXPECT_FALSE(current.meta.etag) << "the stored record is dropped with the catalog it described";
    EXPECT_TRUE(fs::exists(cache_ / "models.json"));

    // Memory answers from now on, whatever the files do.
    fs::remove_all(cache_);
    EXPECT_EQ(subject->loadCurrent().meta, current.meta);
}

TEST_F(JelkAIModelRegistryTests, newCatalogIsStoredByteForByteWithASortedRecord) {
    // None of these folders exists yet, so the registry has to create the whole chain before it
    // can store anything.
    cache_ = home_.home() / "deep" / "er" / "AI";
    // The leading blanks, the indentation and the trailing newlines would be lost if the registry
    // wrote its decoded document back instead of the bytes it received.
    const std::string body = "  " + documentJSON({modelJSON("m")}, "remote-1").dump(4) + "\n\n";
    server_.reply("/models.json", {200, body, "\"e1\"", 300ms});
    auto subject = registry();

    const auto result = subject->syncIfNeeded(false);
    EXPECT_TRUE(result.updated);
    EXPECT_EQ(result.document.catalogVersion, "remote-1");
    EXPECT_EQ(result.meta, (JelkAIModelSyncMeta{"\"e1\"", clock_.nowText(), clock_.nowText(),
                                                server_.url("/models.json"), "remote-1", JelkAICatalogOrigin::remote}));
    EXPECT_EQ(readText(cache_ / "models.json"), body);
    const std::string metaText = readText(cache_ / "sync-meta.json");
    EXPECT_EQ(json::parse(metaText).get<JelkAIModelSyncMeta>(), result.meta);
    // Positions that rise in alphabetical order of the keys show that the record file is written
    // with sorted keys.
    std::vector<std::size_t> positions;
    for (const char* key : {"catalogVersion", "etag", "lastCheckedAt", "lastSyncedAt", "origin", "sourceUrl"}) {
        positions.push_back(metaText.find(std::string("\"") + key + "\""));
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << metaText;
    // A key that is not found gives npos, the largest value, so a list made only of npos would
    // count as sorted. This rules that case out.
    EXPECT_NE(positions.front(), std::string::npos);

    // A second catalog replaces the first and leaves no temporary file behind.
    server_.reply("/models.json", {200, catalogBody("remote-2"), "\"e2\"", {}});
    // Forced, because the clock has not moved since the first check and an unforced update would
    // not ask.
    EXPECT_TRUE(subject->syncIfNeeded(true).updated);
    EXPECT_EQ(readText(cache_ / "models.json"), catalogBody("remote-2"));
    EXPECT_EQ(folderEntries(cache_), (std::vector<std::string>{"models.json", "sync-meta.json"}));

    // A record with only its two required values is written with exactly those keys.
    const json minimal = JelkAIModelSyncMeta{std::nullopt,        std::nullopt, std::nullopt,
                                             "https://a.example", std::nullopt, JelkAICatalogOrigin::bundled};
    EXPECT_EQ(minimal, (json{{"origin", "bundled"}, {"sourceUrl", "https://a.example"}}));
}

TEST_F(JelkAIModelRegistryTests, cacheFolderThatCannotBeMadeIsIgnored) {
    fs::create_directories(cache_.parent_path());
    // With a file where the folder belongs, writes below it cannot succeed. The update must still
    // count and be served from memory, and the file must be left in place.
    writeText(cache_, "a plain file where the folder belongs");
    auto subject = registry();
    const auto result = subject->syncIfNeeded(false);
    EXPECT_TRUE(result.updated);
    EXPECT_EQ(subject->loadCurrent().document.catalogVersion, "remote-1");
    EXPECT_TRUE(fs::is_regular_file(cache_));
}

// The wait is the catalog's time-to-live but never under 300 seconds. A value of 60, 0 or -5
// therefore acts like 300, while 21600 is used as given.
TEST_F(JelkAIModelRegistryTests, unforcedUpdateWaitsForTheTimeToLive) {
    struct Case {
        std::int64_t ttlSeconds;
        std::chrono::seconds sinceCheck;
        bool asks;
    };
    const std::vector<Case> cases = {
        {60, 299s, false},
        {60, 300s, true},
        {0, 299s, false},
        {-5, 300s, true},
        {21600, 21599s, false},
        {21600, 21600s, true},
        // A check time in the future counts as fresh only within the time-to-live: a clock that ran ahead must not
        // stop refreshing.
        {21600, -60s, false},
        {21600, -21600s, false},
        {21600, -21601s, true},
        {60, -301s, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.ttlSeconds) + " s catalog, " +
                     std::to_string(testCase.sinceCheck.count()) + " s after its check");
        fs::remove_all(cache_);
        server_.reply("/models.json", {200, catalogBody("remote-1", testCase.ttlSeconds), "\"e1\"", {}});
        auto subject = registry();
        // The server keeps counting across rows, so each row works with the difference.
        const auto before = server_.requestCount();
        ASSERT_TRUE(subject->syncIfNeeded(false).updated);
        ASSERT_FALSE(server_.requests().back().header("If-None-Match")) << "a cache without record sends no tag";

        // The clock is not set back between rows. That does no harm, because each row's first
        // update records its check time from the clock as it stands, and only the distance from
        // there matters.
        clock_.advance(testCase.sinceCheck);
        subject->syncIfNeeded(false);
        // The first update always asks, so one request means the second was held back and two mean
        // it went out.
        EXPECT_EQ(server_.requestCount() - before, testCase.asks ? 2u : 1u);
        if (testCase.asks) {
            EXPECT_EQ(server_.requests().back().header("If-None-Match"), "\"e1\"");
        }
    }
}

TEST_F(JelkAIModelRegistryTests, notModifiedMovesOnlyTheCheckTime) {
    // The origin is set to the local cache on purpose: if a 304 were treated like a fresh
    // download, the origin would turn into remote and the comparison would show it.
    const JelkAIModelSyncMeta stored{
        "\"e1\"",   "2026-12-01T00:00:00Z",         "2026-12-01T00:00:00Z", "https://old.example/models.json",
        "cached-1", JelkAICatalogOrigin::localCache};
    seedCache("cached-1", stored);
    server_.reply("/models.json", {304, "", std::nullopt, {}});
    auto subject = registry();

    const auto result = subject->syncIfNeeded(false);
    EXPECT_EQ(server_.requests().back().header("If-None-Match"), "\"e1\"");
    EXPECT_FALSE(result.updated);
    EXPECT_EQ(result.document.catalogVersion, "cached-1");
    // Two values move: the check time, and the source address, which becomes the one just asked.
    // The tag, the sync time, the version and the origin stay, since no new catalog arrived.
    JelkAIModelSyncMeta expected = stored;
    expected.lastCheckedAt = clock_.nowText();
    expected.sourceUrl = server_.url("/models.json");
    EXPECT_EQ(result.meta, expected);
    EXPECT_EQ(json::parse(readText(cache_ / "sync-meta.json")).get<JelkAIModelSyncMeta>(), expected)
        << "the record is written with the origin it had";
    EXPECT_EQ(readText(cache_ / "models.json"), catalogBody("cached-1"));
    EXPECT_EQ(subject->loadCurrent().meta, expected);
}

TEST_F(JelkAIModelRegistryTests, entityTagIsSentOnlyWhenUnforcedAndNotEmpty) {
    seedCache("cached-1", checkedRecord("\"e1\"", "2026-12-01T00:00:00Z"));
    auto subject = registry();

    // Forced: no tag, and an answer without ETag keeps the tag of the record.
    server_.reply("/models.json", {200, catalogBody("remote-1"), std::nullopt, {}});
    const auto forced = subject->syncIfNeeded(true);
    EXPECT_FALSE(server_.requests().back().header("If-None-Match"));
    EXPECT_TRUE(forced.updated);
    EXPECT_EQ(forced.meta.etag, "\"e1\"");

    // An empty tag from the service is kept as given, and never sent back.
    server_.reply("/models.json", {200, catalogBody("remote-2"), "", {}});
    EXPECT_EQ(subject->syncIfNeeded(true).meta.etag, "");
    // Moves past the time-to-live, so that the unforced update, the only kind that may send a tag,
    // really asks.
    clock_.advance(21600s);
    subject->syncIfNeeded(false);
    // Two forced requests and one unforced make three. Without this count the header checks below
    // might be looking at the second forced request.
    EXPECT_EQ(server_.requestCount(), 3u);
    EXPECT_FALSE(server_.requests().back().header("If-None-Match"));
    EXPECT_EQ(server_.requests().back().header("Accept"), "application/json");
    EXPECT_EQ(server_.requests().back().header("User-Agent"), "JelkKit-AICatalog/1.0");
}

TEST_F(JelkAIModelRegistryTests, refusedAnswersLeaveCatalogRecordAndFilesAsTheyWere) {
    struct Case {
        const char* name;
        Reply reply;
    };
    // The 503 row carries a valid catalog and a new tag, so it passes only if the status is judged
    // before the body is used.
    const std::vector<Case> cases = {
        {"server error", {503, catalogBody("remote-1"), "\"e9\"", {}}},
        {"not found", {404, "", std::nullopt, {}}},
        {"catalog without models", {200, documentJSON({}, "remote-1").dump(), "\"e9\"", {}}},
        {"body not a catalog", {200, "<html>maintenance</html>", "\"e9\"", {}}},
        {"catalog missing a key",
         {200,
          [] {
              // The body stays well-formed JSON with a model in it and lacks one required key, so
              // only the decoding of the document can refuse it.
              auto document = json::parse(catalogBody("remote-1"));
              document.erase("source");
              return document.dump();
          }(),
          "\"e9\"",
          {}}},
    };
    const auto stored = checkedRecord("\"e1\"", "2026-12-01T00:00:00Z");
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove_all(cache_);
        seedCache("cached-1", stored);
        const std::string metaBefore = readText(cache_ / "sync-meta.json");
        server_.reply("/models.json", testCase.reply);
        auto subject = registry();
        const auto before = server_.requestCount();

        const auto result = subject->syncIfNeeded(false);
        EXPECT_FALSE(result.updated);
        EXPECT_EQ(result.document.catalogVersion, "cached-1");
        // The tag must still be the old one. Taking the tag of a refused answer would make the
        // next request claim a catalog that was never accepted.
        EXPECT_EQ(result.meta, stored);
        EXPECT_EQ(readText(cache_ / "sync-meta.json"), metaBefore);
        EXPECT_EQ(readText(cache_ / "models.json"), catalogBody("cached-1"));
        // The check time did not move, so the next unforced update asks again.
        subject->syncIfNeeded(false);
        EXPECT_EQ(server_.requestCount() - before, 2u);
    }
}

TEST_F(JelkAIModelRegistryTests, failedDownloadFallsBackToCacheThenToTheDefaultCatalog) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(TestSupport::refusedLoopbackPort()) + "/m.json";
    // No record is seeded, so the record is made on loading and carries the local cache origin
    // that is checked below.
    seedCache("cached-1");
    auto cached = registry(refused);
    EXPECT_FALSE(cached->syncIfNeeded(true).updated);
    EXPECT_EQ(cached->loadCurrent().document.catalogVersion, "cached-1");
    EXPECT_EQ(cached->loadCurrent().meta.origin, JelkAICatalogOrigin::localCache);

    fs::remove_all(cache_);
    auto uncached = registry(refused);
    const auto result = uncached->syncIfNeeded(true);
    EXPECT_FALSE(result.updated);
    EXPECT_EQ(result.document, JelkAIModelRegistry::loadBundledFallback());
    EXPECT_EQ(result.meta.origin, JelkAICatalogOrigin::bundled);
    // A failed download stores nothing: the default catalog is served but never copied into the
    // cache.
    EXPECT_FALSE(fs::exists(cache_));
}

// Catalog and record are two files, so the order of writing matters. If the record came first and
// the catalog then failed, a later start would pair the old catalog with the new tag.
TEST_F(JelkAIModelRegistryTests, recordIsWrittenOnlyAfterTheCatalogItDescribes) {
    // "models.json" cannot be replaced (a folder stands in its place), while "sync-meta.json" could be.
    fs::create_directories(cache_ / "models.json" / "blocker");
    writeText(cache_ / "sync-meta.json", json(checkedRecord("\"old\"", "2026-12-01T00:00:00Z")).dump());
    const std::string metaBefore = readText(cache_ / "sync-meta.json");
    server_.reply("/models.json", {200, catalogBody("remote-2"), "\"new\"", {}});
    auto subject = registry();

    const auto taken = subject->syncIfNeeded(false);
    EXPECT_TRUE(taken.updated) << "the catalog is served from memory all the same";
    EXPECT_EQ(taken.meta.etag, "\"new\"");
    EXPECT_EQ(readText(cache_ / "sync-meta.json"), metaBefore)
        << "a record naming the new tag would pin the old catalog behind a 304";

    // The service confirms the new tag: memory moves on, the disk still describes the old catalog.
    server_.reply("/models.json", {304, "", std::nullopt, {}});
    clock_.advance(21600s);
    const auto confirmed = subject->syncIfNeeded(false);
    EXPECT_EQ(server_.requests().back().header("If-None-Match"), "\"new\"");
    EXPECT_EQ(confirmed.meta.lastCheckedAt, clock_.nowText());
    // Although a 304 normally rewrites the record, the registry has to remember that the catalog
    // in memory never reached the disk and skip the write here as well.
    EXPECT_EQ(readText(cache_ / "sync-meta.json"), metaBefore);

    // Once the catalog can be written, both files follow.
    fs::remove_all(cache_ / "models.json");
    server_.reply("/models.json", {200, catalogBody("remote-3"), "\"newer\"", {}});
    // Forced, since the last check has only just been recorded. The record may be written again
    // because its catalog was stored in the same update.
    const auto stored = subject->syncIfNeeded(true);
    EXPECT_EQ(readText(cache_ / "models.json"), catalogBody("remote-3"));
    EXPECT_EQ(json::parse(readText(cache_ / "sync-meta.json")).get<JelkAIModelSyncMeta>(), stored.meta);
}

TEST_F(JelkAIModelRegistryTests, catalogIsFetchedOnlyOverHttpsOrFromLoopback) {
    struct Case {
        std::string address;
        bool sent;
    };
    // Plain HTTP is allowed only for loopback, in both its IPv4 and IPv6 forms, while HTTPS may go
    // to a remote host. Other schemes are refused even on loopback, and a text that is no address
    // sends nothing.
    const std::vector<Case> cases = {
        {"http://192.0.2.10/api/v1/ai/models.json", false},
        {"http://catalog.example/models.json", false},
        {"https://192.0.2.10/api/v1/ai/models.json", true},
        {"http://127.0.0.1:9/models.json", true},
        {"http://[::1]:9/models.json", true},
        {"ftp://127.0.0.1/models.json", false},
        {"not an address", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.address);
        auto session = std::make_shared<RecordingSession>();
        JelkAIModelRegistry subject(cache_, testCase.address, session, clock_.function());
        const auto result = subject.syncIfNeeded(true);
        // The session fails each request, so no row can report an update. The number of recorded
        // addresses is what separates a refused address from one that was tried.
        EXPECT_FALSE(result.updated);
        EXPECT_EQ(session->urls.size(), testCase.sent ? 1u : 0u);
    }
}

// The sources are tried in order: override, environment, user default, built-in address. Each is
// trimmed first and passed over when nothing is left, so an override of blanks falls through to
// the environment.
TEST_F(JelkAIModelRegistryTests, catalogAddressResolvesOverrideThenEnvironmentThenUserDefault) {
    struct Case {
        const char* name;
        std::optional<std::string> override;
        std::optional<std::string> environment;
        std::optional<std::string> userDefault;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::string(JelkAIModelRegistry::defaultCatalogURL)},
        {"override trimmed", "  https://o.example/m.json \n", "https://e.example", std::nullopt,
         "https://o.example/m.json"},
        {"blank override", " \t ", "https://e.example/m.json", "https://d.example/m.json", "https://e.example/m.json"},
        {"environment before user default", std::nullopt, "https://e.example/m.json", "https://d.example/m.json",
         "https://e.example/m.json"},
        {"blank environment", std::nullopt, "  ", " https://d.example/m.json ", "https://d.example/m.json"},
        {"all blank", "", " ", "\n", std::string(JelkAIModelRegistry::defaultCatalogURL)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Both settings are either set or cleared for each row, because they outlive the row and
        // would decide the result of the next.
        if (testCase.environment) {
            ::setenv("QUILLMOSS_AI_MODELS_URL", testCase.environment->c_str(), 1);
        } else {
            ::unsetenv("QUILLMOSS_AI_MODELS_URL");
        }
        if (testCase.userDefault) {
            ASSERT_TRUE(JelkUserDefaults::standard().set("com.quillmoss.aiModelsURL", *testCase.userDefault));
        } else {
            JelkUserDefaults::standard().remove("com.quillmoss.aiModelsURL");
        }
        EXPECT_EQ(JelkAIModelRegistry::resolvedCatalogURL(testCase.override), testCase.expected);
    }
    ::unsetenv("QUILLMOSS_AI_MODELS_URL");
}

// Local discovery

TEST_F(JelkAIModelRegistryTests, discoveryListsLocalModelsMatchedAgainstTheCatalog) {
    // The catalog entry carries the "ollama/" prefix while the server lists the bare name, so the
    // match has to try the prefixed form too.
    json prefixed = modelJSON("ollama/llama3.2:3b");
    prefixed["displayName"] = "Llama 3.2 3B";
    json aliased = modelJSON("qwen-entry");
    aliased["displayName"] = "Qwen 2.5 7B";
    // The alias differs from the listed name in letter case only, which must not prevent the
    // match.
    aliased["aliases"] = {"QWEN2.5:7B"};
    writeText(cache_ / "models.json", documentJSON({prefixed, aliased}).dump());

    ScriptedServer local;
    // Covers odd values within one list: a size of 2.5 is cut to 2, a size given as text is
    // dropped while the model stays, and elements whose name is empty, missing or not text are
    // skipped.
    local.reply("/api/tags", {200,
                              R"({"models": [
        {"name": "llama3.2:3b", "size": 2.5},
        {"name": "qwen2.5:7b", "size": "123"},
        {"name": ""}, {"size": 5}, {"name": 7},
        {"name": "mystery", "size": 4000000000, "details": {}}]})",
                              std::nullopt,
                              {}});
    local.reply("/v1/models", {200,
                               R"({"object": "list", "data": [{"id": "qwen2.5:7b"}, {"id": "local-only"},
        {"id": null}]})",
                               std::nullopt,
                               {}});
    auto subject = registry();

    // Both base addresses end in a slash. The paths checked at the end show that it is not doubled
    // when the rest is added.
    const auto found = subject->discoverLocalModels(local.url("/"), local.url("/v1/"));
    const auto catalog = subject->loadCurrent().document;
    // Ids join the server kind and the listed name, so the same model offered by both servers
    // appears twice. A catalog match supplies the display name; without one, the listed name is
    // shown with the server's name in brackets.
    const std::vector<JelkAIDiscoveredLocalModel> expected = {
        {"ollama/llama3.2:3b", "ollama", "llama3.2:3b", "Llama 3.2 3B", 2, catalog.models[0]},
        {"ollama/qwen2.5:7b", "ollama", "qwen2.5:7b", "Qwen 2.5 7B", std::nullopt, catalog.models[1]},
        {"ollama/mystery", "ollama", "mystery", "mystery (Ollama)", 4000000000, std::nullopt},
        {"lmstudio/qwen2.5:7b", "lmstudio", "qwen2.5:7b", "Qwen 2.5 7B", std::nullopt, catalog.models[1]},
        {"lmstudio/local-only", "lmstudio", "local-only", "local-only (LM Studio)", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(found, expected);
    std::vector<std::string> paths;
    for (const auto& request : local.requests()) {
        paths.push_back(request.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/tags", "/v1/models"}));
}

TEST_F(JelkAIModelRegistryTests, discoveryKeepsOneServersModelsWhenTheOtherFails) {
    const Reply ollamaGood{200, R"({"models": [{"name": "a"}]})", std::nullopt, {}};
    const Reply lmStudioGood{200, R"({"data": [{"id": "b"}]})", std::nullopt, {}};
    struct Case {
        const char* name;
        Reply ollama;
        Reply lmStudio;
        std::vector<std::string> ids;
    };
    // An element that is not an object spoils the whole list of that server, unlike an object with
    // an unusable name, which is only skipped. In either case the other server's list is
    // unaffected.
    const std::vector<Case> cases = {
        {"both answer", ollamaGood, lmStudioGood, {"ollama/a", "lmstudio/b"}},
        {"one element not an object",
         {200, R"({"models": [{"name": "a"}, "b"]})", {}, {}},
         lmStudioGood,
         {"lmstudio/b"}},
        {"list under another key", {200, R"({"data": [{"name": "a"}]})", {}, {}}, lmStudioGood, {"lmstudio/b"}},
        {"top level not an object", {200, R"([{"name": "a"}])", {}, {}}, lmStudioGood, {"lmstudio/b"}},
        {"not JSON", {200, "ollama is running", {}, {}}, lmStudioGood, {"lmstudio/b"}},
        {"unauthorized", ollamaGood, {401, R"({"data": [{"id": "b"}]})", {}, {}}, {"ollama/a"}},
        {"both down", {503, "", {}, {}}, {404, "", {}, {}}, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScriptedServer local;
        local.reply("/api/tags", testCase.ollama);
        local.reply("/v1/models", testCase.lmStudio);
        auto subject = registry();
        std::vector<std::string> ids;
        for (const auto& model : subject->discoverLocalModels(local.url(), local.url("/v1"))) {
            ids.push_back(model.id);
        }
        EXPECT_EQ(ids, testCase.ids);
    }

    auto subject = registry();
    const std::string refused = "http://127.0.0.1:" + std::to_string(TestSupport::refusedLoopbackPort());
    EXPECT_TRUE(subject->discoverLocalModels(refused, refused + "/v1").empty());
    // Addresses that cannot be used also give an empty list instead of an exception.
    EXPECT_TRUE(subject->discoverLocalModels("not an address", "").empty());
}

// A session that records the time limits of what the registry sends and answers each request as timed out.
class LimitRecordingSession : public JelkHttpClient {
public:
    mutable std::vector<std::pair<std::chrono::seconds, std::optional<std::chrono::milliseconds>>> limits;
    JelkHttpResponse send(const JelkHttpRequest& request) const override {
        // Both limits are kept: the idle one bounds silence, while the total one also stops a
        // server that keeps sending a little at a time.
        limits.emplace_back(request.idleTimeout, request.totalTimeout);
        throw JelkHttpError::make(JelkHttpError::Case::timedOut);
    }
};

// A session whose requests wait until the test releases them (or 30 s pass), and that tells when one has begun and
// whether one has ended.
class HeldSession : public JelkHttpClient {
public:
    JelkHttpResponse send(const JelkHttpRequest&) const override {
        std::unique_lock lock(mutex_);
        ++begun_;
        changed_.notify_all();
        // Waiting gives up the mutex, so the test thread can enter the other methods meanwhile.
        // The condition also covers a release that came before the wait, which lets the second
        // probe pass at once.
        changed_.wait_for(lock, 30s, [this] { return released_; });
        ++ended_;
        throw JelkHttpError::make(JelkHttpError::Case::timedOut);
    }
    bool waitUntilBegun() {
        std::unique_lock lock(mutex_);
        // The 30 s limit turns a probe that never starts into a failed assertion instead of a test
        // that hangs.
        return changed_.wait_for(lock, 30s, [this] { return begun_ > 0; });
    }
    int ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        // Wakes all waiters, because the held request and the test thread wait on the same
        // condition variable for different conditions.
        changed_.notify_all();
    }

private:
    // The state is mutable because send() is const but has to lock, count and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int begun_ = 0;
    mutable int ended_ = 0;
    bool released_ = false;
};

TEST_F(JelkAIModelRegistryTests, silentLocalServersAreGivenUpWithinTheProbeLimit) {
    const auto session = std::make_shared<LimitRecordingSession>();
    JelkAIModelRegistry subject(cache_, server_.url("/models.json"), session, clock_.function());
    // Loads the catalog first, so that the requests recorded afterwards are the two probes alone.
    subject.loadCurrent();
    EXPECT_TRUE(subject.discoverLocalModels("http://127.0.0.1:9", "http://127.0.0.1:9/v1").empty());
    // Each probe is bounded by the probe's own limit, far below the catalog download's.
    ASSERT_EQ(session->limits.size(), 2u);
    for (const auto& [idle, total] : session->limits) {
        EXPECT_EQ(total, JelkAIModelRegistry::localProbeTimeout);
        EXPECT_LE(idle, std::chrono::seconds(2));
    }
    // Even when both servers stay silent one after the other, discovery takes less time than a
    // single catalog download may.
    static_assert(2 * JelkAIModelRegistry::localProbeTimeout < JelkAIModelRegistry::catalogRequestTimeout);
}

TEST_F(JelkAIModelRegistryTests, discoveryDoesNotHoldTheRegistryWhileAServerIsSilent) {
    const auto session = std::make_shared<HeldSession>();
    JelkAIModelRegistry subject(cache_, server_.url("/models.json"), session, clock_.function());
    subject.loadCurrent();
    // The probe blocks inside send() until it is released, so it needs its own thread while the
    // test uses the registry from this one.
    std::thread probing([&] { subject.discoverLocalModels("http://127.0.0.1:9", "http://127.0.0.1:9"); });
    ASSERT_TRUE(session->waitUntilBegun());
    subject.loadCurrent();
    // If discovery held the registry's lock, the load above would return only after the held
    // request had run out its 30 s, and the count would no longer be 0.
    EXPECT_EQ(session->ended(), 0) << "loading the catalog waited for the probe of a silent server";
    // Has to come before the join, which would otherwise wait for the held requests to time out.
    session->release();
    probing.join();
}

// A session that ignores the request's cap and hands back whatever body it was given.
class UncappedSession : public JelkHttpClient {
public:
    explicit UncappedSession(std::string body) : body_(std::move(body)) {}
    JelkHttpResponse send(const JelkHttpRequest&) const override {
        JelkHttpResponse response;
        response.statusCode = 200;
        response.body = body_;
        return response;
    }

private:
    std::string body_;
};

// A well-formed catalog of `version` padded with an unknown key to at least `bytes` bytes.
std::string paddedCatalog(const std::string& version, std::size_t bytes) {
    auto document = json::parse(catalogBody(version));
    // Decoding ignores the unknown key, so the padded text is a valid catalog and its size alone
    // can be the reason to refuse it.
    document["padding"] = std::string(bytes, 'p');
    return document.dump();
}

TEST_F(JelkAIModelRegistryTests, oversizedCatalogIsNeitherTakenNorCachedWhateverTheSession) {
    // The padding alone is as long as the limit, so with the catalog around it the text is certain
    // to be over.
    const std::string oversized = paddedCatalog("huge-1", JelkAIModelRegistry::catalogByteLimit);
    // Leaves 4096 bytes for the catalog around the padding; the check below confirms that this is
    // enough.
    const std::string fitting = paddedCatalog("fits-1", JelkAIModelRegistry::catalogByteLimit - 4096);
    ASSERT_LE(fitting.size(), JelkAIModelRegistry::catalogByteLimit);
    const auto stored = checkedRecord("\"e1\"", "2026-12-01T00:00:00Z");

    // Forced, so that the download is attempted whatever the stored check time says. Catalog,
    // record and cached file must all be as they were seeded.
    const auto check = [&](JelkAIModelRegistry& subject) {
        const auto result = subject.syncIfNeeded(true);
        EXPECT_FALSE(result.updated);
        EXPECT_EQ(result.document.catalogVersion, "cached-1");
        EXPECT_EQ(result.meta, stored);
        EXPECT_EQ(readText(cache_ / "models.json"), catalogBody("cached-1"));
    };
    {
        SCOPED_TRACE("served over loopback");
        seedCache("cached-1", stored);
        server_.reply("/models.json", {200, oversized, "\"big\"", {}});
        check(*registry());
    }
    {
        SCOPED_TRACE("a session that ignores the cap");
        fs::remove_all(cache_);
        seedCache("cached-1", stored);
        // This session returns the full body whatever the request asks for, so the registry has to
        // measure the body itself before accepting it.
        JelkAIModelRegistry subject(cache_, server_.url("/models.json"), std::make_shared<UncappedSession>(oversized),
                                    clock_.function());
        check(subject);
    }
    // A catalog just inside the limit is taken, cached, and read back by a new registry from the cache.
    fs::remove_all(cache_);
    server_.reply("/models.json", {200, fitting, "\"fits\"", {}});
    EXPECT_TRUE(registry()->syncIfNeeded(true).updated);
    EXPECT_EQ(registry()->loadCurrent().document.catalogVersion, "fits-1");
}

TEST_F(JelkAIModelRegistryTests, discoveryReachesLoopbackServersPastAProxyAndRefusesOversizedLists) {
    // Has no scripted answers; it is only there to count requests that take the wrong way.
    ScriptedServer proxy;
    ScriptedServer local;
    local.reply("/api/tags", {200, R"({"models": [{"name": "llama3.2"}]})", std::nullopt, {}});
    local.reply("/v1/models", {200, R"({"data": [{"id": "local-only"}]})", std::nullopt, {}});
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    ::setenv("all_proxy", proxy.url().c_str(), 1);
    // Made after the proxy variables are set, so the registry and its client see them from the
    // start.
    auto subject = registry();
    EXPECT_EQ(subject->discoverLocalModels(local.url("/"), local.url("/v1")).size(), 2u);
    EXPECT_EQ(proxy.requestCount(), 0u);
    TestSupport::clearProxyEnvironment();

    // A model list past the limit is dropped whole; the other server still counts.
    json many = json::array();
    // Counts only the 200 filler characters of each name. The keys and the rest of the name come
    // on top, so the finished list is certain to be past the limit.
    for (std::size_t written = 0; written <= JelkAIModelRegistry::localProbeReplyLimit; written += 200) {
        many.push_back({{"name", "model-" + std::to_string(many.size()) + std::string(200, 'x')}});
    }
    local.reply("/api/tags", {200, json{{"models", many}}.dump(), std::nullopt, {}});
    const auto found = subject->discoverLocalModels(local.url("/"), local.url("/v1"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "lmstudio/local-only");
}

} // namespace
