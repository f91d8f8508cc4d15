/*
 * Translates a small subset of pf anchor text into an nft script that replaces one inet table, and
 * brings both the parsed rules and nft's JSON listing into the same canonical text for comparison.
 * The parsed rules feed the script and the expected text alike. A statement the parser does not
 * know is refused with its line number, while an unknown element in a listing is kept as a line
 * that differs. Nothing is stored between calls, but the script writer and the two canonical
 * writers describe the same table, so a change to one usually needs the others changed too.
 */
#include "JelkKit/Platform/JelkNFTablesTranslator.h"

#include "JelkKit/Utilities/JelkAddressBlock.h"
#include "JelkKit/Utilities/JelkDigest.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace JelkNFTablesTranslator {
namespace {

// nft refuses longer rule comments.
constexpr std::size_t maxCommentBytes = 127;
// Offending lines are quoted in error messages up to this length.
constexpr std::size_t maxQuotedLineBytes = 160;

using Address = AnchorAddress;

// The name is put into scripts unquoted, so it is held to 1 to 64 letters, digits and underscores
// with no digit in front: "harbrix_1" passes and "1harbrix" does not.
bool isValidTableName(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) {
            return false;
        }
    }
    return true;
}

// The words are views into the text, which must outlive them. Runs of blanks give no empty words.
std::vector<std::string_view> splitWhitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
            ++i;
        }
        // With blanks at the end of the text the second loop finds nothing, and no word is added.
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

// The address or block in canonical form; none when the prefix does not fit the address. Host bits are cleared, as
// pf does for a block written with them set.
std::optional<Address> canonicalAddress(const JelkIPAddress& address, long long prefix) {
    const auto block = JelkAddressBlock::of(address, prefix);
    if (!block) {
        return std::nullopt;
    }
    Address canonical{*block, block->network().text()};
    // A full-width block is written without its prefix, so "a.b.c.d/32" and "a.b.c.d" give the
    // same text. A shorter prefix stays: a.b.c.d with prefix 8 becomes "a.0.0.0/8". Comparing
    // tables relies on one spelling for each block.
    if (block->prefix() != block->network().bitCount()) {
        canonical.text.push_back('/');
        canonical.text += std::to_string(block->prefix());
    }
    return canonical;
}

// An address alone (JelkIPAddress::parse), as the block of its full width or of `prefix`.
std::optional<Address> parsePlainAddress(std::string_view text, std::optional<long long> prefix) {
    const auto address = JelkIPAddress::parse(text);
    if (!address) {
        return std::nullopt;
    }
    // Without a prefix the address's own bit count is used, which makes it a block of exactly one
    // address.
    return canonicalAddress(*address, prefix.value_or(address->bitCount()));
}

// A target as the anchor generator lets it through: an address, or a block written as address, slash and prefix
// where the address may carry brackets or a zone (the zone is dropped: a block matches on every interface).
std::optional<Address> parseAddressToken(std::string_view token) {
    if (token.find('/') != std::string_view::npos) {
        const auto block = JelkAddressBlock::splitText(token);
        if (!block) {
            return std::nullopt;
        }
        return parsePlainAddress(JelkIPAddress::withoutBracketsAndZone(block->address), block->prefix);
    }
    // A token without a slash goes to the parser as it stands; brackets and zone are removed only
    // from the block form.
    return parsePlainAddress(token, std::nullopt);
}

std::optional<long long> parsePortNumber(std::string_view text) {
    // At most five digits reach stoll, so it can neither overflow nor throw. Leading zeros count
    // towards the length: "00080" is port 80, while "000080" is refused.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    const long long value = std::stoll(std::string(text));
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

// "443" or "8000:8080" (either bound first), as the ports' first and last.
std::optional<std::pair<int, int>> parsePort(std::string_view token) {
    const std::size_t colon = token.find(':');
    if (colon == std::string_view::npos) {
        const auto port = parsePortNumber(token);
        if (!port) {
            return std::nullopt;
        }
        return std::pair{static_cast<int>(*port), static_cast<int>(*port)};
    }
    // Both bounds must be ports: "80:" fails on its empty second half, and a second colon fails
    // the digit test. Bounds given high first are swapped, so "8080:8000" becomes 8000 and 8080.
    auto low = parsePortNumber(token.substr(0, colon));
    auto high = parsePortNumber(token.substr(colon + 1));
    if (!low || !high) {
        return std::nullopt;
    }
    if (*low > *high) {
        std::swap(low, high);
    }
    return std::pair{static_cast<int>(*low), static_cast<int>(*high)};
}

// "443", or "8000-8080" as nft writes a range.
std::string portText(const std::pair<int, int>& ports) {
    // Equal bounds collapse to one number, so "443:443" and "443" read the same in the script and
    // in the canonical text.
    if (ports.first == ports.second) {
        return std::to_string(ports.first);
    }
    return std::to_string(ports.first) + "-" + std::to_string(ports.second);
}

// The rule's name as an nft comment: hidden characters show as the views show them ("\u{202E}"; nft takes a
// backslash literally), a quote cannot end the string, and the length stays under nft's limit without cutting a
// character or an escape in half.
std::string commentClause(std::string_view comment) {
    std::string cleaned = jelkVisiblePlainText(comment);
    std::replace(cleaned.begin(), cleaned.end(), '"', '\'');
    cleaned = jelkTrimmed(cleaned);
    if (cleaned.size() > maxCommentBytes) {
        // cleaned[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the
        // cut lies inside a character and moves back: with a three-byte character at bytes 126 to
        // 128, cut goes from 127 to 126 and the whole character is dropped.
        std::size_t cut = maxCommentBytes;
        while (cut > 0 && (static_cast<unsigned char>(cleaned[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        cleaned.resize(cut);
        // An escape that lost its closing brace to the cut is removed from its backslash on. An
        // eight-byte escape starting at byte 122 would end at 129, so the text shrinks from 127 to
        // 122 bytes.
        const std::size_t escape = cleaned.rfind("\\u{");
        if (escape != std::string::npos && cleaned.find('}', escape) == std::string::npos) {
            cleaned.resize(escape);
        }
        // Shortening can leave a blank at the end, so the text is trimmed once more.
        cleaned = jelkTrimmed(cleaned);
    }
    // A rule without a name gets no comment clause at all.
    if (cleaned.empty()) {
        return {};
    }
    return " comment \"" + cleaned + "\"";
}

bool isControlByte(char c) {
    // As plain char, the bytes of non-ASCII characters can be negative and would pass for control
    // bytes.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The offending text for a message: at most maxQuotedLineBytes of it, cut between characters, with every control
// byte shown as an escape ("\x00"), so the message shows exactly what was refused.
std::string quoted(std::string_view line) {
    // The limit counts the bytes taken from the line, so escapes can make the message longer. For
    // a line within the limit cut equals its size, and the second test ends the loop before
    // line[cut] would be read past the end.
    std::size_t cut = std::min(line.size(), maxQuotedLineBytes);
    while (cut > 0 && cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    std::string text = "\"";
    for (const char c : line.substr(0, cut)) {
        if (isControlByte(c)) {
            static constexpr char digits[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            // A byte such as 0x1B is shown as "\x1B", its high half first.
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        } else {
            text += c;
        }
    }
    // The ellipsis appears only when part of the line was left out.
    return text + (cut < line.size() ? "…\"" : "\"");
}

// "both" stands for a statement without a direction word, which parseStatement stores as one rule
// for each chain.
enum class Direction { out, in, both };

// Parses one statement (its words, comment removed) into `rules`. Returns an error message, empty on success.
std::string parseStatement(const std::vector<std::string_view>& words, std::string_view comment,
                           std::vector<AnchorRule>& rules) {
    using Words = std::vector<std::string_view>;
    if (words == Words{"pass", "quick", "on", "lo", "all"}) {
        return {}; // loopback always passes: every chain starts by accepting it
    }
    // Having at least three words makes the read of words[2] below valid.
    if (words.size() < 3 || words[0] != "block" || words[1] != "drop") {
        return "unsupported statement";
    }
    std::size_t next = 2;
    Direction direction = Direction::both;
    if (words[next] == "out" || words[next] == "in") {
        direction = words[next] == "out" ? Direction::out : Direction::in;
        ++next;
    }
    AnchorRule rule;
    rule.comment = std::string(comment);
    // With the direction word left out, each part has a fixed place: the protocol at 2, the source
    // at 4, the destination at 6 and, when there are nine words, the port at 8. "block drop out
    // quick proto tcp from any to any port 443" leaves nine words from "quick" to "443".
    const Words rest(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    if (rest == Words{"quick", "on", "!lo", "all"}) {
        rule.everythingButLoopback = true;
    } else {
        if (!(rest.size() == 7 || rest.size() == 9) || rest[0] != "quick" || rest[1] != "proto" || rest[3] != "from" ||
            rest[5] != "to" || (rest.size() == 9 && rest[7] != "port")) {
            return "unsupported statement";
        }
        const std::string_view protocol = rest[2];
        if (protocol != "tcp" && protocol != "udp") {
            return "unsupported protocol " + quoted(protocol);
        }
        rule.protocol = std::string(protocol);
        // The condition also stores the parsed address. "any" leaves the optional empty, which
        // later means no match on that side.
        if (rest[4] != "any" && !(rule.source = parseAddressToken(rest[4]))) {
            return "invalid address " + quoted(rest[4]);
        }
        if (rest[6] != "any" && !(rule.destination = parseAddressToken(rest[6]))) {
            return "invalid address " + quoted(rest[6]);
        }
        // A packet has one address family, so a rule asking for both would match nothing and block
        // nothing.
        if (rule.source && rule.destination && rule.source->family() != rule.destination->family()) {
            return "source and destination belong to different address families";
        }
        if (rest.size() == 9 && !(rule.destinationPorts = parsePort(rest[8]))) {
            return "invalid port " + quoted(rest[8]);
        }
    }
    // All checks have passed here, so a refused statement adds no rule. Without a direction the
    // rule is copied for the output chain first and only then moved into the input chain; the
    // other way round would copy an emptied rule.
    if (direction != Direction::in) {
        rules.push_back(rule);
        rules.back().chain = AnchorRule::Chain::output;
    }
    if (direction != Direction::out) {
        rules.push_back(std::move(rule));
        rules.back().chain = AnchorRule::Chain::input;
    }
    return {};
}

const char* familyWord(const Address& address) {
    return address.family() == 4 ? "ip" : "ip6";
}

// The rule as nft takes it, in its chain.
std::string ruleText(const AnchorRule& rule) {
    // This form names the interface only. The accept rule for loopback at the top of the chain
    // agrees with it.
    if (rule.everythingButLoopback) {
        return rule.chain == AnchorRule::Chain::output ? "oifname != \"lo\" drop" : "iifname != \"lo\" drop";
    }
    std::string text;
    if (rule.source) {
        text += std::string(familyWord(*rule.source)) + " saddr " + rule.source->text + " ";
    }
    if (rule.destination) {
        text += std::string(familyWord(*rule.destination)) + " daddr " + rule.destination->text + " ";
    }
    // In nft a "tcp dport" match already implies the protocol, so "meta l4proto" is written only
    // when there is no port. A tcp rule from any source to a.b.c.d, ports 8000:8080, reads "ip
    // daddr a.b.c.d tcp dport 8000-8080 drop", followed by its comment if it has one.
    if (rule.destinationPorts) {
        text += rule.protocol + " dport " + portText(*rule.destinationPorts) + " ";
    } else {
        text += "meta l4proto " + rule.protocol + " ";
    }
    return text + "drop" + commentClause(rule.comment);
}

// The chain accepts by default, and its first rule accepts loopback traffic before any drop is
// reached. canonicalTable repeats this frame in canonical form, so a change to the hook, priority,
// policy or first rule belongs in both places.
void appendChain(std::string& script, const char* name, const char* hook, const char* loopbackMatch,
                 const std::vector<std::string>& rules) {
    script += "\tchain ";
    script += name;
    script += " {\n\t\ttype filter hook ";
    script += hook;
    script += " priority filter; policy accept;\n\t\t";
    script += loopbackMatch;
    script += " \"lo\" accept\n";
    for (const auto& rule : rules) {
        script += "\t\t" + rule + "\n";
    }
    script += "\t}\n";
}

} // namespace

ParsedAnchor parseAnchor(std::string_view anchorText) {
    ParsedAnchor parsed;
    if (!jelkIsValidUTF8(anchorText)) {
        parsed.errorMessage = "the anchor text is not valid UTF-8";
        return parsed;
    }
    // Rules gather in a local list and reach the result only when every line was accepted, so one
    // bad line yields no rules at all. An empty text gives an empty list, not an error.
    std::vector<AnchorRule> rules;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < anchorText.size()) {
        std::size_t end = anchorText.find('\n', start);
        if (end == std::string_view::npos) {
            end = anchorText.size();
        }
        std::string_view line = anchorText.substr(start, end - start);
        // For a last line without a line feed, end is the text's size and start moves one past it,
        // which ends the loop. Blank and comment lines are counted too, so error messages give the
        // line as an editor numbers it.
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t hash = line.find('#');
        // Without a '#' the position is npos, and substr then takes the whole line. Text after a
        // '#' becomes the name of that line's rule.
        const std::string_view statement = line.substr(0, hash);
        const std::string_view comment = hash == std::string_view::npos ? std::string_view{} : line.substr(hash + 1);
        const auto words = splitWhitespace(statement);
        if (words.empty()) {
            continue;
        }
        // A NUL would end an address early for the system's parsers, so the kernel would get something other than
        // what the text says; no control byte belongs inside a word.
        const bool hasControlByte = std::any_of(words.begin(), words.end(), [](std::string_view word) {
            return std::any_of(word.begin(), word.end(), isControlByte);
        });
        const std::string error =
            hasControlByte ? "control character in a word" : parseStatement(words, comment, rules);
        if (!error.empty()) {
            parsed.errorMessage = "line " + std::to_string(lineNumber) + ": " + error + ": " + quoted(line);
            return parsed;
        }
    }
    parsed.rules = std::move(rules);
    return parsed;
}

Translation translateAnchor(std::string_view anchorText, std::string_view tableName) {
    Translation translation;
    if (!isValidTableName(tableName)) {
        translation.errorMessage = "invalid table name " + quoted(tableName);
        return translation;
    }
    ParsedAnchor parsed = parseAnchor(anchorText);
    if (!parsed.rules) {
        translation.errorMessage = std::move(parsed.errorMessage);
        return translation;
    }
    // Rules are split by chain but keep the anchor's order within each.
    std::vector<std::string> output;
    std::vector<std::string> input;
    for (const AnchorRule& rule : *parsed.rules) {
        (rule.chain == AnchorRule::Chain::output ? output : input).push_back(ruleText(rule));
    }
    const std::string table = "table inet " + std::string(tableName);
    // The table is declared, deleted and built again. The first declaration lets the delete
    // succeed when the table did not exist yet, and nft applies a script file as one transaction,
    // so the old rules give way to the new ones in a single step.
    std::string script = table + "\ndelete " + table + "\n" + table + " {\n";
    appendChain(script, "output", "output", "oifname", output);
    appendChain(script, "input", "input", "iifname", input);
    script += "}\n";
    translation.script = std::move(script);
    // Counts rules after expansion, so a statement without a direction counts twice, just as its
    // two drops do in canonicalListing's dropRuleCount. The loopback accept rules are in neither
    // number.
    translation.blockRuleCount = static_cast<int>(parsed.rules->size());
    return translation;
}

std::string deleteTableScript(std::string_view tableName) {
    // As in translateAnchor, declaring first makes deleting an absent table succeed. The table
    // name goes into the script as given.
    const std::string table = "table inet " + std::string(tableName);
    return table + "\ndelete " + table + "\n";
}

// Canonical form

namespace {

// A rule's line: its chain, its matches in sorted order, then its verdicts in order.
std::string canonicalRule(std::string_view chain, std::vector<std::string> matches,
                          const std::vector<std::string>& verdicts) {
    // All matches of a rule must hold, so their order carries no meaning and sorting removes it;
    // verdicts keep theirs. For the chain "output", the matches "l4proto tcp" and "ip daddr
    // a.b.c.d" and the verdict "drop" give "output: ip daddr a.b.c.d & l4proto tcp & -> drop".
    std::sort(matches.begin(), matches.end());
    std::string line = std::string(chain) + ":";
    for (const std::string& match : matches) {
        line += " " + match + " &";
    }
    line += " ->";
    for (const std::string& verdict : verdicts) {
        line += " " + verdict;
    }
    return line;
}

// Shared by the expected and the listed side, so their wording cannot drift apart. An anchor's
// output chain gives "chain output filter output 0 accept".
std::string chainLine(std::string_view name, std::string_view type, std::string_view hook, long long priority,
                      std::string_view policy) {
    return "chain " + std::string(name) + " " + std::string(type) + " " + std::string(hook) + " " +
           std::to_string(priority) + " " + std::string(policy);
}

// The lines of a table: each chain's line, then its rules, chains in name order.
std::string joinChains(const std::map<std::string, std::pair<std::string, std::vector<std::string>>>& chains,
                       const std::vector<std::string>& others) {
    // The map orders chains by name, so "input" comes before "output" whatever order they were
    // added in. Rules keep their order, since a chain is evaluated from top to bottom. A chain
    // known only from its rules starts with an empty line, which also sets it apart.
    std::string text;
    for (const auto& [name, chain] : chains) {
        text += chain.first + "\n";
        for (const std::string& rule : chain.second) {
            text += rule + "\n";
        }
    }
    for (const std::string& other : others) {
        text += other + "\n";
    }
    return text;
}

// An element nft wrote that no anchor makes: itself, so that the text differs from every anchor's.
std::string foreign(const nlohmann::json& element) {
    // The dump is a single line in ASCII, and invalid UTF-8 is replaced instead of throwing, so
    // each unknown element takes exactly one line.
    return "? " + element.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// A match of a listed rule in canonical form.
std::string canonicalMatch(const nlohmann::json& element) {
    // at() and value() throw on an unexpected shape, and canonicalListing catches that. A
    // well-formed match with an unknown key, operator or operand becomes a foreign element, so it
    // shows up as a difference instead of being lost.
    const nlohmann::json& match = element.at("match");
    const std::string op = match.value("op", "");
    const nlohmann::json& left = match.at("left");
    const nlohmann::json& right = match.at("right");
    if (left.contains("meta")) {
        const std::string key = left.at("meta").value("key", "");
        if ((key == "oifname" || key == "iifname") && right.is_string() && (op == "==" || op == "!=")) {
            // Yields "oifname!=lo" or "iifname==lo", spelled exactly as canonicalTable writes
            // them.
            return key + op + right.get<std::string>();
        }
        if (key == "l4proto" && right.is_string() && op == "==") {
            return "l4proto " + right.get<std::string>();
        }
        return foreign(element);
    }
    if (!left.contains("payload") || op != "==") {
        return foreign(element);
    }
    const std::string protocol = left.at("payload").value("protocol", "");
    const std::string field = left.at("payload").value("field", "");
    if ((protocol == "ip" || protocol == "ip6") && (field == "saddr" || field == "daddr")) {
        // nft lists a single address as a string and a block as an object with "addr" and "len".
        // Both pass through the same canonical form as the anchor's addresses.
        std::optional<Address> address;
        if (right.is_string()) {
            address = parsePlainAddress(right.get<std::string>(), std::nullopt);
        } else if (right.contains("prefix") && right.at("prefix").at("addr").is_string() &&
                   right.at("prefix").at("len").is_number_integer()) {
            address = parsePlainAddress(right.at("prefix").at("addr").get<std::string>(),
                                        right.at("prefix").at("len").get<long long>());
        }
        // The address must belong to the family the match names; an IPv6 address under "ip" is
        // treated as foreign.
        if (!address || familyWord(*address) != protocol) {
            return foreign(element);
        }
        return protocol + " " + field + " " + address->text;
    }
    if ((protocol == "tcp" || protocol == "udp") && field == "dport") {
        // A single port arrives as a number and a range as an array of two. Other forms, such as a
        // set of ports, fall through to the foreign case.
        if (right.is_number_integer()) {
            const int port = right.get<int>();
            return protocol + " dport " + portText({port, port});
        }
        if (right.contains("range") && right.at("range").is_array() && right.at("range").size() == 2 &&
            right.at("range")[0].is_number_integer() && right.at("range")[1].is_number_integer()) {
            return protocol + " dport " + portText({right.at("range")[0].get<int>(), right.at("range")[1].get<int>()});
        }
    }
    return foreign(element);
}

} // namespace

std::string canonicalTable(const std::vector<AnchorRule>& rules) {
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> chains;
    // Both chains and their loopback accept exist even for an empty rule list, as they do in the
    // script. Its "priority filter" is the number 0 in a listing.
    for (const auto* name : {"output", "input"}) {
        const bool output = std::string_view(name) == "output";
        auto& chain = chains[name];
        chain.first = chainLine(name, "filter", name, 0, "accept");
        chain.second.push_back(canonicalRule(name, {std::string(output ? "oifname" : "iifname") + "==lo"}, {"accept"}));
    }
    for (const AnchorRule& rule : rules) {
        const bool output = rule.chain == AnchorRule::Chain::output;
        // Rule comments are left out here and in canonicalListing, so renaming a rule does not
        // change the comparison.
        std::vector<std::string> matches;
        if (rule.everythingButLoopback) {
            matches.push_back(output ? "oifname!=lo" : "iifname!=lo");
        } else {
            if (rule.source) {
                matches.push_back(std::string(familyWord(*rule.source)) + " saddr " + rule.source->text);
            }
            if (rule.destination) {
                matches.push_back(std::string(familyWord(*rule.destination)) + " daddr " + rule.destination->text);
            }
            // The same choice as in ruleText: a port match carries the protocol, and l4proto
            // stands in only when there is none.
            matches.push_back(rule.destinationPorts ? rule.protocol + " dport " + portText(*rule.destinationPorts)
                                                    : "l4proto " + rule.protocol);
        }
        const char* name = output ? "output" : "input";
        chains[name].second.push_back(canonicalRule(name, std::move(matches), {"drop"}));
    }
    return joinChains(chains, {});
}

std::optional<ListedTable> canonicalListing(std::string_view nftJSONListing, std::string_view tableName) {
    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and ends in the return below.
    const auto document = nlohmann::json::parse(nftJSONListing, nullptr, false);
    if (!document.is_object() || !document.contains("nftables") || !document["nftables"].is_array()) {
        return std::nullopt;
    }
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> chains;
    std::vector<std::string> others;
    long long dropRuleCount = 0;
    bool sawTable = false;
    try {
        for (const nlohmann::json& item : document["nftables"]) {
            // "metainfo" describes nft itself and not the table, so it must not affect the text.
            if (!item.is_object() || item.contains("metainfo")) {
                continue;
            }
            if (item.contains("table") && item["table"].is_object()) {
                const nlohmann::json& table = item["table"];
                // Only the entry for the named inet table counts as seen. Chains and rules further
                // down are taken without checking which table they belong to, so the listing is
                // expected to hold just that one.
                if (table.value("family", "") != "inet" || table.value("name", "") != tableName) {
                    continue;
                }
                sawTable = true;
                // Present only when the table has flags. Their value is kept as nft wrote it: nft 1.0.6 writes it
                // from freed memory, and whatever it says, no anchor's table has any.
                if (table.contains("flags")) {
                    const nlohmann::json& flags = table["flags"];
                    std::vector<std::string> words;
                    if (flags.is_array() && std::all_of(flags.begin(), flags.end(),
                                                        [](const nlohmann::json& flag) { return flag.is_string(); })) {
                        for (const nlohmann::json& flag : flags) {
                            words.push_back(flag.get<std::string>());
                        }
                    } else {
                        words.push_back(flags.is_string() ? flags.get<std::string>() : foreign(flags));
                    }
                    others.push_back(tableFlagsLine(words));
                }
                continue;
            }
            if (item.contains("chain") && item["chain"].is_object()) {
                const nlohmann::json& chain = item["chain"];
                const std::string name = chain.value("name", "");
                // Only the chain's line is set, which keeps rules already gathered under that
                // name. A chain without a hook gets "-" for the absent values and so differs from
                // an anchor's chain.
                chains[name].first = chainLine(name, chain.value("type", "-"), chain.value("hook", "-"),
                                               chain.value("prio", 0LL), chain.value("policy", "-"));
                continue;
            }
            if (item.contains("rule") && item["rule"].is_object()) {
                const nlohmann::json& rule = item["rule"];
                const std::string chain = rule.value("chain", "");
                std::vector<std::string> matches;
                std::vector<std::string> verdicts;
                const nlohmann::json expressions = rule.value("expr", nlohmann::json::array());
                bool drops = false;
                for (const nlohmann::json& element : expressions) {
                    // The flag only ever turns on, so a rule counts once in dropRuleCount however
                    // many drop elements it holds.
                    drops = drops || (element.is_object() && element.contains("drop"));
                    if (element.is_object() && element.contains("match")) {
                        matches.push_back(canonicalMatch(element));
                    } else if (element.is_object() && element.size() == 1 &&
                               (element.contains("accept") || element.contains("drop"))) {
                        // An element with a single key is named by that key, giving "accept" or
                        // "drop"; one with further keys goes to the foreign case below.
                        verdicts.push_back(element.begin().key());
                    } else {
                        matches.push_back(foreign(element));
                    }
                }
                chains[chain].second.push_back(canonicalRule(chain, std::move(matches), verdicts));
                dropRuleCount += expressions.is_array() && drops ? 1 : 0;
                continue;
            }
            // Sets, maps and other objects that an anchor's table does not have become lines of
            // their own and make the text differ.
            others.push_back(foreign(item));
        }
    } catch (const nlohmann::json::exception&) {
        // One missing key or wrong type discards the whole listing, so a partly read table is not
        // compared as if it were complete.
        return std::nullopt;
    }
    // Separates an absent table, which gives nothing, from an existing but empty one, which gives
    // a text.
    if (!sawTable) {
        return std::nullopt;
    }
    return ListedTable{joinChains(chains, others), dropRuleCount};
}

std::optional<std::vector<std::string>> listedTableFlags(std::string_view nftListing, std::string_view tableName) {
    // Reads nft's plain text listing, not its JSON. Nothing is returned when the table's header is
    // not found, an empty list when the table has no flags line, and otherwise its flags. The
    // brace in the header keeps "harbrix" from matching a table called "harbrix2".
    const std::string header = "table inet " + std::string(tableName) + " {";
    bool inTable = false;
    std::size_t start = 0;
    while (start < nftListing.size()) {
        std::size_t end = nftListing.find('\n', start);
        if (end == std::string_view::npos) {
            end = nftListing.size();
        }
        const std::string_view line = nftListing.substr(start, end - start);
        start = end + 1;
        if (!inTable) {
            // "table inet harbrix {", or with nft's handle comment after the brace.
            inTable = line == header || line.starts_with(header + " ");
            continue;
        }
        // The table's own lines come before its first chain or set: one tab deep, such as "\tflags dormant".
        if (line == "}" || (!line.starts_with('\t')) || line.ends_with('{')) {
            return std::vector<std::string>{};
        }
        if (line.starts_with("\tflags ")) {
            std::vector<std::string> flags;
            // "\tflags " is seven bytes long. The rest is split at commas: "dormant,owner" gives
            // two flags, and a trailing comma adds no empty one.
            std::string_view rest = line.substr(7);
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                flags.emplace_back(rest.substr(0, comma));
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
            return flags;
        }
    }
    // The header was found, but the text ended before a flags line or the closing brace.
    if (inTable) {
        return std::vector<std::string>{};
    }
    return std::nullopt;
}

std::string tableFlagsLine(const std::vector<std::string>& flags) {
    // No flags give an empty text; "dormant" and "owner" give "table flags dormant owner", the
    // line canonicalListing adds for such a table.
    if (flags.empty()) {
        return {};
    }
    std::string line = "table flags";
    for (const std::string& flag : flags) {
        line += " " + flag;
    }
    return line;
}

std::string tableDigest(std::string_view canonicalText) {
    // Equal canonical texts give equal digests, so a short hex string can stand for a whole table.
    // Any change to the canonical wording changes the digests too, so two digests compare only
    // when the same wording produced both.
    JelkDigest digest(JelkDigest::Algorithm::sha256);
    digest.update(canonicalText.data(), canonicalText.size());
    return digest.finishHex();
}

} // namespace JelkNFTablesTranslator
