#pragma once

#include "JelkKit/Cloud/JelkAIModelCatalog.h"
#include "JelkKit/Cloud/JelkHttpClient.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the catalog in force came from.
enum class JelkAICatalogOrigin { remote, localCache, bundled };

std::string rawValue(JelkAICatalogOrigin value);
template <> std::optional<JelkAICatalogOrigin> fromRawValue<JelkAICatalogOrigin>(std::string_view text);
template <> std::span<const JelkAICatalogOrigin> allCases<JelkAICatalogOrigin>();
// The raw value as a JSON string; any other text fails with JelkDecodingError.
void to_json(nlohmann::json& json, JelkAICatalogOrigin value);
void from_json(const nlohmann::json& json, JelkAICatalogOrigin& value);

// The bookkeeping record of the catalog in force, stored as "sync-meta.json". Times are ISO 8601 text in UTC with
// whole seconds ("2026-12-13T18:00:00Z"); a text that does not parse counts as no time where it is compared.
struct JelkAIModelSyncMeta {
    // The entity tag the catalog service sent with the stored catalog, sent back as If-None-Match.
    std::optional<std::string> etag;
    // When the download that produced the stored catalog was requested.
    std::optional<std::string> lastSyncedAt;
    // When the catalog service last answered with a new catalog or with "not modified".
    std::optional<std::string> lastCheckedAt;
    // The catalog address in force when the record was formed.
    std::string sourceUrl;
    std::optional<std::string> catalogVersion;
    JelkAICatalogOrigin origin = JelkAICatalogOrigin::bundled;

    bool operator==(const JelkAIModelSyncMeta&) const = default;
};

// "sourceUrl" and "origin" required, the others optional (missing or null: absent); absent values are left out.
void to_json(nlohmann::json& json, const JelkAIModelSyncMeta& value);
void from_json(const nlohmann::json& json, JelkAIModelSyncMeta& value);

// One model a local Ollama or LM Studio server holds, tied to its catalog entry where the catalog has one.
struct JelkAIDiscoveredLocalModel {
    // "ollama/<name>" or "lmstudio/<id>"; not unique when a server lists a model twice.
    std::string id;
    // "ollama" or "lmstudio".
    std::string providerId;
    // The name the server listed, unchanged.
    std::string apiModelId;
    // The catalog model's display name, else "<name> (Ollama)" or "<id> (LM Studio)".
    std::string displayName;
    // Ollama's "size" when it is a JSON number (a fraction dropped); absent for LM Studio.
    std::optional<std::int64_t> sizeBytes;
    std::optional<JelkAIModelSpec> catalogMatch;

    bool operator==(const JelkAIDiscoveredLocalModel&) const = default;
};

// Owns the model catalog in force and its bookkeeping record: hands them out at once (from memory, else from the
// cache files, else from the built-in catalog), refreshes them from the catalog service no more often than the
// catalog's time-to-live allows with a conditional request on the stored entity tag, and asks the local model
// servers which models they hold.
//
// Never throws and never reports: every failure leaves the catalog in force. Thread-safe: one mutex guards the
// state and the cache files, and it is never held while the network is waited for, so other calls go on meanwhile
// (two updates may then both send a request; the last answer to arrive wins).
//
// Cache files, in the cache folder (default <XDG_DATA_HOME>/Quillmoss/AI, created by the first write):
// "models.json" holds the catalog body byte for byte as the service sent it; "sync-meta.json" its record,
// pretty-printed with sorted keys. Both are replaced atomically; other processes of the suite may share them.
class JelkAIModelRegistry {
public:
    struct Current {
        JelkAIModelCatalogDocument document;
        JelkAIModelSyncMeta meta;
    };
    struct SyncResult {
        JelkAIModelCatalogDocument document;
        JelkAIModelSyncMeta meta;
        // True only when a new catalog was taken from the catalog service.
        bool updated = false;
    };

    // The built-in catalog address.
    static constexpr std::string_view defaultCatalogURL = "https://quillmoss.com/api/v1/ai/models.json";
    // The user-defaults key the address resolution reads.
    static constexpr std::string_view catalogURLDefaultsKey = "com.quillmoss.aiModelsURL";
    // The environment variable the address resolution reads.
    static constexpr std::string_view catalogURLEnvironmentVariable = "QUILLMOSS_AI_MODELS_URL";

    // Time limits of the catalog download and of each local probe.
    static constexpr std::chrono::milliseconds catalogRequestTimeout{8000};
    static constexpr std::chrono::milliseconds localProbeTimeout{1400};
    // The largest catalog taken from the service, and so the largest "models.json" written or read back; a larger
    // download is refused and the catalog in force stays.
    static constexpr std::size_t catalogByteLimit = 8u << 20;
    // The largest model list read from one local server.
    static constexpr std::size_t localProbeReplyLimit = 1u << 20;
    // A catalog counts as fresh for max(ttlSeconds, this) seconds after its last answered check.
    static constexpr std::int64_t minimumTTLSeconds = 300;

    // `cacheDirectory` is used exactly as given; without one, <XDG_DATA_HOME>/Quillmoss/AI as of now. Without a
    // session the kit's plain HTTP client is used. `clock` gives "now" for the check times.
    explicit JelkAIModelRegistry(std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                 std::optional<std::string> remoteURLOverride = std::nullopt,
                                 std::shared_ptr<const JelkHttpClient> session = nullptr,
                                 std::function<jelk::TimePoint()> clock = jelk::systemNow);
    JelkAIModelRegistry(const JelkAIModelRegistry&) = delete;
    JelkAIModelRegistry& operator=(const JelkAIModelRegistry&) = delete;

    // Made on first use with the default folder, no override and the plain HTTP client; lives for the rest of
    // the process.
    static const std::shared_ptr<JelkAIModelRegistry>& shared();

    // The catalog address in force: the first of the override, $QUILLMOSS_AI_MODELS_URL and the standard user
    // default "com.quillmoss.aiModelsURL" that is not empty once trimmed of white space, trimmed; else
    // defaultCatalogURL. The text is not checked here.
    static std::string resolvedCatalogURL(const std::optional<std::string>& override);

    // The built-in catalog: the default catalog shipped inside the kit (or the file set with
    // setBundledCatalogPath), else, when that cannot be read or decoded, an empty catalog of catalogVersion
    // "fallback". Reads no cache file; safe from any thread.
    static JelkAIModelCatalogDocument loadBundledFallback();
    // Reads the default catalog from this file instead of the copy built into the kit (nothing: back to the
    // built-in copy). For tests and packagers; process-wide.
    static void setBundledCatalogPath(std::optional<std::filesystem::path> path);

    // The catalog in force and its record, without waiting on the network. The first call reads the cache files
    // (a cache whose "models.json" lists no model is passed over for the built-in catalog); later calls answer
    // from memory and never read them again. Writes nothing.
    Current loadCurrent();

    // Brings the catalog up to date unless it is fresh (`force` skips that test and the If-None-Match header).
    // Only https addresses are fetched, and plain http only on the loopback addresses: the catalog names the
    // endpoints that later receive the user's keys. A request gives up after catalogRequestTimeout.
    SyncResult syncIfNeeded(bool force);

    // The models of the Ollama server at `ollamaBaseURL` ("/api/tags") followed by those of the LM Studio server
    // at `lmStudioBaseURL` ("/models"), each in its server's order, matched against the catalog in force. A
    // server that is down, silent past localProbeTimeout or answers badly contributes nothing. Caches nothing.
    std::vector<JelkAIDiscoveredLocalModel> discoverLocalModels(const std::string& ollamaBaseURL,
                                                                const std::string& lmStudioBaseURL);

    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }
    std::filesystem::path modelsFileURL() const { return cacheDirectory_ / "models.json"; }
    std::filesystem::path metaFileURL() const { return cacheDirectory_ / "sync-meta.json"; }

private:
    Current loadCurrentLocked();
    bool isFresh(const Current& current, jelk::TimePoint now) const;
    bool persistAtomic(std::string_view bytes, const std::filesystem::path& target) const;
    void persistMeta(const JelkAIModelSyncMeta& meta) const;
    std::vector<JelkAIDiscoveredLocalModel> probe(const std::string& baseURL, bool ollama,
                                                  const JelkAIModelCatalogDocument& catalog) const;

    const std::filesystem::path cacheDirectory_;
    const std::optional<std::string> remoteURLOverride_;
    const std::shared_ptr<const JelkHttpClient> session_;
    const std::function<jelk::TimePoint()> clock_;

    std::mutex mutex_;
    std::optional<JelkAIModelCatalogDocument> inMemoryDocument_;
    std::optional<JelkAIModelSyncMeta> inMemoryMeta_;
    // Set while "models.json" on disk is older than the catalog in memory because writing the newer body failed.
    // The record on disk must then keep describing the older body, so no record is written until a body write
    // succeeds: a 304 for the newer entity tag would otherwise pin the older catalog.
    bool cachedBodyBehindMemory_ = false;
};
