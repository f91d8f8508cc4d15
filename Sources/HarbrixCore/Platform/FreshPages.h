#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Memory a process has never used costs a page fault per 4 KiB page the first time it is written, and under a
// hypervisor that traps page faults each one costs far more than on bare metal. A block about to be written whole
// has its pages made present in one system call instead.
//
// Huge pages (2 MiB) are asked for only where measured to pay (see adviseHugePages). Under a hypervisor that hands
// the guest's free memory back to the host (free page reporting), a fresh huge page is mostly memory the host must
// back again on its first write: after the machine sat idle for a few seconds, 64 MB took about twice as long to
// write on huge pages as on small ones made present at once (70-90 ms against 35-45 ms here). Memory the host still
// backs is written four times faster on huge pages (8 ms against 29 ms).

// Makes the small pages of [data, data + bytes) present now, in one system call, for memory about to be written
// whole: written first, each page would cost a fault of its own, which under such a hypervisor costs about twice
// what the call and the first write of the page then take together. Pages present already stay as they are. A
// kernel that does not know the request (before Linux 5.14) refuses it, which changes nothing but the speed.
void populatePages(const void* data, std::size_t bytes);

// Asks for huge pages for the whole huge pages within [data, data + bytes), for a block of tens of megabytes written
// in full soon and freed at once (the rules lists a large policy is read into). Each of its huge pages then costs
// one fault instead of 512, and the block is given back in one piece: with the lists' pages made present ahead as
// they fill, a large policy opened some 20 % faster in the app's start and a third faster in a process that opens
// it again, at the price above after the machine sat idle. A kernel without transparent huge pages refuses it.
void adviseHugePages(void* data, std::size_t bytes);

// Writes a zero on every page of [data, data + bytes), storage that holds no objects yet, for memory that another
// thread writes later. Under a hypervisor that keeps page tables of its own beside the guest's, a page made present
// still traps once at its first access from the process (about 5 µs a page here, half of what a fault costs
// without populatePages): done on a thread that has the time, the thread that writes the memory does not pay it.
void touchPages(void* data, std::size_t bytes);

// For a list filled one element at a time within the room reserved for it: each time its size reaches a multiple of
// the elements that fit in 64 KiB, the pages of the next that many (within its room) are made present, one system
// call for 16 page faults. Called before each element is added.
template <typename T> void populateAhead(const std::vector<T>& list) {
    constexpr std::size_t ahead = std::max<std::size_t>(1, (std::size_t{64} << 10) / sizeof(T));
    const std::size_t size = list.size();
    if (size % ahead == 0 && size < list.capacity()) {
        populatePages(list.data() + size, std::min(ahead, list.capacity() - size) * sizeof(T));
    }
}

// Room for at least `count` elements in a list whose first `filled` elements (at most `count`) are written next:
// new storage has their pages made present at once (see populatePages).
template <typename T> void reserveToFill(std::vector<T>& list, std::size_t count, std::size_t filled) {
    if (list.capacity() < count) {
        list.reserve(count);
        populatePages(list.data(), std::min(filled, count) * sizeof(T));
    }
}
