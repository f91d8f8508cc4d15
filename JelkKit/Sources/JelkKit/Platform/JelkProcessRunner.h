#pragma once

#include "JelkKit/Utilities/JelkError.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Runs system tools as child processes: an argument vector handed to posix_spawn (never a shell line), both output
// pipes drained while the child runs, bounded tails of each stream, an optional cancellation token and time limit.

// What a finished run returns. A non-zero exit code is a result, not an error: callers decide what failure means.
struct JelkProcessResult {
    static constexpr std::size_t tailLimit = 32768;

    // The child's exit status; a child ended by a signal reports 128 + the signal number.
    std::int32_t exitCode = 0;
    // The whole standard output when the run asked for it, else its last `tailLimit` bytes. (glibc defines the
    // macros stdout/stderr as themselves, so these member names are safe.)
    std::string stdout;
    // Always at most the last `tailLimit` bytes of standard error.
    std::string stderr;

    // The bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD; not trimmed.
    std::string stdoutString() const;
    std::string stderrString() const;

    bool operator==(const JelkProcessResult&) const = default;
};

// The runner's errors. The runner itself throws only `cancelled`; callers throw the other two.
class JelkProcessError : public JelkError {
public:
    enum class Case { binaryNotFound, nonZeroExit, cancelled };

    static JelkProcessError binaryNotFound(std::string name);
    // Described by the trimmed stderr text, or "Process exited with code N." (English in every language) when
    // that is empty.
    static JelkProcessError nonZeroExit(std::int32_t code, std::string stderr);
    static JelkProcessError cancelled();

    // The description in JelkLanguage::current(), resolved each time it is read. The nonZeroExit text is the
    // tool's own (or the English fallback) in every language.
    std::string localizedDescription() const;

    Case kind;
    std::string name;       // binaryNotFound
    std::int32_t code = 0;  // nonZeroExit
    std::string stderrText; // nonZeroExit

    bool operator==(const JelkProcessError& other) const {
        return kind == other.kind && name == other.name && code == other.code && stderrText == other.stderrText;
    }

private:
    JelkProcessError(Case kind, std::string english, std::string turkish);
};

// A cancellation token shared between the thread that runs a child and any thread that may cancel it. Once
// cancelled it stays cancelled. Cancelling asks the attached child, if any, to terminate (SIGTERM); the runner
// follows up with SIGKILL when the child is still alive two seconds later.
class JelkProcessCancellation {
public:
    JelkProcessCancellation() = default;
    JelkProcessCancellation(const JelkProcessCancellation&) = delete;
    JelkProcessCancellation& operator=(const JelkProcessCancellation&) = delete;

    bool isCancelled() const;
    // Safe from any thread, any number of times.
    void cancel();

    // Used by the runner: the child being run under this token (a later attach replaces it). The runner detaches
    // the child before reaping it, so a signal can never reach a recycled process id.
    void attach(pid_t process);
    void detach(pid_t process);

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    pid_t process_ = 0;
};

// One run's parameters. Use designated initializers: {.executable = ..., .arguments = {...}}.
struct JelkProcessRequest {
    // Absolute path of the tool; it is not searched for (see JelkBinaryLocator).
    std::filesystem::path executable{};
    // Passed to the tool as they are; the tool's own path is its argv[0].
    std::vector<std::string> arguments{};
    std::optional<std::filesystem::path> workingDirectory{};
    // When given, this process's environment with these keys set (other variables are inherited).
    std::optional<std::map<std::string, std::string>> environment{};
    bool captureFullStdout = false;
    std::shared_ptr<JelkProcessCancellation> cancellation{};
    // Receives each chunk that is valid UTF-8 on its own, from both streams, with nothing to tell them apart.
    // Called on the running thread. Standard error read after the child has exited is not passed on.
    std::function<void(const std::string&)> onOutput{};
    // Bytes fed to the child's standard input, which is then closed; without it standard input is /dev/null.
    std::optional<std::string> standardInput{};
    // When the child has not exited within this time it is terminated as if the token had been cancelled, and
    // the run throws `cancelled`. The caller's token is left as it was.
    std::optional<std::chrono::milliseconds> timeLimit{};
};

// What callers of system tools hold, so that their tests can put a fake in place of real processes.
class JelkProcessRunning {
public:
    virtual ~JelkProcessRunning() = default;
    virtual JelkProcessResult run(const JelkProcessRequest& request) = 0;
};

namespace JelkProcessRunner {

// Runs the child and blocks until it has exited and both pipes are drained. Throws JelkProcessError::cancelled
// when the token is cancelled (before or during the run) or the time limit passes; throws a JelkError with domain
// "posix" and the errno as code when the child cannot be started (no such file, not executable, ...).
JelkProcessResult run(const JelkProcessRequest& request);

// The real runner behind the interface.
JelkProcessRunning& system();

} // namespace JelkProcessRunner
