#include "HarbrixCore/Models/ModelCoding.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace BrixCoding {

namespace {

[[noreturn]] void throwTypeMismatch(std::string_view expected, const nlohmann::json& found) {
    throw BrixDecodingError("Expected to decode " + std::string(expected) + " but found " +
                            std::string(found.type_name()) + " instead.");
}

template <typename Int> Int decodeInteger(const nlohmann::json& value, std::string_view typeName) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max()) {
            throw BrixDecodingError("Number " + std::to_string(number) + " does not fit in " + std::string(typeName) +
                                    ".");
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            throw BrixDecodingError("Number " + std::to_string(number) + " does not fit in " + std::string(typeName) +
                                    ".");
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A whole number written with a fraction part (15.0) is accepted; anything else is not an integer.
        if (!std::isfinite(number) || std::trunc(number) != number ||
            number < static_cast<double>(std::numeric_limits<Int>::min()) ||
            number >= -static_cast<double>(std::numeric_limits<Int>::min())) {
            throw BrixDecodingError("Parsed JSON number <" + value.dump() + "> does not fit in " +
                                    std::string(typeName) + ".");
        }
        return static_cast<Int>(number);
    }
    throwTypeMismatch(typeName, value);
}

} // namespace

const nlohmann::json& requiredValue(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        throwTypeMismatch("Dictionary", object);
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        throw BrixDecodingError("No value associated with key \"" + std::string(key) + "\".");
    }
    return *found;
}

const nlohmann::json* optionalValue(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        throwTypeMismatch("Dictionary", object);
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

void requireObject(const nlohmann::json& value, std::string_view typeName) {
    if (!value.is_object()) {
        throw BrixDecodingError("Expected to decode " + std::string(typeName) + " (an object) but found " +
                                std::string(value.type_name()) + " instead.");
    }
}

void decodeValue(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) {
        throwTypeMismatch("String", value);
    }
    out = value.get_ref<const std::string&>();
}

void decodeValue(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) {
        throwTypeMismatch("Bool", value);
    }
    out = value.get<bool>();
}

void decodeValue(const nlohmann::json& value, std::int64_t& out) {
    out = decodeInteger<std::int64_t>(value, "Int64");
}

void decodeValue(const nlohmann::json& value, std::int32_t& out) {
    out = decodeInteger<std::int32_t>(value, "Int32");
}

void decodeValue(const nlohmann::json& value, double& out) {
    if (!value.is_number()) {
        throwTypeMismatch("Double", value);
    }
    out = value.get<double>();
}

void decodeValue(const nlohmann::json& value, JelkUUID& out) {
    if (!value.is_string()) {
        throwTypeMismatch("UUID", value);
    }
    const auto& text = value.get_ref<const std::string&>();
    const auto parsed = JelkUUID::fromString(text);
    if (!parsed) {
        throw BrixDecodingError("Attempted to decode UUID from invalid UUID string.");
    }
    out = *parsed;
}

void decodeValue(const nlohmann::json& value, jelk::TimePoint& out) {
    if (!value.is_string()) {
        throwTypeMismatch("Date", value);
    }
    const auto parsed = jelkParseISO8601(value.get_ref<const std::string&>(), false);
    if (!parsed) {
        throw BrixDecodingError("Expected date string to be ISO8601-formatted.");
    }
    out = *parsed;
}

std::size_t decodeCaseKey(const nlohmann::json& value, std::initializer_list<std::string_view> caseNames,
                          std::string_view typeName) {
    requireObject(value, typeName);
    std::size_t found = caseNames.size();
    std::size_t recognised = 0;
    for (const auto& [key, payload] : value.items()) {
        std::size_t index = 0;
        for (const auto name : caseNames) {
            if (key == name) {
                found = index;
                ++recognised;
                break;
            }
            ++index;
        }
    }
    if (recognised != 1) {
        throw BrixDecodingError(std::string(invalidCaseCountMessage));
    }
    const auto& payload = value.find(std::data(caseNames)[found]);
    if (!payload->is_object()) {
        throw BrixDecodingError("Expected to decode the payload of " + std::string(typeName) + "." +
                                    std::string(std::data(caseNames)[found]) + " (an object) but found " +
                                    std::string(payload->type_name()) + " instead.",
                                {std::string(std::data(caseNames)[found])});
    }
    return found;
}

nlohmann::json encodeDate(jelk::TimePoint date) {
    return jelkISO8601String(date);
}

void appendJSONString(std::string& out, std::string_view text) {
    if (!jelkIsValidUTF8(text)) {
        out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}


void appendJSONInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

} // namespace BrixCoding
