#include "JelkKit/Utilities/JelkFileIO.h"

#include "JelkKit/Utilities/JelkUUID.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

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

// Everything up to the end of the file; nothing on a read error or when more than maxBytes arrive.
std::optional<std::string> readToEnd(int fd, std::size_t maxBytes) {
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > maxBytes) {
            return std::nullopt;
        }
    }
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

std::error_code writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                                const WriteOptions& options) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (options.createParentDirectories) {
        if (auto error = createDirectories(folder, options.directoryMode)) {
            return error;
        }
    }
    std::string temporaryName = ".";
    temporaryName += path.filename().string();
    temporaryName += ".tmp-";
    temporaryName += JelkUUID::random().uuidString();
    const auto temporary = folder / temporaryName;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(options.fileMode));
    if (fd < 0) {
        return lastError();
    }
    std::error_code error = writeAll(fd, bytes);
    if (!error && ::fchmod(fd, static_cast<mode_t>(options.fileMode)) != 0) {
        error = lastError();
    }
    if (!error && ::fsync(fd) != 0) {
        error = lastError();
    }
    if (::close(fd) != 0 && !error) {
        error = lastError();
    }
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = lastError();
    }
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

std::optional<std::string> readFile(const std::filesystem::path& path, bool noFollow) {
    const JelkFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)));
    if (!fd.valid()) {
        return std::nullopt;
    }
    return readToEnd(fd.get(), std::string::npos);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const JelkFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > maxBytes) {
        return std::nullopt;
    }
    return readToEnd(fd.get(), maxBytes);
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
