#pragma once

#include "HarbrixCore/Services/LiveSocketMonitorService.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

// The monitor's own parts, for its sources only: what its reverse look-ups share, and the pool they run on.
//
// An answer is not kept for ever: a name that did not resolve may resolve later (a zone fixed, a resolver back on
// line), and a name may move. A failed look-up is tried again after `failureRetry`, a found name confirmed again
// after `nameRefresh`. A known name stays in use while it is looked up again, and when that look-up fails (a
// resolver that is away says nothing about the name); a look-up that confirms another name replaces it.
struct LiveSocketMonitorService::ReverseLookupState {
    static constexpr std::chrono::minutes failureRetry{2};
    static constexpr std::chrono::minutes nameRefresh{30};

    struct Answer {
        std::string name; // the confirmed name; "" records a failure
        jelk::TimePoint answeredAt;
    };

    explicit ReverseLookupState(jelk::Clock lookupClock) : clock(lookupClock) {}

    // Whether the address is due for a look-up at `now`: never asked, or its answer is older than its kind allows.
    // Call with rdnsLock held.
    bool isDue(const std::string& ip, jelk::TimePoint now) const {
        const auto found = rdnsCache.find(ip);
        if (found == rdnsCache.end()) {
            return true;
        }
        const auto age = now - found->second.answeredAt;
        return age >= (found->second.name.empty() ? std::chrono::microseconds(failureRetry)
                                                  : std::chrono::microseconds(nameRefresh));
    }

    // Keeps the answer of a finished look-up. Call with rdnsLock held.
    void record(const std::string& ip, std::optional<std::string> name, jelk::TimePoint now) {
        Answer& answer = rdnsCache[ip];
        if (name || answer.name.empty()) {
            answer.name = name ? std::move(*name) : std::string();
        }
        answer.answeredAt = now;
        changes.fetch_add(1, std::memory_order_release);
    }

    // Forgets every answer. Call with rdnsLock held.
    void forget() {
        rdnsCache.clear();
        changes.fetch_add(1, std::memory_order_release);
    }

    const jelk::Clock clock;
    mutable std::mutex rdnsLock;
    std::unordered_map<std::string, Answer> rdnsCache; // address -> the last look-up's answer
    std::set<std::string> rdnsInFlight;
    // Counts the answers kept and the times all were forgotten: while it stays the same, so does every cached name,
    // and every fact worked out with one holds (read without the lock).
    std::atomic<std::uint64_t> changes{0};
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
