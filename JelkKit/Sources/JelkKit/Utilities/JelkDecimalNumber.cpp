#include "JelkKit/Utilities/JelkDecimalNumber.h"

#include "JelkKit/Utilities/JelkASCII.h"

#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `text` (sign already removed) is digits with at most one full stop and at least one digit, followed
// by an optional exponent with at least one digit.
bool isDecimalBody(std::string_view text) {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t exponentStart = i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
        if (i == exponentStart) {
            return false;
        }
    }
    return i == text.size();
}

} // namespace

std::optional<double> jelkParseDecimalNumber(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        body.remove_prefix(1);
    }
    const bool special = jelkASCIIEqualsIgnoringCase(body, "inf") || jelkASCIIEqualsIgnoringCase(body, "infinity") ||
                         jelkASCIIEqualsIgnoringCase(body, "nan");
    if (!special && !isDecimalBody(body)) {
        return std::nullopt;
    }
    // The text is known to be plain decimal now, so the C locale's conversion reads exactly it.
    return jelkParseCLocaleNumber(text);
}

std::optional<double> jelkParseCLocaleNumber(std::string_view text) {
    // strtod_l rather than strtod, so that a process locale with a decimal comma changes nothing.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    if (end == copy.c_str() || end != copy.c_str() + copy.size()) {
        return std::nullopt;
    }
    return value;
}
