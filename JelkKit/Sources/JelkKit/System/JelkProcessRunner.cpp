/*
 * Runs a child process to its end and returns its exit code with the captured output. run()
 * creates the pipes, spawns the child, then loops on poll() to feed input, collect output and
 * watch for exit, a deadline or cancellation, and reaps the child last. The cancellation token
 * holds the child's process id only between attach and detach, and detach must come before
 * reaping, because afterwards the system may give that id to another process. Launch failures,
 * cancellation and a passed time limit are thrown, while a non-zero exit code is returned in the
 * result.
 */
#include "JelkKit/System/JelkProcessRunner.h"

#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unicode/ustring.h>
#include <unistd.h>

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

// A child that ignores SIGTERM gets SIGKILL this long after it.
constexpr auto killGrace = std::chrono::seconds(2);
// After the child has exited, what it wrote is already in the pipes; a pipe still open after this long is held by
// a process the child left behind, and its later output is not the child's.
constexpr auto drainAfterExit = std::chrono::seconds(1);
// How often a run with a token looks at it (cancel() itself sends SIGTERM at once; this only bounds how late the
// SIGKILL timer starts).
constexpr auto tokenTick = std::chrono::milliseconds(50);
// The most that one pass of the loop in run() takes from each pipe, so two busy streams take
// turns.
constexpr std::size_t readChunk = 65536;

// Valid text comes back unchanged. Other input goes through UTF-16 and back, with U+FFFD standing
// in for what could not be decoded; a failed conversion gives an empty string.
std::string replacingInvalidUTF8(const std::string& bytes) {
    if (jelkIsValidUTF8(bytes)) {
        return bytes;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    // With no target buffer ICU only reports the length needed and sets a buffer overflow status.
    // That status is expected and must be cleared, since ICU functions return at once when they
    // are handed a failure.
    u_strFromUTF8WithSub(nullptr, 0, &units, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr,
                         &status);
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), units, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr,
                         &status);
    // A buffer filled exactly leaves no room for a terminating zero. ICU reports this as a
    // warning, which U_FAILURE does not count.
    if (U_FAILURE(status)) {
        return {};
    }
    int32_t length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &length, wide.data(), units, &status);
    std::string result(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), length, nullptr, wide.data(), units, &status);
    return U_FAILURE(status) ? std::string() : result;
}

// When bounded, only the last tailLimit bytes are kept: with a limit of 10, 8 stored bytes and 5
// new ones, the first 3 are dropped. The cut counts bytes, so it can fall inside a multi-byte
// character.
void appendBounded(std::string& stream, const char* data, std::size_t size, bool bounded) {
    stream.append(data, size);
    if (bounded && stream.size() > JelkProcessResult::tailLimit) {
        stream.erase(0, stream.size() - JelkProcessResult::tailLimit);
    }
}

using FileDescriptor = JelkFileDescriptor;

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// A process started with standard input, output or error closed hands those numbers out again; a pipe end that
// got one would be overwritten when the child's three standard descriptors are put in place.
int aboveStandardDescriptors(int fd) {
    // A negative descriptor passes straight through, so a caller can test for a failed open()
    // afterwards.
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    // Takes the lowest free number from 3 upwards and keeps close-on-exec set, which a plain dup()
    // would clear.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

void openPipe(Pipe& pipe) {
    int fds[2];
    // Close-on-exec keeps these ends out of children spawned by other threads. A write end
    // inherited there would hold the pipe open and delay end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        // errno is saved first because later library calls may change it.
        const int error = errno;
        const std::string text = std::strerror(error);
        throw JelkError("Could not create a pipe: " + text, "Boru oluşturulamadı: " + text, "posix", error);
    }
    pipe.read.reset(aboveStandardDescriptors(fds[0]));
    pipe.write.reset(aboveStandardDescriptors(fds[1]));
    if (!pipe.read.valid() || !pipe.write.valid()) {
        // pipe2 succeeded, so an invalid end means the move to a higher number failed. errno may
        // have changed since then, so a fixed code is reported.
        const int error = EMFILE;
        const std::string text = std::strerror(error);
        throw JelkError("Could not create a pipe: " + text, "Boru oluşturulamadı: " + text, "posix", error);
    }
}

[[noreturn]] void throwLaunchError(const std::filesystem::path& executable, int error) {
    const std::string text = std::strerror(error);
    throw JelkError("Could not launch '" + executable.string() + "': " + text + ".",
                    "'" + executable.string() + "' başlatılamadı: " + text + ".", "posix", error);
}

// Blocks SIGPIPE for the running thread while it writes to the child's standard input, so that a child that exits
// without reading gives EPIPE instead of ending this process. A SIGPIPE raised by those writes is consumed.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        // The mask belongs to the thread, so the guard must be destroyed on the thread that
        // created it.
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending belongs to the caller; the destructor then consumes nothing
        // and leaves it pending.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec zero{0, 0};
            // The zero timeout makes this a poll that ends once no SIGPIPE is pending. It must run
            // before the old mask returns, or the signal would be delivered on unblocking.
            while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t previous_;
    bool wasPending_ = false;
};

// Ties the two spawn objects to a scope, so they are also destroyed when a failed launch throws.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Inherited entries whose key is overridden are left out and the overrides are appended: an
// inherited LANG=C with an override LANG=tr gives only LANG=tr.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        // An entry without an equals sign makes find() return npos, so the whole text serves as
        // the key.
        const std::string key(text.substr(0, equals));
        if (!overrides.contains(key)) {
            result.emplace_back(text);
        }
    }
    for (const auto& [key, value] : overrides) {
        result.push_back(key + "=" + value);
    }
    return result;
}

// The result points into `texts`, which must outlive it and stay unmodified. The closing null
// marks the end of the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

bool hasExited(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the exited child unreaped, so its id stays reserved and reap() can still read
    // the status. While the child runs, WNOHANG makes the call succeed with si_pid 0, hence the
    // comparison below.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno == ECHILD; // reaped behind our back (SIGCHLD ignored): nothing left to wait for
    }
    return info.si_pid == pid;
}

std::int32_t reap(pid_t pid) {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        return -1; // the status was lost to whoever reaped the child
    }
    // Death by signal is mapped as shells do it: SIGKILL, number 9, gives 137.
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

} // namespace

std::string JelkProcessResult::stdoutString() const {
    return replacingInvalidUTF8(stdout);
}

std::string JelkProcessResult::stderrString() const {
    return replacingInvalidUTF8(stderr);
}

JelkProcessError::JelkProcessError(Case kind_, std::string english, std::string turkish)
    : JelkError(std::move(english), std::move(turkish), "JelkKit.JelkProcessError", static_cast<int>(kind_)),
      kind(kind_) {}

JelkProcessError JelkProcessError::binaryNotFound(std::string name) {
    JelkProcessError error(Case::binaryNotFound, "Required executable '" + name + "' was not found.",
                           "Gerekli '" + name + "' aracı bulunamadı.");
    error.name = std::move(name);
    return error;
}

JelkProcessError JelkProcessError::nonZeroExit(std::int32_t code, std::string stderr) {
    // Trimmed error output serves as the message in both languages, and blank output falls back to
    // the exit code. stderrText keeps the untrimmed original.
    std::string text = jelkTrimmed(stderr);
    if (text.empty()) {
        text = "Process exited with code " + std::to_string(code) + ".";
    }
    JelkProcessError error(Case::nonZeroExit, text, text);
    error.code = code;
    error.stderrText = std::move(stderr);
    return error;
}

std::string JelkProcessError::localizedDescription() const {
    // Both texts are identical for this case, so there is no language to choose.
    if (kind == Case::nonZeroExit) {
        return englishDescription();
    }
    return jelkText(englishDescription(), turkishDescription(), JelkLanguage::current());
}

JelkProcessError JelkProcessError::cancelled() {
    return JelkProcessError(Case::cancelled, "Operation cancelled.", "İşlem iptal edildi.");
}

bool JelkProcessCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void JelkProcessCancellation::cancel() {
    // The lock is held across kill(), so a detach() on another thread waits for it, and once
    // detach() has returned no signal goes to that id.
    std::lock_guard guard(lock_);
    cancelled_ = true;
    // Zero means that no process is attached; kill() with 0 would signal this process's own group.
    if (process_ > 0) {
        ::kill(process_, SIGTERM);
    }
}

void JelkProcessCancellation::attach(pid_t process) {
    std::lock_guard guard(lock_);
    process_ = process;
    // A cancel() that came before the child existed had no id to signal. The flag it left behind
    // makes attach deliver the SIGTERM.
    if (cancelled_ && process_ > 0) {
        ::kill(process_, SIGTERM);
    }
}

void JelkProcessCancellation::detach(pid_t process) {
    std::lock_guard guard(lock_);
    // Only the caller's own id is cleared, so an id attached later by another run with the same
    // token survives.
    if (process_ == process) {
        process_ = 0;
    }
}

namespace JelkProcessRunner {

// Blocks the calling thread until the child is gone. onOutput is called on that same thread, so a
// slow callback delays reading as well as the deadline and cancellation checks.
JelkProcessResult run(const JelkProcessRequest& request) {
    const auto& token = request.cancellation;
    if (token && token->isCancelled()) {
        throw JelkProcessError::cancelled();
    }

    Pipe out;
    Pipe err;
    Pipe in;
    openPipe(out);
    openPipe(err);
    if (request.standardInput) {
        // The write end is made non-blocking so that a child slow to read cannot stall the loop.
        // Otherwise the child could wait for its output to be read while this process waits for
        // its input to be taken.
        openPipe(in);
        ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
    } else {
        // Without given input the child reads end of file at once instead of sharing this
        // process's standard input.
        in.read.reset(aboveStandardDescriptors(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
        if (!in.read.valid()) {
            throwLaunchError(request.executable, errno);
        }
    }

    SpawnSetup setup;
    // The duplicates lose close-on-exec and survive in the child, while the original ends close at
    // exec. All sources are numbered above 2, so no step overwrites one that a later step needs.
    posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
    if (request.workingDirectory) {
        // This runs in the child before exec, so a relative executable path is resolved from the
        // new directory.
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.workingDirectory->c_str());
    }
    // The child starts with no blocked signals and default dispositions, whatever this process has set up.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are taken out of the set
    // to reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(request.executable.string());
    argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
    // argv points into argumentTexts, which must not change until the spawn is done.
    auto argv = pointers(argumentTexts);
    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    if (request.environment) {
        environmentTexts = childEnvironment(*request.environment);
        envp = pointers(environmentTexts);
    }

    // The guard lasts until run() returns. The child is not affected, because the spawn attributes
    // give it an empty signal mask.
    std::optional<SigpipeGuard> sigpipeGuard;
    if (request.standardInput) {
        sigpipeGuard.emplace();
    }

    pid_t pid = 0;
    const int spawnError = ::posix_spawn(&pid, request.executable.c_str(), &setup.actions, &setup.attributes,
                                         argv.data(), request.environment ? envp.data() : environ);
    // posix_spawn returns the error number itself instead of setting errno.
    if (spawnError != 0) {
        throwLaunchError(request.executable, spawnError);
    }
    // The parent has to give up its copies of the child's ends. Holding a write end would keep the
    // reads from reaching end of file, and holding in.read would keep a write from failing with
    // EPIPE.
    out.write.reset();
    err.write.reset();
    in.read.reset();
    const auto started = SteadyClock::now();

    // From here on the child is ours to reap, whatever happens: a throwing onOutput ends it.
    bool reaped = false;
    // Covers each exit by exception. The token is detached before the kill and the reaping, so a
    // concurrent cancel() cannot signal an id that has been released.
    struct ChildGuard {
        pid_t pid;
        const std::shared_ptr<JelkProcessCancellation>& token;
        bool& reaped;
        ~ChildGuard() {
            if (!reaped) {
                if (token) {
                    token->detach(pid);
                }
                ::kill(pid, SIGKILL);
                reap(pid);
            }
        }
    } childGuard{pid, token, reaped};

    if (token) {
        token->attach(pid);
    }
    // A pidfd becomes readable when the child exits, which wakes poll() at once. If the call
    // fails, the loop falls back to checking every 10 ms.
    FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    std::string stdoutBytes;
    std::string stderrBytes;
    std::size_t inputOffset = 0;
    // Empty input leaves no write after which the pipe would be closed, so it is closed here and
    // the child sees end of file.
    if (request.standardInput && request.standardInput->empty()) {
        in.write.reset();
    }

    bool exited = false;
    std::optional<SteadyClock::time_point> exitedAt;
    std::optional<SteadyClock::time_point> terminatedAt;
    bool killed = false;
    bool stopRequested = false;
    const bool hasDeadline = request.timeLimit.has_value();
    // Without a time limit this value is a filler; hasDeadline guards both places that read it.
    const SteadyClock::time_point deadline = hasDeadline ? started + *request.timeLimit : started;
    std::array<char, readChunk> buffer{};

    // A chunk that is not valid UTF-8 by itself, such as one that ends inside a multi-byte
    // character, is not passed on. Its bytes have already gone to the capture.
    auto forward = [&](const char* data, std::size_t size) {
        if (request.onOutput) {
            const std::string chunk(data, size);
            if (jelkIsValidUTF8(chunk)) {
                request.onOutput(chunk);
            }
        }
    };

    for (;;) {
        const auto now = SteadyClock::now();
        if (!exited && hasExited(pid)) {
            exited = true;
            exitedAt = now;
            // Input not yet sent is dropped, since the child can no longer read it.
            in.write.reset();
        }
        const bool cancelled = token && token->isCancelled();
        // A time limit that passes while the last output is read does not undo a finished run.
        const bool timedOut = !exited && hasDeadline && now >= deadline;
        // Once set, this stays set, so the run ends as cancelled even if the child then exits
        // normally with code 0.
        stopRequested = stopRequested || cancelled || timedOut;
        if (exited) {
            const bool drained = !out.read.valid() && !err.read.valid();
            if (drained || stopRequested || now - *exitedAt >= drainAfterExit) {
                break;
            }
        } else if (stopRequested) {
            // The first pass sends SIGTERM and later passes wait out the grace period: with a
            // limit of 10 s, SIGTERM goes out at about 10 s and SIGKILL at about 12 s. After
            // cancel() this can be a second SIGTERM, following the token's own.
            if (!terminatedAt) {
                ::kill(pid, SIGTERM);
                terminatedAt = now;
            } else if (!killed && now - *terminatedAt >= killGrace) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
        }

        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        // An index of -1 marks a stream that is closed and takes no part in this pass.
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (out.read.valid()) {
            outIndex = static_cast<int>(count);
            fds[count++] = {out.read.get(), POLLIN, 0};
        }
        if (err.read.valid()) {
            errIndex = static_cast<int>(count);
            fds[count++] = {err.read.get(), POLLIN, 0};
        }
        if (in.write.valid()) {
            inIndex = static_cast<int>(count);
            fds[count++] = {in.write.get(), POLLOUT, 0};
        }
        // After the exit the pidfd would stay readable and make each poll() return at once, so it
        // is left out while the pipes drain.
        if (!exited && pidfd.valid()) {
            fds[count++] = {pidfd.get(), POLLIN, 0};
        }

        // Sleep until something happens or the next thing to check comes due.
        auto wake = SteadyClock::time_point::max();
        if (exited) {
            wake = *exitedAt + drainAfterExit;
        } else {
            if (!pidfd.valid()) {
                wake = std::min(wake, now + std::chrono::milliseconds(10));
            }
            if (token && !stopRequested) {
                wake = std::min(wake, now + tokenTick);
            }
            // Once a stop is requested the passed deadline must not count any more, or the timeout
            // would be 0 and the loop would spin through the grace period.
            if (hasDeadline && !stopRequested) {
                wake = std::min(wake, deadline);
            }
            if (terminatedAt && !killed) {
                wake = std::min(wake, *terminatedAt + killGrace);
            }
        }
        int timeout = -1;
        if (wake != SteadyClock::time_point::max()) {
            // Rounding up keeps poll() from waking a fraction of a millisecond early: 1.2 ms
            // becomes 2. Waits are capped at one minute, after which the loop simply looks again.
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
            timeout = static_cast<int>(std::clamp<long long>(remaining, 0, 60000));
        }
        const int ready = ::poll(fds.data(), count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }

        auto drainOne = [&](Pipe& pipe, int index, bool isStdout) {
            // Any event counts, not just POLLIN. When the writers have closed an empty pipe only
            // POLLHUP may be set, and the read that follows returns 0 and closes the stream.
            if (index < 0 || fds[static_cast<std::size_t>(index)].revents == 0) {
                return;
            }
            const ssize_t got = ::read(pipe.read.get(), buffer.data(), buffer.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                return;
            }
            if (got <= 0) {
                pipe.read.reset();
                return;
            }
            const auto size = static_cast<std::size_t>(got);
            if (isStdout) {
                appendBounded(stdoutBytes, buffer.data(), size, !request.captureFullStdout);
                forward(buffer.data(), size);
            } else {
                appendBounded(stderrBytes, buffer.data(), size, true);
                // Error output read after the exit is still captured but no longer forwarded,
                // unlike standard output.
                if (!exited) {
                    forward(buffer.data(), size);
                }
            }
        };
        drainOne(out, outIndex, true);
        drainOne(err, errIndex, false);

        if (inIndex >= 0 && fds[static_cast<std::size_t>(inIndex)].revents != 0) {
            const auto& input = *request.standardInput;
            // A write may take only part of the input: if 65536 of 200000 bytes fit, the next one
            // starts at offset 65536. Closing the pipe after the last byte gives the child its end
            // of file.
            const ssize_t wrote = ::write(in.write.get(), input.data() + inputOffset, input.size() - inputOffset);
            if (wrote > 0) {
                inputOffset += static_cast<std::size_t>(wrote);
                if (inputOffset == input.size()) {
                    in.write.reset();
                }
            } else if (wrote < 0 && errno != EINTR && errno != EAGAIN) {
                in.write.reset(); // the child closed its end (EPIPE): it has read what it wanted
            }
        }
    }

    if (!exited) {
        // poll failed in a way that cannot be retried: end the child rather than leave it behind.
        ::kill(pid, SIGKILL);
    }
    if (token) {
        token->detach(pid);
    }
    const std::int32_t exitCode = reap(pid);
    // From here the guard must do nothing, because the id no longer belongs to this child.
    reaped = true;

    // The second test catches a cancel() that came after the loop's last look at the token. A
    // passed time limit is also reported as cancelled.
    if (stopRequested || (token && token->isCancelled())) {
        throw JelkProcessError::cancelled();
    }
    return JelkProcessResult{exitCode, std::move(stdoutBytes), std::move(stderrBytes)};
}

namespace {
class SystemProcessRunner final : public JelkProcessRunning {
public:
    JelkProcessResult run(const JelkProcessRequest& request) override { return JelkProcessRunner::run(request); }
};
} // namespace

// One instance serves all callers and is created on first use. It has no members, and each run
// keeps its state in local variables.
JelkProcessRunning& system() {
    static SystemProcessRunner runner;
    return runner;
}

} // namespace JelkProcessRunner
