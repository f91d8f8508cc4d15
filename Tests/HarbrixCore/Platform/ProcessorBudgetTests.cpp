// How many threads split work gets: the processors allowed, cut to the system's idle ones, never under two where
// two are wanted and allowed.

#include "HarbrixCore/Platform/ProcessorBudget.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcessorBudget, ThreadsFollowAllowedProcessorsAndTheSystemsRunnableTasks) {
    const struct {
        const char* name;
        std::size_t wanted;
        std::size_t allowed;
        long online;
        const char* loadavg;
        std::size_t expected;
    } cases[] = {
        {"none wanted is one", 0, 8, 8, "0.00 0.00 0.00 1/300 99", 1},
        {"quiet system: all wanted", 4, 8, 8, "0.10 0.20 0.30 1/300 99", 4},
        {"fewer allowed than wanted", 4, 3, 8, "0.10 0.20 0.30 1/300 99", 3},
        {"some busy: the idle ones and the caller's", 4, 8, 8, "5.00 5.00 5.00 6/300 99", 3},
        {"all busy: still two", 4, 8, 8, "9.00 9.00 9.00 12/300 99", 2},
        {"two wanted on a busy system", 2, 8, 8, "9.00 9.00 9.00 12/300 99", 2},
        {"one allowed", 4, 1, 8, "0.10 0.20 0.30 1/300 99", 1},
        // The idle count is the whole system's: a process held to four processors of a large, mostly idle system
        // counts idle processors it may not run on, and takes its four.
        {"held to four of many", 8, 4, 64, "9.00 9.00 9.00 10/900 99", 4},
        {"unreadable load: as allowed", 4, 8, 8, "", 4},
        {"no slash after the count", 4, 8, 8, "0.10 0.20 0.30 6", 4},
        {"count not a number", 4, 8, 8, "0.10 0.20 0.30 x/300 99", 4},
        {"too few fields", 4, 8, 8, "0.10 0.20", 4},
        {"processors online unknown", 4, 8, -1, "9.00 9.00 9.00 12/300 99", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(threadsFor(c.wanted, c.allowed, c.online, c.loadavg), c.expected);
    }
}

TEST(ProcessorBudget, ThisProcessGetsBetweenOneAndWhatItMayRunOn) {
    const std::size_t allowed = processorsAllowed();
    EXPECT_GE(allowed, 1u);
    for (const std::size_t wanted : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
        const std::size_t threads = threadsFor(wanted);
        EXPECT_GE(threads, std::min<std::size_t>(std::min(wanted, allowed), 2));
        EXPECT_LE(threads, std::min(wanted, allowed));
    }
}

} // namespace
