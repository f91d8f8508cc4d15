/*
 * Reads the name of the connected Wi-Fi network and whether the connection is metered from
 * NetworkManager over D-Bus, and notes when either may have changed. currentStatus opens the bus
 * when there is none, registers the signal matches and reads the properties with blocking calls.
 * The caller polls the descriptor from changeWatch and then calls processChanges, which dispatches
 * queued signals to the two static handlers; these only set changed_. Since only currentStatus
 * opens a bus, it has to run before there is anything to watch, and again after a lost connection.
 */
#include "HarbrixCore/Platform/WifiInfoSource.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <cstdint>
#include <string_view>
#include <systemd/sd-bus.h>
#include <vector>

namespace {

constexpr const char* networkManager = "org.freedesktop.NetworkManager";
constexpr const char* networkManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* deviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* wirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* accessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr std::uint32_t deviceTypeWifi = 2;
// NMMetered: unknown 0, yes 1, no 2, guess-yes 3, guess-no 4.
constexpr std::uint32_t meteredYes = 1;
constexpr std::uint32_t meteredGuessYes = 3;
// The limit holds for each call, not for a whole status: one connected Wi-Fi device takes six
// calls (owner, Metered, Devices, DeviceType, ActiveAccessPoint, Ssid), so a slow bus can block
// currentStatus for about six seconds.
constexpr std::uint64_t callTimeoutMicroseconds = 1'000'000;

// Owns one reference to a message. Copying is deleted because two copies would drop the same
// reference twice; a null message is fine to unref, so a failed call needs no special case.
struct MessageRef {
    sd_bus_message* message = nullptr;
    MessageRef() = default;
    MessageRef(const MessageRef&) = delete;
    MessageRef& operator=(const MessageRef&) = delete;
    ~MessageRef() { sd_bus_message_unref(message); }
};

struct ErrorRef {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ErrorRef() = default;
    ErrorRef(const ErrorRef&) = delete;
    ErrorRef& operator=(const ErrorRef&) = delete;
    ~ErrorRef() { sd_bus_error_free(&error); }
};

// Reads one property; on success `reply` is positioned inside the property's value.
bool getProperty(sd_bus* bus, const char* path, const char* interface, const char* member, const char* type,
                 MessageRef& reply) {
    // The error's text is dropped here: callers learn only that the read failed, be it a missing
    // object, a timeout or a value of another type than `type`.
    ErrorRef error;
    return sd_bus_get_property(bus, networkManager, path, interface, member, &error.error, &reply.message, type) >= 0;
}

std::optional<std::uint32_t> readUInt32(sd_bus* bus, const char* path, const char* interface, const char* member) {
    MessageRef reply;
    if (!getProperty(bus, path, interface, member, "u", reply))
        return std::nullopt;
    std::uint32_t value = 0;
    if (sd_bus_message_read(reply.message, "u", &value) < 0)
        return std::nullopt;
    return value;
}

std::optional<std::string> readObjectPath(sd_bus* bus, const char* path, const char* interface, const char* member) {
    MessageRef reply;
    if (!getProperty(bus, path, interface, member, "o", reply))
        return std::nullopt;
    const char* value = nullptr;
    if (sd_bus_message_read(reply.message, "o", &value) < 0 || value == nullptr)
        return std::nullopt;
    // The text belongs to the reply, which is released on return, so it is copied out first.
    return std::string(value);
}

std::vector<std::string> readObjectPaths(sd_bus* bus, const char* path, const char* interface, const char* member) {
    MessageRef reply;
    std::vector<std::string> paths;
    if (!getProperty(bus, path, interface, member, "ao", reply))
        return paths;
    if (sd_bus_message_enter_container(reply.message, 'a', "o") < 0)
        return paths;
    const char* value = nullptr;
    // A read gives 0 at the end of the array and a negative number on failure. Both end the loop,
    // so paths read before a failure are kept.
    while (sd_bus_message_read(reply.message, "o", &value) > 0)
        paths.emplace_back(value);
    return paths;
}

std::optional<std::string> readBytes(sd_bus* bus, const char* path, const char* interface, const char* member) {
    MessageRef reply;
    if (!getProperty(bus, path, interface, member, "ay", reply))
        return std::nullopt;
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read_array(reply.message, 'y', &data, &size) < 0)
        return std::nullopt;
    return std::string(static_cast<const char*>(data), size);
}

// Whether NetworkManager runs: asked first so that no call of ours starts it through bus activation.
bool networkManagerRuns(sd_bus* bus) {
    ErrorRef error;
    MessageRef reply;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error.error, &reply.message, "s", networkManager) < 0) {
        return false;
    }
    // sd-bus stores a D-Bus boolean as an int; a C++ bool here would be written past its end.
    int hasOwner = 0;
    return sd_bus_message_read(reply.message, "b", &hasOwner) >= 0 && hasOwner != 0;
}

// Names are compared without their interface, so "State" of any NetworkManager object counts; the
// cost is one more status read. A changeable property that currentStatus comes to depend on needs
// its name here, or its changes go unreported.
bool isWatchedProperty(std::string_view name) {
    static constexpr std::string_view watched[] = {"Metered", "Devices", "ActiveAccessPoint",
                                                   "Ssid",    "State",   "PrimaryConnection"};
    for (const std::string_view item : watched) {
        if (name == item)
            return true;
    }
    return false;
}

// Whether a PropertiesChanged signal names a property the status depends on. A signal that does not parse counts.
bool propertiesChangedMatters(sd_bus_message* message) {
    // The body is read in its fixed order "sa{sv}as": interface, changed properties with values,
    // then names of properties invalidated without a value. A signal that carries only "Strength"
    // gives false; one with "Ssid" in either list gives true.
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0)
        return true;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
        return true;
    bool matters = false;
    int entered = 0;
    while ((entered = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0)
            return true;
        if (isWatchedProperty(name))
            matters = true;
        // The value must be skipped before the entry can be left, as sd-bus refuses to exit a
        // container that still has unread content.
        if (sd_bus_message_skip(message, "v") < 0 || sd_bus_message_exit_container(message) < 0)
            return true;
    }
    if (entered < 0 || sd_bus_message_exit_container(message) < 0)
        return true;
    if (sd_bus_message_enter_container(message, 'a', "s") < 0)
        return true;
    const char* invalidated = nullptr;
    int read = 0;
    while ((read = sd_bus_message_read(message, "s", &invalidated)) > 0) {
        if (isWatchedProperty(invalidated))
            matters = true;
    }
    return read < 0 || matters;
}

class NetworkManagerWifiInfoSource final : public WifiInfoSource {
public:
    // Copying is deleted below because the bus matches hold `this` as their user data.
    explicit NetworkManagerWifiInfoSource(std::function<void*()> openBus) : openBus_(std::move(openBus)) {}
    ~NetworkManagerWifiInfoSource() override { sd_bus_flush_close_unref(bus_); }
    NetworkManagerWifiInfoSource(const NetworkManagerWifiInfoSource&) = delete;
    NetworkManagerWifiInfoSource& operator=(const NetworkManagerWifiInfoSource&) = delete;

    // Ask again before each poll: the wanted events vary with the state of the connection, and the
    // descriptor changes when the bus is reopened.
    WifiChangeWatch changeWatch() override {
        if (bus_ == nullptr)
            return {};
        const int descriptor = sd_bus_get_fd(bus_);
        const int events = sd_bus_get_events(bus_);
        if (descriptor < 0 || events < 0)
            return {};
        return {descriptor, static_cast<short>(events)};
    }

    bool processChanges() override {
        if (bus_ == nullptr)
            return false;
        // Cleared before dispatching, so the answer covers just the signals handled in this call.
        changed_ = false;
        // Each call does one step of work, so it repeats until nothing is left (0) or the
        // connection fails (negative); the check below catches a closed bus.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        if (sd_bus_is_open(bus_) <= 0) {
            // The bus went away (the bus daemon restarted): drop it; the next status opens a new one.
            closeBus();
            return true;
        }
        return changed_;
    }

    WifiStatus currentStatus() override {
        // closeBus leaves bus_ null, so a dead connection is replaced by the next check within
        // this same call.
        if (bus_ != nullptr && sd_bus_is_open(bus_) <= 0)
            closeBus();
        if (bus_ == nullptr && !openBus())
            return {};

        WifiStatus status;
        if (!networkManagerRuns(bus_))
            return status;
        const auto metered = readUInt32(bus_, networkManagerPath, networkManager, "Metered");
        // An unreadable value counts as not metered: 1 and 3 give true; 0, 2, 4 and none give
        // false. This is kept even when no Wi-Fi network is found below.
        status.isMetered = metered && (*metered == meteredYes || *metered == meteredGuessYes);

        // The first Wi-Fi device that is associated with an access point is the default Wi-Fi interface.
        for (const std::string& device : readObjectPaths(bus_, networkManagerPath, networkManager, "Devices")) {
            // An empty optional differs from every number, so a device whose type cannot be read
            // is skipped too.
            if (readUInt32(bus_, device.c_str(), deviceInterface, "DeviceType") != deviceTypeWifi)
                continue;
            const auto accessPoint = readObjectPath(bus_, device.c_str(), wirelessInterface, "ActiveAccessPoint");
            // NetworkManager gives the path "/" for "no object", here a device without an access
            // point.
            if (!accessPoint || *accessPoint == "/")
                continue;
            const auto ssid = readBytes(bus_, accessPoint->c_str(), accessPointInterface, "Ssid");
            if (!ssid || ssid->empty())
                continue;
            status.networkName = wifiNetworkNameFromBytes(*ssid);
            break;
        }
        return status;
    }

private:
    // Takes ownership of the bus that openBus_ returns; closeBus or the destructor closes it. The
    // matches live and die with their bus, so each new one gets them afresh.
    bool openBus() {
        bus_ = static_cast<sd_bus*>(openBus_());
        if (bus_ == nullptr)
            return false;
        sd_bus_set_method_call_timeout(bus_, callTimeoutMicroseconds);
        // Property changes of any NetworkManager object, and NetworkManager coming and going. Filtered by path
        // rather than by sender: the signals carry NetworkManager's unique name, not its well-known one.
        sd_bus_add_match(bus_, nullptr,
                         "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                         "path_namespace='/org/freedesktop/NetworkManager'",
                         onPropertiesChanged, this);
        // Here the sender can be named, since the bus daemon itself sends this signal.
        sd_bus_add_match(bus_, nullptr,
                         "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                         "member='NameOwnerChanged',arg0='org.freedesktop.NetworkManager'",
                         onOwnerChanged, this);
        return true;
    }

    void closeBus() {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

    static int onPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        if (propertiesChangedMatters(message))
            static_cast<NetworkManagerWifiInfoSource*>(userdata)->changed_ = true;
        // Returning 0 lets other handlers of the same message run as well.
        return 0;
    }

    // The owners are not looked at: a start and a stop both alter what networkManagerRuns answers.
    static int onOwnerChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
        static_cast<NetworkManagerWifiInfoSource*>(userdata)->changed_ = true;
        return 0;
    }

    std::function<void*()> openBus_;
    sd_bus* bus_ = nullptr;
    bool changed_ = false;
};

} // namespace

std::unique_ptr<WifiInfoSource> makeNetworkManagerWifiInfoSource() {
    // The return type is spelled out because the two returns, nullptr and sd_bus*, would otherwise
    // deduce different types.
    return makeNetworkManagerWifiInfoSource([]() -> void* {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0)
            return nullptr;
        return bus;
    });
}

std::unique_ptr<WifiInfoSource> makeNetworkManagerWifiInfoSource(std::function<void*()> openBus) {
    return std::make_unique<NetworkManagerWifiInfoSource>(std::move(openBus));
}

// An SSID is plain bytes with no promised encoding, so it may not be valid UTF-8.
std::string wifiNetworkNameFromBytes(const std::string& bytes) {
    return jelkReplacingInvalidUTF8(bytes);
}
