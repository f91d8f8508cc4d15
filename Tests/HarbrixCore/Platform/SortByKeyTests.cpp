// Sorting by a 64-bit key a byte at a time: the order of a stable sort by key, whichever bytes the keys differ in.

#include "HarbrixCore/Platform/SortByKey.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

struct Item {
    std::uint64_t key;
    std::size_t arrival; // where it was before the sort: ties keep this order
    bool operator==(const Item&) const = default;
};

std::vector<Item> itemsOf(const std::vector<std::uint64_t>& keys) {
    std::vector<Item> items;
    for (const std::uint64_t key : keys) {
        items.push_back(Item{key, items.size()});
    }
    return items;
}

std::vector<std::uint64_t> randomKeys(std::size_t count, std::uint64_t mask) {
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> keys(count);
    for (std::uint64_t& key : keys) {
        key = random() & mask;
    }
    return keys;
}

TEST(SortByKey, SortsAsAStableSortByKey) {
    const struct {
        const char* name;
        std::vector<std::uint64_t> keys;
    } cases[] = {
        {"none", {}},
        {"one", {42}},
        {"all the same", {5, 5, 5, 5}},
        {"already sorted", {1, 2, 3, 4}},
        {"reversed", {4, 3, 2, 1}},
        {"differing in the top byte only", {0x0300000000000001, 0x0100000000000001, 0x0200000000000001}},
        {"the whole range", {~0ULL, 0, 0x8000000000000000, 0x00000000FFFFFFFF, 0x0000000100000000, 1}},
        {"socket inodes, with repeats", randomKeys(5000, 0xFFFFF)},
        {"pid and inode halves", randomKeys(5000, 0x00007FFF000FFFFF)},
        {"any 64 bits", randomKeys(5000, ~0ULL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> expected = itemsOf(c.keys);
        std::stable_sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
        std::vector<Item> items = itemsOf(c.keys);
        std::vector<Item> spare;
        sortByKey(items, spare, [](const Item& item) { return item.key; });
        EXPECT_EQ(items, expected);
        // Scratch storage left from another sort changes nothing.
        items = itemsOf(c.keys);
        sortByKey(items, spare, [](const Item& item) { return item.key; });
        EXPECT_EQ(items, expected);
    }
}

} // namespace
