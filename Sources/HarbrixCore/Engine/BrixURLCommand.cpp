/*
 * Turns a harbrix URL into a command value, or into nothing when the URL is malformed or its word
 * is unknown; it does not carry the command out. The text is first checked as a whole for
 * forbidden characters and broken escapes, then cut into raw parts. Host, path components and
 * query items are percent-decoded only after cutting, so an escaped "/" or "&" never acts as a
 * separator. The parser then takes the host as the command word, the first usable path component
 * as its argument and the query as named values, and hands them to a factory function for the
 * matching kind.
 */
#include "HarbrixCore/Engine/BrixURLCommand.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <charconv>
#include <map>

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Requires a character that isHexDigit accepts; whatever is neither a digit nor a-f is treated as
// A-F. "F" gives 70 - 65 + 10 = 15.
int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

// Characters that may not appear anywhere in a URL, escaped or not aside.
bool isForbidden(unsigned char c) {
    // Covers the control characters, space and DEL. Bytes of 0x80 and above are not refused, so
    // unescaped UTF-8 text gets through.
    if (c <= 0x20 || c == 0x7F) {
        return true;
    }
    switch (c) {
    case '<':
    case '>':
    case '"':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

bool hasWellFormedEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // The bound is tested before the two digits are read: in "100%" the sign is at 3 and 3
            // + 2 >= 4, so the text is refused without reading past its end.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        }
    }
    return true;
}

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) {
        return false;
    }
    for (const char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// Falls back to the raw text instead of failing. For a part cut by split, whose escapes are
// already known to be well formed, that happens when the decoded bytes are not valid UTF-8: "%FF"
// stays as those three characters.
std::string decodedOrAsWritten(std::string_view text) {
    if (auto decoded = brixPercentDecoded(text)) {
        return std::move(*decoded);
    }
    return std::string(text);
}

// A decimal integer with an optional sign and nothing else, fitting 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    // Also refuses a second sign, as in "+-5". The plus sign has been dropped by now, because
    // from_chars does not accept one.
    for (const char c : digits) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
    }
    // Parse with the sign attached so that the most negative value fits.
    std::string signedDigits(negative ? "-" : "");
    signedDigits += digits;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // A number beyond 64 bits sets the error and gives none, not a clamped value.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Decodes byte by byte and checks UTF-8 only on the complete result, because one character may
// span several escapes: "%C3%A9" gives bytes 12 * 16 + 3 = 195 and 10 * 16 + 9 = 169, together
// "é". A plus sign stays a plus sign and does not become a space.
std::optional<std::string> brixPercentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
            return std::nullopt;
        }
        decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
        i += 2;
    }
    if (!jelkIsValidUTF8(decoded)) {
        return std::nullopt;
    }
    return decoded;
}

// Cuts from the outside in: scheme, fragment, query, then authority, and what remains is the path.
// The path, query and fragment are stored still escaped; pathComponents and queryItems decode the
// first two on demand.
std::optional<BrixURLComponents> BrixURLComponents::split(std::string_view text) {
    for (const char c : text) {
        if (isForbidden(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    if (!hasWellFormedEscapes(text)) {
        return std::nullopt;
    }

    BrixURLComponents parts;
    std::string_view rest = text;

    // scheme ":" — only when the first ":" comes before any "/", "?" or "#".
    const std::size_t schemeEnd = rest.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && rest[schemeEnd] == ':') {
        const std::string_view scheme = rest.substr(0, schemeEnd);
        // A colon at the very start gives an empty scheme, which refuses the whole URL. A text
        // without a scheme is accepted here and turned down later by parse.
        if (!isValidScheme(scheme)) {
            return std::nullopt;
        }
        parts.scheme = std::string(scheme);
        rest.remove_prefix(schemeEnd + 1);
    }

    // The fragment and the query end the URL; split them off from the back.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    // "//" authority, up to the path.
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t authorityEnd = rest.find('/');
        std::string_view authority = rest.substr(0, authorityEnd);
        // With no "/" after the authority the path is empty. Otherwise the path keeps its leading
        // "/".
        rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

        // Drops user information before the port is looked for, so that a colon inside it is not
        // taken for the port separator. "user:pw@mode" leaves "mode".
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        std::string_view hostText;
        std::string_view portText;
        bool hasPort = false;
        // Brackets protect the colons of an IPv6 address. In "[::1]:80" the closing bracket is at
        // 4, so the host is the 3 characters "::1" and the port text is "80". After the bracket
        // only a port may follow.
        if (authority.starts_with("[")) {
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            hostText = authority.substr(1, close - 1);
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') {
                    return std::nullopt;
                }
                hasPort = true;
                portText = after.substr(1);
            }
        } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            hostText = authority.substr(0, colon);
            hasPort = true;
            portText = authority.substr(colon + 1);
        } else {
            hostText = authority;
        }
        // The port stays text and gets no range check. A bare colon, as in "mode:", gives an empty
        // port, which differs from none.
        if (hasPort) {
            for (const char c : portText) {
                if (!isDigit(c)) {
                    return std::nullopt;
                }
            }
            parts.port = std::string(portText);
        }
        parts.host = decodedOrAsWritten(hostText);
    }
    parts.path = std::string(rest);
    return parts;
}

// Splits the escaped path and decodes each piece afterwards, so "a%2Fb" is the single component
// "a/b". Empty pieces are dropped: "/a//b/" gives "a" and "b".
std::vector<std::string> BrixURLComponents::pathComponents() const {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            components.push_back(decodedOrAsWritten(std::string_view(path).substr(start, end - start)));
        }
        start = end + 1;
    }
    return components;
}

// Unlike path components, empty items are kept: "a=1&&b" gives three, the second with an empty
// name. An absent query gives no items, but a query that is present and empty gives one.
std::vector<BrixURLComponents::QueryItem> BrixURLComponents::queryItems() const {
    std::vector<QueryItem> items;
    if (!query) {
        return items;
    }
    const std::string_view text = *query;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view item = text.substr(start, end - start);
        QueryItem parsed;
        // The first equals sign separates, so "a=b=c" has the value "b=c". Without one the value
        // stays none, which parse tells apart from the empty value of "a=".
        if (const std::size_t equals = item.find('='); equals != std::string_view::npos) {
            parsed.name = decodedOrAsWritten(item.substr(0, equals));
            parsed.value = decodedOrAsWritten(item.substr(equals + 1));
        } else {
            parsed.name = decodedOrAsWritten(item);
        }
        items.push_back(std::move(parsed));
        start = end + 1;
    }
    return items;
}

// Like the other factories below, sets the kind and only the fields that go with it; the rest keep
// their defaults, so a reader must look at the kind first.
BrixURLCommand BrixURLCommand::openStudio(std::optional<std::string> tab) {
    BrixURLCommand command;
    command.kind = Case::openStudio;
    command.tab = std::move(tab);
    return command;
}

BrixURLCommand BrixURLCommand::setMode(FirewallOperationMode mode) {
    BrixURLCommand command;
    command.kind = Case::setMode;
    command.mode = mode;
    return command;
}

BrixURLCommand BrixURLCommand::switchProfile(std::string name) {
    BrixURLCommand command;
    command.kind = Case::switchProfile;
    command.name = std::move(name);
    return command;
}

BrixURLCommand BrixURLCommand::quickRule(BrixRuleAction action, std::string app, std::optional<std::string> host,
                                         std::optional<std::int64_t> port) {
    BrixURLCommand command;
    command.kind = Case::quickRule;
    command.action = action;
    command.app = std::move(app);
    command.host = std::move(host);
    command.port = port;
    return command;
}

BrixURLCommand BrixURLCommand::toggleLockdown() {
    BrixURLCommand command;
    command.kind = Case::toggleLockdown;
    return command;
}

BrixURLCommand BrixURLCommand::simulateAlert() {
    BrixURLCommand command;
    command.kind = Case::simulateAlert;
    return command;
}

// The word chooses the branch, and each branch decides whether the path argument or the query has
// the say. Word, scheme, mode values and query names are compared lower-cased, while names, hosts
// and tabs keep their case.
std::optional<BrixURLCommand> BrixURLCommand::parse(std::string_view url) {
    const std::optional<BrixURLComponents> parts = BrixURLComponents::split(url);
    if (!parts || !parts->scheme || jelkLowercased(*parts->scheme) != "harbrix") {
        return std::nullopt;
    }
    const std::string word = parts->host ? jelkLowercased(*parts->host) : std::string();

    std::optional<std::string> pathArgument;
    for (std::string& component : parts->pathComponents()) {
        // Separators are already gone, so a component equal to "/" can only come from an escaped
        // "%2F"; it is passed over.
        if (component != "/") {
            pathArgument = std::move(component);
            break;
        }
    }

    std::map<std::string, std::string> query; // later items overwrite earlier ones
    for (auto& item : parts->queryItems()) {
        // An item without "=" is ignored and so does not erase an earlier value: "tab=x&tab" still
        // gives "x".
        if (item.value) {
            query[jelkLowercased(item.name)] = std::move(*item.value);
        }
    }
    const auto queryValue = [&query](const std::string& name) -> std::optional<std::string> {
        const auto found = query.find(name);
        if (found == query.end()) {
            return std::nullopt;
        }
        return found->second;
    };

    // A URL without "//" has no host and so an empty word: it lands here, with its first path
    // component as the tab.
    if (word.empty() || word == "open" || word == "studio") {
        return openStudio(pathArgument ? pathArgument : queryValue("tab"));
    }
    if (word == "mode") {
        const std::string value = jelkLowercased(pathArgument.value_or(queryValue("value").value_or("")));
        if (value == "alert" || value == "interactive") {
            return setMode(FirewallOperationMode::alert);
        }
        if (value == "silent-allow" || value == "silentallow" || value == "learning") {
            return setMode(FirewallOperationMode::silentAllow);
        }
        if (value == "silent-deny" || value == "silentdeny" || value == "strict") {
            return setMode(FirewallOperationMode::silentDeny);
        }
        if (value == "lockdown" || value == "panic") {
            return setMode(FirewallOperationMode::lockdown);
        }
        return std::nullopt;
    }
    if (word == "lockdown") {
        // Only the path is consulted here, not the query. A missing argument reads as "toggle" and
        // falls through to the last return.
        const std::string value = jelkLowercased(pathArgument.value_or("toggle"));
        if (value == "on" || value == "enable") {
            return setMode(FirewallOperationMode::lockdown);
        }
        if (value == "off" || value == "disable") {
            // Leaving lockdown this way selects the alert mode; the mode in force before is not
            // known here.
            return setMode(FirewallOperationMode::alert);
        }
        return toggleLockdown();
    }
    if (word == "profile") {
        const std::optional<std::string> name = pathArgument ? pathArgument : queryValue("name");
        // The name can be present and still empty, as in "?name=", so both cases are refused.
        if (!name || name->empty()) {
            return std::nullopt;
        }
        return switchProfile(decodedOrAsWritten(*name));
    }
    if (word == "block" || word == "deny" || word == "allow") {
        const BrixRuleAction action = word == "allow" ? BrixRuleAction::allow : BrixRuleAction::deny;
        // Tries "app", then "process", and falls back to "*" when neither item is in the query.
        std::string app = queryValue("app").value_or(queryValue("process").value_or("*"));
        std::optional<std::string> host = queryValue("host");
        // Asked only when there is no "host" item; an empty "host=" counts as present and is kept.
        if (!host) {
            host = queryValue("domain");
        }
        std::optional<std::int64_t> port;
        if (const auto portText = queryValue("port")) {
            port = parseDecimalInteger(*portText);
        }
        return quickRule(action, std::move(app), std::move(host), port);
    }
    if (word == "simulate-alert" || word == "test-alert") {
        return simulateAlert();
    }
    return std::nullopt;
}
