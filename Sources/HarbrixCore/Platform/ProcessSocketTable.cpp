#include "HarbrixCore/Platform/ProcessSocketTable.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <system_error>
#include <thread>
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
    const auto found = ownerByInode_.find(inode);
    return found == ownerByInode_.end() ? nullptr : &found->second->owner;
}

void ProcessSocketTable::unmap(const ProcessEntry& entry) {
    for (const std::uint64_t inode : entry.inodes) {
        const auto found = ownerByInode_.find(inode);
        if (found != ownerByInode_.end() && found->second == &entry) {
            ownerByInode_.erase(found);
        }
    }
}

namespace {

// One process's command name and socket inodes as /proc gives them; touches nothing shared, so that several
// processes may be read at once.
void readProcess(const std::filesystem::path& procRoot, std::int32_t pid, std::string& command,
                 std::vector<std::uint64_t>& inodes) {
    const std::string base = (procRoot / std::to_string(pid)).string();
    command = readSmallFile(base + "/comm");
    while (!command.empty() && (command.back() == '\n' || command.back() == '\0')) {
        command.pop_back();
    }
    command = repairedUTF8(command);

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
        inodes.push_back(inode);
    }
    ::closedir(directory);
}

// From this many processes to re-read on, they are read on a few threads at once: the first refresh and a full
// re-read list every descriptor of every process, which is system calls that run side by side well.
constexpr std::size_t kParallelReadFrom = 16;
constexpr unsigned kMaximumReaders = 4;

} // namespace

void ProcessSocketTable::rescan(std::vector<std::pair<std::int32_t, ProcessEntry*>>& targets) {
    struct Reading {
        std::string command;
        std::vector<std::uint64_t> inodes;
    };
    std::vector<Reading> readings(targets.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < targets.size();) {
            readProcess(procRoot_, targets[i].first, readings[i].command, readings[i].inodes);
        }
    };
    std::vector<std::thread> readers;
    if (targets.size() >= kParallelReadFrom) {
        const unsigned count = std::min(kMaximumReaders, std::max(1U, std::thread::hardware_concurrency()));
        for (unsigned i = 1; i < count; ++i) {
            try {
                readers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // no thread to be had: the readers there are (at least this one) do it all
            }
        }
    }
    work();
    for (std::thread& reader : readers) {
        reader.join();
    }

    // Applied in the order given, as reading them one after another would have: a socket shared by several
    // processes stays with the first one found.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto [pid, entry] = targets[i];
        ++lastRescanCount_;
        entry->readThisRefresh = true;
        unmap(*entry);
        entry->owner = SocketOwner{pid, std::move(readings[i].command)};
        entry->inodes = std::move(readings[i].inodes);
        for (const std::uint64_t inode : entry->inodes) {
            ownerByInode_.emplace(inode, entry);
        }
    }
}

void ProcessSocketTable::refresh(const std::vector<std::uint64_t>& wantedInodes) {
    lastRescanCount_ = 0;
    for (auto& [pid, entry] : processes_) {
        entry.seen = false;
        entry.readThisRefresh = false;
    }

    // Each process with its descriptor count (the size of <pid>/fd on procfs 6.2 and later; -1 when not known),
    // stated relative to the listed folder, without building a path per process.
    std::vector<std::pair<std::int32_t, std::int64_t>> present;
    if (DIR* proc = ::opendir(procRoot_.c_str())) {
        const int procFd = ::dirfd(proc);
        while (const dirent* item = ::readdir(proc)) {
            const auto pid = pidFromName(item->d_name);
            if (!pid) {
                continue;
            }
            char fdPath[32];
            const std::size_t nameLength = std::strlen(item->d_name);
            std::int64_t count = -1;
            if (nameLength + 4 <= sizeof fdPath) {
                std::memcpy(fdPath, item->d_name, nameLength);
                std::memcpy(fdPath + nameLength, "/fd", 4);
                struct stat info {};
                // Kernels before 6.2 report a size of 0 for the folder; then the count tells nothing.
                if (countsFromSize_ && ::fstatat(procFd, fdPath, &info, 0) == 0 && info.st_size > 0) {
                    count = static_cast<std::int64_t>(info.st_size);
                }
            }
            present.emplace_back(*pid, count);
        }
        ::closedir(proc);
    }

    std::vector<std::pair<std::int32_t, ProcessEntry*>> targets;
    for (const auto& [pid, count] : present) {
        auto [it, inserted] = processes_.try_emplace(pid);
        ProcessEntry& entry = it->second;
        entry.seen = true;
        if (inserted || (count >= 0 && count != entry.descriptorCount)) {
            entry.descriptorCount = count;
            targets.emplace_back(pid, &entry);
        }
    }
    rescan(targets);
    for (auto it = processes_.begin(); it != processes_.end();) {
        if (!it->second.seen) {
            unmap(it->second);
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
        if (inode != 0 && !ownerByInode_.contains(inode) &&
            !std::binary_search(unattributedAfterFullScan_.begin(), unattributedAfterFullScan_.end(), inode)) {
            unknown.push_back(inode);
        }
    }
    std::sort(unknown.begin(), unknown.end());
    // A refresh that read every process (the first one does) is a full read already: what it left unattributed
    // is remembered at once rather than read for again by the next refresh.
    const bool readEverything = std::all_of(processes_.begin(), processes_.end(),
                                            [](const auto& item) { return item.second.readThisRefresh; });
    bool needsFullScan = readEverything && !unknown.empty();
    for (const std::uint64_t inode : unknown) {
        if (!countsFromSize_ || std::binary_search(unknownLastRefresh_.begin(), unknownLastRefresh_.end(), inode)) {
            needsFullScan = true;
            break;
        }
    }
    unknownLastRefresh_ = needsFullScan ? std::vector<std::uint64_t>{} : std::move(unknown);
    if (needsFullScan) {
        targets.clear();
        for (auto& [pid, entry] : processes_) {
            if (!entry.readThisRefresh) {
                targets.emplace_back(pid, &entry);
            }
        }
        rescan(targets);
        unattributedAfterFullScan_.clear();
        for (const std::uint64_t inode : wantedInodes) {
            if (inode != 0 && !ownerByInode_.contains(inode)) {
                unattributedAfterFullScan_.push_back(inode);
            }
        }
        std::sort(unattributedAfterFullScan_.begin(), unattributedAfterFullScan_.end());
    }
}
