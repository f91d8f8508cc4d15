#include "HarbrixCore/Platform/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::uintptr_t kPage = 4096;
// What the C library's allocator puts before a block it maps by itself (glibc: two words), with room to spare.
constexpr std::size_t kAllocatorHeader = 32;
#ifndef MADV_COLLAPSE
constexpr int MADV_COLLAPSE = 25; // Linux 6.1; older kernels refuse it
#endif
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23; // Linux 5.14; older kernels refuse it
#endif

} // namespace

void adviseHugePages(const void* data, std::size_t bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const bool headerPage = begin % kHugePage < kPage;
    const auto start = headerPage ? begin & ~(kHugePage - 1) : (begin + kHugePage - 1) & ~(kHugePage - 1);
    // Likewise a block that ends in the last small page of a huge page: the rest of that page is its own.
    const auto end = (begin + bytes + kPage - 1) & ~(kHugePage - 1);
    if (data == nullptr || end <= start) {
        return;
    }
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    if (headerPage) {
        // The allocator wrote its header before the advice, which left the first huge page to small pages: it is
        // made a huge one now, while it holds nothing else.
        ::madvise(reinterpret_cast<void*>(start), kHugePage, MADV_COLLAPSE);
    }
}

std::size_t hugePageCapacity(std::size_t count, std::size_t elementSize) {
    if (elementSize == 0 || count * elementSize < kHugePage / 4) {
        return count;
    }
    const std::size_t pages = (count * elementSize + kAllocatorHeader + kHugePage - 1) / kHugePage;
    return (pages * kHugePage - kAllocatorHeader) / elementSize;
}

void populatePages(const void* data, std::size_t bytes) {
    if (data == nullptr || bytes == 0) {
        return;
    }
    // Whole pages: the bytes around the block on its first and last page belong to the same mapping.
    const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}
