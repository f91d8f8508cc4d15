#include "HarbrixCore/Platform/ProcessDescriptorReader.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

std::optional<std::int32_t> processNumber(const char* name) {
    std::int32_t pid = 0;
    const char* end = name + std::strlen(name);
    const auto [ptr, ec] = std::from_chars(name, end, pid);
    if (ec != std::errc() || ptr != end || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// The descriptor number an entry of a descriptor folder names; none for "." and "..".
std::optional<std::int32_t> descriptorNumber(const dirent& item) {
    std::int32_t fd = 0;
    const char* end = item.d_name + std::strlen(item.d_name);
    if (std::from_chars(item.d_name, end, fd).ptr != end) {
        return std::nullopt;
    }
    return fd;
}

// The socket inode the link `name` (relative to the open folder `directoryFd`, or a path) refers to; 0 when it is no
// socket or is closed.
std::uint64_t socketInodeAt(int directoryFd, const char* name) {
    constexpr std::string_view prefix = "socket:[";
    char target[64];
    const ssize_t length = ::readlinkat(directoryFd, name, target, sizeof target);
    if (length <= static_cast<ssize_t>(prefix.size()) || target[length - 1] != ']') {
        return 0;
    }
    const std::string_view text(target, static_cast<std::size_t>(length));
    if (text.substr(0, prefix.size()) != prefix) {
        return 0;
    }
    std::uint64_t inode = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + prefix.size(), text.data() + text.size() - 1, inode);
    if (ec != std::errc() || ptr != text.data() + text.size() - 1) {
        return 0;
    }
    return inode;
}

std::string firstBytesOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

} // namespace

DescriptorFolder& DescriptorFolder::operator=(DescriptorFolder&& other) noexcept {
    if (this != &other) {
        close();
        pid_ = other.pid_;
        descriptor_ = std::exchange(other.descriptor_, -1);
        stream_ = std::exchange(other.stream_, nullptr);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

void DescriptorFolder::close() {
    if (stream_ != nullptr) {
        ::closedir(stream_); // closes its descriptor
    } else if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    stream_ = nullptr;
    descriptor_ = -1;
    open_ = false;
}

ProcDescriptorReader::ProcDescriptorReader(std::filesystem::path procRoot)
    : procRoot_(std::move(procRoot)), root_(procRoot_.string()) {
    // Only procfs reports a descriptor count as the size of <pid>/fd; any other tree (a test's) relies on the
    // unknown-inode rule alone.
    struct statfs info {};
    procfs_ = ::statfs(procRoot_.c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
    countsFromSize_ = procfs_;
    // Kernels before 6.2 report a size of 0 for every such folder. This process's own, opened, holds at least the
    // descriptor it is opened through: a size of 0 there means that sizes tell nothing here.
    if (countsFromSize_) {
        const int self = ::open((procRoot_ / "self" / "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat selfInfo {};
        countsFromSize_ = self >= 0 && ::fstat(self, &selfInfo) == 0 && selfInfo.st_size > 0;
        if (self >= 0) {
            ::close(self);
        }
    }
}

std::string ProcDescriptorReader::processFolder(std::int32_t pid) const {
    return root_ + '/' + std::to_string(pid);
}

// Each process with its user and descriptor count (the size of <pid>/fd on procfs 6.2 and later), stated relative to
// the listed folder, without building a path per process.
std::vector<ProcessDescriptorReader::ListedProcess> ProcDescriptorReader::listProcesses() const {
    std::vector<ListedProcess> listed;
    if (DIR* proc = ::opendir(procRoot_.c_str())) {
        const int procFd = ::dirfd(proc);
        while (const dirent* item = ::readdir(proc)) {
            const auto pid = processNumber(item->d_name);
            if (!pid) {
                continue;
            }
            char fdPath[32];
            const std::size_t nameLength = std::strlen(item->d_name);
            std::int64_t count = -1;
            std::optional<std::uint32_t> uid;
            std::uint64_t folder = 0;
            if (nameLength + 4 <= sizeof fdPath) {
                std::memcpy(fdPath, item->d_name, nameLength);
                std::memcpy(fdPath + nameLength, "/fd", 4);
                struct stat info {};
                if (::fstatat(procFd, fdPath, &info, 0) == 0) {
                    uid = info.st_uid;
                    folder = info.st_ino;
                    if (countsFromSize_) {
                        count = static_cast<std::int64_t>(info.st_size);
                    }
                }
            }
            listed.push_back(ListedProcess{*pid, count, uid, folder});
        }
        ::closedir(proc);
    }
    return listed;
}

DescriptorFolder ProcDescriptorReader::openDescriptors(std::int32_t pid, bool toList) const {
    const int directoryFd = ::open((processFolder(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) {
        return {};
    }
    if (!toList) {
        return DescriptorFolder(pid, directoryFd, nullptr);
    }
    DIR* stream = ::fdopendir(directoryFd);
    if (stream == nullptr) {
        ::close(directoryFd);
        return {};
    }
    return DescriptorFolder(pid, directoryFd, stream);
}

bool ProcDescriptorReader::listDescriptors(DescriptorFolder& folder, std::int32_t from, std::size_t most,
                                           std::vector<std::int32_t>& numbers) const {
    DIR* stream = folder.stream();
    if (stream == nullptr) {
        return false;
    }
    // procfs lists a process's descriptors in order, each at its number and two (after "." and ".."), and seeks
    // there; another tree is listed whole and sorted.
    if (procfs_ && from > 0) {
        ::seekdir(stream, static_cast<long>(from) + 2);
    }
    const std::size_t start = numbers.size();
    bool more = false;
    while (const dirent* item = ::readdir(stream)) {
        const std::optional<std::int32_t> fd = descriptorNumber(*item);
        if (!fd || *fd < from) {
            continue;
        }
        if (procfs_ && numbers.size() - start == most) {
            more = true;
            break;
        }
        numbers.push_back(*fd);
    }
    if (!procfs_) {
        std::sort(numbers.begin() + static_cast<std::ptrdiff_t>(start), numbers.end());
        if (numbers.size() - start > most) {
            numbers.resize(start + most);
            more = true;
        }
    }
    return more;
}

void ProcDescriptorReader::readSockets(const DescriptorFolder& folder, std::span<const std::int32_t> numbers,
                                       std::uint64_t* inodes) const {
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        char name[16];
        *std::to_chars(name, name + sizeof name - 1, numbers[k]).ptr = '\0';
        inodes[k] = socketInodeAt(folder.descriptor(), name);
    }
}

std::uint64_t ProcDescriptorReader::socketAt(std::int32_t pid, std::int32_t fd) const {
    return socketInodeAt(AT_FDCWD, (processFolder(pid) + "/fd/" + std::to_string(fd)).c_str());
}

std::string ProcDescriptorReader::command(std::int32_t pid) const {
    std::string command = firstBytesOf(processFolder(pid) + "/comm");
    while (!command.empty() && (command.back() == '\n' || command.back() == '\0')) {
        command.pop_back();
    }
    return jelkReplacingInvalidUTF8(command);
}

std::string processExecutablePath(std::int32_t pid, const std::filesystem::path& procRoot) {
    if (pid < 1) {
        return {};
    }
    const std::string link = (procRoot / std::to_string(pid) / "exe").string();
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return {};
    }
    return jelkReplacingInvalidUTF8(std::string_view(buffer, static_cast<std::size_t>(length)));
}
