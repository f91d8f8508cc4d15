#pragma once

// The written form of the policy file, in one place: the document pretty-printed with two spaces a level and its
// keys sorted. The writer lays the document out by these levels, the reader of the written form compares the text
// with the pieces below (built from the same levels when compiling), and the store finds the rules list by them.

#include <cstddef>
#include <string_view>

namespace BrixPolicyLayout {

inline constexpr std::size_t indentWidth = 2;
// The levels of indentation: the document's members, the rules in its list, a rule's members, the case of a payload
// enumeration member and the case's payload.
inline constexpr int documentMemberLevel = 1;
inline constexpr int ruleLevel = 2;
inline constexpr int ruleMemberLevel = 3;
inline constexpr int payloadCaseLevel = 4;
inline constexpr int payloadMemberLevel = 5;

// A piece of the layout known when compiling, as a character array (what the reader compares a word at a time).
template <std::size_t N> struct Piece {
    char chars[N + 1] = {};
    constexpr std::string_view view() const { return {chars, N}; }
};

namespace Detail {
// One part of a piece: a text, or the indentation of a level.
struct Part {
    std::string_view text;
    int level = -1;
    constexpr std::size_t size() const {
        return level >= 0 ? static_cast<std::size_t>(level) * indentWidth : text.size();
    }
};
constexpr Part indent(int level) {
    return {{}, level};
}
template <std::size_t N> constexpr Piece<N> join(std::initializer_list<Part> parts) {
    Piece<N> piece;
    std::size_t at = 0;
    for (const Part& part : parts) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            piece.chars[at++] = part.level >= 0 ? ' ' : part.text[i];
        }
    }
    return piece;
}
constexpr std::size_t sizeOf(std::initializer_list<Part> parts) {
    std::size_t size = 0;
    for (const Part& part : parts) {
        size += part.size();
    }
    return size;
}
} // namespace Detail

#define BRIX_POLICY_PIECE(name, ...)                                                                                   \
    inline constexpr auto name = Detail::join<Detail::sizeOf({__VA_ARGS__})>({__VA_ARGS__})

using Detail::indent;

// The rules list opens on a line of its own key, its first rule on the next line, and closes on a line of its own.
BRIX_POLICY_PIECE(listOpening, {"\n"}, indent(documentMemberLevel), {"\"rules\": [\n"});
BRIX_POLICY_PIECE(listClosing, {"\n"}, indent(documentMemberLevel), {"]"});
// Before a rule's '{', and a rule's closing '}'.
BRIX_POLICY_PIECE(ruleOpening, {"\n"}, indent(ruleLevel));
BRIX_POLICY_PIECE(ruleClosing, {"\n"}, indent(ruleLevel), {"}"});
// Between two rules: the end of one, the comma, the start of the next.
BRIX_POLICY_PIECE(betweenRules, {"\n"}, indent(ruleLevel), {"},\n"}, indent(ruleLevel), {"{\n"});
inline constexpr std::size_t commaInBetweenRules = 2 + ruleLevel * indentWidth;
// A rule's first member from its '{', and every other from the end of the one before, up to its key's quote.
BRIX_POLICY_PIECE(firstRuleMember, {"{\n"}, indent(ruleMemberLevel), {"\""});
BRIX_POLICY_PIECE(nextRuleMember, {",\n"}, indent(ruleMemberLevel), {"\""});
// A payload enumeration member's value: `{"<case>": {}}` or `{"<case>": {"_0": …, "_1": …}}`.
BRIX_POLICY_PIECE(payloadCaseOpening, {"{\n"}, indent(payloadCaseLevel), {"\""});
BRIX_POLICY_PIECE(firstPayloadMember, {"{\n"}, indent(payloadMemberLevel), {"\"_0\": "});
BRIX_POLICY_PIECE(secondPayloadMember, {",\n"}, indent(payloadMemberLevel), {"\"_1\": "});
BRIX_POLICY_PIECE(payloadClosing, {"\n"}, indent(payloadCaseLevel), {"}\n"}, indent(ruleMemberLevel), {"}"});
BRIX_POLICY_PIECE(emptyPayloadClosing, {"{}\n"}, indent(ruleMemberLevel), {"}"});

#undef BRIX_POLICY_PIECE

} // namespace BrixPolicyLayout
