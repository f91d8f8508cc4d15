#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What a process holds open, as /proc/<pid>/fd tells it: the processes, each one's descriptor numbers and the socket
// each descriptor refers to, and a process's command name. The socket table decides what to read and when; this is
// the only code of the core that reads those folders, so that a test can substitute what they hold. (A process's
// executable path, read from /proc/<pid>/exe, is at the end.)
//
// Owner: the socket table. Every call but listProcesses may run on several threads at once.

// A process's descriptor folder, held open from listing it until its descriptors are read (by several threads at
// once, a piece each, for a process that holds thousands). Closed when it goes.
class DescriptorFolder {
public:
    DescriptorFolder() = default;
    // A substitute reader's folder: open, with nothing of the system's behind it.
    explicit DescriptorFolder(std::int32_t pid) : pid_(pid), open_(true) {}
    // An open directory descriptor, and the stream it is listed through (none when it is only read).
    DescriptorFolder(std::int32_t pid, int descriptor, DIR* stream)
        : pid_(pid), descriptor_(descriptor), stream_(stream), open_(true) {}
    DescriptorFolder(DescriptorFolder&& other) noexcept { *this = std::move(other); }
    DescriptorFolder& operator=(DescriptorFolder&& other) noexcept;
    DescriptorFolder(const DescriptorFolder&) = delete;
    DescriptorFolder& operator=(const DescriptorFolder&) = delete;
    ~DescriptorFolder() { close(); }

    explicit operator bool() const { return open_; }
    std::int32_t pid() const { return pid_; }
    int descriptor() const { return descriptor_; }
    DIR* stream() const { return stream_; }
    void close();

private:
    std::int32_t pid_ = 0;
    int descriptor_ = -1;
    DIR* stream_ = nullptr;
    bool open_ = false;
};

class ProcessDescriptorReader {
public:
    // A process as listed: its number, its descriptor count (-1 when not known), its user (the owner of its
    // descriptor folder) and the inode of that folder (another one is another process under the same number; 0 when
    // not known).
    struct ListedProcess {
        std::int32_t pid = 0;
        std::int64_t count = -1;
        std::optional<std::uint32_t> uid;
        std::uint64_t folder = 0;
    };

    virtual ~ProcessDescriptorReader() = default;

    // Every process there is now.
    virtual std::vector<ListedProcess> listProcesses() const = 0;
    // A process's descriptor folder, opened to list its descriptors and read them (`toList`) or only to read them;
    // not open (false) when the process is gone.
    virtual DescriptorFolder openDescriptors(std::int32_t pid, bool toList) const = 0;
    // Adds to `numbers` the numbers of the descriptors the folder (opened to list) holds from `from` on, lowest
    // first, at most `most` of them; whether it holds more.
    virtual bool listDescriptors(DescriptorFolder& folder, std::int32_t from, std::size_t most,
                                 std::vector<std::int32_t>& numbers) const = 0;
    // The socket inode each of the descriptors `numbers` of the folder refers to, into `inodes` (0: no socket, or
    // closed).
    virtual void readSockets(const DescriptorFolder& folder, std::span<const std::int32_t> numbers,
                             std::uint64_t* inodes) const = 0;
    // The socket inode one descriptor refers to, read without opening the process's folder; 0 when it holds no
    // socket or cannot be read.
    virtual std::uint64_t socketAt(std::int32_t pid, std::int32_t fd) const = 0;
    // The process's command name (its comm without the line feed, invalid UTF-8 repaired); empty when it is gone.
    virtual std::string command(std::int32_t pid) const = 0;

    // readSockets for `count` descriptors that are not side by side in memory: `numberAt(k)` gives the k-th's
    // number. A batch at a time, without allocating.
    template <typename NumberAt>
    void readSockets(const DescriptorFolder& folder, std::size_t count, const NumberAt& numberAt,
                     std::uint64_t* inodes) const {
        constexpr std::size_t batch = 64;
        std::int32_t numbers[batch];
        for (std::size_t first = 0; first < count; first += batch) {
            const std::size_t size = std::min(batch, count - first);
            for (std::size_t k = 0; k < size; ++k) {
                numbers[k] = numberAt(first + k);
            }
            readSockets(folder, std::span<const std::int32_t>(numbers, size), inodes + first);
        }
    }
};

// Reads the /proc tree at `procRoot` (any other tree laid out the same way stands for it in tests: there descriptor
// counts are not known, and the descriptors of a folder are listed whole and sorted).
class ProcDescriptorReader final : public ProcessDescriptorReader {
public:
    explicit ProcDescriptorReader(std::filesystem::path procRoot = "/proc");

    std::vector<ListedProcess> listProcesses() const override;
    DescriptorFolder openDescriptors(std::int32_t pid, bool toList) const override;
    bool listDescriptors(DescriptorFolder& folder, std::int32_t from, std::size_t most,
                         std::vector<std::int32_t>& numbers) const override;
    void readSockets(const DescriptorFolder& folder, std::span<const std::int32_t> numbers,
                     std::uint64_t* inodes) const override;
    using ProcessDescriptorReader::readSockets;
    std::uint64_t socketAt(std::int32_t pid, std::int32_t fd) const override;
    std::string command(std::int32_t pid) const override;

private:
    // <procRoot>/<pid>
    std::string processFolder(std::int32_t pid) const;

    std::filesystem::path procRoot_;
    std::string root_;
    bool procfs_ = false; // lists a folder of descriptors in their order, and seeks to a number in it
    bool countsFromSize_ = false;
};

// Reads a process's executable path from /proc/<pid>/exe, repairing invalid UTF-8; empty when it cannot be read or
// the pid is below 1.
std::string processExecutablePath(std::int32_t pid, const std::filesystem::path& procRoot = "/proc");
