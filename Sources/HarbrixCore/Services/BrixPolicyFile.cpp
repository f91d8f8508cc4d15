#include "HarbrixCore/Services/BrixPolicyFile.h"

#include "HarbrixCore/Models/BrixRuleFields.h"
#include "HarbrixCore/Models/ModelCoding.h"
#include "HarbrixCore/Models/ModelFastReading.h"
#include "HarbrixCore/Services/BrixPolicyLayout.h"
#include "HarbrixCore/Services/BrixWrittenPolicyReader.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unistd.h>

namespace BrixPolicyFile {
namespace {

// Writing

using BrixCoding::appendJSONInteger;
using BrixCoding::appendJSONString;

// One object written member by member at a fixed depth, as a pretty-printer with two spaces lays it out.
class ObjectWriter {
public:
    ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) {}

    // Starts the next member and leaves the output where its value goes.
    std::string& key(std::string_view name) {
        out_ += first_ ? "{\n" : ",\n";
        first_ = false;
        out_.append(static_cast<std::size_t>(depth_ + 1) * BrixPolicyLayout::indentWidth, ' ');
        out_ += '"';
        out_ += name; // member names are our own ASCII words
        out_ += "\": ";
        return out_;
    }
    void string(std::string_view name, std::string_view value) { appendJSONString(key(name), value); }
    void integer(std::string_view name, std::int64_t value) { appendJSONInteger(key(name), value); }
    void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
    void date(std::string_view name, jelk::TimePoint value) { appendJSONString(key(name), jelkISO8601String(value)); }
    // A payload enumeration's case: {"case": {}} or {"case": {"_0": …, "_1": …}}.
    template <typename Payload> void payloadCase(std::string_view name, std::string_view caseName, Payload&& payload) {
        ObjectWriter outer(key(name), depth_ + 1);
        ObjectWriter inner(outer.key(caseName), depth_ + 2);
        payload(inner);
        inner.finish();
        outer.finish();
    }
    void finish() {
        if (first_) {
            out_ += "{}";
            return;
        }
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth_) * BrixPolicyLayout::indentWidth, ' ');
        out_ += '}';
    }

private:
    std::string& out_;
    int depth_;
    bool first_ = true;
};

// One member's value, as the JSON form writes it. Always inlined, so that a rule is written in one stretch of code
// as if its members were written out one after the other.
[[gnu::always_inline]] inline void appendMember(ObjectWriter& w, std::string_view key, const std::string& value) {
    w.string(key, value);
}
[[gnu::always_inline]] inline void appendMember(ObjectWriter& w, std::string_view key, bool value) {
    w.boolean(key, value);
}
[[gnu::always_inline]] inline void appendMember(ObjectWriter& w, std::string_view key, std::int64_t value) {
    w.integer(key, value);
}
[[gnu::always_inline]] inline void appendMember(ObjectWriter& w, std::string_view key, const JelkUUID& value) {
    w.string(key, value.uuidString());
}
[[gnu::always_inline]] inline void appendMember(ObjectWriter& w, std::string_view key, jelk::TimePoint value) {
    w.date(key, value);
}
template <typename T>
requires std::is_enum_v<T>
[[gnu::always_inline]] inline void appendMember(ObjectWriter& w, std::string_view key, T value) {
    w.string(key, rawValue(value));
}

[[gnu::always_inline]] inline void appendMember(ObjectWriter& w, std::string_view key, const BrixEndpointScope& scope) {
    if (scope.kind == BrixEndpointScope::Case::anyHost) {
        w.payloadCase(key, BrixRuleFields::caseName(scope), [](ObjectWriter&) {});
    } else {
        w.payloadCase(key, BrixRuleFields::caseName(scope), [&](ObjectWriter& p) { p.string("_0", scope.value); });
    }
}

[[gnu::always_inline]] inline void appendMember(ObjectWriter& w, std::string_view key,
                                                const BrixRuleLifetime& lifetime) {
    if (lifetime.kind == BrixRuleLifetime::Case::minutes) {
        w.payloadCase(key, BrixRuleFields::caseName(lifetime),
                      [&](ObjectWriter& p) { p.integer("_0", lifetime.minuteCount); });
    } else {
        w.payloadCase(key, BrixRuleFields::caseName(lifetime), [](ObjectWriter&) {});
    }
}

[[gnu::always_inline]] inline void appendMember(ObjectWriter& w, std::string_view key, const BrixPortScope& scope) {
    switch (scope.kind) {
    case BrixPortScope::Case::anyPort:
        w.payloadCase(key, BrixRuleFields::caseName(scope), [](ObjectWriter&) {});
        break;
    case BrixPortScope::Case::exact:
        w.payloadCase(key, BrixRuleFields::caseName(scope), [&](ObjectWriter& p) { p.integer("_0", scope.port); });
        break;
    case BrixPortScope::Case::range:
        w.payloadCase(key, BrixRuleFields::caseName(scope), [&](ObjectWriter& p) {
            p.integer("_0", scope.rangeFirst);
            p.integer("_1", scope.rangeSecond);
        });
        break;
    }
}

// Members in sorted order, as the JSON form's object keeps them; an absent optional member is left out.
void appendRule(std::string& out, const BrixRule& rule, int depth) {
    ObjectWriter w(out, depth);
    BrixRuleFields::forEachInKeyOrder([&](auto row) __attribute__((always_inline)) {
        constexpr std::size_t I = decltype(row)::value;
        const auto& value = BrixRuleFields::member<I>(rule);
        if constexpr (BrixRuleFields::isOptional<I>) {
            if (value) {
                appendMember(w, BrixRuleFields::key<I>, *value);
            }
        } else {
            appendMember(w, BrixRuleFields::key<I>, value);
        }
    });
    w.finish();
}

// A small value through the JSON library, indented to sit at `depth`.
void appendThroughLibrary(std::string& out, const nlohmann::json& value, int depth) {
    const std::string text = value.dump(static_cast<int>(BrixPolicyLayout::indentWidth), ' ', false,
                                        nlohmann::json::error_handler_t::replace);
    const std::string indent(static_cast<std::size_t>(depth) * BrixPolicyLayout::indentWidth, ' ');
    std::size_t start = 0;
    while (true) {
        const std::size_t newline = text.find('\n', start); // strings hold no raw line breaks
        if (newline == std::string::npos) {
            out.append(text, start, std::string::npos);
            return;
        }
        out.append(text, start, newline + 1 - start);
        out += indent;
        start = newline + 1;
    }
}

// Reading

// The fast reader meets something the written form never holds (or a fault): the reference reader takes over,
// so that every decision and message stays the model's own.
using BrixFastReading::handOver;
using BrixFastReading::HandOver;
using BrixFastReading::isNull;
using BrixFastReading::rawKey;
using BrixFastReading::readString;
using BrixFastReading::requireEnd;
using BrixFastReading::take;

std::int64_t readInteger(simdjson::ondemand::value value) {
    return take(value.get_int64());
}

bool readBool(simdjson::ondemand::value value) {
    return take(value.get_bool());
}

JelkUUID readUUID(simdjson::ondemand::value value) {
    const auto parsed = JelkUUID::fromString(readString(value));
    if (!parsed) {
        handOver();
    }
    return *parsed;
}

jelk::TimePoint readDate(simdjson::ondemand::value value) {
    const auto parsed = jelkParseISO8601(readString(value), false);
    if (!parsed) {
        handOver();
    }
    return *parsed;
}

template <typename T> T readRawValue(simdjson::ondemand::value value) {
    const auto parsed = fromRawValue<T>(readString(value));
    if (!parsed) {
        handOver();
    }
    return *parsed;
}

// {"case": {payload}} with exactly one member, whose name is one of `names`; returns its index and leaves `payload`
// on the payload object.
// (Callables are template parameters: a std::function would allocate for most of them, several times per rule.)
template <std::size_t N, typename Payload>
std::size_t readCase(simdjson::ondemand::value value, const std::string_view (&names)[N], Payload&& payload) {
    auto object = take(value.get_object());
    std::size_t found = N;
    for (auto item : object) {
        simdjson::ondemand::field field = take(std::move(item));
        if (found != N) {
            handOver(); // a second member
        }
        const std::string_view key = rawKey(field);
        for (std::size_t i = 0; i < N; ++i) {
            if (key == names[i]) {
                found = i;
            }
        }
        if (found == N) {
            handOver();
        }
        payload(found, take(field.value().get_object()));
    }
    if (found == N) {
        handOver();
    }
    return found;
}

// A payload object holding exactly the members `_0` (and `_1` when two are wanted), integers or strings.
template <typename Member> void readPayload(simdjson::ondemand::object object, std::size_t count, Member&& member) {
    std::size_t seen = 0;
    for (auto item : object) {
        simdjson::ondemand::field field = take(std::move(item));
        const std::string_view key = rawKey(field);
        const std::size_t index = key == "_0" ? 0 : key == "_1" ? 1 : 2;
        if (index >= count || (seen & (std::size_t{1} << index)) != 0) {
            handOver();
        }
        seen |= std::size_t{1} << index;
        member(index, field.value());
    }
    if (seen != (std::size_t{1} << count) - 1) {
        handOver();
    }
}

// One member's value; anything the JSON form cannot hold there hands over.
void readMember(simdjson::ondemand::value value, std::string& out) {
    out = readString(value);
}
void readMember(simdjson::ondemand::value value, bool& out) {
    out = readBool(value);
}
void readMember(simdjson::ondemand::value value, std::int64_t& out) {
    out = readInteger(value);
}
void readMember(simdjson::ondemand::value value, JelkUUID& out) {
    out = readUUID(value);
}
void readMember(simdjson::ondemand::value value, jelk::TimePoint& out) {
    out = readDate(value);
}
template <typename T>
requires std::is_enum_v<T>
void readMember(simdjson::ondemand::value value, T& out) {
    out = readRawValue<T>(value);
}

void readMember(simdjson::ondemand::value value, BrixEndpointScope& out) {
    readCase(value, BrixRuleFields::caseNames<BrixEndpointScope>,
             [&](std::size_t index, simdjson::ondemand::object payload) {
                 if (index == 0) {
                     readPayload(payload, 0, [](std::size_t, simdjson::ondemand::value) {});
                     out = BrixEndpointScope::anyHost();
                     return;
                 }
                 readPayload(payload, 1, [&](std::size_t, simdjson::ondemand::value text) {
                     const std::string host(readString(text));
                     out = index == 1   ? BrixEndpointScope::exactHost(host)
                           : index == 2 ? BrixEndpointScope::domainSuffix(host)
                                        : BrixEndpointScope::cidr(host);
                 });
             });
}

void readMember(simdjson::ondemand::value value, BrixPortScope& out) {
    readCase(
        value, BrixRuleFields::caseNames<BrixPortScope>, [&](std::size_t index, simdjson::ondemand::object payload) {
            std::int64_t numbers[2] = {0, 0};
            readPayload(payload, index,
                        [&](std::size_t i, simdjson::ondemand::value number) { numbers[i] = readInteger(number); });
            out = index == 0   ? BrixPortScope::anyPort()
                  : index == 1 ? BrixPortScope::exact(numbers[0])
                               : BrixPortScope::range(numbers[0], numbers[1]);
        });
}

void readMember(simdjson::ondemand::value value, BrixRuleLifetime& out) {
    readCase(value, BrixRuleFields::caseNames<BrixRuleLifetime>,
             [&](std::size_t index, simdjson::ondemand::object payload) {
                 std::int64_t count = 0;
                 readPayload(payload, index == 3 ? 1 : 0,
                             [&](std::size_t, simdjson::ondemand::value number) { count = readInteger(number); });
                 out = index == 0   ? BrixRuleLifetime::forever()
                       : index == 1 ? BrixRuleLifetime::untilQuit()
                       : index == 2 ? BrixRuleLifetime::once()
                                    : BrixRuleLifetime::minutes(count);
             });
}

// A rule's members in any order, each at most once in effect (a later one replaces an earlier); an optional member
// may be null or missing, every other one must be there.
BrixRule readRule(simdjson::ondemand::value value) {
    BrixRule rule;
    std::uint32_t seen = 0;
    auto object = take(value.get_object());
    for (auto item : object) {
        simdjson::ondemand::field field = take(std::move(item));
        const std::string_view key = rawKey(field);
        auto member = field.value();
        const bool known = BrixRuleFields::anyInTableOrder([&](auto row) {
            constexpr std::size_t I = decltype(row)::value;
            if (key != BrixRuleFields::key<I>) {
                return false;
            }
            auto& out = BrixRuleFields::member<I>(rule);
            if constexpr (BrixRuleFields::isOptional<I>) {
                if (isNull(member)) {
                    out.reset();
                } else {
                    typename BrixRuleFields::Member<I>::value_type read{};
                    readMember(member, read);
                    out = std::move(read);
                }
            } else {
                readMember(member, out);
                seen |= BrixRuleFields::requiredBit<I>;
            }
            return true;
        });
        if (!known) {
            handOver(); // a member the written form never has (its value is not even checked here)
        }
    }
    if (seen != BrixRuleFields::allRequired) {
        handOver();
    }
    return rule;
}

// A small member read through the JSON library and the model's decoder.
template <typename T> T readThroughLibrary(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        handOver();
    }
    try {
        return json.get<T>();
    } catch (const std::exception&) {
        handOver();
    }
}

// Reading in batches

// Where the rules list lies in the text, found by a scan that follows only strings and nesting: the list's brackets,
// how many elements it holds, and the commas after which a new batch of rules begins.
struct RulesLayout {
    static constexpr std::size_t uncounted = std::numeric_limits<std::size_t>::max();
    std::size_t open = 0;
    std::size_t close = 0;
    std::size_t count = 0;
    std::vector<std::size_t> cuts;
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) {
        ++at;
    }
    return at;
}

// From an opening quote to just past its closing quote; npos when the text ends first.
std::size_t skipString(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

// From the start of a value to just past its end, trusting the parser to check what lies between; npos when the
// nesting does not close.
std::size_t skipValue(std::string_view text, std::size_t at) {
    if (at >= text.size()) {
        return std::string_view::npos;
    }
    if (text[at] == '"') {
        return skipString(text, at);
    }
    if (text[at] != '{' && text[at] != '[') {
        const std::size_t start = at;
        while (at < text.size() && !isSpace(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') {
            ++at;
        }
        return at > start ? at : std::string_view::npos;
    }
    std::size_t depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            at = skipString(text, at);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                return at + 1;
            }
        }
        ++at;
    }
    return std::string_view::npos;
}

// The list's elements, from just past its '['. Two commas with nothing between them, or a comma next to a bracket,
// make the scan fail: a batch boundary must never hide such a fault from the parser.
bool scanRules(std::string_view text, std::size_t batchBytes, RulesLayout& layout) {
    std::size_t depth = 0;
    std::size_t batchStart = layout.open + 1;
    bool expectValue = true; // at the list's own level: after its '[' or a comma
    bool empty = true;
    std::size_t at = layout.open + 1;
    while (at < text.size()) {
        const char c = text[at];
        if (isSpace(c)) {
            ++at;
            continue;
        }
        if (depth == 0 && c == ']') {
            if (expectValue && !empty) {
                return false; // a comma before the bracket
            }
            layout.close = at;
            layout.count += empty ? 0 : 1;
            return true;
        }
        if (depth == 0 && c == ',') {
            if (expectValue) {
                return false;
            }
            expectValue = true;
            ++layout.count;
            if (at - batchStart >= batchBytes) {
                layout.cuts.push_back(at);
                batchStart = at + 1;
            }
            ++at;
            continue;
        }
        expectValue = false;
        empty = false;
        if (c == '"') {
            at = skipString(text, at);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) {
                return false;
            }
            --depth;
        }
        ++at;
    }
    return false;
}

// The layout when the text is an object with one member named exactly "rules" whose value is a list; none
// otherwise (the document is then read whole, which decides about anything unusual).
std::optional<RulesLayout> findRules(std::string_view text, std::size_t batchBytes) {
    std::size_t at = skipSpace(text, 0);
    if (at >= text.size() || text[at] != '{') {
        return std::nullopt;
    }
    std::optional<RulesLayout> found;
    at = skipSpace(text, at + 1);
    if (at < text.size() && text[at] == '}') {
        return std::nullopt;
    }
    while (at < text.size() && text[at] == '"') {
        const std::size_t keyEnd = skipString(text, at);
        if (keyEnd == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = text.substr(at + 1, keyEnd - at - 2);
        at = skipSpace(text, keyEnd);
        if (at >= text.size() || text[at] != ':') {
            return std::nullopt;
        }
        at = skipSpace(text, at + 1);
        if (key == "rules") {
            if (found || at >= text.size() || text[at] != '[') {
                return std::nullopt;
            }
            found.emplace();
            found->open = at;
            if (!scanRules(text, batchBytes, *found)) {
                return std::nullopt;
            }
            at = found->close + 1;
        } else if ((at = skipValue(text, at)) == std::string_view::npos) {
            return std::nullopt;
        }
        at = skipSpace(text, at);
        if (at < text.size() && text[at] == ',') {
            at = skipSpace(text, at + 1);
            continue;
        }
        if (at < text.size() && text[at] == '}') {
            return found;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The rules list of a shortened document, whose rules were read apart, holds nothing.
void requireEmpty(simdjson::ondemand::array list) {
    for (auto element : list) {
        (void)element;
        handOver();
    }
}

// The top-level object, with the rules list read by `readRules`. With `listOpen`, the rules list must open at that
// offset: a shortened document's empty list must be the very list whose rules were read apart.
std::optional<BrixPolicySnapshot>
readDocument(simdjson::padded_string_view input,
             const std::function<void(simdjson::ondemand::array, std::vector<BrixRule>&)>& readRules,
             std::optional<std::size_t> listOpen = std::nullopt) {
    simdjson::ondemand::parser parser;
    try {
        auto document = take(parser.iterate(input));
        auto object = take(document.get_object());
        BrixPolicySnapshot snapshot;
        unsigned seen = 0;
        for (auto item : object) {
            simdjson::ondemand::field field = take(std::move(item));
            const std::string_view key = rawKey(field);
            unsigned bit = 0;
            if (key == "rules") {
                bit = 1;
                auto value = field.value();
                if (listOpen && value.raw_json_token().data() != input.data() + *listOpen) {
                    handOver();
                }
                readRules(take(value.get_array()), snapshot.rules);
            } else if (key == "profiles") {
                bit = 2;
                snapshot.profiles =
                    readThroughLibrary<std::vector<FirewallProfile>>(take(take(field.value().get_array()).raw_json()));
            } else if (key == "settings") {
                bit = 4;
                snapshot.settings = readThroughLibrary<BrixSettings>(take(take(field.value().get_object()).raw_json()));
            } else {
                handOver();
            }
            if ((seen & bit) != 0) {
                handOver(); // a key given twice
            }
            seen |= bit;
        }
        if (seen != 7) {
            handOver();
        }
        requireEnd(document);
        return snapshot;
    } catch (const HandOver&) {
        return std::nullopt;
    } catch (const simdjson::simdjson_error&) {
        return std::nullopt;
    }
}

// The whole text in one parse (any text whose rules list the scan cannot place).
std::optional<BrixPolicySnapshot> decodeWhole(std::string_view bytes) {
    const BrixFastReading::PaddedInput input(bytes);
    return readDocument(input.view(), [&](simdjson::ondemand::array list, std::vector<BrixRule>& rules) {
        // Room for every rule at once (a written rule takes some 700 bytes): growing the list would move every
        // rule read so far, more than once. Room that stays unused is never touched, so it costs no memory.
        rules.reserve(bytes.size() / 512 + 16);
        for (auto element : list) {
            rules.push_back(readRule(take(std::move(element))));
        }
    });
}

// The document with an empty rules list, then its rules a batch at a time, each batch parsed as a list of its
// own. The parser indexes some four bytes for every token of what it parses: over the whole of a large policy
// that index is as large as the file, over a batch it stays small. Batches are cut at the list's own commas, so
// the document is valid exactly when the shortened document and every batch are.
std::optional<BrixPolicySnapshot> decodeInBatches(std::string_view bytes, const RulesLayout& layout) {
    std::string rest;
    rest.reserve(bytes.size() - (layout.close - layout.open) + 1 + simdjson::SIMDJSON_PADDING);
    rest.append(bytes.substr(0, layout.open + 1));
    rest.append(bytes.substr(layout.close));
    return readDocument(
        simdjson::padded_string_view(rest.data(), rest.size(), rest.capacity()),
        [&](simdjson::ondemand::array list, std::vector<BrixRule>& rules) {
            requireEmpty(list);
            if (layout.count == 0) {
                return;
            }
            // A layout found by its line pattern knows no count: room for every rule at once, as decodeWhole.
            rules.reserve(layout.count != RulesLayout::uncounted ? layout.count : bytes.size() / 512 + 16);
            // One buffer for every batch, as large as the largest: a buffer that grew batch by batch would leave
            // the old ones as holes among the rules.
            std::size_t largest = 0;
            std::size_t from = layout.open + 1;
            for (std::size_t i = 0; i <= layout.cuts.size(); ++i) {
                const std::size_t to = i < layout.cuts.size() ? layout.cuts[i] : layout.close;
                largest = std::max(largest, to - from);
                from = to + 1;
            }
            std::string batch;
            batch.reserve(largest + 2 + simdjson::SIMDJSON_PADDING);
            simdjson::ondemand::parser parser;
            from = layout.open + 1;
            for (std::size_t i = 0; i <= layout.cuts.size(); ++i) {
                const std::size_t to = i < layout.cuts.size() ? layout.cuts[i] : layout.close;
                batch.clear();
                batch += '[';
                batch.append(bytes.substr(from, to - from));
                batch += ']';
                auto document =
                    take(parser.iterate(simdjson::padded_string_view(batch.data(), batch.size(), batch.capacity())));
                const std::size_t before = rules.size();
                for (auto element : take(document.get_array())) {
                    rules.push_back(readRule(take(std::move(element))));
                }
                requireEnd(document);
                // An empty batch would hide a stray comma at its cut (a list may not end or hold ", ,").
                if (rules.size() == before) {
                    handOver();
                }
                from = to + 1;
            }
            if (layout.count != RulesLayout::uncounted && rules.size() != layout.count) {
                handOver();
            }
        },
        layout.open);
}

// The layout of the written form found by its lines alone, without reading the text between: the rules list opens
// after the top-level "rules" key (found by the exact walk over the small profiles list before it), closes at the
// last line that is exactly "  ]" (the settings after it hold no such line), and a rule ends at a line that is
// exactly "    }," (a line break never stands inside a JSON string). A layout found this way is only a guess for
// any other text: the document is valid, and means the same, exactly when the shortened document and every batch
// parse, so a wrong guess fails there and the exact scan takes over.
std::optional<RulesLayout> guessWrittenRulesLayout(std::string_view text, std::size_t batchBytes) {
    const std::size_t key = text.find(BrixPolicyLayout::listOpening.view());
    const std::size_t close = text.rfind(BrixPolicyLayout::listClosing.view());
    if (key == std::string_view::npos || close == std::string_view::npos ||
        close < key + BrixPolicyLayout::listOpening.view().size()) {
        return std::nullopt;
    }
    RulesLayout layout;
    layout.open = key + BrixPolicyLayout::listOpening.view().size() - 2;
    layout.close = close + 3;
    layout.count = RulesLayout::uncounted;
    constexpr std::string_view ruleEnd = "\n    },\n";
    std::size_t batchStart = layout.open + 1;
    while (layout.close - batchStart > batchBytes) {
        const std::size_t end = text.substr(0, layout.close).find(ruleEnd, batchStart + batchBytes);
        if (end == std::string_view::npos) {
            break;
        }
        const std::size_t comma = end + ruleEnd.size() - 2;
        layout.cuts.push_back(comma);
        batchStart = comma + 1;
    }
    return layout;
}

std::optional<BrixPolicySnapshot> decodeFast(std::string_view bytes, std::size_t batchBytes) {
    if (const auto guessed = guessWrittenRulesLayout(bytes, batchBytes)) {
        if (auto snapshot = decodeInBatches(bytes, *guessed)) {
            return snapshot;
        }
    }
    if (const auto layout = findRules(bytes, batchBytes)) {
        return decodeInBatches(bytes, *layout);
    }
    return decodeWhole(bytes);
}

} // namespace

namespace {

// The written form, its rules list's contents written by `writeRules` between the list's '[' and ']'; where they
// start and end in it go to `rulesBegin` and `rulesEnd`. Everything outside them depends on the profiles and the
// settings alone.
template <typename WriteRules>
std::string encodeWith(const BrixPolicySnapshot& snapshot, std::size_t ruleCount, WriteRules&& writeRules,
                       std::size_t& rulesBegin, std::size_t& rulesEnd) {
    std::string out;
    // About 700 bytes a rule; one allocation for most policies.
    out.reserve(4096 + ruleCount * 768);
    ObjectWriter top(out, 0);
    appendThroughLibrary(top.key("profiles"), nlohmann::json(snapshot.profiles), BrixPolicyLayout::documentMemberLevel);
    std::string& rules = top.key("rules");
    rules += '[';
    rulesBegin = rules.size();
    writeRules(rules);
    rulesEnd = rules.size();
    rules += ']';
    appendThroughLibrary(top.key("settings"), nlohmann::json(snapshot.settings), BrixPolicyLayout::documentMemberLevel);
    top.finish();
    out += '\n';
    return out;
}

} // namespace

std::string encode(const BrixPolicySnapshot& snapshot, std::size_t* rulesBegin, std::size_t* rulesEnd) {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string out = encodeWith(
        snapshot, snapshot.rules.size(),
        [&snapshot](std::string& rules) {
            if (snapshot.rules.empty()) {
                return;
            }
            constexpr std::string_view ruleIndent =
                BrixPolicyLayout::ruleOpening.view().substr(1); // without its line break
            rules += '\n';
            for (std::size_t i = 0; i < snapshot.rules.size(); ++i) {
                if (i > 0) {
                    rules += ",\n";
                }
                rules += ruleIndent;
                appendRule(rules, snapshot.rules[i], BrixPolicyLayout::ruleLevel);
            }
            rules += BrixPolicyLayout::listClosing.view().substr(0, BrixPolicyLayout::listClosing.view().size() - 1);
        },
        begin, end);
    if (rulesBegin != nullptr) {
        *rulesBegin = begin;
    }
    if (rulesEnd != nullptr) {
        *rulesEnd = end;
    }
    return out;
}

AroundRules encodeAroundRules(const BrixPolicySnapshot& snapshot) {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string out = encodeWith(
        snapshot, 0, [](std::string&) {}, begin, end);
    return {out.substr(0, begin), out.substr(end)};
}

std::optional<BrixPolicySnapshot> decodeAroundRules(std::string_view before, std::string_view after) {
    std::string text;
    text.reserve(before.size() + after.size() + simdjson::SIMDJSON_PADDING);
    text.append(before);
    text.append(after);
    if (before.empty() || before.back() != '[' || after.empty() || after.front() != ']') {
        return std::nullopt;
    }
    return readDocument(
        simdjson::padded_string_view(text.data(), text.size(), text.capacity()),
        [](simdjson::ondemand::array list, std::vector<BrixRule>&) { requireEmpty(list); }, before.size() - 1);
}

Decoded decodeFile(int fd, std::size_t sizeHint, std::error_code& readError, std::size_t chunkBytes,
                   std::size_t segmentBytes, std::size_t readers, bool keepRules) {
    readError.clear();
    if (auto streamed =
            BrixWrittenPolicyReader::read(fd, sizeHint, chunkBytes, segmentBytes, readers, keepRules, readError)) {
        std::string& text = streamed->shortened;
        text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
        auto snapshot = readDocument(
            simdjson::padded_string_view(text.data(), text.size(), text.capacity()),
            [](simdjson::ondemand::array list, std::vector<BrixRule>&) { requireEmpty(list); }, streamed->listOpen);
        if (snapshot) {
            snapshot->rules = std::move(streamed->rules);
            Decoded decoded{std::move(snapshot), {}};
            decoded.streamed = true;
            decoded.fast = true;
            decoded.rulesContents =
                std::pair<std::uint64_t, std::uint64_t>(streamed->listOpen + 1, streamed->listClose);
            decoded.ruleCount = streamed->ruleCount;
            decoded.spans = std::move(streamed->spans);
            return decoded;
        }
    }
    if (readError) {
        return {};
    }
    // Not the written form: the whole file, read again from its start.
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        readError = std::error_code(errno, std::generic_category());
        return {};
    }
    const auto bytes = JelkFileIO::readBytesToEnd(fd, sizeHint, readError);
    if (!bytes) {
        return {};
    }
    Decoded decoded = decode(bytes->view());
    decoded.ruleCount = decoded.snapshot ? decoded.snapshot->rules.size() : 0;
    decoded.spans = {{0, bytes->size, digestOf(bytes->view())}};
    return decoded;
}

Decoded decodeThroughTree(std::string_view bytes) {
    try {
        return {nlohmann::json::parse(bytes).get<BrixPolicySnapshot>(), {}};
    } catch (const BrixDecodingError& error) {
        std::string where;
        for (const auto& key : error.codingPath) {
            where += (where.empty() ? "" : ".") + key;
        }
        return {std::nullopt, error.englishDescription() + (where.empty() ? "" : " at " + where)};
    } catch (const nlohmann::json::exception& error) {
        return {std::nullopt, error.what()};
    }
}

Decoded decode(std::string_view bytes, std::size_t ruleBatchBytes) {
    if (auto snapshot = decodeFast(bytes, ruleBatchBytes)) {
        Decoded decoded{std::move(snapshot), {}};
        decoded.fast = true;
        return decoded;
    }
    return decodeThroughTree(bytes);
}

} // namespace BrixPolicyFile
