#pragma once

// Other programs writing the policy file as the store reads and writes it, for the store's tests: two versions of a
// policy of the same size, writes in place, a write held halfway inside the kernel, and a thread whose system calls
// wait for the test to let them run.

#include "BrixStoreTestSupport.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "TestSupport/TemporaryHome.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/userfaultfd.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace BrixStoreTest {

// The policy text with its rules named `A-rule-…` renamed `B-rule-…`: as long as before, other bytes.
inline std::string withBNames(std::string text) {
    for (std::size_t at = 0; (at = text.find("\"A-rule-", at)) != std::string::npos; ++at) {
        text[at + 1] = 'B';
    }
    return text;
}

// A policy of many rules in two versions of the same size, `A-…` names in one and `B-…` in the other, as another
// program rewrites it in place.
struct TwoVersions {
    std::size_t kRules;
    TestSupport::TemporaryDirectory folder;
    std::filesystem::path policy = folder.path() / "harbrix-policy.json";
    std::string a;
    std::string b;

    explicit TwoVersions(std::size_t rulesCount = 10000) : kRules(rulesCount) {
        {
            BrixStoreService store(folder.path());
            std::vector<BrixRule> rules;
            for (std::size_t i = 0; i < kRules; ++i) {
                rules.push_back(makeRule("A-rule-" + std::to_string(i)));
            }
            EXPECT_FALSE(store.upsertRules(std::move(rules)));
        }
        a = readText(policy);
        b = withBNames(a);
    }

    // "A" or "B" when every rule of the version has that letter's name, else what the mix holds.
    std::string versionOf(const BrixPolicySnapshot& snapshot) const {
        std::size_t as = 0;
        std::size_t bs = 0;
        for (const auto& rule : snapshot.rules) {
            as += rule.name.starts_with("A-rule-") ? 1 : 0;
            bs += rule.name.starts_with("B-rule-") ? 1 : 0;
        }
        if (as == kRules && bs == 0) {
            return "A";
        }
        if (bs == kRules && as == 0) {
            return "B";
        }
        return std::to_string(as) + " A + " + std::to_string(bs) + " B";
    }
};

// Writes `text` over the file open as `fd` from its start, in the pieces cp or cat write.
inline void writeInPlace(int fd, std::string_view text) {
    constexpr std::size_t piece = std::size_t{128} << 10;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::size_t size = std::min(piece, text.size() - at);
        ASSERT_EQ(::pwrite(fd, text.data() + at, size, static_cast<off_t>(at)), static_cast<ssize_t>(size));
    }
}

// Holds every call of the calling thread, and of the threads it starts from then on, to the system calls `calls`
// (their numbers, as SYS_pread64), until another thread lets it run: the file descriptor to answer them on, or -1 when
// the kernel refuses (no seccomp user notification). The hold stays on the thread until it ends, so it is put on a
// thread of the test's own.
inline int holdCallsOfThisThread(std::initializer_list<long> calls) {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    constexpr std::uint32_t arch = 0; // not one these tests know the calls of
#endif
    if (arch == 0 || calls.size() > 32) {
        return -1;
    }
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    // One test a call: a match jumps past the tests that follow, and the ALLOW, to the NOTIFY.
    const auto count = static_cast<unsigned char>(calls.size());
    unsigned char index = 0;
    for (const long call : calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call),
                                   static_cast<unsigned char>(count - index), 0));
        ++index;
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
}

inline int holdPreadsOfThisThread() {
    return holdCallsOfThisThread({SYS_pread64});
}

// One call held by holdCallsOfThisThread.
struct HeldCall {
    long number = 0;
    // The status of the file its first argument names, for a call on a file descriptor that names one.
    std::optional<struct stat> file;
    // Its arguments as they are.
    std::uint64_t arguments[6] = {};
};

// Lets the calls held on `listener` run one by one, each after `before` was called with it, until every thread that
// held them has ended. False when they have not ended within a minute.
inline bool superviseCalls(int listener, const std::function<void(const HeldCall&)>& before) {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < giveUpAt) {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0) {
            continue;
        }
        if ((ready.revents & POLLIN) == 0) {
            return true; // POLLHUP: no thread holds the filter any longer
        }
        seccomp_notif request{};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
            continue; // the call was interrupted before it could be taken
        }
        HeldCall call;
        call.number = request.data.nr;
        std::copy(std::begin(request.data.args), std::end(request.data.args), std::begin(call.arguments));
        const std::string descriptor =
            "/proc/" + std::to_string(request.pid) + "/fd/" + std::to_string(static_cast<int>(request.data.args[0]));
        struct stat file {};
        if (static_cast<int>(request.data.args[0]) >= 0 && ::stat(descriptor.c_str(), &file) == 0) {
            call.file = file;
        }
        before(call);
        seccomp_notif_resp response{};
        response.id = request.id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response); // fails only when the call was interrupted meanwhile
    }
    return false;
}

// superviseCalls for pread(2) alone: `before(file, offset, count)` with the status of the file a read reads, where it
// reads from and how many bytes it asks for.
inline bool
superviseReads(int listener,
               const std::function<void(const struct stat& file, std::uint64_t offset, std::uint64_t count)>& before) {
    return superviseCalls(listener, [&](const HeldCall& call) {
        if (call.file) {
            before(*call.file, call.arguments[3], call.arguments[2]);
        }
    });
}

// Another program writing `text` over the policy in place with one pwrite(2), held halfway: a child process whose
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

// Holds the calling thread, and the threads it starts from then on, to one processor: a reader that sizes its work
// by the processors it may use reads on this thread alone, one read after another.
inline bool keepToOneProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return false;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return ::sched_setaffinity(0, sizeof one, &one) == 0;
        }
    }
    return false;
}

} // namespace BrixStoreTest
