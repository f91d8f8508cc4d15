#include "JelkKit/Utilities/JelkAddressBlock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

JelkIPAddress address(const std::string& text) {
    JelkIPAddress parsed;
    if (inet_pton(AF_INET, text.c_str(), parsed.bytes.data()) == 1) {
        parsed.family = 4;
    } else if (inet_pton(AF_INET6, text.c_str(), parsed.bytes.data()) == 1) {
        parsed.family = 6;
    } else {
        ADD_FAILURE() << "not an address: " << text;
    }
    return parsed;
}

std::string text(const JelkIPAddress& address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(address.family == 4 ? AF_INET : AF_INET6, address.bytes.data(), buffer, sizeof buffer);
    return buffer;
}

} // namespace

// One table for every caller's edge cases: prefix 0, the full width, lengths inside a byte, host bits set, prefixes
// outside the width, and the families kept apart (an IPv4-mapped address is IPv6).
TEST(JelkAddressBlock, MasksMatchesAndRefusesByPrefix) {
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
        const JelkIPAddress base = address(c.address);
        const auto block = JelkAddressBlock::of(base, c.prefix);
        if (c.network == nullptr) {
            EXPECT_FALSE(block.has_value());
            continue;
        }
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(text(block->network()), c.network);
        EXPECT_EQ(block->prefix(), c.prefix);
        EXPECT_EQ(base.masked(static_cast<int>(c.prefix)), block->network());
        EXPECT_TRUE(block->contains(base));
        for (const char* inside : c.inside) {
            EXPECT_TRUE(block->contains(address(inside))) << inside;
        }
        for (const char* outside : c.outside) {
            EXPECT_FALSE(block->contains(address(outside))) << outside;
        }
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
    EXPECT_EQ(text(address("10.1.2.3").masked(-5)), "0.0.0.0");
    EXPECT_EQ(text(address("10.1.2.3").masked(40)), "10.1.2.3");
    EXPECT_EQ(text(address("2001:db8::1").masked(-1)), "::");
    EXPECT_EQ(text(address("2001:db8::1").masked(1000)), "2001:db8::1");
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
