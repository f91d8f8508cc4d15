#pragma once

// Text handling shared by the rule evaluator and the compiled rule set. Both must normalise hosts, patterns and
// identities in exactly the same way, or the compiled set would decide differently from the evaluator.

#include <optional>
#include <string>
#include <string_view>

namespace BrixRuleMatching {

// Whether an optional identity field (a path, a signing or bundle identifier) holds a value that is not empty.
inline bool isSetAndNotEmpty(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// Full Unicode lower-casing. Pure ASCII text takes a fast path with the same result (A-Z to a-z is all that
// locale-independent lower-casing does to ASCII).
std::string lowercased(std::string_view text);

// Removes white space and line breaks at both ends (every Unicode White_Space character), with a fast path for text
// whose ends are plainly not blank.
std::string trimmed(std::string_view text);

// trimmed, then lowercased: the form in which hosts, exact-host values and patterns are compared.
std::string trimmedLowercased(std::string_view text);

// A domain suffix as matching compares it: trimmed, lower-cased, then every leading and trailing asterisk and full
// stop removed. Empty means the suffix matches every host.
std::string normalizedDomainSuffix(std::string_view suffix);

// A lower-cased, trimmed wildcard pattern that holds at least one asterisk, ready to test many values.
// Each asterisk stands for any run of characters except line breaks (U+000A to U+000D, U+0085, U+2028, U+2029);
// every other character stands for itself; the whole value must match.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view normalizedPattern);
    // value must already be lower-cased.
    bool matches(std::string_view lowercasedValue) const;
    // The same for a value already decoded with codePoints(); allocates nothing, so a caller that tests one value
    // against many patterns decodes it once.
    bool matches(std::u32string_view lowercasedValue) const;

    // The literal text before the first asterisk, and after the last one (either may be empty).
    std::u32string_view leadingLiteral() const;
    std::u32string_view trailingLiteral() const;
    // The longest literal text between two asterisks (the first of equal length); empty when there is none.
    std::u32string_view longestInnerLiteral() const;

private:
    std::u32string pattern_;
};

// Code points of UTF-8 text; a malformed byte becomes U+FFFD.
std::u32string codePoints(std::string_view text);

} // namespace BrixRuleMatching
