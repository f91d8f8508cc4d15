#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Large allocations on huge pages (2 MiB). Memory a process has never used costs a page fault per 4 KiB page the
// first time it is written, and under a hypervisor that traps page faults each one costs tens of microseconds: a
// fresh process that fills tens of megabytes pays more for the faults than for the work. On huge pages it pays one
// fault per 2 MiB. The advice may be refused or ignored (huge pages switched off): it changes no contents, only how
// fast memory is first written; pages never written still take no memory.

// Asks the kernel to back the whole huge pages inside [data, data + bytes) with huge pages where it can. A block
// that starts in the first 4 KiB page of a huge page counts from that huge page (the bytes before it there are the
// allocator's header of the same block), and one that ends in the last 4 KiB page of a huge page counts to its end.
void adviseHugePages(const void* data, std::size_t bytes);

// The number of elements of `elementSize` bytes to allocate for at least `count`: from a quarter of a huge page on
// (the faults of 128 small pages cost more than one huge page), as many as fill a whole number of huge pages, less
// the allocator's header. The C library maps a block that large by itself, and the kernel places a mapping of whole
// huge pages on a huge-page boundary: every page of it can then be a huge one.
std::size_t hugePageCapacity(std::size_t count, std::size_t elementSize);

// Makes the small pages of [data, data + bytes) present now, in one system call, for memory about to be written
// whole: written first, each page would cost a fault of its own, which under such a hypervisor costs about twice
// what the call and the first write of the page then take together. Pages present already stay as they are. A
// kernel that does not know the request (before Linux 5.14) refuses it, which changes nothing but the speed.
void populatePages(const void* data, std::size_t bytes);

// Room for at least `count` elements, on huge pages where it is large enough (see hugePageCapacity).
template <typename T> void reserveOnHugePages(std::vector<T>& list, std::size_t count) {
    if (list.capacity() < count) {
        list.reserve(hugePageCapacity(count, sizeof(T)));
        adviseHugePages(list.data(), list.capacity() * sizeof(T));
    }
}

// The same for a list whose first `filled` elements (at most `count`) are written next: new storage too small for
// huge pages has their pages made present at once (see populatePages).
template <typename T> void reserveToFill(std::vector<T>& list, std::size_t count, std::size_t filled) {
    if (list.capacity() < count) {
        reserveOnHugePages(list, count);
        if (hugePageCapacity(count, sizeof(T)) == count) {
            populatePages(list.data(), std::min(filled, count) * sizeof(T));
        }
    }
}
