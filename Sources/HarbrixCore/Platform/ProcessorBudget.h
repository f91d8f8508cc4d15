#pragma once

// How many threads a piece of work that can be split should use now: the processors this process may run on that
// no other runnable task seems to hold. Threads beyond that buy no wall time and cost the work more CPU time
// (each part's set-up, and their switching) on a machine whose processors are busy or few.

#include <cstddef>

// The processors this process may run on (its affinity mask), at least 1.
std::size_t processorsAllowed();

// Of `wanted` threads (at least 1), as many as there are processors allowed and, by the system's count of runnable
// tasks, idle: never more than `wanted`, never fewer than 1.
std::size_t idleProcessorsFor(std::size_t wanted);
