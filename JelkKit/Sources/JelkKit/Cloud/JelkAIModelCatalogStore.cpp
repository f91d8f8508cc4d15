/*
 * Keeps the catalog values that the main thread reads and moves the blocking registry work to a
 * worker thread. The values live in a State object; the worker keeps only a weak reference to it
 * and sends each result back as a closure for the main thread, which assigns the value and then
 * tells the observers. State has no lock because its fields are touched on the main thread only. A
 * refresh loads, syncs and, if asked, discovers local models in sequence, and its last closure
 * clears the busy flag.
 */
#include "JelkKit/Cloud/JelkAIModelCatalogStore.h"

#include "JelkKit/System/JelkMainThreadDispatcher.h"

#include <utility>

// Held through a shared pointer so that a closure that runs late can test, with a weak pointer,
// whether the store still exists.
struct JelkAIModelCatalogStore::State {
    std::shared_ptr<JelkAIModelRegistry> registry;
    std::string ollamaBaseURL;
    std::string lmStudioBaseURL;

    JelkAIModelCatalogDocument document;
    JelkAIModelSyncMeta meta;
    std::vector<JelkAIDiscoveredLocalModel> discoveredLocalModels;
    bool isSyncing = false;

    // The callables sit behind shared pointers, so the copy made by publish copies pointers only
    // and keeps a callable alive when its observer is removed while it runs.
    std::vector<std::pair<ObserverToken, std::shared_ptr<Observer>>> observers;
    ObserverToken nextToken = 1;

    // Calls the observers in the order they were added. An observer removed during the round is
    // still called in it; one added during the round is first called at the next publish.
    void publish(Property property) {
        // A copy: an observer may add or remove observers while it runs.
        const auto current = observers;
        for (const auto& entry : current) {
            (*entry.second)(property);
        }
    }

    // Assigns and announces one value at a time: an observer told of the document still reads the
    // previous meta, and the two belong together again at the meta notice.
    void setCatalog(JelkAIModelCatalogDocument newDocument, JelkAIModelSyncMeta newMeta) {
        document = std::move(newDocument);
        publish(Property::document);
        meta = std::move(newMeta);
        publish(Property::meta);
    }
};

namespace {

using State = JelkAIModelCatalogStore::State;

// Runs `change` on the main thread if the store still exists then.
void onMain(const std::weak_ptr<State>& weakState, std::function<void(State&)> change) {
    jelkDispatchToMain([weakState, change = std::move(change)] {
        if (const auto state = weakState.lock()) {
            change(*state);
        }
    });
}

} // namespace

JelkAIModelCatalogStore::JelkAIModelCatalogStore(std::shared_ptr<JelkAIModelRegistry> registry,
                                                 std::string ollamaBaseURL, std::string lmStudioBaseURL)
    : state_(std::make_shared<State>()) {
    state_->registry = std::move(registry);
    state_->ollamaBaseURL = std::move(ollamaBaseURL);
    state_->lmStudioBaseURL = std::move(lmStudioBaseURL);
    state_->document = JelkAIModelRegistry::loadBundledFallback();
    // The catalog version stays absent here although the document has one; a refresh replaces this
    // record with the registry's own.
    state_->meta = JelkAIModelSyncMeta{std::nullopt, std::nullopt,
                                       std::nullopt, std::string(JelkAIModelRegistry::defaultCatalogURL),
                                       std::nullopt, JelkAICatalogOrigin::bundled};
}

JelkAIModelCatalogStore::~JelkAIModelCatalogStore() {
    // Changes the worker still posts find no store and are dropped.
    state_.reset();
    // Destroying a std::thread that is still joinable terminates the process, so the join is
    // needed even when the worker has already finished.
    if (worker_.joinable()) {
        worker_.join();
    }
}

JelkAIModelCatalogStore& JelkAIModelCatalogStore::shared() {
    // Never destroyed, so that exiting never waits for a refresh.
    static auto* instance = new JelkAIModelCatalogStore(JelkAIModelRegistry::shared());
    return *instance;
}

void JelkAIModelCatalogStore::refresh(bool force, bool discoverLocal) {
    if (state_->isSyncing) {
        return;
    }
    state_->isSyncing = true;
    state_->publish(Property::isSyncing);
    // The previous worker has posted its last change already; it is about to end, if it has not.
    if (worker_.joinable()) {
        // Assigning to a joinable std::thread would terminate the process, so the old one is
        // joined before it is replaced.
        worker_.join();
    }
    // Everything the worker needs is captured by value, so it does not read State off the main
    // thread, and its own pointer keeps the registry alive.
    worker_ = std::thread([weakState = std::weak_ptr<State>(state_), registry = state_->registry,
                           ollamaBaseURL = state_->ollamaBaseURL, lmStudioBaseURL = state_->lmStudioBaseURL, force,
                           discoverLocal] {
        auto current = registry->loadCurrent();
        onMain(weakState, [current = std::move(current)](State& state) mutable {
            state.setCatalog(std::move(current.document), std::move(current.meta));
        });
        auto synced = registry->syncIfNeeded(force);
        onMain(weakState, [synced = std::move(synced)](State& state) mutable {
            state.setCatalog(std::move(synced.document), std::move(synced.meta));
        });
        if (discoverLocal) {
            auto models = registry->discoverLocalModels(ollamaBaseURL, lmStudioBaseURL);
            onMain(weakState, [models = std::move(models)](State& state) mutable {
                state.discoveredLocalModels = std::move(models);
                state.publish(Property::discoveredLocalModels);
            });
        }
        onMain(weakState, [](State& state) {
            state.isSyncing = false;
            state.publish(Property::isSyncing);
        });
    });
}

const JelkAIModelCatalogDocument& JelkAIModelCatalogStore::document() const {
    return state_->document;
}

const JelkAIModelSyncMeta& JelkAIModelCatalogStore::meta() const {
    return state_->meta;
}

const std::vector<JelkAIDiscoveredLocalModel>& JelkAIModelCatalogStore::discoveredLocalModels() const {
    return state_->discoveredLocalModels;
}

bool JelkAIModelCatalogStore::isSyncing() const {
    return state_->isSyncing;
}

JelkAIModelCatalogStore::ObserverToken JelkAIModelCatalogStore::addObserver(Observer observer) {
    // Tokens count up from 1 and are not handed out again, so removing with an old token cannot
    // hit a later observer.
    const ObserverToken token = state_->nextToken++;
    state_->observers.emplace_back(token, std::make_shared<Observer>(std::move(observer)));
    return token;
}

void JelkAIModelCatalogStore::removeObserver(ObserverToken token) {
    std::erase_if(state_->observers, [token](const auto& entry) { return entry.first == token; });
}
