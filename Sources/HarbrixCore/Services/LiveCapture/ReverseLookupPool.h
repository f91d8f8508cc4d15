#pragma once

#include "HarbrixCore/Services/LiveSocketMonitorService.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

// The monitor's own parts, for its sources only: what its reverse look-ups share, and the pool they run on.
struct LiveSocketMonitorService::ReverseLookupState {
    mutable std::mutex rdnsLock;
    std::unordered_map<std::string, std::string> rdnsCache; // address -> confirmed name; "" records a failure
    std::set<std::string> rdnsInFlight;
};

// Up to 16 worker threads, started on demand. Workers hold the pool, not the monitor: when the monitor goes, the
// pool stops, queued look-ups are dropped, and running ones finish into a state nobody holds any more.
class LiveSocketMonitorService::LookupPool : public std::enable_shared_from_this<LookupPool> {
public:
    void submit(std::function<void()> job) {
        std::lock_guard guard(lock_);
        if (stopping_) {
            return;
        }
        jobs_.push_back(std::move(job));
        if (idle_ == 0 && threads_ < maximumLookupsInFlight) {
            ++threads_;
            std::thread([self = shared_from_this()] { self->work(); }).detach();
        } else {
            wake_.notify_one();
        }
    }

    void stop() {
        std::lock_guard guard(lock_);
        stopping_ = true;
        jobs_.clear();
        wake_.notify_all();
    }

private:
    void work() {
        std::unique_lock guard(lock_);
        for (;;) {
            ++idle_;
            wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) {
                --threads_;
                return;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            guard.unlock();
            job();
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};
