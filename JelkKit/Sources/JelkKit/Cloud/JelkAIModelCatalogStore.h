#pragma once

#include "JelkKit/Cloud/JelkAIModelRegistry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The three data values of a catalog store taken together. Nothing in the kit makes one; it is kept for readers
// that want to hold the store's data as one value.
class JelkAIModelCatalogSnapshot {
public:
    const JelkAIModelCatalogDocument& document() const { return document_; }
    const JelkAIModelSyncMeta& meta() const { return meta_; }
    const std::vector<JelkAIDiscoveredLocalModel>& discoveredLocalModels() const { return discoveredLocalModels_; }

    bool operator==(const JelkAIModelCatalogSnapshot&) const = default;

private:
    JelkAIModelCatalogSnapshot() = default;

    JelkAIModelCatalogDocument document_;
    JelkAIModelSyncMeta meta_;
    std::vector<JelkAIDiscoveredLocalModel> discoveredLocalModels_;
};

// The main-thread face of the model catalog for the AI settings views: the catalog to show, its bookkeeping
// record, the models found on the local model servers and a busy flag, each change published to observers.
//
// Threads: make, read, refresh and observe the store on the main thread. A refresh does its registry work on a
// worker thread of its own and hands every change back through jelkDispatchToMain, so observers run on the main
// thread; a program must have a main-thread dispatcher installed (the desktop app does; tests pump a
// JelkManualMainThreadDispatcher). Destroying the store waits for a refresh's worker (at most the catalog and
// probe time limits); changes still queued for a destroyed store are dropped.
class JelkAIModelCatalogStore {
public:
    enum class Property { document, meta, discoveredLocalModels, isSyncing };
    // Called on the main thread after each assignment, also when the new value equals the old one; the observer
    // reads the new value from the store.
    using Observer = std::function<void(Property)>;
    using ObserverToken = std::uint64_t;

    // Where refresh asks for local models.
    static constexpr std::string_view defaultOllamaBaseURL = "http://127.0.0.1:11434";
    static constexpr std::string_view defaultLMStudioBaseURL = "http://127.0.0.1:1234/v1";

    // Shows the built-in catalog (read now, on this thread) with a record of origin "bundled" whose sourceUrl is
    // the built-in address, whatever override is configured. Reads no cache file and sends nothing. The two base
    // addresses are for tests; the views use the defaults.
    explicit JelkAIModelCatalogStore(std::shared_ptr<JelkAIModelRegistry> registry,
                                     std::string ollamaBaseURL = std::string(defaultOllamaBaseURL),
                                     std::string lmStudioBaseURL = std::string(defaultLMStudioBaseURL));
    ~JelkAIModelCatalogStore();
    JelkAIModelCatalogStore(const JelkAIModelCatalogStore&) = delete;
    JelkAIModelCatalogStore& operator=(const JelkAIModelCatalogStore&) = delete;

    // Made on first use with JelkAIModelRegistry::shared(); lives for the rest of the process.
    static JelkAIModelCatalogStore& shared();

    // Brings everything up to date; returns at once. Does nothing while a refresh is under way. Otherwise sets
    // isSyncing, then publishes, in this order: document and meta from the registry's current catalog (before the
    // network is asked), document and meta after the registry's update (whether or not anything changed), the
    // discovered local models when `discoverLocal` is set (an empty list included; without it the list keeps its
    // content), and isSyncing false. Never fails outwardly.
    void refresh(bool force, bool discoverLocal);

    const JelkAIModelCatalogDocument& document() const;
    const JelkAIModelSyncMeta& meta() const;
    const std::vector<JelkAIDiscoveredLocalModel>& discoveredLocalModels() const;
    bool isSyncing() const;

    ObserverToken addObserver(Observer observer);
    void removeObserver(ObserverToken token);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread worker_;
};
