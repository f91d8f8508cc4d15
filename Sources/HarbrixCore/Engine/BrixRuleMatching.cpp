#include "HarbrixCore/Engine/BrixRuleMatching.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>

namespace BrixRuleMatching {

namespace {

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
    if (text.empty() || (isPlainASCIIEnd(text.front()) && isPlainASCIIEnd(text.back()))) {
        return std::string(text);
    }
    return jelkTrimmed(text);
}

std::string trimmedLowercased(std::string_view text) {
    return lowercased(trimmed(text));
}

std::string normalizedDomainSuffix(std::string_view suffix) {
    const std::string lowered = trimmedLowercased(suffix);
    std::string_view view = lowered;
    while (!view.empty() && (view.front() == '*' || view.front() == '.')) {
        view.remove_prefix(1);
    }
    while (!view.empty() && (view.back() == '*' || view.back() == '.')) {
        view.remove_suffix(1);
    }
    return std::string(view);
}

std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> points;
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
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                point = (point << 6) | (next & 0x3F);
            }
        }
        if (!valid) {
            points.push_back(0xFFFD);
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
    // Runs the pattern as a small automaton: `states[i]` says the first i pattern characters can match the value
    // read so far. An asterisk may stay in place while it eats a character that is not a line break.
    const std::vector<char32_t> value = codePoints(lowercasedValue);
    const std::size_t count = pattern_.size();
    std::vector<char> states(count + 1, 0);
    std::vector<char> next(count + 1, 0);

    const auto closeOverAsterisks = [this, count](std::vector<char>& set) {
        for (std::size_t i = 0; i < count; ++i) {
            if (set[i] && pattern_[i] == U'*') {
                set[i + 1] = 1;
            }
        }
    };

    states[0] = 1;
    closeOverAsterisks(states);
    for (const char32_t c : value) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!states[i]) {
                continue;
            }
            if (pattern_[i] == U'*') {
                if (!isLineBreak(c)) {
                    next[i] = 1;
                    any = true;
                }
            } else if (pattern_[i] == c) {
                next[i + 1] = 1;
                any = true;
            }
        }
        if (!any) {
            return false;
        }
        closeOverAsterisks(next);
        states.swap(next);
    }
    return states[count] != 0;
}

} // namespace BrixRuleMatching
