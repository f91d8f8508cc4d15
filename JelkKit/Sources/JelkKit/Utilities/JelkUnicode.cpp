/*
 * Handles UTF-8 text: lower-casing, trimming, validation and repair, splitting into user-perceived
 * characters, comparison by locale and spelling out hidden characters. ICU supplies the case
 * mapping, character properties, break rules and collation, while validation and repair are worked
 * out by hand on the bytes. The checks for hidden characters validate or repair the text first, so
 * that their decoding loops meet only well-formed sequences. Code that calls ICU counts bytes in
 * 32-bit integers and therefore expects texts shorter than 2 GiB.
 */
#include "JelkKit/Utilities/JelkUnicode.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>
#include <vector>

// ICU's UTF-8/UTF-16 iteration macros expand to C-style casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace {

std::u16string toUTF16(std::string_view text) {
    std::u16string result;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // The macro yields a negative value for an ill-formed sequence and moves past it, so the
        // loop still advances and the sequence becomes U+FFFD.
        if (c < 0) {
            c = 0xFFFD;
        }
        // Code points above U+FFFF need a surrogate pair: U+1F600 becomes D83D DE00.
        if (c > 0xFFFF) {
            result.push_back(static_cast<char16_t>(U16_LEAD(c)));
            result.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            result.push_back(static_cast<char16_t>(c));
        }
    }
    return result;
}

std::string toUTF8(const std::u16string& text) {
    std::string result;
    result.reserve(text.size());
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        U16_NEXT(text.data(), i, length, c);
        uint8_t buffer[4];
        int32_t n = 0;
        UBool error = false;
        U8_APPEND(buffer, n, 4, c, error);
        // An unpaired surrogate has no UTF-8 form, so it is dropped.
        if (error) {
            continue;
        }
        result.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    }
    return result;
}

} // namespace

std::string jelkLowercased(std::string_view text) {
    bool ascii = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Plain ASCII needs no ICU call and no conversion to UTF-16 and back.
    if (ascii) {
        std::string result(text);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return result;
    }
    const std::u16string source = toUTF16(text);
    // Lower-casing can lengthen text, as when U+0130 becomes "i" plus a combining dot, so the
    // buffer is larger than the source. If it were still too small, ICU would report a failure and
    // the text would come back unchanged.
    std::u16string destination(source.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(destination.data(), static_cast<int32_t>(destination.size()), source.data(),
                                        static_cast<int32_t>(source.size()), "", &status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    destination.resize(static_cast<size_t>(length));
    return toUTF8(destination);
}

std::string jelkTrimmed(std::string_view text) {
    return std::string(jelkTrimmedView(text));
}

// The result points into the caller's bytes and lives only as long as they do. Ill-formed bytes
// count as content, so trimming stops at them from either side.
std::string_view jelkTrimmedView(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        // Decoding moves a copy of the offset, so `start` passes a character only once it is known
        // to be white space.
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    // For text that is all white space `start` has already reached the end, so this loop is
    // skipped and the view is empty.
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string jelkReplacingInvalidUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // A length still zero after the tests below marks a byte that cannot start a sequence: a
        // stray continuation byte, C0, C1 or anything from F5 up.
        std::size_t length = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            minimum = 0x10000;
        }
        // The length is checked first, so the loop below never reads past the end.
        bool valid = length > 0 && i + length <= bytes.size();
        std::uint32_t codePoint = length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits. E2 82 AC starts as 2, becomes 0x82 and ends as
            // 0x20AC, the euro sign.
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // The minimum rejects overlong forms: E0 80 80 decodes to 0, below the 0x800 that three
        // bytes require. Surrogates are rejected as well.
        valid = valid && codePoint >= minimum && codePoint <= 0x10FFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // Only one byte is skipped, so the bytes after it are examined afresh. E2 82 41 gives
            // two replacement characters and then "A", and no valid text after a broken sequence
            // is lost.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

bool jelkIsValidUTF8(std::string_view bytes) {
    // Well-formed UTF-8 as Unicode defines it (no overlong forms, no surrogates, nothing above U+10FFFF), over
    // any length: a 64-bit index, and eight ASCII bytes at a time where the text is plain ASCII.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    while (i < length) {
        if (i + 8 <= length) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + i, sizeof word);
            // A clear high bit in all eight bytes means they are all ASCII. Otherwise the code
            // below handles one character and the loop tries a whole word again from there.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t count = 0;
        // The second byte's range alone settles the special cases. E0 and F0 raise the lower limit
        // to exclude overlong forms, ED lowers the upper one to exclude surrogates, and F4 lowers
        // it to stay within U+10FFFF. ED A0 80, which would be U+D800, fails because A0 is above
        // 9F.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The sequence needs `count` bytes beyond the lead. With two bytes left and a count of 2,
        // it is cut short.
        if (length - i <= count) {
            return false;
        }
        if (data[i + 1] < low || data[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k <= count; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += count + 1;
    }
    return true;
}

// Returns the byte offset at which each character starts, followed by the text's size, so
// neighbouring entries enclose one character. "e" with a combining acute accent (3 bytes) gives 0
// and 3, and empty text gives a single 0.
std::vector<std::size_t> jelkCharacterBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    boundaries.reserve(text.size() + 1);
    bool ascii = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        // In ASCII only CR LF joins two bytes into one character.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i > 0 && text[i] == '\n' && text[i - 1] == '\r') {
                continue;
            }
            boundaries.push_back(i);
        }
        boundaries.push_back(text.size());
        return boundaries;
    }
    // One break iterator per thread: opening one loads ICU's rules, which costs far more than a walk over a text.
    struct Iterator {
        UBreakIterator* iterator = nullptr;
        Iterator() {
            UErrorCode status = U_ZERO_ERROR;
            iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
            if (U_FAILURE(status)) {
                iterator = nullptr;
            }
        }
        ~Iterator() {
            if (iterator != nullptr) {
                ubrk_close(iterator);
            }
        }
    };
    // A break iterator holds its current text and position, so threads cannot share one. It is
    // pointed at the new text on every call before it is read.
    thread_local Iterator perThread;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (perThread.iterator != nullptr && U_SUCCESS(status)) {
        ubrk_setUText(perThread.iterator, utext, &status);
    }
    if (perThread.iterator == nullptr || U_FAILURE(status)) {
        // Without ICU's break rules every code point counts as one character.
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        int32_t i = 0;
        while (i < length) {
            boundaries.push_back(static_cast<std::size_t>(i));
            UChar32 c = 0;
            U8_NEXT(bytes, i, length, c);
        }
    } else {
        // UText over UTF-8 reports native (byte) indexes.
        for (int32_t position = ubrk_first(perThread.iterator);
             position != UBRK_DONE && position < static_cast<int32_t>(text.size());
             position = ubrk_next(perThread.iterator)) {
            boundaries.push_back(static_cast<std::size_t>(position));
        }
    }
    boundaries.push_back(text.size());
    utext_close(utext);
    return boundaries;
}

std::size_t jelkCharacterCount(std::string_view text) {
    // The boundaries always include the closing one, so the subtraction cannot wrap. CR LF has
    // boundaries 0 and 2 and counts as one character.
    return jelkCharacterBoundaries(text).size() - 1;
}

int jelkLocalizedCaseInsensitiveCompare(std::string_view a, std::string_view b, const std::string& localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(localeIdentifier.c_str(), &status);
    if (U_FAILURE(status) || collator == nullptr) {
        // Without a collator the order falls back to comparing lower-cased bytes, which ignores
        // the locale's sorting rules.
        const std::string la = jelkLowercased(a);
        const std::string lb = jelkLowercased(b);
        return la < lb ? -1 : (la == lb ? 0 : 1);
    }
    // Secondary strength leaves out case differences but keeps accents: "a" normally equals "A"
    // yet differs from "á".
    ucol_setStrength(collator, UCOL_SECONDARY);
    const UCollationResult result = ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                     static_cast<int32_t>(b.size()), &status);
    ucol_close(collator);
    // A comparison that fails is reported as equal.
    if (U_FAILURE(status)) {
        return 0;
    }
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

// Covers the control characters, DEL included, then invisible format characters such as the
// zero-width joiner U+200D, and the line and paragraph separators. Line feeds and tabs count as
// hidden, while an ordinary space does not.
bool jelkIsHiddenCharacter(char32_t codePoint) {
    if (codePoint <= 0x1F || (codePoint >= 0x7F && codePoint <= 0x9F)) {
        return true;
    }
    switch (u_charType(static_cast<UChar32>(codePoint))) {
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

// Text with a line break or tab is refused, since those count as hidden. Empty text passes.
bool jelkIsVisiblePlainText(std::string_view text) {
    if (!jelkIsValidUTF8(text)) {
        return false;
    }
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 codePoint = 0;
        U8_NEXT(text.data(), offset, length, codePoint);
        if (codePoint < 0 || jelkIsHiddenCharacter(static_cast<char32_t>(codePoint))) {
            return false;
        }
    }
    return true;
}

std::string jelkVisiblePlainText(std::string_view text) {
    // Repairing first means the decoder below never returns a negative value, which the cast to
    // `char32_t` would turn into a huge code point.
    const std::string valid = jelkReplacingInvalidUTF8(text);
    std::string shown;
    shown.reserve(valid.size());
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(valid.size());
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 codePoint = 0;
        U8_NEXT(valid.data(), offset, length, codePoint);
        if (!jelkIsHiddenCharacter(static_cast<char32_t>(codePoint))) {
            // Copies the character's own bytes from `start` up to the offset the decoder moved to.
            shown.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
            continue;
        }
        switch (codePoint) {
        case '\n':
            shown += "\\n";
            break;
        case '\r':
            shown += "\\r";
            break;
        case '\t':
            shown += "\\t";
            break;
        default: {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(codePoint));
            shown += escape;
        }
        }
    }
    return shown;
}
