#pragma once

// What the firewall sees and decides (connections and verdicts) and what it tells the user between captures
// (prompts, audit events, statistics, per-application summaries, enforcement status). Enumerations and records
// follow the pattern described atop BrixRuleModels.h.

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ThreatIntelligenceModels.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The decision for one connection.
struct ConnectionVerdict {
    enum class Case {
        allowed,
        denied,
        pendingPrompt,
        silentAllowed,
        silentDenied,
        lockdownBlocked,
        signatureMismatchBlocked
    };
    Case kind = Case::pendingPrompt;
    // allowed and denied: the deciding rule (none for an automatic decision) and the reason shown and logged.
    std::optional<JelkUUID> ruleID;
    std::string reason;

    static ConnectionVerdict allowed(std::optional<JelkUUID> ruleID, std::string reason) {
        return {Case::allowed, ruleID, std::move(reason)};
    }
    static ConnectionVerdict denied(std::optional<JelkUUID> ruleID, std::string reason) {
        return {Case::denied, ruleID, std::move(reason)};
    }
    static ConnectionVerdict pendingPrompt() { return {Case::pendingPrompt, std::nullopt, {}}; }
    static ConnectionVerdict silentAllowed() { return {Case::silentAllowed, std::nullopt, {}}; }
    static ConnectionVerdict silentDenied() { return {Case::silentDenied, std::nullopt, {}}; }
    static ConnectionVerdict lockdownBlocked() { return {Case::lockdownBlocked, std::nullopt, {}}; }
    static ConnectionVerdict signatureMismatchBlocked() { return {Case::signatureMismatchBlocked, std::nullopt, {}}; }

    // denied, silentDenied, lockdownBlocked and signatureMismatchBlocked.
    bool isBlocked() const;
    bool isPending() const { return kind == Case::pendingPrompt; }
    // The rule of allowed and denied (which may be none); none for every other case.
    std::optional<JelkUUID> matchedRuleID() const;
    // "Allowed" / "İzinli", "Blocked" / "Engelli", "Awaiting Decision" / "Onay Bekliyor", ...
    std::string localizedBadge(JelkLanguage language) const;

    bool operator==(const ConnectionVerdict&) const = default;
};

template <> struct std::hash<ConnectionVerdict> {
    std::size_t operator()(const ConnectionVerdict& verdict) const noexcept;
};

// One observed socket of one process at one capture.
struct BrixConnectionFlow {
    // Identity of the socket, stable from capture to capture: "<pid>|<protocol>|<direction>|<remoteIP>:<remotePort>|
    // <localPort>" when make() composes it.
    std::string id;
    std::int32_t pid = 0;
    std::string processName;
    std::string displayName;
    std::string executablePath;
    std::string bundleIdentifier;
    CodeSignatureInfo signature;
    BrixTransportProtocol transportProtocol = BrixTransportProtocol::any;
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    std::string localAddress;
    std::optional<std::int64_t> localPort;
    std::string remoteIP;
    std::string remoteHostname;
    std::optional<std::int64_t> remotePort;
    std::string socketState; // "ESTABLISHED", "LISTEN", "SYN_SENT", ...
    std::string serviceLabel;
    GeoRegionEstimate geoEstimate;
    std::optional<TelemetryThreatCategory> threatCategory;
    ConnectionVerdict verdict;
    double bytesInPerSecond = 0;  // of the owning process
    double bytesOutPerSecond = 0; // of the owning process
    jelk::TimePoint firstSeenAt{};
    jelk::TimePoint lastSeenAt{};

    // The flow as its constructor builds it: an empty id is composed from the socket, an empty display name
    // becomes the process name, an empty host name becomes the remote address. Decoding never normalises.
    static BrixConnectionFlow make(BrixConnectionFlow fields);

    // remoteHostname when not empty, else remoteIP.
    std::string effectiveRemoteHost() const;
    // The host alone without a port; "[<host>]:<port>" for an IPv6 host; "<host>:<port>" otherwise.
    std::string remoteEndpointDisplay() const;
    // A listening port: an inbound socket that names its own end ("LISTEN", or no remote end at all), as the
    // capture writes it (its remote address and port are its local ones). See isListeningSocket.
    bool isListeningPort() const {
        return isListeningSocket(direction, socketState, localAddress, localPort, remoteIP, remotePort);
    }
    // An inbound socket with a remote end: a connection made to a listening port of this machine, shown by the
    // client's end, whose local port is the one it arrived on. (A connection a program makes from a port it also
    // listens on, between two captures, looks the same in the socket tables and reads as one too.)
    bool isAcceptedConnection() const;
    // What tells a listening port, for a flow and for a sampler's record of a socket alike (the capture makes the
    // one from the other, so both must say the same): an inbound socket that names no remote end, or whose remote
    // address and port are its own local ones, as the capture writes a listener's flow.
    static bool isListeningSocket(BrixRuleDirection direction, std::string_view socketState,
                                  std::string_view localAddress, std::optional<std::int64_t> localPort,
                                  std::string_view remoteIP, std::optional<std::int64_t> remotePort) {
        return direction == BrixRuleDirection::inbound &&
               (namesNoRemoteEnd(socketState, remoteIP) || (remotePort == localPort && remoteIP == localAddress));
    }
    // A socket with no remote end: a listener (state "LISTEN"), or one whose remote address is blank or a wildcard
    // address. It is no connection to some place, whatever its direction says.
    static bool namesNoRemoteEnd(std::string_view socketState, std::string_view remoteIP) {
        return socketState == "LISTEN" || remoteIP.empty() || isWildcardAddress(remoteIP);
    }
    // The texts a socket's address takes when it names every address of the machine, or none: "*", "0.0.0.0", "::"
    // and "[::]".
    static bool isWildcardAddress(std::string_view address) {
        return address == "*" || address == "0.0.0.0" || address == "::" || address == "[::]";
    }
    // "<owner>|<direction>|<registrable domain>": connections of one application to one registrable domain in one
    // direction share a prompt. The owner is the bundle identifier, else the process name, lower-cased.
    std::string promptGroupKey() const;

    // The registrable part of a host: "www.example.co.uk" gives "example.co.uk", "tenant.github.io" stays whole
    // (decided by the Public Suffix List). Blank gives "*"; addresses, hosts with a colon and single labels come
    // back trimmed and lower-cased.
    static std::string registrableDomain(std::string_view host);

    bool operator==(const BrixConnectionFlow&) const = default;
};

// A queued alert for one group of connections.
struct PendingConnectionPrompt {
    JelkUUID id;
    std::string groupKey; // always the flow's promptGroupKey()
    BrixConnectionFlow flow;
    std::int64_t batchedFlowCount = 1;
    jelk::TimePoint createdAt{};
    bool isSimulated = false;

    static PendingConnectionPrompt make(JelkUUID id, BrixConnectionFlow flow, std::int64_t batchedFlowCount,
                                        jelk::TimePoint createdAt, bool isSimulated);

    bool operator==(const PendingConnectionPrompt&) const = default;
};

// The remote endpoint that a rule built from an answer covers.
enum class PromptScopeChoice { anyServer, domainSuffix, exactHost, exactHostAndPort };

std::string rawValue(PromptScopeChoice value);
template <> std::optional<PromptScopeChoice> fromRawValue<PromptScopeChoice>(std::string_view text);
template <> std::span<const PromptScopeChoice> allCases<PromptScopeChoice>();
// "Any Server" / "Tüm Sunucular", "This Domain" / "Bu Alan Adı", "Exact Host" / "Tam Adres",
// "Host + Port" / "Adres + Port".
std::string localizedTitle(PromptScopeChoice value, JelkLanguage language);

// Whether the kernel enforces the firewall's rules, as the last status read of the packet filter found its table:
// - enforced: the kernel holds the anchor's table, exactly as loaded from the anchor the current rules compile to;
// - notApplied: the kernel was seen to hold no table of ours, so a denied connection is not cut off;
// - outdated: the kernel holds a table loaded from an anchor older than the current rules;
// - unknown: the kernel's state was not read (not yet, or the read was refused or failed);
// - altered: the kernel holds the table, but not as its anchor loaded it (emptied, rules added or taken away, or
//   flags such as dormant set from outside Harbrix).
enum class BrixKernelTableState { enforced, notApplied, outdated, unknown, altered };

std::string rawValue(BrixKernelTableState value);

// What the kernel does with one connection; the value an audit event records. While the table stands as loaded:
// - enforced: the kernel drops a blocked connection (or lets an allowed one pass, as Harbrix decided);
// - notInAnchor: the connection is blocked, but the anchor holds no drop for it (a rule for one program, or a host
//   whose addresses the anchor lacks), so the kernel lets it through;
// - droppedByKernel: the connection is not blocked, yet the anchor drops it (an address or port rule of another
//   program holds for every program);
// - outdated: the connection is blocked and only the older anchor loaded lacks its drop.
// Otherwise the table's state (notApplied, outdated, unknown, altered) says why no table's truth could be told of
// it; where a table of ours may stand (altered, unknown), notInAnchor is said of a blocked connection that even the
// current anchor would not drop.
// The raw values of the cases both types share are the same, so that audit lines read alike whichever wrote them.
enum class BrixFlowKernelEnforcement { enforced, notApplied, outdated, unknown, altered, notInAnchor, droppedByKernel };

// The connection's value that only restates the table's state (the case of the same name).
BrixFlowKernelEnforcement flowKernelEnforcement(BrixKernelTableState state);

std::string rawValue(BrixFlowKernelEnforcement value);
template <> std::optional<BrixFlowKernelEnforcement> fromRawValue<BrixFlowKernelEnforcement>(std::string_view text);
void to_json(nlohmann::json& json, BrixFlowKernelEnforcement value);
void from_json(const nlohmann::json& json, BrixFlowKernelEnforcement& value);

// One decision about one connection; one line of the audit file.
struct FirewallAuditEvent {
    JelkUUID id;
    jelk::TimePoint timestamp{};
    std::string processName; // the flow's display name
    // The program that held the connection, as /proc/<pid>/exe names it; empty when unknown (JSON key left out).
    std::string executablePath;
    std::string bundleIdentifier;
    std::string signingIdentifier;
    SignatureTrustStatus signatureStatus = SignatureTrustStatus::unknown;
    std::string remoteEndpoint; // the flow's effective remote host
    std::optional<std::int64_t> remotePort;
    BrixTransportProtocol transportProtocol = BrixTransportProtocol::any;
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    ConnectionVerdict verdict;
    std::string matchedRuleName;
    std::string regionCode;
    std::string providerLabel;
    std::optional<TelemetryThreatCategory> threatCategory;
    // Whether the kernel enforced the rules when the decision was made; none in lines written before it was kept
    // (JSON key left out).
    std::optional<BrixFlowKernelEnforcement> kernelEnforcement;

    // What an event records as its rule name: the reason of allowed and denied, else a fixed English label
    // ("Awaiting User Decision", "Silent Allow", "Silent Deny Default", "Lockdown Mode", "Signature Tamper Guard")
    // stored as it stands whatever the interface language.
    static std::string matchedRuleNameFor(const ConnectionVerdict& verdict);

    bool operator==(const FirewallAuditEvent&) const = default;
};

struct BrixStatistics {
    std::int64_t allowedCount = 0;
    std::int64_t blockedCount = 0;
    std::int64_t promptedCount = 0;
    std::int64_t telemetryCaughtCount = 0;
    std::int64_t unsignedFlowCount = 0;
    std::int64_t activeAppsCount = 0;
    std::int64_t uniqueHostsCount = 0;
    std::int64_t listeningPortsCount = 0;
    std::int64_t privacyScore = 100; // higher is better, at most 100

    bool operator==(const BrixStatistics&) const = default;
};

// One application's live connections after a capture.
struct ObservedAppProfile {
    std::string key; // bundle identifier, else executable path, else process name
    std::string displayName;
    std::string processName;
    std::string bundleIdentifier;
    std::string executablePath;
    std::vector<std::int32_t> pids;
    CodeSignatureInfo signature;
    std::int64_t activeOutboundCount = 0;
    std::vector<std::int64_t> activeListeningPorts;
    std::int64_t blockedCount = 0;
    std::vector<std::string> uniqueDomains; // ascending
    bool hasTelemetryActivity = false;
    double bytesInPerSecond = 0;
    double bytesOutPerSecond = 0;
    jelk::TimePoint lastSeenAt{};

    bool operator==(const ObservedAppProfile&) const = default;
};

// The application firewall as the enforcer read it.
struct ALFSystemStatus {
    bool isEnabled = false;
    bool stealthModeEnabled = false;
    bool blockAllIncoming = false;
    std::int64_t registeredAppsCount = 0;
    std::string rawSummary;
    jelk::TimePoint lastCheckedAt{};

    bool operator==(const ALFSystemStatus&) const = default;
};

// What the last status read learned of the kernel's table.
enum class PFKernelStateRead {
    notRead, // no read has been made yet
    seen,    // the kernel was asked: isPFEnabled and loadedRuleCount say what it holds
    refused, // polkit would not let this session read it without asking for a password, or the user declined
    failed,  // the helper ran but could not read it
};

// The packet-filter anchor as the enforcer knows it.
struct PFAnchorStatus {
    std::string anchorName;
    bool isPFEnabled = false;                 // the kernel holds the anchor's table (not: its file exists)
    std::int64_t activeAnchorRuleCount = 0;   // block lines of the last compiled anchor
    std::optional<bool> lastValidationPassed; // none until a validation has run
    std::string lastValidationMessage;
    std::string generatedRuleset;
    // The drop rules the kernel's table held at the last status read (0 while it is not loaded). The compiled
    // count above describes the preview; this one describes what is enforced.
    std::int64_t loadedRuleCount = 0;
    PFKernelStateRead kernelStateRead = PFKernelStateRead::notRead;
    // The text of the anchor the kernel's table was loaded from (the anchor file, which the helper keeps in step
    // with the table), read at the last status read while the table was loaded; empty otherwise.
    std::string loadedRuleset{};
    // While the table is loaded: it holds exactly the rules loadedRuleset compiles to (the helper's digest of what
    // nft lists equals the anchor's; a helper too old to give one must at least count as many drop rules). False
    // for an emptied table, or one given an accept or drop from outside.
    bool loadedRulesMatchAnchor = false;
    // The privileged helper is not installed: nothing can be loaded, read or applied until it is.
    bool isHelperMissing = false;
    // Non-empty when the privileged helper, started through pkexec, refused to run because someone other than root
    // could change its program or a folder above it: its own words (which path, and why). The read is refused then,
    // and nothing can be loaded, read or applied through that install.
    std::string helperRefusal{};

    bool operator==(const PFAnchorStatus&) const = default;
};

// What the status says of the kernel's table: its presence as last read, whether it holds what its anchor loaded,
// and whether that anchor is the one the current rules compile to (generatedRuleset). What it means for each
// connection is told by BrixKernelTruth (BrixKernelTruth.h).
BrixKernelTableState kernelTableState(const PFAnchorStatus& status);

void to_json(nlohmann::json& json, const ConnectionVerdict& value);
void from_json(const nlohmann::json& json, ConnectionVerdict& value);
void to_json(nlohmann::json& json, const BrixConnectionFlow& value);
void from_json(const nlohmann::json& json, BrixConnectionFlow& value);
void to_json(nlohmann::json& json, const FirewallAuditEvent& value);
// Appends the event as one compact JSON object, byte for byte what the compact dump of its JSON form writes (with
// bad UTF-8 replaced), without building that form: the audit file gets a line per new connection.
void appendAuditEventLine(std::string& out, const FirewallAuditEvent& value);
void from_json(const nlohmann::json& json, FirewallAuditEvent& value);
// The event of one line laid out exactly as appendAuditEventLine writes it (no line break): what from_json makes of
// that line's JSON, read without building it. None for any other text, valid or not, which the JSON library then
// reads (it decides on every other form and on every fault).
std::optional<FirewallAuditEvent> readWrittenAuditEventLine(std::string_view line);
