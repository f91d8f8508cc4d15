// The policy store's access to the policy file: reading a steady version, refreshing memory from it, the version
// held open and a damaged file kept aside.

#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "HarbrixCore/Services/BrixPolicyFile.h"
#include "HarbrixCore/Services/BrixPolicyLayout.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/BrixStoreServiceParts.h"
#include "JelkKit/System/JelkAppLogger.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using BrixStoreServiceParts::Deadline;
using BrixStoreServiceParts::isSymbolicLink;
using BrixStoreServiceParts::lastError;
using BrixStoreServiceParts::ReadStart;

namespace {

void logStoreWarning(const std::string& message) {
    JelkAppLogger::shared("Harbrix").warn(message, "store");
}

// "20261213T184701Z": the ISO 8601 basic form, which needs no colon in a file name.
std::string compactUTCStamp(jelk::TimePoint now) {
    std::string text = jelkISO8601String(now);
    std::erase(text, '-');
    std::erase(text, ':');
    return text;
}

// A policy file that does not decode counts as damaged only once it has stood unchanged this long: a program that
// rewrites it in place (cp, cat >, an editor that writes in place) leaves it short for a moment, and may be held up
// on a busy machine. Longer than the settling time of a reading: moving a file aside is not undone.
constexpr auto kDamagedAfter = std::chrono::seconds(2);

struct PolicyFileRead {
    // Decoded as it was read: a policy of a hundred thousand rules is some 75 MB, never held whole.
    std::optional<BrixPolicyFile::Decoded> decoded;
    std::error_code error;
    // The status of the version read, taken before the read; none when the file could not be opened.
    std::optional<struct stat> info;
    // The policy path itself is a symbolic link (it was followed).
    bool isLink = false;
    // The version read, still open.
    std::shared_ptr<JelkFileDescriptor> file;
    // The file had settled when the read began, and its status did not move through the read (see ReadStart).
    bool steady = false;
    // ... and the path still named it afterwards.
    bool current = false;
    // What was decoded is one whole version of the file (see ReadStart::proven).
    bool proven = false;
    // Every read found the file changing, until the patience ran out or no longer left time for it to settle: nothing
    // read can be trusted.
    bool keptChanging = false;
};

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

namespace {

// A version changed a moment ago is read once it has stood this long, and longer for every byte a write of its size
// copies: one write of a whole policy of a hundred thousand rules (65 MB) was seen to take 83 ms on two busy
// processors, a quarter of what the size adds here. A slow writer's pieces (a megabyte every tenth of a second, as
// rsync --inplace writes over a slow link) come well within the least of it.
constexpr auto kLeastSettleTime = std::chrono::milliseconds(250);
constexpr std::int64_t kSettleNanosecondsPerByte = 5; // 200 MB/s

std::int64_t nanosecondsOf(const timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// How long ago a file's time stamp lies by the clock. One dated well ahead of it was not made just now either (the
// clock was set back since, or the file came from a machine whose clock runs ahead): it reads as long ago.
std::chrono::nanoseconds ageOf(const timespec& stamp) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::nanoseconds(nanosecondsOf(now) - nanosecondsOf(stamp));
    return age < -std::chrono::seconds(1) ? std::chrono::nanoseconds::max() : age;
}

// The recorded version's line in the lock file: "version <device> <inode> <size> <modified> <changed> <check>", the
// times in nanoseconds, the check a digest of what precedes it (a reading that meets the line half written finds
// no version).
std::string writtenVersionLine(const struct stat& info) {
    const std::string fields = "version " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " +
                               std::to_string(info.st_size) + " " + std::to_string(nanosecondsOf(info.st_mtim)) + " " +
                               std::to_string(nanosecondsOf(info.st_ctim));
    return fields + " " + std::to_string(digestOf(fields).low) + "\n";
}

} // namespace

std::chrono::nanoseconds BrixStoreServiceParts::settleTimeFor(std::uint64_t size) {
    return kLeastSettleTime +
           std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 40)) *
                                    kSettleNanosecondsPerByte);
}

void BrixStoreServiceParts::recordWrittenVersion(const std::filesystem::path& lockFile, const struct stat& written) {
    const JelkFileDescriptor fd(::open(lockFile.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return; // the next reading waits for the version to settle, as for any other writer's
    }
    const std::string line = writtenVersionLine(written);
    if (::pwrite(fd.get(), line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
        (void)::ftruncate(fd.get(), static_cast<off_t>(line.size()));
    }
}

bool BrixStoreServiceParts::isWrittenVersion(const std::filesystem::path& lockFile, const struct stat& info) {
    const JelkFileDescriptor fd(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat lock {};
    if (!fd.valid() || ::fstat(fd.get(), &lock) != 0 || !S_ISREG(lock.st_mode)) {
        return false;
    }
    const std::string expected = writtenVersionLine(info);
    std::string line(expected.size() + 1, '\0');
    const ssize_t n = ::pread(fd.get(), line.data(), line.size(), 0);
    return n == static_cast<ssize_t>(expected.size()) && line.compare(0, expected.size(), expected) == 0;
}

namespace {

enum class Lease { held, refused, unavailable };

// The signal the kernel sends this process when another opens for writing a file it holds a read lease on. SIGIO,
// the default, ends a process that does not handle it; SIGURG is ignored unless a handler is set, and the kernel then
// discards it as it is sent, so a broken lease disturbs nothing and is seen by looking at the lease (F_GETLEASE). A
// process that handles SIGURG itself (for out-of-band socket data) would take a broken lease for such data: it takes
// no leases, and its readings settle by time.
constexpr int kLeaseBreakSignal = SIGURG;

bool leaseBreakSignalIsDiscarded() {
    struct sigaction current {};
    return ::sigaction(kLeaseBreakSignal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN);
}

// Takes a read lease on `fd` (open for reading only). Refused (EAGAIN) while any process holds the file open for
// writing; unavailable where the file system or the system's settings grant none (EINVAL), for a file of another
// user (EACCES), or where a broken lease could not pass unnoticed.
Lease takeReadLease(int fd) {
    if (!leaseBreakSignalIsDiscarded() || ::fcntl(fd, F_SETSIG, kLeaseBreakSignal) != 0) {
        return Lease::unavailable;
    }
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        return Lease::held;
    }
    return errno == EAGAIN ? Lease::refused : Lease::unavailable;
}

} // namespace

bool BrixStoreServiceParts::ReadStart::begin(int fd, const std::filesystem::path& lockFile, Deadline giveUpAt) {
    // A file held open for writing is looked at again after a short pause, a little longer each time.
    auto pause = std::chrono::milliseconds(2);
    while (true) {
        const Lease lease = takeReadLease(fd);
        if (lease == Lease::held) {
            leased_ = fd;
        }
        if (::fstat(fd, &info) != 0) {
            error = lastError();
            giveBack();
            return false;
        }
        const auto age = ageOf(info.st_ctim);
        const auto settleTime = settleTimeFor(static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)));
        settled = lease != Lease::refused && (age >= settleTime || isWrittenVersion(lockFile, info));
        if (settled) {
            return true;
        }
        giveBack();
        const std::chrono::nanoseconds wait = lease == Lease::refused ? pause : settleTime - age;
        if (std::chrono::steady_clock::now() + wait > giveUpAt) {
            return true;
        }
        std::this_thread::sleep_for(wait);
        if (lease == Lease::refused) {
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
        }
    }
}

bool BrixStoreServiceParts::ReadStart::steady(int fd) const {
    struct stat after {};
    return ::fstat(fd, &after) == 0 && sameVersion(info, after);
}

bool BrixStoreServiceParts::ReadStart::proven(int fd, std::span<const SpanDigest> read, std::uint64_t from) const {
    return settled && steady(fd) && fileHoldsSpans(fd, read, from) && steady(fd) && unbroken();
}

bool BrixStoreServiceParts::ReadStart::unbroken() const {
    return leased_ < 0 || ::fcntl(leased_, F_GETLEASE) == F_RDLCK;
}

void BrixStoreServiceParts::ReadStart::giveBack() {
    if (leased_ >= 0) {
        ::fcntl(leased_, F_SETLEASE, F_UNLCK);
        leased_ = -1;
    }
}

namespace {

// The stretches of `spans` that lie within the rules list's contents, [begin, end), with their offsets counted from
// `begin`: where the list stands in a file does not change them.
std::vector<SpanDigest> spansWithin(const std::vector<SpanDigest>& spans, std::uint64_t begin, std::uint64_t end) {
    std::vector<SpanDigest> within;
    for (const SpanDigest& span : spans) {
        if (span.offset >= begin && span.offset + span.length <= end) {
            within.push_back({span.offset - begin, span.length, span.digest});
        }
    }
    return within;
}

// Reads the file through one descriptor, so the identity and the bytes belong to the same version, once it has
// settled, and proves what it decoded whole (see ReadStart). A symbolic link is followed: users keep settings in a
// repository of their dotfiles.
PolicyFileRead readPolicyFileOnce(const std::filesystem::path& path, const std::filesystem::path& lockFile,
                                  bool keepRules, Deadline giveUpAt) {
    PolicyFileRead result;
    result.isLink = isSymbolicLink(path);
    struct stat opened {};
    auto fd =
        std::make_shared<JelkFileDescriptor>(JelkFileIO::openForReading(path, false, result.error, opened).release());
    if (!fd->valid()) {
        return result;
    }
    ReadStart start;
    if (!start.begin(fd->get(), lockFile, giveUpAt)) {
        result.error = start.error;
        return result;
    }
    const struct stat& info = start.info;
    result.info = info;
    if (!start.settled) {
        // It cannot settle before the patience runs out: not worth a reading.
        result.keptChanging = true;
        return result;
    }
    auto decoded = BrixPolicyFile::decodeFile(fd->get(), static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)),
                                              result.error, BrixPolicyFile::defaultReadChunkBytes,
                                              BrixPolicyFile::defaultSegmentBytes, 0, keepRules);
    result.steady = start.steady(fd->get());
    if (!result.error) {
        result.proven = result.steady && decoded.snapshot && start.proven(fd->get(), decoded.spans);
        result.decoded = std::move(decoded);
        result.file = fd;
    }
    struct stat atPath {};
    result.current = ::stat(path.c_str(), &atPath) == 0 && JelkFileIO::isSameFile(atPath, info);
    return result;
}

// The first piece read where a short part of a long file is looked for; longer ones follow when it is not there.
constexpr std::uint64_t kFirstPieceBytes = std::uint64_t{64} << 10;
// What may follow the rule list (the settings) in a file whose list is found by its place: at most this much.
constexpr std::uint64_t kLongestSettingsTail = std::uint64_t{1} << 20;

// The text of `fd` from `offset` to `end`; none when it cannot be read whole.
std::optional<std::string> readRange(int fd, std::uint64_t offset, std::uint64_t end) {
    std::string text(static_cast<std::size_t>(end - offset), '\0');
    return JelkFileIO::readExactlyAt(fd, text.data(), text.size(), offset) ? std::optional(std::move(text))
                                                                           : std::nullopt;
}

// `bytes`, read from `offset`, as a stretch whose digest a proof checks the file against.
SpanDigest spanOf(std::uint64_t offset, std::string_view bytes) {
    return {offset, bytes.size(), digestOf(bytes)};
}

// The policy file as it is now, opened once it has settled, and where its rule list opens in the written form: it
// follows the profiles, a few kilobytes in. The file's head up to and with the list's '[' is read in growing pieces
// from the start, so that the common file costs a few pages; none when the file cannot be opened or read, does not
// settle before `giveUpAt`, or its list does not open within the first 4 MB.
struct OpenedAtList {
    std::shared_ptr<JelkFileDescriptor> file;
    ReadStart start;
    std::uint64_t size = 0;
    std::string head;
    std::uint64_t begin = 0; // the offset of the list's '['
};

std::optional<OpenedAtList> openAtList(const std::filesystem::path& path, const std::filesystem::path& lockFile,
                                       Deadline giveUpAt) {
    OpenedAtList opened;
    std::error_code error;
    struct stat info {};
    opened.file = std::make_shared<JelkFileDescriptor>(JelkFileIO::openForReading(path, false, error, info).release());
    if (!opened.file->valid() || !opened.start.begin(opened.file->get(), lockFile, giveUpAt) || !opened.start.settled) {
        return std::nullopt;
    }
    opened.size = static_cast<std::uint64_t>(std::max<off_t>(opened.start.info.st_size, 0));
    constexpr std::uint64_t longestHead = std::uint64_t{4} << 20;
    for (std::uint64_t length = kFirstPieceBytes;; length *= 4) {
        auto head = readRange(opened.file->get(), 0, std::min({opened.size, length, longestHead}));
        if (!head) {
            return std::nullopt;
        }
        if (const std::size_t opening = head->find(BrixPolicyLayout::listOpening.view());
            opening != std::string::npos) {
            opened.head = std::move(*head);
            opened.begin = opening + BrixPolicyLayout::listOpening.view().size() - 1;
            return opened;
        }
        if (length >= std::min(opened.size, longestHead)) {
            return std::nullopt;
        }
    }
}

// Whether a file that does not decode has stood unchanged long enough to count as damaged.
bool isDamagedForGood(const struct stat& info) {
    return ageOf(info.st_mtim) >= kDamagedAfter;
}

// Reads the policy file until the result can be trusted, waiting a little longer between tries each time:
// - a decoded version proven whole (see ReadStart);
// - a failure to decode a file that had settled, did not change during the read, is still at the path and has stood
//   unchanged for a while (see isDamagedForGood): only such a file is damaged;
// - a file that cannot be opened (missing, a folder, no permission): there is nothing to wait for.
// When the file keeps changing until `giveUpAt`, the last read comes back marked keptChanging, with nothing decoded.
PolicyFileRead readPolicyFile(const std::filesystem::path& path, const std::filesystem::path& lockFile, bool keepRules,
                              Deadline giveUpAt) {
    auto pause = std::chrono::milliseconds(2);
    while (true) {
        PolicyFileRead read = readPolicyFileOnce(path, lockFile, keepRules, giveUpAt);
        if (read.keptChanging || !read.info || !read.decoded) {
            return read;
        }
        if (read.proven) {
            return read;
        }
        if (!read.decoded->snapshot && read.steady && read.current && isDamagedForGood(*read.info)) {
            return read;
        }
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            read.decoded.reset();
            read.keptChanging = true;
            return read;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

} // namespace

BrixStoreService::FileIdentity BrixStoreService::identityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, nanosecondsOf(info.st_mtim), nanosecondsOf(info.st_ctim)};
}

BrixStoreService::RefreshOutcome BrixStoreService::refreshFromDiskLocked(bool mayKeepAside, bool evenIfUnchanged,
                                                                         Deadline giveUpAt) {
    // stat follows a symbolic link, so the identity is the target's, as the read below sees it.
    lastRefreshKeptRules_ = false;
    struct stat info {};
    if (::stat(stateURL_.c_str(), &info) == 0 && !evenIfUnchanged && knownFile_ && *knownFile_ == identityOf(info)) {
        return RefreshOutcome::unchanged;
    }
    if (rulesSource_ && refreshKeepingRulesLocked(giveUpAt)) {
        return RefreshOutcome::reloaded;
    }
    PolicyFileRead read = readPolicyFile(stateURL_, lockURL_, !countRulesOnly_, giveUpAt);
    if (read.keptChanging) {
        unreadableKind_ = BrixStoreError::Kind::policyKeptChanging;
        unreadableError_ = std::make_error_code(std::errc::resource_unavailable_try_again);
        unreadableReason_.clear();
        return RefreshOutcome::unreadable;
    }
    if (!read.decoded) {
        // A dangling link is not a missing file: writing the defaults would create its target.
        if (read.error == std::errc::no_such_file_or_directory && !read.isLink) {
            // The version known is gone: a save creates the file anew rather than waiting for that version.
            knownFile_.reset();
            return RefreshOutcome::missing;
        }
        // Bytes that were never read say nothing about the file: it is reported and never moved aside.
        unreadableKind_ = BrixStoreError::Kind::policyUnreadable;
        unreadableError_ = read.error;
        unreadableReason_.clear();
        return RefreshOutcome::unreadable;
    }
    BrixPolicyFile::Decoded& decoded = *read.decoded;
    if (decoded.snapshot) {
        rulesUnchecked_ = false;
        const bool replacedRules = !snapshot_.rules.empty() || lentRules_;
        snapshot_ = std::move(*decoded.snapshot);
        // A reader keeps the list it was lent; the store reads the new rules from snapshot_.
        lentRules_.reset();
        knownFile_ = identityOf(*read.info);
        rulesChangedLocked();
        if (decoded.rulesContents) {
            const auto [begin, end] = *decoded.rulesContents;
            keepRulesSourceLocked(std::move(read.file), begin, end, spansWithin(decoded.spans, begin, end));
        } else {
            rulesSource_.reset();
        }
        countedRules_.reset();
        if (countRulesOnly_ && snapshot_.rules.empty() && decoded.ruleCount > 0) {
            if (rulesSource_) {
                countedRules_ = decoded.ruleCount;
            } else {
                // The version counted is not held open: the rules are read now, from the file as it is.
                countRulesOnly_ = false;
                return refreshFromDiskLocked(mayKeepAside, true, giveUpAt);
            }
        }
        applyPendingHitsLocked();
        // The rules read before are gone (and, for a file read whole, its bytes and the parser's buffers); hand
        // their pages back rather than keep them for a long-running program that will not need them again soon.
        // A first reading replaced nothing worth handing back.
        if (replacedRules || !decoded.streamed) {
            ::malloc_trim(0);
        }
        return RefreshOutcome::reloaded;
    }
    // Only a holder of the file lock may move the file aside: without it, another program could have replaced the
    // bad file with a good one in the meantime. A linked file stays where the user keeps it.
    if (mayKeepAside && !read.isLink) {
        if (auto kept = keepCorruptFileLocked(decoded.failure)) {
            keptAsideAs_ = std::move(*kept);
            keptAsideReason_ = decoded.failure;
            return RefreshOutcome::corruptKept;
        }
    }
    unreadableKind_ = BrixStoreError::Kind::policyUnreadable;
    unreadableError_ = std::make_error_code(std::errc::illegal_byte_sequence);
    unreadableReason_ = decoded.failure;
    return RefreshOutcome::unreadable;
}

void BrixStoreService::readCountedRulesLocked(Deadline giveUpAt) {
    if (!countedRules_ && !rulesUnchecked_) {
        countRulesOnly_ = false;
        return;
    }
    if (std::optional<BrixPolicyFile::Decoded> decoded = readHeldRulesLocked(true)) {
        snapshot_.rules = std::move(decoded->snapshot->rules);
        countedRules_.reset();
        rulesUnchecked_ = false;
        countRulesOnly_ = false;
        rulesChangedLocked();
        return;
    }
    if (rulesUnchecked_) {
        return; // never read: the next write reads the file as opening does
    }
    // The version counted was changed in place since: the file is read again, whole. Until that succeeds the rules
    // stay counted, and memory holds none of them.
    countRulesOnly_ = false;
    refreshFromDiskLocked(false, true, giveUpAt);
}

std::optional<BrixPolicyFile::Decoded> BrixStoreService::readHeldRulesLocked(bool keepRules) {
    RulesSource& source = *rulesSource_;
    ReadStart start;
    // Never waits: the version held either still holds the list, or it does not.
    if (!start.begin(source.file->get(), lockURL_, Deadline::min()) || !source.mayHoldListAt(start.info)) {
        return std::nullopt;
    }
    // Rules never read belong to the version whose profiles and settings memory holds only while that version has
    // not changed at all since.
    if (source.spans.empty() && identityOf(start.info) != source.identity) {
        return std::nullopt;
    }
    std::error_code error;
    BrixPolicyFile::Decoded decoded = BrixPolicyFile::decodeFile(
        source.file->get(), static_cast<std::size_t>(std::max<off_t>(start.info.st_size, 0)), error,
        BrixPolicyFile::defaultReadChunkBytes, BrixPolicyFile::defaultSegmentBytes, 0, keepRules);
    if (error || !decoded.snapshot ||
        decoded.rulesContents != std::pair<std::uint64_t, std::uint64_t>(source.begin, source.end)) {
        return std::nullopt;
    }
    std::vector<SpanDigest> list = spansWithin(decoded.spans, source.begin, source.end);
    if (!source.spans.empty()) {
        // The list's bytes read now are the ones read (and proven whole) before. The same file of the same size is
        // cut into the same stretches, so their digests compare one by one.
        return list == source.spans ? std::optional(std::move(decoded)) : std::nullopt;
    }
    if (!start.proven(source.file->get(), decoded.spans)) {
        return std::nullopt;
    }
    source.spans = std::move(list);
    return decoded;
}

std::size_t BrixStoreService::ruleCount() const {
    std::lock_guard guard(lock_);
    return countedRules_ ? *countedRules_ : heldRulesLocked().size();
}

BrixSharedRules BrixStoreService::sharedRules() {
    std::lock_guard guard(lock_);
    readCountedRulesLocked();
    if (rulesUnchecked_) {
        return std::make_shared<const std::vector<BrixRule>>(snapshot_.rules); // none read: nothing to lend
    }
    if (!lentRules_) {
        // The id index and the first expiry stay valid: the list holds the same rules at the same places.
        lentRules_ = std::make_shared<std::vector<BrixRule>>(std::move(snapshot_.rules));
        snapshot_.rules.clear();
    }
    return lentRules_;
}

bool BrixStoreService::takeBackLentRulesLocked() {
    if (!lentRules_) {
        return false;
    }
    if (lentRules_.use_count() == 1) {
        snapshot_.rules = std::move(*lentRules_);
    } else {
        snapshot_.rules = *lentRules_;
    }
    lentRules_.reset();
    return true;
}

void BrixStoreService::ownRulesLocked() {
    readCountedRulesLocked();
    takeBackLentRulesLocked();
}

BrixPolicySnapshot BrixStoreService::snapshotCopyLocked() const {
    if (!lentRules_) {
        return snapshot_;
    }
    return BrixPolicySnapshot{*lentRules_, snapshot_.profiles, snapshot_.settings};
}

bool BrixStoreService::refreshKeepingRulesLocked(Deadline giveUpAt) {
    const RulesSource& source = *rulesSource_;
    // Rules never read have no digests to compare with: the new version is read as opening reads it.
    if (source.spans.empty()) {
        return false;
    }
    // The new version's list contents must be as long as the ones held, followed by the list's ']' and a short rest
    // (the settings).
    std::optional<OpenedAtList> opened = openAtList(stateURL_, lockURL_, giveUpAt);
    if (!opened) {
        return false;
    }
    auto& [file, start, size, head, begin] = *opened;
    const std::uint64_t length = source.end - source.begin;
    if (begin + length >= size || size - (begin + length) > kLongestSettingsTail) {
        return false;
    }
    const auto tail = readRange(file->get(), begin + length, size);
    if (!tail || tail->empty() || tail->front() != ']') {
        return false;
    }
    const std::string_view before = std::string_view(head).substr(0, static_cast<std::size_t>(begin));
    std::optional<BrixPolicySnapshot> rest = BrixPolicyFile::decodeAroundRules(before, *tail);
    if (!rest) {
        return false; // read whole, which also tells what is wrong with it
    }
    // One whole version whose list holds the very bytes the rules in memory were read from (or written as): the text
    // around the list is proven as read, and the list with the digests of the rules in memory, not with the file they
    // came from, which another program may have written in place since.
    std::vector<SpanDigest> read = {spanOf(0, before), spanOf(begin + length, *tail)};
    for (const SpanDigest& span : source.spans) {
        read.push_back({begin + span.offset, span.length, span.digest});
    }
    if (!start.proven(file->get(), read)) {
        return false;
    }
    snapshot_.profiles = std::move(rest->profiles);
    snapshot_.settings = std::move(rest->settings);
    knownFile_ = identityOf(start.info);
    rulesSource_ = RulesSource{std::move(file), *knownFile_, begin, begin + length, source.spans};
    lastRefreshKeptRules_ = true;
    return true;
}

bool BrixStoreService::openWithoutRulesLocked(Deadline giveUpAt) {
    // The written form: the list closes on the last line indented as it is; what follows it (the settings) is
    // short, and looked for in a short piece from the end first, then in longer ones.
    constexpr std::string_view listClosing = BrixPolicyLayout::listClosing.view();
    std::optional<OpenedAtList> opened = openAtList(stateURL_, lockURL_, giveUpAt);
    if (!opened) {
        return false;
    }
    auto& [file, start, size, head, begin] = *opened;
    std::optional<std::string> tail;
    std::uint64_t tailFrom = size;
    std::size_t closing = std::string::npos;
    for (std::uint64_t length = kFirstPieceBytes; closing == std::string::npos; length *= 4) {
        tailFrom = std::max(begin, size - std::min({size, length, kLongestSettingsTail}));
        tail = readRange(file->get(), tailFrom, size);
        closing = tail ? tail->rfind(listClosing) : std::string::npos;
        if (!tail || tailFrom == begin || length >= kLongestSettingsTail) {
            break;
        }
    }
    if (closing == std::string::npos) {
        return false;
    }
    const std::uint64_t end = tailFrom + closing + listClosing.size() - 1;
    const std::string_view before = std::string_view(head).substr(0, static_cast<std::size_t>(begin));
    std::optional<BrixPolicySnapshot> rest = BrixPolicyFile::decodeAroundRules(
        before, std::string_view(*tail).substr(static_cast<std::size_t>(end - tailFrom)));
    // A version not proven whole as read, or no longer the one at the path, is read whole, as ever. Its rules are
    // checked by the write that copies them.
    const SpanDigest read[] = {spanOf(0, before), spanOf(tailFrom, *tail)};
    struct stat atPath {};
    if (!rest || !start.proven(file->get(), read) || ::stat(stateURL_.c_str(), &atPath) != 0 ||
        atPath.st_dev != start.info.st_dev || atPath.st_ino != start.info.st_ino) {
        return false;
    }
    snapshot_ = std::move(*rest);
    lentRules_.reset();
    rulesChangedLocked();
    knownFile_ = identityOf(start.info);
    rulesSource_ = RulesSource{std::move(file), *knownFile_, begin, end, {}};
    countedRules_.reset();
    rulesUnchecked_ = true;
    return true;
}

bool BrixStoreService::checkHeldRulesLocked() {
    std::optional<BrixPolicyFile::Decoded> decoded = readHeldRulesLocked(false);
    if (!decoded) {
        return false; // still unchecked: nothing in memory stands for them
    }
    rulesUnchecked_ = false;
    if (decoded->ruleCount > 0) {
        countedRules_ = decoded->ruleCount;
    }
    return true;
}

void BrixStoreService::keepRulesSourceLocked(std::shared_ptr<JelkFileDescriptor> file, std::uint64_t begin,
                                             std::uint64_t end, std::vector<SpanDigest> spans) {
    struct stat info {};
    if (file && file->valid() && knownFile_ && ::fstat(file->get(), &info) == 0 && identityOf(info) == *knownFile_ &&
        begin <= end) {
        rulesSource_ = RulesSource{std::move(file), *knownFile_, begin, end, std::move(spans)};
    } else {
        rulesSource_.reset();
    }
}

bool BrixStoreService::RulesSource::mayHoldListAt(const struct stat& now) const {
    const FileIdentity seen = identityOf(now);
    return seen.device == identity.device && seen.inode == identity.inode && seen.size == identity.size &&
           seen.modifiedNanoseconds == identity.modifiedNanoseconds;
}

BrixStoreError BrixStoreService::unreadableErrorLocked() const {
    return BrixStoreError(unreadableKind_, stateURL_, unreadableError_, unreadableReason_);
}

std::optional<std::filesystem::path> BrixStoreService::keepCorruptFileLocked(const std::string& reason) {
    const std::string stem = stateURL_.string() + ".corrupt-" + compactUTCStamp(jelk::systemNow());
    std::filesystem::path target = stem;
    for (int attempt = 2; attempt < 1000; ++attempt) {
        // Never replaces an earlier copy.
        if (::renameat2(AT_FDCWD, stateURL_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            knownFile_.reset();
            logStoreWarning("The policy file " + stateURL_.string() + " could not be read (" + reason +
                            "); it was kept as " + target.string() + ".");
            return target;
        }
        if (errno != EEXIST) {
            break;
        }
        target = stem + "-" + std::to_string(attempt);
    }
    logStoreWarning("The policy file " + stateURL_.string() + " could not be read (" + reason +
                    ") and could not be kept aside (" + lastError().message() + "); it was left untouched.");
    return std::nullopt;
}

void BrixStoreService::rulesChangedLocked() {
    rulePositions_.clear();
    nextExpiry_.reset();
}

std::optional<jelk::TimePoint> BrixStoreService::nextExpiryLocked() {
    if (!nextExpiry_) {
        std::optional<jelk::TimePoint> first;
        for (const BrixRule& rule : heldRulesLocked()) {
            if (rule.expiresAt && (!first || *rule.expiresAt < *first)) {
                first = rule.expiresAt;
            }
        }
        nextExpiry_ = first;
    }
    return *nextExpiry_;
}

BrixRule* BrixStoreService::ruleWithIDLocked(const JelkUUID& id) {
    // The rule found is changed: the store works on rules of its own.
    takeBackLentRulesLocked();
    if (rulePositions_.empty() && !snapshot_.rules.empty()) {
        rulePositions_.reserve(snapshot_.rules.size());
        // The first rule with an id wins, as a search from the front finds it.
        for (std::size_t i = 0; i < snapshot_.rules.size(); ++i) {
            rulePositions_.try_emplace(snapshot_.rules[i].id, i);
        }
    }
    const auto found = rulePositions_.find(id);
    return found == rulePositions_.end() ? nullptr : &snapshot_.rules[found->second];
}

void BrixStoreService::applyPendingHitsLocked() {
    for (const auto& [id, hit] : pendingHits_) {
        BrixRule* rule = ruleWithIDLocked(id);
        if (rule == nullptr) {
            continue;
        }
        rule->hitCount += hit.count;
        if (!rule->lastMatchedAt || *rule->lastMatchedAt < hit.lastMatchedAt) {
            rule->lastMatchedAt = hit.lastMatchedAt;
        }
    }
}

BrixPolicySnapshot BrixStoreService::currentSnapshot() const {
    std::lock_guard guard(lock_);
    const_cast<BrixStoreService*>(this)->readCountedRulesLocked();
    return snapshotCopyLocked();
}

void BrixStoreService::read(const std::function<void(const BrixPolicySnapshot&)>& reader) const {
    std::lock_guard guard(lock_);
    // The reader is shown snapshot_ itself (through a cast, as for counted rules: what the store holds changes, not
    // the policy it shows).
    const_cast<BrixStoreService*>(this)->takeBackLentRulesLocked();
    reader(snapshot_);
}

BrixPolicySnapshot BrixStoreService::reloadFromDisk() {
    std::lock_guard guard(lock_);
    refreshFromDiskLocked(false, true);
    readCountedRulesLocked();
    return snapshotCopyLocked();
}

std::optional<BrixPolicySnapshot> BrixStoreService::reloadFromDiskIfChanged() {
    std::lock_guard guard(lock_);
    if (refreshFromDiskLocked(false, false) != RefreshOutcome::reloaded) {
        return std::nullopt;
    }
    readCountedRulesLocked();
    return snapshotCopyLocked();
}

std::optional<BrixStoreService::Reload> BrixStoreService::reloadChangesFromDisk() {
    std::lock_guard guard(lock_);
    if (refreshFromDiskLocked(false, false) != RefreshOutcome::reloaded) {
        return std::nullopt;
    }
    Reload reload;
    reload.rulesChanged = !lastRefreshKeptRules_;
    if (reload.rulesChanged) {
        readCountedRulesLocked();
    }
    reload.snapshot.profiles = snapshot_.profiles;
    reload.snapshot.settings = snapshot_.settings;
    if (reload.rulesChanged) {
        reload.snapshot.rules = heldRulesLocked();
    }
    return reload;
}

std::vector<BrixRule> BrixStoreService::effectiveRules(jelk::TimePoint now) const {
    std::lock_guard guard(lock_);
    const_cast<BrixStoreService*>(this)->readCountedRulesLocked();
    return effectiveRules(heldRulesLocked(), snapshot_.settings.enabledPackIDs, now);
}

std::vector<BrixRule> BrixStoreService::effectiveRules(const std::vector<BrixRule>& userRules,
                                                       const std::vector<std::string>& enabledPackIDs,
                                                       jelk::TimePoint now) {
    auto packRules = PrivacyRulePacks::activePackRules(enabledPackIDs);
    std::vector<BrixRule> rules;
    // Room for both at once: growing a list of a hundred thousand rules would move every one of them.
    rules.reserve(userRules.size() + packRules.size());
    for (const auto& rule : userRules) {
        if (!rule.expiresAt || *rule.expiresAt > now) {
            rules.push_back(rule);
        }
    }
    rules.insert(rules.end(), std::make_move_iterator(packRules.begin()), std::make_move_iterator(packRules.end()));
    return rules;
}
