/*
 * Supplies the kit's default decoding messages and its date and number writers. The wording
 * functions only build errors; the header's readers throw them, adding the key where they know it.
 */
#include "JelkKit/Utilities/JelkJSONCoding.h"

#include <cmath>

namespace JelkJSON {

KitWording::Error KitWording::typeMismatch(std::string_view expected, const nlohmann::json& found) {
    return Error("Expected " + std::string(expected) + " but found " + std::string(found.type_name()) + ".");
}

KitWording::Error KitWording::outOfRange(const nlohmann::json& number, std::string_view) {
    return Error("Number " + number.dump() + " is out of range.");
}

// Also covers whole floats that are too large, such as 1e300, hence "in range".
KitWording::Error KitWording::notWhole(const nlohmann::json& number, std::string_view) {
    return Error("Number " + number.dump() + " is not a whole number in range.");
}

nlohmann::json encodeDate(jelk::TimePoint date) {
    return jelkISO8601String(date);
}

nlohmann::json encodeNumber(double value, std::string_view key) {
    // Rejects NaN and both infinities; for a vector's element, the key named is the vector's.
    if (!std::isfinite(value)) {
        throw JelkEncodingError("Unable to encode " + std::string(key) + ": not a finite number.");
    }
    return value;
}

} // namespace JelkJSON
