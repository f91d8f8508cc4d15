/*
 * Implements a one-way cancellation token and a system clock whose sleep ends early through it.
 * `cancel` and `waitFor` share a flag under one mutex, with a condition variable to wake sleepers;
 * handlers run with that mutex released.
 */
#include "JelkKit/Cloud/JelkCreditsAccount/JelkCreditsTask.h"

void JelkCreditsCancellation::cancel() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        // Swapping the list out under the lock leaves later registrations to find `cancelled_`
        // set, so no handler is lost or run twice.
        handlers.swap(handlers_);
    }
    http_->cancel();
    changed_.notify_all();
    for (auto& handler : handlers) {
        handler();
    }
}

bool JelkCreditsCancellation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void JelkCreditsCancellation::onCancel(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            handlers_.push_back(std::move(handler));
            return;
        }
    }
    // Reached when cancellation came first: the handler runs on the registering thread, outside
    // the lock.
    handler();
}

bool JelkCreditsCancellation::waitFor(std::chrono::nanoseconds duration) const {
    std::unique_lock lock(mutex_);
    // Waited in slices of at most an hour: a huge interval from a server must not overflow the clock arithmetic.
    auto remaining = std::max(duration, std::chrono::nanoseconds::zero());
    while (!cancelled_ && remaining > std::chrono::nanoseconds::zero()) {
        const auto slice = std::min<std::chrono::nanoseconds>(remaining, std::chrono::hours(1));
        const auto start = std::chrono::steady_clock::now();
        changed_.wait_for(lock, slice, [this] { return cancelled_; });
        // Time really spent is subtracted, so early wake-ups don't shorten the wait: 90 minutes
        // becomes a slice of 60, then one of about 30.
        remaining -= std::chrono::steady_clock::now() - start;
    }
    return cancelled_;
}

namespace {

class SystemCreditsClock final : public JelkCreditsClock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
    bool sleep(std::chrono::seconds duration, const JelkCreditsCancellation& cancellation) const override {
        // Seconds beyond what nanoseconds hold are cut to a hundred years: the wait ends by cancellation anyway.
        const auto capped = std::min<std::chrono::seconds>(duration, std::chrono::hours(24 * 365 * 100));
        // A hundred years is about 3.15e18 nanoseconds, below the signed 64-bit limit of about
        // 9.22e18.
        return cancellation.waitFor(capped);
    }
};

} // namespace

std::shared_ptr<const JelkCreditsClock> JelkCreditsClock::system() {
    static const auto clock = std::make_shared<SystemCreditsClock>();
    return clock;
}
