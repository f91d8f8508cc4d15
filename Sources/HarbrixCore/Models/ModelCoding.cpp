/*
 * Supplies the non-template half of the model's JSON coding: the wording of decoding errors, the
 * structural checks on objects and case keys, and two appenders that write JSON text straight into
 * a string. The checks throw BrixDecodingError, and callers further out add their keys to its
 * path.
 */
#include "HarbrixCore/Models/ModelCoding.h"

#include "JelkKit/Utilities/JelkEscaping.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <charconv>

namespace BrixCoding {

Wording::Error Wording::typeMismatch(std::string_view expected, const nlohmann::json& found) {
    return Error("Expected to decode " + std::string(expected) + " but found " + std::string(found.type_name()) +
                 " instead.");
}

// Dumps the number as JSON text, for example "Number 3000000000 does not fit in Int32."
Wording::Error Wording::outOfRange(const nlohmann::json& number, std::string_view typeName) {
    return Error("Number " + number.dump() + " does not fit in " + std::string(typeName) + ".");
}

Wording::Error Wording::notWhole(const nlohmann::json& number, std::string_view typeName) {
    return Error("Parsed JSON number <" + number.dump() + "> does not fit in " + std::string(typeName) + ".");
}

// The result refers into the given object, so that object must outlive it and stay unmodified.
const nlohmann::json& requiredValue(const nlohmann::json& object, std::string_view key) {
    // Checked before the lookup, because find on a non-object just reports nothing found and the
    // error would wrongly blame a missing key.
    if (!object.is_object()) {
        throw Wording::typeMismatch(Wording::objectName, object);
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        throw BrixDecodingError("No value associated with key \"" + std::string(key) + "\".");
    }
    return *found;
}

void requireObject(const nlohmann::json& value, std::string_view typeName) {
    if (!value.is_object()) {
        throw BrixDecodingError("Expected to decode " + std::string(typeName) + " (an object) but found " +
                                std::string(value.type_name()) + " instead.");
    }
}

std::size_t decodeCaseKey(const nlohmann::json& value, std::initializer_list<std::string_view> caseNames,
                          std::string_view typeName) {
    requireObject(value, typeName);
    // The starting index lies one past the last case; it is never used to index, since a count
    // other than one throws first.
    std::size_t found = caseNames.size();
    std::size_t recognised = 0;
    // Visits all members without stopping at the first match, so a second case key is noticed.
    // With cases "a" and "b", {"b":{},"x":1} gives index 1, while {"a":{},"b":{}} counts two and
    // throws.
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
    // The lookup cannot miss, as the loop has just matched this name against a member.
    const auto& payload = value.find(std::data(caseNames)[found]);
    if (!payload->is_object()) {
        throw BrixDecodingError("Expected to decode the payload of " + std::string(typeName) + "." +
                                    std::string(std::data(caseNames)[found]) + " (an object) but found " +
                                    std::string(payload->type_name()) + " instead.",
                                {std::string(std::data(caseNames)[found])});
    }
    return found;
}

void appendJSONString(std::string& out, std::string_view text) {
    if (!jelkIsValidUTF8(text)) {
        // The replace handler matters: the library's default one throws on invalid UTF-8.
        out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    jelkAppendJSONString(out, text, JelkJSONSlash::kept);
}

void appendJSONInteger(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room. No terminator is written, hence the length taken from the end pointer.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

} // namespace BrixCoding
