// Import and export of Little Snitch rule groups (".lsrules" JSON documents).

#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>

namespace {

// The document as read. Lists that the format allows as a single string are already widened to one entry.
struct LSRuleEntry {
    std::string action;
    std::optional<std::string> process;
    std::optional<std::string> direction;
    std::optional<std::string> protocol;
    std::optional<std::string> ports;
    std::vector<std::string> remoteDomains;
    std::vector<std::string> remoteHosts;
    std::vector<std::string> remoteAddresses;
    std::optional<std::string> remote;
    std::optional<std::string> notes;
    bool disabled = false;
};

struct LSRulesDocument {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::vector<LSRuleEntry> rules;
    // The group-wide short forms of published block lists: every entry is denied for every process.
    std::vector<std::string> deniedRemoteDomains;
    std::vector<std::string> deniedRemoteHosts;
    std::vector<std::string> deniedRemoteAddresses;
    std::optional<std::string> deniedRemoteNotes;
};

// The blocks CIDRAndGeoEngine::isPrivateOrLinkLocal tests, in its order (loopback aside).
constexpr std::array<const char*, 7> localNetworkBlocks{
    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "100.64.0.0/10", "fc00::/7", "fe80::/10"};

const std::string defaultNotes = "Imported from Little Snitch .lsrules";
const std::string remotePlaceholder = "%REMOTE%";

// MARK: - Reading

std::string typeMismatch(std::string_view expected, const nlohmann::json& found) {
    return "Expected to decode " + std::string(expected) + " but found " + std::string(found.type_name()) + " instead.";
}

// An optional string: missing and null read as none, any other type fails.
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw BrixDecodingError(typeMismatch("String", *found), {std::string(key)});
    }
    return found->get<std::string>();
}

// A list written as one string, as published groups do: the parts between commas, trimmed, empty ones dropped.
std::vector<std::string> commaSeparated(std::string_view text) {
    std::vector<std::string> items;
    while (true) {
        const std::size_t comma = text.find(',');
        std::string item = jelkTrimmed(text.substr(0, comma));
        if (!item.empty()) {
            items.push_back(std::move(item));
        }
        if (comma == std::string_view::npos) {
            return items;
        }
        text.remove_prefix(comma + 1);
    }
}

// An optional list of strings: an array of strings, or a single string holding a comma-separated list.
std::vector<std::string> optionalStringList(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return {};
    }
    if (found->is_string()) {
        return commaSeparated(found->get_ref<const std::string&>());
    }
    if (!found->is_array()) {
        throw BrixDecodingError(typeMismatch("Array<String>", *found), {std::string(key)});
    }
    std::vector<std::string> items;
    for (std::size_t index = 0; index < found->size(); ++index) {
        const nlohmann::json& item = (*found)[index];
        if (!item.is_string()) {
            throw BrixDecodingError(typeMismatch("String", item), {std::string(key), std::to_string(index)});
        }
        items.push_back(item.get<std::string>());
    }
    return items;
}

LSRuleEntry readEntry(const nlohmann::json& object) {
    if (!object.is_object()) {
        throw BrixDecodingError(typeMismatch("Dictionary<String, Any>", object));
    }
    LSRuleEntry entry;
    const auto action = object.find("action");
    if (action == object.end()) {
        throw BrixDecodingError("No value associated with key \"action\".", {"action"});
    }
    if (!action->is_string()) {
        throw BrixDecodingError(typeMismatch("String", *action), {"action"});
    }
    entry.action = action->get<std::string>();
    entry.process = optionalString(object, "process");
    entry.direction = optionalString(object, "direction");
    entry.protocol = optionalString(object, "protocol");
    entry.ports = optionalString(object, "ports");
    // Published groups write these as one comma-separated string as often as a list.
    entry.remoteDomains = optionalStringList(object, "remote-domains");
    entry.remoteHosts = optionalStringList(object, "remote-hosts");
    entry.remoteAddresses = optionalStringList(object, "remote-addresses");
    entry.remote = optionalString(object, "remote");
    entry.notes = optionalString(object, "notes");
    if (const auto disabled = object.find("disabled"); disabled != object.end() && !disabled->is_null()) {
        if (!disabled->is_boolean()) {
            throw BrixDecodingError(typeMismatch("Bool", *disabled), {"disabled"});
        }
        entry.disabled = disabled->get<bool>();
    }
    return entry;
}

LSRulesDocument readDocument(std::string_view bytes) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& error) {
        throw BrixDecodingError(std::string("The data isn't valid JSON: ") + error.what());
    }
    if (!json.is_object()) {
        throw BrixDecodingError(typeMismatch("Dictionary<String, Any>", json));
    }
    LSRulesDocument document;
    document.name = optionalString(json, "name");
    document.description = optionalString(json, "description");
    document.deniedRemoteDomains = optionalStringList(json, "denied-remote-domains");
    document.deniedRemoteHosts = optionalStringList(json, "denied-remote-hosts");
    document.deniedRemoteAddresses = optionalStringList(json, "denied-remote-addresses");
    document.deniedRemoteNotes = optionalString(json, "denied-remote-notes");

    const bool hasDeniedLists = json.contains("denied-remote-domains") || json.contains("denied-remote-hosts") ||
                                json.contains("denied-remote-addresses");
    const auto rules = json.find("rules");
    if (rules == json.end() || rules->is_null()) {
        // A block list may consist of the denied-remote lists alone; a group with neither is no rule group.
        if (!hasDeniedLists) {
            throw BrixDecodingError("No value associated with key \"rules\".", {"rules"});
        }
        return document;
    }
    if (!rules->is_array()) {
        throw BrixDecodingError(typeMismatch("Array<Any>", *rules), {"rules"});
    }
    document.rules.reserve(rules->size());
    for (std::size_t index = 0; index < rules->size(); ++index) {
        try {
            document.rules.push_back(readEntry((*rules)[index]));
        } catch (const BrixDecodingError& error) {
            throw error.under(std::to_string(index)).under("rules");
        }
    }
    return document;
}

// MARK: - Mapping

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

BrixPortScope parseLSPort(const std::optional<std::string>& ports) {
    if (!ports) {
        return BrixPortScope::anyPort();
    }
    const std::string text = jelkTrimmed(*ports);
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

BrixRuleAction parseAction(const std::string& action) {
    return jelkLowercased(action) == "allow" ? BrixRuleAction::allow : BrixRuleAction::deny;
}

BrixRuleDirection parseDirection(const std::optional<std::string>& direction) {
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

BrixTransportProtocol parseProtocol(const std::optional<std::string>& protocol) {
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

ProcessIdentity parseProcess(const std::optional<std::string>& process) {
    ProcessIdentity identity;
    if (!process || process->empty() || *process == "any") {
        return identity;
    }
    if (process->front() == '/') {
        identity.executablePath = *process;
        identity.pattern = lastPathComponent(*process);
        return identity;
    }
    identity.pattern = *process;
    return identity;
}

// The family of an IPv4 or IPv6 address in text, with the address in the kernel's form (IPv6 without leading
// zeros, "::" where it belongs), so that text comparisons against live connections match.
std::optional<std::pair<int, std::string>> parsedAddress(const std::string& text) {
    std::array<unsigned char, 16> bytes{};
    char buffer[INET6_ADDRSTRLEN] = {};
    for (const int family : {AF_INET, AF_INET6}) {
        if (::inet_pton(family, text.c_str(), bytes.data()) == 1 &&
            ::inet_ntop(family, bytes.data(), buffer, sizeof buffer) != nullptr) {
            return std::pair{family, std::string(buffer)};
        }
    }
    return std::nullopt;
}

std::string canonicalAddress(const std::string& text) {
    const auto parsed = parsedAddress(text);
    return parsed ? parsed->second : text;
}

// A block "address/prefix" with its address made canonical and its prefix kept as written; text that is no such
// block (no address, or a prefix that is no number in range for the address's family) comes back unchanged.
std::string canonicalBlock(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    const auto parsed = parsedAddress(text.substr(0, slash));
    const std::string prefix = text.substr(slash + 1);
    if (!parsed || prefix.empty() || prefix.size() > 3 || prefix.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(prefix) > (parsed->first == AF_INET ? 32 : 128)) {
        return text;
    }
    return parsed->second + "/" + prefix;
}

BrixEndpointScope addressTarget(const std::string& address) {
    return address.find('/') != std::string::npos ? BrixEndpointScope::cidr(canonicalBlock(address))
                                                  : BrixEndpointScope::exactHost(canonicalAddress(address));
}

// The remote targets of one rule object, in the order domains, hosts, addresses; "remote" decides only when there
// are none of those.
std::vector<BrixEndpointScope> targetsOf(const LSRuleEntry& entry) {
    std::vector<BrixEndpointScope> targets;
    for (const std::string& domain : entry.remoteDomains) {
        if (!domain.empty()) {
            targets.push_back(BrixEndpointScope::domainSuffix(domain));
        }
    }
    for (const std::string& host : entry.remoteHosts) {
        if (!host.empty()) {
            targets.push_back(BrixEndpointScope::exactHost(canonicalAddress(host)));
        }
    }
    for (const std::string& address : entry.remoteAddresses) {
        if (!address.empty()) {
            targets.push_back(addressTarget(address));
        }
    }
    if (!targets.empty()) {
        return targets;
    }
    const std::string remote = entry.remote.value_or("");
    if (remote.empty() || remote == "any") {
        targets.push_back(BrixEndpointScope::anyHost());
    } else if (remote == "local-net") {
        // The local network is every private and link-local block the address engine's private test knows, not
        // only the most common one.
        for (const char* block : localNetworkBlocks) {
            targets.push_back(BrixEndpointScope::cidr(block));
        }
    } else if (remote.find('/') != std::string::npos) {
        targets.push_back(BrixEndpointScope::cidr(canonicalBlock(remote)));
    } else {
        targets.push_back(BrixEndpointScope::domainSuffix(remote));
    }
    return targets;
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

BrixRule importedRule(const std::string& groupName, const RuleTemplate& shape, BrixEndpointScope target,
                      std::string notes, jelk::TimePoint now) {
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = groupName + ": " + (shape.process.pattern == "*" ? "" : shape.process.pattern + " \u2192 ") +
                target.displayString();
    rule.isEnabled = shape.isEnabled;
    rule.priority = 75;
    rule.processPattern = shape.process.pattern;
    rule.executablePath = shape.process.executablePath;
    rule.requireValidSignature = false;
    rule.direction = shape.direction;
    rule.action = shape.action;
    rule.endpointScope = std::move(target);
    rule.portScope = shape.portScope;
    rule.transportProtocol = shape.transportProtocol;
    rule.lifetime = BrixRuleLifetime::forever();
    rule.allowInLockdown = false;
    rule.hitCount = 0;
    rule.createdAt = now;
    rule.notes = std::move(notes);
    return rule;
}

std::string replacingAll(std::string text, std::string_view placeholder, std::string_view replacement) {
    std::size_t position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
        text.replace(position, placeholder.size(), replacement);
        position += replacement.size();
    }
    return text;
}

// MARK: - Writing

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
    const LSRulesDocument document = readDocument(bytes);
    const std::string groupName =
        document.name && !document.name->empty() ? *document.name : std::string("Imported .lsrules");

    std::vector<BrixRule> rules;
    rules.reserve(document.rules.size() + document.deniedRemoteDomains.size() + document.deniedRemoteHosts.size() +
                  document.deniedRemoteAddresses.size());
    for (const LSRuleEntry& entry : document.rules) {
        RuleTemplate shape;
        shape.action = parseAction(entry.action);
        shape.direction = parseDirection(entry.direction);
        shape.transportProtocol = parseProtocol(entry.protocol);
        shape.portScope = parseLSPort(entry.ports);
        shape.process = parseProcess(entry.process);
        shape.isEnabled = !entry.disabled;
        for (BrixEndpointScope& target : targetsOf(entry)) {
            rules.push_back(importedRule(groupName, shape, std::move(target), entry.notes.value_or(defaultNotes), now));
        }
    }

    // The denied-remote lists: deny every process going out to each entry, on any port and protocol. Their shared
    // notes may name each entry through the placeholder "%REMOTE%".
    const RuleTemplate denied;
    const auto addDenied = [&](const std::string& remote, BrixEndpointScope target) {
        std::string notes = document.deniedRemoteNotes
                                ? replacingAll(*document.deniedRemoteNotes, remotePlaceholder, remote)
                                : defaultNotes;
        rules.push_back(importedRule(groupName, denied, std::move(target), std::move(notes), now));
    };
    for (const std::string& domain : document.deniedRemoteDomains) {
        if (!domain.empty()) {
            addDenied(domain, BrixEndpointScope::domainSuffix(domain));
        }
    }
    for (const std::string& host : document.deniedRemoteHosts) {
        if (!host.empty()) {
            addDenied(host, BrixEndpointScope::exactHost(canonicalAddress(host)));
        }
    }
    for (const std::string& address : document.deniedRemoteAddresses) {
        if (!address.empty()) {
            addDenied(address, addressTarget(address));
        }
    }
    return rules;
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
