#pragma once

#include <string>
#include <string_view>

// Unicode text helpers on UTF-8 strings, through ICU.

// Full Unicode lower-casing, locale-independent ("İ" becomes "i̇", "Σ" at a word's end becomes "ς").
// Invalid UTF-8 sequences are replaced by U+FFFD.
std::string jelkLowercased(std::string_view text);

// Removes white space and line breaks (every Unicode White_Space character) at both ends.
std::string jelkTrimmed(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool jelkIsValidUTF8(std::string_view bytes);
