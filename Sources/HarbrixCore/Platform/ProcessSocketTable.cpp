#include "HarbrixCore/Platform/ProcessSocketTable.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>

namespace {

std::optional<std::int32_t> pidFromName(const char* name) {
    std::int32_t pid = 0;
    const char* end = name + std::strlen(name);
    const auto [ptr, ec] = std::from_chars(name, end, pid);
    if (ec != std::errc() || ptr != end || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::string readSmallFile(const std::string& path) {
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

std::string repairedUTF8(std::string_view bytes) { return jelkReplacingInvalidUTF8(bytes); }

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
    return repairedUTF8(std::string_view(buffer, static_cast<std::size_t>(length)));
}

ProcessSocketTable::ProcessSocketTable(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {
    // Only procfs reports a descriptor count as the size of <pid>/fd; any other tree (a test's) relies on the
    // unknown-inode rule alone.
    struct statfs info {};
    countsFromSize_ = ::statfs(procRoot_.c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

const SocketOwner* ProcessSocketTable::ownerOf(std::uint64_t inode) const {
    const auto found = pidByInode_.find(inode);
    if (found == pidByInode_.end()) {
        return nullptr;
    }
    const auto process = processes_.find(found->second);
    return process == processes_.end() ? nullptr : &process->second.owner;
}

void ProcessSocketTable::unmap(std::int32_t pid, const ProcessEntry& entry) {
    for (const std::uint64_t inode : entry.inodes) {
        const auto found = pidByInode_.find(inode);
        if (found != pidByInode_.end() && found->second == pid) {
            pidByInode_.erase(found);
        }
    }
}

void ProcessSocketTable::rescan(std::int32_t pid, ProcessEntry& entry) {
    ++lastRescanCount_;
    entry.readThisRefresh = true;
    unmap(pid, entry);
    entry.inodes.clear();
    const std::string base = (procRoot_ / std::to_string(pid)).string();

    std::string command = readSmallFile(base + "/comm");
    while (!command.empty() && (command.back() == '\n' || command.back() == '\0')) {
        command.pop_back();
    }
    entry.owner = SocketOwner{pid, repairedUTF8(command)};

    const int directoryFd = ::open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) {
        return;
    }
    DIR* directory = ::fdopendir(directoryFd);
    if (directory == nullptr) {
        ::close(directoryFd);
        return;
    }
    constexpr std::string_view prefix = "socket:[";
    char target[64];
    while (const dirent* item = ::readdir(directory)) {
        if (item->d_name[0] == '.') {
            continue;
        }
        const ssize_t length = ::readlinkat(directoryFd, item->d_name, target, sizeof target);
        if (length <= static_cast<ssize_t>(prefix.size()) || target[length - 1] != ']') {
            continue;
        }
        const std::string_view text(target, static_cast<std::size_t>(length));
        if (text.substr(0, prefix.size()) != prefix) {
            continue;
        }
        std::uint64_t inode = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + prefix.size(), text.data() + text.size() - 1, inode);
        if (ec != std::errc() || ptr != text.data() + text.size() - 1) {
            continue;
        }
        entry.inodes.push_back(inode);
        pidByInode_.emplace(inode, pid); // a socket shared by several processes stays with the first one found
    }
    ::closedir(directory);
}

void ProcessSocketTable::refresh(const std::vector<std::uint64_t>& wantedInodes) {
    lastRescanCount_ = 0;
    for (auto& [pid, entry] : processes_) {
        entry.seen = false;
        entry.readThisRefresh = false;
    }

    std::vector<std::int32_t> present;
    if (DIR* proc = ::opendir(procRoot_.c_str())) {
        while (const dirent* item = ::readdir(proc)) {
            if (const auto pid = pidFromName(item->d_name)) {
                present.push_back(*pid);
            }
        }
        ::closedir(proc);
    }

    for (const std::int32_t pid : present) {
        struct stat info {};
        const std::string fdPath = (procRoot_ / std::to_string(pid) / "fd").string();
        const bool readable = ::stat(fdPath.c_str(), &info) == 0;
        // Kernels before 6.2 report a size of 0 for the folder; then the count tells nothing.
        const std::int64_t count =
            countsFromSize_ && readable && info.st_size > 0 ? static_cast<std::int64_t>(info.st_size) : -1;
        auto [it, inserted] = processes_.try_emplace(pid);
        ProcessEntry& entry = it->second;
        entry.seen = true;
        if (inserted || (count >= 0 && count != entry.descriptorCount)) {
            entry.descriptorCount = count;
            rescan(pid, entry);
        }
    }
    for (auto it = processes_.begin(); it != processes_.end();) {
        if (!it->second.seen) {
            unmap(it->first, it->second);
            it = processes_.erase(it);
        } else {
            ++it;
        }
    }

    // A socket nobody is known to hold: some process changed without its count telling. Read them all once, and
    // remember what stayed unattributed (sockets of processes we may not read) so that it does not force the next
    // refresh to read them all again. Where counts are known, a new socket in a process almost always changes its
    // count, so an unknown socket must show up in two refreshes in a row first: short-lived sockets of processes
    // that come and go then never cost a full read.
    std::vector<std::uint64_t> unknown;
    for (const std::uint64_t inode : wantedInodes) {
        if (inode != 0 && !pidByInode_.contains(inode) &&
            !std::binary_search(unattributedAfterFullScan_.begin(), unattributedAfterFullScan_.end(), inode)) {
            unknown.push_back(inode);
        }
    }
    std::sort(unknown.begin(), unknown.end());
    bool needsFullScan = false;
    for (const std::uint64_t inode : unknown) {
        if (!countsFromSize_ || std::binary_search(unknownLastRefresh_.begin(), unknownLastRefresh_.end(), inode)) {
            needsFullScan = true;
            break;
        }
    }
    unknownLastRefresh_ = needsFullScan ? std::vector<std::uint64_t>{} : std::move(unknown);
    if (needsFullScan) {
        for (auto& [pid, entry] : processes_) {
            if (!entry.readThisRefresh) {
                rescan(pid, entry);
            }
        }
        unattributedAfterFullScan_.clear();
        for (const std::uint64_t inode : wantedInodes) {
            if (inode != 0 && !pidByInode_.contains(inode)) {
                unattributedAfterFullScan_.push_back(inode);
            }
        }
        std::sort(unattributedAfterFullScan_.begin(), unattributedAfterFullScan_.end());
    }
}
