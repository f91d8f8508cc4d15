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
// on a busy machine.
constexpr auto kPolicySettleTime = std::chrono::seconds(2);
// How long a read goes on while the file keeps changing under it; then what it read is not used.
constexpr auto kPolicyReadPatience = std::chrono::seconds(10);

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
    // The file's status did not move through the read (see ReadStart).
    bool steady = false;
    // ... and the path still named it afterwards.
    bool current = false;
    // What was decoded is what the file held throughout: its bytes read again gave the same digests.
    bool proven = false;
    // Every read found the file changing until patience ran out: nothing read can be trusted.
    bool keptChanging = false;
};

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

bool BrixStoreServiceParts::ReadStart::begin(int fd) {
    if (::fstat(fd, &info) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

bool BrixStoreServiceParts::ReadStart::steady(int fd) const {
    struct stat after {};
    return ::fstat(fd, &after) == 0 && sameVersion(info, after);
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

// Reads the file through one descriptor, so the identity and the bytes belong to the same version, and proves what
// it decoded whole: once decoded, the file's bytes are read again and must give the same digests, its status
// unmoved from before the first reading to after the second. A write of another program under way during the first
// reading would have moved on by the second and changed bytes that were read. A symbolic link is followed: users
// keep settings in a repository of their dotfiles.
PolicyFileRead readPolicyFileOnce(const std::filesystem::path& path, bool keepRules) {
    PolicyFileRead result;
    result.isLink = isSymbolicLink(path);
    struct stat opened {};
    auto fd =
        std::make_shared<JelkFileDescriptor>(JelkFileIO::openForReading(path, false, result.error, opened).release());
    if (!fd->valid()) {
        return result;
    }
    ReadStart start;
    if (!start.begin(fd->get())) {
        result.error = start.error;
        return result;
    }
    const struct stat& info = start.info;
    result.info = info;
    auto decoded = BrixPolicyFile::decodeFile(fd->get(), static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)),
                                              result.error, BrixPolicyFile::defaultReadChunkBytes,
                                              BrixPolicyFile::defaultSegmentBytes, 0, keepRules);
    result.steady = start.steady(fd->get());
    if (!result.error) {
        result.proven =
            result.steady && decoded.snapshot && fileHoldsSpans(fd->get(), decoded.spans) && start.steady(fd->get());
        result.decoded = std::move(decoded);
        result.file = fd;
    }
    struct stat atPath {};
    result.current = ::stat(path.c_str(), &atPath) == 0 && atPath.st_dev == info.st_dev && atPath.st_ino == info.st_ino;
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

// Whether `fd` holds `bytes` at `offset`: a second reading of a short stretch, compared with the first.
bool stillHolds(int fd, std::uint64_t offset, std::string_view bytes) {
    const auto again = readRange(fd, offset, offset + bytes.size());
    return again && *again == bytes;
}

// The policy file as it is now, opened, and where its rule list opens in the written form: it follows the profiles,
// a few kilobytes in. The file's head up to and with the list's '[' is read in growing pieces from the start, so that
// the common file costs a few pages; none when the file cannot be opened or read, or its list does not open within
// the first 4 MB.
struct OpenedAtList {
    std::shared_ptr<JelkFileDescriptor> file;
    ReadStart start;
    std::uint64_t size = 0;
    std::string head;
    std::uint64_t begin = 0; // the offset of the list's '['
};

std::optional<OpenedAtList> openAtList(const std::filesystem::path& path) {
    OpenedAtList opened;
    std::error_code error;
    struct stat info {};
    opened.file = std::make_shared<JelkFileDescriptor>(JelkFileIO::openForReading(path, false, error, info).release());
    if (!opened.file->valid() || !opened.start.begin(opened.file->get())) {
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

// Whether the file's last change lies at least the settle time back. A change dated well in the future (a file
// copied from a machine whose clock runs ahead) was not made by a write just now either.
bool hasSettled(const struct stat& info) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - info.st_mtim.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - info.st_mtim.tv_nsec);
    return age >= kPolicySettleTime || age < -std::chrono::seconds(1);
}

// Reads the policy file until the result can be trusted, waiting a little longer between tries each time:
// - a decoded version proven whole (see readPolicyFileOnce), or two readings in a row whose bytes have the same
//   digests (a program that keeps touching the file, or writing the same bytes in place);
// - a failure to decode a file that did not change during the read, is still at the path and has stood unchanged
//   for the settle time: only such a file is damaged;
// - a file that cannot be opened (missing, a folder, no permission): there is nothing to wait for.
// When the file keeps changing for longer than the patience, the last read comes back marked keptChanging, with
// nothing decoded.
PolicyFileRead readPolicyFile(const std::filesystem::path& path, bool keepRules) {
    const auto giveUpAt = std::chrono::steady_clock::now() + kPolicyReadPatience;
    auto pause = std::chrono::milliseconds(2);
    std::optional<std::vector<SpanDigest>> previous;
    while (true) {
        PolicyFileRead read = readPolicyFileOnce(path, keepRules);
        if (!read.info || !read.decoded) {
            return read;
        }
        if (read.decoded->snapshot) {
            if (read.proven || (previous && *previous == read.decoded->spans)) {
                read.proven = true;
                return read;
            }
            previous = std::move(read.decoded->spans);
        } else {
            previous.reset();
            if (read.steady && read.current && hasSettled(*read.info)) {
                return read;
            }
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
    return {info.st_dev, info.st_ino, info.st_size,
            std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            std::int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

BrixStoreService::RefreshOutcome BrixStoreService::refreshFromDiskLocked(bool mayKeepAside, bool evenIfUnchanged) {
    // stat follows a symbolic link, so the identity is the target's, as the read below sees it.
    lastRefreshKeptRules_ = false;
    struct stat info {};
    if (::stat(stateURL_.c_str(), &info) == 0 && !evenIfUnchanged && knownFile_ && *knownFile_ == identityOf(info)) {
        return RefreshOutcome::unchanged;
    }
    if (rulesSource_ && refreshKeepingRulesLocked()) {
        return RefreshOutcome::reloaded;
    }
    PolicyFileRead read = readPolicyFile(stateURL_, !countRulesOnly_);
    if (read.keptChanging) {
        unreadableKind_ = BrixStoreError::Kind::policyKeptChanging;
        unreadableError_ = std::make_error_code(std::errc::resource_unavailable_try_again);
        unreadableReason_.clear();
        return RefreshOutcome::unreadable;
    }
    if (!read.decoded) {
        // A dangling link is not a missing file: writing the defaults would create its target.
        if (read.error == std::errc::no_such_file_or_directory && !read.isLink) {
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
                return refreshFromDiskLocked(mayKeepAside, true);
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

void BrixStoreService::readCountedRulesLocked() {
    countRulesOnly_ = false;
    if (!countedRules_ && !rulesUnchecked_) {
        return;
    }
    countedRules_.reset();
    if (std::optional<BrixPolicyFile::Decoded> decoded = readHeldRulesLocked(true)) {
        snapshot_.rules = std::move(decoded->snapshot->rules);
        rulesUnchecked_ = false;
        rulesChangedLocked();
        return;
    }
    if (rulesUnchecked_) {
        return; // never read: the next write reads the file as opening does
    }
    // The version counted was changed in place since: the file is read again, whole.
    refreshFromDiskLocked(false, true);
}

std::optional<BrixPolicyFile::Decoded> BrixStoreService::readHeldRulesLocked(bool keepRules) {
    RulesSource& source = *rulesSource_;
    ReadStart start;
    if (!start.begin(source.file->get()) || !source.mayHoldListAt(start.info)) {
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
    // Never read before: proven as any reading is, by reading it again.
    if (!start.steady(source.file->get()) || !fileHoldsSpans(source.file->get(), decoded.spans) ||
        !start.steady(source.file->get())) {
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

bool BrixStoreService::refreshKeepingRulesLocked() {
    const RulesSource& source = *rulesSource_;
    // Rules never read have no digests to compare with: the new version is read as opening reads it.
    if (source.spans.empty()) {
        return false;
    }
    // The new version's list contents must be as long as the ones held, followed by the list's ']' and a short rest
    // (the settings).
    std::optional<OpenedAtList> opened = openAtList(stateURL_);
    if (!opened) {
        return false;
    }
    auto& [file, start, size, head, begin] = *opened;
    const std::uint64_t length = source.end - source.begin;
    if (begin + length >= size || size - (begin + length) > kLongestSettingsTail) {
        return false;
    }
    // Its list holds the very bytes the rules in memory were read from (or written as): compared with their
    // digests, not with the file they came from, which another program may have written in place since.
    const auto tail = readRange(file->get(), begin + length, size);
    if (!tail || tail->empty() || tail->front() != ']' || !fileHoldsSpans(file->get(), source.spans, begin)) {
        return false;
    }
    const std::string_view before = std::string_view(head).substr(0, static_cast<std::size_t>(begin));
    std::optional<BrixPolicySnapshot> rest = BrixPolicyFile::decodeAroundRules(before, *tail);
    // The text around the list read a second time gives the same bytes, and the status did not move: one version
    // throughout. Any other is read whole, which also tells what is wrong with it.
    if (!rest || !stillHolds(file->get(), 0, before) || !stillHolds(file->get(), begin + length, *tail) ||
        !start.steady(file->get())) {
        return false;
    }
    snapshot_.profiles = std::move(rest->profiles);
    snapshot_.settings = std::move(rest->settings);
    knownFile_ = identityOf(start.info);
    rulesSource_ = RulesSource{std::move(file), *knownFile_, begin, begin + length, source.spans};
    lastRefreshKeptRules_ = true;
    return true;
}

bool BrixStoreService::openWithoutRulesLocked() {
    // The written form: the list closes on the last line indented as it is; what follows it (the settings) is
    // short, and looked for in a short piece from the end first, then in longer ones.
    constexpr std::string_view listClosing = BrixPolicyLayout::listClosing.view();
    std::optional<OpenedAtList> opened = openAtList(stateURL_);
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
    std::optional<BrixPolicySnapshot> rest =
        BrixPolicyFile::decodeAroundRules(std::string_view(head).substr(0, static_cast<std::size_t>(begin)),
                                          std::string_view(*tail).substr(static_cast<std::size_t>(end - tailFrom)));
    // A version that changed while it was read (its head and tail read a second time differ, or its status moved), or
    // is no longer the one at the path, is read whole, as ever. Its rules are checked by the write that copies them.
    struct stat atPath {};
    if (!rest || !stillHolds(file->get(), 0, std::string_view(head).substr(0, static_cast<std::size_t>(begin))) ||
        !stillHolds(file->get(), tailFrom, *tail) || !start.steady(file->get()) ||
        ::stat(stateURL_.c_str(), &atPath) != 0 || atPath.st_dev != start.info.st_dev ||
        atPath.st_ino != start.info.st_ino) {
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
    rulesUnchecked_ = false;
    std::optional<BrixPolicyFile::Decoded> decoded = readHeldRulesLocked(false);
    if (!decoded) {
        return false;
    }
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
