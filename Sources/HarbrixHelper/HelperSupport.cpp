/*
 * Supplies the checks and system access that the helper's verbs build on. At start, resolvePaths
 * settles the file locations from the environment or the defaults, and unsafeInstallReason walks
 * the running program's own path down from the root folder, passing each part to notRootsAlone. A
 * changing verb then constructs a VerbLock on the resolved lock path and must look at its error()
 * before going on, because the constructor reports failure there. Both nft entry points end in
 * runTool, which turns an exit status or a thrown exception into the same outcome struct. Apart
 * from the lock's descriptor, no state is kept between calls.
 */
#include "HelperSupport.h"

#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HarbrixHelper {
namespace {

// Absolute paths keep the caller's PATH from deciding which program runs.
constexpr const char* nftPath = "/usr/sbin/nft";
constexpr const char* unsharePath = "/usr/bin/unshare";
constexpr std::chrono::seconds toolTimeLimit{60};

// Comparing ids is not enough: pkexec and sudo make the real and effective ids both root, so their
// variables are tested too. AT_SECURE also covers a program file that carries capabilities.
bool mayMoveFiles() {
    return getuid() == geteuid() && getgid() == getegid() && getauxval(AT_SECURE) == 0 &&
           std::getenv("PKEXEC_UID") == nullptr && std::getenv("SUDO_UID") == nullptr;
}

// An unset variable falls back silently, while one that is set but refused is named on standard
// error and the run continues with the default. An empty value counts as set and is refused as not
// absolute.
std::filesystem::path pathFromEnvironment(const char* name, const char* fallback, bool allowed) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return fallback;
    }
    if (!allowed) {
        std::cerr << "harbrix-privileged-helper: ignoring " << name << " (not honoured for a privileged start)\n";
        return fallback;
    }
    const std::filesystem::path path(value);
    if (!path.is_absolute()) {
        std::cerr << "harbrix-privileged-helper: ignoring " << name << " (not an absolute path)\n";
        return fallback;
    }
    return path;
}

// An exception leaves `succeeded` at its default of false, so callers need only test the outcome.
// A failed run always gets a message, even when the tool printed nothing on standard error.
NFTablesOutcome runTool(const JelkProcessRequest& request) {
    NFTablesOutcome outcome;
    try {
        const auto result = JelkProcessRunner::run(request);
        outcome.output = result.stdoutString();
        outcome.message = jelkTrimmed(result.stderrString());
        outcome.succeeded = result.exitCode == 0;
        if (!outcome.succeeded && outcome.message.empty()) {
            outcome.message = "nft exited with code " + std::to_string(result.exitCode);
        }
    } catch (const std::exception& error) {
        outcome.message = error.what();
    }
    return outcome;
}

// Why a part of the helper's path (a folder, or the file itself when `isFile`) is not root's alone, or none.
std::optional<std::string> notRootsAlone(const std::string& path, const struct stat& info, bool isFile) {
    // Tested first so that a link is reported as one, not as the wrong kind of file.
    if (S_ISLNK(info.st_mode)) {
        return path + " is a symbolic link";
    }
    if (isFile ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)) {
        return path + (isFile ? " is not a regular file" : " is not a folder");
    }
    if (info.st_uid != 0) {
        return path + " is owned by user " + std::to_string(info.st_uid) + ", not by root";
    }
    // An access list that lets another user write shows in the group bits (they hold its mask).
    const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The sticky bit excuses folders only. Mode 1777 passes, 0775 is reported as group-writable
    // and 0777 as writable by every user. The owner was checked above, so an excused folder is
    // root's.
    if (othersMayWrite && (isFile || (info.st_mode & S_ISVTX) == 0)) {
        return path + ((info.st_mode & S_IWOTH) != 0 ? " is writable by every user" : " is writable by its group");
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> unsafeInstallReason() {
    // The running file, held open: whatever happens to the path, this descriptor names what the kernel runs.
    const JelkFileDescriptor running(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    struct stat runningInfo {};
    if (!running.valid() || ::fstat(running.get(), &runningInfo) != 0) {
        return std::string("cannot open its own program (/proc/self/exe): ") + std::strerror(errno);
    }
    // readlink adds no terminator and cuts a long result without an error, so a length that fills
    // the whole buffer is treated as cut off.
    std::string path(PATH_MAX + 1, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return "cannot read the path of its own program (/proc/self/exe)";
    }
    path.resize(static_cast<std::size_t>(length));
    // The walk below relies on the leading slash: it looks at / by itself and searches for the
    // next one from index 1.
    if (path.front() != '/') {
        return "its own program has no path (" + path + ")";
    }
    // From / down to the file, each part as it is now.
    const auto look = [](const std::string& part, bool isFile, struct stat& info) -> std::optional<std::string> {
        if (::lstat(part.c_str(), &info) != 0) {
            return "cannot look at " + part + ": " + std::strerror(errno);
        }
        return notRootsAlone(part, info, isFile);
    };
    struct stat info {};
    if (auto reason = look("/", false, info)) {
        return reason;
    }
    // For /usr/bin/x the slashes at 4 and 8 give /usr and /usr/bin; then find returns npos and the
    // full path is checked as the file.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const bool isFile = end == std::string::npos;
        if (auto reason = look(isFile ? path : path.substr(0, end), isFile, info)) {
            return reason;
        }
        if (isFile) {
            break;
        }
    }
    // The last look was at the file itself, so `info` now describes it. Device and inode together
    // identify a file, so a replacement under the same name differs here.
    if (info.st_dev != runningInfo.st_dev || info.st_ino != runningInfo.st_ino) {
        return path + " is no longer the file that runs (replaced since the start)";
    }
    return std::nullopt;
}

Paths resolvePaths() {
    const bool allowed = mayMoveFiles();
    Paths paths{
        pathFromEnvironment("HARBRIX_HELPER_ANCHOR_FILE", "/etc/pf.anchors/com.quillmoss.harbrix", allowed),
        pathFromEnvironment("HARBRIX_HELPER_ALF_STATE_FILE", "/var/lib/harbrix/alf.json", allowed),
        {},
    };
    // Derived from the state file, so moving that file moves the lock too; moving only the anchor
    // file does not.
    paths.lockFile = paths.applicationFirewallStateFile.parent_path() / "helper.lock";
    return paths;
}

VerbLock::VerbLock(const std::filesystem::path& lockFile) {
    if (const auto error = JelkFileIO::createDirectories(lockFile.parent_path(), 0755)) {
        error_ = "cannot create " + lockFile.parent_path().string() + ": " + error.message();
        return;
    }
    // Close-on-exec matters because a flock belongs to the open file: a child that inherited the
    // descriptor could keep the lock after this object is gone. O_NOFOLLOW makes the open fail if
    // the lock's name is a symbolic link.
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        error_ = "cannot open " + lockFile.string() + ": " + std::strerror(errno);
        return;
    }
    // Waits without a time limit while another process holds the lock; a signal only restarts the
    // wait.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error_ = "cannot lock " + lockFile.string() + ": " + std::strerror(errno);
            ::close(fd_);
            // The constructor still completes, so the destructor will run and must not close this
            // number again.
            fd_ = -1;
            return;
        }
    }
}

VerbLock::~VerbLock() {
    // Closing releases the lock. The file stays, so later runs lock the same inode.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::string> readStandardInput(std::size_t limit) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Exactly `limit` bytes pass. The test follows the append, so memory use can exceed the
        // limit by at most one buffer.
        if (bytes.size() > limit) {
            return std::nullopt;
        }
    }
}

NFTablesOutcome runNFTables(const std::string& script, bool checkOnly) {
    JelkProcessRequest request{.executable = nftPath,
                               .arguments = {"-f", "-"},
                               .captureFullStdout = true,
                               .standardInput = script,
                               .timeLimit = toolTimeLimit};
    if (checkOnly) {
        request.arguments = {"-c", "-f", "-"};
        if (geteuid() != 0) {
            request.executable = unsharePath;
            // -r maps the caller to root inside the new user namespace and -n adds a separate
            // network namespace, which gives nft the rights it needs there.
            request.arguments = {"-rn", nftPath, "-c", "-f", "-"};
        }
    }
    return runTool(request);
}

NFTablesOutcome runNFTablesCommand(const std::vector<std::string>& arguments) {
    return runTool(JelkProcessRequest{
        .executable = nftPath, .arguments = arguments, .captureFullStdout = true, .timeLimit = toolTimeLimit});
}

std::optional<std::filesystem::path> checkedApplicationPath(std::string_view path, std::string& error) {
    if (path.empty() || path.front() != '/') {
        error = "the application path must be absolute";
        return std::nullopt;
    }
    if (path.size() > PATH_MAX) {
        error = "the application path is too long";
        return std::nullopt;
    }
    if (!jelkIsValidUTF8(path)) {
        error = "the application path is not valid UTF-8";
        return std::nullopt;
    }
    for (const char c : path) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and wrongly count as
        // below 0x20. Refusing control characters also rules out a NUL, which would cut the path
        // short in the stat call.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            error = "the application path contains a control character";
            return std::nullopt;
        }
    }
    struct stat info {};
    const std::string text(path);
    // stat follows links, so a link to a regular file is accepted and the caller receives its
    // target from canonical.
    if (::stat(text.c_str(), &info) != 0) {
        error = "the application path does not exist: " + text;
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "the application path is not a regular file: " + text;
        return std::nullopt;
    }
    std::error_code code;
    auto canonical = std::filesystem::canonical(text, code);
    if (code) {
        error = "the application path cannot be resolved: " + code.message();
        return std::nullopt;
    }
    return canonical;
}

std::string writeSystemFile(const std::filesystem::path& path, std::string_view bytes) {
    const auto error = JelkFileIO::writeAtomically(
        path, bytes,
        JelkFileIO::WriteOptions{.fileMode = 0644, .createParentDirectories = true, .directoryMode = 0755});
    if (error) {
        return "cannot write " + path.string() + ": " + error.message();
    }
    return {};
}

} // namespace HarbrixHelper
