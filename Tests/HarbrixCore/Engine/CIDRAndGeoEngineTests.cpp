/*
 * Checks the free functions that clean up address texts, match them against blocks, and derive
 * regions, service labels and threat categories from them. Nearly every test is a table whose rows
 * go through one function, with a trace that tells which row failed. The tables build on each
 * other in meaning: brackets and zones are stripped first, matching and the private ranges rest on
 * the bare address, and classification and threat detection depend on whether an address is local.
 * Many rows sit right at a range's edge or satisfy two rules at once, to fix limits and
 * precedence.
 */
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"
#include "TestSupport/ScopedTimeZone.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace CIDRAndGeoEngine;

// Works on text alone and doesn't validate: whitespace around the input goes, brackets go only as
// a pair, and the rest is cut at the percent sign. So [fe80::1%en0] becomes fe80::1%en0 and then
// fe80::1, while [::1 keeps its lone bracket. The result can be empty, which callers have to
// expect.
TEST(CIDRAndGeoEngineTests, StripsBracketsAndZones) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[fe80::1%en0]", "fe80::1"},
        {"fe80::1%wlp2s0", "fe80::1"},
        {" 192.168.1.20\n", "192.168.1.20"},
        {"[::1", "[::1"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"[]", ""},
        {"%eth0", ""},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(stripBracketsAndZone(input), expected);
    }
}

// The texts rules keep: the address alone in the kernel's spelling, a block's prefix as written but in range.
TEST(CIDRAndGeoEngineTests, CanonicalAddressesAndBlocks) {
    // Pointers to the two functions let one table drive both; they must keep the same signature
    // for that.
    constexpr auto address = &canonicalAddress;
    constexpr auto block = &canonicalBlock;
    const std::optional<std::string> none;
    struct Case {
        std::optional<std::string> (*canonical)(std::string_view);
        // A std::string rather than a C string, because two rows hold a NUL in the middle. Their
        // explicit lengths count it: 9 characters, the NUL and x make 11, and 9 characters, the
        // NUL and /x/24 make 15. Without the length the constructor would stop at the NUL.
        std::string text;
        std::optional<std::string> expected;
    };
    // A block's address is respelled but its prefix digits are not: 2001:DB8::/032 becomes
    // 2001:db8::/032. The prefix may reach 32 for IPv4 and 128 for IPv6, takes no sign, and is
    // refused with four digits even when its value fits, as in 0008. These functions are stricter
    // than matchesCIDR, which accepts spaces around the block, brackets and a plus sign.
    const std::vector<Case> cases = {
        {address, "2001:DB8::0001", "2001:db8::1"},
        {address, "0:0:0:0:0:0:0:1", "::1"},
        {address, "::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {address, "192.0.2.1", "192.0.2.1"},
        {address, std::string("192.0.2.1\0x", 11), "192.0.2.1"},
        {address, "010.0.0.1", none},
        {address, " 192.0.2.1", none},
        {address, "[::1]", none},
        {address, "fe80::1%eth0", none},
        {address, "example.com", none},
        {block, "2001:DB8::/032", "2001:db8::/032"},
        {block, "10.0.0.1/8", "10.0.0.1/8"}, // host bits stay as written
        {block, "::/128", "::/128"},
        {block, "0.0.0.0/0", "0.0.0.0/0"},
        {block, "10.0.0.0/33", none},
        {block, "::/129", none},
        {block, "10.0.0.0/+8", none},
        {block, "10.0.0.0/-1", none},
        {block, "10.0.0.0/0008", none},
        {block, "10.0.0.0/", none},
        {block, "10.0.0.0//8", none},
        {block, "[::1]/64", none},
        {block, "10.0.0.0", none},
        {block, std::string("192.0.2.0\0/x/24", 15), none}, // nothing hides behind a NUL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.canonical(c.text), c.expected);
    }
}

TEST(CIDRAndGeoEngineTests, ConcreteRemoteHosts) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"example.com", true}, {"10.0.0.1", true},   {" [::1] ", true},    {"::ffff:0.0.0.0", true},
        {"0.0.0.0", false},    {"[::%eth0]", false}, {" 0.0.0.0 ", false}, {"::", false},
        {"*", false},          {"*.*", false},       {"", false},          {"010.0.0.0", true},
    };
    for (const auto& [host, concrete] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(isConcreteRemoteHost(host), concrete);
    }
}

TEST(CIDRAndGeoEngineTests, MatchesCIDRBlocks) {
    struct Case {
        const char* ip;
        const char* cidr;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"192.168.1.20", "192.168.1.0/24", true},
        {"192.168.2.20", "192.168.1.0/24", false},
        {"203.0.113.9", "0.0.0.0/0", true},
        {"1.2.3.4", "9.9.9.9/0", true},
        {"10.0.0.1", "10.0.0.1/32", true},
        {"10.0.0.2", "10.0.0.1/32", false},
        {"10.0.0.1", "10.0.0.0/33", false},
        {"10.0.0.1", "10.0.0.0/-1", false},
        {"10.0.0.1", " 10.0.0.0/+8 \n", true},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.2", "10.0.0.1", false},
        {"10.0.0.1", "10.0.0.1/x", false},
        {"10.0.0.1", "10.0.0.1//", false},   // one piece: the whole text is compared
        {"10.0.0.1", "10.0.0.0/8/8", false}, // three pieces: compared as text
        {"10.0.0.1", "10.0.0.0/99999999999999999999", false},
        {"10.0.0.1", "10.0.0.0//8", true},        // empty pieces between slashes are dropped
        {"10.0.0.1", "[10.0.0.0]/8", true},       // the block's address: brackets and zone ignored
        {"010.0.0.1", "10.0.0.0/8", false},       // leading zeros: no address
        {"::ffff:10.0.0.1", "10.0.0.0/8", false}, // a mapped address is IPv6
        {"[FE80::1%en0]", "fe80::1", true},       // plain address: brackets, zone and case ignored
        {"10.1.2.3", "::/0", false},              // IPv4 never matches an IPv6 block
        {"::1", "0.0.0.0/0", false},              // nor the reverse
        {"2a00:1450:4001::1", "2a00:1450::/32", true},
        {"2a00:1451::1", "2a00:1450::/32", false},
        {"fd12::1", "fc00::/7", true},
        {"fe00::1", "fc00::/7", false},
        {"2001:db8::1", "2001:db8::1/128", true},
        {"2001:db8::2", "2001:db8::1/128", false},
        {"2001:db8::1", "2001:db8::1/129", false},
        {"fe80::1", "fe80::/10", true},
        {"febf::1", "fe80::/10", true},
        {"fec0::1", "fe80::/10", false},
        {"not an address", "10.0.0.0/8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " in " + c.cidr);
        EXPECT_EQ(matchesCIDR(c.ip, c.cidr), c.expected);
    }
}

TEST(CIDRAndGeoEngineTests, LoopbackAndPrivateAddresses) {
    struct Case {
        const char* ip;
        bool loopback;
        // True for each loopback row as well, so code that tells the two apart has to ask
        // isLoopback first.
        bool privateOrLinkLocal;
    };
    const std::vector<Case> cases = {
        {"LOCALHOST", true, true},       {"::1", true, true},          {"[::1%lo]", true, true},
        {"0:0:0:0:0:0:0:1", true, true}, {"127.255.0.1", true, true},  {"::ffff:127.0.0.1", false, false},
        {"::0:1", false, false},         {"10.1.2.3", false, true},    {"172.16.0.1", false, true},
        {"172.31.255.255", false, true}, {"172.32.0.1", false, false}, {"192.168.0.1", false, true},
        {"169.254.10.1", false, true},   {"100.64.0.1", false, true},  {"100.127.255.255", false, true},
        {"100.128.0.1", false, false},   {"fd00::5", false, true},     {"[fe80::1%en0]", false, true},
        {"2001:db8::1", false, false},   {"8.8.8.8", false, false},    {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(isLoopback(c.ip), c.loopback);
        EXPECT_EQ(isPrivateOrLinkLocal(c.ip), c.privateOrLinkLocal);
    }
}

TEST(CIDRAndGeoEngineTests, ClassifiesEndpoints) {
    // Longitude comes before latitude here; the checks on the coordinates at the end of this test
    // would catch a swap.
    const WorldMapProjection::LocalOrigin istanbul("Istanbul", 28.98, 41.01);
    struct Case {
        const char* ip;
        const char* host;
        const char* regionCode;
        const char* regionName;
        const char* city;
        const char* provider;
        bool isPrivate;
        bool isLoopback;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "", "LOCAL", "Loopback (This Computer)", "Istanbul", "localhost", true, true},
        {"93.184.216.34", "LocalHost", "LOCAL", "Loopback (This Computer)", "Istanbul", "localhost", true, true},
        {"192.168.1.5", "printer.lan", "LAN", "Private Local Network", "Istanbul", "Local LAN", true, false},
        {"100.64.0.1", "", "LAN", "Private Local Network", "Istanbul", "CGNAT / Mesh VPN", true, false},
        {"[fe80::1%en0]", "", "LAN", "Private Local Network", "Istanbul", "Local LAN", true, false},
        // Provider blocks come before host names.
        {"8.8.8.8", "www.apple.com", "US", "United States", "Mountain View", "Google DNS", false, false},
        {"1.1.1.1", "", "US", "Global Anycast", "San Francisco", "Cloudflare DNS", false, false},
        {"2a00:1450:4001::1", "", "IE", "Ireland", "Dublin", "Google EU IPv6", false, false},
        {"185.85.0.9", "", "TR", "Türkiye", "Istanbul", "RIPE TR", false, false},
        // Host-name suffixes, for addresses outside the blocks.
        {"198.51.100.1", "gateway.icloud.com", "US", "United States", "Cupertino", "Apple", false, false},
        {"198.51.100.1", "icloud.com", "US", "United States (ARIN)", "Ashburn", "ARIN", false, false},
        {"198.51.100.1", "s3.eu-central-1.amazonaws.com", "DE", "Germany", "Frankfurt", "AWS EU", false, false},
        {"198.51.100.1", "ec2.ap-south-1.amazonaws.com", "IN", "India", "Mumbai", "AWS Mumbai", false, false},
        {"198.51.100.1", "sqs.amazonaws.com", "US", "United States", "Ashburn", "AWS", false, false},
        {"198.51.100.1", "WWW.BBC.CO.UK", "GB", "United Kingdom", "London", "UK Domain", false, false},
        {"198.51.100.1", "www.example.com.tr", "TR", "Türkiye", "Istanbul", "TR Domain", false, false},
        // Registry estimates by the first and second octet.
        {"41.0.0.1", "", "ZA", "South Africa (AFRINIC)", "Johannesburg", "AFRINIC", false, false},
        {"62.1.0.1", "", "NL", "Netherlands (RIPE)", "Amsterdam", "RIPE NCC", false, false},
        {"1.2.3.4", "", "AU", "Australia (APNIC)", "Sydney", "APNIC", false, false},
        {"9.3.0.1", "", "US", "United States (ARIN)", "Ashburn", "ARIN", false, false},
        {"100.128.0.1", "", "US", "United States (ARIN)", "San Jose", "ARIN", false, false},
        {"203.0.113.1", "", "JP", "Japan (APNIC)", "Tokyo", "APNIC", false, false},
        {"200.4.0.1", "", "BR", "Brazil (LACNIC)", "São Paulo", "LACNIC", false, false},
        // Anything else by its first characters.
        {"2A01:4F8::1", "", "DE", "Europe (RIPE IPv6)", "Frankfurt", "RIPE IPv6", false, false},
        {"2400:cb00::1", "", "SG", "Asia-Pacific (APNIC IPv6)", "Singapore", "APNIC IPv6", false, false},
        {"2001:db8::1", "", "US", "United States (ARIN IPv6)", "Ashburn", "ARIN IPv6", false, false},
        {"not-an-address", "", "US", "United States (ARIN IPv6)", "Ashburn", "ARIN IPv6", false, false},
        {"", "", "US", "United States (ARIN IPv6)", "Ashburn", "ARIN IPv6", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " / " + c.host);
        // Passing the origin explicitly keeps the result independent of the time zone of the
        // machine running the test.
        const GeoRegionEstimate e = classifyEndpoint(c.ip, c.host, istanbul);
        EXPECT_EQ(e.regionCode, c.regionCode);
        EXPECT_EQ(e.regionName, c.regionName);
        EXPECT_EQ(e.cityName, c.city);
        EXPECT_EQ(e.providerLabel, c.provider);
        EXPECT_EQ(e.isPrivateNetwork, c.isPrivate);
        EXPECT_EQ(e.isLoopback, c.isLoopback);
    }
    // A local destination has no place of its own, so it takes the coordinates of the origin.
    const auto local = classifyEndpoint("::1", "", istanbul);
    EXPECT_DOUBLE_EQ(local.latitude, 41.01);
    EXPECT_DOUBLE_EQ(local.longitude, 28.98);
}

TEST(CIDRAndGeoEngineTests, LocalDestinationsWithoutOriginCity) {
    // With an empty origin name the region name stands in for the city, and the summary must then
    // show it once, not twice.
    const WorldMapProjection::LocalOrigin unnamed("", 0, 40);
    const auto loopback = classifyEndpoint("127.0.0.1", "", unnamed);
    EXPECT_EQ(loopback.cityName, "Loopback (This Computer)");
    EXPECT_EQ(loopback.locationSummary(), "Loopback (This Computer)");
    const auto lan = classifyEndpoint("10.0.0.5", "", unnamed);
    EXPECT_EQ(lan.locationSummary(), "Private Local Network");
}

TEST(CIDRAndGeoEngineTests, LocalOriginFollowsTheSystemTimeZone) {
    // The zone guard lives only inside the lambda. The estimate is computed while it is in force,
    // and the guard is destroyed before the expectations run.
    const auto estimate = [] {
        const TestSupport::ScopedTimeZone zone("Europe/Istanbul");
        // Without an origin argument the city comes from the system time zone, here the last part
        // of Europe/Istanbul.
        return classifyEndpoint("192.168.1.1", "");
    }();
    EXPECT_EQ(estimate.cityName, "Istanbul");
    EXPECT_EQ(estimate.regionCode, "LAN");
}

TEST(CIDRAndGeoEngineTests, ServiceLabels) {
    struct Case {
        // A signed 64-bit value that may be absent, so numbers outside the valid port range can be
        // passed; they are printed as they are, as in UDP/-1.
        std::optional<std::int64_t> port;
        BrixTransportProtocol proto;
        const char* expected;
    };
    // Without a port the label is the protocol alone. A known port gives its service name, and any
    // other port gives protocol and number, as in TCP/8000. Port 443 shows that the protocol can
    // change the name: udp means QUIC, while tcp and any give HTTPS.
    const std::vector<Case> cases = {
        {std::nullopt, BrixTransportProtocol::tcp, "TCP"}, {std::nullopt, BrixTransportProtocol::any, "ANY"},
        {443, BrixTransportProtocol::udp, "QUIC/HTTP3"},   {443, BrixTransportProtocol::tcp, "HTTPS"},
        {443, BrixTransportProtocol::any, "HTTPS"},        {20, BrixTransportProtocol::tcp, "FTP"},
        {587, BrixTransportProtocol::tcp, "SMTP"},         {53, BrixTransportProtocol::udp, "DNS"},
        {993, BrixTransportProtocol::tcp, "IMAP"},         {853, BrixTransportProtocol::tcp, "DoT"},
        {3333, BrixTransportProtocol::tcp, "Stratum"},     {14433, BrixTransportProtocol::tcp, "Stratum"},
        {5228, BrixTransportProtocol::tcp, "Push/APNs"},   {5353, BrixTransportProtocol::udp, "mDNS"},
        {8443, BrixTransportProtocol::tcp, "HTTP-Alt"},    {51820, BrixTransportProtocol::udp, "WireGuard"},
        {8000, BrixTransportProtocol::any, "ANY/8000"},    {8000, BrixTransportProtocol::tcp, "TCP/8000"},
        {70000, BrixTransportProtocol::any, "ANY/70000"},  {-1, BrixTransportProtocol::udp, "UDP/-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(serviceLabel(c.port, c.proto), c.expected);
    }
}

TEST(CIDRAndGeoEngineTests, ThreatLadder) {
    using enum TelemetryThreatCategory;
    using Status = SignatureTrustStatus;
    struct Case {
        const char* label;
        const char* host;
        const char* ip;
        std::optional<std::int64_t> port;
        // The rows about ports and host names use appleSigned, so that the signature check can't
        // supply a category and hide a port or host rule that failed to match.
        Status status;
        // nullopt means that no rule applied.
        std::optional<TelemetryThreatCategory> expected;
    };
    // The rules form a ladder on which the first match wins. A miner port counts even towards a
    // private address, whereas telnet counts only towards the internet; on the LAN it is passed
    // over and the host name still decides, giving adTracker for doubleclick.net.
    // telemetry.mixpanel.com fits two rules and becomes crashReporter, so that rule must stay
    // ahead of analytics. List entries match whole labels at the end of the host, ignoring case.
    // The signature comes last: unsigned and tampered programs are reported only when the remote
    // address isn't private, and ad-hoc signatures are not reported.
    const std::vector<Case> cases = {
        {"miner port whatever the host", "www.debian.org", "203.0.113.5", 3333, Status::appleSigned, cryptoMiner},
        {"miner port towards a private address", "nas.lan", "192.168.1.9", 45700, Status::appleSigned, cryptoMiner},
        {"telnet to the internet, signed", "example.net", "203.0.113.5", 23, Status::appleSigned, riskyPort},
        {"telnet on the LAN", "router.lan", "192.168.1.1", 23, Status::appleSigned, std::nullopt},
        {"telnet on the LAN falls through", "doubleclick.net", "192.168.1.1", 23, Status::appleSigned, adTracker},
        {"pool in the name", "xmr.POOL.Nanopool.org", "203.0.113.5", 443, Status::appleSigned, cryptoMiner},
        {"stratum in the name", "stratum+tcp.example", "203.0.113.5", std::nullopt, Status::appleSigned, cryptoMiner},
        {"ad tracker entry", "doubleclick.net", "203.0.113.5", 443, Status::appleSigned, adTracker},
        {"ad tracker subdomain", "stats.g.DoubleClick.net", "203.0.113.5", 443, Status::appleSigned, adTracker},
        {"entry as a prefix of a longer label", "doubleclick.network", "203.0.113.5", 443, Status::appleSigned,
         std::nullopt},
        {"entry glued to a label", "notdoubleclick.net", "203.0.113.5", 443, Status::appleSigned, std::nullopt},
        {"crash reporter", "o12345.ingest.sentry.io", "203.0.113.5", 443, Status::appleSigned, crashReporter},
        {"telemetry prefix beats analytics", "telemetry.mixpanel.com", "203.0.113.5", 443, Status::appleSigned,
         crashReporter},
        {"inner telemetry label", "incoming.telemetry.example.org", "203.0.113.5", 443, Status::appleSigned,
         crashReporter},
        {"analytics entry", "api.mixpanel.com", "203.0.113.5", 443, Status::appleSigned, analytics},
        {"analytics prefix", "analytics.example.com", "203.0.113.5", 443, Status::appleSigned, analytics},
        {"system telemetry", "popcon.debian.org", "203.0.113.5", 80, Status::appleSigned, osTelemetry},
        {"unsigned to the internet", "example.net", "203.0.113.5", 443, Status::unsigned_, unsignedOutbound},
        {"tampered to the internet", "example.net", "203.0.113.5", 443, Status::tampered, unsignedOutbound},
        {"unsigned on the LAN", "10.0.0.5", "10.0.0.5", 443, Status::unsigned_, std::nullopt},
        {"ad-hoc to the internet", "example.net", "203.0.113.5", 443, Status::adHocSigned, std::nullopt},
        {"nothing at all", "", "203.0.113.5", std::nullopt, Status::unknown, std::nullopt},
    };
    for (const auto& c : cases) {
        // Uses the row's label, because many rows share the same address and port and would look
        // alike in a failure message.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(detectThreat(c.host, c.ip, c.port, c.status), c.expected);
    }
}
