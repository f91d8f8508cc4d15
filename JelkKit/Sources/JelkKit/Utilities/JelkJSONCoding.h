#pragma once

// Strict JSON readers and writers for the kit's own records (the suite's live-status records and tiles).
//
// Every record has hand-written free functions `to_json(nlohmann::json&, const T&)` and
// `from_json(const nlohmann::json&, T&)`. Reading throws JelkDecodingError: a missing or null required key, a value
// of the wrong JSON type, a fraction or an out-of-range number for an integer. Keys a record does not define are
// ignored. Writing throws JelkEncodingError for a floating-point value JSON cannot hold (infinity, not a number),
// which nlohmann would otherwise write as null without a word.

#include "JelkKit/Utilities/JelkDate.h"
#include "JelkKit/Utilities/JelkError.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

class JelkDecodingError : public JelkError {
public:
    explicit JelkDecodingError(const std::string& message)
        : JelkError(message, message, "com.quillmoss.jelk.decoding", 1) {}
};

class JelkEncodingError : public JelkError {
public:
    explicit JelkEncodingError(const std::string& message)
        : JelkError(message, message, "com.quillmoss.jelk.encoding", 1) {}
};

namespace JelkJSON {

// The value under a key, or nullptr when the key is missing or holds null. Throws unless `object` is an object.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key);

// Strict readers of one value.
void decodeValue(const nlohmann::json& value, std::string& out);
void decodeValue(const nlohmann::json& value, bool& out);
// A JSON integer in range, or a number written with an empty fraction (15.0) that fits.
void decodeValue(const nlohmann::json& value, std::int64_t& out);
void decodeValue(const nlohmann::json& value, std::int32_t& out);
void decodeValue(const nlohmann::json& value, double& out);
// A number within the range of a 32-bit float.
void decodeValue(const nlohmann::json& value, float& out);
// ISO 8601 internet date-time in UTC with whole seconds ("2026-12-12T18:12:12Z").
void decodeValue(const nlohmann::json& value, jelk::TimePoint& out);

// Records and enumerations: their own from_json.
template <typename T>
requires requires(const nlohmann::json& j, T& t) {
    from_json(j, t);
}
void decodeValue(const nlohmann::json& value, T& out) {
    from_json(value, out);
}

template <typename T> void decodeValue(const nlohmann::json& value, std::vector<T>& out) {
    if (!value.is_array()) {
        throw JelkDecodingError("Expected an array but found " + std::string(value.type_name()) + ".");
    }
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) {
        T item{};
        decodeValue(element, item);
        items.push_back(std::move(item));
    }
    out = std::move(items);
}

// Throws unless `value` is an object.
void requireObject(const nlohmann::json& value);

template <typename T> void decodeRequired(const nlohmann::json& object, std::string_view key, T& out) {
    const nlohmann::json* value = find(object, key);
    if (value == nullptr) {
        throw JelkDecodingError("No value associated with key \"" + std::string(key) + "\".");
    }
    try {
        decodeValue(*value, out);
    } catch (const JelkDecodingError& error) {
        throw JelkDecodingError(std::string(key) + ": " + error.englishDescription());
    }
}

// A missing or null key leaves `out` absent.
template <typename T> void decodeOptional(const nlohmann::json& object, std::string_view key, std::optional<T>& out) {
    const nlohmann::json* value = find(object, key);
    out.reset();
    if (value == nullptr) {
        return;
    }
    T item{};
    try {
        decodeValue(*value, item);
    } catch (const JelkDecodingError& error) {
        throw JelkDecodingError(std::string(key) + ": " + error.englishDescription());
    }
    out = std::move(item);
}

// A missing or null key leaves `out` as it is (the record's default); a present one is read strictly.
template <typename T> void decodeLenient(const nlohmann::json& object, std::string_view key, T& out) {
    if (find(object, key) != nullptr) {
        decodeRequired(object, key, out);
    }
}

// Writers. A non-finite number throws JelkEncodingError naming the key.
nlohmann::json encodeDate(jelk::TimePoint date);
nlohmann::json encodeNumber(double value, std::string_view key);

} // namespace JelkJSON

// Field tables: a record lists its JSON keys once, each with the member it maps to, and the same table serves
// encoding and decoding (so keys cannot drift from field names between the two directions).
//
//     constexpr auto fields = std::tuple{JelkJSON::field("timestamp", &Record::timestamp), ...};
//     JelkJSON::encodeFields(json, record, fields);
//     JelkJSON::decodeFields(json, record, fields, JelkJSON::Presence::required);
namespace JelkJSON {

template <typename Record, typename Member> struct Field {
    const char* key;
    Member Record::*member;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(const char* key, Member Record::*member) {
    return {key, member};
}

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

inline nlohmann::json encodeValue(const std::string& value, std::string_view) {
    return value;
}
inline nlohmann::json encodeValue(bool value, std::string_view) {
    return value;
}
inline nlohmann::json encodeValue(std::int64_t value, std::string_view) {
    return value;
}
inline nlohmann::json encodeValue(std::int32_t value, std::string_view) {
    return value;
}
inline nlohmann::json encodeValue(double value, std::string_view key) {
    return encodeNumber(value, key);
}
inline nlohmann::json encodeValue(float value, std::string_view key) {
    return encodeNumber(static_cast<double>(value), key);
}
inline nlohmann::json encodeValue(jelk::TimePoint value, std::string_view) {
    return encodeDate(value);
}

// Records and enumerations: their own to_json.
template <typename T>
requires requires(nlohmann::json& j, const T& t) {
    to_json(j, t);
}
nlohmann::json encodeValue(const T& value, std::string_view) {
    nlohmann::json json;
    to_json(json, value);
    return json;
}

template <typename T> nlohmann::json encodeValue(const std::vector<T>& values, std::string_view key) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& value : values) {
        array.push_back(encodeValue(value, key));
    }
    return array;
}

// Every field is written; an absent optional leaves its key out (never null). The object is built aside and handed
// over only when every field encoded: `json` may be a json being constructed from the record, whose destructor never
// runs when encoding throws, so anything already put into it would leak.
template <typename Record, typename... Fields>
void encodeFields(nlohmann::json& target, const Record& record, const std::tuple<Fields...>& fields) {
    nlohmann::json json = nlohmann::json::object();
    std::apply(
        [&](const auto&... entry) {
            (
                [&] {
                    const auto& value = record.*(entry.member);
                    if constexpr (IsOptional<std::decay_t<decltype(value)>>::value) {
                        if (value) {
                            json[entry.key] = encodeValue(*value, entry.key);
                        }
                    } else {
                        json[entry.key] = encodeValue(value, entry.key);
                    }
                }(),
                ...);
        },
        fields);
    target = std::move(json);
}

enum class Presence {
    // Every non-optional key must be present and not null.
    required,
    // Every key may be missing or null; the member then keeps the value it had (the record's default).
    lenient,
};

// Reads every field of the table into `record`. Optional members are absent when their key is missing or null.
template <typename Record, typename... Fields>
void decodeFields(const nlohmann::json& json, Record& record, const std::tuple<Fields...>& fields, Presence presence) {
    requireObject(json);
    std::apply(
        [&](const auto&... entry) {
            (
                [&] {
                    auto& value = record.*(entry.member);
                    if constexpr (IsOptional<std::decay_t<decltype(value)>>::value) {
                        decodeOptional(json, entry.key, value);
                    } else if (presence == Presence::lenient) {
                        decodeLenient(json, entry.key, value);
                    } else {
                        decodeRequired(json, entry.key, value);
                    }
                }(),
                ...);
        },
        fields);
}

} // namespace JelkJSON
