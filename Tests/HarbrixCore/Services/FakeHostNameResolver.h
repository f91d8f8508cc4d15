#pragma once

#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Platform/HostNameResolver.h"
#include "JelkKit/Utilities/JelkDate.h"
#include "TestSupport/Waiting.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Test doubles shared by the socket monitor's tests.

// The look-ups' clock, moved by hand: `now` is the monitor's clock, `seconds` what it reads.
struct LookupClock {
    static inline std::atomic<std::int64_t> seconds{1'800'000'000};
    static jelk::TimePoint now() { return jelk::TimePoint(std::chrono::seconds(seconds.load())); }
};

// A resolver that answers from tables and can hold its look-ups until released.
class FakeResolver final : public HostNameResolver {
public:
    std::map<std::string, std::string> reverse;
    std::map<std::string, std::vector<std::string>> forward;

    std::optional<std::string> reverseName(const std::string& address) override {
        std::unique_lock guard(lock_);
        asked_.push_back(address);
        changed_.notify_all();
        changed_.wait(guard, [&] { return !holding_; });
        const auto found = reverse.find(address);
        return found == reverse.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::vector<std::string> forwardAddresses(const std::string& name) override {
        std::lock_guard guard(lock_);
        const auto found = forward.find(name);
        return found == forward.end() ? std::vector<std::string>{} : found->second;
    }

    void hold() {
        std::lock_guard guard(lock_);
        holding_ = true;
    }
    void release() {
        std::lock_guard guard(lock_);
        holding_ = false;
        changed_.notify_all();
    }
    std::vector<std::string> asked() {
        std::lock_guard guard(lock_);
        return asked_;
    }
    bool waitForAsked(std::size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return asked_.size() >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> asked_;
    bool holding_ = false;
};

// Waits for the monitor's look-up threads, not for a clock: the limit only bounds a broken run.
inline bool waitUntil(const std::function<bool()>& done) {
    return TestSupport::waitUntil(done);
}

// Shorthands of the socket monitor's tests.
namespace LiveSocketTest {
constexpr auto tcp = BrixTransportProtocol::tcp;
constexpr auto udp = BrixTransportProtocol::udp;
constexpr auto outbound = BrixRuleDirection::outbound;
constexpr auto inbound = BrixRuleDirection::inbound;
} // namespace LiveSocketTest
