#pragma once

// What the sources of the policy store (BrixStoreService*.cpp) share: the modes of its files, the lock beside the
// policy, and how a read of the policy file is told steady. Only for those sources.

#include "JelkKit/Utilities/JelkFileIO.h"

#include <cerrno>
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

// A read of the policy file through one descriptor: the file's status when it began.
struct ReadStart {
    struct stat info {};
    // Why begin() failed.
    std::error_code error;

    // Takes the status of `fd`; false when the file cannot be examined.
    bool begin(int fd);
    // Whether `fd` still has the status the read began with: the same identity, size, modification and change times
    // (which no program can set back). This alone does not show that the read is whole: the kernel stamps a write's
    // change time as the write starts, so a write that began before the read and runs on through it moves no status.
    // What was read counts only once reading it again gives the same bytes (see FileSpanDigests).
    bool steady(int fd) const;
};

} // namespace BrixStoreServiceParts
