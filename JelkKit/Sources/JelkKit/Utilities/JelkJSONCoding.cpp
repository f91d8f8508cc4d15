#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <cmath>
#include <limits>

namespace JelkJSON {

namespace {

[[noreturn]] void throwTypeMismatch(std::string_view expected, const nlohmann::json& found) {
    throw JelkDecodingError("Expected " + std::string(expected) + " but found " + std::string(found.type_name()) + ".");
}

template <typename Int> Int decodeInteger(const nlohmann::json& value) {
    constexpr auto lowest = std::numeric_limits<Int>::min();
    constexpr auto highest = std::numeric_limits<Int>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(highest)) {
            throw JelkDecodingError("Number " + value.dump() + " is out of range.");
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < lowest || number > highest) {
            throw JelkDecodingError("Number " + value.dump() + " is out of range.");
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 itself is not representable in Int64, hence the strict upper test against -lowest.
        if (!std::isfinite(number) || std::trunc(number) != number || number < static_cast<double>(lowest) ||
            number >= -static_cast<double>(lowest)) {
            throw JelkDecodingError("Number " + value.dump() + " is not a whole number in range.");
        }
        return static_cast<Int>(number);
    }
    throwTypeMismatch("an integer", value);
}

} // namespace

const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
    requireObject(object);
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

void requireObject(const nlohmann::json& value) {
    if (!value.is_object()) {
        throwTypeMismatch("an object", value);
    }
}

void decodeValue(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) {
        throwTypeMismatch("a string", value);
    }
    out = value.get_ref<const std::string&>();
}

void decodeValue(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) {
        throwTypeMismatch("a boolean", value);
    }
    out = value.get<bool>();
}

void decodeValue(const nlohmann::json& value, std::int64_t& out) {
    out = decodeInteger<std::int64_t>(value);
}

void decodeValue(const nlohmann::json& value, std::int32_t& out) {
    out = decodeInteger<std::int32_t>(value);
}

void decodeValue(const nlohmann::json& value, double& out) {
    if (!value.is_number()) {
        throwTypeMismatch("a number", value);
    }
    out = value.get<double>();
}

void decodeValue(const nlohmann::json& value, float& out) {
    if (!value.is_number()) {
        throwTypeMismatch("a number", value);
    }
    const double number = value.get<double>();
    if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
        throw JelkDecodingError("Number " + value.dump() + " does not fit in a 32-bit float.");
    }
    out = static_cast<float>(number);
}

void decodeValue(const nlohmann::json& value, jelk::TimePoint& out) {
    if (!value.is_string()) {
        throwTypeMismatch("a date string", value);
    }
    const auto parsed = jelkParseISO8601(value.get_ref<const std::string&>(), false);
    if (!parsed) {
        throw JelkDecodingError("Expected date string to be ISO8601-formatted.");
    }
    out = *parsed;
}

nlohmann::json encodeDate(jelk::TimePoint date) {
    return jelkISO8601String(date);
}

nlohmann::json encodeNumber(double value, std::string_view key) {
    if (!std::isfinite(value)) {
        throw JelkEncodingError("Unable to encode " + std::string(key) + ": not a finite number.");
    }
    return value;
}

} // namespace JelkJSON
