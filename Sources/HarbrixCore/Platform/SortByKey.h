#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Sorts `items` by the 64-bit key `keyOf` gives each, a byte at a time from the lowest (stable, so each pass keeps the
// order of the ones before), skipping the bytes every key shares: socket inodes and pids differ in a few low bytes,
// and for the thousands of them a poll sorts this takes a fraction of what comparing them does. `spare` is scratch
// storage, kept by the caller from one sort to the next.
template <typename T, typename KeyOf> void sortByKey(std::vector<T>& items, std::vector<T>& spare, const KeyOf& keyOf) {
    if (items.size() < 2) {
        return;
    }
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    for (const T& item : items) {
        const std::uint64_t key = keyOf(item);
        for (std::size_t byte = 0; byte < 8; ++byte) {
            ++counts[byte][(key >> (byte * 8)) & 0xFF];
        }
    }
    spare.resize(items.size());
    for (std::size_t byte = 0; byte < 8; ++byte) {
        std::array<std::uint32_t, 256>& count = counts[byte];
        if (count[(keyOf(items.front()) >> (byte * 8)) & 0xFF] == items.size()) {
            continue;
        }
        std::uint32_t position = 0;
        for (std::uint32_t& bucket : count) {
            position += std::exchange(bucket, position);
        }
        for (const T& item : items) {
            spare[count[(keyOf(item) >> (byte * 8)) & 0xFF]++] = item;
        }
        items.swap(spare);
    }
}
