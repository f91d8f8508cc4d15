/*
 * Checks which changes the catalog store publishes and in which order. A refresh marks the store
 * as syncing at once and leaves the other changes to the main thread's queue, which the tests run
 * by hand through dispatcher_.pump(). An observer added by makeStore() writes each change with its
 * value into events_, and the tests compare that list. The catalog and the local models come from
 * two scripted servers.
 */
#include "CatalogFixtures.h"
#include "CatalogTestServer.h"
#include "JelkKit/Cloud/JelkAIModelCatalogStore.h"
#include "JelkKit/System/JelkMainThreadDispatcher.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/TemporaryHome.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace CatalogFixtures;
namespace fs = std::filesystem;
using Property = JelkAIModelCatalogStore::Property;

namespace {

class JelkAIModelCatalogStoreTests : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::clearProxyEnvironment();
        cache_ = home_.dataHome() / "Quillmoss" / "AI";
        catalogServer_.reply("/models.json", {200, catalogBody("remote-1"), "\"e1\"", {}});
        // Two models here and one under /v1/models make the three that a discovery finds.
        localServer_.reply("/api/tags", {200, R"({"models": [{"name": "a"}, {"name": "b"}]})", std::nullopt, {}});
        localServer_.reply("/v1/models", {200, R"({"data": [{"id": "c"}]})", std::nullopt, {}});
        registry_ = std::make_shared<JelkAIModelRegistry>(cache_, catalogServer_.url("/models.json"), nullptr,
                                                          clock_.function());
    }

    std::unique_ptr<JelkAIModelCatalogStore> makeStore() {
        auto store = std::make_unique<JelkAIModelCatalogStore>(registry_, localServer_.url(), localServer_.url("/v1"));
        // The observer is kept by the store, so it captures the raw pointer: the unique_ptr moves
        // out on return, but the store's address stays the same. The value is read during the
        // notification, so the store must set it before telling its observers.
        store->addObserver(
            [this, raw = store.get()](Property property) { events_.push_back(describe(*raw, property)); });
        return store;
    }

    // One published change with the value it published.
    static std::string describe(const JelkAIModelCatalogStore& store, Property property) {
        switch (property) {
        case Property::document:
            return "document " + store.document().catalogVersion;
        case Property::meta:
            return "meta " + rawValue(store.meta().origin);
        case Property::discoveredLocalModels:
            return "local models " + std::to_string(store.discoveredLocalModels().size());
        case Property::isSyncing:
            return store.isSyncing() ? "syncing" : "idle";
        }
        return "?";
    }

    // Runs the main thread's queue until the store's refresh has finished.
    void finishRefresh(const JelkAIModelCatalogStore& store) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Syncing ends through the queue that this call runs, so waiting without it would last
            // until the deadline.
            dispatcher_.pump();
            if (!store.isSyncing()) {
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        // Leaves only this helper; the calling test goes on with its own checks.
        FAIL() << "the refresh did not finish";
    }

    TestSupport::TemporaryHome home_;
    JelkManualMainThreadDispatcher dispatcher_;
    // Declared after dispatcher_, so it is destroyed before the dispatcher it points to.
    JelkScopedMainThreadDispatcher installed_{&dispatcher_};
    fs::path cache_;
    ScriptedServer catalogServer_;
    ScriptedServer localServer_;
    TestClock clock_;
    std::shared_ptr<JelkAIModelRegistry> registry_;
    std::vector<std::string> events_;
};

TEST_F(JelkAIModelCatalogStoreTests, newStoreShowsTheDefaultCatalogWithTheBuiltInAddress) {
    auto store = makeStore();
    EXPECT_EQ(store->document(), JelkAIModelRegistry::loadBundledFallback());
    EXPECT_EQ(store->meta(), (JelkAIModelSyncMeta{std::nullopt, std::nullopt, std::nullopt,
                                                  std::string(JelkAIModelRegistry::defaultCatalogURL), std::nullopt,
                                                  JelkAICatalogOrigin::bundled}))
        << "the address override of the registry is not shown before a refresh";
    EXPECT_TRUE(store->discoveredLocalModels().empty());
    EXPECT_FALSE(store->isSyncing());
    // Building a store leaves no trace: no cache folder appears and neither server is asked.
    EXPECT_FALSE(fs::exists(cache_));
    EXPECT_EQ(catalogServer_.requestCount() + localServer_.requestCount(), 0u);
}

TEST_F(JelkAIModelCatalogStoreTests, refreshPublishesTheCachedCatalogThenTheUpdatedOneOnTheMainThread) {
    // The call's result is true on failure, so false means that the cached catalog was written.
    ASSERT_FALSE(JelkFileIO::writeAtomically(cache_ / "models.json", catalogBody("cached-1")));
    auto store = makeStore();

    store->refresh(false, true);
    EXPECT_EQ(events_, (std::vector<std::string>{"syncing"})) << "nothing else changes before the main thread runs";
    finishRefresh(*store);
    EXPECT_EQ(events_, (std::vector<std::string>{"syncing", "document cached-1", "meta localCache", "document remote-1",
                                                 "meta remote", "local models 3", "idle"}));
    EXPECT_EQ(store->meta().etag, "\"e1\"");
    std::vector<std::string> ids;
    for (const auto& model : store->discoveredLocalModels()) {
        ids.push_back(model.id);
    }
    // The prefix tells which server a model came from, and the models of the first server stay
    // ahead of the second's.
    EXPECT_EQ(ids, (std::vector<std::string>{"ollama/a", "ollama/b", "lmstudio/c"}));
}

TEST_F(JelkAIModelCatalogStoreTests, refreshStartedDuringAnotherChangesNothing) {
    // The delay keeps the first refresh running while the second one is asked for.
    catalogServer_.reply("/models.json", {200, catalogBody("remote-1"), "\"e1\"", 400ms});
    auto store = makeStore();
    store->refresh(true, false);
    store->refresh(true, true);
    EXPECT_EQ(events_, (std::vector<std::string>{"syncing"}));
    finishRefresh(*store);
    const std::string builtIn = "document " + JelkAIModelRegistry::loadBundledFallback().catalogVersion;
    EXPECT_EQ(events_, (std::vector<std::string>{"syncing", builtIn, "meta bundled", "document remote-1", "meta remote",
                                                 "idle"}));
    EXPECT_EQ(catalogServer_.requestCount(), 1u);
    // The second call asked for local models and the first did not, so zero requests show that it
    // was dropped and not put off until later.
    EXPECT_EQ(localServer_.requestCount(), 0u);
}

TEST_F(JelkAIModelCatalogStoreTests, localModelsStayWithoutDiscoveryAndEmptyWhenServersAreDown) {
    auto store = makeStore();
    store->refresh(false, true);
    finishRefresh(*store);
    ASSERT_EQ(store->discoveredLocalModels().size(), 3u);

    // A fresh catalog is still published twice, with the same values; the local list keeps its content.
    events_.clear();
    store->refresh(false, false);
    finishRefresh(*store);
    EXPECT_EQ(events_, (std::vector<std::string>{"syncing", "document remote-1", "meta remote", "document remote-1",
                                                 "meta remote", "idle"}));
    EXPECT_EQ(catalogServer_.requestCount(), 1u);
    EXPECT_EQ(store->discoveredLocalModels().size(), 3u);

    localServer_.stop();
    store->refresh(false, true);
    finishRefresh(*store);
    // A discovery that reaches no server empties the list, unlike a refresh without discovery,
    // which leaves it alone.
    EXPECT_TRUE(store->discoveredLocalModels().empty());
}

TEST_F(JelkAIModelCatalogStoreTests, changesQueuedForADestroyedStoreAreDropped) {
    auto store = makeStore();
    store->refresh(true, true);
    // The main thread's queue has not run since the refresh began, so its changes are still to
    // come when the store goes. Running them must not reach the observer, whose raw pointer would
    // then lead to a destroyed store.
    store.reset();
    dispatcher_.pump();
    EXPECT_EQ(events_, (std::vector<std::string>{"syncing"}));
}

} // namespace
