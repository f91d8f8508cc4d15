// Writing fresh storage's pages once, ahead of the thread that fills it: a byte on every page the block covers and
// not one byte outside it, wherever the block starts and ends against the page boundaries.

#include "HarbrixCore/Platform/FreshPages.h"

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vector>

namespace {

constexpr std::size_t kPage = 4096;

TEST(FreshPages, TouchingWritesOnEveryPageOfTheBlockAndNothingOutside) {
    const struct {
        const char* name;
        std::size_t offset; // from the start of the first page
        std::size_t bytes;
    } cases[] = {
        {"one byte", 100, 1},
        {"within one page", 10, 200},
        {"ending on the last byte of a page", 4000, 96},
        {"across a boundary by one byte", 4095, 2},
        {"whole pages from a boundary", 0, 3 * kPage},
        {"starting mid-page over several pages", 1234, 2 * kPage + 17},
        {"nothing", 500, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        constexpr std::size_t pages = 5;
        void* mapped = ::mmap(nullptr, pages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        auto* const bytes = static_cast<unsigned char*>(mapped);
        for (std::size_t index = 0; index < pages * kPage; ++index) {
            bytes[index] = 0xAB;
        }
        const std::size_t first = kPage + testCase.offset; // a page of margin before the block
        touchPages(bytes + first, testCase.bytes);

        std::vector<std::size_t> pagesWritten;
        for (std::size_t index = 0; index < pages * kPage; ++index) {
            if (bytes[index] == 0xAB) {
                continue;
            }
            ASSERT_GE(index, first) << "written before the block at " << index;
            ASSERT_LT(index, first + testCase.bytes) << "written after the block at " << index;
            if (pagesWritten.empty() || pagesWritten.back() != index / kPage) {
                pagesWritten.push_back(index / kPage);
            }
        }
        std::vector<std::size_t> pagesCovered;
        for (std::size_t index = first; index < first + testCase.bytes; index = (index / kPage + 1) * kPage) {
            pagesCovered.push_back(index / kPage);
        }
        EXPECT_EQ(pagesWritten, pagesCovered);
        ::munmap(mapped, pages * kPage);
    }
}

} // namespace
