#pragma once

// What the firewall knows about IP addresses without asking anyone: address parsing, CIDR matching, the loopback
// and private tests, a coarse estimate of where an endpoint lies and who operates it, the service behind a port
// and the threat category of a destination. Pure functions, callable from any thread; no network look-up and no
// file access (the local origin reads the system's time-zone setting).

#include "HarbrixCore/Engine/WorldMapProjection.h"
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/ThreatIntelligenceModels.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CIDRAndGeoEngine {

// The address part of an address text (JelkIPAddress::endpointText): trimmed of white space and line breaks, one
// pair of enclosing square brackets removed, and everything from the first "%" (an IPv6 zone such as an interface
// name) dropped.
std::string stripBracketsAndZone(std::string_view text);

// Whether the address lies in the block "address/prefix". A block text without exactly one prefix that is a
// decimal integer is compared as a plain address (brackets, zone and letter case ignored). An IPv4 address never
// matches an IPv6 block, nor the reverse; a prefix out of range matches nothing.
bool matchesCIDR(std::string_view ip, std::string_view cidr);

// The kernel's text of an IPv4 or IPv6 address (IPv6 in lower case without leading zeros, "::" where it belongs),
// the form live connections carry, so that a text comparison against them matches; none when the text is no
// address in a form inet_pton accepts (a dotted quad with leading zeros is none: read elsewhere as octal, it names
// another address). The text ends at its first NUL byte.
std::optional<std::string> canonicalAddress(std::string_view text);

// A block "address/prefix" with its address made canonical and its prefix kept as written; none when the text is
// no such block (no address, or a prefix that is no decimal number in range for the address's family).
std::optional<std::string> canonicalBlock(std::string_view text);

// A host name as DNS writes one: dot-separated labels of 1 to 63 letters, digits, hyphens or underscores, no label
// starting or ending with a hyphen, at most 253 characters, one trailing dot allowed, and a last label that is not
// all digits (text such as "010.001.002.003" is neither a name nor an address).
bool isHostName(std::string_view text);

// A remote end a rule can be aimed at: a host name, or an address other than the unspecified ones (0.0.0.0, ::).
// Blank text, "*", wildcards alone ("*.", "*.*") and the unspecified addresses are none: a socket reports them
// when it has no remote end (a listener), and a rule aimed at them never matches a connection or, as a domain
// suffix, matches every one.
bool isConcreteRemoteHost(std::string_view host);

// "localhost", "::1", "0:0:0:0:0:0:0:1" (any letter case, brackets and zone ignored) and 127.0.0.0/8.
bool isLoopback(std::string_view ip);

// Loopback, or inside 10/8, 172.16/12, 192.168/16, 169.254/16, 100.64/10, fc00::/7 or fe80::/10.
bool isPrivateOrLinkLocal(std::string_view ip);

// The estimate for a remote address and its host name (empty when no name is known), placing local destinations
// at the local origin of the system's current time zone.
GeoRegionEstimate classifyEndpoint(std::string_view ip, std::string_view hostname);

// The same with a given local origin (what the two-argument form computes from the time zone).
GeoRegionEstimate classifyEndpoint(std::string_view ip, std::string_view hostname,
                                   const WorldMapProjection::LocalOrigin& origin);

// A short name of the service behind a remote port ("HTTPS", "QUIC/HTTP3", "DNS"), else "TCP/8000"; without a
// port the protocol alone ("TCP").
std::string serviceLabel(std::optional<std::int64_t> port, BrixTransportProtocol proto);

// The threat category of a destination, or none. `hostname` is the host name, or the address when no name is
// known.
std::optional<TelemetryThreatCategory> detectThreat(std::string_view hostname, std::string_view remoteIP,
                                                    std::optional<std::int64_t> remotePort,
                                                    SignatureTrustStatus signatureStatus);

// What detectThreat learns from the host and the address alone, for callers that judge many ports and programs
// against one destination.
struct DestinationThreatFacts {
    std::optional<TelemetryThreatCategory> hostThreat; // from the host lists and words
    bool isPrivateOrLinkLocal = false;                 // of the address
};
DestinationThreatFacts destinationThreatFacts(std::string_view hostname, std::string_view remoteIP);
// detectThreat with the destination's facts worked out before.
std::optional<TelemetryThreatCategory> detectThreat(const DestinationThreatFacts& destination,
                                                    std::optional<std::int64_t> remotePort,
                                                    SignatureTrustStatus signatureStatus);

} // namespace CIDRAndGeoEngine
