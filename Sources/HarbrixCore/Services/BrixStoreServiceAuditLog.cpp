// The policy store's audit log: appending, rotating, reading from the end and clearing, under the audit file's
// lock.

#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/BrixStoreServiceParts.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using BrixStoreServiceParts::kDirectoryMode;
using BrixStoreServiceParts::kFileMode;
using BrixStoreServiceParts::lastError;

BrixStoreWriteResult BrixStoreService::appendAuditEvent(const FirewallAuditEvent& event) {
    return appendAuditEvents({event});
}

namespace {

// Opens the current audit file with `flags` and takes the advisory lock `lockKind` on it. Every program's store
// appends, rotates and clears only under that lock, so the descriptor returned names the file at the path and
// nobody else changes it until it closes: a file rotated or deleted while this waited for its lock is let go and
// the new one taken. -1 with `error` set when the file cannot be opened or locked.
int openLockedAuditFile(const std::filesystem::path& path, int flags, int lockKind, std::error_code& error) {
    while (true) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(kFileMode));
        if (fd < 0) {
            error = lastError();
            return -1;
        }
        int locked = 0;
        while ((locked = ::flock(fd, lockKind)) != 0 && errno == EINTR) {
        }
        struct stat held {};
        if (locked != 0 || ::fstat(fd, &held) != 0) {
            error = lastError();
            ::close(fd);
            return -1;
        }
        struct stat atPath {};
        if (::lstat(path.c_str(), &atPath) == 0 && JelkFileIO::isSameFile(atPath, held)) {
            return fd;
        }
        ::close(fd);
    }
}

// Appends `bytes` to the locked file `fd` of `size` bytes. A file that does not end with a line feed (a writer
// killed mid-line) gets one first, so the new lines stay readable; a write that fails part way is cut back off.
std::error_code appendLines(int fd, off_t size, std::string_view bytes) {
    std::string joined;
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n') {
        joined.reserve(bytes.size() + 1);
        joined += '\n';
        joined += bytes;
        bytes = joined;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::error_code error = n < 0 ? lastError() : std::make_error_code(std::errc::no_space_on_device);
            // Nobody else appends while the lock is held, so the file's end is still ours to cut.
            while (::ftruncate(fd, size) != 0 && errno == EINTR) {
            }
            return error;
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

BrixStoreWriteResult BrixStoreService::appendAuditEvents(const std::vector<FirewallAuditEvent>& events) {
    if (events.empty()) {
        return std::nullopt;
    }
    std::string line;
    for (const FirewallAuditEvent& event : events) {
        appendAuditEventLine(line, event);
        line += '\n';
    }
    std::lock_guard guard(lock_);
    if (auto error = JelkFileIO::createDirectories(baseDirectory_, kDirectoryMode)) {
        return BrixStoreError(BrixStoreError::Kind::directoryUnavailable, baseDirectory_, error);
    }
    const auto failed = [&](const std::error_code& error) {
        return BrixStoreError(BrixStoreError::Kind::auditWriteFailed, auditLogURL_, error);
    };
    // Read access too: the last byte is looked at.
    constexpr int appendFlags = O_RDWR | O_APPEND | O_CREAT;
    std::error_code error;
    JelkFileDescriptor file;
    struct stat info {};
    // A full file becomes the previous one, so that a busy machine cannot fill the disk with its log. rename()
    // replaces the file before it in one step; a reader holding it open keeps reading what it had. The lock makes
    // the size seen here the size renamed. Other programs may fill the new file while this one waits for its lock,
    // so the size is looked at again each time the file is taken.
    while (true) {
        file.reset(openLockedAuditFile(auditLogURL_, appendFlags, LOCK_EX, error));
        if (!file.valid()) {
            return failed(error);
        }
        if (::fstat(file.get(), &info) != 0) {
            return failed(lastError());
        }
        if (info.st_size == 0 || static_cast<std::uintmax_t>(info.st_size) + line.size() <= auditFileLimit_) {
            break;
        }
        if (::rename(auditLogURL_.c_str(), previousAuditLogURL_.c_str()) != 0) {
            return failed(lastError());
        }
        // Whoever waits for the old file's lock finds it gone from the path and takes the new one.
    }
    if (auto writeError = appendLines(file.get(), info.st_size, line)) {
        return failed(writeError);
    }
    return std::nullopt;
}

namespace {

// The last `limit` non-empty lines of a file, in file order, read backwards from its end in growing blocks: only
// as much of the file as those lines take (and the rest of the block the first of them starts in), each byte read
// and searched for line breaks once.
std::vector<std::string> readLastLines(const std::filesystem::path& path, size_t limit) {
    std::vector<std::string> lines;
    if (limit == 0) {
        return lines;
    }
    JelkFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        return lines;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || info.st_size <= 0) {
        return lines;
    }
    // The bytes from `start` to the end of the file (`held` of them) stand at the end of `buffer`; a new block is
    // read into the room before them. A larger buffer takes them over to its end.
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    size_t held = 0;
    off_t start = info.st_size;
    // The lines found, as offsets into the file from its end backwards; the bytes from `searched` to `lineEnd`
    // (the end of the line being read) hold no line break.
    std::vector<std::pair<off_t, off_t>> pieces;
    off_t lineEnd = info.st_size;
    off_t searched = info.st_size;
    constexpr size_t firstBlock = 64 * 1024;
    constexpr size_t largestBlock = 16 * 1024 * 1024;
    size_t block = firstBlock;
    while (pieces.size() < limit && start > 0) {
        const size_t size = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(block), start));
        if (held + size > capacity) {
            const size_t larger = std::max(capacity * 2, held + size);
            std::unique_ptr<char[]> grown(new char[larger]); // not cleared: every byte used is read into
            if (held > 0) {
                std::memcpy(grown.get() + larger - held, buffer.get() + capacity - held, held);
            }
            buffer = std::move(grown);
            capacity = larger;
        }
        char* const into = buffer.get() + capacity - held - size;
        if (!JelkFileIO::readExactlyAt(fd.get(), into, size, static_cast<std::uint64_t>(start) - size)) {
            return lines;
        }
        start -= static_cast<off_t>(size);
        held += size;
        while (pieces.size() < limit) {
            const void* found = ::memrchr(into, '\n', static_cast<size_t>(searched - start));
            if (found == nullptr) {
                searched = start;
                break;
            }
            const off_t newline = start + (static_cast<const char*>(found) - into);
            if (newline + 1 < lineEnd) {
                pieces.emplace_back(newline + 1, lineEnd);
            }
            lineEnd = newline;
            searched = newline;
        }
        // The next block: about what the lines still wanted take, by the length of those found so far.
        if (pieces.empty()) {
            block = std::min(block * 2, largestBlock);
        } else {
            const size_t perLine = static_cast<size_t>(info.st_size - start) / pieces.size() + 1;
            const size_t wanted = limit - pieces.size();
            block =
                wanted > largestBlock / perLine ? largestBlock : std::max(firstBlock, wanted * perLine / 4 * 5 + 4096);
        }
    }
    // The file's first line has no line break before it.
    if (pieces.size() < limit && start == 0 && lineEnd > 0) {
        pieces.emplace_back(0, lineEnd);
    }
    const char* const first = buffer.get() + capacity - held; // the byte at `start`
    lines.reserve(pieces.size());
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        lines.emplace_back(first + (it->first - start), static_cast<size_t>(it->second - it->first));
    }
    return lines;
}

} // namespace

std::vector<FirewallAuditEvent> BrixStoreService::loadRecentAuditEvents(std::int64_t limit) const {
    std::vector<std::string> lines;
    {
        std::lock_guard guard(lock_);
        const size_t wanted = limit > 0 ? static_cast<size_t>(limit) : 0;
        // Shared with other readers; no rotation runs between reading the current file and the previous one.
        std::error_code ignored;
        const JelkFileDescriptor locked(openLockedAuditFile(auditLogURL_, O_RDONLY, LOCK_SH, ignored));
        lines = readLastLines(auditLogURL_, wanted);
        if (lines.size() < wanted) {
            std::vector<std::string> older = readLastLines(previousAuditLogURL_, wanted - lines.size());
            older.insert(older.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
            lines = std::move(older);
        }
    }
    std::vector<FirewallAuditEvent> events;
    events.reserve(lines.size());
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        // One bad byte spoils only its own line.
        if (!jelkIsValidUTF8(*it)) {
            continue;
        }
        // A line as this program writes it is read in place; any other goes through the JSON library.
        if (auto event = readWrittenAuditEventLine(*it)) {
            events.push_back(std::move(*event));
            continue;
        }
        const nlohmann::json json = nlohmann::json::parse(*it, nullptr, false);
        if (json.is_discarded()) {
            continue;
        }
        try {
            events.push_back(json.get<FirewallAuditEvent>());
        } catch (const BrixDecodingError&) {
        } catch (const nlohmann::json::exception&) {
        }
    }
    return events;
}

BrixStoreWriteResult BrixStoreService::clearAuditLog() {
    std::lock_guard guard(lock_);
    // Under the current file's lock, so that no append or rotation of another program runs in between. A file that
    // cannot be locked (missing, say) is deleted all the same where it can be.
    std::error_code ignored;
    const JelkFileDescriptor locked(openLockedAuditFile(auditLogURL_, O_RDONLY, LOCK_EX, ignored));
    for (const std::filesystem::path& path : {auditLogURL_, previousAuditLogURL_}) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return BrixStoreError(BrixStoreError::Kind::auditClearFailed, path, lastError());
        }
    }
    return std::nullopt;
}

void BrixStoreService::setAuditFileLimit(std::uintmax_t bytes) {
    std::lock_guard guard(lock_);
    auditFileLimit_ = bytes;
}
