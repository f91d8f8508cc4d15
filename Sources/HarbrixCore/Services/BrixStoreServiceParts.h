#pragma once

// What the sources of the policy store (BrixStoreService*.cpp) share: the modes of its files, the lock beside the
// policy, and how a read of the policy file is told steady. Only for those sources.

#include "JelkKit/Utilities/JelkFileIO.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace BrixStoreServiceParts {

inline constexpr unsigned kDirectoryMode = 0700;
inline constexpr unsigned kFileMode = 0600;

inline std::error_code lastError() {
    return {errno, std::generic_category()};
}

inline bool isSymbolicLink(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Opens and locks the lock file exclusively; the lock is held until the returned descriptor closes.
std::unique_ptr<JelkFileDescriptor> acquireFileLock(const std::filesystem::path& path, std::error_code& error);

// A read of the policy file through one descriptor, from its start: the file's status then, and the time just before
// it was taken.
struct ReadStart {
    struct stat info {};
    std::chrono::nanoseconds clock{};
    // Why begin() failed, when the file could not be examined; none when it kept changing.
    std::error_code error;

    // Takes the status of `fd` once its change time lies far enough back that a write still running would stamp the
    // file anew, waiting until then; false when the file cannot be examined or keeps changing until `giveUpAt`.
    bool begin(int fd, std::chrono::steady_clock::time_point giveUpAt);
    // Whether `fd` is still the version the read began on, with no write unseen in between: the same identity, size,
    // modification and change times (which no program can set back).
    bool steady(int fd) const;
};

} // namespace BrixStoreServiceParts
