#pragma once

// Shared pieces of harbrix-privileged-helper, the one program of the firewall that runs as root. It is started
// through pkexec (or directly by a caller that is already root) with a fixed verb and an argument vector, never
// a shell line; every argument is re-checked here, whatever the caller already checked.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HarbrixHelper {

// Exit statuses of the helper.
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// Started by pkexec for another user, the helper found that someone other than root could replace it (see
// unsafeInstallReason) and did nothing.
constexpr int exitUnsafeInstall = 3;

// Where the helper keeps its files. The defaults are the system's; see `resolvePaths` for when they may be moved.
struct Paths {
    std::filesystem::path anchorFile;
    std::filesystem::path applicationFirewallStateFile;
    // The lock every changing verb holds from its first read to its last write, beside the state file.
    std::filesystem::path lockFile;
};

// The anchor file and the application-firewall state file. Tests move them to a temporary folder with the
// environment variables HARBRIX_HELPER_ANCHOR_FILE and HARBRIX_HELPER_ALF_STATE_FILE (absolute paths). They are
// honoured only when the caller could have written there itself: the real and effective user and group ids are
// equal (no set-id start), the kernel did not mark the start as secure, and the helper was not started by pkexec
// (which sets PKEXEC_UID) or sudo (which sets SUDO_UID). So no grant of elevated rights, even one that passes the
// environment on, can redirect root's writes.
Paths resolvePaths();

// Why the program this process runs could be replaced by someone other than root, or none when it cannot: its file
// (/proc/self/exe, as the kernel resolved it) and every folder above it up to / must be owned by root and writable by
// root alone. A folder others may write counts only when it is root's and has the sticky bit (as /tmp): nobody else
// can then replace what root put in it. Each part of the path is looked at itself (lstat, never followed): a symbolic
// link where the kernel's path has none means the path changed since the start, and the file the path names must be
// the very file that runs. pkexec grants root to whatever file sits at the path its policy names; a helper that any
// other user could swap would hand root to that user's programs.
std::optional<std::string> unsafeInstallReason();

// Holds the helper's lock (an exclusive advisory lock on Paths::lockFile) until destroyed, so that of two changing
// verbs one runs whole before the other: the files and the kernel tables then always agree.
class VerbLock {
public:
    explicit VerbLock(const std::filesystem::path& lockFile);
    ~VerbLock();
    VerbLock(const VerbLock&) = delete;
    VerbLock& operator=(const VerbLock&) = delete;

    // Empty when the lock is held, else why not.
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// The kernel tables the helper owns.
inline constexpr std::string_view anchorTableName = "harbrix";
inline constexpr std::string_view applicationFirewallTableName = "harbrix_alf";
inline constexpr std::string_view anchorName = "com.quillmoss.harbrix";

// Standard input, at most `limit` bytes; none when there is more (the caller reports it).
std::optional<std::string> readStandardInput(std::size_t limit);

// Result of running nft.
struct NFTablesOutcome {
    bool succeeded = false;
    std::string output;  // standard output
    std::string message; // standard error trimmed, or a description of why nft could not run
};

// Feeds `script` to `nft -f -` (or `nft -c -f -` when checkOnly). Without root rights the check runs inside a new
// user and network namespace, which needs no privilege and sees an empty rule set.
NFTablesOutcome runNFTables(const std::string& script, bool checkOnly);
// Runs nft with the given arguments (listing).
NFTablesOutcome runNFTablesCommand(const std::vector<std::string>& arguments);

// Re-checks a path that came from outside: absolute, at most PATH_MAX bytes, valid UTF-8 without control
// characters, naming an existing regular file. Returns the canonical path, or none with `error` filled.
std::optional<std::filesystem::path> checkedApplicationPath(std::string_view path, std::string& error);

// Writes `bytes` atomically with mode 0644 (folders 0755). Returns an error description, empty on success.
std::string writeSystemFile(const std::filesystem::path& path, std::string_view bytes);

int runAnchorVerb(const std::string& verb, const std::vector<std::string>& arguments, const Paths& paths);
int runApplicationFirewallVerb(const std::string& verb, const std::vector<std::string>& arguments, const Paths& paths);

} // namespace HarbrixHelper
