/*
 * Brings rule text and connection text to one comparable form, and tests values against glob
 * patterns. Input passes through trimming and lower-casing, with short cuts for ASCII that avoid
 * the Unicode helpers. Patterns and values are then decoded from UTF-8 into code points, so that
 * matching works on characters and not on bytes. The pattern object keeps only its decoded text,
 * and its const methods read that text without changing it. Callers must normalise both sides
 * first, because matching itself compares exactly.
 */
#include "HarbrixCore/Engine/BrixRuleMatching.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>

namespace BrixRuleMatching {

namespace {

// The cast matters where char is signed: byte 0xC3 would be negative there and pass as ASCII.
// Empty text counts as ASCII.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An end byte that can be neither ASCII white space nor part of a non-ASCII character.
bool isPlainASCIIEnd(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && byte != ' ' && !(byte >= 0x09 && byte <= 0x0D);
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

std::string lowercased(std::string_view text) {
    if (isASCII(text)) {
        std::string result(text);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return result;
    }
    return jelkLowercased(text);
}

std::string trimmed(std::string_view text) {
    // Only the two end bytes decide, and empty text is tested first because front() needs a
    // character. A byte of 0x80 or above takes the slow path, since it may belong to a non-ASCII
    // space such as U+00A0.
    if (text.empty() || (isPlainASCIIEnd(text.front()) && isPlainASCIIEnd(text.back()))) {
        return std::string(text);
    }
    return jelkTrimmed(text);
}

std::string trimmedLowercased(std::string_view text) {
    std::string result = trimmed(text);
    if (!isASCII(result)) {
        return jelkLowercased(result);
    }
    // In place: a host or a suffix of a large policy is normalised without a second copy.
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

std::string normalizedDomainSuffix(std::string_view suffix) {
    std::string lowered = trimmedLowercased(suffix);
    const std::size_t first = lowered.find_first_not_of("*.");
    if (first == std::string::npos) {
        return {};
    }
    // Cannot fail to find a character, since the search above found one. For "*.example.com."
    // first is 2 and the last kept index is 12, so the final stop goes here and the leading "*."
    // below, leaving "example.com".
    lowered.erase(lowered.find_last_not_of("*.") + 1);
    lowered.erase(0, first);
    return lowered;
}

std::u32string codePoints(std::string_view text) {
    std::u32string points;
    // One byte yields at most one code point, so the byte count is an upper bound.
    points.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t point = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
        }
        // Length 0 marks a byte that cannot start a character, such as a stray continuation byte.
        // The size test keeps a sequence cut off at the end of the text from being read past it.
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                // Each continuation byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29
                // gives 0xE9.
                point = (point << 6) | (next & 0x3F);
            }
        }
        if (!valid) {
            points.push_back(0xFFFD);
            // Skips only the bad byte, so that a good character right after it survives: C3 41
            // gives U+FFFD and then "A".
            ++i;
            continue;
        }
        points.push_back(point);
        i += static_cast<std::size_t>(length);
    }
    return points;
}

WildcardPattern::WildcardPattern(std::string_view normalizedPattern) : pattern_(codePoints(normalizedPattern)) {}

bool WildcardPattern::matches(std::string_view lowercasedValue) const {
    return matches(std::u32string_view(codePoints(lowercasedValue)));
}

bool WildcardPattern::matches(std::u32string_view value) const {
    // The value is the leading literal, then for each asterisk a run without line breaks followed by the next
    // literal, and the trailing literal at its very end. Taking each inner literal at its earliest place after
    // the one before is never worse than a later place: a later place leaves a longer run before it (which holds
    // every line break the shorter run holds) and a shorter run after it. So one pass decides, without
    // backtracking.
    const std::u32string_view pattern = pattern_;
    const std::size_t firstStar = pattern.find(U'*');
    if (firstStar == std::u32string_view::npos) {
        return value == pattern;
    }
    const std::size_t lastStar = pattern.rfind(U'*');
    const std::u32string_view head = pattern.substr(0, firstStar);
    const std::u32string_view tail = pattern.substr(lastStar + 1);
    // The size test keeps head and tail from sharing characters: "ab*ba" must not match "aba",
    // which starts and ends correctly but has 3 characters where 4 are needed.
    if (value.size() < head.size() + tail.size() || !value.starts_with(head) || !value.ends_with(tail)) {
        return false;
    }
    // Drops the tail so that no inner literal can use its characters, but keeps the head so that
    // positions count from the start of the value.
    const std::u32string_view middle = value.substr(0, value.size() - tail.size());
    const auto runHasNoLineBreak = [middle](std::size_t from, std::size_t to) {
        return std::none_of(middle.begin() + static_cast<std::ptrdiff_t>(from),
                            middle.begin() + static_cast<std::ptrdiff_t>(to), isLineBreak);
    };
    std::size_t position = head.size();
    // Visits the literals between asterisks. For "a*b*c" the stars are at 1 and 3, so the only
    // literal is "b"; with a single asterisk the loop does not run. While at <= lastStar, the
    // search for the next star succeeds.
    for (std::size_t at = firstStar + 1; at <= lastStar;) {
        const std::size_t nextStar = pattern.find(U'*', at);
        const std::u32string_view literal = pattern.substr(at, nextStar - at);
        if (!literal.empty()) {
            const std::size_t found = middle.find(literal, position);
            if (found == std::u32string_view::npos || !runHasNoLineBreak(position, found)) {
                return false;
            }
            position = found + literal.size();
        }
        at = nextStar + 1;
    }
    // The run of the last asterisk reaches from the last literal found to the tail, and must be
    // free of line breaks too.
    return runHasNoLineBreak(position, middle.size());
}

std::u32string_view WildcardPattern::leadingLiteral() const {
    // Without an asterisk find gives npos and the whole pattern is returned. The view points into
    // pattern_, so it must not outlive this object.
    return std::u32string_view(pattern_).substr(0, pattern_.find(U'*'));
}

std::u32string_view WildcardPattern::trailingLiteral() const {
    const std::size_t lastStar = pattern_.rfind(U'*');
    return lastStar == std::u32string::npos ? std::u32string_view()
                                            : std::u32string_view(pattern_).substr(lastStar + 1);
}

std::u32string_view WildcardPattern::longestInnerLiteral() const {
    const std::u32string_view pattern = pattern_;
    const std::size_t firstStar = pattern.find(U'*');
    const std::size_t lastStar = pattern.rfind(U'*');
    std::u32string_view longest;
    // Without this return firstStar + 1 would wrap to 0 and the loop below would never end.
    if (firstStar == std::u32string_view::npos) {
        return longest;
    }
    for (std::size_t at = firstStar + 1; at <= lastStar;) {
        const std::size_t nextStar = pattern.find(U'*', at);
        if (nextStar - at > longest.size()) {
            longest = pattern.substr(at, nextStar - at);
        }
        at = nextStar + 1;
    }
    return longest;
}

} // namespace BrixRuleMatching
