/*
 * Gives the rule model its behaviour: enumeration texts and labels, scope matching and ranking,
 * expiry dates, and conversion to and from JSON. Enumeration texts come from one table per type,
 * which the JSON writers reach through rawValue. Payload types are written as an object with one
 * key, the case name from BrixRuleFields, and their readers switch on that name's position. A
 * rule's specificity score adds up its own fields and the ranks of its endpoint and port scopes.
 * The readers of whole records fill a fresh record and assign it last, so a reading error leaves
 * the caller's record as it was.
 */
#include "HarbrixCore/Models/BrixRuleModels.h"

#include "HarbrixCore/Models/BrixRuleFields.h"
#include "HarbrixCore/Models/RawValueTable.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// The texts in these tables are what to_json writes, so changing one changes the stored form, not
// just a label.
constexpr RawValueTable<BrixRuleAction, 2> actionTable({{
    {BrixRuleAction::allow, "allow"},
    {BrixRuleAction::deny, "deny"},
}});

constexpr RawValueTable<BrixRuleDirection, 3> directionTable({{
    {BrixRuleDirection::outbound, "outbound"},
    {BrixRuleDirection::inbound, "inbound"},
    {BrixRuleDirection::both, "both"},
}});

constexpr RawValueTable<BrixTransportProtocol, 3> protocolTable({{
    {BrixTransportProtocol::any, "any"},
    {BrixTransportProtocol::tcp, "tcp"},
    {BrixTransportProtocol::udp, "udp"},
}});

// The enumerator unsigned_ has an underscore because unsigned is a C++ keyword; its text has none.
constexpr RawValueTable<SignatureTrustStatus, 6> signatureTable({{
    {SignatureTrustStatus::appleSigned, "appleSigned"},
    {SignatureTrustStatus::developerSigned, "developerSigned"},
    {SignatureTrustStatus::adHocSigned, "adHocSigned"},
    {SignatureTrustStatus::unsigned_, "unsigned"},
    {SignatureTrustStatus::tampered, "tampered"},
    {SignatureTrustStatus::unknown, "unknown"},
}});

// An optional that holds an empty string counts as absent, so an emptied field neither makes a
// rule process-specific nor raises its score.
bool isSetAndNonEmpty(const std::optional<std::string>& text) {
    return text.has_value() && !text->empty();
}

// Wraps an unnamed payload under the key "_0": the port 443 becomes {"_0": 443}. The readers below
// ask for the same key.
json payload0(const json& value) {
    return json{{"_0", value}};
}

// Reads one required payload value. A decoding error is thrown again under the case name, because
// the payload alone does not tell which case it belongs to.
template <typename T> T decodePayloadValue(const json& payload, std::string_view caseName, std::string_view key) {
    T value{};
    try {
        BrixCoding::decodeRequired(payload, key, value);
    } catch (const BrixDecodingError& error) {
        throw error.under(caseName);
    }
    return value;
}

} // namespace

// Plain enumerations

std::string rawValue(BrixRuleAction value) {
    return actionTable.rawValue(value);
}
std::string rawValue(BrixRuleDirection value) {
    return directionTable.rawValue(value);
}
std::string rawValue(BrixTransportProtocol value) {
    return protocolTable.rawValue(value);
}
std::string rawValue(SignatureTrustStatus value) {
    return signatureTable.rawValue(value);
}

template <> std::optional<BrixRuleAction> fromRawValue<BrixRuleAction>(std::string_view text) {
    return actionTable.fromRawValue(text);
}
template <> std::optional<BrixRuleDirection> fromRawValue<BrixRuleDirection>(std::string_view text) {
    return directionTable.fromRawValue(text);
}
template <> std::optional<BrixTransportProtocol> fromRawValue<BrixTransportProtocol>(std::string_view text) {
    return protocolTable.fromRawValue(text);
}
template <> std::optional<SignatureTrustStatus> fromRawValue<SignatureTrustStatus>(std::string_view text) {
    return signatureTable.fromRawValue(text);
}

template <> std::span<const BrixRuleAction> allCases<BrixRuleAction>() {
    return actionTable.allCases();
}
template <> std::span<const BrixRuleDirection> allCases<BrixRuleDirection>() {
    return directionTable.allCases();
}
template <> std::span<const BrixTransportProtocol> allCases<BrixTransportProtocol>() {
    return protocolTable.allCases();
}
template <> std::span<const SignatureTrustStatus> allCases<SignatureTrustStatus>() {
    return signatureTable.allCases();
}

std::string localizedTitle(BrixRuleAction value, JelkLanguage language) {
    switch (value) {
    case BrixRuleAction::allow:
        return jelkText("Allow", "İzin Ver", language);
    case BrixRuleAction::deny:
        return jelkText("Deny", "Engelle", language);
    }
    // Reached when the value is none of the enumerators, for instance after a cast. The switch has
    // no default, which lets a compiler warn about a case added later.
    return {};
}

std::string localizedTitle(BrixRuleDirection value, JelkLanguage language) {
    switch (value) {
    case BrixRuleDirection::outbound:
        return jelkText("Outbound", "Giden", language);
    case BrixRuleDirection::inbound:
        return jelkText("Inbound", "Gelen", language);
    case BrixRuleDirection::both:
        return jelkText("Both", "Çift Yön", language);
    }
    return {};
}

std::string displayLabel(BrixTransportProtocol value) {
    switch (value) {
    case BrixTransportProtocol::any:
        return "ANY";
    case BrixTransportProtocol::tcp:
        return "TCP";
    case BrixTransportProtocol::udp:
        return "UDP";
    }
    return "ANY";
}

// Endpoint scope

std::int64_t BrixEndpointScope::specificityRank() const {
    // Added to the port rank in BrixRule::specificityScore, so the gaps matter: a cidr with an
    // exact port (30 + 15 = 45) ranks above an exact host with any port (40 + 0).
    switch (kind) {
    case Case::exactHost:
        return 40;
    case Case::cidr:
        return 30;
    case Case::domainSuffix:
        return 20;
    case Case::anyHost:
        return 0;
    }
    return 0;
}

std::string BrixEndpointScope::displayString() const {
    switch (kind) {
    case Case::exactHost:
    case Case::cidr:
        return value;
    case Case::domainSuffix: {
        // Stars, dots and spaces are stripped from both ends before one "*." is put in front, so
        // "lan", ".lan" and "*.lan" all show as "*.lan". Those inside the text stay, and a value
        // made of nothing else shows as "*.".
        const auto isDecoration = [](char c) { return c == '*' || c == '.' || c == ' '; };
        std::size_t begin = 0;
        std::size_t end = value.size();
        while (begin < end && isDecoration(value[begin])) {
            ++begin;
        }
        while (end > begin && isDecoration(value[end - 1])) {
            --end;
        }
        return "*." + value.substr(begin, end - begin);
    }
    case Case::anyHost:
        return "*";
    }
    return "*";
}

// Port scope

std::int64_t BrixPortScope::specificityRank() const {
    // Kept smaller than the lowest non-zero endpoint rank (20), so a port alone never outweighs a
    // restriction on the endpoint.
    switch (kind) {
    case Case::exact:
        return 15;
    case Case::range:
        return 8;
    case Case::anyPort:
        return 0;
    }
    return 0;
}

std::string BrixPortScope::displayString() const {
    switch (kind) {
    case Case::exact:
        return std::to_string(port);
    case Case::range:
        // The two ends may be held in either order; 443 and 80 show as 80–443, joined by an en
        // dash.
        return std::to_string(std::min(rangeFirst, rangeSecond)) + "\u2013" +
               std::to_string(std::max(rangeFirst, rangeSecond));
    case Case::anyPort:
        return "Any";
    }
    return "Any";
}

// A connection without a known port matches anyPort and no other case. Ranges include both ends
// and accept them in either order, as displayString does: with 443 and 80, the ports 80 and 443
// both match.
bool BrixPortScope::matches(std::optional<std::int64_t> remotePort) const {
    switch (kind) {
    case Case::anyPort:
        return true;
    case Case::exact:
        return remotePort.has_value() && *remotePort == port;
    case Case::range:
        return remotePort.has_value() && std::min(rangeFirst, rangeSecond) <= *remotePort &&
               *remotePort <= std::max(rangeFirst, rangeSecond);
    }
    return false;
}

// Lifetime

std::optional<jelk::TimePoint> BrixRuleLifetime::computeExpiration(jelk::TimePoint from) const {
    // The other lifetimes have no date at which they end.
    if (kind != Case::minutes) {
        return std::nullopt;
    }
    using Minutes = std::chrono::duration<std::int64_t, std::ratio<60>>;
    // Zero and negative counts become one minute, so the expiry lies after the start unless the
    // latest date cuts it off.
    const std::int64_t count = std::max<std::int64_t>(minuteCount, 1);
    // A huge count (a hand-edited file, an imported rule) saturates at the latest date a policy file can hold,
    // instead of overflowing or producing a date no later read accepts.
    const jelk::TimePoint latest = jelk::latestDate();
    // Checked before the subtraction below, which therefore yields a positive span.
    if (from >= latest) {
        return latest;
    }
    // Whole minutes left, rounded down. With 90 seconds left the room is 1, so a count of 1
    // already gives the latest date; a count that passes the test is smaller than the room and
    // cannot step over it.
    const auto room = std::chrono::duration_cast<Minutes>(latest - from).count();
    if (count >= room) {
        return latest;
    }
    return from + Minutes(count);
}

std::string BrixRuleLifetime::shortLabelEN() const {
    switch (kind) {
    case Case::forever:
        return "Forever";
    case Case::untilQuit:
        return "Until Quit";
    case Case::once:
        return "Once";
    case Case::minutes:
        // Units change at 60 minutes and at 1440 (one day), and the division drops the rest: 59
        // gives "59m", 90 gives "1h" and 2879 gives "1d". The count is shown as held, without the
        // minimum of 1 that computeExpiration applies.
        if (minuteCount < 60) {
            return std::to_string(minuteCount) + "m";
        }
        if (minuteCount < 1440) {
            return std::to_string(minuteCount / 60) + "h";
        }
        return std::to_string(minuteCount / 1440) + "d";
    }
    return "Forever";
}

std::string BrixRuleLifetime::localizedLabel(JelkLanguage language) const {
    switch (kind) {
    case Case::forever:
        return jelkText("Forever", "Kalıcı", language);
    case Case::untilQuit:
        return jelkText("Until Quit", "Çıkışa Kadar", language);
    case Case::once:
        return jelkText("Once", "Tek Seferlik", language);
    case Case::minutes:
        // Uses the same limits and rounding as shortLabelEN; change them together or the two
        // labels will disagree.
        if (minuteCount < 60) {
            return std::to_string(minuteCount) + " " + jelkText("Min", "Dk", language);
        }
        if (minuteCount < 1440) {
            return std::to_string(minuteCount / 60) + " " + jelkText("Hour", "Saat", language);
        }
        return std::to_string(minuteCount / 1440) + " " + jelkText("Day", "Gün", language);
    }
    return {};
}

// Rule

BrixRule BrixRule::make(BrixRule fields) {
    // The expiry counts from createdAt, not from the time of the call, and one that is already set
    // is kept. from_json does not go through here, so a rule read without expiresAt stays without
    // it.
    if (!fields.expiresAt.has_value() && fields.lifetime.kind == BrixRuleLifetime::Case::minutes) {
        fields.expiresAt = fields.lifetime.computeExpiration(fields.createdAt);
    }
    return fields;
}

// The expiry moment itself already counts as expired. A rule without expiresAt never expires here,
// even when its lifetime is in minutes, which is why make fills the date in.
bool BrixRule::isExpired(jelk::TimePoint at) const {
    return expiresAt.has_value() && at >= *expiresAt;
}

bool BrixRule::isProcessSpecific() const {
    // Trimmed first, so " * " and a blank pattern both mean any process. The team identifier is
    // not considered here.
    const std::string pattern = jelkTrimmed(processPattern);
    if (!pattern.empty() && pattern != "*") {
        return true;
    }
    return isSetAndNonEmpty(bundleIdentifier) || isSetAndNonEmpty(signingIdentifier) ||
           isSetAndNonEmpty(executablePath);
}

// Adds weights for everything that narrows the rule; a larger score means a narrower rule. A
// signing identifier, an exact host, an exact port, TCP and outbound without a profile give 65 +
// 40 + 15 + 5 + 4 = 129, which is more than the 100 a profile brings alone.
std::int64_t BrixRule::specificityScore() const {
    std::int64_t score = profileID.has_value() ? 100 : 0;
    // Only the first identity found counts, from the strongest down, so a rule with both a path
    // and a signing identifier gets 70 and not 135.
    if (isSetAndNonEmpty(executablePath)) {
        score += 70;
    } else if (isSetAndNonEmpty(signingIdentifier)) {
        score += 65;
    } else if (isSetAndNonEmpty(bundleIdentifier)) {
        score += 60;
    } else if (isProcessSpecific()) {
        // The three identifiers are empty by now, so the process pattern is what made the rule
        // process-specific. A pattern with a star covers more names and gets 45 instead of 55.
        score += processPattern.find('*') != std::string::npos ? 45 : 55;
    }
    score += endpointScope.specificityRank();
    score += portScope.specificityRank();
    if (transportProtocol != BrixTransportProtocol::any) {
        score += 5;
    }
    if (direction != BrixRuleDirection::both) {
        score += 4;
    }
    return score;
}

// Code-signature facts

bool isTrusted(SignatureTrustStatus value) {
    // Ad-hoc signatures and the unknown status give false, just like unsigned and tampered code.
    return value == SignatureTrustStatus::appleSigned || value == SignatureTrustStatus::developerSigned;
}

std::string localizedLabel(SignatureTrustStatus value, JelkLanguage language) {
    switch (value) {
    case SignatureTrustStatus::appleSigned:
        return jelkText("System Signed", "Sistem İmzalı", language);
    case SignatureTrustStatus::developerSigned:
        return jelkText("Developer ID", "Doğrulanmış Geliştirici", language);
    case SignatureTrustStatus::adHocSigned:
        return jelkText("Ad-Hoc Signed", "Yerel İmzalı", language);
    case SignatureTrustStatus::unsigned_:
        return jelkText("Unsigned Binary", "İmzasız İkili", language);
    case SignatureTrustStatus::tampered:
        return jelkText("Signature Invalid!", "Bozuk İmza!", language);
    case SignatureTrustStatus::unknown:
        return jelkText("Unverified", "Doğrulanmadı", language);
    }
    return {};
}

std::string symbolName(SignatureTrustStatus value) {
    switch (value) {
    case SignatureTrustStatus::appleSigned:
        return "checkmark.seal.fill";
    case SignatureTrustStatus::developerSigned:
        return "checkmark.shield.fill";
    case SignatureTrustStatus::adHocSigned:
        return "person.badge.shield.checkmark.fill";
    case SignatureTrustStatus::unsigned_:
        return "exclamationmark.triangle.fill";
    case SignatureTrustStatus::tampered:
        return "xmark.shield.fill";
    case SignatureTrustStatus::unknown:
        return "questionmark.diamond.fill";
    }
    // A value outside the enumeration gets the same symbol as unknown.
    return "questionmark.diamond.fill";
}

std::string CodeSignatureInfo::primaryAuthority() const {
    // Takes the first authority name, then the team identifier with "Team " in front, then the
    // signing identifier, so the result is empty when all three are.
    if (!authorityNames.empty()) {
        return authorityNames.front();
    }
    if (!teamIdentifier.empty()) {
        return "Team " + teamIdentifier;
    }
    return signingIdentifier;
}

// JSON

void to_json(json& j, BrixRuleAction value) {
    j = rawValue(value);
}
void from_json(const json& j, BrixRuleAction& value) {
    BrixCoding::decodeRawValue(j, value, "BrixRuleAction");
}
void to_json(json& j, BrixRuleDirection value) {
    j = rawValue(value);
}
void from_json(const json& j, BrixRuleDirection& value) {
    BrixCoding::decodeRawValue(j, value, "BrixRuleDirection");
}
void to_json(json& j, BrixTransportProtocol value) {
    j = rawValue(value);
}
void from_json(const json& j, BrixTransportProtocol& value) {
    BrixCoding::decodeRawValue(j, value, "BrixTransportProtocol");
}
void to_json(json& j, SignatureTrustStatus value) {
    j = rawValue(value);
}
void from_json(const json& j, SignatureTrustStatus& value) {
    BrixCoding::decodeRawValue(j, value, "SignatureTrustStatus");
}

void to_json(json& j, const BrixEndpointScope& value) {
    const std::string name(BrixRuleFields::caseName(value));
    // anyHost carries an empty object, {"anyHost": {}}, while the others carry their text, as in
    // {"exactHost": {"_0": "nas"}}. The case name is the key in both forms.
    j = value.kind == BrixEndpointScope::Case::anyHost ? json{{name, json::object()}}
                                                       : json{{name, payload0(value.value)}};
}

void from_json(const json& j, BrixEndpointScope& value) {
    const auto& names = BrixRuleFields::caseNames<BrixEndpointScope>;
    // The index is a position in names, which follows the order of Case. Reordering the cases
    // means changing the names and the numbers in this switch together.
    const std::size_t index =
        BrixCoding::decodeCaseKey(j, {names[0], names[1], names[2], names[3]}, "BrixEndpointScope");
    // The result of find is used without a check, so this relies on decodeCaseKey having accepted
    // the key first.
    const json& payload = j.find(names[index]).value();
    switch (index) {
    case 0:
        value = BrixEndpointScope::anyHost();
        return;
    case 1:
        value = BrixEndpointScope::exactHost(decodePayloadValue<std::string>(payload, names[1], "_0"));
        return;
    case 2:
        value = BrixEndpointScope::domainSuffix(decodePayloadValue<std::string>(payload, names[2], "_0"));
        return;
    default:
        value = BrixEndpointScope::cidr(decodePayloadValue<std::string>(payload, names[3], "_0"));
        return;
    }
}

void to_json(json& j, const BrixPortScope& value) {
    const std::string name(BrixRuleFields::caseName(value));
    switch (value.kind) {
    case BrixPortScope::Case::anyPort:
        j = json{{name, json::object()}};
        return;
    case BrixPortScope::Case::exact:
        j = json{{name, payload0(value.port)}};
        return;
    case BrixPortScope::Case::range:
        // Both ends are written in the order they are held, not sorted: 443 and 80 give {"range":
        // {"_0": 443, "_1": 80}}. Sorting is left to matches and displayString.
        j = json{{name, json{{"_0", value.rangeFirst}, {"_1", value.rangeSecond}}}};
        return;
    }
}

void from_json(const json& j, BrixPortScope& value) {
    const auto& names = BrixRuleFields::caseNames<BrixPortScope>;
    const std::size_t index = BrixCoding::decodeCaseKey(j, {names[0], names[1], names[2]}, "BrixPortScope");
    const json& payload = j.find(names[index]).value();
    switch (index) {
    case 0:
        value = BrixPortScope::anyPort();
        return;
    case 1:
        value = BrixPortScope::exact(decodePayloadValue<std::int64_t>(payload, names[1], "_0"));
        return;
    default: {
        // Read in separate statements, so "_0" is decoded before "_1" and its error is the one
        // reported when both are wrong.
        const auto first = decodePayloadValue<std::int64_t>(payload, names[2], "_0");
        const auto second = decodePayloadValue<std::int64_t>(payload, names[2], "_1");
        value = BrixPortScope::range(first, second);
        return;
    }
    }
}

void to_json(json& j, const BrixRuleLifetime& value) {
    const std::string name(BrixRuleFields::caseName(value));
    // Only minutes has a payload. The count is written unchanged, so a zero stays zero in the file
    // and is raised to 1 when the expiry is computed.
    j = value.kind == BrixRuleLifetime::Case::minutes ? json{{name, payload0(value.minuteCount)}}
                                                      : json{{name, json::object()}};
}

void from_json(const json& j, BrixRuleLifetime& value) {
    const auto& names = BrixRuleFields::caseNames<BrixRuleLifetime>;
    const std::size_t index =
        BrixCoding::decodeCaseKey(j, {names[0], names[1], names[2], names[3]}, "BrixRuleLifetime");
    // The payload is looked up for minutes alone; for the other three whatever stands under the
    // key is not examined.
    switch (index) {
    case 0:
        value = BrixRuleLifetime::forever();
        return;
    case 1:
        value = BrixRuleLifetime::untilQuit();
        return;
    case 2:
        value = BrixRuleLifetime::once();
        return;
    default:
        value = BrixRuleLifetime::minutes(decodePayloadValue<std::int64_t>(j.find(names[3]).value(), names[3], "_0"));
        return;
    }
}

namespace {

// Every member of BrixRule is named here: a member added without a row in BrixRuleFields::table stops this from
// compiling (the table itself refuses a key or member listed twice).
[[maybe_unused]] void everyRuleMemberHasARow(BrixRule& rule) {
    // A structured binding must name exactly as many members as the struct has, so a new member
    // fails to compile here first. Add its name here, its row in the table and one to the count of
    // 24 together.
    [[maybe_unused]] auto& [id, name, isEnabled, priority, processPattern, executablePath, bundleIdentifier,
                            signingIdentifier, teamIdentifier, requireValidSignature, direction, action, endpointScope,
                            portScope, transportProtocol, lifetime, expiresAt, profileID, allowInLockdown, hitCount,
                            lastMatchedAt, createdAt, notes, sourcePackID] = rule;
    static_assert(BrixRuleFields::count == 24);
}

} // namespace

void to_json(json& j, const BrixRule& rule) {
    JelkJSON::encodeFields(j, rule, BrixRuleFields::table);
}

void from_json(const json& j, BrixRule& rule) {
    BrixCoding::requireObject(j, "BrixRule");
    // Starts from the default values, so an optional member missing from the JSON does not keep
    // what the caller's rule held before.
    BrixRule read;
    BrixCoding::decodeFields(j, read, BrixRuleFields::table);
    rule = std::move(read);
}

void to_json(json& j, const CodeSignatureInfo& info) {
    // Unlike a rule, this record is written without the field table, so a new member needs a line
    // here and one in from_json. Empty strings and lists are written too, because the reader
    // requires every key.
    j = json::object();
    j["status"] = info.status;
    j["signingIdentifier"] = info.signingIdentifier;
    j["teamIdentifier"] = info.teamIdentifier;
    j["cdHash"] = info.cdHash;
    j["authorityNames"] = info.authorityNames;
    j["isHardenedRuntime"] = info.isHardenedRuntime;
    j["executablePath"] = info.executablePath;
}

void from_json(const json& j, CodeSignatureInfo& info) {
    using namespace BrixCoding;
    requireObject(j, "CodeSignatureInfo");
    CodeSignatureInfo read;
    // The keys are checked in this order, so the first missing or wrong one decides which error is
    // thrown.
    decodeRequired(j, "status", read.status);
    decodeRequired(j, "signingIdentifier", read.signingIdentifier);
    decodeRequired(j, "teamIdentifier", read.teamIdentifier);
    decodeRequired(j, "cdHash", read.cdHash);
    decodeRequired(j, "authorityNames", read.authorityNames);
    decodeRequired(j, "isHardenedRuntime", read.isHardenedRuntime);
    decodeRequired(j, "executablePath", read.executablePath);
    info = std::move(read);
}
