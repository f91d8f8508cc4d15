// The policy store: its errors, the snapshot's coding, the defaults and opening. Reading and writing the policy
// file, the audit log and the exports each have a source of their own (BrixStoreService*.cpp).

#include "HarbrixCore/Services/BrixStoreService.h"

#include "HarbrixCore/Services/BrixStoreServiceParts.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkPaths.h"

using BrixStoreServiceParts::acquireFileLock;
using BrixStoreServiceParts::kDirectoryMode;

namespace {

// Builds the text for one language; the BrixStoreError constructor calls it twice, once in English
// and once in Turkish, so a new case needs both branches. What `path` and `reason` mean depends on
// the kind, as the cases below show.
std::string describe(BrixStoreError::Kind kind, const std::filesystem::path& path, const std::error_code& error,
                     const std::string& givenReason, bool turkish) {
    const std::string p = path.string();
    // A reason given by the caller replaces the system's text altogether; the error code's own
    // message is used only when that reason is empty.
    const std::string reason = givenReason.empty() ? error.message() : givenReason;
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added without a message. Such a value would get the bare reason from the return after the
    // switch.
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
    // Here the reason is not a cause but what the link points to, printed as "path -> target".
    // Whoever raises this kind has to pass the target as the reason, or the system error's text
    // would stand in its place.
    case BrixStoreError::Kind::policyLinkUnsafe:
        return turkish ? "İlke dosyası bir sembolik bağ ve hedefi bu kullanıcının sıradan bir dosyası değil; "
                         "güvenle değiştirilemediği için kaydedilmedi (" +
                             p + " -> " + reason + ")"
                       : "The policy file " + p + " is a symbolic link to " + reason +
                             ", which is not a regular file of this user; it was not replaced";
    case BrixStoreError::Kind::auditClearFailed:
        return turkish ? "Denetim kaydı silinemedi (" + p + "): " + reason
                       : "Could not delete the audit log " + p + ": " + reason;
    // The path is that of the kept copy, not of the policy file: openUnderFileLockLocked passes
    // keptAsideAs_.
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
    // Starting from a fresh object drops whatever `json` held before. BrixPolicyFile::encode
    // promises the same text byte for byte, so a member added here has to be added to that writer
    // and its readers too.
    json = nlohmann::json::object();
    json["profiles"] = value.profiles;
    json["rules"] = value.rules;
    json["settings"] = value.settings;
}

// The members are decoded in a fixed order, so when several are bad the first one decides the
// failure message. The fast reader has to report the same message, which makes this order part of
// the behaviour.
void from_json(const nlohmann::json& json, BrixPolicySnapshot& value) {
    BrixCoding::requireObject(json, "BrixPolicySnapshot");
    BrixPolicySnapshot result;
    BrixCoding::decodeRequired(json, "profiles", result.profiles);
    BrixCoding::decodeRequired(json, "rules", result.rules);
    BrixCoding::decodeRequired(json, "settings", result.settings);
    // Assigned only after all three members have decoded, so an exception on the way leaves the
    // caller's snapshot as it was.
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
    // Used by the constructor only when no base directory is given.
    return JelkPaths::dataHome() / "Harbrix";
}

// Each call draws new random rule IDs, so two sets of starter rules never match by ID even for the
// same `now`; keep one result rather than calling again to compare.
std::vector<BrixRule> BrixStoreService::defaultStarterRules(jelk::TimePoint now) {
    // Fills in what the starter rules share: enabled, lasting forever, not allowed in lockdown, no
    // hits yet and the same creation time. The parameters are what differs between them.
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
    // The list is not in priority order: the priorities run 20, 30, 15, 25. The first rule has no
    // profile; the other three are each bound to one, by the same fixed IDs that the settings use.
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

// The active profile is the one the LAN starter rule is bound to; the SMB and hotspot starters
// belong to other profiles. The language is looked up at the time of the call, so the result can
// differ between environments.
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

// The braces fill the snapshot by position, as rules, profiles, settings, which is not the order
// of the keys in to_json.
BrixPolicySnapshot BrixStoreService::defaultSnapshot(jelk::TimePoint now) {
    return {defaultStarterRules(now), FirewallProfile::defaultProfiles(), defaultSettings()};
}

// Opening

BrixStoreService::BrixStoreService(std::optional<std::filesystem::path> baseDirectory, Opening opening,
                                   RulesAtOpening rules, std::chrono::milliseconds patience)
    : baseDirectory_(baseDirectory ? *baseDirectory : defaultDirectory()),
      stateURL_(baseDirectory_ / "harbrix-policy.json"), auditLogURL_(baseDirectory_ / "audit-events.jsonl"),
      previousAuditLogURL_(baseDirectory_ / "audit-events.1.jsonl"),
      lockURL_(baseDirectory_ / "harbrix-policy.json.lock"), countRulesOnly_(rules != RulesAtOpening::read),
      opening_(opening) {
    // The helpers ending in Locked expect lock_ to be held already and do not take it themselves,
    // so it is taken here before the first of them runs.
    std::lock_guard guard(lock_);
    // Worked out once and handed to both ways of opening below, so a failed quick opening uses up
    // part of the same time instead of giving the full one a new allowance.
    const Deadline giveUpAt = patienceFromNow(patience);
    // Without the directory nothing can be read or saved, so the store runs on defaults held in
    // memory. The constructor does not throw for this; callers learn of it from openingError().
    if (auto error = JelkFileIO::createDirectories(baseDirectory_, kDirectoryMode)) {
        snapshot_ = defaultSnapshot();
        openingError_ = BrixStoreError(BrixStoreError::Kind::directoryUnavailable, baseDirectory_, error);
        return;
    }
    // When this quick way returns false, the full opening below still runs, so false is not an
    // error in itself.
    if (rules == RulesAtOpening::checkedWhenWritten && openWithoutRulesLocked(giveUpAt)) {
        return;
    }
    openLocked(opening, giveUpAt);
}

// Tries a plain read first. If that does not load a policy, the defaults go into memory and,
// unless the file must be left alone, a second try follows under the file lock. Requires lock_;
// failures end up in openingError_.
void BrixStoreService::openLocked(Opening opening, Deadline giveUpAt) {
    // The common case needs no file lock: the policy is replaced atomically, so a read sees one whole version.
    const RefreshOutcome first = refreshFromDiskLocked(false, true, giveUpAt);
    if (first == RefreshOutcome::reloaded) {
        return;
    }
    // Set before the early returns below, so that the store has a usable policy whichever way
    // opening ends. The fields cleared after it must not go on describing an earlier read once the
    // snapshot is the default one.
    snapshot_ = defaultSnapshot();
    rulesChangedLocked();
    rulesSource_.reset();
    countedRules_.reset();
    knownFile_.reset();
    // A command that only reads writes nothing over a file that is there; a file that kept changing is not read
    // again under the lock (another program is still writing it).
    if (first == RefreshOutcome::unreadable &&
        (opening == Opening::reading || unreadableKind_ == BrixStoreError::Kind::policyKeptChanging)) {
        // Only an unreadable file stops here. With Opening::reading and a missing file, control
        // goes on to the lock and the defaults are written.
        openingError_ = unreadableErrorLocked();
        return;
    }
    // Missing or unreadable: build the defaults under the file lock, unless another program wrote a policy first.
    std::error_code lockError;
    // Held in a named variable until the function returns, so that the lock covers both the second
    // read and the save that may follow it. Released in between, another program's new policy
    // could be overwritten with defaults.
    const auto fileLock = acquireFileLock(lockURL_, lockError);
    if (!fileLock) {
        openingError_ = BrixStoreError(BrixStoreError::Kind::lockUnavailable, lockURL_, lockError);
        return;
    }
    openUnderFileLockLocked(opening, giveUpAt);
}

// Retries for that one kind and returns any other error unchanged; an empty result means the store
// is open without complaint. The retry gets a new default patience, not the one given to the
// constructor, and goes straight to openLocked.
BrixStoreWriteResult BrixStoreService::openAgainIfKeptChanging() {
    std::lock_guard guard(lock_);
    if (openingError_ && openingError_->kind == BrixStoreError::Kind::policyKeptChanging) {
        // Cleared first because openLocked leaves openingError_ alone when the read succeeds;
        // otherwise the old error would outlast a good retry.
        openingError_.reset();
        openLocked(opening_, patienceFromNow());
    }
    return openingError_;
}

// Requires both lock_ and the file lock, with the defaults already in snapshot_, as openLocked
// arranges. Returns true when a policy was loaded or the defaults were saved without anything to
// report; on false, openingError_ says why.
bool BrixStoreService::openUnderFileLockLocked(Opening opening, Deadline giveUpAt) {
    // Only Opening::repairing passes true here; the earlier read without the file lock always
    // passes false.
    switch (refreshFromDiskLocked(opening == Opening::repairing, true, giveUpAt)) {
    case RefreshOutcome::reloaded:
        return true;
    case RefreshOutcome::unreadable:
        // Kept in place rather than overwritten: it may hold every rule the user made.
        openingError_ = unreadableErrorLocked();
        return false;
    case RefreshOutcome::corruptKept:
        // The user is told where the old file went, unless even the defaults could not be written.
        openingError_ = saveLocked();
        // Even when the save succeeds an error is left set, as a notice. So a filled
        // openingError() does not by itself mean that the policy on disk is unusable.
        if (!openingError_) {
            openingError_ = BrixStoreError(BrixStoreError::Kind::policyKeptAside, keptAsideAs_,
                                           std::make_error_code(std::errc::illegal_byte_sequence), keptAsideReason_);
        }
        return false;
    case RefreshOutcome::unchanged:
    case RefreshOutcome::missing:
        // An empty result from saveLocked means success, so this assignment also clears any older
        // error.
        openingError_ = saveLocked();
        return !openingError_;
    }
    return false;
}

// Returns a copy made under the lock, since openAgainIfKeptChanging can replace the stored error
// from another thread.
BrixStoreWriteResult BrixStoreService::openingError() const {
    std::lock_guard guard(lock_);
    return openingError_;
}
