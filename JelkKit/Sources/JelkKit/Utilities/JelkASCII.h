#pragma once

#include <string>
#include <string_view>

// Character classes and case mapping of ASCII alone, the same under every process locale. The C library's
// tolower, toupper and is… functions follow LC_CTYPE, which a Qt program takes from the environment: under a
// Turkish locale toupper('i') stays "i" and tolower('I') stays "I", so protocol words, file extensions and level
// names must not go through them. Bytes outside ASCII (and so every byte of a multi-byte UTF-8 character) are
// never letters, digits or space here and map to themselves.

constexpr bool jelkIsASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool jelkIsASCIIUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

constexpr bool jelkIsASCIILower(char c) {
    return c >= 'a' && c <= 'z';
}

constexpr bool jelkIsASCIIAlpha(char c) {
    return jelkIsASCIIUpper(c) || jelkIsASCIILower(c);
}

constexpr bool jelkIsASCIIAlphanumeric(char c) {
    return jelkIsASCIIAlpha(c) || jelkIsASCIIDigit(c);
}

// Space, tab, line feed, vertical tab, form feed and carriage return: what isspace gives in the C locale.
constexpr bool jelkIsASCIISpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char jelkASCIILower(char c) {
    return jelkIsASCIIUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char jelkASCIIUpper(char c) {
    return jelkIsASCIILower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string jelkASCIILowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = jelkASCIILower(c);
    }
    return out;
}

inline std::string jelkASCIIUppercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = jelkASCIIUpper(c);
    }
    return out;
}

// Equal when only the case of ASCII letters differs ("Content-Type" and "content-type").
constexpr bool jelkASCIIEqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (jelkASCIILower(a[i]) != jelkASCIILower(b[i])) {
            return false;
        }
    }
    return true;
}
