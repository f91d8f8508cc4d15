#include "JelkKit/Utilities/JelkUUID.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/random.h>

namespace {

void fillRandom(std::uint8_t* bytes, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = getrandom(bytes + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("getrandom failed");
        }
        filled += static_cast<size_t>(n);
    }
}

void markVersion4(JelkUUID& id) {
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
}

} // namespace

JelkUUID JelkUUID::random() {
    JelkUUID id;
    fillRandom(id.bytes.data(), id.bytes.size());
    markVersion4(id);
    return id;
}

std::vector<JelkUUID> JelkUUID::random(std::size_t count) {
    std::vector<JelkUUID> ids(count);
    std::vector<std::uint8_t> bytes(count * 16);
    fillRandom(bytes.data(), bytes.size());
    for (std::size_t i = 0; i < count; ++i) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * 16), 16, ids[i].bytes.begin());
        markVersion4(ids[i]);
    }
    return ids;
}

namespace {

// Eight hexadecimal digits (the first in the lowest byte) as four bytes, or nothing when one is not a digit: each
// byte is checked and converted in the same word at once, since an identifier's digits are random and a test per
// digit mispredicts (large policies read a hundred thousand identifiers).
std::optional<std::uint32_t> hexWord(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    if ((word & highs) != 0) {
        return std::nullopt;
    }
    // With every byte below 0x80, adding (0x80 - n) sets a byte's high bit exactly when it is at least n, and
    // no sum carries into the next byte.
    const auto atLeast = [](std::uint64_t bytes, std::uint8_t n) { return (bytes + ones * (0x80 - n)) & highs; };
    const std::uint64_t digit = atLeast(word, '0') & ~atLeast(word, '9' + 1);
    const std::uint64_t lower = word | ones * 0x20; // 'A'…'F' as 'a'…'f'; digits stay as they are
    const std::uint64_t letter = atLeast(lower, 'a') & ~atLeast(lower, 'f' + 1);
    if ((digit | letter) != highs) {
        return std::nullopt;
    }
    // Each digit's value in its byte, then two digits to a byte, then the four bytes packed together.
    std::uint64_t values = (word & ones * 0x0F) + (letter >> 7) * 9;
    values = ((values & 0x00FF00FF00FF00FF) << 4 | (values >> 8 & 0x00FF00FF00FF00FF)) & 0x00FF00FF00FF00FF;
    values = (values | values >> 8) & 0x0000FFFF0000FFFF;
    values = (values | values >> 16) & 0x00000000FFFFFFFF;
    return static_cast<std::uint32_t>(values);
}

} // namespace

std::optional<JelkUUID> JelkUUID::fromString(std::string_view text) {
    static_assert(std::endian::native == std::endian::little, "digits are read as little-endian words");
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    // The 32 digits without their hyphens, then eight at a time.
    char digits[32];
    std::memcpy(digits, text.data(), 8);
    std::memcpy(digits + 8, text.data() + 9, 4);
    std::memcpy(digits + 12, text.data() + 14, 4);
    std::memcpy(digits + 16, text.data() + 19, 4);
    std::memcpy(digits + 20, text.data() + 24, 12);
    JelkUUID id;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint64_t word;
        std::memcpy(&word, digits + 8 * i, sizeof word);
        const auto bytes = hexWord(word);
        if (!bytes) {
            return std::nullopt;
        }
        std::memcpy(id.bytes.data() + 4 * i, &*bytes, 4);
    }
    return id;
}

std::string JelkUUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

size_t std::hash<JelkUUID>::operator()(const JelkUUID& id) const noexcept {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
