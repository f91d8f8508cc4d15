// The policy store's writing operations: each a locked read-modify-write of the policy file.

#include "HarbrixCore/Services/BrixPolicyFile.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "HarbrixCore/Services/BrixStoreServiceParts.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <ranges>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <variant>

using BrixStoreServiceParts::acquireFileLock;
using BrixStoreServiceParts::isSymbolicLink;
using BrixStoreServiceParts::kDirectoryMode;
using BrixStoreServiceParts::kFileMode;
using BrixStoreServiceParts::lastError;

namespace {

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

} // namespace

std::error_code BrixStoreService::replaceVersionRead(int folder, const char* temporary, const char* name,
                                                     const std::optional<FileIdentity>& base,
                                                     const std::function<std::error_code()>& stillBase,
                                                     std::optional<struct stat>& ours) {
    const auto changedMeanwhile = std::make_error_code(std::errc::resource_unavailable_try_again);
    struct stat written {};
    if (::fstatat(folder, temporary, &written, AT_SYMLINK_NOFOLLOW) != 0) {
        return lastError();
    }
    // A first look, which also compares the change time: a version written in place that kept its modification time
    // and size is seen here.
    if (auto error = stillBase()) {
        return error;
    }
    if (!base) {
        // No version was read: the new one goes in only where no file has appeared since.
        if (::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) == 0) {
            ours = written;
            return {};
        }
        if (errno == EEXIST) {
            return changedMeanwhile;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return lastError();
        }
    } else if (::renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) == 0) {
        // The two files changed places in one step: what now stands at the temporary name is what stood at the path
        // at that very moment, however late another program renamed its version there. Only the version read may
        // be replaced; its change time is not compared, as the exchange itself stamps it.
        struct stat swapped {};
        const bool looked = ::fstatat(folder, temporary, &swapped, AT_SYMLINK_NOFOLLOW) == 0;
        FileIdentity swappedOut = identityOf(swapped);
        swappedOut.changedNanoseconds = base->changedNanoseconds;
        if (looked && S_ISREG(swapped.st_mode) && swappedOut == *base) {
            ours = written;
            ::unlinkat(folder, temporary, 0);
            return {};
        }
        // Another program's version: it goes back to the path, and the change is made again to it. A rename of yet
        // another version into place between the two exchanges would come back here instead of the file written;
        // that later version is then put at the path once more, and the one it displaced goes, as its rename meant.
        if (::renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) == 0) {
            struct stat back {};
            if (::fstatat(folder, temporary, &back, AT_SYMLINK_NOFOLLOW) == 0 &&
                !JelkFileIO::isSameFile(back, written) &&
                ::renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) == 0 &&
                ::fstatat(folder, temporary, &back, AT_SYMLINK_NOFOLLOW) == 0 &&
                JelkFileIO::isSameFile(back, swapped)) {
                ::unlinkat(folder, temporary, 0);
            }
        }
        ::fsync(folder);
        return changedMeanwhile;
    } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno == ENOENT ? changedMeanwhile : lastError();
    }
    // This file system exchanges no files: a plain rename, right after the look above. A rename by another program
    // between the two is lost.
    if (::renameat(folder, temporary, folder, name) != 0) {
        return lastError();
    }
    ours = written;
    return {};
}

std::unique_ptr<JelkFileDescriptor> BrixStoreServiceParts::acquireFileLock(const std::filesystem::path& path,
                                                                           std::error_code& error) {
    auto fd = std::make_unique<JelkFileDescriptor>(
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

BrixStoreWriteResult BrixStoreService::saveLocked() {
    truncateDatesToSeconds(snapshot_);
    if (auto error = JelkFileIO::createDirectories(baseDirectory_, kDirectoryMode)) {
        return BrixStoreError(BrixStoreError::Kind::directoryUnavailable, baseDirectory_, error);
    }
    auto target = saveTargetLocked();
    if (auto* error = std::get_if<BrixStoreError>(&target)) {
        return std::move(*error);
    }
    const std::filesystem::path& path = std::get<std::filesystem::path>(target);
    // A writer killed mid-write leaves its temporary file; under the file lock no other write of ours is running,
    // and a minute leaves room for a writer of an older version that does not take the lock.
    JelkFileIO::removeStaleTemporaryFiles(path, std::chrono::minutes(1));
    // The file is replaced only while it is still the version memory holds (or still missing, when memory holds
    // none): another program that wrote it since the store read it, in place or by rename, would lose its change,
    // and a write of its that is still under way would end up in the file replaced. Under the file lock no store of
    // ours writes it; what changed it was another program, and the caller makes its change again to what that
    // program wrote.
    const std::optional<FileIdentity> base = knownFile_;
    const auto changedMeanwhile = std::make_error_code(std::errc::resource_unavailable_try_again);
    JelkFileIO::WriteOptions options;
    options.fileMode = kFileMode;
    options.directoryMode = kDirectoryMode;
    const std::function<std::error_code()> stillBase = [this, &base, changedMeanwhile]() -> std::error_code {
        struct stat now {};
        if (::stat(stateURL_.c_str(), &now) != 0) {
            return errno == ENOENT && !base ? std::error_code{} : changedMeanwhile;
        }
        return base && identityOf(now) == *base ? std::error_code{} : changedMeanwhile;
    };
    // The new version's own file, once it stands at the path.
    std::optional<struct stat> ours;
    const JelkFileIO::Replacement replaceBase = [&](int folder, const char* temporary, const char* name) {
        return replaceVersionRead(folder, temporary, name, base, stillBase, ours);
    };
    const auto failed = [&](std::error_code error) -> BrixStoreError {
        if (error == changedMeanwhile || error == std::errc::illegal_byte_sequence) {
            return BrixStoreError(BrixStoreError::Kind::policyKeptChanging, stateURL_, changedMeanwhile);
        }
        return BrixStoreError(BrixStoreError::Kind::policyWriteFailed, stateURL_, error);
    };
    SavedList list;
    std::error_code copyError;
    const bool copied = saveCopyingHeldRulesLocked(path, options, replaceBase, list, copyError);
    if (!copied && copyError == changedMeanwhile) {
        return failed(copyError);
    }
    if (!copied) {
        // The rules list is written from memory only when memory holds every rule: rules only counted, or never
        // read, are in no list here, and a file written from one would lose them. A copy that failed for another
        // reason than the version held having changed (a full disk) is that failure; otherwise the caller reads the
        // file anew.
        if (rulesUnchecked_ || countedRules_) {
            const bool heldChanged = !copyError || copyError == std::errc::illegal_byte_sequence ||
                                     copyError == std::errc::no_message_available;
            return failed(heldChanged ? std::make_error_code(std::errc::illegal_byte_sequence) : copyError);
        }
        if (auto error = saveWholeLocked(path, options, replaceBase, list)) {
            return failed(error);
        }
    }
    recordSavedVersionLocked(ours, std::move(list));
    return std::nullopt;
}

std::variant<std::filesystem::path, BrixStoreError> BrixStoreService::saveTargetLocked() const {
    // A symbolic link keeps pointing where the user put it: its target is replaced, and only when that target is
    // a regular file of this user (never a device, a folder or somebody else's file).
    if (!isSymbolicLink(stateURL_)) {
        return stateURL_;
    }
    char* resolved = ::realpath(stateURL_.c_str(), nullptr);
    if (resolved == nullptr) {
        return BrixStoreError(BrixStoreError::Kind::policyWriteFailed, stateURL_, lastError());
    }
    std::filesystem::path target = resolved;
    std::free(resolved);
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        return BrixStoreError(BrixStoreError::Kind::policyWriteFailed, stateURL_, lastError());
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return BrixStoreError(BrixStoreError::Kind::policyLinkUnsafe, stateURL_,
                              std::make_error_code(std::errc::operation_not_permitted), target.string());
    }
    return target;
}

bool BrixStoreService::saveCopyingHeldRulesLocked(const std::filesystem::path& target,
                                                  const JelkFileIO::WriteOptions& options,
                                                  const JelkFileIO::Replacement& replace, SavedList& list,
                                                  std::error_code& copyError) {
    // Rules that are the very contents of the version held (no hit counted since) are copied from it, not written
    // again one by one: a change of one setting of a policy of a hundred thousand rules costs a copy of their bytes.
    struct stat held {};
    if (!rulesSource_ || !pendingHits_.empty() || ::fstat(rulesSource_->file->get(), &held) != 0 ||
        !rulesSource_->mayHoldListAt(held)) {
        return false;
    }
    const BrixPolicyFile::AroundRules around = BrixPolicyFile::encodeAroundRules(snapshot_);
    const JelkFileIO::WritePiece pieces[] = {
        {around.before},
        {{}, rulesSource_->file->get(), rulesSource_->begin, rulesSource_->end - rulesSource_->begin},
        {around.after}};
    const std::uint64_t listAt = around.before.size();
    // While the disk takes the copy, rules not read yet are read and checked, and the copy is compared with the
    // digests of the list's bytes the rules in memory came from (or, for rules not read before, the ones just
    // read): the file is replaced only when its copy holds exactly those bytes. A program writing the version
    // held in place would otherwise leave a copy of neither version.
    const std::function<std::error_code(int)> check = [this, listAt](int copy) {
        const bool sound = (!rulesUnchecked_ || checkHeldRulesLocked()) && !rulesSource_->spans.empty() &&
                           fileHoldsSpans(copy, rulesSource_->spans, listAt);
        return sound ? std::error_code{} : std::make_error_code(std::errc::illegal_byte_sequence);
    };
    copyError = JelkFileIO::writeAtomically(target, pieces, options, check, replace);
    if (copyError) {
        return false;
    }
    list.begin = listAt;
    list.end = listAt + (rulesSource_->end - rulesSource_->begin);
    list.spans = std::move(rulesSource_->spans);
    return true;
}

std::error_code BrixStoreService::saveWholeLocked(const std::filesystem::path& target,
                                                  const JelkFileIO::WriteOptions& options,
                                                  const JelkFileIO::Replacement& replace, SavedList& list) {
    // The copy could not be made: every rule is written, with its dates as the file keeps them.
    if (takeBackLentRulesLocked()) {
        truncateDatesToSeconds(snapshot_);
    }
    std::size_t begin = 0;
    std::size_t end = 0;
    const std::string text = BrixPolicyFile::encode(snapshot_, &begin, &end);
    const JelkFileIO::WritePiece whole[] = {{text}};
    if (auto error = JelkFileIO::writeAtomically(target, whole, options, {}, replace)) {
        return error;
    }
    list.begin = begin;
    list.end = end;
    list.spans = digestsInSpans(std::string_view(text).substr(begin, end - begin));
    return {};
}

void BrixStoreService::recordSavedVersionLocked(const std::optional<struct stat>& ours, SavedList list) {
    // The version now at the path is recorded as one a store wrote whole, which any store then reads without waiting
    // for it to settle, only while it is still the file just written: another program may have renamed its own into
    // place since. Then no version is known, and the next write reads the file anew.
    struct stat info {};
    if (ours && ::stat(stateURL_.c_str(), &info) == 0 && JelkFileIO::isSameFile(info, *ours)) {
        knownFile_ = identityOf(info);
        BrixStoreServiceParts::recordWrittenVersion(lockURL_, info);
    } else {
        knownFile_.reset();
    }
    pendingHits_.clear();
    std::error_code error;
    struct stat opened {};
    keepRulesSourceLocked(
        std::make_shared<JelkFileDescriptor>(JelkFileIO::openForReading(stateURL_, false, error, opened).release()),
        list.begin, list.end, std::move(list.spans));
}

template <typename Change> BrixStoreWriteResult BrixStoreService::writeLocked(Change&& change, bool keepsRules) {
    std::lock_guard guard(lock_);
    const Deadline giveUpAt = patienceFromNow();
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
    // Memory that does not hold the rules (only counted, or never read: see RulesAtOpening) is opened anew from the
    // file, as opening reads it, and the change is made to what it holds only when that is the policy.
    const auto rulesInMemory = [&] { return !rulesUnchecked_ && !countedRules_; };
    const auto openAgain = [&] {
        rulesUnchecked_ = false;
        snapshot_ = defaultSnapshot();
        lentRules_.reset();
        rulesChangedLocked();
        rulesSource_.reset();
        countedRules_.reset();
        knownFile_.reset();
        if (!openUnderFileLockLocked(opening_, giveUpAt)) {
            return false;
        }
        if (!keepsRules) {
            readCountedRulesLocked(giveUpAt);
        }
        return true;
    };
    if (!keepsRules && !rulesInMemory() && !openAgain()) {
        return openingError_;
    }
    // The version the change was last made to, when the file changed before it could be replaced: the change is made
    // again to the version read anew.
    bool readAnew = false;
    while (true) {
        if (readAnew && !rulesInMemory()) {
            if (!openAgain()) {
                return openingError_;
            }
        } else if (refreshFromDiskLocked(true, readAnew, giveUpAt) == RefreshOutcome::unreadable) {
            apply();
            return unreadableErrorLocked();
        }
        if (!keepsRules && !rulesInMemory()) {
            // Counted rules whose version changed under them, and the file not yet read whole again.
            readAnew = true;
        } else {
            if (!apply()) {
                return std::nullopt;
            }
            BrixStoreWriteResult result = saveLocked();
            if (!result || result->kind != BrixStoreError::Kind::policyKeptChanging) {
                return result;
            }
            readAnew = true;
        }
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            return BrixStoreError(BrixStoreError::Kind::policyKeptChanging, stateURL_,
                                  std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    }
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
// replaces the first stored rule with that identifier, or is added in front. `rules` are copied, never consumed: the
// same change can be made again.
void upsertRulesInto(BrixPolicySnapshot& policy, std::span<const BrixRule> rules) {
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
            replaceKeepingHits(policy.rules[found->second], rules[last]);
        } else {
            added.push_back({group->second, last});
        }
        group = end;
    }
    // New rules go in front, the last new one first, as one insert at the front after another puts them. One
    // insert of a sized range: the policy's list keeps its room when it has enough.
    std::sort(added.begin(), added.end(), [](const Added& a, const Added& b) { return a.first > b.first; });
    auto newRules =
        added | std::views::transform([&](const Added& rule) -> const BrixRule& { return rules[rule.last]; });
    policy.rules.insert(policy.rules.begin(), newRules.begin(), newRules.end());
}

} // namespace

BrixStoreWriteResult BrixStoreService::upsertRules(std::span<const BrixRule> rules) {
    return writeLocked([&](BrixPolicySnapshot& policy) {
        upsertRulesInto(policy, rules);
        return true;
    });
}

BrixStoreWriteResult BrixStoreService::upsertRules(std::vector<BrixRule>&& rules) {
    // The change may be made more than once (each time the file changed before it could be replaced), so every try
    // copies from rules that stay whole; the caller's are taken over as the call promises.
    const std::vector<BrixRule> taken = std::move(rules);
    return upsertRules(std::span<const BrixRule>(taken));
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
