/*
 * Rounds the start up and the end down to 2 MiB, so a block with no whole aligned huge page inside
 * makes no call.
 */
#include "HarbrixCore/Platform/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

void adviseHugePages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(hugePage - 1);
    if (data != nullptr && end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}
