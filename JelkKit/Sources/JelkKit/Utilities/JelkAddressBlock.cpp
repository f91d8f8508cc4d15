/*
 * Turns text into IP addresses and prefix lengths, and addresses back into text. An endpoint's
 * text first loses what surrounds the address and then goes to the C library's parser. Block text
 * is cut at its slash into an address part and a number, by a lenient or a plain rule. The address
 * part comes back unparsed as a view into the caller's text, so that text must outlive the result.
 */
#include "JelkKit/Utilities/JelkAddressBlock.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <arpa/inet.h>
#include <charconv>
#include <limits>

std::optional<JelkIPAddress> JelkIPAddress::parse(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    // Every text inet_pton accepts fits the buffer (at most 45 characters); a longer one is copied to the heap only
    // to be refused the same way.
    char buffer[64];
    std::string longText;
    const char* terminated = buffer;
    if (text.size() < sizeof buffer) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = '\0';
    } else {
        longText.assign(text);
        terminated = longText.c_str();
    }
    JelkIPAddress address;
    // The order of the two tries does not change the result: IPv6 text needs a colon, which IPv4
    // text cannot hold.
    if (inet_pton(AF_INET, terminated, address.bytes.data()) == 1) {
        address.family = 4;
        return address;
    }
    if (inet_pton(AF_INET6, terminated, address.bytes.data()) == 1) {
        address.family = 6;
        return address;
    }
    return std::nullopt;
}

std::string_view JelkIPAddress::endpointText(std::string_view text) {
    return withoutBracketsAndZone(jelkTrimmedView(text));
}

std::string_view JelkIPAddress::withoutBracketsAndZone(std::string_view text) {
    // The brackets go before the zone is cut, so "[fe80::1%eth0]" gives "fe80::1". In "[::1]%eth0"
    // the last character is no bracket, so the pair stays and parse refuses the text.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    return text.substr(0, text.find('%'));
}

std::string JelkIPAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    // A default-made address has family 0 and gives empty text.
    if (family != 4 && family != 6) {
        return {};
    }
    inet_ntop(family == 4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

std::optional<long long> JelkAddressBlock::parsePrefix(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    // Since nothing but digits passes here, from_chars below can fail only on a number too large
    // for 64 bits.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned long long magnitude = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), magnitude).ec != std::errc{}) {
        return std::nullopt;
    }
    const auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (magnitude > limit + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    if (negative) {
        // The lowest value is returned directly, because its magnitude, 9223372036854775808, does
        // not fit a long long and could not be cast and negated.
        return magnitude == limit + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    }
    return static_cast<long long>(magnitude);
}

std::optional<int> JelkAddressBlock::parsePlainPrefix(std::string_view text) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int prefix = 0;
    // At most three digits give at most 999, so the conversion cannot overflow. "999" passes here,
    // and "032" gives 32.
    std::from_chars(text.data(), text.data() + text.size(), prefix);
    return prefix;
}

std::optional<JelkAddressBlock::Text> JelkAddressBlock::splitText(std::string_view text) {
    std::string_view pieces[2];
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        if (end > start) {
            if (count == 2) {
                return std::nullopt;
            }
            pieces[count++] = text.substr(start, end - start);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    if (count != 2) {
        return std::nullopt;
    }
    const auto prefix = parsePrefix(pieces[1]);
    if (!prefix) {
        return std::nullopt;
    }
    return Text{pieces[0], *prefix};
}

std::optional<JelkAddressBlock::Text> JelkAddressBlock::splitPlainText(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto prefix = parsePlainPrefix(text.substr(slash + 1));
    if (!prefix) {
        return std::nullopt;
    }
    return Text{text.substr(0, slash), *prefix};
}
