#include "HarbrixCore/Services/BrixStoreService.h"

#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "HarbrixCore/Services/BrixPolicyFile.h"
#include "HarbrixCore/Services/BrixWrittenPolicyReader.h"
#include "JelkKit/System/JelkPaths.h"
#include "JelkKit/Utilities/JelkAppLogger.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkFormattersAndHashes.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <ranges>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr unsigned kDirectoryMode = 0700;
constexpr unsigned kFileMode = 0600;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

using FileDescriptor = JelkFileDescriptor;

// Opens and locks the lock file exclusively; the lock is held until the returned descriptor closes.
std::unique_ptr<FileDescriptor> acquireFileLock(const std::filesystem::path& path, std::error_code& error) {
    auto fd = std::make_unique<FileDescriptor>(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(kFileMode)));
    if (!fd->valid()) {
        error = lastError();
        return nullptr;
    }
    while (::flock(fd->get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = lastError();
            return nullptr;
        }
    }
    return fd;
}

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

// The file keeps whole seconds; memory follows, so that what a store holds equals what a reload gives.
void truncateDatesToSeconds(BrixPolicySnapshot& snapshot) {
    for (auto& rule : snapshot.rules) {
        rule.createdAt = jelkTruncatedToSeconds(rule.createdAt);
        if (rule.expiresAt) {
            rule.expiresAt = jelkTruncatedToSeconds(*rule.expiresAt);
        }
        if (rule.lastMatchedAt) {
            rule.lastMatchedAt = jelkTruncatedToSeconds(*rule.lastMatchedAt);
        }
    }
}

std::string describe(BrixStoreError::Kind kind, const std::filesystem::path& path, const std::error_code& error,
                     const std::string& givenReason, bool turkish) {
    const std::string p = path.string();
    const std::string reason = givenReason.empty() ? error.message() : givenReason;
    switch (kind) {
    case BrixStoreError::Kind::directoryUnavailable:
        return turkish ? "Harbrix klasörü oluşturulamadı (" + p + "): " + reason
                       : "Could not create the Harbrix folder " + p + ": " + reason;
    case BrixStoreError::Kind::lockUnavailable:
        return turkish ? "İlke dosyası kilitlenemedi (" + p + "): " + reason
                       : "Could not lock the policy file " + p + ": " + reason;
    case BrixStoreError::Kind::policyWriteFailed:
        return turkish ? "İlke dosyası kaydedilemedi (" + p + "): " + reason
                       : "Could not save the policy file " + p + ": " + reason;
    case BrixStoreError::Kind::auditWriteFailed:
        return turkish ? "Denetim kaydı yazılamadı (" + p + "): " + reason
                       : "Could not write the audit log " + p + ": " + reason;
    case BrixStoreError::Kind::policyUnreadable:
        return turkish ? "İlke dosyası okunamıyor ve yerinde bırakıldı (" + p + "): " + reason
                       : "The policy file " + p + " cannot be read and was left untouched: " + reason;
    case BrixStoreError::Kind::policyLinkUnsafe:
        return turkish ? "İlke dosyası bir sembolik bağ ve hedefi bu kullanıcının sıradan bir dosyası değil; "
                         "güvenle değiştirilemediği için kaydedilmedi (" +
                             p + " -> " + reason + ")"
                       : "The policy file " + p + " is a symbolic link to " + reason +
                             ", which is not a regular file of this user; it was not replaced";
    case BrixStoreError::Kind::auditClearFailed:
        return turkish ? "Denetim kaydı silinemedi (" + p + "): " + reason
                       : "Could not delete the audit log " + p + ": " + reason;
    case BrixStoreError::Kind::policyKeptAside:
        return turkish ? "İlke dosyası okunamadı (" + reason + "); " + p +
                             " olarak saklandı ve yerine varsayılan ilke yazıldı"
                       : "The policy file could not be read (" + reason + "); it was kept as " + p +
                             " and the default policy was written in its place";
    case BrixStoreError::Kind::policyKeptChanging:
        return turkish ? "İlke dosyası (" + p +
                             ") okunurken değişip durdu ve olduğu gibi bırakıldı; onu yazan program işini bitirince "
                             "yeniden deneyin"
                       : "The policy file " + p +
                             " kept changing while it was read and was left as it is; try again once the program "
                             "writing it is done";
    }
    return reason;
}

} // namespace

// Snapshot coding

void to_json(nlohmann::json& json, const BrixPolicySnapshot& value) {
    json = nlohmann::json::object();
    json["profiles"] = value.profiles;
    json["rules"] = value.rules;
    json["settings"] = value.settings;
}

void from_json(const nlohmann::json& json, BrixPolicySnapshot& value) {
    BrixCoding::requireObject(json, "BrixPolicySnapshot");
    BrixPolicySnapshot result;
    BrixCoding::decodeRequired(json, "profiles", result.profiles);
    BrixCoding::decodeRequired(json, "rules", result.rules);
    BrixCoding::decodeRequired(json, "settings", result.settings);
    value = std::move(result);
}

// Errors

BrixStoreError::BrixStoreError(Kind errorKind, std::filesystem::path errorPath, std::error_code error,
                               std::string reason)
    : JelkError(describe(errorKind, errorPath, error, reason, false),
                describe(errorKind, errorPath, error, reason, true), "com.quillmoss.harbrix.store",
                static_cast<int>(errorKind)),
      kind(errorKind), path(std::move(errorPath)), systemError(error) {}

// Defaults

std::filesystem::path BrixStoreService::defaultDirectory() {
    return JelkPaths::dataHome() / "Harbrix";
}

std::vector<BrixRule> BrixStoreService::defaultStarterRules(jelk::TimePoint now) {
    auto starter = [now](std::string name, std::int64_t priority, bool requireValidSignature,
                         BrixRuleDirection direction, BrixRuleAction action, BrixEndpointScope endpoint,
                         BrixPortScope port, BrixTransportProtocol transport, std::optional<JelkUUID> profile,
                         std::string processPattern, std::string notes) {
        BrixRule rule;
        rule.id = JelkUUID::random();
        rule.name = std::move(name);
        rule.isEnabled = true;
        rule.priority = priority;
        rule.processPattern = std::move(processPattern);
        rule.requireValidSignature = requireValidSignature;
        rule.direction = direction;
        rule.action = action;
        rule.endpointScope = std::move(endpoint);
        rule.portScope = port;
        rule.transportProtocol = transport;
        rule.lifetime = BrixRuleLifetime::forever();
        rule.profileID = profile;
        rule.allowInLockdown = false;
        rule.hitCount = 0;
        rule.createdAt = now;
        rule.notes = std::move(notes);
        return BrixRule::make(std::move(rule));
    };
    return {
        starter("Allow System Core Services", 20, true, BrixRuleDirection::outbound, BrixRuleAction::allow,
                BrixEndpointScope::domainSuffix("debian.org"), BrixPortScope::exact(443), BrixTransportProtocol::tcp,
                std::nullopt, "*", "Starter rule: verified signed traffic to Debian HTTPS endpoints."),
        starter("Allow Local LAN / Router Access (Home)", 30, false, BrixRuleDirection::outbound, BrixRuleAction::allow,
                BrixEndpointScope::cidr("192.168.0.0/16"), BrixPortScope::anyPort(), BrixTransportProtocol::any,
                FirewallProfile::homeProfileID, "*",
                "Permits local network printers, NAS, and media casting on Home profile."),
        starter("Public Wi-Fi: Block Inbound SMB File Sharing", 15, false, BrixRuleDirection::inbound,
                BrixRuleAction::deny, BrixEndpointScope::anyHost(), BrixPortScope::exact(445),
                BrixTransportProtocol::tcp, FirewallProfile::publicWiFiProfileID, "*",
                "Hardens computer on untrusted coffee-shop & airport networks."),
        starter("Hotspot Guard: Pause Background Cloud Sync (nextcloud)", 25, false, BrixRuleDirection::outbound,
                BrixRuleAction::deny, BrixEndpointScope::anyHost(), BrixPortScope::anyPort(),
                BrixTransportProtocol::any, FirewallProfile::hotspotProfileID, "nextcloud",
                "Prevents cloud drive sync from draining cellular hotspot data."),
    };
}

BrixSettings BrixStoreService::defaultSettings() {
    return BrixSettings::make({
        .operationMode = FirewallOperationMode::alert,
        .activeProfileID = FirewallProfile::homeProfileID,
        .autoSwitchProfiles = true,
        .autoAllowAppleSignedSystem = true,
        .autoAllowLoopback = true,
        .alertUnsignedOutbound = true,
        .alertTimeoutSeconds = 45,
        .playAlertSound = false,
        .sendBlockedNotifications = true,
        .enabledPackIDs = {"pack.telemetry.adobe", "pack.telemetry.microsoft", "pack.trackers.ads",
                           "pack.security.miners"},
        .pollIntervalSeconds = 2.0,
        .hideDockIcon = false,
        .startInMenuBarOnly = false,
        .preferredLanguage = JelkLanguage::current(),
    });
}

BrixPolicySnapshot BrixStoreService::defaultSnapshot(jelk::TimePoint now) {
    return {defaultStarterRules(now), FirewallProfile::defaultProfiles(), defaultSettings()};
}

// Opening

BrixStoreService::BrixStoreService(std::optional<std::filesystem::path> baseDirectory, Opening opening,
                                   RulesAtOpening rules)
    : baseDirectory_(baseDirectory ? *baseDirectory : defaultDirectory()),
      stateURL_(baseDirectory_ / "harbrix-policy.json"), auditLogURL_(baseDirectory_ / "audit-events.jsonl"),
      previousAuditLogURL_(baseDirectory_ / "audit-events.1.jsonl"),
      lockURL_(baseDirectory_ / "harbrix-policy.json.lock"), countRulesOnly_(rules != RulesAtOpening::read),
      opening_(opening) {
    std::lock_guard guard(lock_);
    if (auto error = JelkFileIO::createDirectories(baseDirectory_, kDirectoryMode)) {
        snapshot_ = defaultSnapshot();
        openingError_ = BrixStoreError(BrixStoreError::Kind::directoryUnavailable, baseDirectory_, error);
        return;
    }
    if (rules == RulesAtOpening::checkedWhenWritten && openWithoutRulesLocked()) {
        return;
    }

    // The common case needs no file lock: the policy is replaced atomically, so a read sees one whole version.
    const RefreshOutcome first = refreshFromDiskLocked(false, true);
    if (first == RefreshOutcome::reloaded) {
        return;
    }
    snapshot_ = defaultSnapshot();
    rulesChangedLocked();
    rulesSource_.reset();
    countedRules_.reset();
    knownFile_.reset();
    // A command that only reads writes nothing over a file that is there; a file that kept changing is not read
    // again under the lock (another program is still writing it).
    if (first == RefreshOutcome::unreadable &&
        (opening == Opening::reading || unreadableKind_ == BrixStoreError::Kind::policyKeptChanging)) {
        openingError_ = unreadableErrorLocked();
        return;
    }
    // Missing or unreadable: build the defaults under the file lock, unless another program wrote a policy first.
    std::error_code lockError;
    const auto fileLock = acquireFileLock(lockURL_, lockError);
    if (!fileLock) {
        openingError_ = BrixStoreError(BrixStoreError::Kind::lockUnavailable, lockURL_, lockError);
        return;
    }
    openUnderFileLockLocked(opening);
}

bool BrixStoreService::openUnderFileLockLocked(Opening opening) {
    switch (refreshFromDiskLocked(opening == Opening::repairing, true)) {
    case RefreshOutcome::reloaded:
        return true;
    case RefreshOutcome::unreadable:
        // Kept in place rather than overwritten: it may hold every rule the user made.
        openingError_ = unreadableErrorLocked();
        return false;
    case RefreshOutcome::corruptKept:
        // The user is told where the old file went, unless even the defaults could not be written.
        openingError_ = saveLocked();
        if (!openingError_) {
            openingError_ = BrixStoreError(BrixStoreError::Kind::policyKeptAside, keptAsideAs_,
                                           std::make_error_code(std::errc::illegal_byte_sequence), keptAsideReason_);
        }
        return false;
    case RefreshOutcome::unchanged:
    case RefreshOutcome::missing:
        openingError_ = saveLocked();
        return !openingError_;
    }
    return false;
}

BrixStoreWriteResult BrixStoreService::openingError() const {
    std::lock_guard guard(lock_);
    return openingError_;
}

// Reading

namespace {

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
    // The file had the same identity, size and modification time after the read as before it.
    bool steady = false;
    // ... and the path still named it afterwards.
    bool current = false;
    // Every read found the file changing until patience ran out: nothing read can be trusted.
    bool keptChanging = false;
};

bool isSymbolicLink(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads the file through one descriptor, so the identity and the bytes belong to the same version. A symbolic link
// is followed: users keep settings in a repository of their dotfiles.
PolicyFileRead readPolicyFileOnce(const std::filesystem::path& path, bool keepRules) {
    PolicyFileRead result;
    result.isLink = isSymbolicLink(path);
    struct stat info {};
    auto fd =
        std::make_shared<JelkFileDescriptor>(JelkFileIO::openForReading(path, false, result.error, info).release());
    if (!fd->valid()) {
        return result;
    }
    result.info = info;
    auto decoded = BrixPolicyFile::decodeFile(fd->get(), static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)),
                                              result.error, BrixPolicyFile::defaultReadChunkBytes,
                                              BrixPolicyFile::defaultSegmentBytes, 0, keepRules);
    if (!result.error) {
        result.decoded = std::move(decoded);
        result.file = fd;
    }
    struct stat after {};
    struct stat atPath {};
    result.steady = ::fstat(fd->get(), &after) == 0 && sameVersion(info, after);
    result.current = ::stat(path.c_str(), &atPath) == 0 && atPath.st_dev == info.st_dev && atPath.st_ino == info.st_ino;
    return result;
}

// Whether the two files hold the same `length` bytes from `first` and from `second` on.
bool sameBytes(int a, std::uint64_t first, int b, std::uint64_t second, std::uint64_t length) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    std::unique_ptr<char[]> left(new char[piece]);
    std::unique_ptr<char[]> right(new char[piece]);
    const auto readExactly = [](int fd, char* into, std::size_t size, std::uint64_t at) {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(at + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    for (std::uint64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, length - done));
        if (!readExactly(a, left.get(), size, first + done) || !readExactly(b, right.get(), size, second + done) ||
            std::memcmp(left.get(), right.get(), size) != 0) {
            return false;
        }
        done += size;
    }
    return true;
}

// The first piece read where a short part of a long file is looked for; longer ones follow when it is not there.
constexpr std::uint64_t kFirstPieceBytes = std::uint64_t{64} << 10;
// What may follow the rule list (the settings) in a file whose list is found by its place: at most this much.
constexpr std::uint64_t kLongestSettingsTail = std::uint64_t{1} << 20;

// The text of `fd` from `offset` to `end`; none when it cannot be read whole.
std::optional<std::string> readRange(int fd, std::uint64_t offset, std::uint64_t end) {
    std::string text(static_cast<std::size_t>(end - offset), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return text;
}

// The policy file as it is now, opened, and where its rule list opens in the written form: it follows the profiles,
// a few kilobytes in. The file's head up to and with the list's '[' is read in growing pieces from the start, so that
// the common file costs a few pages; none when the file cannot be opened or read, or its list does not open within
// the first 4 MB.
struct OpenedAtList {
    std::shared_ptr<JelkFileDescriptor> file;
    struct stat info {};
    std::uint64_t size = 0;
    std::string head;
    std::uint64_t begin = 0; // the offset of the list's '['
};

std::optional<OpenedAtList> openAtList(const std::filesystem::path& path) {
    OpenedAtList opened;
    std::error_code error;
    opened.file =
        std::make_shared<JelkFileDescriptor>(JelkFileIO::openForReading(path, false, error, opened.info).release());
    if (!opened.file->valid()) {
        return std::nullopt;
    }
    opened.size = static_cast<std::uint64_t>(std::max<off_t>(opened.info.st_size, 0));
    constexpr std::uint64_t longestHead = std::uint64_t{4} << 20;
    for (std::uint64_t length = kFirstPieceBytes;; length *= 4) {
        auto head = readRange(opened.file->get(), 0, std::min({opened.size, length, longestHead}));
        if (!head) {
            return std::nullopt;
        }
        if (const std::size_t opening = head->find(BrixWrittenPolicyReader::listOpening);
            opening != std::string::npos) {
            opened.head = std::move(*head);
            opened.begin = opening + BrixWrittenPolicyReader::listOpening.size() - 1;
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
// - a decoded version that did not change during its read, or two decodings in a row that agree (a program that
//   keeps writing the same bytes in place);
// - a failure to decode a file that did not change during the read, is still at the path and has stood unchanged
//   for the settle time: only such a file is damaged;
// - a file that cannot be opened (missing, a folder, no permission): there is nothing to wait for.
// When the file keeps changing for longer than the patience, the last read comes back marked keptChanging.
PolicyFileRead readPolicyFile(const std::filesystem::path& path, bool keepRules) {
    const auto giveUpAt = std::chrono::steady_clock::now() + kPolicyReadPatience;
    auto pause = std::chrono::milliseconds(2);
    std::optional<BrixPolicySnapshot> previous;
    std::size_t previousCount = 0; // of the rules, which a read that only counts them leaves out of `previous`
    while (true) {
        PolicyFileRead read = readPolicyFileOnce(path, keepRules);
        if (!read.info || !read.decoded) {
            return read;
        }
        std::optional<BrixPolicySnapshot>& decoded = read.decoded->snapshot;
        if (decoded) {
            if (read.steady || (previous && *previous == *decoded && previousCount == read.decoded->ruleCount)) {
                return read;
            }
            previous = std::move(decoded);
            previousCount = read.decoded->ruleCount;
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
            std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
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
            keepRulesSourceLocked(std::move(read.file), decoded.rulesContents->first, decoded.rulesContents->second);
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
    struct stat held {};
    if (rulesSource_ && ::fstat(rulesSource_->file->get(), &held) == 0 && identityOf(held) == rulesSource_->identity) {
        std::error_code error;
        BrixPolicyFile::Decoded decoded = BrixPolicyFile::decodeFile(
            rulesSource_->file->get(), static_cast<std::size_t>(std::max<off_t>(held.st_size, 0)), error);
        if (!error && decoded.snapshot) {
            snapshot_.rules = std::move(decoded.snapshot->rules);
            rulesUnchecked_ = false;
            rulesChangedLocked();
            return;
        }
    }
    if (rulesUnchecked_) {
        return; // never read: the next write reads the file as opening does
    }
    // The version counted was changed in place since: the file is read again, whole.
    refreshFromDiskLocked(false, true);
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
    // The version held must still hold the bytes it held (an editor may have written into it in place).
    struct stat kept {};
    if (::fstat(source.file->get(), &kept) != 0 || identityOf(kept) != source.identity) {
        rulesSource_.reset();
        return false;
    }
    // The new version's list contents must be as long as the ones held, followed by the list's ']' and a short rest
    // (the settings).
    std::optional<OpenedAtList> opened = openAtList(stateURL_);
    if (!opened) {
        return false;
    }
    auto& [file, info, size, head, begin] = *opened;
    const std::uint64_t length = source.end - source.begin;
    if (begin + length >= size || size - (begin + length) > kLongestSettingsTail) {
        return false;
    }
    const auto tail = readRange(file->get(), begin + length, size);
    if (!tail || tail->empty() || tail->front() != ']' ||
        !sameBytes(source.file->get(), source.begin, file->get(), begin, length)) {
        return false;
    }
    std::optional<BrixPolicySnapshot> rest =
        BrixPolicyFile::decodeAroundRules(std::string_view(head).substr(0, static_cast<std::size_t>(begin)), *tail);
    // A version that changed while it was read (a program writing it in place) is read whole, as ever.
    struct stat after {};
    if (!rest || ::fstat(file->get(), &after) != 0 || identityOf(after) != identityOf(info)) {
        return false; // read whole, which tells what is wrong with it
    }
    snapshot_.profiles = std::move(rest->profiles);
    snapshot_.settings = std::move(rest->settings);
    knownFile_ = identityOf(info);
    rulesSource_ = RulesSource{std::move(file), *knownFile_, begin, begin + length};
    lastRefreshKeptRules_ = true;
    return true;
}

bool BrixStoreService::openWithoutRulesLocked() {
    // The written form: the list closes on the last line indented as it is; what follows it (the settings) is
    // short, and looked for in a short piece from the end first, then in longer ones.
    constexpr std::string_view listClosing = "\n  ]";
    std::optional<OpenedAtList> opened = openAtList(stateURL_);
    if (!opened) {
        return false;
    }
    auto& [file, info, size, head, begin] = *opened;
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
    // A version that changed while it was read, or is no longer the one at the path, is read whole, as ever.
    struct stat after {};
    struct stat atPath {};
    if (!rest || ::fstat(file->get(), &after) != 0 || identityOf(after) != identityOf(info) ||
        ::stat(stateURL_.c_str(), &atPath) != 0 || atPath.st_dev != info.st_dev || atPath.st_ino != info.st_ino) {
        return false;
    }
    snapshot_ = std::move(*rest);
    lentRules_.reset();
    rulesChangedLocked();
    knownFile_ = identityOf(info);
    rulesSource_ = RulesSource{std::move(file), *knownFile_, begin, end};
    countedRules_.reset();
    rulesUnchecked_ = true;
    return true;
}

bool BrixStoreService::checkHeldRulesLocked() {
    rulesUnchecked_ = false;
    const RulesSource& source = *rulesSource_;
    std::error_code error;
    const BrixPolicyFile::Decoded decoded = BrixPolicyFile::decodeFile(
        source.file->get(), static_cast<std::size_t>(std::max<off_t>(source.identity.size, 0)), error,
        BrixPolicyFile::defaultReadChunkBytes, BrixPolicyFile::defaultSegmentBytes, 0, false);
    struct stat after {};
    if (error || !decoded.snapshot ||
        decoded.rulesContents != std::pair<std::uint64_t, std::uint64_t>(source.begin, source.end) ||
        ::fstat(source.file->get(), &after) != 0 || identityOf(after) != source.identity) {
        return false;
    }
    if (decoded.ruleCount > 0) {
        countedRules_ = decoded.ruleCount;
    }
    return true;
}

void BrixStoreService::keepRulesSourceLocked(std::shared_ptr<JelkFileDescriptor> file, std::uint64_t begin,
                                             std::uint64_t end) {
    struct stat info {};
    if (file && file->valid() && knownFile_ && ::fstat(file->get(), &info) == 0 && identityOf(info) == *knownFile_ &&
        begin <= end) {
        rulesSource_ = RulesSource{std::move(file), *knownFile_, begin, end};
    } else {
        rulesSource_.reset();
    }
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

// Writing

BrixStoreWriteResult BrixStoreService::saveLocked() {
    truncateDatesToSeconds(snapshot_);
    if (auto error = JelkFileIO::createDirectories(baseDirectory_, kDirectoryMode)) {
        return BrixStoreError(BrixStoreError::Kind::directoryUnavailable, baseDirectory_, error);
    }
    // A symbolic link keeps pointing where the user put it: its target is replaced, and only when that target is
    // a regular file of this user (never a device, a folder or somebody else's file).
    std::filesystem::path target = stateURL_;
    if (isSymbolicLink(stateURL_)) {
        char* resolved = ::realpath(stateURL_.c_str(), nullptr);
        if (resolved == nullptr) {
            return BrixStoreError(BrixStoreError::Kind::policyWriteFailed, stateURL_, lastError());
        }
        target = resolved;
        std::free(resolved);
        struct stat info {};
        if (::stat(target.c_str(), &info) != 0) {
            return BrixStoreError(BrixStoreError::Kind::policyWriteFailed, stateURL_, lastError());
        }
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            return BrixStoreError(BrixStoreError::Kind::policyLinkUnsafe, stateURL_,
                                  std::make_error_code(std::errc::operation_not_permitted), target.string());
        }
    }
    // A writer killed mid-write leaves its temporary file; under the file lock no other write of ours is running,
    // and a minute leaves room for a writer of an older version that does not take the lock.
    JelkFileIO::removeStaleTemporaryFiles(target, std::chrono::minutes(1));
    JelkFileIO::WriteOptions options;
    options.fileMode = kFileMode;
    options.directoryMode = kDirectoryMode;
    // Where the rules list's contents will stand in the file written.
    std::uint64_t rulesBegin = 0;
    std::uint64_t rulesEnd = 0;
    bool written = false;
    // Rules that are the very contents of the version held (no hit counted since) are copied from it, not written
    // again one by one: a change of one setting of a policy of a hundred thousand rules costs a copy of their bytes.
    struct stat held {};
    const bool unchecked = rulesUnchecked_;
    if (rulesSource_ && pendingHits_.empty() && ::fstat(rulesSource_->file->get(), &held) == 0 &&
        identityOf(held) == rulesSource_->identity) {
        const BrixPolicyFile::AroundRules around = BrixPolicyFile::encodeAroundRules(snapshot_);
        const JelkFileIO::WritePiece pieces[] = {
            {around.before},
            {{}, rulesSource_->file->get(), rulesSource_->begin, rulesSource_->end - rulesSource_->begin},
            {around.after}};
        // Rules not read yet are checked while the disk takes their copy; the file is replaced only when they
        // are sound.
        std::function<std::error_code()> check;
        if (unchecked) {
            check = [this] {
                return checkHeldRulesLocked() ? std::error_code{}
                                              : std::make_error_code(std::errc::illegal_byte_sequence);
            };
        }
        // A copy that fails (the version held cut short, say) is followed by the whole write, which tells.
        if (!JelkFileIO::writeAtomically(target, pieces, options, check)) {
            rulesBegin = around.before.size();
            rulesEnd = rulesBegin + (rulesSource_->end - rulesSource_->begin);
            written = true;
        }
    }
    if (!written && unchecked) {
        // Rules never read cannot be written one by one: the caller reads the file first.
        rulesUnchecked_ = true;
        return BrixStoreError(BrixStoreError::Kind::policyWriteFailed, stateURL_,
                              std::make_error_code(std::errc::illegal_byte_sequence));
    }
    if (!written) {
        // The copy could not be made: every rule is written, with its dates as the file keeps them.
        if (takeBackLentRulesLocked()) {
            truncateDatesToSeconds(snapshot_);
        }
        readCountedRulesLocked();
        std::size_t begin = 0;
        std::size_t end = 0;
        const std::string text = BrixPolicyFile::encode(snapshot_, &begin, &end);
        if (auto error = JelkFileIO::writeAtomically(target, text, options)) {
            return BrixStoreError(BrixStoreError::Kind::policyWriteFailed, stateURL_, error);
        }
        rulesBegin = begin;
        rulesEnd = end;
    }
    // Under the file lock nobody else replaces the file, so what stat sees now is our own version.
    struct stat info {};
    if (::stat(stateURL_.c_str(), &info) == 0) {
        knownFile_ = identityOf(info);
    } else {
        knownFile_.reset();
    }
    pendingHits_.clear();
    std::error_code error;
    struct stat opened {};
    keepRulesSourceLocked(
        std::make_shared<JelkFileDescriptor>(JelkFileIO::openForReading(stateURL_, false, error, opened).release()),
        rulesBegin, rulesEnd);
    return std::nullopt;
}

template <typename Change> BrixStoreWriteResult BrixStoreService::writeLocked(Change&& change, bool keepsRules) {
    std::lock_guard guard(lock_);
    if (!keepsRules && !rulesUnchecked_) {
        ownRulesLocked();
    }
    // A change may move, add or remove rules: the id index is rebuilt on its next use, and the rules are no longer
    // the contents of the file version held. A change that needs no write changed nothing (the index stays).
    const auto apply = [&] {
        const bool write = change(snapshot_);
        if (write && !keepsRules) {
            rulesChangedLocked();
            rulesSource_.reset();
        }
        return write;
    };
    if (auto error = JelkFileIO::createDirectories(baseDirectory_, kDirectoryMode)) {
        apply();
        return BrixStoreError(BrixStoreError::Kind::directoryUnavailable, baseDirectory_, error);
    }
    std::error_code lockError;
    const auto fileLock = acquireFileLock(lockURL_, lockError);
    if (!fileLock) {
        apply();
        return BrixStoreError(BrixStoreError::Kind::lockUnavailable, lockURL_, lockError);
    }
    // Rules that opening left unread (see checkedWhenWritten) that did not decode or could not be copied, or that a
    // change of rules needs: the file is read as opening reads it, and the change is made to what it holds only
    // when that is the policy.
    const auto openAgain = [&] {
        rulesUnchecked_ = false;
        snapshot_ = defaultSnapshot();
        lentRules_.reset();
        rulesChangedLocked();
        rulesSource_.reset();
        countedRules_.reset();
        knownFile_.reset();
        if (!openUnderFileLockLocked(opening_)) {
            return false;
        }
        if (!keepsRules) {
            readCountedRulesLocked();
        }
        return true;
    };
    if (rulesUnchecked_ && !keepsRules && !openAgain()) {
        return openingError_;
    }
    if (refreshFromDiskLocked(true, false) == RefreshOutcome::unreadable) {
        apply();
        return unreadableErrorLocked();
    }
    if (!apply()) {
        return std::nullopt;
    }
    BrixStoreWriteResult result = saveLocked();
    if (!result || !rulesUnchecked_) {
        return result;
    }
    if (!openAgain()) {
        return openingError_;
    }
    if (!apply()) {
        return std::nullopt;
    }
    return saveLocked();
}

BrixStoreWriteResult BrixStoreService::updateSettings(const BrixSettings& settings) {
    return writeLocked(
        [&](BrixPolicySnapshot& policy) {
            policy.settings = settings;
            return true;
        },
        true);
}

BrixStoreWriteResult BrixStoreService::updateSettings(const std::function<void(BrixSettings&)>& change) {
    return writeLocked(
        [&](BrixPolicySnapshot& policy) {
            change(policy.settings);
            return true;
        },
        true);
}

namespace {

// Puts `incoming` in the place of `stored`, keeping the hits the store counted: the caller's copy of the rule
// carries the count of when it was taken, and hits counted since must not be lost.
template <typename Rule> void replaceKeepingHits(BrixRule& stored, Rule&& incoming) {
    const std::int64_t hitCount = stored.hitCount;
    const std::optional<jelk::TimePoint> lastMatchedAt = stored.lastMatchedAt;
    stored = std::forward<Rule>(incoming);
    stored.hitCount = std::max(stored.hitCount, hitCount);
    if (lastMatchedAt && (!stored.lastMatchedAt || *stored.lastMatchedAt < *lastMatchedAt)) {
        stored.lastMatchedAt = lastMatchedAt;
    }
}

} // namespace

BrixStoreWriteResult BrixStoreService::upsertRule(const BrixRule& rule) {
    return writeLocked([&](BrixPolicySnapshot& policy) {
        const auto existing =
            std::find_if(policy.rules.begin(), policy.rules.end(), [&](const BrixRule& r) { return r.id == rule.id; });
        if (existing != policy.rules.end()) {
            replaceKeepingHits(*existing, rule);
        } else {
            policy.rules.insert(policy.rules.begin(), rule);
        }
        return true;
    });
}

namespace {

// Puts `rules` into `policy` exactly as one upsertRule after another would: the last rule of each identifier
// replaces the first stored rule with that identifier, or is added in front. With `takeOver` the rules are moved
// out of `rules` (each at most once) instead of copied.
template <bool takeOver, typename Rules> void upsertRulesInto(BrixPolicySnapshot& policy, Rules& rules) {
    const auto take = [&](std::size_t index) -> decltype(auto) {
        if constexpr (takeOver) {
            return std::move(rules[index]);
        } else {
            return static_cast<const BrixRule&>(rules[index]);
        }
    };
    // Identifiers with their positions, sorted by identifier and then position: the rules of one identifier stand
    // together, its first rule first. Sorted lists rather than hash maps: an import brings tens of thousands of
    // rules, and a node for each would cost more than the sort.
    using Position = std::pair<JelkUUID, std::size_t>;
    const auto positions = [](std::span<const BrixRule> list) {
        std::vector<Position> sorted;
        sorted.reserve(list.size());
        for (std::size_t index = 0; index < list.size(); ++index) {
            sorted.emplace_back(list[index].id, index);
        }
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    const std::vector<Position> stored = positions(policy.rules);
    const std::vector<Position> incoming = positions(rules);
    // Each identifier once: its last rule replaces the first stored rule with that identifier, or is added at the
    // place of its first rule.
    struct Added {
        std::size_t first;
        std::size_t last;
    };
    std::vector<Added> added;
    for (auto group = incoming.begin(); group != incoming.end();) {
        const auto end =
            std::find_if(group, incoming.end(), [&](const Position& p) { return p.first != group->first; });
        const std::size_t last = std::prev(end)->second;
        const auto found = std::lower_bound(stored.begin(), stored.end(), Position{group->first, 0});
        if (found != stored.end() && found->first == group->first) {
            replaceKeepingHits(policy.rules[found->second], take(last));
        } else {
            added.push_back({group->second, last});
        }
        group = end;
    }
    // New rules go in front, the last new one first, as one insert at the front after another puts them. One
    // insert of a sized range: the policy's list keeps its room when it has enough.
    std::sort(added.begin(), added.end(), [](const Added& a, const Added& b) { return a.first > b.first; });
    auto newRules = added | std::views::transform([&](const Added& rule) -> auto& { return rules[rule.last]; });
    if constexpr (takeOver) {
        policy.rules.insert(policy.rules.begin(), std::make_move_iterator(newRules.begin()),
                            std::make_move_iterator(newRules.end()));
    } else {
        policy.rules.insert(policy.rules.begin(), newRules.begin(), newRules.end());
    }
}

} // namespace

BrixStoreWriteResult BrixStoreService::upsertRules(std::span<const BrixRule> rules) {
    return writeLocked([&](BrixPolicySnapshot& policy) {
        upsertRulesInto<false>(policy, rules);
        return true;
    });
}

BrixStoreWriteResult BrixStoreService::upsertRules(std::vector<BrixRule>&& rules) {
    return writeLocked([&](BrixPolicySnapshot& policy) {
        upsertRulesInto<true>(policy, rules);
        return true;
    });
}

BrixStoreWriteResult BrixStoreService::deleteRule(const JelkUUID& id) {
    return writeLocked([&](BrixPolicySnapshot& policy) {
        std::erase_if(policy.rules, [&](const BrixRule& r) { return r.id == id; });
        return true;
    });
}

void BrixStoreService::recordRuleHit(const JelkUUID& ruleID, jelk::TimePoint at) {
    std::lock_guard guard(lock_);
    readCountedRulesLocked();
    BrixRule* rule = ruleWithIDLocked(ruleID);
    if (rule == nullptr) {
        return;
    }
    rule->hitCount += 1;
    rule->lastMatchedAt = at;
    PendingHit& pending = pendingHits_[ruleID];
    pending.count += 1;
    pending.lastMatchedAt = at;
}

std::vector<BrixRuleHitCount> BrixStoreService::recordRuleHits(std::span<const JelkUUID> ruleIDs, jelk::TimePoint at) {
    if (ruleIDs.empty()) {
        return {};
    }
    std::lock_guard guard(lock_);
    readCountedRulesLocked();
    std::vector<BrixRuleHitCount> counts;
    std::vector<BrixRule*> counted;
    std::unordered_set<const BrixRule*> seen;
    for (const JelkUUID& id : ruleIDs) {
        BrixRule* rule = ruleWithIDLocked(id);
        if (rule == nullptr) {
            continue;
        }
        rule->hitCount += 1;
        rule->lastMatchedAt = at;
        PendingHit& pending = pendingHits_[id];
        pending.count += 1;
        pending.lastMatchedAt = at;
        if (seen.insert(rule).second) {
            counted.push_back(rule);
        }
    }
    counts.reserve(counted.size());
    for (const BrixRule* rule : counted) {
        counts.push_back({rule->id, rule->hitCount, rule->lastMatchedAt});
    }
    return counts;
}

BrixStoreWriteResult BrixStoreService::upsertProfile(const FirewallProfile& profile) {
    return writeLocked(
        [&](BrixPolicySnapshot& policy) {
            const auto existing = std::find_if(policy.profiles.begin(), policy.profiles.end(),
                                               [&](const FirewallProfile& p) { return p.id == profile.id; });
            if (existing != policy.profiles.end()) {
                *existing = profile;
            } else {
                policy.profiles.push_back(profile);
            }
            return true;
        },
        true);
}

BrixStoreWriteResult BrixStoreService::deleteProfile(const JelkUUID& id) {
    return writeLocked(
        [&](BrixPolicySnapshot& policy) {
            std::erase_if(policy.profiles, [&](const FirewallProfile& p) { return p.id == id && !p.isBuiltIn; });
            if (policy.settings.activeProfileID == id && !policy.profiles.empty()) {
                policy.settings.activeProfileID = policy.profiles.front().id;
            }
            return true;
        },
        true);
}

BrixStoreWriteResult BrixStoreService::pruneSessionAndExpiredRules(bool onTermination, jelk::TimePoint now) {
    if (!onTermination) {
        // Called before every capture: with no rule in memory expired yet there is nothing to look at, not even the
        // file (a newer file is read by the next write or reload).
        std::lock_guard guard(lock_);
        readCountedRulesLocked();
        const std::optional<jelk::TimePoint> first = nextExpiryLocked();
        if (!first || now < *first) {
            return std::nullopt;
        }
    }
    return writeLocked([&](BrixPolicySnapshot& policy) {
        const size_t before = policy.rules.size();
        std::erase_if(policy.rules, [&](const BrixRule& rule) {
            if (rule.expiresAt && now >= *rule.expiresAt) {
                return true;
            }
            return onTermination && (rule.lifetime.kind == BrixRuleLifetime::Case::untilQuit ||
                                     rule.lifetime.kind == BrixRuleLifetime::Case::once);
        });
        return policy.rules.size() < before;
    });
}

BrixStoreWriteResult BrixStoreService::saveSnapshot(const BrixPolicySnapshot& snapshot) {
    return writeLocked([&](BrixPolicySnapshot& policy) {
        policy = snapshot;
        return true;
    });
}

// Audit log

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
        if (::lstat(path.c_str(), &atPath) == 0 && atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino) {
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
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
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
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd.get(), into + got, size - got, start - static_cast<off_t>(size - got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return lines;
            }
            got += static_cast<size_t>(n);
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

// Exports

std::string BrixStoreService::exportAuditCSV(const std::vector<FirewallAuditEvent>& events) {
    // The kernel's enforcement comes last, so that readers of the older columns find them where they were; it is
    // empty for events recorded before it was kept.
    std::string text = "Timestamp,Process,BundleID,Signature,Direction,Protocol,Endpoint,Port,Region,Provider,Verdict,"
                       "Rule,Threat,KernelEnforcement\n";
    for (const auto& event : events) {
        const std::string values[] = {
            jelkISO8601String(event.timestamp),
            event.processName,
            event.bundleIdentifier,
            rawValue(event.signatureStatus),
            rawValue(event.direction),
            displayLabel(event.transportProtocol),
            event.remoteEndpoint,
            event.remotePort ? std::to_string(*event.remotePort) : std::string(),
            event.regionCode,
            event.providerLabel,
            event.verdict.localizedBadge(JelkLanguage::en),
            event.matchedRuleName,
            event.threatCategory ? rawValue(*event.threatCategory) : std::string(),
            event.kernelEnforcement ? rawValue(*event.kernelEnforcement) : std::string(),
        };
        bool first = true;
        for (const auto& value : values) {
            text += first ? "" : ",";
            text += JelkByteFormatter::csvSafeField(value);
            first = false;
        }
        text += '\n';
    }
    return text;
}

namespace {

// Appends the visible form of a control character; true when `c` was one.
bool appendControlReplacement(std::string& out, unsigned char c) {
    if (c == '\n') {
        out += "\\n";
    } else if (c == '\r') {
        out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
        out += "\xEF\xBF\xBD"; // U+FFFD
    } else {
        return false;
    }
    return true;
}

// An outside value as plain Markdown text: characters that could open emphasis, links, code, strike-through or a
// table cell are backslash-escaped, HTML metacharacters become entities, line breaks show as "\n".
std::string markdownText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (appendControlReplacement(out, c)) {
            continue;
        }
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\\':
        case '`':
        case '*':
        case '_':
        case '[':
        case ']':
        case '|':
        case '~':
            out += '\\';
            out += ch;
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// An outside value as a code span. Inside a code span neither markup nor HTML is interpreted and backslash escapes
// do not work, so the span is fenced by more backquotes than any run inside the value; only the table's cell
// separator needs its escape, which tables honour inside code spans too.
std::string markdownCode(std::string_view value) {
    std::string body;
    size_t longestRun = 0;
    size_t run = 0;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        run = ch == '`' ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
        if (appendControlReplacement(body, c)) {
            continue;
        }
        if (ch == '|') {
            body += "\\|";
        } else {
            body += ch;
        }
    }
    const std::string fence(longestRun + 1, '`');
    const bool allSpaces = body.find_first_not_of(' ') == std::string::npos;
    const bool pad = !body.empty() && (body.front() == '`' || body.back() == '`' ||
                                       (!allSpaces && body.front() == ' ' && body.back() == ' '));
    return fence + (pad ? " " : "") + body + (pad ? " " : "") + fence;
}

std::string localClockTime(jelk::TimePoint date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(jelkTruncatedToSeconds(date));
    ::tzset();
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return "";
    }
    char buffer[16];
    const size_t length = std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return std::string(buffer, length);
}

} // namespace

std::string BrixStoreService::exportMarkdownSecurityReport(const BrixPolicySnapshot& snapshot,
                                                           const BrixStatistics& stats,
                                                           const std::vector<FirewallAuditEvent>& events,
                                                           jelk::TimePoint generatedAt) {
    std::string profileName = "Default";
    for (const auto& profile : snapshot.profiles) {
        if (profile.id == snapshot.settings.activeProfileID) {
            profileName = profile.name;
            break;
        }
    }
    std::string text;
    auto line = [&text](const std::string& content) {
        text += content;
        text += '\n';
    };
    line("# Harbrix Security & Firewall Audit Report");
    line("");
    line("- **Generated:** " + jelkISO8601String(generatedAt));
    line("- **Operation Mode:** " + rawValue(snapshot.settings.operationMode));
    line("- **Active Profile:** " + markdownText(profileName));
    line("- **Privacy Posture Score:** " + std::to_string(stats.privacyScore) + " / 100");
    line("- **Active Custom Rules:** " + std::to_string(snapshot.rules.size()));
    line("- **Active Privacy Packs:** " + std::to_string(snapshot.settings.enabledPackIDs.size()));
    line("");
    line("## Summary Metrics");
    line("| Metric | Count |");
    line("|---|---|");
    line("| Allowed Connections | " + std::to_string(stats.allowedCount) + " |");
    line("| Blocked Connections | " + std::to_string(stats.blockedCount) + " |");
    line("| Telemetry / Trackers Caught | " + std::to_string(stats.telemetryCaughtCount) + " |");
    line("| Unsigned Outbound Flows | " + std::to_string(stats.unsignedFlowCount) + " |");
    line("| Listening Inbound Ports | " + std::to_string(stats.listeningPortsCount) + " |");
    line("");
    line("## Recent Security Events (Top 30)");
    line("| Time | Process | Endpoint | Region | Verdict | Rule | Kernel Enforcement |");
    line("|---|---|---|---|---|---|---|");
    const size_t shown = std::min<size_t>(events.size(), 30);
    for (size_t i = 0; i < shown; ++i) {
        const auto& event = events[i];
        const std::string endpoint =
            event.remotePort ? event.remoteEndpoint + ":" + std::to_string(*event.remotePort) : event.remoteEndpoint;
        line("| " + localClockTime(event.timestamp) + " | " + markdownCode(event.processName) + " | " +
             markdownCode(endpoint) + " | " + markdownText(event.regionCode) + " | " +
             markdownText(event.verdict.localizedBadge(JelkLanguage::en)) + " | " +
             markdownText(event.matchedRuleName) + " | " +
             (event.kernelEnforcement ? rawValue(*event.kernelEnforcement) : std::string()) + " |");
    }
    return text;
}
