#pragma once

// What the sources of the policy store (BrixStoreService*.cpp) share: the modes of its files, the lock beside the
// policy, and how a reading of the policy file is proven whole. Only for those sources.

#include "HarbrixCore/Platform/FileSpanDigests.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <utility>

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

// When a reading of the policy file gives up waiting for it to settle or be read whole.
using Deadline = std::chrono::steady_clock::time_point;

// How long a version of the policy file of `size` bytes must have stood unchanged before a reading of it counts:
// longer than one write of that size can take. The kernel stamps a write's change time as the write starts, and
// nothing in the file's status moves while it goes on, so a file whose change time lies this far back is written by
// no write that has begun: every write since has ended, and any write after moves the change time again. A writer
// that stalls for longer than this in the middle of a version cannot be told from one that finished, unless the file
// system grants read leases (see ReadStart).
std::chrono::nanoseconds settleTimeFor(std::uint64_t size);

// The version of the policy file a store of ours last wrote (whole, by rename), kept in the lock file beside the
// policy: a version that nothing has changed since needs no settling time. Written by the holder of the lock.
void recordWrittenVersion(const std::filesystem::path& lockFile, const struct stat& written);
// Whether `info` is the status of the version recordWrittenVersion last recorded, unchanged since.
bool isWrittenVersion(const std::filesystem::path& lockFile, const struct stat& info);

// A reading of the policy file through one descriptor: the file's status when it began, and the proof that what was
// read is one whole version (see proven).
//
// Where the file system grants read leases, the reading holds one on its descriptor from begin() until it ends: the
// kernel refuses it while any process holds the file open for writing (a write under way, however slow, or a shared
// mapping that may still be written), and breaks it when one opens the file for writing meanwhile. A file some
// process holds open for writing is not settled. The lease is given back as the reading ends (or begin() waits), so
// that a writer's open never waits on it for longer than one reading. Where leases are refused for another reason
// (a file system without them, leases switched off, a file of another user), the settling time alone decides.
struct ReadStart {
    struct stat info {};
    // Why begin() failed.
    std::error_code error;
    // The version had stood unchanged for its settling time when the reading began, or it is the version a store of
    // ours wrote last and nothing changed it since; and no process held it open for writing, where that can be told.
    bool settled = false;

    ReadStart() = default;
    ReadStart(const ReadStart&) = delete;
    ReadStart& operator=(const ReadStart&) = delete;
    ReadStart(ReadStart&& other) noexcept : info(other.info), error(other.error), settled(other.settled) {
        std::swap(leased_, other.leased_);
    }
    ReadStart& operator=(ReadStart&& other) noexcept {
        giveBack();
        info = other.info;
        error = other.error;
        settled = other.settled;
        std::swap(leased_, other.leased_);
        return *this;
    }
    ~ReadStart() { giveBack(); }

    // Takes the status of `fd`, first waiting (until `giveUpAt` at most) for a version changed a moment ago to settle.
    // False when the file cannot be examined; `settled` tells whether it settled in time.
    bool begin(int fd, const std::filesystem::path& lockFile, Deadline giveUpAt);
    // Whether `fd` still has the status the read began with: the same identity, size, modification and change times
    // (which no program can set back). This alone does not show that the read is whole: a write that began before
    // the read and runs on through it moves no status.
    bool steady(int fd) const;
    // Whether what was read from `fd` since begin() is one whole version: the file had settled, the stretches `read`
    // (each with the digest of its bytes as they were read, offsets counted from `from`) give the same digests when
    // read again, and its status did not move from begin() until after that second reading. The one proof every
    // reading of the policy file goes through before memory takes what it read.
    bool proven(int fd, std::span<const SpanDigest> read, std::uint64_t from = 0) const;
    // Gives the read lease back, if one is held.
    void giveBack();

private:
    // Whether no process opened the file for writing since begin() took its lease (true where none was taken).
    bool unbroken() const;

    // The descriptor the lease is held on; -1 when none is.
    int leased_ = -1;
};

} // namespace BrixStoreServiceParts
