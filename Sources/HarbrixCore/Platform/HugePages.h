#pragma once

#include <cstddef>

// Asks the kernel to back a large allocation with huge pages (2 MiB) where it can. Memory a process has never used
// costs a page fault per 4 KiB page the first time it is written, and under a hypervisor that traps page faults
// each one costs tens of microseconds: a fresh process that fills tens of megabytes pays more for the faults than
// for the work. With huge pages it pays one fault per 2 MiB. Only the whole huge pages inside [data, data + bytes)
// are advised, so nothing outside the allocation changes; pages never written still take no memory. The advice may
// be refused or ignored (huge pages switched off): it changes no contents, only how fast they are first written.
void adviseHugePages(const void* data, std::size_t bytes);
