#pragma once

#include "JelkKit/Utilities/JelkUserDefaults.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Remembered file locations. A bookmark is a location's standardized path with the device and inode it had when
// saved, so that a different file put in its place later does not resolve. Linux needs no grant to reach a path
// again, so starting scoped access does nothing and reports that nothing was started.
//
// Stored form, under the store's key in the user defaults: one object mapping each standardized path to its
// bookmark {"device": N, "inode": N, "path": "..."}. A value under the key that is not such an object, or that
// holds any value that is not a bookmark, reads as no bookmarks at all.
class JelkSecurityBookmarkStore {
public:
    JelkSecurityBookmarkStore(std::string storageKey, JelkUserDefaults& defaults);

    // Throws a JelkError (domain "posix") when the location cannot be examined, and a JelkError when the path is
    // not valid UTF-8 or the defaults cannot be written. Saving another form of the same path replaces the entry.
    void saveBookmark(const std::filesystem::path& url);
    // The saved locations that still are the file or folder they were saved as, sorted by path. Entries that do
    // not resolve are left out and stay stored.
    std::vector<std::filesystem::path> resolveAllBookmarks() const;
    // Removes the entry stored under exactly this path (not standardized); the map is written back either way.
    void removeBookmark(const std::string& path);

    // Runs `body` and passes on its value or exception. Access is stopped afterwards only when starting it
    // succeeded.
    template <typename Body> auto withScopedAccess(const std::filesystem::path& url, Body&& body) -> decltype(body()) {
        const bool started = startAccessingSecurityScopedResource(url);
        struct Stop {
            const std::filesystem::path& url;
            bool started;
            ~Stop() {
                if (started) {
                    stopAccessingSecurityScopedResource(url);
                }
            }
        } stop{url, started};
        return std::forward<Body>(body)();
    }

    static bool startAccessingSecurityScopedResource(const std::filesystem::path& url);
    static void stopAccessingSecurityScopedResource(const std::filesystem::path& url);

    // The absolute path with "." and ".." parts and a trailing "/" removed; symbolic links are kept.
    static std::string standardizedPath(const std::filesystem::path& url);

private:
    std::string storageKey_;
    JelkUserDefaults& defaults_;
    mutable std::mutex lock_;
};
