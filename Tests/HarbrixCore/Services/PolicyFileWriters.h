#pragma once

// Other programs writing the policy file as the store reads and writes it, for the store's tests: two versions of a
// policy of the same size, writes in place, a write held halfway inside the kernel, and a thread whose system calls
// wait for the test to let them run.

#include "BrixStoreTestSupport.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "TestSupport/HalfWrittenFiles.h"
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

using TestSupport::grantsReadLeases;
using TestSupport::HalfWrittenVersion;
using TestSupport::halfWrittenVersions;
using TestSupport::HeldInPlaceWriter;
using TestSupport::SharedMappingWriter;

// While it lives, the store takes no read leases, as on a file system that grants none: this process handles the
// signal a broken lease would send, so the store's readings settle by time alone.
class WithoutReadLeases {
public:
    WithoutReadLeases() {
        struct sigaction handling {};
        handling.sa_handler = [](int) {};
        ::sigemptyset(&handling.sa_mask);
        ::sigaction(SIGURG, &handling, &before_);
    }
    ~WithoutReadLeases() { ::sigaction(SIGURG, &before_, nullptr); }
    WithoutReadLeases(const WithoutReadLeases&) = delete;
    WithoutReadLeases& operator=(const WithoutReadLeases&) = delete;

private:
    struct sigaction before_ {};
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
