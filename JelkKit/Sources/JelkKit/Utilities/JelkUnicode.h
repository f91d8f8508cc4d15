#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers on UTF-8 strings, through ICU.

// Full Unicode lower-casing, locale-independent ("İ" becomes "i̇", "Σ" at a word's end becomes "ς").
// Invalid UTF-8 sequences are replaced by U+FFFD.
std::string jelkLowercased(std::string_view text);

// Removes white space and line breaks (every Unicode White_Space character) at both ends.
std::string jelkTrimmed(std::string_view text);
// The same, as the part of `text` that remains.
std::string_view jelkTrimmedView(std::string_view text);

// The bytes as UTF-8 text: every byte that does not begin a well-formed sequence (overlong forms, surrogates, code
// points above U+10FFFF, cut-off sequences) becomes one U+FFFD; valid text comes back unchanged.
std::string jelkReplacingInvalidUTF8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool jelkIsValidUTF8(std::string_view bytes);

// The byte offsets at which user-perceived characters (extended grapheme clusters) begin, followed by the text's
// size: a text of n characters gives n + 1 offsets ("\r\n" and "e" + combining acute are one character each).
std::vector<std::size_t> jelkCharacterBoundaries(std::string_view text);

// The number of user-perceived characters.
std::size_t jelkCharacterCount(std::string_view text);

// Locale-aware, case-insensitive comparison (ICU collation at secondary strength) under an ICU locale identifier
// such as "en" or "tr"; negative, zero or positive like strcmp.
int jelkLocalizedCaseInsensitiveCompare(std::string_view a, std::string_view b, const std::string& localeIdentifier);

// Whether a character is one that outside text may use to hide or rearrange what is drawn: a control character
// (U+0000–U+001F, U+007F–U+009F), a format character (general category Cf: bidirectional embeddings, overrides,
// isolates and marks, zero-width spaces and joiners, the soft hyphen, tags) or a line or paragraph separator
// (U+2028, U+2029).
bool jelkIsHiddenCharacter(char32_t codePoint);

// Whether `text` is well-formed UTF-8 without any hidden character: text that shows exactly as it is written.
bool jelkIsVisiblePlainText(std::string_view text);

// Outside text (process and host names, paths, imported names, network names, server messages, log lines) made
// safe to show: every hidden character (see jelkIsHiddenCharacter) becomes a visible escape, so that a name can
// neither hide characters nor reorder what is drawn after it. Line feed, carriage return and tab become "\n", "\r"
// and "\t"; the others "\u{XXXX}" with four or more upper-case hex digits ("\u{202E}"). Invalid UTF-8 becomes
// U+FFFD. Everything else, backslashes included, is kept as it is. Views, the log and the packet-filter anchor's
// comments all show outside text through this one function.
std::string jelkVisiblePlainText(std::string_view text);
