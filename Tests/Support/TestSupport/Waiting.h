#pragma once

#include <chrono>
#include <thread>

namespace TestSupport {

// Polls `condition` until it holds and says whether it did. For a state that another thread or process reaches
// without telling anyone; the limit only ends a broken run, so it is generous enough for a loaded machine.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace TestSupport
