/*
 * Routes work to the main thread through one process-wide atomic pointer, which the install
 * function and the scoped installer write and jelkDispatchToMain reads on each call. The manual
 * dispatcher keeps its work in a mutex-guarded queue until pump() runs it on the thread that
 * called pump().
 */
#include "JelkKit/System/JelkMainThreadDispatcher.h"

#include <atomic>
#include <utility>

namespace {

std::atomic<JelkMainThreadDispatcher*>& installedDispatcher() {
    static std::atomic<JelkMainThreadDispatcher*> dispatcher{nullptr};
    return dispatcher;
}

} // namespace

void jelkInstallMainThreadDispatcher(JelkMainThreadDispatcher* dispatcher) {
    installedDispatcher().store(dispatcher);
}

void jelkDispatchToMain(std::function<void()> work) {
    if (!work) {
        return;
    }
    if (JelkMainThreadDispatcher* dispatcher = installedDispatcher().load()) {
        dispatcher->post(std::move(work));
    } else {
        work();
    }
}

void JelkManualMainThreadDispatcher::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
}

std::size_t JelkManualMainThreadDispatcher::pump() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                return ran;
            }
            // The item is taken out under the lock but run after its release, so the work may
            // itself call post() without deadlocking.
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        ++ran;
    }
}

std::size_t JelkManualMainThreadDispatcher::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

// The exchange reads the old pointer and sets the new one in a single step. Nested scopes must end
// in reverse order to restore correctly.
JelkScopedMainThreadDispatcher::JelkScopedMainThreadDispatcher(JelkMainThreadDispatcher* dispatcher)
    : previous_(installedDispatcher().exchange(dispatcher)) {}

JelkScopedMainThreadDispatcher::~JelkScopedMainThreadDispatcher() {
    installedDispatcher().store(previous_);
}
