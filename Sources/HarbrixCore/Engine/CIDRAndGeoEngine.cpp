/*
 * Answers questions about an address, host name or port from fixed tables and text rules. Address
 * text is stripped, parsed and tested against blocks; the loopback test feeds the private test,
 * and both feed the endpoint estimate and the threat facts. The estimate takes the first answer
 * from a chain: local, known operator block, host suffix, registry by first octet, IPv6 text
 * prefix. Threat detection first condenses host and address into facts, then weighs them with port
 * and signature status. The only shared state is the block and suffix tables, built on first use
 * and unchanged afterwards.
 */
#include "HarbrixCore/Engine/CIDRAndGeoEngine.h"

#include "JelkKit/Utilities/JelkAddressBlock.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace CIDRAndGeoEngine {

namespace {

// One block of the fixed tables, parsed once (their texts are all well-formed).
JelkAddressBlock parseBlock(std::string_view cidr) {
    // Neither the split nor the parse nor the block is checked before it is dereferenced, so this
    // is for the literals in this file alone. A new table entry needs a valid address, a slash and
    // a prefix in range for its family; text from a caller goes through matchesCIDR or
    // canonicalBlock, which test each step.
    const auto text = JelkAddressBlock::splitText(cidr);
    return *JelkAddressBlock::of(*JelkIPAddress::parse(text->address), text->prefix);
}

// Whether a parsed address (or none) lies in the block.
bool inBlock(const std::optional<JelkIPAddress>& address, const JelkAddressBlock& block) {
    // An address that did not parse gives false rather than an error, so callers can pass the
    // result of a parse straight on, and a host name simply lies in no block.
    return address && block.contains(*address);
}

// The blocks behind isPrivateOrLinkLocal. Loopback is not among them, as isLoopback covers it with
// its own spelling rules.
const std::vector<JelkAddressBlock>& privateBlocks() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the list is const afterwards, so the returned reference can be read from any thread without
    // a lock.
    static const std::vector<JelkAddressBlock> blocks = [] {
        std::vector<JelkAddressBlock> list;
        for (const char* text : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "100.64.0.0/10",
                                 "fc00::/7", "fe80::/10"}) {
            list.push_back(parseBlock(text));
        }
        return list;
    }();
    return blocks;
}

// Builds the estimate of a public endpoint: both flags are false. classifyEndpoint fills the
// struct itself for local destinations, setting the first flag for a private address and both for
// loopback. Latitude is positive to the north and longitude to the east, so São Paulo is -23.55,
// -46.63.
GeoRegionEstimate estimate(const char* code, const char* region, const char* city, const char* provider,
                           double latitude, double longitude) {
    return {code, region, city, provider, false, false, latitude, longitude};
}

// A row of the operator table in its ready form, with the block already parsed, so that a look-up
// compares address bits and parses no table text.
struct ProviderBlock {
    JelkAddressBlock block;
    GeoRegionEstimate estimate;
};

// Known operators' address blocks, tried in order: the first block that holds the address decides.
const std::vector<ProviderBlock>& knownBlocks() {
    static const std::vector<ProviderBlock> blocks = [] {
        struct Row {
            const char* cidr;
            GeoRegionEstimate estimate;
        };
        const Row rows[] = {
            {"17.0.0.0/8", estimate("US", "United States", "Cupertino", "Apple", 37.32, -122.03)},
            {"1.1.1.0/24", estimate("US", "Global Anycast", "San Francisco", "Cloudflare DNS", 37.77, -122.42)},
            {"1.0.0.0/24", estimate("AU", "Australia / Anycast", "Sydney", "Cloudflare DNS", -33.87, 151.21)},
            {"104.16.0.0/12", estimate("US", "United States", "San Jose", "Cloudflare", 37.34, -121.89)},
            {"172.64.0.0/13", estimate("NL", "Netherlands", "Amsterdam", "Cloudflare Edge", 52.37, 4.9)},
            {"162.158.0.0/15", estimate("GB", "United Kingdom", "London", "Cloudflare Edge", 51.51, -0.13)},
            {"2606:4700::/32", estimate("US", "United States", "San Francisco", "Cloudflare IPv6", 37.77, -122.42)},
            {"8.8.8.0/24", estimate("US", "United States", "Mountain View", "Google DNS", 37.39, -122.08)},
            {"8.8.4.0/24", estimate("US", "United States", "Mountain View", "Google DNS", 37.39, -122.08)},
            {"142.250.0.0/15", estimate("US", "United States", "Mountain View", "Google", 37.39, -122.08)},
            {"172.217.0.0/16", estimate("IE", "Ireland", "Dublin", "Google EU", 53.35, -6.26)},
            {"216.58.192.0/19", estimate("US", "United States", "Council Bluffs", "Google", 41.26, -95.86)},
            {"34.0.0.0/9", estimate("US", "United States", "Ashburn", "Google Cloud", 39.04, -77.49)},
            {"35.184.0.0/13", estimate("BE", "Belgium", "St. Ghislain", "Google Cloud EU", 50.45, 3.82)},
            {"2a00:1450::/32", estimate("IE", "Ireland", "Dublin", "Google EU IPv6", 53.35, -6.26)},
            {"140.82.112.0/20", estimate("US", "United States", "Ashburn", "GitHub", 39.04, -77.49)},
            {"185.199.108.0/22", estimate("NL", "Netherlands", "Amsterdam", "GitHub Pages", 52.37, 4.9)},
            {"20.0.0.0/11", estimate("US", "United States", "Redmond", "Microsoft Azure", 47.67, -122.12)},
            {"13.64.0.0/11", estimate("US", "United States", "Virginia", "Microsoft Azure", 38.9, -77.04)},
            {"40.64.0.0/10", estimate("NL", "Netherlands", "Amsterdam", "Microsoft EU", 52.37, 4.9)},
            {"52.96.0.0/12", estimate("IE", "Ireland", "Dublin", "Microsoft 365", 53.35, -6.26)},
            {"3.0.0.0/10", estimate("US", "United States", "Ashburn (us-east)", "AWS", 39.04, -77.49)},
            {"3.64.0.0/10", estimate("DE", "Germany", "Frankfurt (eu-central)", "AWS EU", 50.11, 8.68)},
            {"18.128.0.0/10", estimate("DE", "Germany", "Frankfurt", "AWS EU", 50.11, 8.68)},
            {"18.192.0.0/10", estimate("IE", "Ireland", "Dublin", "AWS EU", 53.35, -6.26)},
            {"52.0.0.0/11", estimate("US", "United States", "Oregon (us-west)", "AWS", 45.84, -119.7)},
            {"54.0.0.0/9", estimate("US", "United States", "Ashburn", "AWS", 39.04, -77.49)},
            {"54.128.0.0/9", estimate("SG", "Singapore", "Singapore", "AWS AP", 1.35, 103.82)},
            {"13.112.0.0/14", estimate("JP", "Japan", "Tokyo", "AWS Tokyo", 35.68, 139.69)},
            {"151.101.0.0/16", estimate("US", "United States", "New York", "Fastly CDN", 40.71, -74.01)},
            {"23.0.0.0/12", estimate("GB", "United Kingdom", "London", "Akamai Edge", 51.51, -0.13)},
            {"104.64.0.0/10", estimate("DE", "Germany", "Frankfurt", "Akamai Edge", 50.11, 8.68)},
            {"104.131.0.0/16", estimate("US", "United States", "New York", "DigitalOcean", 40.71, -74.01)},
            {"164.90.0.0/15", estimate("DE", "Germany", "Frankfurt", "DigitalOcean EU", 50.11, 8.68)},
            {"49.12.0.0/14", estimate("DE", "Germany", "Falkenstein", "Hetzner", 50.48, 12.37)},
            {"116.202.0.0/15", estimate("DE", "Germany", "Nuremberg", "Hetzner", 49.45, 11.08)},
            {"95.216.0.0/15", estimate("FI", "Finland", "Helsinki", "Hetzner FI", 60.17, 24.94)},
            {"51.38.0.0/16", estimate("FR", "France", "Strasbourg", "OVHcloud", 48.57, 7.75)},
            {"157.240.0.0/16", estimate("US", "United States", "Menlo Park", "Meta", 37.45, -122.18)},
            {"31.13.24.0/21", estimate("IE", "Ireland", "Dublin", "Meta EU", 53.35, -6.26)},
            {"149.154.160.0/20", estimate("NL", "Netherlands", "Amsterdam", "Telegram", 52.37, 4.9)},
            {"9.9.9.0/24", estimate("CH", "Switzerland", "Zurich", "Quad9 DNS", 47.37, 8.54)},
            {"88.224.0.0/12", estimate("TR", "Türkiye", "Istanbul", "Turk Telekom", 41.01, 28.98)},
            {"78.160.0.0/11", estimate("TR", "Türkiye", "Ankara", "Turk Telekom", 39.93, 32.86)},
            {"176.232.0.0/13", estimate("TR", "Türkiye", "Istanbul", "Superonline", 41.01, 28.98)},
            {"185.85.0.0/16", estimate("TR", "Türkiye", "Istanbul", "RIPE TR", 41.01, 28.98)},
        };
        // The text rows exist only during this initialisation; each is parsed here once and its
        // estimate copied into the lasting list.
        std::vector<ProviderBlock> list;
        list.reserve(std::size(rows));
        for (const auto& row : rows) {
            list.push_back({parseBlock(row.cidr), row.estimate});
        }
        return list;
    }();
    return blocks;
}

// Host-name suffix groups, tried in order; within a group the suffixes in order. A suffix matches when the
// lower-cased host ends with it (each begins with a dot, so the bare domain itself does not match).
struct SuffixGroup {
    // Views of string literals, which live as long as the program, so holding no copies is sound.
    // Entries have to be lower case because the host is lowered before the comparison.
    std::vector<std::string_view> suffixes;
    // Empty for the cloud group, whose result comes from the region marker in the host.
    std::optional<GeoRegionEstimate> result;
};

const std::vector<SuffixGroup>& suffixGroups() {
    static const std::vector<SuffixGroup> groups = {
        {{".apple.com", ".icloud.com", ".mzstatic.com"},
         estimate("US", "United States", "Cupertino", "Apple", 37.32, -122.03)},
        {{".google.com", ".googleapis.com", ".gstatic.com", ".1e100.net"},
         estimate("US", "United States", "Mountain View", "Google", 37.39, -122.08)},
        {{".amazonaws.com"}, std::nullopt},
        {{".cloudflare.com", ".cloudflare.net"},
         estimate("US", "United States", "San Francisco", "Cloudflare", 37.77, -122.42)},
        {{".microsoft.com", ".office.com", ".windows.net", ".azureedge.net"},
         estimate("US", "United States", "Redmond", "Microsoft", 47.67, -122.12)},
        {{".tr"}, estimate("TR", "Türkiye", "Istanbul", "TR Domain", 41.01, 28.98)},
        {{".de"}, estimate("DE", "Germany", "Frankfurt", "DE Domain", 50.11, 8.68)},
        {{".uk"}, estimate("GB", "United Kingdom", "London", "UK Domain", 51.51, -0.13)},
        {{".fr"}, estimate("FR", "France", "Paris", "FR Domain", 48.86, 2.35)},
        {{".nl"}, estimate("NL", "Netherlands", "Amsterdam", "NL Domain", 52.37, 4.9)},
        {{".jp"}, estimate("JP", "Japan", "Tokyo", "JP Domain", 35.68, 139.69)},
        {{".cn"}, estimate("CN", "China", "Shanghai", "CN Domain", 31.23, 121.47)},
        {{".ru"}, estimate("RU", "Russia", "Moscow", "RU Domain", 55.75, 37.62)},
    };
    return groups;
}

// Region markers of the cloud group, searched anywhere in the host, in order; none found gives the US east default.
GeoRegionEstimate cloudRegionEstimate(std::string_view host) {
    struct Marker {
        std::string_view marker;
        GeoRegionEstimate result;
    };
    // Each marker starts with a dot, so it has to begin a label: "s3.eu-west-1.amazonaws.com"
    // gives Dublin, while "s3-eu-west-1.amazonaws.com" holds no marker. ".eu-central" and
    // ".eu-north" carry no number and so match every numbered region of that name.
    static const std::vector<Marker> markers = {
        {".eu-central", estimate("DE", "Germany", "Frankfurt", "AWS EU", 50.11, 8.68)},
        {".eu-west-1", estimate("IE", "Ireland", "Dublin", "AWS EU", 53.35, -6.26)},
        {".eu-west-2", estimate("GB", "United Kingdom", "London", "AWS UK", 51.51, -0.13)},
        {".eu-north", estimate("SE", "Sweden", "Stockholm", "AWS Nordic", 59.33, 18.07)},
        {".ap-northeast-1", estimate("JP", "Japan", "Tokyo", "AWS Tokyo", 35.68, 139.69)},
        {".ap-southeast-1", estimate("SG", "Singapore", "Singapore", "AWS SG", 1.35, 103.82)},
        {".ap-south-1", estimate("IN", "India", "Mumbai", "AWS Mumbai", 19.08, 72.88)},
        {".sa-east-1", estimate("BR", "Brazil", "São Paulo", "AWS Brazil", -23.55, -46.63)},
    };
    for (const auto& marker : markers) {
        if (host.find(marker.marker) != std::string_view::npos) {
            return marker.result;
        }
    }
    return estimate("US", "United States", "Ashburn", "AWS", 39.04, -77.49);
}

// Both ends of a range are inclusive, and a single octet is written as a range with equal ends.
// {77, 95} holds 77, 95 and all between.
bool inOctetList(int octet, std::initializer_list<std::pair<int, int>> ranges) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [octet](const auto& range) { return octet >= range.first && octet <= range.second; });
}

// The regional registry that holds most of a first octet, with a spread over a few cities by the second octet.
GeoRegionEstimate registryEstimate(const JelkIPAddress& ipv4) {
    // Reads the first two bytes, so the caller has to pass an IPv4 address; classifyEndpoint
    // checks the family first. The octet lists below are disjoint. If an octet were added to a
    // second list, the one tested earlier would win.
    const int o1 = ipv4.bytes[0];
    const int o2 = ipv4.bytes[1];
    if (inOctetList(o1, {{2, 2},
                         {5, 5},
                         {31, 31},
                         {37, 37},
                         {46, 46},
                         {62, 62},
                         {77, 95},
                         {109, 109},
                         {141, 141},
                         {145, 145},
                         {176, 176},
                         {178, 178},
                         {185, 185},
                         {188, 188},
                         {193, 195},
                         {212, 213},
                         {217, 217}})) {
        switch (o2 % 4) {
        case 0:
            return estimate("DE", "Germany (RIPE)", "Frankfurt", "RIPE NCC", 50.11, 8.68);
        case 1:
            return estimate("NL", "Netherlands (RIPE)", "Amsterdam", "RIPE NCC", 52.37, 4.9);
        case 2:
            return estimate("GB", "United Kingdom (RIPE)", "London", "RIPE NCC", 51.51, -0.13);
        default:
            return estimate("FR", "France (RIPE)", "Paris", "RIPE NCC", 48.86, 2.35);
        }
    }
    if (inOctetList(o1, {{41, 41}, {102, 102}, {105, 105}, {154, 154}, {196, 197}})) {
        return estimate("ZA", "South Africa (AFRINIC)", "Johannesburg", "AFRINIC", -26.2, 28.05);
    }
    if (inOctetList(o1, {{177, 177}, {179, 179}, {181, 181}, {186, 187}, {189, 191}, {200, 201}})) {
        return estimate("BR", "Brazil (LACNIC)", "São Paulo", "LACNIC", -23.55, -46.63);
    }
    if (inOctetList(o1, {{1, 1},
                         {14, 14},
                         {27, 27},
                         {36, 36},
                         {39, 39},
                         {42, 43},
                         {49, 49},
                         {58, 61},
                         {101, 101},
                         {103, 103},
                         {106, 106},
                         {110, 126},
                         {175, 175},
                         {180, 180},
                         {182, 183},
                         {202, 203},
                         {210, 211},
                         {218, 223}})) {
        switch (o2 % 3) {
        case 0:
            return estimate("JP", "Japan (APNIC)", "Tokyo", "APNIC", 35.68, 139.69);
        case 1:
            return estimate("SG", "Singapore (APNIC)", "Singapore", "APNIC", 1.35, 103.82);
        default:
            return estimate("AU", "Australia (APNIC)", "Sydney", "APNIC", -33.87, 151.21);
        }
    }
    switch (o2 % 3) {
    case 0:
        return estimate("US", "United States (ARIN)", "Ashburn", "ARIN", 39.04, -77.49);
    case 1:
        return estimate("US", "United States (ARIN)", "Dallas", "ARIN", 32.78, -96.8);
    default:
        return estimate("US", "United States (ARIN)", "San Jose", "ARIN", 37.34, -121.89);
    }
}

// The size test has to come first: with a suffix longer than the text the unsigned subtraction
// would wrap around and substr would throw std::out_of_range.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

} // namespace

// Returns an owned copy, so the result may outlive the text passed in. Letter case is kept;
// callers that compare the result as text lower it themselves.
std::string stripBracketsAndZone(std::string_view text) {
    return std::string(JelkIPAddress::endpointText(text));
}

// Parses and prints again, so different spellings of one address come out as the same text.
// Brackets and zones are not stripped first, unlike in the matching functions.
std::optional<std::string> canonicalAddress(std::string_view text) {
    const auto address = JelkIPAddress::parse(text);
    return address ? std::optional(address->text()) : std::nullopt;
}

std::optional<std::string> canonicalBlock(std::string_view text) {
    const auto block = JelkAddressBlock::splitPlainText(text);
    const auto address = block ? JelkIPAddress::parse(block->address) : std::nullopt;
    if (!address || !JelkAddressBlock::of(*address, block->prefix)) {
        return std::nullopt;
    }
    // The prefix as written: the text after the address.
    return address->text() + std::string(text.substr(block->address.size()));
}

bool isHostName(std::string_view text) {
    // One final dot is removed before the length test, so it does not count towards the 253
    // characters. With two, as in "a..", the second remains and yields an empty label, which is
    // refused below.
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 253) {
        return false;
    }
    std::string_view last;
    while (true) {
        const std::size_t dot = text.find('.');
        // Without a further dot the position is npos and substr takes the whole rest, which is the
        // last label. The character test compares ASCII ranges directly, so the locale has no
        // influence and bytes above 0x7F are refused, as are colons and "*".
        const std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
            })) {
            return false;
        }
        last = label;
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isConcreteRemoteHost(std::string_view host) {
    const std::string trimmed = jelkTrimmed(host);
    // Holds for empty text as well, since there is no character to find. "*.example.com" has other
    // characters and goes on to count as a concrete host.
    if (trimmed.find_first_not_of("*.") == std::string::npos) {
        return false;
    }
    if (const auto address = JelkIPAddress::parseEndpoint(trimmed)) {
        // An address counts as unspecified when all its bytes are zero, so a single non-zero byte
        // is enough to make it a remote end.
        return std::any_of(address->bytes.begin(), address->bytes.end(), [](std::uint8_t byte) { return byte != 0; });
    }
    return true;
}

bool matchesCIDR(std::string_view ip, std::string_view cidr) {
    const std::string block = jelkTrimmed(cidr);
    const auto text = JelkAddressBlock::splitText(block);
    // With no usable prefix this is a comparison of text and not of addresses: "::1" does not
    // equal "0:0:0:0:0:0:0:1" here. Both sides are stripped and lowered so that brackets, zone and
    // case make no difference.
    if (!text) {
        return jelkLowercased(stripBracketsAndZone(ip)) == jelkLowercased(stripBracketsAndZone(cidr));
    }
    // The block's own address is read leniently, so brackets or a zone around it are accepted. If
    // it does not parse, or the prefix does not fit the family, there is no block and the answer
    // is false.
    const auto base = JelkIPAddress::parseEndpoint(text->address);
    const auto parsedBlock = base ? JelkAddressBlock::of(*base, text->prefix) : std::nullopt;
    return parsedBlock && inBlock(JelkIPAddress::parseEndpoint(ip), *parsedBlock);
}

bool isLoopback(std::string_view ip) {
    // Lowered because the three fixed spellings below are compared as text; "LOCALHOST" has to
    // match too.
    const std::string address = jelkLowercased(stripBracketsAndZone(ip));
    // IPv6 loopback counts in these two spellings only: another one (::0:1) or the IPv4-mapped form of a 127 address
    // is not loopback here, whatever the kernel makes of it.
    if (address == "localhost" || address == "::1" || address == "0:0:0:0:0:0:0:1") {
        return true;
    }
    // Stripped once more, as matching the text against the block 127.0.0.0/8 does.
    const auto parsed = JelkIPAddress::parseEndpoint(address);
    // The family test holds IPv6 to the spellings above, whatever the library's own loopback test
    // accepts. Any 127 address passes, such as 127.8.9.1.
    return parsed && parsed->family == 4 && parsed->isLoopback();
}

// Loopback is asked first because it knows "localhost", which is no address and would fail the
// parse below. Other text that does not parse lies in no block and gives false, so an empty or
// unreadable address counts as not local.
bool isPrivateOrLinkLocal(std::string_view ip) {
    const std::string address = stripBracketsAndZone(ip);
    if (isLoopback(address)) {
        return true;
    }
    // The text is already stripped, so the strict parse is enough: "fe80::1%eth0" arrives here as
    // "fe80::1" and falls into fe80::/10.
    const auto parsed = JelkIPAddress::parse(address);
    const auto& blocks = privateBlocks();
    return std::any_of(blocks.begin(), blocks.end(),
                       [&parsed](const JelkAddressBlock& block) { return inBlock(parsed, block); });
}

// Works out the local origin on each call, from the time zone current at that moment. A caller
// with many endpoints can compute the origin once and use the other form.
GeoRegionEstimate classifyEndpoint(std::string_view ip, std::string_view hostname) {
    return classifyEndpoint(ip, hostname,
                            WorldMapProjection::localOrigin(WorldMapProjection::currentTimeZoneIdentifier()));
}

// The order of the tests is the precedence of the answers: what is local comes before any table,
// and the address's known operator comes before what the host name suggests.
GeoRegionEstimate classifyEndpoint(std::string_view ip, std::string_view hostname,
                                   const WorldMapProjection::LocalOrigin& origin) {
    const std::string address = stripBracketsAndZone(ip);
    const std::string host = jelkLowercased(hostname);
    const auto& city = origin.cityName;

    // Has to come before the private test, which is true for loopback as well and would label it
    // as a LAN address. The host name alone is enough here, so "localhost" counts even with an
    // empty address. The descriptive name stands in for the city when the origin has none.
    if (isLoopback(address) || host == "localhost") {
        const std::string name = "Loopback (This Computer)";
        return {"LOCAL", name, city.empty() ? name : city, "localhost", true, true, origin.point.lat, origin.point.lon};
    }
    if (isPrivateOrLinkLocal(address)) {
        const std::string name = "Private Local Network";
        return {"LAN", name,  city.empty() ? name : city, hasPrefix(address, "100.") ? "CGNAT / Mesh VPN" : "Local LAN",
                true,  false, origin.point.lat,           origin.point.lon};
    }

    const auto parsed = JelkIPAddress::parse(address);
    for (const auto& row : knownBlocks()) {
        if (inBlock(parsed, row.block)) {
            return row.estimate;
        }
    }

    if (!host.empty()) {
        for (const auto& group : suffixGroups()) {
            const bool matched = std::any_of(group.suffixes.begin(), group.suffixes.end(),
                                             [&host](std::string_view suffix) { return endsWith(host, suffix); });
            if (matched) {
                return group.result ? *group.result : cloudRegionEstimate(host);
            }
        }
    }

    // The family has to be checked because registryEstimate takes the first two bytes as IPv4
    // octets.
    if (parsed && parsed->family == 4) {
        return registryEstimate(*parsed);
    }

    // IPv4 has returned by now. The remaining tests look at the first two characters of the text,
    // hence the lowering: "2A02:" has to match "2a". Whatever matches neither prefix takes the
    // last return as its default.
    const std::string lowered = jelkLowercased(address);
    if (hasPrefix(lowered, "2a")) {
        return estimate("DE", "Europe (RIPE IPv6)", "Frankfurt", "RIPE IPv6", 50.11, 8.68);
    }
    if (hasPrefix(lowered, "24")) {
        return estimate("SG", "Asia-Pacific (APNIC IPv6)", "Singapore", "APNIC IPv6", 1.35, 103.82);
    }
    return estimate("US", "United States (ARIN IPv6)", "Ashburn", "ARIN IPv6", 39.04, -77.49);
}

// Service labels and threats

std::string serviceLabel(std::optional<std::int64_t> port, BrixTransportProtocol proto) {
    // The label follows the port number whatever the protocol, except on 443, where UDP means
    // QUIC. Numbers that share a service share one return.
    if (!port) {
        return displayLabel(proto);
    }
    switch (*port) {
    case 20:
    case 21:
        return "FTP";
    case 22:
        return "SSH";
    case 23:
        return "Telnet";
    case 25:
    case 465:
    case 587:
        return "SMTP";
    case 53:
        return "DNS";
    case 80:
        return "HTTP";
    case 123:
        return "NTP";
    case 143:
    case 993:
        return "IMAP";
    case 443:
        return proto == BrixTransportProtocol::udp ? "QUIC/HTTP3" : "HTTPS";
    case 445:
        return "SMB";
    case 853:
        return "DoT";
    case 1080:
        return "SOCKS5";
    case 3306:
        return "MySQL";
    // This list is separate from the one in isMinerPort, which also holds 3334 and 45700; those
    // two get the generic label below. A change to one list does not reach the other.
    case 3333:
    case 4444:
    case 14433:
    case 14444:
        return "Stratum";
    case 5223:
    case 5228:
        return "Push/APNs";
    case 5353:
        return "mDNS";
    case 5432:
        return "PostgreSQL";
    case 6379:
        return "Redis";
    case 8080:
    case 8443:
        return "HTTP-Alt";
    case 51820:
        return "WireGuard";
    default: {
        std::string label = displayLabel(proto);
        // A 64-bit integer needs at most 20 characters with its sign, so 24 always suffice and the
        // error code needs no check. to_chars writes no terminating NUL, which is why the length
        // is passed to append.
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, *port).ptr;
        label += '/';
        label.append(digits, static_cast<std::size_t>(end - digits));
        return label;
    }
    }
}

namespace {

// Ports of crypto-mining pools (Stratum and its common alternates).
bool isMinerPort(std::int64_t port) {
    // Compared in 64 bits without narrowing, so a number beyond the port range matches nothing
    // instead of wrapping onto a listed port.
    static constexpr std::array<std::int64_t, 6> ports = {3333, 4444, 14444, 14433, 3334, 45700};
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Cleartext protocols that should not cross the internet: Telnet, FTP, TFTP, rlogin, rsh.
bool isRiskyCleartextPort(std::int64_t port) {
    static constexpr std::array<std::int64_t, 5> ports = {23, 21, 69, 513, 514};
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// The four host lists, in the order they are tested. Each entry matches the host itself and its subdomains.

// Advertising and tracking hosts of ad networks and social platforms.
constexpr std::array<std::string_view, 16> adTrackerHosts = {
    "doubleclick.net", "googlesyndication.com", "googleadservices.com", "adnxs.com",          "criteo.com",
    "taboola.com",     "outbrain.com",          "pubmatic.com",         "rubiconproject.com", "openx.net",
    "adsrvr.org",      "amazon-adsystem.com",   "connect.facebook.net", "ads-twitter.com",    "ads.linkedin.com",
    "bat.bing.com",
};

// Crash-reporting, error-monitoring and vendor telemetry hosts.
constexpr std::array<std::string_view, 15> crashAndTelemetryHosts = {
    "sentry.io",
    "crashlytics.com",
    "bugsnag.com",
    "rollbar.com",
    "raygun.io",
    "instabug.com",
    "backtrace.io",
    "bugsplat.com",
    "nr-data.net",
    "browser-intake-datadoghq.com",
    "crash-reports.mozilla.com",
    "incoming.telemetry.mozilla.org",
    "dc.services.visualstudio.com",
    "events.data.microsoft.com",
    "vortex.data.microsoft.com",
};

// Product-analytics, tag-management, screen-recording and install-attribution hosts.
constexpr std::array<std::string_view, 15> analyticsHosts = {
    "google-analytics.com", "googletagmanager.com", "app-measurement.com", "mixpanel.com",  "amplitude.com",
    "segment.io",           "heapanalytics.com",    "hotjar.com",          "fullstory.com", "mouseflow.com",
    "clarity.ms",           "appsflyer.com",        "adjust.com",          "branch.io",     "kochava.com",
};

// Crash-report and usage-statistics submission hosts of Linux distributions and desktops.
constexpr std::array<std::string_view, 6> systemTelemetryHosts = {
    "daisy.ubuntu.com",  "metrics.ubuntu.com",        "popcon.ubuntu.com",
    "popcon.debian.org", "retrace.fedoraproject.org", "crash-reports.kde.org",
};

// The array length is part of each list's type and has to equal its number of entries. Too small a
// length does not compile; too large a one leaves empty entries at the end, and an empty entry
// would match any host that ends with a dot.
template <std::size_t N> bool matchesHostList(std::string_view host, const std::array<std::string_view, N>& list) {
    if (host.empty()) {
        return false;
    }
    // The character before the suffix has to be a dot, so that only whole labels match. For
    // "ads.criteo.com" and "criteo.com" the index is 14 - 10 - 1 = 3, a dot, and it matches;
    // "notcriteo.com" has "t" at index 2 and does not. The strict size test keeps that index from
    // going below zero.
    return std::any_of(list.begin(), list.end(), [host](std::string_view entry) {
        return host == entry ||
               (host.size() > entry.size() && endsWith(host, entry) && host[host.size() - entry.size() - 1] == '.');
    });
}

} // namespace

std::optional<TelemetryThreatCategory> detectThreat(std::string_view hostname, std::string_view remoteIP,
                                                    std::optional<std::int64_t> remotePort,
                                                    SignatureTrustStatus signatureStatus) {
    // The convenience form for one destination: both forms run the same decision, so their answers
    // agree for equal inputs.
    return detectThreat(destinationThreatFacts(hostname, remoteIP), remotePort, signatureStatus);
}

DestinationThreatFacts destinationThreatFacts(std::string_view hostname, std::string_view remoteIP) {
    DestinationThreatFacts facts;
    // Set before the host tests because the mining words return early, and the caller needs this
    // fact in that case too.
    facts.isPrivateOrLinkLocal = isPrivateOrLinkLocal(remoteIP);
    const std::string host = jelkLowercased(hostname);
    // These words count anywhere in the name, even inside a label, unlike the lists below, which
    // need whole labels. They are tested first, so a mining word outweighs a list entry.
    for (const std::string_view word : {"stratum", "minexmr", "nanopool", "hashvault"}) {
        if (host.find(word) != std::string::npos) {
            facts.hostThreat = TelemetryThreatCategory::cryptoMiner;
            return facts;
        }
    }
    // The first match decides, so the order of the lists matters: "analytics.criteo.com" is an ad
    // tracker because its domain is listed, although it also begins with "analytics.". The label
    // patterns catch hosts whose domain is on no list, such as "telemetry.example.com". No match
    // leaves hostThreat empty.
    if (matchesHostList(host, adTrackerHosts)) {
        facts.hostThreat = TelemetryThreatCategory::adTracker;
    } else if (matchesHostList(host, crashAndTelemetryHosts) || hasPrefix(host, "telemetry.") ||
               host.find(".telemetry.") != std::string::npos) {
        facts.hostThreat = TelemetryThreatCategory::crashReporter;
    } else if (matchesHostList(host, analyticsHosts) || hasPrefix(host, "analytics.")) {
        facts.hostThreat = TelemetryThreatCategory::analytics;
    } else if (matchesHostList(host, systemTelemetryHosts)) {
        facts.hostThreat = TelemetryThreatCategory::osTelemetry;
    }
    return facts;
}

// The port tests come first: a mining port or a cleartext port to the internet says more than the host does.
std::optional<TelemetryThreatCategory> detectThreat(const DestinationThreatFacts& destination,
                                                    std::optional<std::int64_t> remotePort,
                                                    SignatureTrustStatus signatureStatus) {
    if (remotePort && isMinerPort(*remotePort)) {
        return TelemetryThreatCategory::cryptoMiner;
    }
    if (remotePort && isRiskyCleartextPort(*remotePort) && !destination.isPrivateOrLinkLocal) {
        return TelemetryThreatCategory::riskyPort;
    }
    // Comes before the signature test, so an unsigned program contacting a listed tracker is
    // reported under the tracker's category. Private destinations are not exempt from this one.
    if (destination.hostThreat) {
        return destination.hostThreat;
    }
    // The last resort, when neither port nor host told anything. Only these two signature states
    // count; with any other the answer is none. An address that did not parse is not private and
    // so counts as outbound.
    if ((signatureStatus == SignatureTrustStatus::unsigned_ || signatureStatus == SignatureTrustStatus::tampered) &&
        !destination.isPrivateOrLinkLocal) {
        return TelemetryThreatCategory::unsignedOutbound;
    }
    return std::nullopt;
}

} // namespace CIDRAndGeoEngine
