/*
 * Works out what the firewall shows, groups and logs about a connection, and converts it to and
 * from JSON. A flow gets its missing id and names filled in first; its owner, direction and
 * registrable domain then form the key under which a prompt is grouped. An audit event can be
 * written in two ways, as a JSON value or straight into text, and both must give the same members,
 * because the strict line reader accepts just the compact text layout while the JSON reader looks
 * members up by key. The verdict case names are shared by all four of these paths and tie a name
 * to its enum value by position.
 */
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"

#include "HarbrixCore/Models/RawValueTable.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cstring>
#include <libpsl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace {

// Named through a using-directive, which a `json` variable in another source of a unity batch does not shadow.
namespace JSONName {
using nlohmann::json;
}
using namespace JSONName;

// The same rows serve writing, reading and listing. Listing promises declaration order, so a new
// case goes in at its place in the enum, and the count of 4 has to grow with it.
constexpr RawValueTable<PromptScopeChoice, 4> scopeTable({{
    {PromptScopeChoice::anyServer, "anyServer"},
    {PromptScopeChoice::domainSuffix, "domainSuffix"},
    {PromptScopeChoice::exactHost, "exactHost"},
    {PromptScopeChoice::exactHostAndPort, "exactHostAndPort"},
}});

// Written in audit lines: these texts never change.
constexpr RawValueTable<BrixFlowKernelEnforcement, 7> flowKernelEnforcementTable({{
    {BrixFlowKernelEnforcement::enforced, "enforced"},
    {BrixFlowKernelEnforcement::notApplied, "notApplied"},
    {BrixFlowKernelEnforcement::outdated, "outdated"},
    {BrixFlowKernelEnforcement::unknown, "unknown"},
    {BrixFlowKernelEnforcement::altered, "altered"},
    {BrixFlowKernelEnforcement::notInAnchor, "notInAnchor"},
    {BrixFlowKernelEnforcement::droppedByKernel, "droppedByKernel"},
}});

// The position of a name is the numeric value of its case: writers index this array with the kind,
// and readers cast the found position back to a kind. The order must therefore match the enum's
// declaration, or stored verdicts would change meaning. The JSON reader of the verdict also lists
// the seven positions by hand, so a new name must be added there too.
constexpr std::string_view verdictCaseNames[] = {
    "allowed",
    "denied",
    "pendingPrompt",
    "silentAllowed",
    "silentDenied",
    "lockdownBlocked",
    "signatureMismatchBlocked",
};

// ICU's UTF-8 iteration macro expands to C-style casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
// Every character is a Unicode number (any numeric category, not only ASCII digits) or a full stop.
bool isNumbersAndDots(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // The macro moves i past the whole character, not one byte, and sets c to a negative value
        // when the bytes are not valid UTF-8.
        U8_NEXT(bytes, i, length, c);
        if (c == '.') {
            continue;
        }
        // The sign is tested first because a negative c is not a code point and has no category.
        // "1.2" passes, while "1a.2" fails at the letter.
        if (c < 0 || (U_GET_GC_MASK(c) & U_GC_N_MASK) == 0) {
            return false;
        }
    }
    // An empty text also ends here as true; registrableDomain has already answered for an empty
    // host before it asks.
    return true;
}
#pragma GCC diagnostic pop

// The Public Suffix List built into libpsl (Debian's copy of the list, never fetched); the list installed with the
// publicsuffix package when the library was built without one. Read-only after the first use.
const psl_ctx_t* publicSuffixList() {
    // A function-local static is initialised once, even when several threads arrive together. The
    // pointer is not released, so it stays valid for the whole process. If neither source yields a
    // list, the null result is kept as well and registrableDomain uses its own short suffix table
    // from then on.
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* builtin = psl_builtin();
        return builtin != nullptr ? builtin : psl_latest(nullptr);
    }();
    return list;
}

// A missing port is written as 0, so the id built from it keeps the same number of fields for
// every flow.
std::string portText(const std::optional<std::int64_t>& port) {
    return std::to_string(port.value_or(0));
}

} // namespace

// Verdict

bool ConnectionVerdict::isBlocked() const {
    // There is no default branch, so a compiler that checks enum switches can point out a new case
    // that was not sorted into either group. A connection still waiting for the user's decision
    // counts as not blocked.
    switch (kind) {
    case Case::denied:
    case Case::silentDenied:
    case Case::lockdownBlocked:
    case Case::signatureMismatchBlocked:
        return true;
    case Case::allowed:
    case Case::pendingPrompt:
    case Case::silentAllowed:
        return false;
    }
    return false;
}

// Just the two kinds that carry a payload can name a rule. For the others the answer is none, even
// if ruleID was filled in by hand, and an allowed or denied verdict may have no rule either.
std::optional<JelkUUID> ConnectionVerdict::matchedRuleID() const {
    return kind == Case::allowed || kind == Case::denied ? ruleID : std::nullopt;
}

std::string ConnectionVerdict::localizedBadge(JelkLanguage language) const {
    switch (kind) {
    case Case::allowed:
        return jelkText("Allowed", "İzinli", language);
    case Case::denied:
        return jelkText("Blocked", "Engelli", language);
    case Case::pendingPrompt:
        return jelkText("Awaiting Decision", "Onay Bekliyor", language);
    case Case::silentAllowed:
        return jelkText("Silent Allow", "Sessiz İzin", language);
    case Case::silentDenied:
        return jelkText("Silent Deny", "Sessiz Engel", language);
    case Case::lockdownBlocked:
        return jelkText("Lockdown", "Tam Kilit", language);
    case Case::signatureMismatchBlocked:
        return jelkText("Tampered Sig!", "İmza Uyuşmaz!", language);
    }
    return {};
}

// Equal verdicts must give equal hashes, so this has to stay in step with the comparison of
// verdicts. The rule and reason are mixed in for allowed and denied alone; leaving them out for
// the other kinds can cost at most extra collisions.
std::size_t std::hash<ConnectionVerdict>::operator()(const ConnectionVerdict& verdict) const noexcept {
    // The shifted seed makes the result depend on the order of the values, so the steps below
    // cannot be swapped without changing the hash.
    const auto combine = [](std::size_t seed, std::size_t value) {
        return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    };
    std::size_t seed = static_cast<std::size_t>(verdict.kind);
    if (verdict.kind == ConnectionVerdict::Case::allowed || verdict.kind == ConnectionVerdict::Case::denied) {
        seed = combine(seed, verdict.ruleID.has_value() ? 1 : 0);
        if (verdict.ruleID) {
            seed = combine(seed, std::hash<JelkUUID>{}(*verdict.ruleID));
        }
        seed = combine(seed, std::hash<std::string>{}(verdict.reason));
    }
    return seed;
}

// Connection

BrixConnectionFlow BrixConnectionFlow::make(BrixConnectionFlow fields) {
    // An id that was given is kept. Otherwise the id is built from the connection's own data, so
    // the same connection gets the same id each time it is seen: pid 42, TCP, outbound, remote
    // port 443 and no local port give "42|tcp|outbound|", the remote IP, then ":443|0". The
    // process name is not part of it.
    if (fields.id.empty()) {
        fields.id = std::to_string(fields.pid) + "|" + rawValue(fields.transportProtocol) + "|" +
                    rawValue(fields.direction) + "|" + fields.remoteIP + ":" + portText(fields.remotePort) + "|" +
                    portText(fields.localPort);
    }
    if (fields.displayName.empty()) {
        fields.displayName = fields.processName;
    }
    if (fields.remoteHostname.empty()) {
        fields.remoteHostname = fields.remoteIP;
    }
    return fields;
}

std::string BrixConnectionFlow::effectiveRemoteHost() const {
    // The fallback is repeated here because a flow decoded from JSON is stored as read, without
    // passing through make, and can still have an empty hostname.
    return remoteHostname.empty() ? remoteIP : remoteHostname;
}

std::string BrixConnectionFlow::remoteEndpointDisplay() const {
    const std::string host = effectiveRemoteHost();
    if (!remotePort) {
        return host;
    }
    // A colon in the host marks an IPv6 literal. The brackets keep its colons apart from the one
    // before the port: "::1" with port 443 becomes "[::1]:443". Without a port the literal was
    // already returned bare above.
    if (host.find(':') != std::string::npos) {
        return "[" + host + "]:" + std::to_string(*remotePort);
    }
    return host + ":" + std::to_string(*remotePort);
}

bool BrixConnectionFlow::isAcceptedConnection() const {
    // A listening socket is also inbound but has no peer yet, so it is taken out; what remains are
    // connections that a remote side opened.
    return direction == BrixRuleDirection::inbound && !isListeningPort();
}

std::string BrixConnectionFlow::promptGroupKey() const {
    // The bundle identifier names the owner, with the process name as fallback, in lower case so
    // that spelling does not split a group. Port, protocol and pid stay out of the key: for one
    // application, outbound flows to api.example.com on 443 and cdn.example.com on 80 both end in
    // "|outbound|example.com" and share a key.
    const std::string owner = jelkLowercased(bundleIdentifier.empty() ? processName : bundleIdentifier);
    return owner + "|" + rawValue(direction) + "|" + registrableDomain(effectiveRemoteHost());
}

std::string BrixConnectionFlow::registrableDomain(std::string_view host) {
    // Trimming and lower case come first because every later comparison, including the lookup in
    // the suffix list, works on lower-case names.
    const std::string h = jelkLowercased(jelkTrimmed(host));
    if (h.empty()) {
        return "*";
    }
    // IP literals have no domain labels and stay whole. This must come before the split into
    // labels, since the fallback at the end would otherwise reduce an IPv4 address to its last two
    // numbers and group unrelated hosts.
    if (h.find(':') != std::string::npos || isNumbersAndDots(h)) {
        return h;
    }
    // The labels are views into h, so h must not change while they are in use.
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    // The bound includes h.size() because a name ending in a full stop leaves start exactly there;
    // the search then finds nothing and the loop ends through the break.
    while (start <= h.size()) {
        const auto dot = h.find('.', start);
        const auto end = dot == std::string::npos ? h.size() : dot;
        if (end > start) {
            labels.emplace_back(h.data() + start, end - start);
        }
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    // A single label such as "localhost" has no registrable part and is returned as the trimmed,
    // lower-case host. Past this point there are at least two labels, which the indexing from the
    // end further down relies on.
    if (labels.size() < 2) {
        return h;
    }
    // Joining the labels again gives the suffix list a name without a trailing or doubled full
    // stop.
    std::string joined;
    for (const auto label : labels) {
        if (!joined.empty()) {
            joined.push_back('.');
        }
        joined.append(label);
    }

    // The registrable domain is the public suffix plus one label. A host that is itself a public suffix (co.uk,
    // github.io) has none and stays whole, so a rule for it never widens beyond what the user saw.
    if (const psl_ctx_t* list = publicSuffixList()) {
        // The result points into joined itself, or is null when there is no registrable domain, so
        // it is copied into a string before joined goes away. "a.b.example.co.uk" gives
        // "example.co.uk"; "co.uk" gives null and comes back unchanged.
        const char* registrable = psl_registrable_domain(list, joined.c_str());
        return registrable != nullptr ? std::string(registrable) : joined;
    }

    // Without any suffix list: the last two labels, or three under a few well-known two-level suffixes.
    static constexpr std::string_view twoLevelSuffixes[] = {"co.uk",  "com.tr", "org.tr", "gov.tr",
                                                            "com.au", "co.jp",  "com.br"};
    const std::size_t n = labels.size();
    const std::string last2 = std::string(labels[n - 2]) + "." + std::string(labels[n - 1]);
    for (const auto suffix : twoLevelSuffixes) {
        // The length test guards labels[n - 3] and lets a bare suffix through to the last return.
        // "a.b.co.uk" has four labels and gives "b.co.uk", "co.uk" has two and stays "co.uk", and
        // "a.example.com" matches no suffix and gives "example.com".
        if (last2 == suffix && n > 2) {
            return std::string(labels[n - 3]) + "." + last2;
        }
    }
    return last2;
}

// Prompts

PendingConnectionPrompt PendingConnectionPrompt::make(JelkUUID id, BrixConnectionFlow flow,
                                                      std::int64_t batchedFlowCount, jelk::TimePoint createdAt,
                                                      bool isSimulated) {
    // The key is computed while the flow is still whole, because the next line moves the flow into
    // the prompt.
    std::string key = flow.promptGroupKey();
    return {id, std::move(key), std::move(flow), batchedFlowCount, createdAt, isSimulated};
}

std::string rawValue(PromptScopeChoice value) {
    return scopeTable.rawValue(value);
}

template <> std::optional<PromptScopeChoice> fromRawValue<PromptScopeChoice>(std::string_view text) {
    return scopeTable.fromRawValue(text);
}

template <> std::span<const PromptScopeChoice> allCases<PromptScopeChoice>() {
    return scopeTable.allCases();
}

std::string localizedTitle(PromptScopeChoice value, JelkLanguage language) {
    switch (value) {
    case PromptScopeChoice::anyServer:
        return jelkText("Any Server", "Tüm Sunucular", language);
    case PromptScopeChoice::domainSuffix:
        return jelkText("This Domain", "Bu Alan Adı", language);
    case PromptScopeChoice::exactHost:
        return jelkText("Exact Host", "Tam Adres", language);
    case PromptScopeChoice::exactHostAndPort:
        return jelkText("Host + Port", "Adres + Port", language);
    }
    return {};
}

// Kernel enforcement

// The connection's value of the same name: audit lines read alike whichever wrote them.
std::string rawValue(BrixKernelTableState value) {
    return rawValue(flowKernelEnforcement(value));
}

BrixFlowKernelEnforcement flowKernelEnforcement(BrixKernelTableState state) {
    // Each state maps to the value of the same name. The flow values notInAnchor and
    // droppedByKernel do not come from here, as they have no counterpart in the state of the
    // table. A state outside the enum ends as unknown, like unknown itself.
    switch (state) {
    case BrixKernelTableState::enforced:
        return BrixFlowKernelEnforcement::enforced;
    case BrixKernelTableState::notApplied:
        return BrixFlowKernelEnforcement::notApplied;
    case BrixKernelTableState::outdated:
        return BrixFlowKernelEnforcement::outdated;
    case BrixKernelTableState::altered:
        return BrixFlowKernelEnforcement::altered;
    case BrixKernelTableState::unknown:
        break;
    }
    return BrixFlowKernelEnforcement::unknown;
}

std::string rawValue(BrixFlowKernelEnforcement value) {
    return flowKernelEnforcementTable.rawValue(value);
}

template <> std::optional<BrixFlowKernelEnforcement> fromRawValue<BrixFlowKernelEnforcement>(std::string_view text) {
    return flowKernelEnforcementTable.fromRawValue(text);
}

void to_json(json& j, BrixFlowKernelEnforcement value) {
    j = rawValue(value);
}

void from_json(const json& j, BrixFlowKernelEnforcement& value) {
    BrixCoding::decodeRawValue(j, value, "BrixFlowKernelEnforcement");
}

BrixKernelTableState kernelTableState(const PFAnchorStatus& status) {
    // The order of these tests matters. If the kernel's state was not read, the remaining fields
    // prove nothing, so unknown has to be decided first.
    if (status.kernelStateRead != PFKernelStateRead::seen) {
        return BrixKernelTableState::unknown;
    }
    // With the packet filter switched off no rule has effect, so matching rulesets must not be
    // reported as enforced.
    if (!status.isPFEnabled) {
        return BrixKernelTableState::notApplied;
    }
    // Rules in the kernel that differ from the anchor are reported before the rulesets are
    // compared, so a foreign change is not mistaken for a merely old ruleset.
    if (!status.loadedRulesMatchAnchor) {
        return BrixKernelTableState::altered;
    }
    // Here the filter is on and the loaded rules agree with the anchor. If the generated ruleset
    // has since become different from the loaded one, the kernel still runs the earlier rules and
    // the answer is outdated.
    return status.loadedRuleset == status.generatedRuleset ? BrixKernelTableState::enforced
                                                           : BrixKernelTableState::outdated;
}

// Audit

std::string FirewallAuditEvent::matchedRuleNameFor(const ConnectionVerdict& verdict) {
    // For allowed and denied the verdict's reason serves as the rule name. The other kinds get a
    // fixed English text, which unlike the badge does not follow the user's language.
    switch (verdict.kind) {
    case ConnectionVerdict::Case::allowed:
    case ConnectionVerdict::Case::denied:
        return verdict.reason;
    case ConnectionVerdict::Case::pendingPrompt:
        return "Awaiting User Decision";
    case ConnectionVerdict::Case::silentAllowed:
        return "Silent Allow";
    case ConnectionVerdict::Case::silentDenied:
        return "Silent Deny Default";
    case ConnectionVerdict::Case::lockdownBlocked:
        return "Lockdown Mode";
    case ConnectionVerdict::Case::signatureMismatchBlocked:
        return "Signature Tamper Guard";
    }
    return {};
}

// JSON

void to_json(json& j, const ConnectionVerdict& value) {
    // The payload starts as an object because a default JSON value is null, and a case without
    // payload has to be written as an empty object: {"silentDenied":{}}. An allowed verdict gives
    // {"allowed":{"reason":...}}, with ruleID added if there is one.
    json payload = json::object();
    if (value.kind == ConnectionVerdict::Case::allowed || value.kind == ConnectionVerdict::Case::denied) {
        if (value.ruleID) {
            payload["ruleID"] = value.ruleID->uuidString();
        }
        payload["reason"] = value.reason;
    }
    j = json::object();
    j[std::string(verdictCaseNames[static_cast<std::size_t>(value.kind)])] = std::move(payload);
}

void from_json(const json& j, ConnectionVerdict& value) {
    using namespace BrixCoding;
    const auto& n = verdictCaseNames;
    // The returned index is the position in this list, which is also the value of the case, so the
    // names must be passed in array order.
    const std::size_t index = decodeCaseKey(j, {n[0], n[1], n[2], n[3], n[4], n[5], n[6]}, "ConnectionVerdict");
    const auto kind = static_cast<ConnectionVerdict::Case>(index);
    // For the five kinds without payload the object under the key is not looked into.
    if (kind != ConnectionVerdict::Case::allowed && kind != ConnectionVerdict::Case::denied) {
        value = ConnectionVerdict{kind, std::nullopt, {}};
        return;
    }
    const json& payload = j.find(n[index]).value();
    // Reading into a local value leaves the caller's verdict untouched when a member is missing or
    // malformed.
    ConnectionVerdict read{kind, std::nullopt, {}};
    try {
        decodeOptional(payload, "ruleID", read.ruleID);
        decodeRequired(payload, "reason", read.reason);
    } catch (const BrixDecodingError& error) {
        // The error is passed on with the case name added to its path, so it points to the member
        // inside the case, such as reason under denied.
        throw error.under(n[index]);
    }
    value = std::move(read);
}

void to_json(json& j, const BrixConnectionFlow& flow) {
    j = json::object();
    j["id"] = flow.id;
    j["pid"] = flow.pid;
    j["processName"] = flow.processName;
    j["displayName"] = flow.displayName;
    j["executablePath"] = flow.executablePath;
    j["bundleIdentifier"] = flow.bundleIdentifier;
    j["signature"] = flow.signature;
    j["transportProtocol"] = flow.transportProtocol;
    j["direction"] = flow.direction;
    j["localAddress"] = flow.localAddress;
    // Absent ports and an absent threat category leave their key out instead of writing null,
    // which matches the optional reads in from_json.
    if (flow.localPort) {
        j["localPort"] = *flow.localPort;
    }
    j["remoteIP"] = flow.remoteIP;
    j["remoteHostname"] = flow.remoteHostname;
    if (flow.remotePort) {
        j["remotePort"] = *flow.remotePort;
    }
    j["socketState"] = flow.socketState;
    j["serviceLabel"] = flow.serviceLabel;
    j["geoEstimate"] = flow.geoEstimate;
    if (flow.threatCategory) {
        j["threatCategory"] = *flow.threatCategory;
    }
    j["verdict"] = flow.verdict;
    j["bytesInPerSecond"] = flow.bytesInPerSecond;
    j["bytesOutPerSecond"] = flow.bytesOutPerSecond;
    j["firstSeenAt"] = BrixCoding::encodeDate(flow.firstSeenAt);
    j["lastSeenAt"] = BrixCoding::encodeDate(flow.lastSeenAt);
}

void from_json(const json& j, BrixConnectionFlow& flow) {
    using namespace BrixCoding;
    requireObject(j, "BrixConnectionFlow");
    // The caller's flow is replaced at the end, after every member has been read, so a failure
    // leaves it as it was. The values are stored as they stand: an empty displayName stays empty
    // here, whereas make would fill it.
    BrixConnectionFlow read;
    decodeRequired(j, "id", read.id);
    decodeRequired(j, "pid", read.pid);
    decodeRequired(j, "processName", read.processName);
    decodeRequired(j, "displayName", read.displayName);
    decodeRequired(j, "executablePath", read.executablePath);
    decodeRequired(j, "bundleIdentifier", read.bundleIdentifier);
    decodeRequired(j, "signature", read.signature);
    decodeRequired(j, "transportProtocol", read.transportProtocol);
    decodeRequired(j, "direction", read.direction);
    decodeRequired(j, "localAddress", read.localAddress);
    decodeOptional(j, "localPort", read.localPort);
    decodeRequired(j, "remoteIP", read.remoteIP);
    decodeRequired(j, "remoteHostname", read.remoteHostname);
    decodeOptional(j, "remotePort", read.remotePort);
    decodeRequired(j, "socketState", read.socketState);
    decodeRequired(j, "serviceLabel", read.serviceLabel);
    decodeRequired(j, "geoEstimate", read.geoEstimate);
    decodeOptional(j, "threatCategory", read.threatCategory);
    decodeRequired(j, "verdict", read.verdict);
    decodeRequired(j, "bytesInPerSecond", read.bytesInPerSecond);
    decodeRequired(j, "bytesOutPerSecond", read.bytesOutPerSecond);
    decodeRequired(j, "firstSeenAt", read.firstSeenAt);
    decodeRequired(j, "lastSeenAt", read.lastSeenAt);
    flow = std::move(read);
}

void to_json(json& j, const FirewallAuditEvent& event) {
    // The members and the conditions for leaving one out must agree with appendAuditEventLine. A
    // new member has to be added to both writers and to both readers.
    j = json::object();
    j["id"] = event.id.uuidString();
    j["timestamp"] = BrixCoding::encodeDate(event.timestamp);
    j["processName"] = event.processName;
    j["bundleIdentifier"] = event.bundleIdentifier;
    j["signingIdentifier"] = event.signingIdentifier;
    j["signatureStatus"] = event.signatureStatus;
    // The path is a plain string, so empty plays the part of absent; from_json turns a missing key
    // back into an empty string.
    if (!event.executablePath.empty()) {
        j["executablePath"] = event.executablePath;
    }
    j["remoteEndpoint"] = event.remoteEndpoint;
    if (event.remotePort) {
        j["remotePort"] = *event.remotePort;
    }
    j["transportProtocol"] = event.transportProtocol;
    j["direction"] = event.direction;
    j["verdict"] = event.verdict;
    j["matchedRuleName"] = event.matchedRuleName;
    j["regionCode"] = event.regionCode;
    j["providerLabel"] = event.providerLabel;
    if (event.threatCategory) {
        j["threatCategory"] = *event.threatCategory;
    }
    if (event.kernelEnforcement) {
        j["kernelEnforcement"] = *event.kernelEnforcement;
    }
}

void appendAuditEventLine(std::string& out, const FirewallAuditEvent& event) {
    // The members in the sorted order of the JSON form, without spaces, as its compact dump writes them.
    using BrixCoding::appendJSONString;
    // Writes a member's name and returns the output, so that the value can be appended directly
    // behind it. Whether a comma is needed is told from the last character: after an opening brace
    // comes the first member. This reads out.back(), so the brace below must be written before the
    // first call.
    const auto member = [&out](std::string_view name) -> std::string& {
        out += out.back() == '{' ? "\"" : ",\"";
        out += name;
        out += "\":";
        return out;
    };
    out += '{';
    appendJSONString(member("bundleIdentifier"), event.bundleIdentifier);
    appendJSONString(member("direction"), rawValue(event.direction));
    if (!event.executablePath.empty()) {
        appendJSONString(member("executablePath"), event.executablePath);
    }
    appendJSONString(member("id"), event.id.uuidString());
    if (event.kernelEnforcement) {
        appendJSONString(member("kernelEnforcement"), rawValue(*event.kernelEnforcement));
    }
    appendJSONString(member("matchedRuleName"), event.matchedRuleName);
    appendJSONString(member("processName"), event.processName);
    appendJSONString(member("providerLabel"), event.providerLabel);
    appendJSONString(member("regionCode"), event.regionCode);
    appendJSONString(member("remoteEndpoint"), event.remoteEndpoint);
    if (event.remotePort) {
        BrixCoding::appendJSONInteger(member("remotePort"), *event.remotePort);
    }
    appendJSONString(member("signatureStatus"), rawValue(event.signatureStatus));
    appendJSONString(member("signingIdentifier"), event.signingIdentifier);
    if (event.threatCategory) {
        appendJSONString(member("threatCategory"), rawValue(*event.threatCategory));
    }
    appendJSONString(member("timestamp"), jelkISO8601String(event.timestamp));
    appendJSONString(member("transportProtocol"), rawValue(event.transportProtocol));
    // The added brace opens the verdict object and the case name follows as its key, then ":{"
    // opens the payload. A silentDenied event therefore ends in "verdict":{"silentDenied":{}}}.
    appendJSONString(member("verdict") += '{', verdictCaseNames[static_cast<std::size_t>(event.verdict.kind)]);
    out += ":{";
    if (event.verdict.kind == ConnectionVerdict::Case::allowed ||
        event.verdict.kind == ConnectionVerdict::Case::denied) {
        // The reason comes before ruleID to keep the keys sorted, and the reader relies on finding
        // it directly after the brace.
        out += "\"reason\":";
        appendJSONString(out, event.verdict.reason);
        if (event.verdict.ruleID) {
            out += ",\"ruleID\":";
            appendJSONString(out, event.verdict.ruleID->uuidString());
        }
    }
    // Closes the payload, the verdict and the event, in that order. No line break is added, so
    // separating the lines is up to the caller.
    out += "}}}";
}

namespace {

// Reads a line member by member against the compact writer's layout; every step fails (none, false) at the first
// byte that differs from it.
class AuditLineCursor {
public:
    // The cursor and the texts it returns are views into the line, which must outlive them.
    explicit AuditLineCursor(std::string_view line) : at_(line.data()), end_(line.data() + line.size()) {}

    bool atEnd() const { return at_ == end_; }

    // `literal` is next: it is passed over.
    bool skip(std::string_view literal) {
        // The remaining length is checked first so that memcmp does not read past the end. On a
        // mismatch the position stays where it was, which lets the caller probe for an optional
        // member and go on if it is absent.
        if (static_cast<std::size_t>(end_ - at_) < literal.size() ||
            std::memcmp(at_, literal.data(), literal.size()) != 0) {
            return false;
        }
        at_ += literal.size();
        return true;
    }

    // A string without escapes or control bytes, valid UTF-8: its text without the quotes.
    std::optional<std::string_view> text() {
        if (at_ == end_ || *at_ != '"') {
            return std::nullopt;
        }
        const char* const start = at_ + 1;
        const char* end = start;
        bool wide = false;
        for (; end < end_ && *end != '"'; ++end) {
            const auto c = static_cast<unsigned char>(*end);
            // A text with an escape could not be returned as a view of the line, since it would
            // first have to be decoded. A line holding one is refused here even if it is valid
            // JSON.
            if (c < 0x20 || c == '\\') {
                return std::nullopt;
            }
            // Remembers whether a non-ASCII byte was seen, so that the UTF-8 check is skipped for
            // plain ASCII text.
            wide |= c >= 0x80;
        }
        if (end == end_) {
            return std::nullopt;
        }
        const std::string_view value(start, static_cast<std::size_t>(end - start));
        if (wide && !jelkIsValidUTF8(value)) {
            return std::nullopt;
        }
        at_ = end + 1;
        return value;
    }

    // A non-negative integer as the writer writes a port: no sign, no leading zero, no fraction or exponent, and
    // few enough digits that it fits whatever they are.
    std::optional<std::int64_t> integer() {
        const char* digit = at_;
        std::int64_t value = 0;
        // Eighteen digits give at most 999999999999999999, which is below the 64-bit limit of
        // about 9.2 times 10 to the 18th, so value cannot overflow.
        while (digit < end_ && *digit >= '0' && *digit <= '9' && digit - at_ < 18) {
            value = value * 10 + (*digit - '0');
            ++digit;
        }
        // False when the loop stopped at the eighteen-digit limit with another digit waiting; the
        // number is then refused instead of being cut. "0" is accepted, "07" is not, and "80.5"
        // gives 80 and fails at the caller's next literal.
        const bool bounded = digit == end_ || *digit < '0' || *digit > '9';
        if (digit == at_ || !bounded || (*at_ == '0' && digit - at_ > 1)) {
            return std::nullopt;
        }
        at_ = digit;
        return value;
    }

private:
    const char* at_;
    const char* end_;
};

} // namespace

std::optional<FirewallAuditEvent> readWrittenAuditEventLine(std::string_view line) {
    AuditLineCursor c(line);
    FirewallAuditEvent event;
    // Each opening holds the comma, the name and the colon as written, so one comparison checks
    // both the member's place and the layout. The text is copied into the event, which therefore
    // does not depend on the line afterwards.
    const auto text = [&c](std::string_view opening, std::string& out) {
        if (!c.skip(opening)) {
            return false;
        }
        const auto value = c.text();
        if (value) {
            out.assign(*value);
        }
        return value.has_value();
    };
    const auto raw = [&c]<typename T>(std::string_view opening, T& out) {
        if (!c.skip(opening)) {
            return false;
        }
        const auto value = c.text();
        const auto parsed = value ? fromRawValue<T>(*value) : std::nullopt;
        if (parsed) {
            out = *parsed;
        }
        return parsed.has_value();
    };
    // A member the writer leaves out when it has no value: absent is fine, present must be a raw value.
    const auto optionalRaw = [&c, &raw]<typename T>(std::string_view opening, std::optional<T>& out) {
        if (!c.skip(opening)) {
            return true;
        }
        // The opening was passed without its colon, so the colon can serve as the opening for raw,
        // which then reads the value. From here on a failure is real and no longer means that the
        // member is absent.
        T value{};
        if (!raw(":", value)) {
            return false;
        }
        out = value;
        return true;
    };
    const auto uuid = [&c](std::optional<JelkUUID>& out) {
        const auto value = c.text();
        out = value ? JelkUUID::fromString(*value) : std::nullopt;
        return out.has_value();
    };
    // From here the steps follow the member order of appendAuditEventLine. Each condition moves
    // the cursor, and || runs them from left to right, so they cannot be reordered. None as the
    // result means that the line does not have this exact layout, not that it is broken JSON.
    if (!text("{\"bundleIdentifier\":", event.bundleIdentifier) || !raw(",\"direction\":", event.direction)) {
        return std::nullopt;
    }
    if (c.skip(",\"executablePath\":")) {
        const auto value = c.text();
        if (!value) {
            return std::nullopt;
        }
        event.executablePath.assign(*value);
    }
    std::optional<JelkUUID> id;
    if (!c.skip(",\"id\":") || !uuid(id) || !optionalRaw(",\"kernelEnforcement\"", event.kernelEnforcement) ||
        !text(",\"matchedRuleName\":", event.matchedRuleName) || !text(",\"processName\":", event.processName) ||
        !text(",\"providerLabel\":", event.providerLabel) || !text(",\"regionCode\":", event.regionCode) ||
        !text(",\"remoteEndpoint\":", event.remoteEndpoint)) {
        return std::nullopt;
    }
    event.id = *id;
    if (c.skip(",\"remotePort\":")) {
        event.remotePort = c.integer();
        if (!event.remotePort) {
            return std::nullopt;
        }
    }
    if (!raw(",\"signatureStatus\":", event.signatureStatus) ||
        !text(",\"signingIdentifier\":", event.signingIdentifier)) {
        return std::nullopt;
    }
    if (!optionalRaw(",\"threatCategory\"", event.threatCategory) || !c.skip(",\"timestamp\":")) {
        return std::nullopt;
    }
    const auto timestamp = c.text();
    const auto date = timestamp ? jelkParseISO8601(*timestamp, false) : std::nullopt;
    if (!date || !raw(",\"transportProtocol\":", event.transportProtocol) || !c.skip(",\"verdict\":{")) {
        return std::nullopt;
    }
    event.timestamp = *date;
    const auto caseName = c.text();
    // A missing text and an unknown name both give the end position, so a single test below covers
    // them.
    const auto found = caseName ? std::find(std::begin(verdictCaseNames), std::end(verdictCaseNames), *caseName)
                                : std::end(verdictCaseNames);
    if (found == std::end(verdictCaseNames) || !c.skip(":{")) {
        return std::nullopt;
    }
    event.verdict.kind = static_cast<ConnectionVerdict::Case>(found - std::begin(verdictCaseNames));
    if (event.verdict.kind == ConnectionVerdict::Case::allowed ||
        event.verdict.kind == ConnectionVerdict::Case::denied) {
        // The reason is required, while ruleID may be absent; if its key is there, it must hold a
        // readable UUID.
        if (!text("\"reason\":", event.verdict.reason) || (c.skip(",\"ruleID\":") && !uuid(event.verdict.ruleID))) {
            return std::nullopt;
        }
    }
    // Nothing may follow the closing braces, so a line break left at the end of the line makes the
    // read fail.
    if (!c.skip("}}}") || !c.atEnd()) {
        return std::nullopt;
    }
    return event;
}

void from_json(const json& j, FirewallAuditEvent& event) {
    using namespace BrixCoding;
    requireObject(j, "FirewallAuditEvent");
    FirewallAuditEvent read;
    decodeRequired(j, "id", read.id);
    decodeRequired(j, "timestamp", read.timestamp);
    decodeRequired(j, "processName", read.processName);
    decodeRequired(j, "bundleIdentifier", read.bundleIdentifier);
    decodeRequired(j, "signingIdentifier", read.signingIdentifier);
    decodeRequired(j, "signatureStatus", read.signatureStatus);
    // The field itself is a plain string, so the optional read goes through a temporary and a
    // missing path becomes empty, the form in which the writers leave it out.
    std::optional<std::string> executablePath;
    decodeOptional(j, "executablePath", executablePath);
    read.executablePath = executablePath.value_or(std::string());
    decodeRequired(j, "remoteEndpoint", read.remoteEndpoint);
    decodeOptional(j, "remotePort", read.remotePort);
    decodeRequired(j, "transportProtocol", read.transportProtocol);
    decodeRequired(j, "direction", read.direction);
    decodeRequired(j, "verdict", read.verdict);
    decodeRequired(j, "matchedRuleName", read.matchedRuleName);
    decodeRequired(j, "regionCode", read.regionCode);
    decodeRequired(j, "providerLabel", read.providerLabel);
    decodeOptional(j, "threatCategory", read.threatCategory);
    decodeOptional(j, "kernelEnforcement", read.kernelEnforcement);
    event = std::move(read);
}
