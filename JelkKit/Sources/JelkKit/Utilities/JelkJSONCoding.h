#pragma once

// Strict JSON readers and writers for the kit's own records (the suite's live-status records and tiles), and for
// the records of any library that passes its own wording of the failures (see KitWording).
//
// Every record has hand-written free functions `to_json(nlohmann::json&, const T&)` and
// `from_json(const nlohmann::json&, T&)`. Reading throws JelkDecodingError (in the kit's wording): a missing or null
// required key, a value of the wrong JSON type, a fraction or an out-of-range number for an integer. Keys a record
// does not define are ignored. Writing throws JelkEncodingError for a floating-point value JSON cannot hold (infinity,
// not a number), which nlohmann would otherwise write as null without a word.

#include "JelkKit/Utilities/JelkDate.h"
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkUUID.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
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

// How a family of records words its decoding failures. The readers below are shared; a library with an error type
// of its own passes a struct with these members as their first template argument (the kit's records use this one).
struct KitWording {
    using Error = JelkDecodingError;
    // The names of the JSON kinds in type-mismatch messages.
    static constexpr std::string_view objectName = "an object";
    static constexpr std::string_view arrayName = "an array";
    static constexpr std::string_view stringName = "a string";
    static constexpr std::string_view boolName = "a boolean";
    static constexpr std::string_view int64Name = "an integer";
    static constexpr std::string_view int32Name = "an integer";
    static constexpr std::string_view doubleName = "a number";
    static constexpr std::string_view floatName = "a number";
    static constexpr std::string_view dateName = "a date string";
    static constexpr std::string_view uuidName = "a UUID string";
    // A required key holding null reads as missing.
    static constexpr bool nullIsMissing = true;
    // A failure to find a required key (the object is no object, the key is missing) is not put under the key.
    static constexpr bool keyNamesLookupFailures = false;
    // A failure inside an array element is not put under its index.
    static constexpr bool namesElements = false;

    static Error error(const std::string& message) { return Error(message); }
    static Error typeMismatch(std::string_view expected, const nlohmann::json& found);
    // An integer (`typeName` is int64Name or int32Name) outside the type's range.
    static Error outOfRange(const nlohmann::json& number, std::string_view typeName);
    // A floating-point number where an integer was wanted that is not a whole number within the type's range.
    static Error notWhole(const nlohmann::json& number, std::string_view typeName);
    // The same error, read under `key`.
    static Error underKey(const Error& error, std::string_view key) {
        return Error(std::string(key) + ": " + error.englishDescription());
    }
    static Error underIndex(const Error& error, std::size_t) { return error; }
};

namespace Detail {

template <typename Wording, typename Int> Int decodeInteger(const nlohmann::json& value, std::string_view typeName) {
    constexpr auto lowest = std::numeric_limits<Int>::min();
    constexpr auto highest = std::numeric_limits<Int>::max();
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(highest)) {
            throw Wording::outOfRange(value, typeName);
        }
        return static_cast<Int>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < lowest || number > highest) {
            throw Wording::outOfRange(value, typeName);
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A whole number written with a fraction part (15.0) is accepted. 2^63 itself is not representable in
        // Int64, hence the strict upper test against -lowest.
        if (!std::isfinite(number) || std::trunc(number) != number || number < static_cast<double>(lowest) ||
            number >= -static_cast<double>(lowest)) {
            throw Wording::notWhole(value, typeName);
        }
        return static_cast<Int>(number);
    }
    throw Wording::typeMismatch(typeName, value);
}

} // namespace Detail

// Throws unless `value` is an object.
template <typename Wording = KitWording> void requireObject(const nlohmann::json& value) {
    if (!value.is_object()) {
        throw Wording::typeMismatch(Wording::objectName, value);
    }
}

// The value under a key, or nullptr when the key is missing or holds null. Throws unless `object` is an object.
template <typename Wording = KitWording>
const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
    requireObject<Wording>(object);
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

// Strict readers of one value.
template <typename Wording = KitWording> void decodeValue(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) {
        throw Wording::typeMismatch(Wording::stringName, value);
    }
    out = value.get_ref<const std::string&>();
}

template <typename Wording = KitWording> void decodeValue(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) {
        throw Wording::typeMismatch(Wording::boolName, value);
    }
    out = value.get<bool>();
}

// A JSON integer in range, or a number written with an empty fraction (15.0) that fits.
template <typename Wording = KitWording> void decodeValue(const nlohmann::json& value, std::int64_t& out) {
    out = Detail::decodeInteger<Wording, std::int64_t>(value, Wording::int64Name);
}

template <typename Wording = KitWording> void decodeValue(const nlohmann::json& value, std::int32_t& out) {
    out = Detail::decodeInteger<Wording, std::int32_t>(value, Wording::int32Name);
}

template <typename Wording = KitWording> void decodeValue(const nlohmann::json& value, double& out) {
    if (!value.is_number()) {
        throw Wording::typeMismatch(Wording::doubleName, value);
    }
    out = value.get<double>();
}

// A number within the range of a 32-bit float.
template <typename Wording = KitWording> void decodeValue(const nlohmann::json& value, float& out) {
    if (!value.is_number()) {
        throw Wording::typeMismatch(Wording::floatName, value);
    }
    const double number = value.get<double>();
    if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
        throw Wording::error("Number " + value.dump() + " does not fit in a 32-bit float.");
    }
    out = static_cast<float>(number);
}

// ISO 8601 internet date-time in UTC with whole seconds ("2026-12-12T18:12:12Z").
template <typename Wording = KitWording> void decodeValue(const nlohmann::json& value, jelk::TimePoint& out) {
    if (!value.is_string()) {
        throw Wording::typeMismatch(Wording::dateName, value);
    }
    const auto parsed = jelkParseISO8601(value.get_ref<const std::string&>(), false);
    if (!parsed) {
        throw Wording::error("Expected date string to be ISO8601-formatted.");
    }
    out = *parsed;
}

// UUID text in either letter case.
template <typename Wording = KitWording> void decodeValue(const nlohmann::json& value, JelkUUID& out) {
    if (!value.is_string()) {
        throw Wording::typeMismatch(Wording::uuidName, value);
    }
    const auto parsed = JelkUUID::fromString(value.get_ref<const std::string&>());
    if (!parsed) {
        throw Wording::error("Attempted to decode UUID from invalid UUID string.");
    }
    out = *parsed;
}

// Records and enumerations: their own from_json.
template <typename Wording = KitWording, typename T>
requires requires(const nlohmann::json& j, T& t) {
    from_json(j, t);
}
void decodeValue(const nlohmann::json& value, T& out) {
    from_json(value, out);
}

template <typename Wording = KitWording, typename T>
void decodeValue(const nlohmann::json& value, std::vector<T>& out) {
    if (!value.is_array()) {
        throw Wording::typeMismatch(Wording::arrayName, value);
    }
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) {
        T item{};
        if constexpr (Wording::namesElements) {
            try {
                decodeValue<Wording>(element, item);
            } catch (const typename Wording::Error& error) {
                throw Wording::underIndex(error, items.size());
            }
        } else {
            decodeValue<Wording>(element, item);
        }
        items.push_back(std::move(item));
    }
    out = std::move(items);
}

template <typename Wording = KitWording, typename T>
void decodeRequired(const nlohmann::json& object, std::string_view key, T& out) {
    const auto lookUp = [&] {
        requireObject<Wording>(object);
        const auto found = object.find(key);
        if (found == object.end() || (Wording::nullIsMissing && found->is_null())) {
            throw Wording::error("No value associated with key \"" + std::string(key) + "\".");
        }
        return &*found;
    };
    const nlohmann::json* value = nullptr;
    if constexpr (Wording::keyNamesLookupFailures) {
        try {
            value = lookUp();
        } catch (const typename Wording::Error& error) {
            throw Wording::underKey(error, key);
        }
    } else {
        value = lookUp();
    }
    try {
        decodeValue<Wording>(*value, out);
    } catch (const typename Wording::Error& error) {
        throw Wording::underKey(error, key);
    }
}

// A missing or null key leaves `out` absent.
template <typename Wording = KitWording, typename T>
void decodeOptional(const nlohmann::json& object, std::string_view key, std::optional<T>& out) {
    const nlohmann::json* value = find<Wording>(object, key);
    out.reset();
    if (value == nullptr) {
        return;
    }
    T item{};
    try {
        decodeValue<Wording>(*value, item);
    } catch (const typename Wording::Error& error) {
        throw Wording::underKey(error, key);
    }
    out = std::move(item);
}

// A missing or null key leaves `out` as it is (the record's default); a present one is read strictly.
template <typename Wording = KitWording, typename T>
void decodeLenient(const nlohmann::json& object, std::string_view key, T& out) {
    if (find<Wording>(object, key) != nullptr) {
        decodeRequired<Wording>(object, key, out);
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
// Upper-case UUID text.
inline nlohmann::json encodeValue(const JelkUUID& value, std::string_view) {
    return value.uuidString();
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
    // Every non-optional key must be present (and, as the wording says, not null).
    required,
    // Every key may be missing or null; the member then keeps the value it had (the record's default).
    lenient,
};

// Reads every field of the table into `record`, in the table's order (the first failure is the one reported).
// Optional members are absent when their key is missing or null.
template <typename Wording = KitWording, typename Record, typename... Fields>
void decodeFields(const nlohmann::json& json, Record& record, const std::tuple<Fields...>& fields, Presence presence) {
    requireObject<Wording>(json);
    std::apply(
        [&](const auto&... entry) {
            (
                [&] {
                    auto& value = record.*(entry.member);
                    if constexpr (IsOptional<std::decay_t<decltype(value)>>::value) {
                        decodeOptional<Wording>(json, entry.key, value);
                    } else if (presence == Presence::lenient) {
                        decodeLenient<Wording>(json, entry.key, value);
                    } else {
                        decodeRequired<Wording>(json, entry.key, value);
                    }
                }(),
                ...);
        },
        fields);
}

} // namespace JelkJSON
