#include "JelkKit/Utilities/JelkFileIO.h"

#include "JelkKit/Utilities/JelkUUID.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::error_code writeAll(int fd, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        written += static_cast<size_t>(n);
    }
    return {};
}

// Bytes appended to a new file between two starts of their write-out.
constexpr std::uint64_t kWriteOutStep = std::uint64_t{8} << 20;

// Appends to a new file, having the kernel start writing each step of it out to the disk as soon as it is there,
// so that the disk works while the rest is still being written: the final fsync then waits only for what is left.
// Starting the write-out is a hint; the fsync still makes the whole file durable and reports any failure.
class Appender {
public:
    explicit Appender(int fd) : fd_(fd) {}

    std::error_code write(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t step = std::min<std::size_t>(bytes.size(), kWriteOutStep);
            if (auto error = writeAll(fd_, bytes.substr(0, step))) {
                return error;
            }
            wrote(step);
            bytes.remove_prefix(step);
        }
        return {};
    }

    // `length` bytes of `source` from `offset` on: inside the kernel where both files allow it, else through a
    // buffer.
    std::error_code copy(int source, std::uint64_t offset, std::uint64_t length);

    // Starts the write-out of what was appended since it was last started.
    void startWriteOut() {
        if (written_ > started_) {
            ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                              SYNC_FILE_RANGE_WRITE);
            started_ = written_;
        }
    }

private:
    void wrote(std::uint64_t bytes) {
        written_ += bytes;
        if (written_ - started_ >= kWriteOutStep) {
            startWriteOut();
        }
    }

    int fd_;
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0;
};

std::error_code Appender::copy(int source, std::uint64_t offset, std::uint64_t length) {
    const int fd = fd_;
    bool inKernel = true;
    std::vector<char> buffer;
    while (length > 0) {
        if (inKernel) {
            auto from = static_cast<off_t>(offset);
            const ssize_t n =
                ::copy_file_range(source, &from, fd, nullptr, std::min<std::uint64_t>(length, kWriteOutStep), 0);
            if (n > 0) {
                offset += static_cast<std::uint64_t>(n);
                length -= static_cast<std::uint64_t>(n);
                wrote(static_cast<std::uint64_t>(n));
                continue;
            }
            if (n == 0) {
                return std::make_error_code(std::errc::no_message_available); // the source ends early
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) {
                return lastError();
            }
            inKernel = false; // another kind of file system, or an older kernel
            buffer.resize(std::size_t{1} << 20);
        }
        const ssize_t n =
            ::pread(source, buffer.data(), std::min<std::uint64_t>(length, buffer.size()), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return lastError();
        }
        if (n == 0) {
            return std::make_error_code(std::errc::no_message_available);
        }
        if (auto error = write(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            return error;
        }
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return {};
}

// Everything up to the end of an open regular file of `size` bytes, in one allocation of that size with 64 bytes of
// spare capacity after the end (so that a parser reading in wide steps can use the buffer in place). The loop
// still reads to the end: a file that grows meanwhile is read whole (up to maxBytes), one that shrinks is cut
// where it ends. Nothing on a read error or when more than maxBytes arrive.
std::optional<std::string> readToEnd(int fd, std::size_t size, std::size_t maxBytes, std::error_code& error) {
    std::string content;
    std::size_t used = 0;
    content.reserve(size + 1 + 64);
    content.resize(size + 1);
    while (true) {
        if (used == content.size()) {
            content.resize(content.size() + std::max<std::size_t>(content.size() / 2, 65536));
        }
        const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = lastError();
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
        if (used > maxBytes) {
            error = std::make_error_code(std::errc::file_too_large);
            return std::nullopt;
        }
    }
    content.resize(used);
    return content;
}

} // namespace

void JelkFileDescriptor::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

namespace JelkFileIO {

std::error_code createDirectories(const std::filesystem::path& path, unsigned mode) {
    if (path.empty()) {
        return {};
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
    }
    if (path.has_parent_path() && path.parent_path() != path) {
        if (auto error = createDirectories(path.parent_path(), mode)) {
            return error;
        }
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return lastError();
    }
    return {};
}

namespace {

// ".<name>.tmp-<random>": hidden, beside the target, recognisable by removeStaleTemporaryFiles. Appended piece by
// piece: for "." + name, GCC 12 at -O3 reports a false -Wrestrict inside std::string's insert.
std::string temporaryPrefix(const std::filesystem::path& path) {
    std::string prefix = ".";
    prefix += path.filename().string();
    prefix += ".tmp-";
    return prefix;
}

} // namespace

std::error_code writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                                const WriteOptions& options) {
    const WritePiece piece{bytes};
    return writeAtomically(path, std::span<const WritePiece>(&piece, 1), options);
}

std::error_code writeAtomically(const std::filesystem::path& path, std::span<const WritePiece> pieces,
                                const WriteOptions& options) {
    return writeAtomically(path, pieces, options, {});
}

std::error_code writeAtomically(const std::filesystem::path& path, std::span<const WritePiece> pieces,
                                const WriteOptions& options, const std::function<std::error_code(int)>& whileSyncing,
                                const Replacement& replace) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (options.createParentDirectories) {
        if (auto error = createDirectories(folder, options.directoryMode)) {
            return error;
        }
    }
    const auto temporary = folder / (temporaryPrefix(path) + JelkUUID::random().uuidString());
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(options.fileMode));
    if (fd < 0) {
        return lastError();
    }
    // What the temporary name names until it replaces the target: the only file a failed write removes.
    struct stat written {};
    if (::fstat(fd, &written) != 0) {
        const std::error_code error = lastError();
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    }
    std::error_code error;
    Appender appender(fd);
    for (const WritePiece& piece : pieces) {
        error = piece.sourceFD >= 0 ? appender.copy(piece.sourceFD, piece.offset, piece.length)
                                    : appender.write(piece.bytes);
        if (error) {
            break;
        }
    }
    if (!error && ::fchmod(fd, static_cast<mode_t>(options.fileMode)) != 0) {
        error = lastError();
    }
    if (!error && whileSyncing) {
        appender.startWriteOut();
        std::error_code syncError;
        std::thread syncing;
        try {
            syncing = std::thread([&] {
                if (::fsync(fd) != 0) {
                    syncError = lastError();
                }
            });
        } catch (const std::system_error&) {
            // No thread could be started: the same work, one after the other.
        }
        try {
            error = whileSyncing(fd);
        } catch (...) {
            // Its exception is the caller's; the write is given up as a failed one is.
            if (syncing.joinable()) {
                syncing.join();
            }
            ::close(fd);
            ::unlink(temporary.c_str());
            throw;
        }
        if (syncing.joinable()) {
            syncing.join();
        } else if (::fsync(fd) != 0) {
            syncError = lastError();
        }
        if (!error) {
            error = syncError;
        }
    } else if (!error && ::fsync(fd) != 0) {
        error = lastError();
    }
    if (::close(fd) != 0 && !error) {
        error = lastError();
    }
    const JelkFileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::error_code folderError = folderFd.valid() ? std::error_code{} : lastError();
    if (!error && replace) {
        error = folderFd.valid() ? replace(folderFd.get(), temporary.filename().c_str(), path.filename().c_str())
                                 : folderError;
    } else if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = lastError();
    }
    if (error) {
        struct stat now {};
        if (::lstat(temporary.c_str(), &now) == 0 && isSameFile(now, written)) {
            ::unlink(temporary.c_str());
        }
        return error;
    }
    if (folderFd.valid()) {
        ::fsync(folderFd.get());
    }
    return {};
}

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& path, std::chrono::seconds olderThan) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = temporaryPrefix(path);
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return 0;
    }
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || name.size() == prefix.size()) {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        const auto changed =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (now - changed > olderThan && ::unlinkat(::dirfd(directory), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(directory);
    return removed;
}

std::optional<std::string> readFile(const std::filesystem::path& path, bool noFollow) {
    std::error_code ignored;
    return readFile(path, noFollow, ignored);
}

namespace {

// Opens a regular file for reading as readFile does; -1 with `error` set otherwise.
int openRegularFile(const std::filesystem::path& path, bool noFollow, std::error_code& error, struct stat& info) {
    error.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing for a regular
    // file, the only kind read here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        error = lastError();
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        error = lastError();
    } else if (S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
    } else if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

} // namespace

std::optional<std::string> readFile(const std::filesystem::path& path, bool noFollow, std::error_code& error,
                                    struct stat* status) {
    struct stat info {};
    const JelkFileDescriptor fd(openRegularFile(path, noFollow, error, info));
    if (!fd.valid()) {
        return std::nullopt;
    }
    if (status != nullptr) {
        *status = info;
    }
    return readToEnd(fd.get(), static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), std::string::npos, error);
}

JelkFileDescriptor openForReading(const std::filesystem::path& path, bool noFollow, std::error_code& error,
                                  struct stat& info) {
    return JelkFileDescriptor(openRegularFile(path, noFollow, error, info));
}

std::optional<FileBytes> readBytesToEnd(int fd, std::size_t sizeHint, std::error_code& error) {
    FileBytes bytes;
    // Room for one byte more than the size: a read that fills it shows that the file grew.
    std::size_t capacity = sizeHint + 1;
    bytes.data.reset(new char[capacity]); // left uninitialised: read() fills what is used
    while (true) {
        if (bytes.size == capacity) {
            const std::size_t larger = capacity + std::max<std::size_t>(capacity / 2, 65536);
            std::unique_ptr<char[]> grown(new char[larger]);
            std::memcpy(grown.get(), bytes.data.get(), bytes.size);
            bytes.data = std::move(grown);
            capacity = larger;
        }
        const ssize_t n = ::read(fd, bytes.data.get() + bytes.size, capacity - bytes.size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = lastError();
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.size += static_cast<std::size_t>(n);
    }
}

bool readExactlyAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<FileBytes> readFileBytes(const std::filesystem::path& path, bool noFollow, std::error_code& error,
                                       struct stat* status) {
    struct stat info {};
    const JelkFileDescriptor fd(openRegularFile(path, noFollow, error, info));
    if (!fd.valid()) {
        return std::nullopt;
    }
    if (status != nullptr) {
        *status = info;
    }
    return readBytesToEnd(fd.get(), static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), error);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const JelkFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > maxBytes) {
        return std::nullopt;
    }
    std::error_code ignored;
    return readToEnd(fd.get(), static_cast<std::size_t>(info.st_size), maxBytes, ignored);
}

std::error_code appendToFile(const std::filesystem::path& path, std::string_view bytes, unsigned fileMode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(fileMode));
    if (fd < 0) {
        return lastError();
    }
    std::error_code error = writeAll(fd, bytes);
    if (::close(fd) != 0 && !error) {
        error = lastError();
    }
    return error;
}

} // namespace JelkFileIO
