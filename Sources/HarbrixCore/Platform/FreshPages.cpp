#include "HarbrixCore/Platform/FreshPages.h"

#include <cstdint>
#include <sys/mman.h>

namespace {

constexpr std::uintptr_t kPage = 4096;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23; // Linux 5.14; older kernels refuse it
#endif

} // namespace

void populatePages(const void* data, std::size_t bytes) {
    if (data == nullptr || bytes == 0) {
        return;
    }
    // Whole pages: the bytes around the block on its first and last page belong to the same mapping.
    const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (data != nullptr && end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}

void touchPages(void* data, std::size_t bytes) {
    if (data == nullptr || bytes == 0) {
        return;
    }
    // The block's first byte, then the first byte of every page after it within the block: never a byte outside.
    auto* const first = static_cast<volatile char*>(data);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    first[0] = 0;
    for (std::uintptr_t page = (start & ~(kPage - 1)) + kPage; page < start + bytes; page += kPage) {
        first[page - start] = 0;
    }
}
