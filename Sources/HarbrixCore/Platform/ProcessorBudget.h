#pragma once

// How many threads a piece of work that can be split should use now: no more than the processors this process may
// run on, and no more than the processors of the whole system that no runnable task seems to hold (plus the
// caller's own), but two where it may run on two even when none seems idle. The idle count is the system's: it does
// not look at which processors those tasks run on, so a process held to a few processors of a busy system may count
// processors idle that it cannot use. A thread started on a busy processor still gets its share of that processor,
// so two threads on two busy processors take the work in less wall time than one; threads past those buy little
// there and cost the work more CPU time (each part's set-up, and their switching).

#include <cstddef>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

// The processors this process may run on (its affinity mask), at least 1.
std::size_t processorsAllowed();

// Of `wanted` threads (at least 1): no more than there are processors allowed and, by the system's count of runnable
// tasks, processors idle in the whole system (the caller's own counted idle), and at least two where two are wanted
// and allowed; never more than `wanted`.
std::size_t threadsFor(std::size_t wanted);

// What threadsFor(wanted) answers when the process may run on `allowed` processors, the system has `online`
// processors (0 or less: unknown) and /proc/loadavg reads `loadavg` ("0.52 0.61 0.70 4/512 1234"; empty when it
// cannot be read). Without a count of runnable tasks, as many as are wanted and allowed.
std::size_t threadsFor(std::size_t wanted, std::size_t allowed, long online, std::string_view loadavg);

// Runs `work` on this thread and, side by side, on as many other threads as threadsFor(most) gives besides it (none
// for `most` 1), and returns once all are done: `work` takes its items itself until none are left. Where no thread
// can be started (the user's process limit, a pids cgroup), the threads there are (at least this one) do it all.
template <typename Work> void runSideBySide(std::size_t most, const Work& work) {
    std::vector<std::thread> others;
    const std::size_t count = most > 1 ? threadsFor(most) : 1;
    for (std::size_t i = 1; i < count; ++i) {
        try {
            others.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& other : others) {
        other.join();
    }
}
