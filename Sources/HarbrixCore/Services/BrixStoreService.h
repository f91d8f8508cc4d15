#pragma once

// The policy store: the one owner of the policy file (rules, context profiles, settings) and of the audit log that
// lives beside it. Both programs open one store on the same folder; writes between them are serialised by an
// advisory lock on a file beside the policy, and each write merges into what another program saved last.

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "HarbrixCore/Platform/FileSpanDigests.h"
#include "JelkKit/Utilities/JelkDate.h"
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUUID.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <variant>
#include <vector>

namespace BrixPolicyFile {
struct Decoded;
}

// The rules, profiles and settings that the policy file holds.
struct BrixPolicySnapshot {
    // The user's rules; order matters (new rules go to the front).
    std::vector<BrixRule> rules;
    std::vector<FirewallProfile> profiles;
    BrixSettings settings;

    bool operator==(const BrixPolicySnapshot&) const = default;
};

// How often a rule matched, and when last, as the store counts it.
struct BrixRuleHitCount {
    JelkUUID ruleID;
    std::int64_t hitCount = 0;
    std::optional<jelk::TimePoint> lastMatchedAt;
    bool operator==(const BrixRuleHitCount&) const = default;
};

// Exactly the keys "profiles", "rules" and "settings", all required. Reading throws BrixDecodingError.
void to_json(nlohmann::json& json, const BrixPolicySnapshot& value);
void from_json(const nlohmann::json& json, BrixPolicySnapshot& value);

// Why a writing operation of the store did not reach the disk. The in-memory state keeps the change; the caller
// shows the description (English and Turkish) to the user.
class BrixStoreError : public JelkError {
public:
    enum class Kind {
        // The store's folder could not be created.
        directoryUnavailable = 1,
        // The lock file beside the policy could not be opened or locked.
        lockUnavailable = 2,
        // The policy file could not be written.
        policyWriteFailed = 3,
        // A line could not be appended to the audit file.
        auditWriteFailed = 4,
        // The audit file could not be deleted.
        auditClearFailed = 5,
        // The policy file exists but could not be opened or read in full (too many open files, no permission, a
        // loop of symbolic links, an I/O error), or it does not decode and could not be moved aside. It was left
        // as it is and nothing was written over it.
        policyUnreadable = 6,
        // The policy file is a symbolic link whose target is not a regular file of this user, so it cannot be
        // replaced safely; nothing was written.
        policyLinkUnsafe = 7,
        // The policy file did not decode and had stood unchanged long enough to count as damaged: it was kept
        // beside the policy (`path` names the copy, the reason says why it did not decode) and the default policy
        // was written in its place.
        policyKeptAside = 8,
        // The policy file kept changing while it was read (another program rewriting it in place), so what was
        // read could not be trusted; it was left as it is.
        policyKeptChanging = 9,
    };

    // `reason`, when given, is shown in place of the system error's message (a decoding failure has none).
    BrixStoreError(Kind kind, std::filesystem::path path, std::error_code systemError, std::string reason = {});

    Kind kind;
    // The file or folder the operation failed on.
    std::filesystem::path path;
    // The operating system's error.
    std::error_code systemError;
};

// The outcome of a writing operation: nothing when the file now holds the change, else why it does not.
using BrixStoreWriteResult = std::optional<BrixStoreError>;

class BrixStoreService final {
public:
    // What opening may do with a policy file that exists but does not decode.
    enum class Opening {
        // Keep it beside the policy as "harbrix-policy.json.corrupt-<UTC date and time>", write the default
        // policy in its place and tell through openingError() (policyKeptAside): for a program that goes on to
        // change or enforce the policy.
        repairing,
        // Leave it as it is and tell through openingError() (policyUnreadable): for a command that only shows the
        // policy. Nothing that exists is written over or moved; a missing policy is still created.
        reading,
    };

    // Opens the policy in `baseDirectory`, or in defaultDirectory() when none is given. A missing policy file is
    // created with the default policy. A file that does not decode is treated as `opening` says, and only once it
    // has stood unchanged for a moment: a file that another program is rewriting in place (truncated, then written
    // again) is read again until a whole version is read.
    //
    // A reading counts only when it is proven whole. The file must have stood unchanged (identity, size, change time)
    // for a settling time before the reading began: longer than one write of its size can take (a quarter of a
    // second, and a little more for every megabyte), since the kernel stamps a write's change time once, as it
    // starts. A version this store or another Harbrix store wrote whole by rename, that nothing has changed since, is
    // read at once (the lock file beside the policy names it). Where the file system grants read leases, a file that
    // any process holds open for writing (or opens for writing during the reading) is not settled either. Its bytes,
    // read a second time once decoded, must give the same digests, and its status must not move until after that second
    // reading. A file that changes again and again is waited for until `patience` has run out; then it kept changing. A
    // file that cannot be opened or read, or keeps changing, is never replaced: openingError() tells why and memory
    // holds the defaults, which no write puts over that file (a write reads the file first, and makes its change only
    // to a version proven whole).
    //
    // A policy file that is a symbolic link (kept in a dotfiles repository, say) is read through the link and
    // written as a regular file at the link's target; it is never moved aside.
    //
    // With `countedOnly`, the rules of a file in its written form are read and checked at opening but left in the
    // file: until an operation needs them (a copy of the policy, a rule's change or hit, the effective rules) they
    // are only counted (ruleCount), read() shows none, and changes of settings or profiles never read them. For a
    // program that only shows or changes settings (the command-line tool).
    //
    // With `checkedWhenWritten`, opening reads only the profiles and settings of a file in its written form and
    // finds where its rules list stands; the rules are read and checked by the first write that keeps them, while
    // the disk takes the new version, and the file is replaced only when they are sound. When they are not (or the
    // file changed so that they cannot be copied), that write reads the file as opening does and does with it what
    // `opening` says: a damaged file is then reported through openingError(), which the write also returns, and the
    // change is not made. Any other file is opened as with `countedOnly`. Until that write, ruleCount() counts no
    // rules: for a program that only changes settings (the command-line tool's commands that do).
    enum class RulesAtOpening { read, countedOnly, checkedWhenWritten };
    // How long an operation waits, at most, for a policy file that keeps changing to settle and be read whole.
    static constexpr std::chrono::seconds defaultReadPatience{10};
    explicit BrixStoreService(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                              Opening opening = Opening::repairing, RulesAtOpening rules = RulesAtOpening::read,
                              std::chrono::milliseconds patience = defaultReadPatience);

    BrixStoreService(const BrixStoreService&) = delete;
    BrixStoreService& operator=(const BrixStoreService&) = delete;

    // <XDG_DATA_HOME>/Harbrix.
    static std::filesystem::path defaultDirectory();
    // The four starter rules, freshly built (new ids, created at `now`).
    static std::vector<BrixRule> defaultStarterRules(jelk::TimePoint now = jelk::systemNow());
    // The settings of a first run.
    static BrixSettings defaultSettings();
    // Starter rules, the five built-in profiles and the default settings.
    static BrixPolicySnapshot defaultSnapshot(jelk::TimePoint now = jelk::systemNow());

    const std::filesystem::path& baseDirectory() const { return baseDirectory_; }
    // baseDirectory + "harbrix-policy.json".
    const std::filesystem::path& stateURL() const { return stateURL_; }
    // baseDirectory + "audit-events.jsonl".
    const std::filesystem::path& auditLogURL() const { return auditLogURL_; }
    // baseDirectory + "audit-events.1.jsonl": the audit file before the current one was started.
    const std::filesystem::path& previousAuditLogURL() const { return previousAuditLogURL_; }
    // baseDirectory + "harbrix-policy.json.lock": the advisory lock every writing operation holds.
    const std::filesystem::path& lockURL() const { return lockURL_; }

    // Why the policy could not be opened: the file could not be read, or the default policy had to be written and
    // could not. None when memory holds the policy as saved.
    BrixStoreWriteResult openingError() const;
    // When opening found the policy file changing until it gave up (openingError() is policyKeptChanging), opens it
    // again as opening does (a version proven whole, or, for a file now missing or damaged, what opening does with
    // one); otherwise nothing. Returns openingError() afterwards: none once memory holds the policy as saved.
    [[nodiscard]] BrixStoreWriteResult openAgainIfKeptChanging();

    // A copy of the in-memory policy.
    BrixPolicySnapshot currentSnapshot() const;
    // Lets `reader` look at the in-memory policy under the store's lock, without a copy (a policy may hold a
    // hundred thousand rules). The reader must not call the store. Rules only counted so far are not read for it;
    // rules lent by sharedRules() are taken back first.
    void read(const std::function<void(const BrixPolicySnapshot&)>& reader) const;
    // How many user rules the policy holds (also while they are only counted).
    std::size_t ruleCount() const;
    // The user's rules as one list that nobody changes, handed over without a copy (a policy may hold a hundred
    // thousand rules). The store lends its own: it goes on reading its rules from that list, and copies it back
    // only when it next changes a rule, counts a hit or shows its policy through read(). Asked again before that,
    // it gives the same list. The list carries the hit counts of when it was lent.
    BrixSharedRules sharedRules();
    // Re-reads the policy file (as opening reads it: a file being rewritten is read again); on success it replaces
    // the in-memory policy (hits counted since the last save are kept). A missing or undecodable file leaves memory
    // unchanged and is not rewritten. Returns the in-memory policy.
    BrixPolicySnapshot reloadFromDisk();
    // The same, but only when the file is not the one last read or written here (device, inode, size, modification
    // and change times): an unchanged file is not read. The new in-memory policy, or none when nothing was read or
    // the file could not be used.
    std::optional<BrixPolicySnapshot> reloadFromDiskIfChanged();
    // What reloadChangesFromDisk read.
    struct Reload {
        // The new in-memory policy; its rules are left empty when rulesChanged is false.
        BrixPolicySnapshot snapshot;
        // The file's rules differ from the ones in memory before (a file whose rules list holds the very bytes of
        // the version read or written before, as a change of settings or profiles leaves it, keeps them).
        bool rulesChanged = true;
    };
    // The same as reloadFromDiskIfChanged, but without a copy of rules that did not change: a program that holds
    // a hundred thousand rules keeps its own.
    std::optional<Reload> reloadChangesFromDisk();
    // The unexpired user rules in stored order (disabled ones included), then the rules of the enabled packs.
    std::vector<BrixRule> effectiveRules(jelk::TimePoint now) const;
    // The same over any list of user rules and enabled pack identifiers (what a view model holds of the policy).
    static std::vector<BrixRule> effectiveRules(const std::vector<BrixRule>& userRules,
                                                const std::vector<std::string>& enabledPackIDs, jelk::TimePoint now);

    // Every writing operation below applies its change to the policy as last saved by any program, writes the
    // file atomically under the lock, and tells whether the write succeeded. Memory keeps the change either way.
    //
    // The file is replaced only by a version that holds the change and every rule of one version proven whole: the
    // rules list comes from memory only when memory holds every rule, else it is copied from the version read and
    // checked against that version's digests. Nor is it replaced when it changed after it was read (the new version
    // is exchanged with the file at the path in one step, and exchanged back unless the file it took the place of is
    // the version read): the change is then made again to the file as read anew, until it can be saved or the
    // patience runs out, and then the write fails with policyKeptChanging and nothing is written.

    // Replaces the settings whole.
    [[nodiscard]] BrixStoreWriteResult updateSettings(const BrixSettings& settings);
    // Changes only what `change` changes, on the settings as last saved by any program; use it where a caller's
    // copy of the settings may be older than the file (the other program may have changed another field).
    [[nodiscard]] BrixStoreWriteResult updateSettings(const std::function<void(BrixSettings&)>& change);
    // Replaces the rule with the same id in place, else inserts it at the front. The store owns a stored rule's
    // hitCount and lastMatchedAt: a caller's copy may be older than the hits counted since, so the replacement
    // keeps the higher count and the later match time.
    [[nodiscard]] BrixStoreWriteResult upsertRule(const BrixRule& rule);
    // Upserts every rule in order, exactly as one upsertRule after another would (so new rules end up at the front,
    // the last one first), in one locked read-modify-write: a whole imported group lands in one write, or none of it.
    [[nodiscard]] BrixStoreWriteResult upsertRules(std::span<const BrixRule> rules);
    // The same for rules the caller hands over (an import). A change may be made more than once, so each time the
    // rules are copied from the ones handed over, never moved out of them.
    [[nodiscard]] BrixStoreWriteResult upsertRules(std::vector<BrixRule>&& rules);
    // Removes every rule with the id; writes also when none matched.
    [[nodiscard]] BrixStoreWriteResult deleteRule(const JelkUUID& id);
    // Counts one match of a rule in memory only; the count reaches the file with the next write.
    void recordRuleHit(const JelkUUID& ruleID, jelk::TimePoint at);
    // Counts one match per listed id (an id listed twice counts twice), as recordRuleHit does, and returns the
    // counts of the rules found afterwards, one per rule, in the order first listed. Ids of no stored rule are
    // skipped.
    std::vector<BrixRuleHitCount> recordRuleHits(std::span<const JelkUUID> ruleIDs, jelk::TimePoint at);
    // Replaces the profile with the same id in place, else appends it.
    [[nodiscard]] BrixStoreWriteResult upsertProfile(const FirewallProfile& profile);
    // Removes the custom profiles with the id; when the id was the active one, the first profile becomes active.
    [[nodiscard]] BrixStoreWriteResult deleteProfile(const JelkUUID& id);
    // Removes expired rules, and at termination the untilQuit and once rules. Writes only when a rule was removed.
    [[nodiscard]] BrixStoreWriteResult pruneSessionAndExpiredRules(bool onTermination, jelk::TimePoint now);
    // Replaces the whole policy.
    [[nodiscard]] BrixStoreWriteResult saveSnapshot(const BrixPolicySnapshot& snapshot);

    // The audit log takes at most twice this on disk: a write that would take the current file past it first makes
    // the current file the previous one (replacing the one before) and starts a new current file.
    static constexpr std::uintmax_t defaultAuditFileLimit = 64ULL * 1024 * 1024;
    // For tests: a smaller bound.
    void setAuditFileLimit(std::uintmax_t bytes);

    // Appending, rotating, reading and clearing hold an advisory lock on the current audit file, which every
    // program's store honours: two programs sharing the folder neither lose an event nor write one twice.

    // Appends one line to the audit file (opened O_APPEND|O_CREAT, never truncated by a reader). A write that
    // fails part way (a full disk) is cut back off, so the file ends as it was; a file that does not end with a
    // line feed (a writer killed mid-line) gets one before the new line.
    [[nodiscard]] BrixStoreWriteResult appendAuditEvent(const FirewallAuditEvent& event);
    // The same for several events, in order, with one write.
    [[nodiscard]] BrixStoreWriteResult appendAuditEvents(const std::vector<FirewallAuditEvent>& events);
    // The events of the last `limit` non-empty lines, newest first. Reads from the end of the current file, then
    // of the previous file when the current one holds fewer lines; a line that is not valid UTF-8 or does not
    // decode is skipped without replacement. A missing file reads as empty.
    std::vector<FirewallAuditEvent> loadRecentAuditEvents(std::int64_t limit) const;
    // Deletes the audit file and the previous one; a missing file is success.
    [[nodiscard]] BrixStoreWriteResult clearAuditLog();

    // CSV with the fixed header, one row per event in the given order, every field through the CSV-safe field.
    static std::string exportAuditCSV(const std::vector<FirewallAuditEvent>& events);
    // The Markdown security report. Every outside value (names, hosts, regions) is escaped so it cannot change
    // the report's structure or inject markup. Event times are shown in the local time zone.
    static std::string exportMarkdownSecurityReport(const BrixPolicySnapshot& snapshot, const BrixStatistics& stats,
                                                    const std::vector<FirewallAuditEvent>& events,
                                                    jelk::TimePoint generatedAt = jelk::systemNow());

private:
    // What identifies one version of the policy file on disk: an atomic replace always changes the inode, and a
    // write in place the change time, which no program can set back (a modification time can be: touch -r, cp -p).
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedNanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    struct PendingHit {
        std::int64_t count = 0;
        jelk::TimePoint lastMatchedAt{};
    };

    enum class RefreshOutcome {
        unchanged,   // the file is the version this store read or wrote last
        reloaded,    // a newer version was read into memory
        missing,     // there is no policy file
        corruptKept, // the file could not be read or decoded and was moved aside
        unreadable,  // the file could not be read or decoded and is still in place
    };

    // When an operation gives up waiting for the policy file to settle and be read whole (see Opening's patience).
    using Deadline = std::chrono::steady_clock::time_point;
    static Deadline patienceFromNow(std::chrono::nanoseconds patience = defaultReadPatience) {
        return std::chrono::steady_clock::now() + patience;
    }

    // Runs one writing operation: lock, refresh from disk when another program saved since, apply, write, unlock.
    // `change` returns whether the file must be written, and is made again, to the file as read anew, when the file
    // changed before it could be replaced. With `keepsRules`, the change leaves every rule as it is.
    template <typename Change> BrixStoreWriteResult writeLocked(Change&& change, bool keepsRules = false);
    // Reads the policy file into memory when it differs from the version known (or always, with evenIfUnchanged).
    // A bad file is moved aside only with mayKeepAside, which only a holder of the file lock may pass.
    RefreshOutcome refreshFromDiskLocked(bool mayKeepAside, bool evenIfUnchanged,
                                         Deadline giveUpAt = patienceFromNow());
    // Why the last refresh gave `unreadable`.
    BrixStoreError unreadableErrorLocked() const;
    // Opening's work once the folder is there: reads the policy, or does what `opening` says with a file that is
    // missing or cannot be used, setting openingError_.
    void openLocked(Opening opening, Deadline giveUpAt);
    // Opening's work under the file lock, once memory holds the defaults: reads the policy (moving a damaged one
    // aside when `opening` allows) or writes the defaults where there is none, setting openingError_. True when
    // memory then holds the policy as saved.
    bool openUnderFileLockLocked(Opening opening, Deadline giveUpAt);
    // Opening with `checkedWhenWritten`: the profiles and settings of a file in its written form, its rules list
    // found but not read. False when the file is not such a file (nothing changed then).
    bool openWithoutRulesLocked(Deadline giveUpAt);
    // Reads and checks the rules of the version held (see checkedWhenWritten) and counts them; false when they do
    // not decode or that version changed.
    bool checkHeldRulesLocked();
    // Decodes rulesSource_'s file (its rules kept or only counted) when its list still holds the bytes it held: the
    // digests of the list's stretches are the ones kept, or, for rules never read before, the ones a second reading
    // gives (which are then kept). None otherwise.
    std::optional<BrixPolicyFile::Decoded> readHeldRulesLocked(bool keepRules);
    BrixStoreWriteResult saveLocked();
    // saveLocked's steps. Where the rules list's contents stand in the file a save wrote, and their digests.
    struct SavedList {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::vector<SpanDigest> spans;
    };
    // The file a save replaces: the policy's path, or the regular file of this user a symbolic link there names.
    std::variant<std::filesystem::path, BrixStoreError> saveTargetLocked() const;
    // Writes the new version with the rules list copied from the version held, when that version may still hold it;
    // false when it was not written (`copyError` says why when a copy was tried).
    bool saveCopyingHeldRulesLocked(const std::filesystem::path& target, const JelkFileIO::WriteOptions& options,
                                    const JelkFileIO::Replacement& replace, SavedList& list,
                                    std::error_code& copyError);
    // Writes the new version with every rule from memory.
    std::error_code saveWholeLocked(const std::filesystem::path& target, const JelkFileIO::WriteOptions& options,
                                    const JelkFileIO::Replacement& replace, SavedList& list);
    // Records the version a save put at the path (`ours`, when it is still there) and keeps it as the rules' source.
    void recordSavedVersionLocked(const std::optional<struct stat>& ours, SavedList list);
    // Reads a newer version of the file whose rules list holds the very bytes of rulesSource_'s: only its profiles
    // and settings are decoded, the rules in memory stay. False when the file is no such version (it is then read
    // whole).
    bool refreshKeepingRulesLocked(Deadline giveUpAt);
    // Takes `file`, the version just read or written, as rulesSource_ when it is still that version; `spans` are the
    // digests of its list's contents as they were read or written (offsets counted from `begin`).
    void keepRulesSourceLocked(std::shared_ptr<JelkFileDescriptor> file, std::uint64_t begin, std::uint64_t end,
                               std::vector<SpanDigest> spans);
    // Reads the rules that were only counted (see RulesAtOpening) into memory, from the version they were counted
    // in; from then on the store reads rules as a store that reads them at opening does. Const readers call it too
    // (through a cast: a store is never defined const, and reading the rules changes what it holds, not the policy
    // it shows).
    void readCountedRulesLocked(Deadline giveUpAt = patienceFromNow());
    // The rules in memory for reading: the list lent by sharedRules(), else snapshot_.rules. Rules only counted are
    // not read for it.
    const std::vector<BrixRule>& heldRulesLocked() const { return lentRules_ ? *lentRules_ : snapshot_.rules; }
    // Puts lent rules back into snapshot_.rules (a copy, unless nobody holds the list any more), for an operation
    // that changes them or shows snapshot_ whole. True when rules were lent.
    bool takeBackLentRulesLocked();
    // Both: snapshot_.rules holds every rule.
    void ownRulesLocked();
    // snapshot_ without a copy of its rules' list when they are lent.
    BrixPolicySnapshot snapshotCopyLocked() const;
    void applyPendingHitsLocked();
    // The first rule with the id in memory, through rulePositions_ (built on first use after a change).
    BrixRule* ruleWithIDLocked(const JelkUUID& id);
    // The rules in memory changed: the id index and the first expiry are worked out again on next use.
    void rulesChangedLocked();
    // The earliest expiry of a rule in memory, none when no rule expires.
    std::optional<jelk::TimePoint> nextExpiryLocked();
    // Moves the policy file aside under a name of its own; the copy's path, or none when it could not be moved.
    std::optional<std::filesystem::path> keepCorruptFileLocked(const std::string& reason);
    static FileIdentity identityOf(const struct stat& info);
    // Puts the new version, written at `temporary` in `folder`, at `name` in the place of the version read (`base`;
    // none when the file was missing), only while `stillBase` and the file it replaces show that version; `ours`
    // then receives the new file's status. EAGAIN when another version stands there: it is left in place.
    static std::error_code replaceVersionRead(int folder, const char* temporary, const char* name,
                                              const std::optional<FileIdentity>& base,
                                              const std::function<std::error_code()>& stillBase,
                                              std::optional<struct stat>& ours);

    std::filesystem::path baseDirectory_;
    std::filesystem::path stateURL_;
    std::filesystem::path auditLogURL_;
    std::filesystem::path previousAuditLogURL_;
    std::filesystem::path lockURL_;
    std::uintmax_t auditFileLimit_ = defaultAuditFileLimit;

    mutable std::mutex lock_;
    BrixPolicySnapshot snapshot_;
    // The policy file as this store last read or wrote it; none before the first successful read or write.
    std::optional<FileIdentity> knownFile_;
    // Hits counted in memory since the last successful save, re-applied when a fresher policy is read.
    std::map<JelkUUID, PendingHit> pendingHits_;
    // Rule id -> position in snapshot_.rules; emptied whenever the rules change.
    std::unordered_map<JelkUUID, std::size_t> rulePositions_;
    // nextExpiryLocked()'s answer once worked out (outer none: not yet).
    std::optional<std::optional<jelk::TimePoint>> nextExpiry_;
    // The version of the file the rules in memory were read from or last written to, held open, and where the
    // contents of its rules list (the bytes between its '[' and ']') stand in it; none when the rules changed since
    // (other than by counted hits, which pendingHits_ holds) or when that file was not read in its written form.
    // A write that keeps the rules copies those bytes instead of writing every rule again; a newer version whose
    // rules list holds the same bytes is read without its rules. Held open so that the bytes stay to be compared
    // and copied after another program replaced the file.
    //
    // Whatever is taken from it later (the rules read, its bytes copied, another version's list compared with it) is
    // checked against `spans`, the digests of the list's bytes the rules in memory were read from or written as:
    // another program may write the file in place at any time, and its status alone cannot tell (a hard link made
    // to it moves its change time; a write under way moves nothing).
    struct RulesSource {
        std::shared_ptr<JelkFileDescriptor> file;
        FileIdentity identity;
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        // The list's contents in stretches (offsets counted from `begin`), with their digests; empty while the rules
        // were neither read nor checked (see checkedWhenWritten).
        std::vector<SpanDigest> spans;
        // Whether the file, in status `now`, may still hold the list's bytes, so that they are worth reading again:
        // the same size and modification time. Its change time and links are not looked at (another program's
        // atomic replace unlinks it, a backup tool links it): only its bytes tell whether it still holds the list.
        bool mayHoldListAt(const struct stat& now) const;
    };
    std::optional<RulesSource> rulesSource_;
    // The last refresh that read a newer version kept the rules in memory.
    bool lastRefreshKeptRules_ = false;
    // The rules lent by sharedRules() (snapshot_.rules is then empty); none when snapshot_.rules holds them. Held
    // as a changeable list so that a list nobody else holds any more is taken back without a copy; it is handed out
    // only as a list nobody changes.
    std::shared_ptr<std::vector<BrixRule>> lentRules_;
    // Rules are only counted when the file is read (see RulesAtOpening), until an operation needed them.
    bool countRulesOnly_ = false;
    // The rules of the version held have not been read or checked yet (see checkedWhenWritten), and what
    // opening was asked to do with a damaged file, for the write that reads them.
    bool rulesUnchecked_ = false;
    Opening opening_ = Opening::repairing;
    // While the rules are only counted: how many there are. snapshot_.rules is then empty, and the rules are the
    // contents of rulesSource_'s list.
    std::optional<std::size_t> countedRules_;
    BrixStoreWriteResult openingError_;
    // Set by a refresh that gave `unreadable`: the system's error, or the decoding failure.
    BrixStoreError::Kind unreadableKind_ = BrixStoreError::Kind::policyUnreadable;
    std::error_code unreadableError_;
    std::string unreadableReason_;
    // Set by a refresh that gave `corruptKept`: where the file went, and why it did not decode.
    std::filesystem::path keptAsideAs_;
    std::string keptAsideReason_;
};
