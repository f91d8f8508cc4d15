#include "JelkKit/Platform/JelkProcessRunner.h"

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
constexpr std::size_t readChunk = 65536;

std::string replacingInvalidUTF8(const std::string& bytes) {
    if (jelkIsValidUTF8(bytes)) {
        return bytes;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    u_strFromUTF8WithSub(nullptr, 0, &units, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr,
                         &status);
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), units, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr,
                         &status);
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
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

void openPipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int error = errno;
        const std::string text = std::strerror(error);
        throw JelkError("Could not create a pipe: " + text, "Boru oluşturulamadı: " + text, "posix", error);
    }
    pipe.read.reset(aboveStandardDescriptors(fds[0]));
    pipe.write.reset(aboveStandardDescriptors(fds[1]));
    if (!pipe.read.valid() || !pipe.write.valid()) {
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
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec zero{0, 0};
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

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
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
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (process_ > 0) {
        ::kill(process_, SIGTERM);
    }
}

void JelkProcessCancellation::attach(pid_t process) {
    std::lock_guard guard(lock_);
    process_ = process;
    if (cancelled_ && process_ > 0) {
        ::kill(process_, SIGTERM);
    }
}

void JelkProcessCancellation::detach(pid_t process) {
    std::lock_guard guard(lock_);
    if (process_ == process) {
        process_ = 0;
    }
}

namespace {

// The child's standard streams: output and error into pipes, input from a pipe this process feeds (non-blocking)
// or from /dev/null.
struct ChildStreams {
    Pipe out;
    Pipe err;
    Pipe in;
};

void openStreams(const JelkProcessRequest& request, ChildStreams& streams) {
    openPipe(streams.out);
    openPipe(streams.err);
    if (request.standardInput) {
        openPipe(streams.in);
        ::fcntl(streams.in.write.get(), F_SETFL, ::fcntl(streams.in.write.get(), F_GETFL) | O_NONBLOCK);
    } else {
        streams.in.read.reset(aboveStandardDescriptors(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
        if (!streams.in.read.valid()) {
            throwLaunchError(request.executable, errno);
        }
    }
}

// Starts the child on `streams`, whose ends the child holds are closed here once it has them. Throws the launch
// error when it cannot start.
pid_t spawnChild(const JelkProcessRequest& request, ChildStreams& streams) {
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, streams.in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, streams.out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, streams.err.write.get(), STDERR_FILENO);
    if (request.workingDirectory) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.workingDirectory->c_str());
    }
    // The child starts with no blocked signals and default dispositions, whatever this process has set up.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(request.executable.string());
    argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
    auto argv = pointers(argumentTexts);
    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    if (request.environment) {
        environmentTexts = childEnvironment(*request.environment);
        envp = pointers(environmentTexts);
    }

    pid_t pid = 0;
    const int spawnError = ::posix_spawn(&pid, request.executable.c_str(), &setup.actions, &setup.attributes,
                                         argv.data(), request.environment ? envp.data() : environ);
    if (spawnError != 0) {
        throwLaunchError(request.executable, spawnError);
    }
    streams.out.write.reset();
    streams.err.write.reset();
    streams.in.read.reset();
    return pid;
}

// A started child, reaped exactly once: by finish() at the end of its run, or killed and reaped when the run ends
// early (a throwing onOutput). Its run's token, if any, knows it from start to finish.
class StartedChild {
public:
    StartedChild(pid_t pid, const std::shared_ptr<JelkProcessCancellation>& token) : pid_(pid), token_(token) {
        if (token_) {
            token_->attach(pid_);
        }
    }
    ~StartedChild() {
        if (!reaped_) {
            if (token_) {
                token_->detach(pid_);
            }
            ::kill(pid_, SIGKILL);
            reap(pid_);
        }
    }
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;

    // Its exit code, once it has exited; one that has not (its wait failed) is killed first.
    std::int32_t finish(bool exited) {
        if (!exited) {
            ::kill(pid_, SIGKILL);
        }
        if (token_) {
            token_->detach(pid_);
        }
        const std::int32_t exitCode = reap(pid_);
        reaped_ = true;
        return exitCode;
    }

private:
    pid_t pid_;
    const std::shared_ptr<JelkProcessCancellation>& token_;
    bool reaped_ = false;
};

// The wait for a running child: its output read as it comes, its input fed as it takes it, a stop (a cancelled
// token, a passed time limit) sent as SIGTERM and, past the grace, SIGKILL.
class ChildWait {
public:
    ChildWait(const JelkProcessRequest& request, ChildStreams& streams, pid_t pid, SteadyClock::time_point started)
        : request_(request), streams_(streams), pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
          hasDeadline_(request.timeLimit.has_value()),
          deadline_(hasDeadline_ ? started + *request.timeLimit : started) {
        if (request.standardInput && request.standardInput->empty()) {
            streams_.in.write.reset();
        }
    }

    // Waits until the child has exited and both pipes are drained (or they stay open for drainAfterExit after its
    // exit, or a stop finds it exited), or until waiting fails.
    void run() {
        for (;;) {
            const auto now = SteadyClock::now();
            if (isOver(now)) {
                return;
            }
            Descriptors waited = descriptors();
            const int ready = ::poll(waited.fds.data(), waited.count, timeout(now));
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            readOutput(waited);
            feedInput(waited);
        }
    }

    bool exited() const { return exited_; }
    bool stopRequested() const { return stopRequested_; }
    std::string& stdoutBytes() { return stdoutBytes_; }
    std::string& stderrBytes() { return stderrBytes_; }

private:
    // What one poll waits on, and where each stream's entry is (-1: not waited on).
    struct Descriptors {
        std::array<pollfd, 4> fds{};
        nfds_t count = 0;
        int outIndex = -1;
        int errIndex = -1;
        int inIndex = -1;

        int add(int fd, short events) {
            fds[count] = {fd, events, 0};
            return static_cast<int>(count++);
        }
        bool isReady(int index) const { return index >= 0 && fds[static_cast<std::size_t>(index)].revents != 0; }
    };

    // Notes the child's exit and a stop, and signals a running child that is to stop. True when the wait is over.
    bool isOver(SteadyClock::time_point now) {
        if (!exited_ && hasExited(pid_)) {
            exited_ = true;
            exitedAt_ = now;
            streams_.in.write.reset();
        }
        const bool cancelled = request_.cancellation && request_.cancellation->isCancelled();
        // A time limit that passes while the last output is read does not undo a finished run.
        const bool timedOut = !exited_ && hasDeadline_ && now >= deadline_;
        stopRequested_ = stopRequested_ || cancelled || timedOut;
        if (exited_) {
            const bool drained = !streams_.out.read.valid() && !streams_.err.read.valid();
            return drained || stopRequested_ || now - *exitedAt_ >= drainAfterExit;
        }
        if (stopRequested_) {
            if (!terminatedAt_) {
                ::kill(pid_, SIGTERM);
                terminatedAt_ = now;
            } else if (!killed_ && now - *terminatedAt_ >= killGrace) {
                ::kill(pid_, SIGKILL);
                killed_ = true;
            }
        }
        return false;
    }

    Descriptors descriptors() const {
        Descriptors waited;
        if (streams_.out.read.valid()) {
            waited.outIndex = waited.add(streams_.out.read.get(), POLLIN);
        }
        if (streams_.err.read.valid()) {
            waited.errIndex = waited.add(streams_.err.read.get(), POLLIN);
        }
        if (streams_.in.write.valid()) {
            waited.inIndex = waited.add(streams_.in.write.get(), POLLOUT);
        }
        if (!exited_ && pidfd_.valid()) {
            waited.add(pidfd_.get(), POLLIN);
        }
        return waited;
    }

    // How long a poll may sleep: until something happens or the next thing to check comes due (-1: no limit).
    int timeout(SteadyClock::time_point now) const {
        auto wake = SteadyClock::time_point::max();
        if (exited_) {
            wake = *exitedAt_ + drainAfterExit;
        } else {
            if (!pidfd_.valid()) {
                wake = std::min(wake, now + std::chrono::milliseconds(10));
            }
            if (request_.cancellation && !stopRequested_) {
                wake = std::min(wake, now + tokenTick);
            }
            if (hasDeadline_ && !stopRequested_) {
                wake = std::min(wake, deadline_);
            }
            if (terminatedAt_ && !killed_) {
                wake = std::min(wake, *terminatedAt_ + killGrace);
            }
        }
        if (wake == SteadyClock::time_point::max()) {
            return -1;
        }
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        return static_cast<int>(std::clamp<long long>(remaining, 0, 60000));
    }

    void readOutput(const Descriptors& waited) {
        if (waited.isReady(waited.outIndex)) {
            readChunkFrom(streams_.out, true);
        }
        if (waited.isReady(waited.errIndex)) {
            readChunkFrom(streams_.err, false);
        }
    }

    // Reads what `pipe` holds (up to a chunk); closes it at its end.
    void readChunkFrom(Pipe& pipe, bool isStdout) {
        const ssize_t got = ::read(pipe.read.get(), buffer_.data(), buffer_.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (got <= 0) {
            pipe.read.reset();
            return;
        }
        const auto size = static_cast<std::size_t>(got);
        if (isStdout) {
            appendBounded(stdoutBytes_, buffer_.data(), size, !request_.captureFullStdout);
            forward(buffer_.data(), size);
        } else {
            appendBounded(stderrBytes_, buffer_.data(), size, true);
            if (!exited_) {
                forward(buffer_.data(), size);
            }
        }
    }

    void forward(const char* data, std::size_t size) const {
        if (request_.onOutput) {
            const std::string chunk(data, size);
            if (jelkIsValidUTF8(chunk)) {
                request_.onOutput(chunk);
            }
        }
    }

    // Writes as much of the standard input as the pipe takes; closes it when all is written.
    void feedInput(const Descriptors& waited) {
        if (!waited.isReady(waited.inIndex)) {
            return;
        }
        const auto& input = *request_.standardInput;
        const ssize_t wrote =
            ::write(streams_.in.write.get(), input.data() + inputOffset_, input.size() - inputOffset_);
        if (wrote > 0) {
            inputOffset_ += static_cast<std::size_t>(wrote);
            if (inputOffset_ == input.size()) {
                streams_.in.write.reset();
            }
        } else if (wrote < 0 && errno != EINTR && errno != EAGAIN) {
            streams_.in.write.reset(); // the child closed its end (EPIPE): it has read what it wanted
        }
    }

    const JelkProcessRequest& request_;
    ChildStreams& streams_;
    const pid_t pid_;
    const FileDescriptor pidfd_;
    const bool hasDeadline_;
    const SteadyClock::time_point deadline_;
    std::string stdoutBytes_;
    std::string stderrBytes_;
    std::size_t inputOffset_ = 0;
    bool exited_ = false;
    std::optional<SteadyClock::time_point> exitedAt_;
    std::optional<SteadyClock::time_point> terminatedAt_;
    bool killed_ = false;
    bool stopRequested_ = false;
    std::array<char, readChunk> buffer_{};
};

} // namespace

namespace JelkProcessRunner {

JelkProcessResult run(const JelkProcessRequest& request) {
    const auto& token = request.cancellation;
    if (token && token->isCancelled()) {
        throw JelkProcessError::cancelled();
    }
    ChildStreams streams;
    openStreams(request, streams);
    std::optional<SigpipeGuard> sigpipeGuard;
    if (request.standardInput) {
        sigpipeGuard.emplace();
    }
    const pid_t pid = spawnChild(request, streams);
    const auto started = SteadyClock::now();

    StartedChild child(pid, token);
    ChildWait wait(request, streams, pid, started);
    wait.run();
    const std::int32_t exitCode = child.finish(wait.exited());

    if (wait.stopRequested() || (token && token->isCancelled())) {
        throw JelkProcessError::cancelled();
    }
    return JelkProcessResult{exitCode, std::move(wait.stdoutBytes()), std::move(wait.stderrBytes())};
}

namespace {
class SystemProcessRunner final : public JelkProcessRunning {
public:
    JelkProcessResult run(const JelkProcessRequest& request) override { return JelkProcessRunner::run(request); }
};
} // namespace

JelkProcessRunning& system() {
    static SystemProcessRunner runner;
    return runner;
}

} // namespace JelkProcessRunner
