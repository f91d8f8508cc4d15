#pragma once

// Another program that holds a file open for writing while its new version is half written, in the two ways whose
// writing moves nothing in the file's status: one slow write whose source arrives late, and a shared mapping. For
// tests of readers that must never take such a file for a whole version.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/userfaultfd.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace TestSupport {

// Another program writing `text` over the file in place with one pwrite(2), held halfway: a child process whose
// write finds the second half of its source missing from its memory and waits inside the write (userfaultfd) until
// this process puts that half in place. The kernel stamped the file's change and modification times as the write
// began and has written its first part; nothing in the file's status moves again until the write ends.
class HeldInPlaceWriter {
public:
    // Starts the write and returns once it waits; none, with `why`, when this system lets no process wait so.
    static std::unique_ptr<HeldInPlaceWriter> start(const std::filesystem::path& file, const std::string& text,
                                                    std::string& why) {
        struct Report {
            int error = 0;
            int uffd = -1;
            std::uintptr_t rest = 0; // where the missing half starts in the child's memory
        };
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t half = text.size() / 2 / page * page;
        const std::size_t total = (text.size() + page - 1) / page * page;
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            why = std::strerror(errno);
            return nullptr;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(report[0]);
            Report r;
            const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            auto* source =
                static_cast<char*>(::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            r.uffd = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC));
            uffdio_api api{};
            api.api = UFFD_API;
            uffdio_register region{};
            region.range.start = reinterpret_cast<std::uintptr_t>(source) + half;
            region.range.len = total - half;
            region.mode = UFFDIO_REGISTER_MODE_MISSING;
            if (fd < 0 || source == MAP_FAILED || r.uffd < 0 || ::ioctl(r.uffd, UFFDIO_API, &api) != 0 ||
                ::ioctl(r.uffd, UFFDIO_REGISTER, &region) != 0) {
                r.error = errno;
                (void)!::write(report[1], &r, sizeof r);
                ::_exit(2);
            }
            std::memcpy(source, text.data(), half);
            r.rest = region.range.start;
            (void)!::write(report[1], &r, sizeof r);
            const ssize_t written = ::pwrite(fd, source, text.size(), 0);
            ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        ::close(report[1]);
        Report r;
        const bool reported = child > 0 && ::read(report[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        ::close(report[0]);
        auto writer = std::unique_ptr<HeldInPlaceWriter>(new HeldInPlaceWriter(child));
        if (!reported || r.error != 0) {
            why = "no process may wait inside a write here (userfaultfd: " +
                  std::string(std::strerror(reported ? r.error : errno)) + ")";
            return nullptr;
        }
        // The child's descriptor of its faults, taken over: this process answers them.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        writer->uffd_ = pidfd < 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, r.uffd, 0));
        if (pidfd >= 0) {
            ::close(pidfd);
        }
        writer->rest_ = r.rest;
        writer->heldFrom_ = half;
        writer->missing_.assign(total - half, '\0');
        std::memcpy(writer->missing_.data(), text.data() + half, text.size() - half);
        // The write waits once it asks for the missing half.
        pollfd fault{writer->uffd_, POLLIN, 0};
        uffd_msg message{};
        if (writer->uffd_ < 0 || ::poll(&fault, 1, 60'000) != 1 ||
            ::read(writer->uffd_, &message, sizeof message) != static_cast<ssize_t>(sizeof message) ||
            message.event != UFFD_EVENT_PAGEFAULT) {
            why = "the write never waited for its missing half";
            return nullptr;
        }
        return writer;
    }

    ~HeldInPlaceWriter() {
        if (child_ > 0 && !finished_) {
            release();
        }
        if (uffd_ >= 0) {
            ::close(uffd_);
        }
    }

    // Where the bytes the write has not written yet start: from here to the end, the file holds the old version.
    std::uint64_t heldFrom() const { return heldFrom_; }

    // Puts the missing half in place and waits for the write to end; true when it wrote every byte.
    bool release() {
        if (finished_) {
            return whole_;
        }
        finished_ = true;
        uffdio_copy copy{};
        copy.dst = rest_;
        copy.src = reinterpret_cast<std::uintptr_t>(missing_.data());
        copy.len = missing_.size();
        const bool copied = uffd_ >= 0 && ::ioctl(uffd_, UFFDIO_COPY, &copy) == 0;
        if (!copied) {
            ::kill(child_, SIGKILL);
        }
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        whole_ = copied && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return whole_;
    }

private:
    explicit HeldInPlaceWriter(pid_t child) : child_(child), finished_(child <= 0) {}

    pid_t child_;
    int uffd_ = -1;
    std::uintptr_t rest_ = 0;
    std::uint64_t heldFrom_ = 0;
    std::vector<char> missing_;
    bool finished_;
    bool whole_ = false;
};

// Another program writing `text` over the file through a shared mapping: a child process maps the file, closes its
// descriptor, writes the first half of the pages and waits (the file then holds a mix) until this process lets it
// copy in the rest. The kernel stamps the file's times only as a page is first written, never while the rest is
// copied into pages written before.
class SharedMappingWriter {
public:
    // Starts the writer and returns once the first half is in the file; none, with `why`, when it could not map it.
    static std::unique_ptr<SharedMappingWriter> start(const std::filesystem::path& file, const std::string& text,
                                                      std::string& why) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t half = text.size() / 2 / page * page;
        int ready[2];
        int go[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
            why = std::strerror(errno);
            return nullptr;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            ::close(go[1]);
            const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            void* mapped =
                fd < 0 ? MAP_FAILED : ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapped == MAP_FAILED) {
                ::_exit(2);
            }
            ::close(fd); // the mapping alone keeps the file open for writing
            auto* bytes = static_cast<char*>(mapped);
            std::memcpy(bytes, text.data(), half);
            (void)!::write(ready[1], "x", 1);
            char mark = 0;
            if (::read(go[0], &mark, 1) != 1) {
                ::_exit(3);
            }
            std::memcpy(bytes + half, text.data() + half, text.size() - half);
            ::_exit(::munmap(mapped, text.size()) == 0 ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(go[0]);
        auto writer = std::unique_ptr<SharedMappingWriter>(new SharedMappingWriter(child, go[1]));
        char mark = 0;
        const bool started = child > 0 && ::read(ready[0], &mark, 1) == 1;
        ::close(ready[0]);
        if (!started) {
            why = "the writer could not map the file";
            return nullptr;
        }
        return writer;
    }

    ~SharedMappingWriter() { release(); }

    // Lets the writer copy in the rest and waits for it to end; true when it wrote every byte.
    bool release() {
        if (go_ >= 0) {
            (void)!::write(go_, "x", 1);
            ::close(go_);
            go_ = -1;
            int status = 0;
            while (child_ > 0 && ::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
            }
            whole_ = child_ > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        return whole_;
    }

private:
    SharedMappingWriter(pid_t child, int go) : child_(child), go_(go) {}

    pid_t child_;
    int go_;
    bool whole_ = false;
};

// Another program that holds the file open for writing while its new version is half written: one slow pwrite(2)
// whose source arrives late (HeldInPlaceWriter), or a shared mapping (SharedMappingWriter).
struct HalfWrittenVersion {
    const char* name;
    std::function<std::function<bool()>(const std::filesystem::path& file, const std::string& text, std::string& why)>
        start; // returns how to let the writer finish, or nothing (with `why`) when it cannot run here
};

inline std::vector<HalfWrittenVersion> halfWrittenVersions() {
    return {
        {"one slow pwrite",
         [](const std::filesystem::path& file, const std::string& text, std::string& why) -> std::function<bool()> {
             std::shared_ptr<HeldInPlaceWriter> writer = HeldInPlaceWriter::start(file, text, why);
             if (!writer) {
                 return {};
             }
             return [writer] { return writer->release(); };
         }},
        {"a shared mapping",
         [](const std::filesystem::path& file, const std::string& text, std::string& why) -> std::function<bool()> {
             std::shared_ptr<SharedMappingWriter> writer = SharedMappingWriter::start(file, text, why);
             if (!writer) {
                 return {};
             }
             return [writer] { return writer->release(); };
         }},
    };
}

// Whether the file system holding `folder` grants read leases to this process: where it does not, a reader tells a
// writer only by the settling time.
inline bool grantsReadLeases(const std::filesystem::path& folder) {
    const auto probe = folder / ".lease-probe";
    const int created = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (created < 0) {
        return false;
    }
    ::close(created);
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    const bool granted = fd >= 0 && ::fcntl(fd, F_SETSIG, SIGURG) == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    ::unlink(probe.c_str());
    return granted;
}

} // namespace TestSupport
