#pragma once

#include "JelkKit/Cloud/JelkHttpClient.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The cancellation of one piece of credits work (a sign-in flow, a refresh): what a cancelled task is in the
// account's operations. Cancelling wakes sleeps at once, ends the task's gateway requests within about a tenth of
// a second (through `http()`) and runs every handler registered with `onCancel` once, on the cancelling thread.
// Safe from any thread; once cancelled it stays cancelled.
class JelkCreditsCancellation {
public:
    JelkCreditsCancellation() : http_(std::make_shared<JelkHttpCancellation>()) {}
    JelkCreditsCancellation(const JelkCreditsCancellation&) = delete;
    JelkCreditsCancellation& operator=(const JelkCreditsCancellation&) = delete;

    void cancel();
    bool isCancelled() const;
    // Runs `handler` when the token is cancelled, or at once when it already is. Handlers must be quick and must
    // not call back into this token.
    void onCancel(std::function<void()> handler);
    // Waits for `duration` or until cancelled; true when cancelled.
    bool waitFor(std::chrono::nanoseconds duration) const;
    // The token the HTTP client checks.
    std::shared_ptr<const JelkHttpCancellation> http() const { return http_; }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
    std::vector<std::function<void()>> handlers_;
    std::shared_ptr<JelkHttpCancellation> http_;
};

// Wall-clock time and sleeping for the account store, so that tests run the store's timing without waiting.
class JelkCreditsClock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~JelkCreditsClock() = default;
    virtual TimePoint now() const = 0;
    // Sleeps for `duration` (never negative), ending early when `cancellation` is cancelled; true when cancelled.
    // Called on worker threads.
    virtual bool sleep(std::chrono::seconds duration, const JelkCreditsCancellation& cancellation) const = 0;

    // The real clock.
    static std::shared_ptr<const JelkCreditsClock> system();
};
