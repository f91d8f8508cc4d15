#pragma once

// The one list of a rule's members and their JSON keys. Every form that writes or reads a rule walks this table:
// to_json/from_json, the policy file's writer, its general fast reader and the reader of the written form. A member
// that is not listed here is read and written by none of them, and the static_assert in BrixRuleModels.cpp stops a
// member added to BrixRule without a row.
//
// Each row is a key and a member pointer. What the readers and writers do with a member follows from its type:
// a std::optional member may be left out (it is left out when absent, and reads as absent when missing or null),
// any other member is required. A reader starts from BrixRule{}, so the record's own member initialisers are the
// defaults.

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace BrixRuleFields {

// In declaration order, which is the order the general reader checks the keys in (so which fault it reports first).
inline constexpr auto table = std::tuple{
    JelkJSON::field("id", &BrixRule::id),
    JelkJSON::field("name", &BrixRule::name),
    JelkJSON::field("isEnabled", &BrixRule::isEnabled),
    JelkJSON::field("priority", &BrixRule::priority),
    JelkJSON::field("processPattern", &BrixRule::processPattern),
    JelkJSON::field("executablePath", &BrixRule::executablePath),
    JelkJSON::field("bundleIdentifier", &BrixRule::bundleIdentifier),
    JelkJSON::field("signingIdentifier", &BrixRule::signingIdentifier),
    JelkJSON::field("teamIdentifier", &BrixRule::teamIdentifier),
    JelkJSON::field("requireValidSignature", &BrixRule::requireValidSignature),
    JelkJSON::field("direction", &BrixRule::direction),
    JelkJSON::field("action", &BrixRule::action),
    JelkJSON::field("endpointScope", &BrixRule::endpointScope),
    JelkJSON::field("portScope", &BrixRule::portScope),
    JelkJSON::field("transportProtocol", &BrixRule::transportProtocol),
    JelkJSON::field("lifetime", &BrixRule::lifetime),
    JelkJSON::field("expiresAt", &BrixRule::expiresAt),
    JelkJSON::field("profileID", &BrixRule::profileID),
    JelkJSON::field("allowInLockdown", &BrixRule::allowInLockdown),
    JelkJSON::field("hitCount", &BrixRule::hitCount),
    JelkJSON::field("lastMatchedAt", &BrixRule::lastMatchedAt),
    JelkJSON::field("createdAt", &BrixRule::createdAt),
    JelkJSON::field("notes", &BrixRule::notes),
    JelkJSON::field("sourcePackID", &BrixRule::sourcePackID),
};

inline constexpr std::size_t count = std::tuple_size_v<decltype(table)>;

// The key of row I, its length known when compiling.
template <std::size_t I> inline constexpr std::string_view key{std::get<I>(table).key};

// The type of row I's member.
template <std::size_t I>
using Member = std::remove_cvref_t<decltype(std::declval<BrixRule&>().*(std::get<I>(table).member))>;

template <std::size_t I> inline constexpr bool isOptional = JelkJSON::IsOptional<Member<I>>::value;

// Row I's member of `rule`.
template <std::size_t I> constexpr auto& member(BrixRule& rule) {
    return rule.*(std::get<I>(table).member);
}
template <std::size_t I> constexpr const auto& member(const BrixRule& rule) {
    return rule.*(std::get<I>(table).member);
}

namespace Detail {

template <std::size_t... I> constexpr std::array<std::size_t, count> keyOrder(std::index_sequence<I...>) {
    const std::array<std::string_view, count> keys{key<I>...};
    std::array<std::size_t, count> order{I...};
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

template <std::size_t J, std::size_t K> constexpr bool rowsDiffer() {
    if constexpr (J == K) {
        return true;
    } else if constexpr (std::is_same_v<Member<J>, Member<K>>) {
        return key<J> != key<K> && std::get<J>(table).member != std::get<K>(table).member;
    } else {
        return key<J> != key<K>;
    }
}

template <std::size_t J, std::size_t... K> constexpr bool rowDiffersFromAll(std::index_sequence<K...>) {
    return (rowsDiffer<J, K>() && ...);
}

template <std::size_t... J> constexpr bool rowsAllDiffer(std::index_sequence<J...> rows) {
    return (rowDiffersFromAll<J>(rows) && ...);
}

} // namespace Detail

// No key and no member is listed twice.
static_assert(Detail::rowsAllDiffer(std::make_index_sequence<count>{}));

// The rows in the order of their keys (bytewise, as a JSON object keeps them), which is how the policy file lays
// a rule out: indices into `table`.
inline constexpr std::array<std::size_t, count> keyOrder = Detail::keyOrder(std::make_index_sequence<count>{});

// One bit per required row (in table order), and all of them: what a reader that takes keys in any order must
// have seen.
static_assert(count <= 32);
template <std::size_t I> inline constexpr std::uint32_t requiredBit = isOptional<I> ? 0 : std::uint32_t{1} << I;

namespace Detail {

template <std::size_t... I> constexpr std::uint32_t allRequired(std::index_sequence<I...>) {
    return (requiredBit<I> | ...);
}

template <typename Visit, std::size_t... N>
[[gnu::always_inline]] constexpr void forEachInKeyOrder(Visit& visit, std::index_sequence<N...>) {
    (visit(std::integral_constant<std::size_t, BrixRuleFields::keyOrder[N]>{}), ...);
}

template <typename Visit, std::size_t... I>
[[gnu::always_inline]] constexpr bool anyInTableOrder(Visit& visit, std::index_sequence<I...>) {
    return (visit(std::integral_constant<std::size_t, I>{}) || ...);
}

} // namespace Detail

inline constexpr std::uint32_t allRequired = Detail::allRequired(std::make_index_sequence<count>{});

// Calls visit(std::integral_constant<std::size_t, I>{}) for every row I, in key order. Unrolled when compiling,
// so a walk compiles to the same code as the members written out one after the other.
template <typename Visit> [[gnu::always_inline]] constexpr void forEachInKeyOrder(Visit&& visit) {
    Detail::forEachInKeyOrder(visit, std::make_index_sequence<count>{});
}

// Calls visit(std::integral_constant<std::size_t, I>{}) for the rows in table order until one returns true;
// whether one did.
template <typename Visit> [[gnu::always_inline]] constexpr bool anyInTableOrder(Visit&& visit) {
    return Detail::anyInTableOrder(visit, std::make_index_sequence<count>{});
}

// The case names of a rule's payload enumerations, the keys of their one-key JSON objects, in the order of each
// one's Case: what every form that writes or reads a rule names the cases by.
template <typename Payload> struct PayloadCases;
template <> struct PayloadCases<BrixEndpointScope> {
    static constexpr std::string_view names[] = {"anyHost", "exactHost", "domainSuffix", "cidr"};
    static_assert(std::size(names) == static_cast<std::size_t>(BrixEndpointScope::Case::cidr) + 1);
};
template <> struct PayloadCases<BrixPortScope> {
    static constexpr std::string_view names[] = {"anyPort", "exact", "range"};
    static_assert(std::size(names) == static_cast<std::size_t>(BrixPortScope::Case::range) + 1);
};
template <> struct PayloadCases<BrixRuleLifetime> {
    static constexpr std::string_view names[] = {"forever", "untilQuit", "once", "minutes"};
    static_assert(std::size(names) == static_cast<std::size_t>(BrixRuleLifetime::Case::minutes) + 1);
};
template <typename Payload> inline constexpr const auto& caseNames = PayloadCases<Payload>::names;

// The name of `value`'s case.
template <typename Payload> constexpr std::string_view caseName(const Payload& value) {
    return caseNames<Payload>[static_cast<std::size_t>(value.kind)];
}

} // namespace BrixRuleFields
