#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>

// Owns one open file descriptor and closes it when destroyed (closing a locked lock file releases its lock).
class JelkFileDescriptor {
public:
    JelkFileDescriptor() = default;
    explicit JelkFileDescriptor(int fd) : fd_(fd) {}
    ~JelkFileDescriptor() { reset(); }
    JelkFileDescriptor(const JelkFileDescriptor&) = delete;
    JelkFileDescriptor& operator=(const JelkFileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor held so far and takes `fd`.
    void reset(int fd = -1);
    // Hands the descriptor over to the caller, who closes it; this one then holds none.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// File helpers every store of the system writes through.
namespace JelkFileIO {

struct WriteOptions {
    // Mode of a newly created file (an existing file keeps being replaced with this mode too).
    unsigned fileMode = 0644;
    // When set, missing parent folders are created with directoryMode: private unless a caller says otherwise,
    // since the suite's folders are shared by its programs and the first writer decides their mode.
    bool createParentDirectories = true;
    unsigned directoryMode = 0700;
};

// Writes `bytes` to `path` atomically: a temporary file in the same folder, written, fsynced, renamed over the
// target, then the folder fsynced. On failure the old file is untouched, the temporary file is removed, and the
// error is returned. A symbolic link at `path` is replaced, never followed.
std::error_code writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                                const WriteOptions& options = {});

// One piece of what the pieces form of writeAtomically writes: `bytes`, or, when `sourceFD` is set, `length` bytes
// of that open file from `offset` on (copied inside the kernel where it can).
struct WritePiece {
    std::string_view bytes;
    int sourceFD = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The same with the file's bytes given as pieces, in order. A file piece that holds fewer bytes than it names fails
// the write (ENODATA), as a failed read of it does.
std::error_code writeAtomically(const std::filesystem::path& path, std::span<const WritePiece> pieces,
                                const WriteOptions& options = {});

// The same, with `whileSyncing` called on the writing thread once every byte is in the temporary file, while another
// thread waits for its fsync: work that must succeed for the file to be replaced runs while the disk writes. It is
// given the temporary file, open for reading too (to check what was written, say). An error it returns fails the
// write as any other does (the temporary file is removed, the old file stays).
//
// With `replace`, that puts the temporary file, written and synced, in the place of the target instead of a plain
// rename: it is given the folder (open), the temporary file's name and the target's name in it, for a caller that
// replaces the target only while it still holds what the new file was made from. An error it returns gives the write
// up in the same way; the temporary name is then removed only while it still names the file written here.
using Replacement = std::function<std::error_code(int folder, const char* temporary, const char* target)>;
std::error_code writeAtomically(const std::filesystem::path& path, std::span<const WritePiece> pieces,
                                const WriteOptions& options, const std::function<std::error_code(int)>& whileSyncing,
                                const Replacement& replace = {});

// Removes the temporary files that writeAtomically left beside `path` when its writer was killed mid-write: regular
// files of this user named as writeAtomically names them, last changed more than `olderThan` ago. Younger ones may
// belong to a write in progress and stay. Returns how many were removed.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& path, std::chrono::seconds olderThan);

// Reads a whole file into one allocation of its size (with 64 bytes of spare capacity after the end, so that a
// parser reading in wide steps can use the buffer in place). Returns nothing when it cannot be opened or read.
// With noFollow, a symbolic link fails.
std::optional<std::string> readFile(const std::filesystem::path& path, bool noFollow = false);

// The same, telling why it failed: `error` holds the system's error when nothing is returned. A FIFO or device at
// `path` is refused (EINVAL) without blocking; a folder fails with EISDIR. With `info`, it receives the status of
// the very file read (the descriptor's), so that identity and bytes belong to one version.
std::optional<std::string> readFile(const std::filesystem::path& path, bool noFollow, std::error_code& error,
                                    struct stat* info = nullptr);

// A file's bytes in storage that was not first filled with zeros.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};

// The same as readFile with `error` and `info`, into storage that is never cleared first (reading a file of tens
// of megabytes into a cleared string costs as much again as the read itself), without spare capacity.
std::optional<FileBytes> readFileBytes(const std::filesystem::path& path, bool noFollow, std::error_code& error,
                                       struct stat* info = nullptr);

// Opens a regular file for reading as readFile does, filling `info` with the status of the very file opened; an
// invalid descriptor with `error` set otherwise (EINVAL for a FIFO or device, EISDIR for a folder).
JelkFileDescriptor openForReading(const std::filesystem::path& path, bool noFollow, std::error_code& error,
                                  struct stat& info);

// The rest of an open file from its current position, into storage that is never cleared first; `sizeHint` (the
// size the file had) sets the first allocation. Nothing, with `error` set, when a read fails.
std::optional<FileBytes> readBytesToEnd(int fd, std::size_t sizeHint, std::error_code& error);

// Reads exactly `size` bytes of an open file from `offset` on into `into`, leaving the file's position alone;
// false when a read fails or the file ends first.
bool readExactlyAt(int fd, char* into, std::size_t size, std::uint64_t offset);

// Reads a whole regular file of at most maxBytes, never following a symbolic link and never waiting on a FIFO or
// a device: nothing for a link, anything but a regular file, a larger file, or a read error.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// Whether two statuses are of one file (the same device and inode), whatever its size, times or name.
inline bool isSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates `path` and its missing parents with `mode` (existing folders are left as they are).
std::error_code createDirectories(const std::filesystem::path& path, unsigned mode = 0700);

// Appends `bytes` to `path` with O_APPEND|O_CREAT (never truncating), creating it with `fileMode`.
std::error_code appendToFile(const std::filesystem::path& path, std::string_view bytes, unsigned fileMode = 0644);

} // namespace JelkFileIO
