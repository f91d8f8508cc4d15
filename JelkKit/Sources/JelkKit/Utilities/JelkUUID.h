#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A 128-bit identifier. Its text is the 36-character hyphenated form in upper case; parsing accepts either case.
struct JelkUUID {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4) identifier from the kernel's random source.
    static JelkUUID random();
    // `count` new random identifiers from one read of the kernel's random source.
    static std::vector<JelkUUID> random(std::size_t count);
    static std::optional<JelkUUID> fromString(std::string_view text);

    std::string uuidString() const;

    auto operator<=>(const JelkUUID&) const = default;
    bool operator==(const JelkUUID&) const = default;
};

template <> struct std::hash<JelkUUID> { size_t operator()(const JelkUUID& id) const noexcept; };
