/*
 * Tests numeric IP addresses and address blocks, mostly through tables of input and expected
 * result. Text is first parsed into an address with a family; an address and a prefix length then
 * form a block, which masks the host bits and answers whether another address lies inside.
 * Splitting a block text checks only its spelling, so a prefix such as 33 or -1 passes there and
 * is refused when the block is built. IPv4 and IPv6 are kept apart throughout, and a mapped
 * address counts as IPv6 until it is unmapped.
 */
#include "JelkKit/Utilities/JelkAddressBlock.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// For inputs that a test relies on being valid. A bad one is recorded as a failure and replaced by
// a default address, so the test goes on instead of dereferencing an empty optional.
JelkIPAddress address(const std::string& text) {
    const auto parsed = JelkIPAddress::parse(text);
    if (!parsed) {
        ADD_FAILURE() << "not an address: " << text;
        return {};
    }
    return *parsed;
}

std::string text(const JelkIPAddress& address) {
    return address.text();
}

// The text of a parsed address, or "none".
std::string shown(const std::optional<JelkIPAddress>& address) {
    // The family leads the text, so a result of the wrong family fails even where the address
    // reads the same.
    return address ? std::to_string(address->family) + " " + address->text() : "none";
}

} // namespace

// The C library's spellings only, and around them what an endpoint text may carry: white space, one pair of
// brackets, a zone. A mapped address stays IPv6 unless the caller unmaps it.
TEST(JelkIPAddress, ParsesTheNumericSpellingsAndEndpointTexts) {
    struct Case {
        std::string text;
        const char* exact;    // parse
        const char* endpoint; // parseEndpoint
    };
    const std::vector<Case> cases = {
        {"192.168.1.20", "4 192.168.1.20", "4 192.168.1.20"},
        {"0.0.0.0", "4 0.0.0.0", "4 0.0.0.0"},
        {"255.255.255.255", "4 255.255.255.255", "4 255.255.255.255"},
        {"256.1.1.1", "none", "none"},
        {"1.2.3", "none", "none"},
        {"1.2.3.4.5", "none", "none"},
        {"010.0.0.1", "none", "none"}, // leading zeros: octal to some readers
        {"1.2.3.4/8", "none", "none"},
        {"0x7f.0.0.1", "none", "none"},
        {"", "none", "none"},
        {"localhost", "none", "none"},
        {" 10.0.0.1\n", "none", "4 10.0.0.1"},
        {"\t10.0.0.1\xC2\xA0", "none", "4 10.0.0.1"}, // every Unicode white space
        {"[10.0.0.1]", "none", "4 10.0.0.1"},
        {" [::1] ", "none", "6 ::1"},
        {"[::1", "none", "none"},
        {"[]", "none", "none"},
        {"[[::1]]", "none", "none"},
        {"fe80::1%eth0", "none", "6 fe80::1"},
        {"[fe80::1%en0]", "none", "6 fe80::1"},
        {"[fe80::1]%en0", "none", "none"}, // the brackets must enclose the whole text
        {"fe80::1 %eth0", "none", "none"},
        {"::1", "6 ::1", "6 ::1"},
        {"0:0:0:0:0:0:0:1", "6 ::1", "6 ::1"},
        {"2001:DB8::0001", "6 2001:db8::1", "6 2001:db8::1"},
        {"::ffff:1.2.3.4", "6 ::ffff:1.2.3.4", "6 ::ffff:1.2.3.4"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", "6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
         "6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"fe80::1::2", "none", "none"},
        {"2001:db8::12345", "none", "none"},
        {"1.2.3.4\0junk"s, "4 1.2.3.4", "4 1.2.3.4"}, // the text ends at its first NUL, as a C string
        {std::string(70, ' ') + "::1", "none", "6 ::1"},
        {"::1" + std::string(70, ' '), "none", "6 ::1"},
    };
    // The trace adds the input to a failure message, since all cases share the same two
    // expectations.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(JelkIPAddress::parse(c.text)), c.exact);
        EXPECT_EQ(shown(JelkIPAddress::parseEndpoint(c.text)), c.endpoint);
    }
    // The translator's rule: brackets and zone without the trimming.
    EXPECT_EQ(JelkIPAddress::withoutBracketsAndZone("[fe80::1%en0]"), "fe80::1");
    // The blank comes first, so the text does not begin with a bracket and is returned unchanged.
    // The endpoint form trims before it looks for brackets and therefore yields the bare address.
    EXPECT_EQ(JelkIPAddress::withoutBracketsAndZone(" [::1]"), " [::1]");
    EXPECT_EQ(JelkIPAddress::endpointText(" [::1]"), "::1");
}

TEST(JelkIPAddress, UnmapsOnlyTheMappedForm) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"::ffff:1.2.3.4", "4 1.2.3.4"},        {"::ffff:127.0.0.1", "4 127.0.0.1"},
        {"::1.2.3.4", "6 ::1.2.3.4"}, // the old compatible form is no mapped address
        {"::fffe:1.2.3.4", "6 ::fffe:102:304"}, {"1.2.3.4", "4 1.2.3.4"},
        {"2001:db8::1", "6 2001:db8::1"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(shown(address(input).unmapped()), expected);
    }
    // Compares the addresses themselves, so an unmapped address must equal one parsed as IPv4 and
    // not merely print the same.
    EXPECT_EQ(address("::ffff:1.2.3.4").unmapped(), address("1.2.3.4"));
    // The first byte is the most significant: 192, 168, 1, 20 are C0, A8, 01, 14.
    EXPECT_EQ(address("192.168.1.20").ipv4Number(), 0xC0A80114u);
}

// A prefix length as the blocks of rules and anchors write it; whether it fits is for `of` to say.
TEST(JelkAddressBlock, ReadsPrefixLengthsInTheSignedAndThePlainSpelling) {
    // The signed reader takes an optional sign and whatever fits a long long; the plain one takes
    // one to three digits and nothing else.
    struct Case {
        std::string text;
        std::optional<long long> prefix;
        std::optional<int> plain;
    };
    // Leading zeros stay decimal, so "024" is 24 and not octal 20. "1000" has a digit too many for
    // the plain spelling only. The largest and smallest long long are accepted, and one above the
    // largest gives no value rather than wrapping round. The smallest is written as a subtraction
    // because its digits without the sign do not fit a long long literal.
    const std::vector<Case> cases = {
        {"24", 24, 24},
        {"0", 0, 0},
        {"024", 24, 24},
        {"128", 128, 128},
        {"999", 999, 999},
        {"1000", 1000, std::nullopt},
        {"+8", 8, std::nullopt},
        {"-1", -1, std::nullopt},
        {"-0", 0, std::nullopt},
        {"9223372036854775807", 9223372036854775807LL, std::nullopt},
        {"-9223372036854775808", -9223372036854775807LL - 1, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt},
        {"--5", std::nullopt, std::nullopt},
        {" 8", std::nullopt, std::nullopt},
        {"8 ", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"8a", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JelkAddressBlock::parsePrefix(c.text), c.prefix);
        EXPECT_EQ(JelkAddressBlock::parsePlainPrefix(c.text), c.plain);
    }
}

// "address/prefix" with the empty pieces between slashes dropped; the address part as written.
TEST(JelkAddressBlock, SplitsABlockTextIntoAddressAndPrefix) {
    // The prefix is not looked at where no address is expected.
    struct Case {
        const char* text;
        const char* address; // nullptr: none
        long long prefix;
    };
    const std::vector<Case> cases = {
        {"10.0.0.0/8", "10.0.0.0", 8},   {"10.0.0.0//8", "10.0.0.0", 8},
        {"/10.0.0.0/8/", "10.0.0.0", 8}, {"[fe80::1%eth0]/+64", "[fe80::1%eth0]", 64},
        {"10.0.0.0/-1", "10.0.0.0", -1}, {"10.0.0.0/33", "10.0.0.0", 33},
        {" 10.0.0.0/8", " 10.0.0.0", 8}, {"10.0.0.0/8 ", nullptr, 0},
        {"10.0.0.0/8/8", nullptr, 0},    {"10.0.0.0", nullptr, 0},
        {"10.0.0.0/", nullptr, 0},       {"/8", nullptr, 0},
        {"10.0.0.0/x", nullptr, 0},      {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto block = JelkAddressBlock::splitText(c.text);
        if (c.address == nullptr) {
            EXPECT_FALSE(block.has_value());
            continue;
        }
        // An assertion, not an expectation: it leaves the test here, before the lines below could
        // dereference an empty result.
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->address, c.address);
        EXPECT_EQ(block->prefix, c.prefix);
    }
}

// The plain spelling: exactly one slash, then one to three digits.
TEST(JelkAddressBlock, SplitsThePlainSpellingOnly) {
    // Unlike the looser split above, this one keeps an empty address, so "/8" gives an empty text
    // and 8. It refuses signs, doubled slashes and a fourth digit, yet accepts 999, since the
    // width of the address is not its concern. The last input has two slashes behind a NUL and
    // none before it, and must give no block.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10.0.0.0/8", "10.0.0.0 8"},
        {"10.0.0.0/008", "10.0.0.0 8"},
        {"[::1%lo]/128", "[::1%lo] 128"},
        {"10.0.0.0/999", "10.0.0.0 999"},
        {"/8", " 8"},
        {"10.0.0.0/1000", "none"},
        {"10.0.0.0/+8", "none"},
        {"10.0.0.0//8", "none"},
        {"10.0.0.0/8/8", "none"},
        {"10.0.0.0/8 ", "none"},
        {"10.0.0.0/", "none"},
        {"10.0.0.0", "none"},
        {"10.0.0.0\0/x/8"s, "none"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        const auto block = JelkAddressBlock::splitPlainText(input);
        // Folds both parts into one text so that a refused input can be compared in the same way.
        // For "/8" the text starts with the separating blank.
        EXPECT_EQ(block ? std::string(block->address) + " " + std::to_string(block->prefix) : "none", expected);
    }
}

// One table for every caller's edge cases: prefix 0, the full width, lengths inside a byte, host bits set, prefixes
// outside the width, and the families kept apart (an IPv4-mapped address is IPv6).
TEST(JelkAddressBlock, MasksMatchesAndRefusesByPrefix) {
    // The network is the address with its host bits cleared; the inside and outside lists mostly
    // probe the edges of the block.
    struct Case {
        const char* address;
        long long prefix;
        const char* network; // nullptr: no block
        std::vector<const char*> inside;
        std::vector<const char*> outside;
    };
    const std::vector<Case> cases = {
        {"10.1.2.3", 8, "10.0.0.0", {"10.0.0.0", "10.255.255.255"}, {"9.255.255.255", "11.0.0.0", "::ffff:10.1.2.3"}},
        {"192.168.1.77", 0, "0.0.0.0", {"0.0.0.0", "255.255.255.255"}, {"::", "::ffff:192.168.1.77"}},
        {"192.168.1.77", 32, "192.168.1.77", {"192.168.1.77"}, {"192.168.1.76", "192.168.1.78"}},
        {"172.16.0.0", 12, "172.16.0.0", {"172.31.255.255"}, {"172.15.255.255", "172.32.0.0"}},
        {"203.0.113.200", 27, "203.0.113.192", {"203.0.113.192", "203.0.113.223"}, {"203.0.113.191", "203.0.113.224"}},
        {"128.0.0.1", 1, "128.0.0.0", {"255.0.0.0"}, {"127.255.255.255"}},
        {"10.0.0.1", 31, "10.0.0.0", {"10.0.0.0", "10.0.0.1"}, {"10.0.0.2"}},
        {"10.0.0.1", 33, nullptr, {}, {}},
        {"10.0.0.1", -1, nullptr, {}, {}},
        {"2001:db8:abcd:12::1", 64, "2001:db8:abcd:12::", {"2001:db8:abcd:12:ffff::"}, {"2001:db8:abcd:13::"}},
        {"2001:db8:ff00::", 33, "2001:db8:8000::", {"2001:db8:ffff::"}, {"2001:db8:7fff::"}},
        {"fe80::1", 10, "fe80::", {"febf::1"}, {"fec0::1", "254.128.0.1"}},
        {"::", 0, "::", {"::1", "2001:db8::1", "::ffff:1.2.3.4"}, {"0.0.0.0", "1.2.3.4"}},
        {"2001:db8::ffff", 128, "2001:db8::ffff", {"2001:db8::ffff"}, {"2001:db8::fffe"}},
        {"2001:db8::1", 127, "2001:db8::", {"2001:db8::"}, {"2001:db8::2"}},
        {"::ffff:10.0.0.0", 104, "::ffff:10.0.0.0", {"::ffff:10.9.9.9"}, {"10.9.9.9", "::ffff:11.0.0.0"}},
        {"2001:db8::1", 129, nullptr, {}, {}},
        {"::1", -8, nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + "/" + std::to_string(c.prefix));
        // Often has host bits set, which lets the checks below show that they affect neither the
        // network nor the matching.
        const JelkIPAddress base = address(c.address);
        const auto block = JelkAddressBlock::of(base, c.prefix);
        if (c.network == nullptr) {
            EXPECT_FALSE(block.has_value());
            continue;
        }
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(text(block->network()), c.network);
        EXPECT_EQ(block->prefix(), c.prefix);
        // The narrowing cast loses nothing, because a prefix that of() accepted lies within the
        // width of the address.
        EXPECT_EQ(base.masked(static_cast<int>(c.prefix)), block->network());
        EXPECT_TRUE(block->contains(base));
        for (const char* inside : c.inside) {
            EXPECT_TRUE(block->contains(address(inside))) << inside;
        }
        for (const char* outside : c.outside) {
            EXPECT_FALSE(block->contains(address(outside))) << outside;
        }
        // Each byte is widened to an unsigned 32-bit value before it is shifted. A small integer
        // would be promoted to signed int, where a first byte of 128 or more does not fit after a
        // shift by 24.
        if (base.family == 4) {
            // The form kept as a number masks the same bits.
            const std::uint32_t number = (std::uint32_t{base.bytes[0]} << 24) | (std::uint32_t{base.bytes[1]} << 16) |
                                         (std::uint32_t{base.bytes[2]} << 8) | base.bytes[3];
            EXPECT_EQ(JelkIPAddress::ipv4(JelkIPAddress::maskedIPv4(number, static_cast<int>(c.prefix))),
                      block->network());
            EXPECT_EQ(JelkIPAddress::ipv4(number), base);
        }
    }
}

// Masking itself never fails: a prefix below 0 clears every bit, one past the width clears none, for both forms.
TEST(JelkAddressBlock, MaskingClampsThePrefixToTheWidth) {
    // The width depends on the family: 40 is cut to 32 for IPv4, while 1000 is cut to 128 for
    // IPv6.
    EXPECT_EQ(text(address("10.1.2.3").masked(-5)), "0.0.0.0");
    EXPECT_EQ(text(address("10.1.2.3").masked(40)), "10.1.2.3");
    EXPECT_EQ(text(address("2001:db8::1").masked(-1)), "::");
    EXPECT_EQ(text(address("2001:db8::1").masked(1000)), "2001:db8::1");
    // 0x0A010203 is 10.1.2.3. The limits matter for the number form because shifting a 32-bit
    // value by 32 or more, or by a negative count, is undefined in C++.
    EXPECT_EQ(JelkIPAddress::maskedIPv4(0x0A010203u, -5), 0u);
    EXPECT_EQ(JelkIPAddress::maskedIPv4(0x0A010203u, 40), 0x0A010203u);
}

TEST(JelkAddressBlock, LoopbackIsAllOf127AndOnlyTheOneIPv6Address) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"126.255.255.255", false},
        {"128.0.0.1", false},
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::", false},
        {"::2", false},
        {"1::1", false},
        {"::ffff:127.0.0.1", false},
        {"0.0.0.0", false},
    };
    for (const auto& [ip, loopback] : cases) {
        EXPECT_EQ(address(ip).isLoopback(), loopback) << ip;
    }
}
