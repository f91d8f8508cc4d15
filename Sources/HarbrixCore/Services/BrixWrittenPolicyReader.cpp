#include "HarbrixCore/Services/BrixWrittenPolicyReader.h"

#include "HarbrixCore/Models/BrixRuleFields.h"
#include "HarbrixCore/Models/ModelCoding.h"
#include "HarbrixCore/Platform/FreshPages.h"
#include "HarbrixCore/Platform/ProcessorBudget.h"
#include "HarbrixCore/Services/BrixPolicyLayout.h"
#include "JelkKit/Utilities/JelkDate.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace BrixWrittenPolicyReader {
namespace {

// Zero bytes after the unread text: a comparison running past the end meets a byte no layout holds, and every
// scan stops there as at a control byte. At least as long as the longest layout piece compared at once.
constexpr std::size_t kPadding = 64;

// Where the text stops being the written form. At the padding (the end of what has been read) it may only be cut
// short, and reading on tells.
struct NotWritten {
    const char* at;
};

[[noreturn]] void notWritten(const char* at) {
    throw NotWritten{at};
}

// Eight bytes from `bytes` as one word, as they lie in memory.
std::uint64_t loadWord(const char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The first byte where `at` differs from `layout`.
const char* mismatch(const char* at, std::string_view layout) {
    std::size_t i = 0;
    while (i < layout.size() && at[i] == layout[i]) {
        ++i;
    }
    return at + i;
}

// Whether the text at `at` starts with the literal `layout`, compared eight bytes at a time (the last word may
// overlap the one before): the literals are short and known when compiling, so this is a few loads and compares
// where a call of memcmp would cost more than the comparison.
template <std::size_t N> bool startsWith(const char* at, const char (&layout)[N]) {
    constexpr std::size_t size = N - 1;
    static_assert(size <= kPadding);
    if constexpr (size < 8) {
        return std::memcmp(at, layout, size) == 0;
    } else {
        std::uint64_t difference = 0;
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            difference |= loadWord(at + i) ^ loadWord(layout + i);
        }
        if constexpr (size % 8 != 0) {
            difference |= loadWord(at + size - 8) ^ loadWord(layout + size - 8);
        }
        return difference == 0;
    }
}

// Whether any of the `size` bytes at `at` is zero, eight at a time like startsWith: the text holds no zero byte,
// so one is where what has been read ends (the padding).
template <std::size_t size> bool holdsZero(const char* at) {
    static_assert(size <= kPadding);
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const auto zeros = [](const char* bytes) {
        const std::uint64_t value = loadWord(bytes);
        return (value - ones) & ~value & highs;
    };
    if constexpr (size < 8) {
        return std::memchr(at, 0, size) != nullptr;
    } else {
        std::uint64_t found = 0;
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            found |= zeros(at + i);
        }
        if constexpr (size % 8 != 0) {
            found |= zeros(at + size - 8);
        }
        return found != 0;
    }
}

// A short text known once the program runs (at most sixteen bytes), compared in place with two word loads: the
// sixteen bytes from its start as two words, and which of their bytes it fills. Built from the bytes as they lie
// in memory, so that the words compare whatever the byte order.
struct Pattern {
    std::uint64_t words[2] = {};
    std::uint64_t masks[2] = {};
    std::size_t size = 0;

    static constexpr std::size_t longest = 16;

    Pattern() = default; // matches nothing: its size tells it is no pattern
    explicit Pattern(std::string_view text) : size(text.size()) {
        char bytes[longest] = {};
        char filled[longest] = {};
        std::memcpy(bytes, text.data(), std::min(text.size(), longest));
        std::memset(filled, 0xFF, std::min(text.size(), longest));
        for (std::size_t i = 0; i < 2; ++i) {
            words[i] = loadWord(bytes + 8 * i);
            masks[i] = loadWord(filled + 8 * i);
        }
    }

    // Whether the text at `at` (followed by at least sixteen readable bytes) starts with this one.
    bool matches(const char* at) const {
        return size != 0 && ((loadWord(at) ^ words[0]) & masks[0]) == 0 &&
               ((loadWord(at + 8) ^ words[1]) & masks[1]) == 0;
    }
};

// A name that a written value may hold: plain text, no quote, backslash or control byte in it.
bool isPlainName(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; });
}

// The cases of a payload-less enumeration T as the writer writes them, each its raw value between quotes, named
// by the model itself and built once; a case whose quoted value is longer than a pattern or would need an escape
// is left out (the general path reads it). A text that matches one is exactly that JSON string: its closing quote
// ends it.
template <typename T> struct QuotedCases { std::vector<std::pair<Pattern, T>> entries; };

template <typename T> const QuotedCases<T>& quotedCases() {
    static const QuotedCases<T> cases = [] {
        QuotedCases<T> built;
        for (const T value : allCases<T>()) {
            const std::string name = rawValue(value);
            if (isPlainName(name) && name.size() + 2 <= Pattern::longest) {
                built.entries.emplace_back(Pattern('"' + name + '"'), value);
            }
        }
        return built;
    }();
    return cases;
}

// The case names of a payload enumeration, each with the quote that closes it; a name too long for a pattern, or
// not plain, gets none (the general path finds it).
template <std::size_t N> struct CaseNames {
    explicit CaseNames(const std::string_view (&names)[N]) : all(names) {
        for (std::size_t i = 0; i < N; ++i) {
            if (isPlainName(names[i]) && names[i].size() + 1 <= Pattern::longest) {
                patterns[i] = Pattern(std::string(names[i]) + '"');
            }
        }
    }
    const std::string_view (&all)[N];
    Pattern patterns[N];
};

// Reads one rule from the text at `at_`, which is followed by kPadding zero bytes.
class RuleCursor {
public:
    explicit RuleCursor(const char* at) : at_(at) {}

    const char* position() const { return at_; }

    // `layout` (a literal) is next: it is passed over. A text that stops short of saying whether it is (at the
    // end of what has been read) is no answer.
    template <std::size_t N> bool skip(const char (&layout)[N]) {
        if (!startsWith(at_, layout)) {
            // Most often an optional member that is not there: the text is all there and differs. Only where the
            // text stops within the layout's length is it looked at byte by byte.
            if (!holdsZero<N - 1>(at_)) {
                return false;
            }
            if (const char* differs = mismatch(at_, {layout, N - 1}); *differs == '\0') {
                notWritten(differs);
            }
            return false;
        }
        at_ += N - 1;
        return true;
    }
    template <std::size_t N> void expect(const char (&layout)[N]) {
        if (!skip(layout)) {
            notWritten(mismatch(at_, {layout, N - 1}));
        }
    }

    // A text without its quotes. A view of the file's bytes, or of the cursor's own storage when the text holds
    // an escape: valid until the next text is read.
    std::string_view text() {
        if (*at_ != '"') {
            notWritten(at_);
        }
        const char* const start = at_ + 1;
        const char* end = start;
        bool wide = false;
#if defined(__SSE2__)
        // Sixteen bytes at a time up to the first quote, backslash or control byte (the padding holds the bytes
        // read past the end), remembering whether any byte before it was not ASCII.
        while (true) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end));
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
            const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
            const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
            const auto stops =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
            if (stops == 0) {
                wide |= high != 0;
                end += 16;
                continue;
            }
            const int plain = __builtin_ctz(stops);
            wide |= (high & ((1U << plain) - 1)) != 0;
            end += plain;
            break;
        }
#else
        // Eight bytes at a time up to the first quote, backslash or control byte (the padding holds the words
        // read past the end), remembering whether any byte was not ASCII.
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        std::uint64_t seen = 0;
        while (true) {
            const std::uint64_t word = loadWord(end);
            // A high bit for each byte below 0x20, equal to '"' or equal to '\\': exact up to the first such byte
            // (the borrows of the subtraction only reach the bytes after it).
            const std::uint64_t quote = word ^ (ones * '"');
            const std::uint64_t backslash = word ^ (ones * '\\');
            const std::uint64_t stops =
                ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
            if ((stops & highs) == 0) {
                seen |= word;
                end += 8;
                continue;
            }
            const int plain = __builtin_ctzll(stops & highs) / 8;
            seen |= plain == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * plain));
            end += plain;
            break;
        }
        wide = (seen & highs) != 0;
#endif
        const auto c = static_cast<unsigned char>(*end);
        if (c == '\\') {
            return escapedText();
        }
        if (c != '"') {
            notWritten(end); // a control byte is not JSON; the padding's zero is where the read text ends
        }
        const std::string_view value(start, static_cast<std::size_t>(end - start));
        if (wide && !jelkIsValidUTF8(value)) {
            notWritten(start);
        }
        at_ = end + 1;
        return value;
    }

    bool boolean() {
        if (skip("true")) {
            return true;
        }
        if (skip("false")) {
            return false;
        }
        notWritten(std::max(mismatch(at_, "true"), mismatch(at_, "false")));
    }

    // An integer as the writer writes it: an optional minus, no leading zero, no fraction or exponent, within 64
    // bits ("-0" and anything else are left to the general reader).
    std::int64_t integer() {
        const char* digit = at_;
        const bool negative = *digit == '-';
        if (negative) {
            ++digit;
        }
        if (*digit == '0' && !negative) {
            if (isDigit(digit[1])) {
                notWritten(digit);
            }
            at_ = digit + 1;
            return 0;
        }
        if (!isDigit(*digit) || *digit == '0') {
            notWritten(digit);
        }
        std::uint64_t value = 0;
        const char* const first = digit;
        while (isDigit(*digit)) {
            if (digit - first == 19) {
                notWritten(digit);
            }
            value = value * 10 + static_cast<std::uint64_t>(*digit - '0');
            ++digit;
        }
        if (*digit == '.' || *digit == 'e' || *digit == 'E') {
            notWritten(digit);
        }
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (value > largest + (negative ? 1 : 0)) {
            notWritten(first);
        }
        at_ = digit;
        // Negated in unsigned arithmetic: the smallest integer has no positive counterpart.
        return negative ? static_cast<std::int64_t>(~value + 1) : static_cast<std::int64_t>(value);
    }

    JelkUUID uuid() {
        // As the writer writes it: 36 characters between quotes, none of which can be a quote or an escape once
        // they parse, so the text needs no scan of its own.
        if (at_[0] == '"' && at_[37] == '"') {
            if (const auto parsed = writtenUUID(at_ + 1)) {
                at_ += 38;
                return *parsed;
            }
            if (const auto parsed = JelkUUID::fromString({at_ + 1, 36})) {
                at_ += 38;
                return *parsed;
            }
        }
        const char* const start = at_;
        const auto parsed = JelkUUID::fromString(text());
        if (!parsed) {
            notWritten(start);
        }
        return *parsed;
    }

    jelk::TimePoint date() {
        // As the writer writes it: "YYYY-MM-DDTHH:MM:SSZ", likewise.
        if (at_[0] == '"' && at_[21] == '"') {
            if (const auto parsed = writtenDate(at_ + 1)) {
                at_ += 22;
                return *parsed;
            }
            if (const auto parsed = jelkParseISO8601({at_ + 1, 20}, false)) {
                at_ += 22;
                return *parsed;
            }
        }
        const char* const start = at_;
        const auto parsed = jelkParseISO8601(text(), false);
        if (!parsed) {
            notWritten(start);
        }
        return *parsed;
    }

    template <typename T> T raw() {
        // Most often one of the case names as the model writes them, quoted: matched in place, without a scan of
        // the text or a call. Anything else (an escape, say) is read as text and named by the model.
        for (const auto& [pattern, value] : quotedCases<T>().entries) {
            if (pattern.matches(at_)) {
                at_ += pattern.size;
                return value;
            }
        }
        const char* const start = at_;
        const auto parsed = fromRawValue<T>(text());
        if (!parsed) {
            notWritten(start);
        }
        return *parsed;
    }

    // The case name of a payload enumeration member, `{"<case>": ` at the writer's indentation for a rule's
    // member: its index in `names`.
    template <std::size_t N> std::size_t caseName(const CaseNames<N>& names) {
        expect(BrixPolicyLayout::payloadCaseOpening.chars);
        for (std::size_t i = 0; i < N; ++i) {
            if (names.patterns[i].matches(at_)) {
                at_ += names.patterns[i].size - 1;
                expect("\": ");
                return i;
            }
        }
        const char* end = at_;
        while (*end != '"') {
            if (*end == '\\' || static_cast<unsigned char>(*end) < 0x20) {
                notWritten(end);
            }
            ++end;
        }
        const std::string_view name(at_, static_cast<std::size_t>(end - at_));
        for (std::size_t i = 0; i < N; ++i) {
            if (name == names.all[i]) {
                at_ = end;
                expect("\": ");
                return i;
            }
        }
        notWritten(at_);
    }

private:
    static bool isDigit(char c) {
        return c >= '0' && c <= '9';
    }

    // The 36 bytes at `text` as an identifier (hexadecimal digits of either case, hyphens after the 8th, 12th,
    // 16th and 20th), sixteen digits at a time; none where that cannot be done here, which the kit's reader then
    // decides on (it accepts exactly these texts, with the same value).
    static std::optional<JelkUUID> writtenUUID(const char* text) {
#if defined(__SSE2__)
        if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
            return std::nullopt;
        }
        char digits[32];
        std::memcpy(digits, text, 8);
        std::memcpy(digits + 8, text + 9, 4);
        std::memcpy(digits + 12, text + 14, 4);
        std::memcpy(digits + 16, text + 19, 4);
        std::memcpy(digits + 20, text + 24, 12);
        JelkUUID id;
        if (!hexBytes(digits, id.bytes.data()) || !hexBytes(digits + 16, id.bytes.data() + 8)) {
            return std::nullopt;
        }
        return id;
#else
        (void)text;
        return std::nullopt;
#endif
    }

#if defined(__SSE2__)
    // Sixteen hexadecimal digits (either case) as eight bytes, the first digit the high half of the first byte;
    // false when one is no such digit.
    static bool hexBytes(const char* digits, std::uint8_t* out) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
        // Signed comparisons: a byte from 0x80 on is below every bound, so it is neither digit nor letter.
        const __m128i digit =
            _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
        const __m128i lower = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
        const __m128i letter =
            _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
        if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) {
            return false;
        }
        const __m128i values =
            _mm_add_epi8(_mm_and_si128(bytes, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
        // Each pair of digits in a 16-bit lane, the first in its low byte: first * 16 + second.
        const __m128i pairs =
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(values, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs, pairs));
        return true;
    }
#endif

    // The 20 bytes at `text` as "YYYY-MM-DDTHH:MM:SSZ" with every field in range, read in one pass without a call;
    // none for anything else, which the general date reader then decides on (it accepts exactly these texts with
    // the same value, and a few other forms).
    static std::optional<jelk::TimePoint> writtenDate(const char* text) {
        constexpr char shape[] = "0000-00-00T00:00:00Z";
        unsigned bad = 0;
        const auto digits = [&](std::size_t at, std::size_t count) {
            unsigned value = 0;
            for (std::size_t i = at; i < at + count; ++i) {
                const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
                bad |= digit > 9 ? 1U : 0U;
                value = value * 10 + digit;
            }
            return value;
        };
        for (const std::size_t at : {4, 7, 10, 13, 16, 19}) {
            bad |= text[at] != shape[at] ? 1U : 0U;
        }
        const unsigned y = digits(0, 4);
        const unsigned mo = digits(5, 2);
        const unsigned d = digits(8, 2);
        const unsigned h = digits(11, 2);
        const unsigned mi = digits(14, 2);
        const unsigned s = digits(17, 2);
        if (bad != 0 || mo - 1 > 11 || d == 0 || h > 23 || mi > 59 || s > 59) {
            return std::nullopt;
        }
        // The day checked and counted in plain arithmetic, as std::chrono's calendar would (its checks and
        // conversions cost more than the rest of the date): the Gregorian leap years, and the days from
        // 1970-01-01 by the usual count in eras of 400 years, whose March-based years put the leap day last.
        static constexpr unsigned char monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
        if (d > monthDays[mo - 1] + (mo == 2 && leap ? 1U : 0U)) {
            return std::nullopt;
        }
        const int marchYear = static_cast<int>(y) - (mo <= 2 ? 1 : 0); // from -1 (January 0000) on
        const int era = (marchYear >= 0 ? marchYear : marchYear - 399) / 400;
        const auto yearOfEra = static_cast<unsigned>(marchYear - era * 400);
        const unsigned dayOfYear = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
        const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
        const std::int64_t days = std::int64_t{era} * 146097 + dayOfEra - 719468;
        return jelk::TimePoint{} + std::chrono::seconds{days * 86400 + h * 3600 + mi * 60 + s};
    }

    // Text with an escape, decoded by the JSON library, which decides what an escape means and which to refuse.
    std::string_view escapedText() {
        const char* end = at_ + 1;
        while (*end != '"') {
            if (*end == '\0') {
                notWritten(end);
            }
            end += *end == '\\' && end[1] != '\0' ? 2 : 1;
        }
        const auto json =
            nlohmann::json::parse(std::string_view(at_, static_cast<std::size_t>(end + 1 - at_)), nullptr, false);
        if (json.is_discarded() || !json.is_string()) {
            notWritten(at_);
        }
        unescaped_ = json.get_ref<const std::string&>();
        at_ = end + 1;
        return unescaped_;
    }

    const char* at_;
    std::string unescaped_;
};

// A text known when compiling, as a character array: what RuleCursor::skip and expect compare with.
template <std::size_t N> struct Literal {
    char chars[N + 1] = {};
};

template <std::size_t N> constexpr Literal<N> concatenate(std::string_view a, std::string_view b, std::string_view c) {
    Literal<N> out;
    std::size_t at = 0;
    for (const std::string_view part : {a, b, c}) {
        for (const char ch : part) {
            out.chars[at++] = ch;
        }
    }
    return out;
}

// How the writer opens row I of a rule, from the end of the member before it (or from the rule's '{' for the first
// in key order) to where the value starts.
template <std::size_t I> constexpr auto memberOpening() {
    constexpr std::string_view key = BrixRuleFields::key<I>;
    constexpr std::string_view before = I == BrixRuleFields::keyOrder[0] ? BrixPolicyLayout::firstRuleMember.view()
                                                                         : BrixPolicyLayout::nextRuleMember.view();
    constexpr std::string_view after = "\": ";
    return concatenate<before.size() + key.size() + after.size()>(before, key, after);
}
template <std::size_t I> inline constexpr auto writtenOpening = memberOpening<I>();

// The first member in key order opens the rule: it must be one the writer always writes.
static_assert(!BrixRuleFields::isOptional<BrixRuleFields::keyOrder[0]>);

// A rule's strings start empty: a text that fits the string's own room is copied into it, a longer one is made at
// its length at once (assigning it to the empty string would take the general replacing path).
void assignText(std::string& out, std::string_view text) {
    if (text.size() <= out.capacity()) {
        out.assign(text.data(), text.size());
    } else {
        out = std::string(text);
    }
}

// One member's value as the writer writes it. Always inlined, like the rest of a rule's reading: the members are
// read in one stretch of code, as if written out one after the other.
[[gnu::always_inline]] inline void readWritten(RuleCursor& c, std::string& out) {
    assignText(out, c.text());
}
[[gnu::always_inline]] inline void readWritten(RuleCursor& c, std::optional<std::string>& out) {
    out.emplace(c.text());
}
[[gnu::always_inline]] inline void readWritten(RuleCursor& c, bool& out) {
    out = c.boolean();
}
[[gnu::always_inline]] inline void readWritten(RuleCursor& c, std::int64_t& out) {
    out = c.integer();
}
[[gnu::always_inline]] inline void readWritten(RuleCursor& c, JelkUUID& out) {
    out = c.uuid();
}
[[gnu::always_inline]] inline void readWritten(RuleCursor& c, std::optional<JelkUUID>& out) {
    out = c.uuid();
}
[[gnu::always_inline]] inline void readWritten(RuleCursor& c, jelk::TimePoint& out) {
    out = c.date();
}
[[gnu::always_inline]] inline void readWritten(RuleCursor& c, std::optional<jelk::TimePoint>& out) {
    out = c.date();
}
template <typename T>
requires std::is_enum_v<T>
[[gnu::always_inline]] inline void readWritten(RuleCursor& c, T& out) {
    out = c.raw<T>();
}

// A payload enumeration's value: `{"<case>": {}}` or `{"<case>": {"_0": …}}` at a rule member's indentation.
void expectPayloadStart(RuleCursor& c) {
    c.expect(BrixPolicyLayout::firstPayloadMember.chars);
}
void expectPayloadEnd(RuleCursor& c) {
    c.expect(BrixPolicyLayout::payloadClosing.chars);
}
void expectEmptyPayload(RuleCursor& c) {
    c.expect(BrixPolicyLayout::emptyPayloadClosing.chars);
}

void readWritten(RuleCursor& c, BrixEndpointScope& out) {
    static const CaseNames scopeCases(BrixRuleFields::caseNames<BrixEndpointScope>);
    const std::size_t scope = c.caseName(scopeCases);
    if (scope == 0) {
        expectEmptyPayload(c);
        out = BrixEndpointScope::anyHost();
    } else {
        expectPayloadStart(c);
        out.kind = scope == 1   ? BrixEndpointScope::Case::exactHost
                   : scope == 2 ? BrixEndpointScope::Case::domainSuffix
                                : BrixEndpointScope::Case::cidr;
        assignText(out.value, c.text());
        expectPayloadEnd(c);
    }
}

void readWritten(RuleCursor& c, BrixRuleLifetime& out) {
    static const CaseNames lifetimeCases(BrixRuleFields::caseNames<BrixRuleLifetime>);
    const std::size_t lifetime = c.caseName(lifetimeCases);
    if (lifetime < 3) {
        expectEmptyPayload(c);
        out = lifetime == 0   ? BrixRuleLifetime::forever()
              : lifetime == 1 ? BrixRuleLifetime::untilQuit()
                              : BrixRuleLifetime::once();
    } else {
        expectPayloadStart(c);
        out = BrixRuleLifetime::minutes(c.integer());
        expectPayloadEnd(c);
    }
}

void readWritten(RuleCursor& c, BrixPortScope& out) {
    static const CaseNames portCases(BrixRuleFields::caseNames<BrixPortScope>);
    const std::size_t port = c.caseName(portCases);
    if (port == 0) {
        expectEmptyPayload(c);
        out = BrixPortScope::anyPort();
    } else if (port == 1) {
        expectPayloadStart(c);
        out = BrixPortScope::exact(c.integer());
        expectPayloadEnd(c);
    } else {
        expectPayloadStart(c);
        const std::int64_t first = c.integer();
        c.expect(BrixPolicyLayout::secondPayloadMember.chars);
        out = BrixPortScope::range(first, c.integer());
        expectPayloadEnd(c);
    }
}

// A rule as the writer lays it out in the rules list, from its '{' to just past its '}': every member in key order,
// an optional one only when it is there.
const char* readRule(const char* at, BrixRule& rule) {
    RuleCursor c(at);
    BrixRuleFields::forEachInKeyOrder([&](auto row) __attribute__((always_inline)) {
        constexpr std::size_t I = decltype(row)::value;
        if constexpr (BrixRuleFields::isOptional<I>) {
            if (c.skip(writtenOpening<I>.chars)) {
                readWritten(c, BrixRuleFields::member<I>(rule));
            }
        } else {
            c.expect(writtenOpening<I>.chars);
            readWritten(c, BrixRuleFields::member<I>(rule));
        }
    });
    c.expect(BrixPolicyLayout::ruleClosing.chars);
    return c.position();
}

// A part of the file read from `offset` on, its unread bytes in one buffer followed by kPadding zero bytes; read
// on into it as the reader needs. Reads by position, so that parts of one file are read side by side.
class Pieces {
public:
    // With `digesting`, the bytes consumed are digested as they are passed over (see takeDigest).
    Pieces(int fd, std::size_t chunkBytes, std::uint64_t offset, bool digesting = false)
        : fd_(fd), chunk_(std::max<std::size_t>(chunkBytes, 1)), dataOffset_(offset), spanStart_(offset) {
        if (digesting) {
            digester_.emplace();
        }
        reallocate(4 * chunk_);
    }

    // Reads on from `offset` instead, in the same buffer: what is held is dropped, and so is any digest not taken.
    void restart(std::uint64_t offset) {
        dataOffset_ = offset;
        begin_ = 0;
        end_ = 0;
        digested_ = 0;
        spanStart_ = offset;
        finished_ = false;
        if (digester_) {
            digester_->finish();
        }
        std::memset(data_.get(), 0, kPadding);
    }

    // The stretch of the file consumed since the last digest was taken (or since the start), with the digest of its
    // bytes as they were read: the very bytes the reader passed over. The next stretch starts here.
    SpanDigest takeDigest() {
        digestConsumed();
        const std::uint64_t at = offsetOf(begin());
        SpanDigest span{spanStart_, at - spanStart_, digester_ ? digester_->finish() : ByteDigest{}};
        spanStart_ = at;
        return span;
    }

    const char* begin() const { return data_.get() + begin_; }
    const char* end() const { return data_.get() + end_; }
    std::size_t available() const { return end_ - begin_; }
    std::size_t chunk() const { return chunk_; }
    // The file has been read to its end.
    bool finished() const { return finished_; }
    void consume(const char* to) { begin_ = static_cast<std::size_t>(to - data_.get()); }
    // Where a byte held stands in the file.
    std::uint64_t offsetOf(const char* at) const { return dataOffset_ + static_cast<std::uint64_t>(at - data_.get()); }

    // Reads until at least `wanted` unread bytes are held or the file ends; false when a read fails.
    bool fill(std::size_t wanted, std::error_code& error) {
        if (available() >= wanted || finished_) {
            return true;
        }
        if (wanted > capacity_) {
            reallocate(std::max(wanted, 2 * capacity_));
        } else if (begin_ > 0) {
            digestConsumed();
            std::memmove(data_.get(), begin(), available());
            dataOffset_ += begin_;
            end_ -= begin_;
            begin_ = 0;
            digested_ = 0;
        }
        while (available() < wanted && !finished_) {
            const ssize_t n =
                ::pread(fd_, data_.get() + end_, capacity_ - end_, static_cast<off_t>(dataOffset_ + end_));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = std::error_code(errno, std::generic_category());
                return false;
            }
            finished_ = n == 0;
            end_ += static_cast<std::size_t>(n);
        }
        std::memset(data_.get() + end_, 0, kPadding);
        return true;
    }

private:
    // Room for `capacity` bytes and the padding, keeping the unread ones (at the front).
    void reallocate(std::size_t capacity) {
        std::unique_ptr<char[]> larger(new char[capacity + kPadding]); // not cleared: reads fill what is used
        if (data_) {
            digestConsumed();
            std::memcpy(larger.get(), begin(), available());
        }
        dataOffset_ += begin_;
        end_ = available();
        begin_ = 0;
        digested_ = 0;
        data_ = std::move(larger);
        capacity_ = capacity;
        std::memset(data_.get() + end_, 0, kPadding);
    }

    // Digests the bytes consumed and not digested yet: before they leave the buffer, or when a digest is taken.
    // Done a buffer's worth at a time rather than rule by rule, which would cost a call for every few hundred bytes.
    void digestConsumed() {
        if (digester_ && begin_ > digested_) {
            digester_->add(data_.get() + digested_, begin_ - digested_);
        }
        digested_ = begin_;
    }

    int fd_;
    std::size_t chunk_;
    std::uint64_t dataOffset_;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool finished_ = false;
    std::optional<ByteDigester> digester_;
    // The bytes of the buffer before this one have been digested.
    std::size_t digested_ = 0;
    // Where the stretch whose digest is taken next starts in the file.
    std::uint64_t spanStart_;
};

// The rules list of a large file is read in at most this many segments, on at most this many threads.
constexpr std::size_t kMostSegments = 32;
constexpr std::size_t kMostThreads = mostReaders;
// What is read at a time where a segment's first comma is looked for.
constexpr std::size_t kCutSearchBytes = 16 * 1024;

// A text before the rules list longer than this is no written policy (its profiles are a few kilobytes).
constexpr std::size_t kLongestHead = std::size_t{16} << 20;

constexpr std::string_view kBetween = BrixPolicyLayout::betweenRules.view();
constexpr std::size_t kCommaInBetween = BrixPolicyLayout::commaInBetweenRules;
constexpr std::string_view listOpening = BrixPolicyLayout::listOpening.view();

// Reads the text through the rules list's '[' into `head` and leaves `file` just past it. False when the text
// holds no such list (or a read failed: `error` tells).
bool readHead(Pieces& file, std::string& head, std::error_code& error) {
    std::size_t searchFrom = 0;
    while (true) {
        const std::string_view read(file.begin(), file.available());
        const std::size_t found = read.find(listOpening, searchFrom);
        if (found != std::string_view::npos) {
            const char* const open = file.begin() + found + listOpening.size() - 2;
            head.assign(file.begin(), open + 1);
            file.consume(open + 1);
            return true;
        }
        if (file.finished() || read.size() > kLongestHead) {
            return false;
        }
        searchFrom = read.size() >= listOpening.size() ? read.size() - listOpening.size() + 1 : 0;
        if (!file.fill(read.size() + file.chunk(), error)) {
            return false;
        }
    }
}

// The first comma between two rules at or after `from` in `file` (none when there is none), found by its layout
// alone; reading the rules around it checks that it is what it seems.
bool firstSeparator(Pieces& file, std::uint64_t from, std::optional<std::uint64_t>& found, std::error_code& error) {
    constexpr std::size_t brace = kCommaInBetween - 1; // where the '}' stands in kBetween
    while (true) {
        if (!file.fill(file.available() + file.chunk(), error)) {
            return false;
        }
        const char* const begin = file.begin();
        const char* const end = file.end();
        // Each '}' with the layout of kBetween around it (a '}' is rarer than a line break, so it is what is looked
        // for); one too close to the end is looked at again with more text.
        const char* at = begin + brace;
        while (at < end) {
            at = static_cast<const char*>(std::memchr(at, '}', static_cast<std::size_t>(end - at)));
            if (at == nullptr || at + (kBetween.size() - brace) > end) {
                break;
            }
            if (std::memcmp(at - brace, kBetween.data(), kBetween.size()) == 0 && file.offsetOf(at + 1) >= from) {
                found = file.offsetOf(at + 1);
                return true;
            }
            ++at;
        }
        if (file.finished()) {
            return true;
        }
        // Keep what a layout reaching past the end could start with.
        if (file.available() >= kBetween.size()) {
            file.consume(end - (kBetween.size() - 1));
        }
    }
}

// Reads the rules that follow in `file` (which stands just before the "\n    {" of the first), appending them to
// `rules`: with `stopAt`, up to the rule followed by the comma at that offset in the file (`file` is then left just
// past that comma, before the next rule); without, up to the list's
// "\n  ]", after which the rest of the file is read into `tail` (from the list's ']', which stands at `tailAt` in
// the file). With `scratch`, every rule is read into it instead and `rules` is left alone; `read` counts the rules
// read. The digests of what was read go to `spans`: of the rules up to and with that comma, or of the rules up to the
// list's ']' and then of the rest of the file. False when the text is not the written form (a list that ends before
// `stopAt`, a rule that reaches over it) or a read failed (`error` tells).
bool readRules(Pieces& file, std::vector<BrixRule>& rules, std::optional<std::uint64_t> stopAt, std::string& tail,
               std::uint64_t& tailAt, BrixRule* scratch, std::size_t& read, std::vector<SpanDigest>& spans,
               std::error_code& error) {
    read = 0;
    std::size_t wanted = file.chunk();
    while (true) {
        if (!file.fill(wanted, error)) {
            return false;
        }
        const std::size_t before = rules.size();
        try {
            const char* at = file.begin();
            if (!startsWith(at, BrixPolicyLayout::ruleOpening.chars)) {
                notWritten(mismatch(at, BrixPolicyLayout::ruleOpening.view()));
            }
            if (scratch == nullptr) {
                populateAhead(rules);
            }
            BrixRule& rule = scratch != nullptr ? *scratch : rules.emplace_back();
            at = readRule(at + 5, rule);
            // What follows the rule (a comma or the list's end) is told only when it has been read whole.
            if (file.end() - at < 4 && !file.finished()) {
                notWritten(file.end());
            }
            if (stopAt && file.offsetOf(at) >= *stopAt) {
                ++read;
                if (file.offsetOf(at) != *stopAt || *at != ',') {
                    return false;
                }
                file.consume(at + 1);
                spans.push_back(file.takeDigest());
                return true;
            }
            if (*at == ',') {
                ++read;
                file.consume(at + 1);
                wanted = file.chunk();
                continue;
            }
            if (stopAt) {
                return false; // the list ends before the comma where the next part starts
            }
            if (!startsWith(at, BrixPolicyLayout::listClosing.chars)) {
                notWritten(mismatch(at, BrixPolicyLayout::listClosing.view()));
            }
            ++read;
            file.consume(at + 3);
            tailAt = file.offsetOf(file.begin());
            spans.push_back(file.takeDigest());
            break;
        } catch (const NotWritten& stop) {
            // Cut short by the end of what has been read: read on and take the rule again.
            if (stop.at >= file.end() && !file.finished()) {
                if (scratch != nullptr) {
                    *scratch = BrixRule();
                } else {
                    rules.resize(before);
                }
                wanted = file.available() + file.chunk();
                continue;
            }
            return false;
        }
    }
    // The tail: from the list's ']' to the end of the file.
    while (true) {
        tail.append(file.begin(), file.available());
        file.consume(file.end());
        if (file.finished()) {
            spans.push_back(file.takeDigest());
            return true;
        }
        if (!file.fill(file.chunk(), error)) {
            return false;
        }
    }
}

// Runs `work(part)` for every part, the first on this thread and the others side by side. Parts for which no thread
// can be started (the user's process limit, a pids cgroup) run on this thread after the first: slower, same result.
template <typename Work> void forEachPart(std::size_t parts, Work&& work) {
    std::vector<std::thread> others;
    others.reserve(parts - 1);
    std::size_t started = 1;
    for (; started < parts; ++started) {
        try {
            others.emplace_back(work, started);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(std::size_t{0});
    for (std::size_t part = started; part < parts; ++part) {
        work(part);
    }
    for (auto& thread : others) {
        thread.join();
    }
}

// Where the rules list is cut into segments of at least `segmentBytes` (a few dozen at most): each cut is the offset
// of the first comma between two rules at or after its even share of the file, past the list's '[' at `listOpen`;
// the segment before a cut must end its last rule at that very comma, which checks the cut. A share without a comma
// of its own after the one before it makes no cut. The cuts depend on the file alone, not on the threads that read
// it: two readings of the same bytes digest the same segments. None with `error` set when a read fails.
std::optional<std::vector<std::uint64_t>> cutsOfList(int fd, std::size_t sizeHint, std::size_t chunkBytes,
                                                     std::size_t segmentBytes, std::uint64_t listOpen,
                                                     std::error_code& error) {
    const std::size_t shares =
        std::clamp<std::size_t>(sizeHint / std::max<std::size_t>(segmentBytes, 1), 1, kMostSegments);
    std::vector<std::uint64_t> cuts;
    for (std::size_t share = 1; share < shares; ++share) {
        const std::uint64_t from = std::max<std::uint64_t>(std::uint64_t{sizeHint} / shares * share, listOpen + 1);
        if (!cuts.empty() && from <= cuts.back()) {
            continue;
        }
        // Read from far enough before the share's start that a comma right at it is found; a rule or two on
        // from there is what is wanted, not a whole chunk.
        Pieces file(fd, std::min(chunkBytes, kCutSearchBytes), from - std::min<std::uint64_t>(from, 8));
        std::optional<std::uint64_t> comma;
        if (!firstSeparator(file, from, comma, error)) {
            return std::nullopt;
        }
        if (!comma) {
            break;
        }
        cuts.push_back(*comma);
    }
    return cuts;
}

// The segments of the rules list, read side by side. This thread reads the segments from the first on, straight
// into the one list; the other threads take them from the last backwards, each into a list of its own (one per
// thread), moved onto the end of the one list segment by segment once all are read. A thread that gets no processor
// (they are few or busy) takes fewer of them, and this one reads on as if alone: the moving is paid only for the
// segments other threads did read. Whoever reads the last segment reads on to the end of the file.
class SegmentedList {
public:
    SegmentedList(int fd, std::size_t sizeHint, std::size_t chunkBytes, std::uint64_t listOpen, bool keepRules,
                  std::vector<std::uint64_t> cuts, std::size_t threads)
        : fd_(fd), sizeHint_(sizeHint), chunkBytes_(chunkBytes), listOpen_(listOpen), keepRules_(keepRules),
          cuts_(std::move(cuts)), done_(cuts_.size() + 1), lists_(std::min(threads, done_.size())),
          nextBack_(done_.size() - 1) {}

    // Reads every segment, `first` (which stands just past the list's '[') on this thread into `rules`.
    void readAll(Pieces& first, std::vector<BrixRule>& rules) {
        forEachPart(lists_.size(), [&](std::size_t part) {
            std::optional<std::size_t> index = part == 0 ? std::optional<std::size_t>(0) : claim(false);
            std::optional<Pieces> own;
            for (; index; index = claim(part == 0)) {
                try {
                    if (part == 0) {
                        // The segments this thread takes follow one another: it reads on in the same pieces.
                        readSegment(first, *index, 0, rules);
                        frontEnd_ = *index + 1;
                    } else {
                        if (own) {
                            own->restart(cuts_[*index - 1] + 1);
                        } else {
                            own.emplace(fd_, chunkBytes_, cuts_[*index - 1] + 1, true);
                        }
                        readSegment(*own, *index, part, lists_[part]);
                    }
                } catch (const std::exception&) {
                    done_[*index].failed = true; // out of memory, say: the whole file is read the general way
                    const std::lock_guard guard(claiming_);
                    stop_ = true;
                }
            }
        });
    }

    // Puts what was read into `streamed` (the rules the other threads read after this thread's); false when a
    // segment was not the written form or its read failed (`error` tells).
    bool collect(Streamed& streamed, std::error_code& error) {
        for (const Segment& segment : done_) {
            if (segment.error) {
                error = segment.error;
                return false;
            }
            if (segment.failed) {
                return false;
            }
        }
        // Every segment was read: the claims stopped only where the two ends met.
        for (const Segment& segment : done_) {
            streamed.ruleCount += segment.count;
            streamed.spans.insert(streamed.spans.end(), segment.spans.begin(), segment.spans.end());
        }
        if (keepRules_) {
            moveInOthers(streamed.rules, streamed.ruleCount);
        }
        streamed.listClose = listClose_;
        streamed.shortened += tail_;
        return true;
    }

private:
    struct Segment {
        // Which thread's list holds its rules, and from where.
        std::size_t owner = 0;
        std::size_t first = 0;
        std::size_t count = 0;
        std::error_code error;
        bool failed = false;
        // The digests of its bytes as they were read (of the rest of the file after the list, for the last).
        std::vector<SpanDigest> spans;
    };

    // Moves the rules the other threads read onto the end of `rules`, in order, to `total` rules. Their room lies on
    // huge pages (see reserveRules): it is faulted in a few times 2 MiB at a time as it fills, which cost less than
    // making its small pages present ahead on other threads did.
    void moveInOthers(std::vector<BrixRule>& rules, std::size_t total) {
        rules.reserve(total);
        for (std::size_t index = frontEnd_; index < done_.size(); ++index) {
            const Segment& segment = done_[index];
            const auto from = lists_[segment.owner].begin() + static_cast<std::ptrdiff_t>(segment.first);
            rules.insert(rules.end(), std::make_move_iterator(from),
                         std::make_move_iterator(from + static_cast<std::ptrdiff_t>(segment.count)));
        }
    }

    // The next segment for a thread to read: from the front for this thread, from the back for the others.
    std::optional<std::size_t> claim(bool front) {
        const std::lock_guard guard(claiming_);
        if (stop_ || nextFront_ > nextBack_) {
            return std::nullopt;
        }
        return front ? nextFront_++ : nextBack_--;
    }

    void readSegment(Pieces& file, std::size_t index, std::size_t part, std::vector<BrixRule>& into) {
        Segment& segment = done_[index];
        const bool last = index + 1 == done_.size();
        if (keepRules_ && into.capacity() == 0) {
            // Room for every rule of the file: in the one list for the moved ones too, in another for as many
            // segments as its thread may take. Room that stays unused is never touched (but for the 64 KiB made
            // present ahead of the rules read), so it costs no memory.
            reserveRules(into, std::uint64_t{sizeHint_} - std::min<std::uint64_t>(listOpen_, sizeHint_));
        }
        segment.owner = part;
        segment.first = into.size();
        BrixRule scratch;
        std::string segmentTail;
        std::uint64_t tailAt = 0;
        if (!readRules(file, into, last ? std::nullopt : std::optional<std::uint64_t>(cuts_[index]), segmentTail,
                       tailAt, keepRules_ ? nullptr : &scratch, segment.count, segment.spans, segment.error)) {
            segment.failed = true;
            const std::lock_guard guard(claiming_);
            stop_ = true;
        } else if (last) {
            tail_ = std::move(segmentTail);
            listClose_ = tailAt;
        }
    }

    int fd_;
    std::size_t sizeHint_;
    std::size_t chunkBytes_;
    std::uint64_t listOpen_;
    bool keepRules_;
    std::vector<std::uint64_t> cuts_;
    std::vector<Segment> done_;
    std::vector<std::vector<BrixRule>> lists_;
    std::mutex claiming_;
    std::size_t nextFront_ = 1; // segment 0 is this thread's from the start
    std::size_t nextBack_;
    bool stop_ = false;
    // This thread's segments are the first ones, up to this one.
    std::size_t frontEnd_ = 1;
    // The rest of the file from the list's ']', and where that ']' stands.
    std::string tail_;
    std::uint64_t listClose_ = 0;
};

} // namespace

// Room for the rules of `textBytes` of text at once (a written rule takes some 700 bytes): growing the list would
// move every rule read so far, more than once. Room that stays unused is never touched (but for the 64 KiB made
// present ahead of the rules read, within the huge page they fall on), so it costs no memory. A large list is put on
// huge pages (see adviseHugePages).
void reserveRules(std::vector<BrixRule>& rules, std::uint64_t textBytes) {
    rules.reserve(static_cast<std::size_t>(textBytes / 512 + 16));
    adviseHugePages(rules.data(), rules.capacity() * sizeof(BrixRule));
}

std::optional<Streamed> read(int fd, std::size_t sizeHint, std::size_t chunkBytes, std::size_t segmentBytes,
                             std::size_t readers, bool keepRules, std::error_code& error) {
    error.clear();
    Streamed streamed;
    Pieces first(fd, chunkBytes, 0, true);
    if (!readHead(first, streamed.shortened, error)) {
        return std::nullopt;
    }
    streamed.spans.push_back(first.takeDigest());
    const std::uint64_t listOpen = first.offsetOf(first.begin()) - 1;
    streamed.listOpen = streamed.shortened.size() - 1;
    // As many threads as there are processors this process may run on that other work seems to leave idle, and two
    // where it may run on two even when none seems idle: on processors busy with other work a second thread still
    // gets its share of one (the read takes about a fifth less time then), and one that waits for a processor
    // holds up the end of the read by no more than the segment it is reading.
    const std::size_t threads = readers == 0 ? threadsFor(kMostThreads) : readers;
    std::optional<std::vector<std::uint64_t>> cuts =
        cutsOfList(fd, sizeHint, chunkBytes, segmentBytes, listOpen, error);
    if (!cuts) {
        return std::nullopt;
    }
    SegmentedList list(fd, sizeHint, chunkBytes, listOpen, keepRules, std::move(*cuts), threads);
    list.readAll(first, streamed.rules);
    if (!list.collect(streamed, error)) {
        return std::nullopt;
    }
    return streamed;
}

} // namespace BrixWrittenPolicyReader
