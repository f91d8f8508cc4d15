#pragma once

#include <optional>
#include <string>
#include <vector>

// The machine's interface address list (getifaddrs): one entry per address, plus one per interface without
// addresses, in the kernel's order. Read in the network namespace of the calling thread.
struct InterfaceAddressEntry {
    std::string name;
    unsigned int flags = 0; // IFF_* bits
    // AF_INET, AF_INET6, AF_PACKET …; none when the entry has no address.
    std::optional<int> family;

    friend bool operator==(const InterfaceAddressEntry&, const InterfaceAddressEntry&) = default;
};

// None when the list cannot be read.
std::optional<std::vector<InterfaceAddressEntry>> readInterfaceAddressList();
