/*
 * Supplies the model catalog from memory, the cache files or the built-in copy, updates it over
 * HTTP, and asks local model servers which models they hold. The first load fills an in-memory
 * document and its record under the mutex, and later loads return copies of that pair. A sync
 * starts from the pair and, unless it is still fresh, sends a request with the mutex released; a
 * usable new catalog replaces document and record, while a 304 answer updates the record alone. A
 * failed request or an unusable reply leaves the current catalog in place. Discovery looks up the
 * names the servers report in the same catalog.
 */
#include "JelkKit/Cloud/JelkAIModelRegistry.h"

#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"
#include "JelkKit/Utilities/JelkPaths.h"
#include "JelkKit/Utilities/JelkUnicode.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>

using JelkJSON::field;

// The default catalog built into the kit (generated from JelkKit/Resources/ai-models-default.json).
extern const std::string_view jelkEmbeddedDefaultModelCatalog;

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// Parsing walks this list, so an origin missing here could be written but not read back. It has
// static storage, which keeps the span returned by allCases valid.
constexpr std::array allOrigins{JelkAICatalogOrigin::remote, JelkAICatalogOrigin::localCache,
                                JelkAICatalogOrigin::bundled};

// Used for both writing and reading the record, so the key names cannot drift apart; a member left
// out here would be neither saved nor restored.
constexpr auto syncMetaFields = std::tuple{
    field("etag", &JelkAIModelSyncMeta::etag),
    field("lastSyncedAt", &JelkAIModelSyncMeta::lastSyncedAt),
    field("lastCheckedAt", &JelkAIModelSyncMeta::lastCheckedAt),
    field("sourceUrl", &JelkAIModelSyncMeta::sourceUrl),
    field("catalogVersion", &JelkAIModelSyncMeta::catalogVersion),
    field("origin", &JelkAIModelSyncMeta::origin),
};

// Cache files and the default catalog are small; a larger file, a link or a special file is not read. The limit is
// the download's, so whatever was written is read back.
constexpr std::size_t maximumCatalogFileBytes = JelkAIModelRegistry::catalogByteLimit;

// Guards the process-wide path below and nothing else; the file it names is read after the lock is
// released.
std::mutex bundledCatalogPathMutex;
// Absent means that the embedded catalog is used.
std::optional<std::filesystem::path> bundledCatalogPath;

std::optional<std::string> readCacheFile(const std::filesystem::path& path) {
    return JelkFileIO::readRegularFile(path, maximumCatalogFileBytes);
}

// An absent file, text that is not JSON and a record of the wrong shape all give nothing.
// loadCurrentLocked then makes a record without an entity tag or check time, so the next sync asks
// for the whole catalog.
std::optional<JelkAIModelSyncMeta> decodeSyncMeta(const std::optional<std::string>& bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    // With these arguments the parser reports bad text through a discarded value instead of an
    // exception. The conversion below can still throw, for instance on an unknown origin, hence
    // the try block as well.
    const json parsed = json::parse(*bytes, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    try {
        return parsed.get<JelkAIModelSyncMeta>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every leading and trailing slash removed, then the path appended.
std::string probeAddress(std::string_view base, std::string_view path) {
    const auto first = base.find_first_not_of('/');
    if (first == std::string_view::npos) {
        // A base that is empty or made of slashes only leaves just the path, without a host.
        return std::string(path);
    }
    const auto last = base.find_last_not_of('/');
    // For "/a/b/" first is 1 and last is 3, so three characters, "a/b", are kept. A base of
    // "host/v1//" with "/models" gives "host/v1/models", with no doubled slash.
    return std::string(base.substr(first, last - first + 1)) + std::string(path);
}

// Ollama's "size": a JSON number read as a signed 64-bit integer with any fraction dropped; anything else, or a
// number outside that range, is no size.
std::optional<std::int64_t> sizeInBytes(const json& element) {
    const auto found = element.find("size");
    if (found == element.end()) {
        return std::nullopt;
    }
    // Must come before the is_number_integer test, which is also true for unsigned numbers: a
    // value above the signed maximum would otherwise be converted without the range check.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) {
        return found->get<std::int64_t>();
    }
    if (found->is_number_float()) {
        // Truncation goes toward zero: 7.9 becomes 7 and -7.9 becomes -7. The range is tested
        // before the cast because converting a double that does not fit is undefined behaviour.
        const double value = std::trunc(found->get<double>());
        // 2^63 itself does not fit, hence the strict upper test.
        if (!std::isfinite(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

} // namespace

// Origin and metadata

std::string rawValue(JelkAICatalogOrigin value) {
    switch (value) {
    case JelkAICatalogOrigin::remote:
        return "remote";
    case JelkAICatalogOrigin::localCache:
        return "localCache";
    case JelkAICatalogOrigin::bundled:
        return "bundled";
    }
    // Reached only by a value outside the enumerators. Leaving out a default label lets compilers
    // warn when a new origin has no case.
    return "bundled";
}

// Compares with the very texts rawValue writes, so the two directions agree; letter case counts
// and nothing is trimmed.
template <> std::optional<JelkAICatalogOrigin> fromRawValue<JelkAICatalogOrigin>(std::string_view text) {
    for (const auto value : allOrigins) {
        if (rawValue(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

template <> std::span<const JelkAICatalogOrigin> allCases<JelkAICatalogOrigin>() {
    return allOrigins;
}

void to_json(json& out, JelkAICatalogOrigin value) {
    out = rawValue(value);
}

// The target is assigned last, so text that names no origin throws and leaves it unchanged.
void from_json(const json& in, JelkAICatalogOrigin& value) {
    std::string text;
    JelkJSON::decodeValue(in, text);
    const auto parsed = fromRawValue<JelkAICatalogOrigin>(text);
    if (!parsed) {
        throw JelkDecodingError("Cannot initialize JelkAICatalogOrigin from invalid String value " + text + ".");
    }
    value = *parsed;
}

void to_json(json& out, const JelkAIModelSyncMeta& value) {
    JelkJSON::encodeFields(out, value, syncMetaFields);
}

void from_json(const json& in, JelkAIModelSyncMeta& value) {
    // Decoding into a local keeps `value` untouched when a field fails part-way.
    JelkAIModelSyncMeta decoded;
    JelkJSON::decodeFields(in, decoded, syncMetaFields, JelkJSON::Presence::required);
    value = std::move(decoded);
}

// Registry

JelkAIModelRegistry::JelkAIModelRegistry(std::optional<std::filesystem::path> cacheDirectory,
                                         std::optional<std::string> remoteURLOverride,
                                         std::shared_ptr<const JelkHttpClient> session,
                                         std::function<jelk::TimePoint()> clock)
    : cacheDirectory_(cacheDirectory ? *cacheDirectory : JelkPaths::dataHome() / "Quillmoss" / "AI"),
      remoteURLOverride_(std::move(remoteURLOverride)),
      session_(session ? std::move(session) : std::make_shared<const JelkHttpClient>()),
      clock_(clock ? std::move(clock) : std::function<jelk::TimePoint()>(jelk::systemNow)) {}

const std::shared_ptr<JelkAIModelRegistry>& JelkAIModelRegistry::shared() {
    // Never destroyed: the catalog store's shared instance may still use it while the process exits.
    static const auto* instance = new std::shared_ptr<JelkAIModelRegistry>(std::make_shared<JelkAIModelRegistry>());
    return *instance;
}

// The first candidate that is not blank wins: the override, then the environment variable, then
// the stored user setting, then the built-in address. A candidate of spaces only counts as unset
// and falls through to the next. Nothing is remembered between calls, so a changed setting is
// picked up by the next sync.
std::string JelkAIModelRegistry::resolvedCatalogURL(const std::optional<std::string>& override) {
    std::optional<std::string> candidates[3];
    candidates[0] = override;
    if (const char* environment = std::getenv(std::string(catalogURLEnvironmentVariable).c_str())) {
        candidates[1] = std::string(environment);
    }
    candidates[2] = JelkUserDefaults::standard().string(std::string(catalogURLDefaultsKey));
    for (const auto& candidate : candidates) {
        if (candidate) {
            std::string trimmed = jelkTrimmed(*candidate);
            if (!trimmed.empty()) {
                return trimmed;
            }
        }
    }
    return std::string(defaultCatalogURL);
}

// Takes effect at the next loadBundledFallback; a registry that already holds a catalog in memory
// keeps it.
void JelkAIModelRegistry::setBundledCatalogPath(std::optional<std::filesystem::path> path) {
    const std::lock_guard lock(bundledCatalogPathMutex);
    bundledCatalogPath = std::move(path);
}

// Gives a document in every case. A configured path takes the place of the embedded catalog: if
// that file cannot be read or decoded, the result is the empty document at the end, not the
// embedded one.
JelkAIModelCatalogDocument JelkAIModelRegistry::loadBundledFallback() {
    std::optional<std::filesystem::path> path;
    {
        const std::lock_guard lock(bundledCatalogPathMutex);
        path = bundledCatalogPath;
    }
    const std::optional<std::string> bytes =
        path ? readCacheFile(*path) : std::optional<std::string>(jelkEmbeddedDefaultModelCatalog);
    if (bytes) {
        if (auto document = jelkDecodeModelCatalog(*bytes)) {
            return std::move(*document);
        }
    }
    // A valid document without providers or models, stamped with the current time and given a
    // lifetime of 21600 seconds, which is six hours.
    return JelkAIModelCatalogDocument{
        1, "fallback", jelkISO8601String(jelk::systemNow()), 21600, std::string(defaultCatalogURL), {}, {}};
}

JelkAIModelRegistry::Current JelkAIModelRegistry::loadCurrent() {
    const std::lock_guard lock(mutex_);
    return loadCurrentLocked();
}

// The caller must hold mutex_. It is separate from loadCurrent because syncIfNeeded and
// discoverLocalModels need the same load inside their own locked sections.
JelkAIModelRegistry::Current JelkAIModelRegistry::loadCurrentLocked() {
    // Once both are set the files are not read again, so a change made on disk by someone else
    // goes unnoticed by this registry.
    if (inMemoryDocument_ && inMemoryMeta_) {
        return {*inMemoryDocument_, *inMemoryMeta_};
    }
    const auto storedMeta = decodeSyncMeta(readCacheFile(metaFileURL()));
    const auto modelsBytes = readCacheFile(modelsFileURL());
    auto cached = modelsBytes ? jelkDecodeModelCatalog(*modelsBytes) : std::nullopt;
    // A cached catalog without models counts as no cache. Its stored record is then ignored too,
    // since sending that record's entity tag could bring a 304 for a body this registry does not
    // hold.
    if (cached && !cached->models.empty()) {
        // Must run before the document is moved from, because the substitute record reads its
        // catalogVersion. A stored record is taken as it is, so a catalog downloaded in an earlier
        // run still shows the origin "remote".
        inMemoryMeta_ = storedMeta ? *storedMeta
                                   : JelkAIModelSyncMeta{std::nullopt,           std::nullopt,
                                                         std::nullopt,           resolvedCatalogURL(remoteURLOverride_),
                                                         cached->catalogVersion, JelkAICatalogOrigin::localCache};
        inMemoryDocument_ = std::move(*cached);
    } else {
        inMemoryDocument_ = loadBundledFallback();
        // Built after the document, whose version it reads. Without a check time isFresh says no,
        // and without an entity tag the next sync sends an unconditional request.
        inMemoryMeta_ = JelkAIModelSyncMeta{std::nullopt,
                                            std::nullopt,
                                            std::nullopt,
                                            resolvedCatalogURL(remoteURLOverride_),
                                            inMemoryDocument_->catalogVersion,
                                            JelkAICatalogOrigin::bundled};
    }
    return {*inMemoryDocument_, *inMemoryMeta_};
}

// A record whose check time is absent or cannot be parsed is not fresh. With an effective lifetime
// of 21600 seconds, a check 21599 seconds ago is fresh and one 21600 seconds ago is not; a check
// dated 21600 seconds ahead still counts as fresh, one dated 21601 seconds ahead does not.
bool JelkAIModelRegistry::isFresh(const Current& current, jelk::TimePoint now) const {
    if (!current.meta.lastCheckedAt) {
        return false;
    }
    const auto checked = jelkParseISO8601(*current.meta.lastCheckedAt);
    if (!checked) {
        return false;
    }
    const double elapsed = std::chrono::duration<double>(now - *checked).count();
    // A lifetime below the minimum is raised to it, so a tiny, zero or negative value in a catalog
    // cannot make syncs ask more often than that.
    const double ttl = static_cast<double>(std::max(current.document.ttlSeconds, minimumTTLSeconds));
    // A check time further ahead than the time-to-live comes from a clock that ran ahead: counting it as fresh
    // would stop every refresh until the clock caught up.
    return elapsed < ttl && elapsed >= -ttl;
}

// The flag in the result is true only at the last return, once a new catalog is in memory. The
// other returns, 304 included, carry false and the document held when the call began.
JelkAIModelRegistry::SyncResult JelkAIModelRegistry::syncIfNeeded(bool force) {
    std::unique_lock lock(mutex_);
    // A copy, so it stays usable while the mutex is released for the request.
    const Current current = loadCurrentLocked();
    const std::string address = resolvedCatalogURL(remoteURLOverride_);
    // Read once, before the request: the freshness test and the times written to the record refer
    // to the same instant.
    const jelk::TimePoint now = clock_();
    if (!force && isFresh(current, now)) {
        return {current.document, current.meta, false};
    }
    // The catalog names the endpoints that later receive the user's keys, so it travels under the same rule as a
    // key: https, or plain http only on the loopback addresses.
    if (!JelkHttpClient::mayCarryCredentials(address)) {
        return {current.document, current.meta, false};
    }

    JelkHttpRequest request;
    request.method = "GET";
    request.url = address;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "JelkKit-AICatalog/1.0"}};
    // A forced sync leaves this header out and so asks for the whole body even when the tag still
    // matches.
    if (!force && current.meta.etag && !current.meta.etag->empty()) {
        request.headers.emplace_back("If-None-Match", *current.meta.etag);
    }
    request.idleTimeout = std::chrono::duration_cast<std::chrono::seconds>(catalogRequestTimeout);
    request.totalTimeout = catalogRequestTimeout;
    request.maxResponseBytes = catalogByteLimit;
    const std::string nowText = jelkISO8601String(now);

    // Released while the request runs, so that loadCurrent and discovery on other threads need not
    // wait for the network.
    lock.unlock();
    JelkHttpResponse response;
    try {
        response = session_->send(request);
    } catch (const std::exception&) {
        return {current.document, current.meta, false};
    }
    // The unique_lock knows whether it holds the mutex, so the return in the handler above, taken
    // while unlocked, does not unlock a second time.
    lock.lock();

    // The body is unchanged, so only the check time and the address move on; lastSyncedAt, the
    // version and the origin keep their values. The new check time starts another lifetime.
    if (response.statusCode == 304) {
        JelkAIModelSyncMeta meta = current.meta;
        meta.lastCheckedAt = nowText;
        meta.sourceUrl = address;
        // When the flag is set, the last body could not be written and the disk holds an older
        // one. The record in memory describes the newer body, so it stays in memory only.
        if (!cachedBodyBehindMemory_) {
            persistMeta(meta);
        }
        inMemoryMeta_ = meta;
        return {current.document, meta, false};
    }
    // The size is checked here too, for a session that does not honour the request's cap: a body the cache
    // reader would refuse must not be written, nor its record called fresh.
    if (!response.isSuccess() || response.body.size() > catalogByteLimit) {
        return {current.document, current.meta, false};
    }
    auto document = jelkDecodeModelCatalog(response.body);
    // A catalog without models is refused here just as loadCurrentLocked refuses it from the
    // cache. Like the other failures, this leaves lastCheckedAt alone, so the next sync tries
    // again instead of waiting out a new lifetime.
    if (!document || document->models.empty()) {
        return {current.document, current.meta, false};
    }
    JelkAIModelSyncMeta meta{response.header("ETag") ? response.header("ETag") : current.meta.etag,
                             nowText,
                             nowText,
                             address,
                             document->catalogVersion,
                             JelkAICatalogOrigin::remote};
    // The record goes to disk only after the body it describes: a record whose entity tag belongs to a body that
    // never reached the disk would have the service answer 304 and keep the older body for good.
    if (persistAtomic(response.body, modelsFileURL())) {
        cachedBodyBehindMemory_ = false;
        persistMeta(meta);
    } else {
        // The new catalog still serves this process from memory. After a restart the older body
        // and its older record are read, which still belong together.
        cachedBodyBehindMemory_ = true;
    }
    // Copied rather than moved because both values are returned below.
    inMemoryDocument_ = *document;
    inMemoryMeta_ = meta;
    return {std::move(*document), std::move(meta), true};
}

// writeAtomically's result tests true on failure; the negation makes true mean that the file was
// written, which is how syncIfNeeded reads it.
bool JelkAIModelRegistry::persistAtomic(std::string_view bytes, const std::filesystem::path& target) const {
    return !JelkFileIO::writeAtomically(target, bytes);
}

// A record that cannot be converted is dropped without a report, and the outcome of the write is
// ignored; the caller keeps the record in memory either way.
void JelkAIModelRegistry::persistMeta(const JelkAIModelSyncMeta& meta) const {
    json encoded;
    try {
        to_json(encoded, meta);
    } catch (const std::exception&) {
        return;
    }
    // nlohmann's objects keep their keys sorted, as the file asks.
    persistAtomic(encoded.dump(2) + "\n", metaFileURL());
}

// Local discovery

std::vector<JelkAIDiscoveredLocalModel> JelkAIModelRegistry::discoverLocalModels(const std::string& ollamaBaseURL,
                                                                                 const std::string& lmStudioBaseURL) {
    // The catalog is copied under the lock and the servers are asked without it, so a slow server
    // does not block other users of the registry.
    JelkAIModelCatalogDocument catalog;
    {
        const std::lock_guard lock(mutex_);
        catalog = loadCurrentLocked().document;
    }
    auto found = probe(ollamaBaseURL, true, catalog);
    auto lmStudio = probe(lmStudioBaseURL, false, catalog);
    // Ollama's models come first, then LM Studio's. The probes run one after the other, so their
    // waiting times add up.
    found.insert(found.end(), std::make_move_iterator(lmStudio.begin()), std::make_move_iterator(lmStudio.end()));
    return found;
}

// Asks one server for its model list. The flag selects the reply's shape: Ollama lists objects
// under "models" and names them by "name", the other server uses "data" and "id". A server that is
// not running or sends an unusable reply gives an empty list, which leaves the other server's
// results unaffected.
std::vector<JelkAIDiscoveredLocalModel> JelkAIModelRegistry::probe(const std::string& baseURL, bool ollama,
                                                                   const JelkAIModelCatalogDocument& catalog) const {
    const std::string address = probeAddress(baseURL, ollama ? "/api/tags" : "/models");
    if (!JelkHttpClient::parseURL(address)) {
        return {};
    }
    JelkHttpRequest request;
    request.method = "GET";
    request.url = address;
    request.idleTimeout = std::chrono::seconds(2);
    request.totalTimeout = localProbeTimeout;
    request.maxResponseBytes = localProbeReplyLimit;

    JelkHttpResponse response;
    try {
        response = session_->send(request);
    } catch (const std::exception&) {
        return {};
    }
    if (!response.isSuccess() || response.body.size() > localProbeReplyLimit) {
        return {};
    }
    const json body = json::parse(response.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return {};
    }
    const auto list = body.find(ollama ? "models" : "data");
    // A single entry that is not an object rejects the whole list, whereas an object with a
    // missing, empty or non-text name is skipped alone further down. An empty array passes and
    // gives no models.
    if (list == body.end() || !list->is_array() ||
        !std::all_of(list->begin(), list->end(), [](const json& element) { return element.is_object(); })) {
        return {};
    }

    const std::string prefix = ollama ? "ollama/" : "lmstudio/";
    std::vector<JelkAIDiscoveredLocalModel> found;
    for (const auto& element : *list) {
        const auto nameValue = element.find(ollama ? "name" : "id");
        if (nameValue == element.end() || !nameValue->is_string() || nameValue->get_ref<const std::string&>().empty()) {
            continue;
        }
        const std::string& name = nameValue->get_ref<const std::string&>();
        // The prefixed name goes first, so an entry made for this server wins over a general one:
        // "llama3" from Ollama is looked up as "ollama/llama3" and then as "llama3". The lookup
        // ignores letter case, while the model's id keeps the server's spelling.
        auto match = catalog.model(prefix + name);
        if (!match) {
            match = catalog.model(name);
        }
        JelkAIDiscoveredLocalModel model;
        model.id = prefix + name;
        model.providerId = ollama ? "ollama" : "lmstudio";
        model.apiModelId = name;
        // Without a match the server's name is shown with its source, as in "llama3 (Ollama)".
        model.displayName = match ? match->displayName : name + (ollama ? " (Ollama)" : " (LM Studio)");
        // A size is read from Ollama's entries only; LM Studio models have none.
        model.sizeBytes = ollama ? sizeInBytes(element) : std::nullopt;
        // Moved only now because the display name above still reads the match.
        model.catalogMatch = std::move(match);
        found.push_back(std::move(model));
    }
    return found;
}
