/*
 * Checks that a block handed to the main-thread dispatch call runs at once when no dispatcher is
 * installed, and waits in a queue, whichever thread posted it, while a scoped manual dispatcher is
 * installed.
 */
#include "JelkKit/System/JelkMainThreadDispatcher.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(JelkMainThreadDispatcher, RunsInlineWithoutDispatcherAndQueuesWithOne) {
    std::vector<int> order;
    jelkDispatchToMain([&] { order.push_back(1); });
    EXPECT_EQ(order, std::vector<int>{1});

    JelkManualMainThreadDispatcher manual;
    {
        JelkScopedMainThreadDispatcher scope(&manual);
        std::thread worker([&] { jelkDispatchToMain([&] { order.push_back(2); }); });
        worker.join();
        jelkDispatchToMain([&] {
            order.push_back(3);
            jelkDispatchToMain([&] { order.push_back(4); });
        });
        EXPECT_EQ(order, std::vector<int>{1});
        EXPECT_EQ(manual.pendingCount(), 2u);
        // Two blocks were pending, but pump also runs the one queued during pumping, hence 3.
        EXPECT_EQ(manual.pump(), 3u);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));

    // Uninstalled again: back to running at once.
    jelkDispatchToMain([&] { order.push_back(5); });
    EXPECT_EQ(order.back(), 5);
}
