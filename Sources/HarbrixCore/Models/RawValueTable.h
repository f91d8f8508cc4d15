#pragma once

// Internal helper of the model's sources: one table of (case, raw value) pairs per payload-less enumeration, in
// declaration order, from which rawValue, fromRawValue and allCases are answered.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

template <typename T, std::size_t N> struct RawValueTable {
    std::array<std::pair<T, std::string_view>, N> entries;
    std::array<T, N> cases;

    constexpr explicit RawValueTable(const std::array<std::pair<T, std::string_view>, N>& pairs)
        : entries(pairs), cases{} {
        for (std::size_t i = 0; i < N; ++i) {
            cases[i] = pairs[i].first;
        }
    }

    std::string rawValue(T value) const {
        for (const auto& [item, text] : entries) {
            if (item == value) {
                return std::string(text);
            }
        }
        return {};
    }

    std::optional<T> fromRawValue(std::string_view text) const {
        for (const auto& [item, raw] : entries) {
            if (raw == text) {
                return item;
            }
        }
        return std::nullopt;
    }

    std::span<const T> allCases() const { return cases; }
};
