#pragma once

// Shared pieces of the firewall model's JSON coding: the decoding error, the raw-value templates that every
// payload-less enumeration specialises, and the kit's strict readers (JelkJSONCoding.h) in the model's wording.
//
// Every record has hand-written free functions `to_json(nlohmann::json&, const T&)` and
// `from_json(const nlohmann::json&, T&)` (found by nlohmann through argument-dependent lookup, so
// `json.get<T>()` and `json = value` work). Reading throws BrixDecodingError, never a nlohmann exception:
// a missing required key, a value of the wrong JSON type, a raw value outside its enumeration, a malformed
// payload enumeration. Keys a record does not define are ignored; an optional key holding null reads as none.

#include "JelkKit/Utilities/JelkDate.h"
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkJSONCoding.h"
#include "JelkKit/Utilities/JelkUUID.h"

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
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
// Throws unless the value is a JSON object.
void requireObject(const nlohmann::json& value, std::string_view typeName);

// The model's wording of decoding failures, for the kit's strict readers (JelkJSON): Swift-style type names, a
// codingPath that names every key and array index down to the failing value, and a required key holding null
// read as the wrong type rather than as missing.
struct Wording {
    using Error = BrixDecodingError;
    static constexpr std::string_view objectName = "Dictionary";
    static constexpr std::string_view arrayName = "Array";
    static constexpr std::string_view stringName = "String";
    static constexpr std::string_view boolName = "Bool";
    static constexpr std::string_view int64Name = "Int64";
    static constexpr std::string_view int32Name = "Int32";
    static constexpr std::string_view doubleName = "Double";
    static constexpr std::string_view floatName = "Float";
    static constexpr std::string_view dateName = "Date";
    static constexpr std::string_view uuidName = "UUID";
    static constexpr bool nullIsMissing = false;
    static constexpr bool keyNamesLookupFailures = true;
    static constexpr bool namesElements = true;

    static Error error(const std::string& message) { return Error(message); }
    static Error typeMismatch(std::string_view expected, const nlohmann::json& found);
    static Error outOfRange(const nlohmann::json& number, std::string_view typeName);
    static Error notWhole(const nlohmann::json& number, std::string_view typeName);
    static Error underKey(const Error& error, std::string_view key) { return error.under(key); }
    static Error underIndex(const Error& error, std::size_t index) { return error.under(std::to_string(index)); }
};

// Strict readers of one JSON value (strings, booleans, integers in range or written with an empty fraction,
// doubles, UUID text in either letter case, ISO 8601 dates without fractional seconds, arrays, and enumerations and
// records through their own from_json).
template <typename T> void decodeValue(const nlohmann::json& value, T& out) {
    JelkJSON::decodeValue<Wording>(value, out);
}

// A required key: missing, or a value that does not read, throws with the key on the codingPath.
template <typename T> void decodeRequired(const nlohmann::json& object, std::string_view key, T& out) {
    JelkJSON::decodeRequired<Wording>(object, key, out);
}

// A missing key or null reads as none.
template <typename T> void decodeOptional(const nlohmann::json& object, std::string_view key, std::optional<T>& out) {
    JelkJSON::decodeOptional<Wording>(object, key, out);
}

// Every member of a field table (JelkJSON::field) read in the table's order, as decodeRequired and decodeOptional.
template <typename Record, typename... Fields>
void decodeFields(const nlohmann::json& json, Record& record, const std::tuple<Fields...>& fields) {
    JelkJSON::decodeFields<Wording>(json, record, fields, JelkJSON::Presence::required);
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
using JelkJSON::encodeDate;

// Appends `text` as a JSON string exactly as the JSON library writes it (two-character escapes where JSON has them,
// other control characters as \u00xx, everything else as it is); text that is not valid UTF-8 goes through the
// library itself, whose replacement of bad bytes the stored files have always had.
void appendJSONString(std::string& out, std::string_view text);
// Appends an integer as JSON writes it.
void appendJSONInteger(std::string& out, std::int64_t value);

} // namespace BrixCoding
