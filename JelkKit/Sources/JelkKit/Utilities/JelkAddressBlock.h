#pragma once

// IP addresses as the kernel compares them, and blocks of addresses that share a prefix: the one place where a
// prefix length becomes a mask. Every caller that files, matches or writes address blocks (the rule evaluator's
// index, the address engine, the packet-filter translator and the table of kernel drops) masks through these, so
// the edge cases (prefix 0, the full width, a prefix past it, host bits set) are decided once. Text becomes an
// address or a prefix length here too, for every caller, so that a spelling one of them takes is taken by all that
// share its rule. Pure values; callable from any thread.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

struct JelkIPAddress {
    int family = 0;                       // 4 or 6
    std::array<std::uint8_t, 16> bytes{}; // network order; an IPv4 address uses the first 4, the rest stay zero

    bool operator==(const JelkIPAddress&) const = default;

    // An address in one of the C library's numeric spellings (inet_pton): four decimal octets without leading zeros
    // ("010.0.0.1" is none: read elsewhere as octal, it names another address), or any IPv6 spelling, a dotted
    // ending included. Nothing around it: no white space, brackets or zone. The text ends at its first NUL byte, as a
    // C string would. An IPv4-mapped address stays IPv6 (see ipv6).
    static std::optional<JelkIPAddress> parse(std::string_view text);
    // The address part of an endpoint as people and tools write one: white space and line breaks around it trimmed
    // (every Unicode White_Space character), then withoutBracketsAndZone.
    static std::string_view endpointText(std::string_view text);
    // One pair of enclosing square brackets removed ("[::1]"), then everything from the first "%" (an IPv6 zone such
    // as an interface name) dropped.
    static std::string_view withoutBracketsAndZone(std::string_view text);
    // parse(endpointText(text)).
    static std::optional<JelkIPAddress> parseEndpoint(std::string_view text) { return parse(endpointText(text)); }

    // The C library's text of the address (inet_ntop): IPv6 in lower case without leading zeros, "::" where it
    // belongs, a mapped address as ::ffff:a.b.c.d.
    std::string text() const;

    // An IPv4 address kept as a number, first octet in the high byte.
    static JelkIPAddress ipv4(std::uint32_t hostOrder) {
        return {4,
                {static_cast<std::uint8_t>(hostOrder >> 24), static_cast<std::uint8_t>(hostOrder >> 16),
                 static_cast<std::uint8_t>(hostOrder >> 8), static_cast<std::uint8_t>(hostOrder)}};
    }
    // An IPv4-mapped address (::ffff:a.b.c.d) stays IPv6: whether its packets are IPv4 depends on the socket, which
    // only the caller knows.
    static JelkIPAddress ipv6(const std::array<std::uint8_t, 16>& networkOrder) { return {6, networkOrder}; }
    // The IPv4 address an IPv4-mapped one (::ffff:a.b.c.d) carries, for a caller that compares what goes on the wire
    // (a dual-stack socket's IPv4 peer sends IPv4 packets); any other address as it is.
    JelkIPAddress unmapped() const {
        static constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (family != 6 || !std::equal(mappedPrefix.begin(), mappedPrefix.end(), bytes.begin())) {
            return *this;
        }
        return {4, {bytes[12], bytes[13], bytes[14], bytes[15]}};
    }
    // An IPv4 address as a number, first octet in the high byte (the reverse of ipv4).
    std::uint32_t ipv4Number() const {
        return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
               bytes[3];
    }

    // 32 for IPv4, else 128.
    int bitCount() const { return family == 4 ? 32 : 128; }

    // The address with every bit after its first `prefix` cleared. A prefix below 0 clears every bit; one past the
    // width clears none.
    JelkIPAddress masked(int prefix) const {
        const int kept = std::clamp(prefix, 0, bitCount());
        JelkIPAddress result{family, {}};
        const auto wholeBytes = static_cast<std::size_t>(kept / 8);
        std::copy_n(bytes.begin(), wholeBytes, result.bytes.begin());
        if (const int bits = kept % 8; bits != 0) {
            result.bytes[wholeBytes] = static_cast<std::uint8_t>(bytes[wholeBytes] & (0xFF << (8 - bits)));
        }
        return result;
    }
    // The same mask for an IPv4 address kept as a number (first octet in the high byte).
    static constexpr std::uint32_t maskedIPv4(std::uint32_t hostOrder, int prefix) {
        return prefix <= 0 ? 0 : prefix >= 32 ? hostOrder : hostOrder & ~(0xFFFFFFFFu >> prefix);
    }

    // 127.0.0.0/8, or ::1. An IPv4-mapped 127 address is IPv6 here, like every mapped address (see ipv6).
    bool isLoopback() const {
        if (family == 4) {
            return bytes[0] == 127;
        }
        static constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return family == 6 && bytes == loopback;
    }
};

// The addresses of one family whose first `prefix` bits are the network's. Made only by `of`, so the prefix is
// always within the family's width and the network's host bits are clear.
class JelkAddressBlock {
public:
    // The block of `address`'s first `prefix` bits, any host bits of `address` cleared (10.1.2.3/8 is 10.0.0.0/8);
    // none when the prefix is below 0 or past the address's width.
    static std::optional<JelkAddressBlock> of(const JelkIPAddress& address, long long prefix) {
        if (prefix < 0 || prefix > address.bitCount()) {
            return std::nullopt;
        }
        return JelkAddressBlock(address.masked(static_cast<int>(prefix)), static_cast<int>(prefix));
    }

    // A prefix length as written after a block's slash: an optional "+" or "-", then decimal digits; none for any
    // other text or a number beyond 64 bits. Whether it fits an address is for `of` to say.
    static std::optional<long long> parsePrefix(std::string_view text);
    // The plain spelling of a prefix length, the one blocks are shown in: one to three decimal digits, no sign.
    static std::optional<int> parsePlainPrefix(std::string_view text);

    // The two parts of a block's text: split at every "/" with the empty pieces dropped ("10.0.0.0//8" is two
    // pieces), exactly two must remain and the second must be a prefix length (parsePrefix). The address part is
    // left as written, for the caller's own rule (parse, parseEndpoint). None for any other text.
    struct Text {
        std::string_view address;
        long long prefix = 0;
    };
    static std::optional<Text> splitText(std::string_view text);
    // The plain spelling of a block's text, the one blocks are shown in: the address, one "/", and a plain prefix
    // length (parsePlainPrefix). The address part is left as written; none for any other text.
    static std::optional<Text> splitPlainText(std::string_view text);

    const JelkIPAddress& network() const { return network_; }
    int prefix() const { return prefix_; }

    // Whether the address is of the block's family and shares its first `prefix` bits: an IPv4 address is never in
    // an IPv6 block, its mapped form included, nor the reverse.
    bool contains(const JelkIPAddress& address) const {
        if (address.family != network_.family) {
            return false;
        }
        const auto wholeBytes = static_cast<std::size_t>(prefix_ / 8);
        if (std::memcmp(address.bytes.data(), network_.bytes.data(), wholeBytes) != 0) {
            return false;
        }
        const int bits = prefix_ % 8;
        return bits == 0 || ((address.bytes[wholeBytes] ^ network_.bytes[wholeBytes]) & (0xFF << (8 - bits))) == 0;
    }

    bool operator==(const JelkAddressBlock&) const = default;

private:
    JelkAddressBlock(const JelkIPAddress& network, int prefix) : network_(network), prefix_(prefix) {}

    JelkIPAddress network_;
    int prefix_ = 0;
};
