/*
 * Searches folders in a fixed order for an executable with a given name. locate first lists the
 * possible paths and then tests them one by one, so the order of the pushes decides which of
 * several installed copies wins. Only the constant folder list is kept between calls, so a search
 * sees the file system and PATH as they are at that moment.
 */
#include "JelkKit/Platform/JelkBinaryLocator.h"

#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A "/" could lead out of the folder being searched, and a NUL would cut the path short once it is
// passed on as a C string.
bool isToolName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

namespace JelkBinaryLocator {

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    // Folders can pass the X_OK test too, so the regular-file test is needed. access judges by the
    // real user and group ids, not the effective ones.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

const std::vector<std::filesystem::path>& standardDirectories() {
    static const std::vector<std::filesystem::path> directories{"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin",
                                                                "/sbin"};
    return directories;
}

std::optional<std::filesystem::path> locate(const std::string& name,
                                            const std::optional<std::filesystem::path>& resourceDirectory,
                                            const std::vector<std::filesystem::path>& extraSearchDirectories) {
    if (!isToolName(name)) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> candidates;
    if (resourceDirectory) {
        candidates.push_back(*resourceDirectory / "bin" / name);
        candidates.push_back(*resourceDirectory / name);
    }
    for (const auto& directory : extraSearchDirectories) {
        candidates.push_back(directory / name);
    }
    for (const auto& directory : standardDirectories()) {
        candidates.push_back(directory / name);
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (true) {
            // PATH "/a::b:/c" adds candidates in /a and /c only; the last piece has no colon after
            // it and ends the loop.
            const auto colon = rest.find(':');
            const std::string_view piece = rest.substr(0, colon);
            if (!piece.empty() && piece.front() == '/') {
                candidates.push_back(std::filesystem::path(piece) / name);
            }
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& candidate : candidates) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace JelkBinaryLocator
