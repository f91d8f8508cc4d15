#pragma once

// Shared pieces of the firewall model's JSON coding: the decoding error, the raw-value templates that every
// payload-less enumeration specialises, and strict readers for the value kinds the records hold.
//
// Every record has hand-written free functions `to_json(nlohmann::json&, const T&)` and
// `from_json(const nlohmann::json&, T&)` (found by nlohmann through argument-dependent lookup, so
// `json.get<T>()` and `json = value` work). Reading throws BrixDecodingError, never a nlohmann exception:
// a missing required key, a value of the wrong JSON type, a raw value outside its enumeration, a malformed
// payload enumeration. Keys a record does not define are ignored; an optional key holding null reads as none.

#include "JelkKit/Utilities/JelkDate.h"
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkUUID.h"

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A record or enumeration could not be read from JSON. The message names what was wrong; it is a diagnostic for
// logs and callers, so both descriptions carry the same English text. codingPath lists the keys from the outermost
// record down to the failing value (array elements appear as their decimal index).
class BrixDecodingError : public JelkError {
public:
    explicit BrixDecodingError(const std::string& message, std::vector<std::string> path = {})
        : JelkError(message, message, "com.quillmoss.harbrix.decoding", 1), codingPath(std::move(path)) {}

    // The same error one level further out, under the given key.
    BrixDecodingError under(std::string_view key) const {
        std::vector<std::string> path;
        path.reserve(codingPath.size() + 1);
        path.emplace_back(key);
        path.insert(path.end(), codingPath.begin(), codingPath.end());
        return BrixDecodingError(englishDescription(), std::move(path));
    }

    std::vector<std::string> codingPath;
};

// The case of a payload-less enumeration named by its raw value (exact, case-sensitive), or none.
// Specialised next to each enumeration: `fromRawValue<BrixRuleAction>("deny")`.
template <typename T> std::optional<T> fromRawValue(std::string_view text);

// Every case of a payload-less enumeration, in declaration order. Specialised next to each enumeration.
template <typename T> std::span<const T> allCases();

namespace BrixCoding {

// The message of a payload enumeration object that holds no recognised case key, or more than one.
inline constexpr std::string_view invalidCaseCountMessage = "Invalid number of keys found, expected one.";

// The value under a required key of an object; throws when the value is not an object or the key is missing.
const nlohmann::json& requiredValue(const nlohmann::json& object, std::string_view key);
// The value under an optional key, or nullptr when the key is missing or holds null.
const nlohmann::json* optionalValue(const nlohmann::json& object, std::string_view key);
// Throws unless the value is a JSON object.
void requireObject(const nlohmann::json& value, std::string_view typeName);

// Strict readers of one JSON value.
void decodeValue(const nlohmann::json& value, std::string& out);
void decodeValue(const nlohmann::json& value, bool& out);
// Integers: a JSON integer in range, or a floating-point number with no fraction that fits.
void decodeValue(const nlohmann::json& value, std::int64_t& out);
void decodeValue(const nlohmann::json& value, std::int32_t& out);
void decodeValue(const nlohmann::json& value, double& out);
// UUID text in either letter case.
void decodeValue(const nlohmann::json& value, JelkUUID& out);
// ISO 8601 internet date-time without fractional seconds, the form of every stored file.
void decodeValue(const nlohmann::json& value, jelk::TimePoint& out);

// Enumerations and records: their own from_json.
template <typename T>
requires requires(const nlohmann::json& j, T& t) {
    from_json(j, t);
}
void decodeValue(const nlohmann::json& value, T& out) {
    from_json(value, out);
}

template <typename T> void decodeValue(const nlohmann::json& value, std::vector<T>& out) {
    if (!value.is_array()) {
        throw BrixDecodingError("Expected to decode Array but found " + std::string(value.type_name()) + " instead.");
    }
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) {
        T item{};
        try {
            decodeValue(element, item);
        } catch (const BrixDecodingError& error) {
            throw error.under(std::to_string(items.size()));
        }
        items.push_back(std::move(item));
    }
    out = std::move(items);
}

template <typename T> void decodeRequired(const nlohmann::json& object, std::string_view key, T& out) {
    try {
        decodeValue(requiredValue(object, key), out);
    } catch (const BrixDecodingError& error) {
        throw error.under(key);
    }
}

template <typename T> void decodeOptional(const nlohmann::json& object, std::string_view key, std::optional<T>& out) {
    const nlohmann::json* value = optionalValue(object, key);
    if (value == nullptr) {
        out.reset();
        return;
    }
    T item{};
    try {
        decodeValue(*value, item);
    } catch (const BrixDecodingError& error) {
        throw error.under(key);
    }
    out = std::move(item);
}

// The one recognised case key of a payload enumeration object, as an index into caseNames. Keys that name no
// case are ignored; none or more than one recognised key throws invalidCaseCountMessage. The value under the
// key must be an object (the payload, empty for a case without one).
std::size_t decodeCaseKey(const nlohmann::json& value, std::initializer_list<std::string_view> caseNames,
                          std::string_view typeName);

// Reads a payload-less enumeration from its raw value: a JSON string naming one of its cases.
template <typename T> void decodeRawValue(const nlohmann::json& value, T& out, std::string_view typeName) {
    if (!value.is_string()) {
        throw BrixDecodingError("Expected to decode String but found " + std::string(value.type_name()) + " instead.");
    }
    const auto& text = value.get_ref<const std::string&>();
    const std::optional<T> parsed = fromRawValue<T>(text);
    if (!parsed) {
        throw BrixDecodingError("Cannot initialize " + std::string(typeName) + " from invalid String value " + text);
    }
    out = *parsed;
}

// Date text as every stored file writes it: ISO 8601 in UTC, whole seconds.
nlohmann::json encodeDate(jelk::TimePoint date);

// Appends `text` as a JSON string exactly as the JSON library writes it (two-character escapes where JSON has them,
// other control characters as \u00xx, everything else as it is); text that is not valid UTF-8 goes through the
// library itself, whose replacement of bad bytes the stored files have always had.
void appendJSONString(std::string& out, std::string_view text);
// Appends an integer as JSON writes it.
void appendJSONInteger(std::string& out, std::int64_t value);

} // namespace BrixCoding
