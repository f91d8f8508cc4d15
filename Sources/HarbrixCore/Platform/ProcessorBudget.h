#pragma once

// How many threads a piece of work that can be split should use now: the processors this process may run on that
// no other runnable task seems to hold, and two where it may run on two even when none seems idle. A thread started
// on a busy processor still gets its share of that processor, so two threads on two busy processors take the work in
// less wall time than one; threads past those buy little there and cost the work more CPU time (each part's set-up,
// and their switching).

#include <cstddef>

// The processors this process may run on (its affinity mask), at least 1.
std::size_t processorsAllowed();

// Of `wanted` threads (at least 1): as many as there are processors allowed and, by the system's count of runnable
// tasks, idle, and at least two where two are wanted and allowed; never more than `wanted`.
std::size_t threadsFor(std::size_t wanted);
