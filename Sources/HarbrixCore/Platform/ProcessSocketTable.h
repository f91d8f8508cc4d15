#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Which process holds which socket: a map from socket inode to process, built from /proc/<pid>/fd and kept between
// refreshes. A refresh lists /proc and re-reads the descriptors only of processes that are new or whose descriptor
// count changed (the size of /proc/<pid>/fd on procfs). A socket inode asked for that no known process holds, and
// that the previous full read did not find either, makes every process be read once: that catches a descriptor
// replaced without a change in count, and kernels before 6.2, which report no count. Where counts are known, such
// a socket must be asked for in two refreshes in a row before it costs a full read.
//
// Owner: the socket monitor. Not thread-safe: the caller serialises refresh() and the look-ups.

struct SocketOwner {
    std::int32_t pid = 0;
    std::string command; // /proc/<pid>/comm
};

class ProcessSocketTable {
public:
    explicit ProcessSocketTable(std::filesystem::path procRoot = "/proc");

    // Brings the map up to date. `wantedInodes` are the inodes of the sockets about to be looked up; they decide
    // whether processes with unchanged descriptor counts must be re-read on kernels without those counts.
    void refresh(const std::vector<std::uint64_t>& wantedInodes);

    // The process holding the socket, or none when no readable process holds it.
    const SocketOwner* ownerOf(std::uint64_t inode) const;

    // How many processes the last refresh re-read (for tests and benchmarks).
    std::size_t lastRescanCount() const { return lastRescanCount_; }

private:
    struct ProcessEntry {
        SocketOwner owner;
        std::int64_t descriptorCount = -1; // -1: not reported by this kernel
        std::vector<std::uint64_t> inodes;
        bool seen = false;
        bool readThisRefresh = false;
    };

    // Re-reads the processes (several at once when there are many) and files their sockets in the given order.
    void rescan(std::vector<std::pair<std::int32_t, ProcessEntry*>>& targets);
    void unmap(const ProcessEntry& entry);

    std::filesystem::path procRoot_;
    bool countsFromSize_ = false;
    std::unordered_map<std::int32_t, ProcessEntry> processes_;
    // Socket inode -> the process holding it; the entries stay where they are until their process is erased,
    // which unmaps its sockets first.
    std::unordered_map<std::uint64_t, const ProcessEntry*> ownerByInode_;
    std::vector<std::uint64_t> unattributedAfterFullScan_; // sorted
    std::vector<std::uint64_t> unknownLastRefresh_;        // sorted
    std::size_t lastRescanCount_ = 0;
};

// Reads a process's executable path from /proc/<pid>/exe, repairing invalid UTF-8; empty when it cannot be read or
// the pid is below 1.
std::string processExecutablePath(std::int32_t pid, const std::filesystem::path& procRoot = "/proc");

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string repairedUTF8(std::string_view bytes);
