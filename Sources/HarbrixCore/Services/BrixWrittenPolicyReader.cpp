#include "HarbrixCore/Services/BrixWrittenPolicyReader.h"

#include "HarbrixCore/Models/BrixRuleFields.h"
#include "HarbrixCore/Models/ModelCoding.h"
#include "HarbrixCore/Platform/ProcessorBudget.h"
#include "JelkKit/Utilities/JelkDate.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unistd.h>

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
    const auto word = [](const char* bytes) {
        std::uint64_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    };
    if constexpr (size < 8) {
        return std::memcmp(at, layout, size) == 0;
    } else {
        std::uint64_t difference = 0;
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            difference |= word(at + i) ^ word(layout + i);
        }
        if constexpr (size % 8 != 0) {
            difference |= word(at + size - 8) ^ word(layout + size - 8);
        }
        return difference == 0;
    }
}

// Reads one rule from the text at `at_`, which is followed by kPadding zero bytes.
class RuleCursor {
public:
    explicit RuleCursor(const char* at) : at_(at) {}

    const char* position() const { return at_; }

    // `layout` (a literal) is next: it is passed over. A text that stops short of saying whether it is (at the
    // end of what has been read) is no answer.
    template <std::size_t N> bool skip(const char (&layout)[N]) {
        if (!startsWith(at_, layout)) {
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
        // Eight bytes at a time up to the first quote, backslash or control byte (the padding holds the words
        // read past the end), remembering whether any byte was not ASCII.
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        std::uint64_t seen = 0;
        while (true) {
            std::uint64_t word;
            std::memcpy(&word, end, sizeof word);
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
            const auto c = static_cast<unsigned char>(*end);
            if (c == '"') {
                break;
            }
            if (c == '\\') {
                return escapedText();
            }
            notWritten(end); // a control byte is not JSON; the padding's zero is where the read text ends
        }
        const std::string_view value(start, static_cast<std::size_t>(end - start));
        if ((seen & highs) != 0 && !jelkIsValidUTF8(value)) {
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
        const char* const start = at_;
        const auto parsed = fromRawValue<T>(text());
        if (!parsed) {
            notWritten(start);
        }
        return *parsed;
    }

    // The case name of a payload enumeration member, `{"<case>": ` at the writer's indentation for a rule's
    // member: its index in `names`.
    template <std::size_t N> std::size_t caseName(const std::string_view (&names)[N]) {
        expect("{\n        \"");
        const char* end = at_;
        while (*end != '"') {
            if (*end == '\\' || static_cast<unsigned char>(*end) < 0x20) {
                notWritten(end);
            }
            ++end;
        }
        const std::string_view name(at_, static_cast<std::size_t>(end - at_));
        for (std::size_t i = 0; i < N; ++i) {
            if (name == names[i]) {
                at_ = end;
                expect("\": ");
                return i;
            }
        }
        notWritten(at_);
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
    constexpr std::string_view before = I == BrixRuleFields::keyOrder[0] ? "{\n      \"" : ",\n      \"";
    constexpr std::string_view after = "\": ";
    return concatenate<before.size() + key.size() + after.size()>(before, key, after);
}
template <std::size_t I> inline constexpr auto writtenOpening = memberOpening<I>();

// The first member in key order opens the rule: it must be one the writer always writes.
static_assert(!BrixRuleFields::isOptional<BrixRuleFields::keyOrder[0]>);

// One member's value as the writer writes it. Always inlined, like the rest of a rule's reading: the members are
// read in one stretch of code, as if written out one after the other.
[[gnu::always_inline]] inline void readWritten(RuleCursor& c, std::string& out) {
    out = c.text();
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
    c.expect("{\n          \"_0\": ");
}
void expectPayloadEnd(RuleCursor& c) {
    c.expect("\n        }\n      }");
}
void expectEmptyPayload(RuleCursor& c) {
    c.expect("{}\n      }");
}

void readWritten(RuleCursor& c, BrixEndpointScope& out) {
    static constexpr std::string_view scopeNames[] = {"anyHost", "exactHost", "domainSuffix", "cidr"};
    const std::size_t scope = c.caseName(scopeNames);
    if (scope == 0) {
        expectEmptyPayload(c);
        out = BrixEndpointScope::anyHost();
    } else {
        expectPayloadStart(c);
        out.kind = scope == 1   ? BrixEndpointScope::Case::exactHost
                   : scope == 2 ? BrixEndpointScope::Case::domainSuffix
                                : BrixEndpointScope::Case::cidr;
        out.value = c.text();
        expectPayloadEnd(c);
    }
}

void readWritten(RuleCursor& c, BrixRuleLifetime& out) {
    static constexpr std::string_view lifetimeNames[] = {"forever", "untilQuit", "once", "minutes"};
    const std::size_t lifetime = c.caseName(lifetimeNames);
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
    static constexpr std::string_view portNames[] = {"anyPort", "exact", "range"};
    const std::size_t port = c.caseName(portNames);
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
        c.expect(",\n          \"_1\": ");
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
    c.expect("\n    }");
    return c.position();
}

// A part of the file read from `offset` on, its unread bytes in one buffer followed by kPadding zero bytes; read
// on into it as the reader needs. Reads by position, so that parts of one file are read side by side.
class Pieces {
public:
    Pieces(int fd, std::size_t chunkBytes, std::uint64_t offset)
        : fd_(fd), chunk_(std::max<std::size_t>(chunkBytes, 1)), dataOffset_(offset) {
        reallocate(4 * chunk_);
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
            std::memmove(data_.get(), begin(), available());
            dataOffset_ += begin_;
            end_ -= begin_;
            begin_ = 0;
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
            std::memcpy(larger.get(), begin(), available());
        }
        dataOffset_ += begin_;
        end_ = available();
        begin_ = 0;
        data_ = std::move(larger);
        capacity_ = capacity;
        std::memset(data_.get() + end_, 0, kPadding);
    }

    int fd_;
    std::size_t chunk_;
    std::uint64_t dataOffset_;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool finished_ = false;
};

// Asks the kernel to back a large allocation with huge pages where it can: the records of a large policy are
// tens of megabytes, touched once in order while they are read, and a fault per 4 KiB page costs about as much as
// reading them. Only whole huge pages inside the allocation are advised; the advice may be refused or ignored.
void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}

// Has the kernel provide the whole pages of an allocation now, as writing them would (where it can), rather than
// one fault at a time when they are first written.
void faultIn(void* data, std::size_t bytes) {
    constexpr std::uintptr_t page = 4096;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    }
}

// Room for the rules of `bytes` of text at once (a written rule takes some 700 bytes): growing the list would
// move every rule read so far, more than once. Room that stays unused is never touched, so it costs no memory.
void reserveRules(std::vector<BrixRule>& rules, std::uint64_t bytes) {
    rules.reserve(static_cast<std::size_t>(bytes / 512 + 16));
    adviseHugePages(rules.data(), rules.capacity() * sizeof(BrixRule));
}

// A text before the rules list longer than this is no written policy (its profiles are a few kilobytes).
constexpr std::size_t kLongestHead = std::size_t{16} << 20;

// Between two written rules: the end of one, the comma, the start of the next.
constexpr std::string_view kBetween = "\n    },\n    {\n";
constexpr std::size_t kCommaInBetween = 6;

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

// The commas between rules in one part of the file: where the first at or after `from` stands, and how many stand
// before `to`. Found by their layout alone; reading the rules after them checks that they are what they seem.
struct Separators {
    std::optional<std::uint64_t> first;
    std::size_t count = 0;
};

// With `firstOnly`, the search ends at the first comma found (count is then 0 or 1): enough for a reader that only
// needs to know where each part's rules begin.
bool countSeparators(Pieces& file, std::uint64_t from, std::uint64_t to, Separators& found, std::error_code& error,
                     bool firstOnly = false) {
    constexpr std::size_t brace = kCommaInBetween - 1; // where the '}' stands in kBetween
    while (true) {
        if (!file.fill(file.available() + file.chunk(), error)) {
            return false;
        }
        const char* const begin = file.begin();
        const char* const end = file.end();
        // Each '}' with the layout of kBetween around it (a '}' is rarer than a line break, so it is what is looked
        // for); one too close to the end is looked at again with more text.
        const char* brace_ = begin + brace;
        while (brace_ < end) {
            brace_ = static_cast<const char*>(std::memchr(brace_, '}', static_cast<std::size_t>(end - brace_)));
            if (brace_ == nullptr || brace_ + (kBetween.size() - brace) > end) {
                break;
            }
            if (std::memcmp(brace_ - brace, kBetween.data(), kBetween.size()) == 0) {
                const std::uint64_t comma = file.offsetOf(brace_ + 1);
                if (comma >= to) {
                    return true;
                }
                if (comma >= from) {
                    found.first = found.first.value_or(comma);
                    ++found.count;
                    if (firstOnly) {
                        return true;
                    }
                }
            }
            ++brace_;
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

// Reads the rules that follow in `file` (which stands just before the "\n    {" of the first) into `rules`: `count`
// of them into the places from `firstIndex` on, the last followed by the comma at `stopAt`, or, without a count,
// appended up to the first comma at or after `stopAt` (which must be that comma), or without either until the
// list's "\n  ]", after which the rest of the file is read into `tail` (from the list's ']', which stands at
// `tailAt` in the file). With `scratch`, every rule is read into it instead and `rules` is left
// alone; `read` counts the rules read. False when the text is not the written form or a read failed (`error`
// tells).
bool readRules(Pieces& file, std::vector<BrixRule>& rules, std::size_t firstIndex, std::optional<std::size_t> count,
               std::optional<std::uint64_t> stopAt, std::string& tail, std::uint64_t& tailAt, BrixRule* scratch,
               std::size_t& read, std::error_code& error) {
    std::size_t index = firstIndex;
    std::size_t wanted = file.chunk();
    while (true) {
        if (!file.fill(wanted, error)) {
            return false;
        }
        const std::size_t before = rules.size();
        try {
            const char* at = file.begin();
            if (!startsWith(at, "\n    ")) {
                notWritten(mismatch(at, "\n    "));
            }
            BrixRule& rule = scratch != nullptr ? *scratch : count ? rules[index] : rules.emplace_back();
            at = readRule(at + 5, rule);
            read = index + 1 - firstIndex;
            const bool lastCounted = count && index + 1 == firstIndex + *count;
            if (*at == ',' && !(lastCounted && !stopAt)) {
                if (lastCounted || (!count && stopAt && file.offsetOf(at) >= *stopAt)) {
                    return file.offsetOf(at) == *stopAt;
                }
                file.consume(at + 1);
                ++index;
                wanted = file.chunk();
                continue;
            }
            if (!startsWith(at, "\n  ]")) {
                notWritten(mismatch(at, "\n  ]"));
            }
            if ((count && !lastCounted) || stopAt) {
                return false; // the list ends before the rules counted, or before the comma it was to stop at
            }
            file.consume(at + 3);
            tailAt = file.offsetOf(file.begin());
            break;
        } catch (const NotWritten& stop) {
            // Cut short by the end of what has been read: read on and take the rule again.
            if (stop.at >= file.end() && !file.finished()) {
                if (scratch != nullptr) {
                    *scratch = BrixRule();
                } else if (count) {
                    rules[index] = BrixRule();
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

} // namespace

std::optional<Streamed> read(int fd, std::size_t sizeHint, std::size_t chunkBytes, std::size_t segmentBytes,
                             std::size_t readers, bool keepRules, std::error_code& error) {
    error.clear();
    Streamed streamed;
    std::string tail;
    // Parts of at least `segmentBytes`, up to four, as many as there are idle processors to read them: the parts
    // cost a pass of their own (the commas are counted first), which buys wall time only where they run side by side.
    const std::size_t fit = std::clamp<std::size_t>(sizeHint / std::max<std::size_t>(segmentBytes, 1), 1, 4);
    const std::size_t parts = readers == 0 ? idleProcessorsFor(fit) : std::min(fit, readers);
    if (parts == 1) {
        // One pass: the rules are appended as they are read.
        Pieces file(fd, chunkBytes, 0);
        if (!readHead(file, streamed.shortened, error)) {
            return std::nullopt;
        }
        BrixRule scratch;
        if (keepRules) {
            reserveRules(streamed.rules, sizeHint);
        }
        if (!readRules(file, streamed.rules, 0, std::nullopt, std::nullopt, tail, streamed.listClose,
                       keepRules ? nullptr : &scratch, streamed.ruleCount, error)) {
            return std::nullopt;
        }
        streamed.listOpen = streamed.shortened.size() - 1;
        streamed.shortened += tail;
        return streamed;
    }

    // Side by side: first the commas between rules are counted in every part, so that each part's rules have their
    // places in the one list before they are read; then every part reads its rules into their places. The first
    // part's rules are the first rule and those after the commas in it; any other part's, those after its commas.
    // Rules that are only checked have no places: each part then only looks for its first comma, and reads its rules
    // up to the first comma of the next part that has any (so the file is read once, not twice).
    const bool placed = keepRules;
    const auto begins = [&](std::size_t part) {
        return part == parts ? ~std::uint64_t{0} : std::uint64_t{sizeHint} / parts * part;
    };
    std::vector<Separators> separators(parts);
    std::vector<std::error_code> errors(parts);
    std::vector<char> failed(parts, 0);
    std::uint64_t listOpen = 0;
    forEachPart(parts, [&](std::size_t part) {
        try {
            // Read from far enough before the part's start that a comma right at it is found.
            Pieces file(fd, chunkBytes, part == 0 ? 0 : begins(part) - std::min(begins(part), std::uint64_t{8}));
            if (part == 0) {
                if (!readHead(file, streamed.shortened, errors[part])) {
                    failed[part] = 1;
                    return;
                }
                listOpen = file.offsetOf(file.begin()) - 1;
            }
            if ((placed || part > 0) && !countSeparators(file, part == 0 ? listOpen : begins(part), begins(part + 1),
                                                         separators[part], errors[part], !placed)) {
                failed[part] = 1;
            }
        } catch (const std::exception&) {
            failed[part] = 1; // out of memory, say: the whole file is read the general way
        }
    });
    for (std::size_t part = 0; part < parts; ++part) {
        if (errors[part]) {
            error = errors[part];
            return std::nullopt;
        }
        if (failed[part] != 0) {
            return std::nullopt;
        }
    }
    std::vector<std::size_t> firstIndex(parts + 1, 0);
    firstIndex[1] = placed ? separators[0].count + 1 : 1;
    for (std::size_t part = 1; part < parts; ++part) {
        firstIndex[part + 1] = firstIndex[part] + separators[part].count;
    }
    // Where each part's rules stop: at the first comma of the next part that has any, or at the list's end.
    std::vector<std::optional<std::uint64_t>> stops(parts);
    for (std::size_t part = parts - 1; part > 0; --part) {
        stops[part - 1] = separators[part].count > 0 ? separators[part].first : stops[part];
    }
    std::size_t lastPart = 0;
    for (std::size_t part = 1; part < parts; ++part) {
        if (separators[part].count > 0) {
            lastPart = part;
        }
    }

    // Room for exactly the rules counted, its pages faulted in side by side: the one list is then built (one rule
    // after the other, as a vector builds its elements) in memory that is already there.
    const std::size_t total = firstIndex[parts];
    streamed.ruleCount = total;
    std::vector<std::size_t> readInPart(parts, 0);
    if (keepRules) {
        streamed.rules.reserve(total);
        adviseHugePages(streamed.rules.data(), total * sizeof(BrixRule));
        forEachPart(parts, [&](std::size_t part) {
            faultIn(streamed.rules.data() + firstIndex[part],
                    (firstIndex[part + 1] - firstIndex[part]) * sizeof(BrixRule));
        });
        streamed.rules.resize(total);
    }
    forEachPart(parts, [&](std::size_t part) {
        const std::size_t count = firstIndex[part + 1] - firstIndex[part];
        if (count == 0) {
            return;
        }
        try {
            Pieces file(fd, chunkBytes, part == 0 ? listOpen + 1 : *separators[part].first + 1);
            std::string partTail;
            std::uint64_t partTailAt = 0;
            BrixRule scratch;
            if (!readRules(file, streamed.rules, firstIndex[part],
                           placed ? std::optional<std::size_t>(count) : std::nullopt, stops[part], partTail, partTailAt,
                           keepRules ? nullptr : &scratch, readInPart[part], errors[part])) {
                failed[part] = 1;
            } else if (part == lastPart) {
                tail = std::move(partTail);
                streamed.listClose = partTailAt;
            }
        } catch (const std::exception&) {
            failed[part] = 1;
        }
    });
    for (std::size_t part = 0; part < parts; ++part) {
        if (errors[part]) {
            error = errors[part];
            return std::nullopt;
        }
        if (failed[part] != 0) {
            return std::nullopt;
        }
    }
    if (!placed) {
        streamed.ruleCount = 0;
        for (const std::size_t read : readInPart) {
            streamed.ruleCount += read;
        }
    }
    streamed.listOpen = streamed.shortened.size() - 1;
    streamed.shortened += tail;
    return streamed;
}

} // namespace BrixWrittenPolicyReader
