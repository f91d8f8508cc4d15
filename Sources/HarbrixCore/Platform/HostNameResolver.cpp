/*
 * Looks up names for numeric addresses and addresses for names through the system's blocking
 * resolver, and combines the two into a check that a name leads back to its address.
 * forwardConfirmedName asks for the reverse name first, resolves that name forward, and compares
 * each answer with the original address by parsed value. A failure at any step comes out as no
 * name or an empty list, not as an exception for a failed look-up.
 */
#include "HarbrixCore/Platform/HostNameResolver.h"

#include "HarbrixCore/Platform/ProcessSocketTable.h"
#include "JelkKit/Utilities/JelkAddressBlock.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool sameNumericAddress(const std::string& a, const std::string& b) {
    const auto first = JelkIPAddress::parse(a);
    const auto second = JelkIPAddress::parse(b);
    return first && second && *first == *second;
}

std::optional<std::string> SystemHostNameResolver::reverseName(const std::string& address) {
    const auto parsed = JelkIPAddress::parse(address);
    if (!parsed) {
        return std::nullopt;
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (parsed->family == 4) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        std::memcpy(&v4->sin_addr, parsed->bytes.data(), 4);
        length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        std::memcpy(&v6->sin6_addr, parsed->bytes.data(), 16);
        length = sizeof(sockaddr_in6);
    }
    char host[1025] = {};
    // NI_NAMEREQD makes the call fail when there is no name; without it the address would come
    // back as text and pass for a name.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
        return std::nullopt;
    }
    return repairedUTF8(std::string_view(host, ::strnlen(host, sizeof host)));
}

std::vector<std::string> SystemHostNameResolver::forwardAddresses(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing every address once each for stream,
    // datagram and raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0) {
        return {};
    }
    std::vector<std::string> addresses;
    for (const addrinfo* item = results; item != nullptr; item = item->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (item->ai_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr, text, sizeof text);
        } else if (item->ai_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(item->ai_addr)->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        addresses.emplace_back(text);
    }
    ::freeaddrinfo(results);
    return addresses;
}

std::optional<std::string> forwardConfirmedName(HostNameResolver& resolver, const std::string& address) {
    auto name = resolver.reverseName(address);
    if (!name || name->empty()) {
        return std::nullopt;
    }
    for (const std::string& forward : resolver.forwardAddresses(*name)) {
        // inet_ntop writes its own short form of an IPv6 address, so comparing the texts would
        // miss equal addresses spelled differently.
        if (sameNumericAddress(forward, address)) {
            return name;
        }
    }
    return std::nullopt;
}
