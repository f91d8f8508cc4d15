/*
 * Resolves the user's folders from environment variables, with an empty path from the shared
 * lookup meaning "use the fallback", which for data, configuration and cache lies under the home
 * folder.
 */
#include "JelkKit/Utilities/JelkPaths.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // An empty value is rejected too, since its first character is the terminator.
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return std::filesystem::path(value);
}

} // namespace

namespace JelkPaths {

std::filesystem::path homeDirectory() {
    if (auto home = absoluteFromEnvironment("HOME"); !home.empty()) {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        // The path copies the string at once, because a later password lookup may overwrite the
        // entry.
        return std::filesystem::path(entry->pw_dir);
    }
    return "/";
}

std::filesystem::path dataHome() {
    auto path = absoluteFromEnvironment("XDG_DATA_HOME");
    return path.empty() ? homeDirectory() / ".local" / "share" : path;
}

std::filesystem::path configHome() {
    auto path = absoluteFromEnvironment("XDG_CONFIG_HOME");
    return path.empty() ? homeDirectory() / ".config" : path;
}

std::filesystem::path cacheHome() {
    auto path = absoluteFromEnvironment("XDG_CACHE_HOME");
    return path.empty() ? homeDirectory() / ".cache" : path;
}

std::vector<std::filesystem::path> dataDirectories() {
    std::vector<std::filesystem::path> result;
    if (const char* value = std::getenv("XDG_DATA_DIRS"); value != nullptr) {
        std::string list(value);
        size_t start = 0;
        // "/a::b:/c" gives "/a", skips the empty entry and the relative "b", then gives "/c".
        // After a trailing colon `start` equals the size, where `substr` still returns an empty
        // string.
        while (start <= list.size()) {
            const size_t end = list.find(':', start);
            const std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!entry.empty() && entry[0] == '/') {
                result.emplace_back(entry);
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    // Also covers a variable that is set but has no absolute entry, so the result is never empty.
    if (result.empty()) {
        result = {"/usr/local/share", "/usr/share"};
    }
    return result;
}

std::filesystem::path temporaryDirectory() {
    auto path = absoluteFromEnvironment("TMPDIR");
    return path.empty() ? std::filesystem::path("/tmp") : path;
}

} // namespace JelkPaths
