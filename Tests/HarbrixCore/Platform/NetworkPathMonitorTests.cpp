/*
 * Runs the path monitor against a fake Wi-Fi client and checks what reaches its handler. A change
 * stores the new status and then signals an eventfd, which the monitor is given to watch; the
 * resulting path goes to a recorder the test waits on. The second test cancels from inside the
 * handler, then tries to start again.
 */
#include "HarbrixCore/Platform/NetworkPathMonitor.h"

#include <condition_variable>
#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A Wi-Fi client driven by the test; it announces each change through an eventfd, as a real one does through its bus.
class AnnouncingWifiSource final : public WifiInfoSource {
public:
    // Non-blocking, so that reading with no change pending fails at once instead of stalling the
    // caller.
    AnnouncingWifiSource() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~AnnouncingWifiSource() override { ::close(descriptor_); }
    AnnouncingWifiSource(const AnnouncingWifiSource&) = delete;
    AnnouncingWifiSource& operator=(const AnnouncingWifiSource&) = delete;

    void change(WifiStatus status) {
        {
            std::lock_guard lock(mutex_);
            status_ = std::move(status);
        }
        // Signalled only after the status is stored, so whoever wakes on the descriptor reads the
        // new one.
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(descriptor_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    WifiStatus currentStatus() override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    WifiChangeWatch changeWatch() override { return {descriptor_, POLLIN}; }
    bool processChanges() override {
        // One read takes the whole counter and resets it: two changes before it give 2 and a
        // single true, and the next read gives false.
        std::uint64_t count = 0;
        return ::read(descriptor_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    }

private:
    int descriptor_;
    std::mutex mutex_;
    WifiStatus status_;
};

class PathRecorder {
public:
    void add(const NetworkPath& path) {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
        changed_.notify_all();
    }
    template <typename Predicate> bool waitFor(Predicate predicate, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // Only the latest path is tested, and with the mutex held, so a predicate must not call
        // back into the recorder.
        return changed_.wait_for(lock, timeout, [&] { return !paths_.empty() && predicate(paths_.back()); });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return paths_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NetworkPath> paths_;
};

} // namespace

// The kernel's state does not change here, only the Wi-Fi client's: its news alone must bring a new path.
TEST(RtnetlinkPathMonitor, DeliversWifiNewsWithoutKernelChanges) {
    auto wifi = std::make_shared<AnnouncingWifiSource>();
    PathRecorder recorder;
    auto monitor = makeRtnetlinkPathMonitor(wifi, "test-netpath");
    monitor->start([&](const NetworkPath& path) { recorder.add(path); });
    ASSERT_TRUE(recorder.waitFor([](auto&) { return true; }, 30s)) << "no path at start";
    EXPECT_EQ(recorder.count(), 1u);

    wifi->change({"Corner Cafe", false});
    EXPECT_TRUE(recorder.waitFor([](auto& p) { return p.wifiNetworkName == "Corner Cafe"; }, 30s));
    // The name stays the same, so the flag alone is the news.
    wifi->change({"Corner Cafe", true});
    EXPECT_TRUE(recorder.waitFor([](auto& p) { return p.isExpensive; }, 30s));
    monitor->cancel();
    monitor->cancel();
}

TEST(RtnetlinkPathMonitor, CancelFromTheHandlerDoesNotWaitForItself) {
    auto wifi = std::make_shared<AnnouncingWifiSource>();
    std::unique_ptr<NetworkPathMonitor> monitor = makeRtnetlinkPathMonitor(wifi, "test-netpath");
    std::mutex mutex;
    std::condition_variable done;
    bool cancelled = false;
    monitor->start([&](const NetworkPath&) {
        monitor->cancel();
        std::lock_guard lock(mutex);
        cancelled = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 30s, [&] { return cancelled; })) << "cancel() from the handler hung";
    // After a timeout the handler may still need this mutex to finish.
    lock.unlock();
    monitor->start([](const NetworkPath&) { ADD_FAILURE() << "a cancelled monitor started again"; });
    // Destroyed by hand because the mutex, condition and flag its handler uses were declared later
    // and would otherwise go first.
    monitor.reset();
}
