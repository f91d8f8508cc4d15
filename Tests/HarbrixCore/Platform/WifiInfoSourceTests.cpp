#include "HarbrixCore/Platform/WifiInfoSource.h"
#include "TestSupport/PrivateBus.h"
#include "TestSupport/TemporaryHome.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// A stand-in for NetworkManager on a bus: one wired device, one Wi-Fi device and its access point, with
// the properties the Wi-Fi source reads, typed as NetworkManager types them.
class FakeNetworkManager {
public:
    // Guards the three fields below, which the test writes while the bus thread reads them in the
    // property getters.
    std::mutex mutex;
    std::uint32_t metered = 0;
    // The path "/" stands for no access point.
    std::string activeAccessPoint = "/";
    // Raw bytes as sent on the bus; they need not be valid UTF-8.
    std::string ssid;

    FakeNetworkManager() = default;
    // The bus tables and the thread hold this object's address, so it must not be copied.
    FakeNetworkManager(const FakeNetworkManager&) = delete;
    FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;

    // The thread uses the connection until it ends, so it is joined before the connection is
    // closed. It sees the flag within about 50 ms, the longest it waits on the bus. Without a
    // successful publish there is no thread to join.
    ~FakeNetworkManager() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        sd_bus_flush_close_unref(bus_);
    }

    // Registers the objects first, claims the name next and starts the thread last. Whoever sees
    // the name appear therefore finds the objects in place, and once the thread runs only it uses
    // the connection until the destructor has joined it.
    bool publish(const TestSupport::PrivateBus& daemon) {
        bus_ = daemon.connect();
        if (bus_ == nullptr)
            return false;
        // The tables are static because sd-bus keeps pointing at them after registration. Their
        // offsets are 0, so each getter receives the object pointer unchanged as its userdata.
        static const sd_bus_vtable managerTable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Metered", "u", getMetered, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("Devices", "ao", getDevices, 0, 0),
            SD_BUS_VTABLE_END,
        };
        // Serves both devices; the getter tells them apart by object path.
        static const sd_bus_vtable deviceTable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("DeviceType", "u", getDeviceType, 0, 0),
            SD_BUS_VTABLE_END,
        };
        static const sd_bus_vtable wirelessTable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("ActiveAccessPoint", "o", getActiveAccessPoint, 0, 0),
            SD_BUS_VTABLE_END,
        };
        // Both properties carry the emits-change flag, without which sd-bus refuses to announce
        // them.
        static const sd_bus_vtable accessPointTable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Ssid", "ay", getSsid, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_PROPERTY("Strength", "y", getStrength, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_VTABLE_END,
        };
        const char* manager = "org.freedesktop.NetworkManager";
        const char* device = "org.freedesktop.NetworkManager.Device";
        // sd-bus calls return a negative number on failure, and the chain stops at the first one.
        const bool ok =
            sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/NetworkManager", manager, managerTable, this) >=
                0 &&
            sd_bus_add_object_vtable(bus_, nullptr, wiredPath, device, deviceTable, this) >= 0 &&
            sd_bus_add_object_vtable(bus_, nullptr, wifiPath, device, deviceTable, this) >= 0 &&
            sd_bus_add_object_vtable(bus_, nullptr, wifiPath, "org.freedesktop.NetworkManager.Device.Wireless",
                                     wirelessTable, this) >= 0 &&
            sd_bus_add_object_vtable(bus_, nullptr, accessPointPath, "org.freedesktop.NetworkManager.AccessPoint",
                                     accessPointTable, this) >= 0 &&
            sd_bus_request_name(bus_, manager, 0) >= 0;
        if (!ok)
            return false;
        thread_ = std::thread([this] {
            while (!stop_) {
                {
                    // Held only while signals are sent, not during the wait below, so a caller of
                    // announce is not kept waiting for an idle bus.
                    std::lock_guard lock(pendingMutex_);
                    for (const auto& [path, interface, property] : pending_) {
                        // sd-bus calls the property's getter to put the current value in the
                        // signal, so the field mutex is taken here while the pending one is held.
                        // The null ends the list of property names.
                        sd_bus_emit_properties_changed(bus_, path, interface, property, nullptr);
                    }
                    pending_.clear();
                }
                // A positive result means something was handled and more may be queued, so the
                // loop goes round without waiting. A negative one ends the thread.
                const int processed = sd_bus_process(bus_, nullptr);
                if (processed < 0)
                    return;
                // The limit is in microseconds: 50 ms, which also bounds how long a queued
                // announcement sits on an idle bus.
                if (processed == 0)
                    sd_bus_wait(bus_, 50'000);
            }
        });
        return true;
    }

    // Announces a property change, as NetworkManager does, from the stand-in's own thread.
    void announce(const char* path, const char* interface, const char* property) {
        // Do not call this while holding the field mutex: the bus thread takes the two in the
        // opposite order, and both sides could block for good.
        std::lock_guard lock(pendingMutex_);
        // Only the pointers are stored, so the strings must outlive the sending; the tests pass
        // literals and the path constants.
        pending_.push_back({path, interface, property});
    }

    static constexpr const char* wiredPath = "/org/freedesktop/NetworkManager/Devices/1";
    static constexpr const char* wifiPath = "/org/freedesktop/NetworkManager/Devices/2";
    static constexpr const char* accessPointPath = "/org/freedesktop/NetworkManager/AccessPoint/7";

private:
    static FakeNetworkManager& self(void* userdata) { return *static_cast<FakeNetworkManager*>(userdata); }

    static int getMetered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*) {
        std::lock_guard lock(self(userdata).mutex);
        return sd_bus_message_append(reply, "u", self(userdata).metered);
    }
    static int getDevices(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        // An array is appended as its count followed by that many elements. The wired device comes
        // first, so the source cannot simply take the first one listed.
        return sd_bus_message_append(reply, "ao", 2, wiredPath, wifiPath);
    }
    static int getDeviceType(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void*,
                             sd_bus_error*) {
        // NetworkManager numbers device types 1 for Ethernet and 2 for Wi-Fi.
        return sd_bus_message_append(reply, "u", std::string(path) == wifiPath ? 2u : 1u);
    }
    static int getActiveAccessPoint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                    void* userdata, sd_bus_error*) {
        std::lock_guard lock(self(userdata).mutex);
        return sd_bus_message_append(reply, "o", self(userdata).activeAccessPoint.c_str());
    }
    static int getSsid(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
        std::lock_guard lock(self(userdata).mutex);
        const std::string& ssid = self(userdata).ssid;
        // Sent as a byte array because a D-Bus string must be valid UTF-8, which a network name
        // need not be.
        return sd_bus_message_append_array(reply, 'y', ssid.data(), ssid.size());
    }

    static int getStrength(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                           sd_bus_error*) {
        return sd_bus_message_append(reply, "y", std::uint8_t{70});
    }

    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
    std::mutex pendingMutex_;
    std::vector<std::tuple<const char*, const char*, const char*>> pending_;
};

// The callback keeps a reference to the daemon, so the daemon must outlive the source.
std::unique_ptr<WifiInfoSource> sourceOn(const TestSupport::PrivateBus& daemon) {
    return makeNetworkManagerWifiInfoSource([&daemon]() -> void* { return daemon.connect(); });
}

} // namespace

TEST(NetworkManagerWifiInfoSource, ReadsNameAndMeteredFlag) {
    const TestSupport::PrivateBus daemon;
    if (!daemon.running())
        GTEST_SKIP() << "needs dbus-daemon to run a private bus";
    const auto source = sourceOn(daemon);
    // Nobody answers for NetworkManager yet: no network, not metered.
    EXPECT_EQ(source->currentStatus(), WifiStatus{});

    FakeNetworkManager manager;
    ASSERT_TRUE(manager.publish(daemon)) << "could not publish the stand-in on the bus";

    struct Case {
        const char* name;
        std::uint32_t metered;
        const char* accessPoint;
        std::string ssid;
        WifiStatus expected;
    };
    // Metered values 1 and 3 count as metered; 2, 4 and the unknown 0 do not. The unassociated
    // case still sets a name, so its empty result must come from the path "/". In the raw case the
    // lone byte E9 is not valid UTF-8 and becomes the replacement character, EF BF BD.
    const Case cases[] = {
        {"associated, metered", 1, FakeNetworkManager::accessPointPath, "Kafe Çınar", {"Kafe Çınar", true}},
        {"guessed metered", 3, FakeNetworkManager::accessPointPath, "Home", {"Home", true}},
        {"not metered", 2, FakeNetworkManager::accessPointPath, "Home", {"Home", false}},
        {"guessed not metered", 4, FakeNetworkManager::accessPointPath, "Home", {"Home", false}},
        {"not associated", 0, "/", "Home", {std::nullopt, false}},
        {"raw name bytes",
         0,
         FakeNetworkManager::accessPointPath,
         std::string("Caf\xE9", 4),
         {"Caf\xEF\xBF\xBD", false}},
        {"hidden network without a name", 0, FakeNetworkManager::accessPointPath, "", {std::nullopt, false}},
    };
    // One source serves all cases, so a value wrongly kept from an earlier query would show:
    // "Home" goes from metered to not metered between the second and third.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Released before the query below, whose answers need this mutex in the getters.
            std::lock_guard lock(manager.mutex);
            manager.metered = c.metered;
            manager.activeAccessPoint = c.accessPoint;
            manager.ssid = c.ssid;
        }
        EXPECT_EQ(source->currentStatus(), c.expected);
    }
}

namespace {

// Waits until the source's descriptor has news, then lets the source handle it; false when nothing came in time.
bool announcedChange(WifiInfoSource& source, std::chrono::milliseconds within = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked for afresh each round, so a change in the descriptor or its events is followed.
        const WifiChangeWatch watch = source.changeWatch();
        if (watch.descriptor < 0)
            return false;
        pollfd fd{watch.descriptor, watch.events, 0};
        // Short polls let the deadline be checked about every 100 ms. Traffic that the source does
        // not count as news just leads to another round.
        if (::poll(&fd, 1, 100) > 0 && source.processChanges())
            return true;
    }
    return false;
}

} // namespace

TEST(NetworkManagerWifiInfoSource, AnnouncesChangesThatMatter) {
    const TestSupport::PrivateBus daemon;
    if (!daemon.running())
        GTEST_SKIP() << "needs dbus-daemon to run a private bus";
    const auto source = sourceOn(daemon);
    EXPECT_EQ(source->changeWatch().descriptor, -1) << "nothing to watch before the bus is open";
    // Called for its side effect of opening the bus, which gives the source a descriptor to watch.
    source->currentStatus();
    ASSERT_GE(source->changeWatch().descriptor, 0);
    while (source->processChanges()) {
    }

    // NetworkManager appearing on the bus is news.
    FakeNetworkManager manager;
    ASSERT_TRUE(manager.publish(daemon));
    EXPECT_TRUE(announcedChange(*source)) << "NetworkManager starting not announced";
    EXPECT_EQ(source->currentStatus(), (WifiStatus{std::nullopt, false}));

    // The signal strength changes all the time and is not news; the metered flag and the network name are.
    manager.announce(FakeNetworkManager::accessPointPath, "org.freedesktop.NetworkManager.AccessPoint", "Strength");
    // Silence can only be shown by waiting, so a passing run spends the whole 500 ms here.
    EXPECT_FALSE(announcedChange(*source, std::chrono::milliseconds(500))) << "a strength change counted as news";
    {
        std::lock_guard lock(manager.mutex);
        manager.metered = 1;
    }
    manager.announce("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "Metered");
    EXPECT_TRUE(announcedChange(*source)) << "metered change not announced";
    EXPECT_TRUE(source->currentStatus().isMetered);
    // The name itself was not changed: the announcement alone has to count as news.
    manager.announce(FakeNetworkManager::accessPointPath, "org.freedesktop.NetworkManager.AccessPoint", "Ssid");
    EXPECT_TRUE(announcedChange(*source)) << "network name change not announced";
}

TEST(NetworkManagerWifiInfoSource, NoBusMeansNoNetwork) {
    const auto source = makeNetworkManagerWifiInfoSource([]() -> void* { return nullptr; });
    EXPECT_EQ(source->currentStatus(), WifiStatus{});
    // Asked twice, so that a failed connection is also shown to leave the source usable.
    EXPECT_EQ(source->currentStatus(), WifiStatus{});
}
