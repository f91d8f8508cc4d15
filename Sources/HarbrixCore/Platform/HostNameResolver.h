#pragma once

#include <optional>
#include <string>
#include <vector>

// Name look-ups for the socket monitor. Both calls block until the system's resolver answers; the monitor makes
// them only on its own look-up pool, never on a capture's thread. Tests put a fake in place of the system resolver
// so that no public address is ever looked up.
class HostNameResolver {
public:
    virtual ~HostNameResolver() = default;
    // The name a PTR look-up gives for a numeric address; none when there is none (the numeric form never counts).
    virtual std::optional<std::string> reverseName(const std::string& address) = 0;
    // The addresses the name resolves to, as numeric text.
    virtual std::vector<std::string> forwardAddresses(const std::string& name) = 0;
};

// glibc's getnameinfo (NI_NAMEREQD, 1025-byte host buffer, UTF-8 repaired) and getaddrinfo.
class SystemHostNameResolver final : public HostNameResolver {
public:
    std::optional<std::string> reverseName(const std::string& address) override;
    std::vector<std::string> forwardAddresses(const std::string& name) override;
};

// The reverse name of an address only when that name resolves forward to the same address. Whoever controls an
// address chooses its PTR name, so an unconfirmed name could pose as any host a rule trusts. `address` is numeric
// text, already without brackets and zone.
std::optional<std::string> forwardConfirmedName(HostNameResolver& resolver, const std::string& address);

// Whether two numeric address texts denote the same address ("::1" and "0:0::1" do); false when either is no
// address.
bool sameNumericAddress(const std::string& a, const std::string& b);
