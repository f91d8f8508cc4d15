#pragma once

#include "HarbrixCore/Platform/HostNameResolver.h"

#include <optional>
#include <string>
#include <vector>

// Names for every address, without asking any name server: "host-<address>.cdn<n>.example.net", confirmed by a
// forward look-up that gives the address back.
class TableResolver final : public HostNameResolver {
public:
    std::optional<std::string> reverseName(const std::string& address) override {
        return "host-" + address + ".cdn" + std::to_string(address.size() % 7) + ".example.net";
    }
    std::vector<std::string> forwardAddresses(const std::string& name) override {
        const auto start = name.find("host-") + 5;
        return {name.substr(start, name.find(".cdn") - start)};
    }
};
