#pragma once

#include <optional>
#include <string_view>

// Reads a whole text as a decimal number the way the "C" locale writes one, whatever the process's locale:
// an optional sign, digits with at most one full stop between or around them, and an optional exponent
// ("12", "-0.5", ".5", "3.", "1e3", "+2.5E-2"), or one of "inf", "infinity" and "nan" in any letter case after an
// optional sign. Nothing else is accepted: no blanks, no grouping, no comma, no hexadecimal ("0x10"). A number too
// large for a double reads as an infinity of its sign. Never fails.
std::optional<double> jelkParseDecimalNumber(std::string_view text);

// Reads a whole text as the C library's strtod reads it in the "C" locale, whatever the process's locale: leading
// white space, then a decimal number, a hexadecimal one ("0x10" is 16, "0x1.8p1" is 3), "inf", "infinity" or
// "nan" (optionally "nan(…)") in any letter case, each after an optional sign. No value when nothing is read or
// anything is left over (a NUL byte inside the text included). A number too large for a double reads as an
// infinity of its sign.
std::optional<double> jelkParseCLocaleNumber(std::string_view text);
