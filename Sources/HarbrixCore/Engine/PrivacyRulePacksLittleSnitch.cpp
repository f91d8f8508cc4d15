// Import and export of Little Snitch rule groups (".lsrules" JSON documents).
//
// Groups of tens of thousands of rules are common (published block lists), so the import reads the document in
// one pass straight into the rules; anything out of the ordinary goes through the JSON library's tree instead,
// which decides every message.

#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "HarbrixCore/Models/ModelFastReading.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

// One rule object as read: views into the document being read, valid while it is. Lists that the format allows as
// a single string are already widened to their comma-separated parts.
struct LSRuleEntry {
    std::string_view action;
    std::optional<std::string_view> process;
    std::optional<std::string_view> direction;
    std::optional<std::string_view> protocol;
    std::optional<std::string_view> ports;
    std::vector<std::string_view> remoteDomains;
    std::vector<std::string_view> remoteHosts;
    std::vector<std::string_view> remoteAddresses;
    std::optional<std::string_view> remote;
    std::optional<std::string_view> notes;
    bool disabled = false;

    // Empty again, keeping the lists' room for the next rule object.
    void clear() {
        action = {};
        process = direction = protocol = ports = remote = notes = std::nullopt;
        remoteDomains.clear();
        remoteHosts.clear();
        remoteAddresses.clear();
        disabled = false;
    }
};

// The group-wide short forms of published block lists: every entry is denied for every process.
struct LSDeniedLists {
    std::vector<std::string_view> domains;
    std::vector<std::string_view> hosts;
    std::vector<std::string_view> addresses;

    std::size_t size() const { return domains.size() + hosts.size() + addresses.size(); }
};

// What every rule of the group shares.
struct LSGroup {
    // The start of every rule's name: the group's "name", or a stand-in when it has none.
    std::string name;
    std::optional<std::string> deniedRemoteNotes;

    void setName(const std::optional<std::string_view>& groupName) {
        name = groupName && !groupName->empty() ? std::string(*groupName) : std::string("Imported .lsrules");
    }
};

// The blocks CIDRAndGeoEngine::isPrivateOrLinkLocal tests, in its order (loopback aside).
constexpr std::array<const char*, 7> localNetworkBlocks{
    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "100.64.0.0/10", "fc00::/7", "fe80::/10"};

constexpr std::string_view defaultNotes = "Imported from Little Snitch .lsrules";
constexpr std::string_view remotePlaceholder = "%REMOTE%";

// A list written as one string, as published groups do: the parts between commas, trimmed, empty ones dropped.
void appendCommaSeparated(std::string_view text, std::vector<std::string_view>& items) {
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = jelkTrimmedView(text.substr(0, comma));
        if (!item.empty()) {
            items.push_back(item);
        }
        if (comma == std::string_view::npos) {
            return;
        }
        text.remove_prefix(comma + 1);
    }
}

// Mapping

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::string_view digits = text;
    std::string signedText;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
    } else if (digits.front() == '-') {
        signedText = "-";
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    signedText += digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) {
        return std::nullopt;
    }
    return value;
}

BrixPortScope parseLSPort(const std::optional<std::string_view>& ports) {
    if (!ports) {
        return BrixPortScope::anyPort();
    }
    const std::string_view text = jelkTrimmedView(*ports);
    if (text.empty() || text == "any") {
        return BrixPortScope::anyPort();
    }
    if (const auto port = decimalInteger(text)) {
        return BrixPortScope::exact(*port);
    }
    std::vector<std::string_view> pieces;
    std::string_view rest = text;
    while (true) {
        const std::size_t hyphen = rest.find('-');
        const std::string_view piece = rest.substr(0, hyphen);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (hyphen == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(hyphen + 1);
    }
    if (pieces.size() == 2) {
        const auto first = decimalInteger(pieces[0]);
        const auto second = decimalInteger(pieces[1]);
        if (first && second) {
            return BrixPortScope::range(*first, *second);
        }
    }
    return BrixPortScope::anyPort();
}

BrixRuleAction parseAction(std::string_view action) {
    return jelkLowercased(action) == "allow" ? BrixRuleAction::allow : BrixRuleAction::deny;
}

BrixRuleDirection parseDirection(const std::optional<std::string_view>& direction) {
    if (!direction) {
        return BrixRuleDirection::outbound;
    }
    const std::string word = jelkLowercased(*direction);
    if (word == "incoming" || word == "inbound") {
        return BrixRuleDirection::inbound;
    }
    if (word == "both" || word == "any") {
        return BrixRuleDirection::both;
    }
    return BrixRuleDirection::outbound;
}

BrixTransportProtocol parseProtocol(const std::optional<std::string_view>& protocol) {
    if (!protocol) {
        return BrixTransportProtocol::any;
    }
    const std::string word = jelkLowercased(*protocol);
    if (word == "tcp") {
        return BrixTransportProtocol::tcp;
    }
    if (word == "udp") {
        return BrixTransportProtocol::udp;
    }
    return BrixTransportProtocol::any;
}

// The last component of an absolute path, ignoring trailing slashes; "/" for a path of slashes only.
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return "/";
    }
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

struct ProcessIdentity {
    std::string pattern = "*";
    std::optional<std::string> executablePath;
};

ProcessIdentity parseProcess(const std::optional<std::string_view>& process) {
    ProcessIdentity identity;
    if (!process || process->empty() || *process == "any") {
        return identity;
    }
    if (process->front() == '/') {
        identity.executablePath = std::string(*process);
        identity.pattern = lastPathComponent(*process);
        return identity;
    }
    identity.pattern = std::string(*process);
    return identity;
}

// An address or block in the kernel's form, so that text comparisons against live connections match; text that is
// neither comes back unchanged.
std::string canonicalAddress(std::string_view text) {
    return CIDRAndGeoEngine::canonicalAddress(text).value_or(std::string(text));
}

std::string canonicalBlock(std::string_view text) {
    return CIDRAndGeoEngine::canonicalBlock(text).value_or(std::string(text));
}

BrixEndpointScope addressTarget(std::string_view address) {
    return address.find('/') != std::string_view::npos ? BrixEndpointScope::cidr(canonicalBlock(address))
                                                       : BrixEndpointScope::exactHost(canonicalAddress(address));
}

// Hands each remote target of one rule object to `emit`, in the order domains, hosts, addresses; "remote" decides
// only when there are none of those.
template <typename Emit> void forEachTarget(const LSRuleEntry& entry, Emit&& emit) {
    bool any = false;
    for (const std::string_view domain : entry.remoteDomains) {
        if (!domain.empty()) {
            emit(BrixEndpointScope::domainSuffix(std::string(domain)));
            any = true;
        }
    }
    for (const std::string_view host : entry.remoteHosts) {
        if (!host.empty()) {
            emit(BrixEndpointScope::exactHost(canonicalAddress(host)));
            any = true;
        }
    }
    for (const std::string_view address : entry.remoteAddresses) {
        if (!address.empty()) {
            emit(addressTarget(address));
            any = true;
        }
    }
    if (any) {
        return;
    }
    const std::string_view remote = entry.remote.value_or("");
    if (remote.empty() || remote == "any") {
        emit(BrixEndpointScope::anyHost());
    } else if (remote == "local-net") {
        // The local network is every private and link-local block the address engine's private test knows, not
        // only the most common one.
        for (const char* block : localNetworkBlocks) {
            emit(BrixEndpointScope::cidr(block));
        }
    } else if (remote.find('/') != std::string_view::npos) {
        emit(BrixEndpointScope::cidr(canonicalBlock(remote)));
    } else {
        emit(BrixEndpointScope::domainSuffix(std::string(remote)));
    }
}

struct RuleTemplate {
    BrixRuleAction action = BrixRuleAction::deny;
    BrixRuleDirection direction = BrixRuleDirection::outbound;
    BrixTransportProtocol transportProtocol = BrixTransportProtocol::any;
    BrixPortScope portScope;
    ProcessIdentity process;
    // A rule its author switched off stays off: an allow rule must not become live by being imported.
    bool isEnabled = true;
};

// Builds the rule in place at the end of `rules`; its identifier comes with the others, in assignFreshIDs.
void appendRule(std::vector<BrixRule>& rules, const LSGroup& group, const RuleTemplate& shape, BrixEndpointScope scope,
                std::string notes, jelk::TimePoint now) {
    BrixRule& rule = rules.emplace_back();
    const std::string target = scope.displayString();
    rule.name.reserve(group.name.size() + shape.process.pattern.size() + target.size() + 8);
    rule.name += group.name;
    rule.name += ": ";
    if (shape.process.pattern != "*") {
        rule.name += shape.process.pattern;
        rule.name += " \u2192 ";
    }
    rule.name += target;
    rule.isEnabled = shape.isEnabled;
    rule.priority = 75;
    rule.processPattern = shape.process.pattern;
    rule.executablePath = shape.process.executablePath;
    rule.requireValidSignature = false;
    rule.direction = shape.direction;
    rule.action = shape.action;
    rule.endpointScope = std::move(scope);
    rule.portScope = shape.portScope;
    rule.transportProtocol = shape.transportProtocol;
    rule.lifetime = BrixRuleLifetime::forever();
    rule.allowInLockdown = false;
    rule.hitCount = 0;
    rule.createdAt = now;
    rule.notes = std::move(notes);
}

// One rule per remote target of the rule object.
void appendEntryRules(std::vector<BrixRule>& rules, const LSGroup& group, const LSRuleEntry& entry,
                      jelk::TimePoint now) {
    RuleTemplate shape;
    shape.action = parseAction(entry.action);
    shape.direction = parseDirection(entry.direction);
    shape.transportProtocol = parseProtocol(entry.protocol);
    shape.portScope = parseLSPort(entry.ports);
    shape.process = parseProcess(entry.process);
    shape.isEnabled = !entry.disabled;
    const std::string_view notes = entry.notes.value_or(defaultNotes);
    forEachTarget(entry, [&](BrixEndpointScope target) {
        appendRule(rules, group, shape, std::move(target), std::string(notes), now);
    });
}

std::string replacingAll(std::string text, std::string_view placeholder, std::string_view replacement) {
    std::size_t position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
        text.replace(position, placeholder.size(), replacement);
        position += replacement.size();
    }
    return text;
}

// The denied-remote lists: deny every process going out to each entry, on any port and protocol. Their shared notes
// may name each entry through the placeholder "%REMOTE%".
void appendDeniedRules(std::vector<BrixRule>& rules, const LSGroup& group, const LSDeniedLists& denied,
                       jelk::TimePoint now) {
    const RuleTemplate shape;
    const auto add = [&](std::string_view remote, BrixEndpointScope target) {
        std::string notes = group.deniedRemoteNotes ? replacingAll(*group.deniedRemoteNotes, remotePlaceholder, remote)
                                                    : std::string(defaultNotes);
        appendRule(rules, group, shape, std::move(target), std::move(notes), now);
    };
    for (const std::string_view domain : denied.domains) {
        if (!domain.empty()) {
            add(domain, BrixEndpointScope::domainSuffix(std::string(domain)));
        }
    }
    for (const std::string_view host : denied.hosts) {
        if (!host.empty()) {
            add(host, BrixEndpointScope::exactHost(canonicalAddress(host)));
        }
    }
    for (const std::string_view address : denied.addresses) {
        if (!address.empty()) {
            add(address, addressTarget(address));
        }
    }
}

// Every imported rule is a new rule. The kernel's random source is read for a few hundred identifiers at a time:
// one read a rule costs a system call each, one read for all a buffer as large as a sixth of the rules.
void assignFreshIDs(std::vector<BrixRule>& rules) {
    constexpr std::size_t batch = 256;
    for (std::size_t start = 0; start < rules.size(); start += batch) {
        const std::vector<JelkUUID> ids = JelkUUID::random(std::min(batch, rules.size() - start));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            rules[start + i].id = ids[i];
        }
    }
}

// Reading through the JSON library's tree

std::string typeMismatch(std::string_view expected, const nlohmann::json& found) {
    return "Expected to decode " + std::string(expected) + " but found " + std::string(found.type_name()) + " instead.";
}

// An optional string: missing and null read as none, any other type fails.
std::optional<std::string_view> optionalString(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw BrixDecodingError(typeMismatch("String", *found), {std::string(key)});
    }
    return found->get_ref<const std::string&>();
}

// An optional list of strings: an array of strings, or a single string holding a comma-separated list.
void readStringList(const nlohmann::json& object, std::string_view key, std::vector<std::string_view>& items) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return;
    }
    if (found->is_string()) {
        appendCommaSeparated(found->get_ref<const std::string&>(), items);
        return;
    }
    if (!found->is_array()) {
        throw BrixDecodingError(typeMismatch("Array<String>", *found), {std::string(key)});
    }
    for (std::size_t index = 0; index < found->size(); ++index) {
        const nlohmann::json& item = (*found)[index];
        if (!item.is_string()) {
            throw BrixDecodingError(typeMismatch("String", item), {std::string(key), std::to_string(index)});
        }
        items.push_back(item.get_ref<const std::string&>());
    }
}

void readEntry(const nlohmann::json& object, LSRuleEntry& entry) {
    entry.clear();
    if (!object.is_object()) {
        throw BrixDecodingError(typeMismatch("Dictionary<String, Any>", object));
    }
    const auto action = object.find("action");
    if (action == object.end()) {
        throw BrixDecodingError("No value associated with key \"action\".", {"action"});
    }
    if (!action->is_string()) {
        throw BrixDecodingError(typeMismatch("String", *action), {"action"});
    }
    entry.action = action->get_ref<const std::string&>();
    entry.process = optionalString(object, "process");
    entry.direction = optionalString(object, "direction");
    entry.protocol = optionalString(object, "protocol");
    entry.ports = optionalString(object, "ports");
    // Published groups write these as one comma-separated string as often as a list.
    readStringList(object, "remote-domains", entry.remoteDomains);
    readStringList(object, "remote-hosts", entry.remoteHosts);
    readStringList(object, "remote-addresses", entry.remoteAddresses);
    entry.remote = optionalString(object, "remote");
    entry.notes = optionalString(object, "notes");
    if (const auto disabled = object.find("disabled"); disabled != object.end() && !disabled->is_null()) {
        if (!disabled->is_boolean()) {
            throw BrixDecodingError(typeMismatch("Bool", *disabled), {"disabled"});
        }
        entry.disabled = disabled->get<bool>();
    }
}

std::vector<BrixRule> importThroughTree(std::string_view bytes, jelk::TimePoint now) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& error) {
        // Not only syntax: a number beyond every floating-point value ends the parse with a range error.
        throw BrixDecodingError(std::string("The data isn't valid JSON: ") + error.what());
    }
    if (!json.is_object()) {
        throw BrixDecodingError(typeMismatch("Dictionary<String, Any>", json));
    }
    LSGroup group;
    group.setName(optionalString(json, "name"));
    optionalString(json, "description");
    LSDeniedLists denied;
    readStringList(json, "denied-remote-domains", denied.domains);
    readStringList(json, "denied-remote-hosts", denied.hosts);
    readStringList(json, "denied-remote-addresses", denied.addresses);
    if (const auto notes = optionalString(json, "denied-remote-notes")) {
        group.deniedRemoteNotes = std::string(*notes);
    }

    std::vector<BrixRule> rules;
    const bool hasDeniedLists = json.contains("denied-remote-domains") || json.contains("denied-remote-hosts") ||
                                json.contains("denied-remote-addresses");
    const auto entries = json.find("rules");
    if (entries == json.end() || entries->is_null()) {
        // A block list may consist of the denied-remote lists alone; a group with neither is no rule group.
        if (!hasDeniedLists) {
            throw BrixDecodingError("No value associated with key \"rules\".", {"rules"});
        }
    } else if (!entries->is_array()) {
        throw BrixDecodingError(typeMismatch("Array<Any>", *entries), {"rules"});
    } else {
        rules.reserve(entries->size() + denied.size());
        LSRuleEntry entry;
        for (std::size_t index = 0; index < entries->size(); ++index) {
            try {
                readEntry((*entries)[index], entry);
            } catch (const BrixDecodingError& error) {
                throw error.under(std::to_string(index)).under("rules");
            }
            appendEntryRules(rules, group, entry, now);
        }
    }
    appendDeniedRules(rules, group, denied, now);
    assignFreshIDs(rules);
    return rules;
}

// Reading in one pass

using BrixFastReading::handOver;
using BrixFastReading::isNull;
using BrixFastReading::rawKey;
using BrixFastReading::readString;
using BrixFastReading::take;
using simdjson::ondemand::json_type;

std::optional<std::string_view> fastOptionalString(simdjson::ondemand::value value) {
    if (take(value.type()) == json_type::null) {
        if (!isNull(value)) {
            handOver();
        }
        return std::nullopt;
    }
    return readString(value);
}

void fastStringList(simdjson::ondemand::value value, std::vector<std::string_view>& items) {
    switch (take(value.type())) {
    case json_type::null:
        if (!isNull(value)) {
            handOver();
        }
        return;
    case json_type::string:
        appendCommaSeparated(readString(value), items);
        return;
    case json_type::array:
        for (auto element : take(value.get_array())) {
            items.push_back(readString(take(std::move(element))));
        }
        return;
    default:
        handOver();
    }
}

void fastEntry(simdjson::ondemand::value value, LSRuleEntry& entry) {
    entry.clear();
    // Each known key once: a key given twice goes to the tree, where the last one counts.
    unsigned seen = 0;
    for (auto item : take(value.get_object())) {
        simdjson::ondemand::field field = take(std::move(item));
        const std::string_view key = rawKey(field);
        simdjson::ondemand::value member = field.value();
        unsigned bit = 0;
        if (key == "action") {
            bit = 1U << 0U;
            entry.action = readString(member);
        } else if (key == "remote-domains") {
            bit = 1U << 1U;
            fastStringList(member, entry.remoteDomains);
        } else if (key == "notes") {
            bit = 1U << 2U;
            entry.notes = fastOptionalString(member);
        } else if (key == "remote-addresses") {
            bit = 1U << 3U;
            fastStringList(member, entry.remoteAddresses);
        } else if (key == "remote-hosts") {
            bit = 1U << 4U;
            fastStringList(member, entry.remoteHosts);
        } else if (key == "process") {
            bit = 1U << 5U;
            entry.process = fastOptionalString(member);
        } else if (key == "direction") {
            bit = 1U << 6U;
            entry.direction = fastOptionalString(member);
        } else if (key == "protocol") {
            bit = 1U << 7U;
            entry.protocol = fastOptionalString(member);
        } else if (key == "ports") {
            bit = 1U << 8U;
            entry.ports = fastOptionalString(member);
        } else if (key == "remote") {
            bit = 1U << 9U;
            entry.remote = fastOptionalString(member);
        } else if (key == "disabled") {
            bit = 1U << 10U;
            if (take(member.type()) == json_type::null) {
                if (!isNull(member)) {
                    handOver();
                }
            } else {
                entry.disabled = take(member.get_bool());
            }
        } else {
            BrixFastReading::validJSONValue(member);
        }
        if ((seen & bit) != 0) {
            handOver();
        }
        seen |= bit;
    }
    if ((seen & 1U) == 0) {
        handOver(); // no action
    }
}

// What the first walk learns: the group's own members, each checked, and how many rules there will be.
struct LSGroupOutline {
    LSGroup group;
    bool hasRules = false;
    std::size_t ruleCount = 0;
};

// The first walk: every member but the rule objects is read and checked, the rule objects only counted.
LSGroupOutline readOutline(std::string_view bytes) {
    const BrixFastReading::PaddedInput input(bytes);
    simdjson::ondemand::parser parser;
    auto document = take(parser.iterate(input.view()));
    LSGroupOutline outline;
    LSDeniedLists denied;
    unsigned seen = 0;
    for (auto item : take(document.get_object())) {
        simdjson::ondemand::field field = take(std::move(item));
        const std::string_view key = rawKey(field);
        simdjson::ondemand::value member = field.value();
        unsigned bit = 0;
        if (key == "name") {
            bit = 1U << 0U;
            outline.group.setName(fastOptionalString(member));
        } else if (key == "description") {
            bit = 1U << 1U;
            fastOptionalString(member);
        } else if (key == "rules") {
            bit = 1U << 2U;
            if (take(member.type()) == json_type::null) {
                if (!isNull(member)) {
                    handOver();
                }
            } else {
                simdjson::ondemand::array entries = take(member.get_array());
                outline.ruleCount = take(entries.count_elements());
                outline.hasRules = true;
            }
        } else if (key == "denied-remote-domains") {
            bit = 1U << 3U;
            fastStringList(member, denied.domains);
        } else if (key == "denied-remote-hosts") {
            bit = 1U << 4U;
            fastStringList(member, denied.hosts);
        } else if (key == "denied-remote-addresses") {
            bit = 1U << 5U;
            fastStringList(member, denied.addresses);
        } else if (key == "denied-remote-notes") {
            bit = 1U << 6U;
            if (const auto notes = fastOptionalString(member)) {
                outline.group.deniedRemoteNotes = std::string(*notes);
            }
        } else {
            BrixFastReading::validJSONValue(member);
        }
        if ((seen & bit) != 0) {
            handOver();
        }
        seen |= bit;
    }
    BrixFastReading::requireEnd(document);
    if ((seen & 1U) == 0) {
        outline.group.setName(std::nullopt);
    }
    const bool hasDeniedLists = (seen & (7U << 3U)) != 0;
    if (!outline.hasRules && !hasDeniedLists) {
        handOver(); // no rule group
    }
    outline.ruleCount += denied.size();
    return outline;
}

// The second walk: the rule objects and the denied lists, into rules (everything else was checked in the first).
void readRules(std::string_view bytes, const LSGroupOutline& outline, jelk::TimePoint now,
               std::vector<BrixRule>& rules) {
    const BrixFastReading::PaddedInput input(bytes);
    simdjson::ondemand::parser parser;
    auto document = take(parser.iterate(input.view()));
    LSDeniedLists denied;
    LSRuleEntry entry;
    for (auto item : take(document.get_object())) {
        simdjson::ondemand::field field = take(std::move(item));
        const std::string_view key = rawKey(field);
        simdjson::ondemand::value member = field.value();
        if (key == "rules" && outline.hasRules) {
            for (auto element : take(member.get_array())) {
                fastEntry(take(std::move(element)), entry);
                appendEntryRules(rules, outline.group, entry, now);
            }
        } else if (key == "denied-remote-domains") {
            fastStringList(member, denied.domains);
        } else if (key == "denied-remote-hosts") {
            fastStringList(member, denied.hosts);
        } else if (key == "denied-remote-addresses") {
            fastStringList(member, denied.addresses);
        }
    }
    appendDeniedRules(rules, outline.group, denied, now);
}

// The rules of the group, or none when the document needs the tree (every fault does). Two walks: every rule's
// name starts with the group's name, wherever in the document it stands.
std::optional<std::vector<BrixRule>> importInOnePass(std::string_view bytes, jelk::TimePoint now) {
    try {
        const LSGroupOutline outline = readOutline(bytes);
        // The room for the rules is taken between the two walks, each of which has its own parser: the rules the
        // caller keeps then lie below the second parser's buffers (several times the document's size), which
        // return to the free space at the top when the import ends, ready for the large save that follows it,
        // instead of leaving a hole under the rules and growing the heap again.
        std::vector<BrixRule> rules;
        rules.reserve(outline.ruleCount);
        readRules(bytes, outline, now, rules);
        assignFreshIDs(rules);
        return rules;
    } catch (const BrixFastReading::HandOver&) {
        return std::nullopt;
    } catch (const simdjson::simdjson_error&) {
        return std::nullopt;
    }
}

// Writing

nlohmann::json exportedEntry(const BrixRule& rule) {
    nlohmann::json object = nlohmann::json::object();
    object["action"] = rule.action == BrixRuleAction::deny ? "deny" : "allow";
    object["direction"] = rule.direction == BrixRuleDirection::inbound ? "incoming" : "outgoing";
    object["notes"] = rule.notes.empty() ? rule.name : rule.notes;
    switch (rule.portScope.kind) {
    case BrixPortScope::Case::anyPort:
        break;
    case BrixPortScope::Case::exact:
        object["ports"] = std::to_string(rule.portScope.port);
        break;
    case BrixPortScope::Case::range:
        object["ports"] = std::to_string(std::min(rule.portScope.rangeFirst, rule.portScope.rangeSecond)) + "-" +
                          std::to_string(std::max(rule.portScope.rangeFirst, rule.portScope.rangeSecond));
        break;
    }
    if (rule.executablePath) {
        object["process"] = *rule.executablePath;
    } else {
        object["process"] = rule.processPattern == "*" ? std::string("any") : rule.processPattern;
    }
    if (rule.transportProtocol != BrixTransportProtocol::any) {
        object["protocol"] = rule.transportProtocol == BrixTransportProtocol::tcp ? "tcp" : "udp";
    }
    switch (rule.endpointScope.kind) {
    case BrixEndpointScope::Case::anyHost:
        object["remote"] = "any";
        break;
    case BrixEndpointScope::Case::cidr:
        object["remote-addresses"] = nlohmann::json::array({rule.endpointScope.value});
        break;
    case BrixEndpointScope::Case::domainSuffix: {
        std::string_view domain = rule.endpointScope.value;
        while (!domain.empty() && (domain.front() == '*' || domain.front() == '.')) {
            domain.remove_prefix(1);
        }
        while (!domain.empty() && (domain.back() == '*' || domain.back() == '.')) {
            domain.remove_suffix(1);
        }
        object["remote-domains"] = nlohmann::json::array({std::string(domain)});
        break;
    }
    case BrixEndpointScope::Case::exactHost:
        object["remote-hosts"] = nlohmann::json::array({rule.endpointScope.value});
        break;
    }
    return object;
}

} // namespace

namespace PrivacyRulePacks {

std::vector<BrixRule> importLittleSnitchRules(std::string_view bytes, jelk::TimePoint now) {
    if (auto rules = importInOnePass(bytes, now)) {
        return std::move(*rules);
    }
    return importThroughTree(bytes, now);
}

std::vector<BrixRule> importLittleSnitchRulesThroughTree(std::string_view bytes, jelk::TimePoint now) {
    return importThroughTree(bytes, now);
}

std::string exportLittleSnitchRules(std::span<const BrixRule> rules, std::string_view name) {
    // nlohmann::json keeps object keys sorted, which is the order the format's writers use.
    nlohmann::json document = nlohmann::json::object();
    document["name"] = std::string(name);
    document["description"] = "Exported by Harbrix (Quillmoss Suite)";
    nlohmann::json entries = nlohmann::json::array();
    for (const BrixRule& rule : rules) {
        entries.push_back(exportedEntry(rule));
    }
    document["rules"] = std::move(entries);
    try {
        return document.dump(2);
    } catch (const nlohmann::json::type_error& error) {
        throw JelkError(std::string("The rule group could not be written: ") + error.what(),
                        std::string("Kural grubu yazılamadı: ") + error.what(), "com.quillmoss.harbrix.lsrules", 1);
    }
}

} // namespace PrivacyRulePacks
