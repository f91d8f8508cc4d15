#pragma once

// The firewall rule and the code-signature facts.
//
// How the model writes enumerations (every record of the firewall follows this):
//
// * Without payload: a scoped `enum class` holding the case names, in declaration order, plus free functions
//       std::string rawValue(T);                          // the case name as stored ("deny")
//       template <> std::optional<T> fromRawValue<T>(std::string_view);   // exact, case-sensitive
//       template <> std::span<const T> allCases<T>();     // declaration order
//   (the two templates are declared in ModelCoding.h) and `to_json`/`from_json` that write and read the raw value
//   as a JSON string. Titles and labels are free functions too: `localizedTitle(x, language)`, `displayLabel(x)`.
//
// * With payload: a struct with a scoped `enum class Case` of the case names held in the member `kind`, the
//   payload values as members (left at their zero value by the cases that do not use them), a static factory named
//   after each case, and a defaulted `operator==`:
//       auto scope = BrixEndpointScope::domainSuffix("example.com");
//       switch (scope.kind) { case BrixEndpointScope::Case::domainSuffix: use(scope.value); ... }
//   Always build values through the factories, so that equal cases compare equal. JSON: an object with exactly one
//   key, the case name, whose value is an object holding the payload ("_0", "_1" for unnamed values, the label
//   for named ones), empty for a case without payload. Reading needs exactly one recognised case key; none or
//   several throw BrixDecodingError("Invalid number of keys found, expected one.").
//
// * Records: aggregates with defaulted `operator==`. Where the record's constructor normalises its fields, a
//   static `make(T fields)` does the same (decoding never normalises: it stores what it reads). Their from_json
//   reads each key with BrixCoding::decodeRequired / decodeOptional (ModelCoding.h), so every failure is a
//   BrixDecodingError whose codingPath names the key; optional fields are left out when writing.

#include "HarbrixCore/Models/ModelCoding.h"

// A user-interface toolkit included earlier may define `forever` as a loop keyword, which would hide
// BrixRuleLifetime::forever; this header is the name's owner.
#ifdef forever
#undef forever
#endif
#include "JelkKit/Localization/JelkLanguage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class BrixRuleAction { allow, deny };
enum class BrixRuleDirection { outbound, inbound, both };
enum class BrixTransportProtocol { any, tcp, udp };

std::string rawValue(BrixRuleAction value);
std::string rawValue(BrixRuleDirection value);
std::string rawValue(BrixTransportProtocol value);
template <> std::optional<BrixRuleAction> fromRawValue<BrixRuleAction>(std::string_view text);
template <> std::optional<BrixRuleDirection> fromRawValue<BrixRuleDirection>(std::string_view text);
template <> std::optional<BrixTransportProtocol> fromRawValue<BrixTransportProtocol>(std::string_view text);
template <> std::span<const BrixRuleAction> allCases<BrixRuleAction>();
template <> std::span<const BrixRuleDirection> allCases<BrixRuleDirection>();
template <> std::span<const BrixTransportProtocol> allCases<BrixTransportProtocol>();

// "Allow" / "İzin Ver", "Deny" / "Engelle".
std::string localizedTitle(BrixRuleAction value, JelkLanguage language);
// "Outbound" / "Giden", "Inbound" / "Gelen", "Both" / "Çift Yön".
std::string localizedTitle(BrixRuleDirection value, JelkLanguage language);
// The raw value in capitals: "ANY", "TCP", "UDP". Not localized.
std::string displayLabel(BrixTransportProtocol value);

// The remote endpoints a rule covers.
struct BrixEndpointScope {
    enum class Case { anyHost, exactHost, domainSuffix, cidr };
    Case kind = Case::anyHost;
    // The host of exactHost, the domain of domainSuffix, the block of cidr; empty for anyHost.
    std::string value;

    static BrixEndpointScope anyHost() { return {}; }
    static BrixEndpointScope exactHost(std::string host) { return {Case::exactHost, std::move(host)}; }
    static BrixEndpointScope domainSuffix(std::string suffix) { return {Case::domainSuffix, std::move(suffix)}; }
    static BrixEndpointScope cidr(std::string block) { return {Case::cidr, std::move(block)}; }

    // exactHost 40, cidr 30, domainSuffix 20, anyHost 0.
    std::int64_t specificityRank() const;
    // exactHost and cidr: the payload unchanged; domainSuffix: "*." and the suffix without leading or trailing
    // asterisks, full stops and spaces; anyHost: "*".
    std::string displayString() const;

    bool operator==(const BrixEndpointScope&) const = default;
};

// The remote ports a rule covers.
struct BrixPortScope {
    enum class Case { anyPort, exact, range };
    Case kind = Case::anyPort;
    std::int64_t port = 0;        // exact
    std::int64_t rangeFirst = 0;  // range, bounds in stored order (either may be the smaller)
    std::int64_t rangeSecond = 0; // range

    static BrixPortScope anyPort() { return {}; }
    static BrixPortScope exact(std::int64_t port) { return {Case::exact, port, 0, 0}; }
    static BrixPortScope range(std::int64_t first, std::int64_t second) { return {Case::range, 0, first, second}; }

    // exact 15, range 8, anyPort 0.
    std::int64_t specificityRank() const;
    // exact: the port in decimal; range: smaller bound, U+2013 EN DASH, larger bound; anyPort: "Any".
    std::string displayString() const;
    // anyPort matches everything, also a connection without a port; exact and range need a port.
    bool matches(std::optional<std::int64_t> remotePort) const;

    bool operator==(const BrixPortScope&) const = default;
};

// How long a rule lives.
struct BrixRuleLifetime {
    enum class Case { forever, untilQuit, once, minutes };
    Case kind = Case::forever;
    std::int64_t minuteCount = 0; // minutes

    static BrixRuleLifetime forever() { return {}; }
    static BrixRuleLifetime untilQuit() { return {Case::untilQuit, 0}; }
    static BrixRuleLifetime once() { return {Case::once, 0}; }
    static BrixRuleLifetime minutes(std::int64_t count) { return {Case::minutes, count}; }

    // minutes(N): from + max(N, 1) minutes; every other case: none.
    std::optional<jelk::TimePoint> computeExpiration(jelk::TimePoint from) const;
    // English only: "Forever", "Until Quit", "Once", or "15m", "1h", "2d".
    std::string shortLabelEN() const;
    // "Forever" / "Kalıcı", "Until Quit" / "Çıkışa Kadar", "Once" / "Tek Seferlik", or "15 Min" / "15 Dk",
    // "1 Hour" / "1 Saat", "3 Day" / "3 Gün" (the bands of shortLabelEN).
    std::string localizedLabel(JelkLanguage language) const;

    bool operator==(const BrixRuleLifetime&) const = default;
};

struct BrixRule {
    JelkUUID id;
    std::string name;
    bool isEnabled = true;
    std::int64_t priority = 0;
    std::string processPattern;
    std::optional<std::string> executablePath;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> signingIdentifier;
    std::optional<std::string> teamIdentifier;
    bool requireValidSignature = false;
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    BrixRuleAction action = BrixRuleAction::allow;
    BrixEndpointScope endpointScope;
    BrixPortScope portScope;
    BrixTransportProtocol transportProtocol = BrixTransportProtocol::any;
    BrixRuleLifetime lifetime;
    std::optional<jelk::TimePoint> expiresAt;
    std::optional<JelkUUID> profileID;
    bool allowInLockdown = false;
    std::int64_t hitCount = 0;
    std::optional<jelk::TimePoint> lastMatchedAt;
    jelk::TimePoint createdAt{};
    std::string notes;
    std::optional<std::string> sourcePackID;

    // The rule as its constructor builds it: when expiresAt is none and the lifetime is minutes(N), expiresAt
    // becomes the lifetime's expiration from createdAt. A given expiresAt is kept whatever the lifetime.
    static BrixRule make(BrixRule fields);

    // expiresAt is set and `at` is at or after it.
    bool isExpired(jelk::TimePoint at) const;
    // The trimmed process pattern is neither empty nor "*", or an executable path, bundle identifier or signing
    // identifier is set and non-empty.
    bool isProcessSpecific() const;
    // 0 (matches anything) to 234 (profile, executable path, exact host, exact port, one protocol, one direction).
    std::int64_t specificityScore() const;

    bool operator==(const BrixRule&) const = default;
};

// A rule list that every reader shares and nobody changes: a change of the rules makes a new list, so a reader
// that still holds the old one keeps a consistent view, and a list can be told unchanged by its address alone.
using BrixSharedRules = std::shared_ptr<const std::vector<BrixRule>>;

// Calls `visit` with every rule of `lists` taken as one list, in order; a missing list counts as an empty one.
template <typename Visit> void forEachRule(const std::vector<BrixSharedRules>& lists, Visit&& visit) {
    for (const BrixSharedRules& list : lists) {
        if (list) {
            for (const BrixRule& rule : *list) {
                visit(rule);
            }
        }
    }
}

enum class SignatureTrustStatus { appleSigned, developerSigned, adHocSigned, unsigned_, tampered, unknown };

// The raw value of `unsigned_` is "unsigned" (the case name is a C++ keyword).
std::string rawValue(SignatureTrustStatus value);
template <> std::optional<SignatureTrustStatus> fromRawValue<SignatureTrustStatus>(std::string_view text);
template <> std::span<const SignatureTrustStatus> allCases<SignatureTrustStatus>();

// True for appleSigned (the distribution's own packages) and developerSigned only.
bool isTrusted(SignatureTrustStatus value);
// "System Signed" / "Sistem İmzalı", "Developer ID", "Ad-Hoc Signed", "Unsigned Binary", "Signature Invalid!",
// "Unverified" (and their Turkish texts).
std::string localizedLabel(SignatureTrustStatus value, JelkLanguage language);
// The name of the symbol drawn beside the status.
std::string symbolName(SignatureTrustStatus value);

struct CodeSignatureInfo {
    SignatureTrustStatus status = SignatureTrustStatus::unknown;
    std::string signingIdentifier;
    std::string teamIdentifier;
    std::string cdHash;
    std::vector<std::string> authorityNames;
    bool isHardenedRuntime = false;
    std::string executablePath;

    // The one signer name shown: the first authority name, else "Team " and the team identifier, else the signing
    // identifier (possibly empty).
    std::string primaryAuthority() const;

    bool operator==(const CodeSignatureInfo&) const = default;
};

void to_json(nlohmann::json& json, BrixRuleAction value);
void from_json(const nlohmann::json& json, BrixRuleAction& value);
void to_json(nlohmann::json& json, BrixRuleDirection value);
void from_json(const nlohmann::json& json, BrixRuleDirection& value);
void to_json(nlohmann::json& json, BrixTransportProtocol value);
void from_json(const nlohmann::json& json, BrixTransportProtocol& value);
void to_json(nlohmann::json& json, const BrixEndpointScope& value);
void from_json(const nlohmann::json& json, BrixEndpointScope& value);
void to_json(nlohmann::json& json, const BrixPortScope& value);
void from_json(const nlohmann::json& json, BrixPortScope& value);
void to_json(nlohmann::json& json, const BrixRuleLifetime& value);
void from_json(const nlohmann::json& json, BrixRuleLifetime& value);
void to_json(nlohmann::json& json, const BrixRule& value);
void from_json(const nlohmann::json& json, BrixRule& value);
void to_json(nlohmann::json& json, SignatureTrustStatus value);
void from_json(const nlohmann::json& json, SignatureTrustStatus& value);
void to_json(nlohmann::json& json, const CodeSignatureInfo& value);
void from_json(const nlohmann::json& json, CodeSignatureInfo& value);
