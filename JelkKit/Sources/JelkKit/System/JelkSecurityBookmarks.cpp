/*
 * Keeps a persistent list of file locations and hands back those that still lead to the same
 * device and inode. Saving turns a location into a standardized path, examines it with stat and
 * stores the path with both numbers; resolving repeats the stat and compares. The whole map is one
 * JSON value in the user defaults, so each change reads it, edits the copy and writes it back
 * while holding the store's lock.
 */
#include "JelkKit/System/JelkSecurityBookmarks.h"

#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// Resolving uses the path in here, while replacing and removing go by the map key; saving sets
// both to the same string.
struct Bookmark {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Accepts exactly the shape toJSON writes: three members, a text path and two unsigned numbers. A
// fourth member, or an inode of -1, gives nullopt, and readMap then returns an empty map.
std::optional<Bookmark> bookmarkFrom(const json& value) {
    if (!value.is_object() || value.size() != 3 || !value.contains("path") || !value["path"].is_string() ||
        !value.contains("device") || !value["device"].is_number_unsigned() || !value.contains("inode") ||
        !value["inode"].is_number_unsigned()) {
        return std::nullopt;
    }
    return Bookmark{value["path"].get<std::string>(), value["device"].get<std::uint64_t>(),
                    value["inode"].get<std::uint64_t>()};
}

json toJSON(const Bookmark& bookmark) {
    return json{{"path", bookmark.path}, {"device", bookmark.device}, {"inode", bookmark.inode}};
}

std::map<std::string, Bookmark> readMap(const JelkUserDefaults& defaults, const std::string& key) {
    std::map<std::string, Bookmark> result;
    const auto stored = defaults.object(key);
    if (!stored || !stored->is_object()) {
        return result;
    }
    for (const auto& [path, value] : stored->items()) {
        auto bookmark = bookmarkFrom(value);
        if (!bookmark) {
            return {};
        }
        result.emplace(path, std::move(*bookmark));
    }
    return result;
}

bool writeMap(JelkUserDefaults& defaults, const std::string& key, const std::map<std::string, Bookmark>& map) {
    json object = json::object();
    for (const auto& [path, bookmark] : map) {
        object[path] = toJSON(bookmark);
    }
    return defaults.set(key, std::move(object));
}

} // namespace

JelkSecurityBookmarkStore::JelkSecurityBookmarkStore(std::string storageKey, JelkUserDefaults& defaults)
    : storageKey_(std::move(storageKey)), defaults_(defaults) {}

// After making the path absolute this works on the text alone, so "/a/b/../c/" becomes "/a/c". The
// length test keeps the root "/" from turning into an empty string.
std::string JelkSecurityBookmarkStore::standardizedPath(const fs::path& url) {
    std::string text = fs::absolute(url).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

void JelkSecurityBookmarkStore::saveBookmark(const fs::path& url) {
    const std::string path = standardizedPath(url);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Copied at once, since strerror and the string building below may change errno.
        const int error = errno;
        const std::string reason = std::strerror(error);
        throw JelkError("Could not create a bookmark for '" + path + "': " + reason + ".",
                        "'" + path + "' için yer imi oluşturulamadı: " + reason + ".", "posix", error);
    }
    // The JSON library refuses to serialize invalid UTF-8, so such a path is turned away before it
    // reaches the stored map.
    if (!jelkIsValidUTF8(path)) {
        throw JelkError("Could not create a bookmark: the path is not valid UTF-8.",
                        "Yer imi oluşturulamadı: yol geçerli UTF-8 değil.");
    }
    // stat follows symbolic links, so the bookmark of a link holds the numbers of the link's
    // target.
    const Bookmark bookmark{path, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    std::lock_guard guard(lock_);
    auto map = readMap(defaults_, storageKey_);
    map[path] = bookmark;
    if (!writeMap(defaults_, storageKey_, map)) {
        throw JelkError("Could not save the bookmark for '" + path + "'.",
                        "'" + path + "' için yer imi kaydedilemedi.");
    }
}

std::vector<fs::path> JelkSecurityBookmarkStore::resolveAllBookmarks() const {
    std::map<std::string, Bookmark> map;
    {
        // The lock covers just the reading of the map; the stat calls below run without it, so a
        // slow disk does not hold up a save.
        std::lock_guard guard(lock_);
        map = readMap(defaults_, storageKey_);
    }
    std::vector<fs::path> resolved;
    for (const auto& [key, bookmark] : map) {
        struct stat info {};
        if (::stat(bookmark.path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == bookmark.device &&
            static_cast<std::uint64_t>(info.st_ino) == bookmark.inode) {
            resolved.emplace_back(bookmark.path);
        }
    }
    std::stable_sort(resolved.begin(), resolved.end(),
                     [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return resolved;
}

void JelkSecurityBookmarkStore::removeBookmark(const std::string& path) {
    std::lock_guard guard(lock_);
    auto map = readMap(defaults_, storageKey_);
    map.erase(path);
    writeMap(defaults_, storageKey_, map); // removal has no error to report; a failed write keeps the old map
}

// With false as the fixed answer, withScopedAccess runs its body and skips the stop call.
bool JelkSecurityBookmarkStore::startAccessingSecurityScopedResource(const fs::path&) {
    return false;
}

void JelkSecurityBookmarkStore::stopAccessingSecurityScopedResource(const fs::path&) {}
