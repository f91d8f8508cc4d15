/*
 * Carries named notifications over the user's D-Bus session bus and hands them to registered
 * handlers. The first observer opens the connection, installs one signal match and starts a
 * listening thread; later observers share all three. That thread collects arrivals under
 * busMutex_, looks up their handlers under observersMutex_ and calls them with neither lock held.
 * Posting uses a short-lived connection of its own and touches no member state.
 */
#include "JelkKit/Platform/JelkDistributedNotifications.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

struct JelkDistributedNotificationsAccess {
    // Called inside sd_bus_process, with busMutex_ held: only records the name; delivery happens after.
    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<JelkDistributedNotificationCenter*>(userdata);
        const char* name = nullptr;
        // A signal that does not begin with a string is skipped; returning 0 instead of an error
        // lets sd-bus carry on as usual.
        if (sd_bus_message_read(message, "s", &name) < 0 || name == nullptr) {
            return 0;
        }
        // The strings read belong to the message, so the Arrival copies them to outlive this
        // callback.
        JelkDistributedNotificationCenter::Arrival arrival{name, std::nullopt};
        const char* object = nullptr;
        // Peeking first tells a one-argument signal, whose object stays empty, from one whose
        // second argument can be read.
        if (sd_bus_message_peek_type(message, nullptr, nullptr) > 0 && sd_bus_message_read(message, "s", &object) > 0 &&
            object != nullptr) {
            arrival.object = object;
        }
        self->arrived_.push_back(std::move(arrival));
        return 0;
    }
};

JelkDistributedNotificationCenter& JelkDistributedNotificationCenter::shared() {
    // Never destroyed: observers may be removed from other static destructors.
    static auto* center = new JelkDistributedNotificationCenter();
    return *center;
}

JelkDistributedNotificationCenter::~JelkDistributedNotificationCenter() {
    // The flag is set before the wake-up is written, so the thread finds it when poll returns.
    // Slot and bus are released after the join because run() still uses the bus until then.
    stopping_ = true;
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

bool JelkDistributedNotificationCenter::post(const std::string& name, const std::optional<std::string>& object) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    const int result =
        object ? sd_bus_emit_signal(bus, objectPath, interfaceName, memberName, "ss", name.c_str(), object->c_str())
               : sd_bus_emit_signal(bus, objectPath, interfaceName, memberName, "s", name.c_str());
    // The emit may only queue the signal, so the connection is flushed before it is closed.
    sd_bus_flush(bus);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

// The caller holds busMutex_. Members are assigned once both connection and match exist, so a
// failure leaves bus_ null and the next observer tries again. The thread starts last because run()
// needs bus_ and wakeFd_.
bool JelkDistributedNotificationCenter::connectLocked() {
    if (bus_ != nullptr) {
        return true;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, nullptr, objectPath, interfaceName, memberName,
                            &JelkDistributedNotificationsAccess::onSignal, this) < 0) {
        sd_bus_flush_close_unref(bus);
        return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bus_ = bus;
    slot_ = slot;
    thread_ = std::thread([this] { run(); });
    return true;
}

void JelkDistributedNotificationCenter::run() {
    while (!stopping_) {
        std::vector<Arrival> arrived;
        int fd = -1;
        short events = 0;
        std::uint64_t timeoutUsec = UINT64_MAX;
        {
            std::lock_guard lock(busMutex_);
            int processed = 0;
            // One call handles at most one message, so it is repeated until nothing is left to do.
            do {
                processed = sd_bus_process(bus_, nullptr);
            } while (processed > 0);
            if (processed < 0) {
                return; // the bus went away; observers get nothing more
            }
            // Taking the whole batch here lets delivery run without busMutex_, so a handler may
            // itself add or remove observers without a deadlock.
            arrived.swap(arrived_);
            fd = sd_bus_get_fd(bus_);
            events = static_cast<short>(sd_bus_get_events(bus_));
            sd_bus_get_timeout(bus_, &timeoutUsec);
        }
        for (const auto& arrival : arrived) {
            // Shared pointers keep a handler alive while it runs even if it is erased meanwhile; a
            // handler collected here can still be called after removeObserver has returned.
            std::vector<std::shared_ptr<ObjectHandler>> handlers;
            {
                std::lock_guard lock(observersMutex_);
                for (const auto& [token, observer] : observers_) {
                    if (observer.name == arrival.name) {
                        handlers.push_back(observer.handler);
                    }
                }
            }
            for (const auto& handler : handlers) {
                (*handler)(arrival.object);
            }
        }
        // Handlers may have taken long, so the bus is drained again before sleeping on values read
        // earlier.
        if (!arrived.empty()) {
            continue;
        }
        pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
        int timeoutMs = -1;
        if (timeoutUsec != UINT64_MAX) {
            timeoutMs = 1000; // sd-bus wants a wake-up for its own timers; a coarse one is enough here
        }
        ::poll(fds, 2, timeoutMs);
        if (fds[1].revents & POLLIN) {
            // Reading resets the eventfd's counter; otherwise poll would return at once on every
            // later pass.
            std::uint64_t value = 0;
            [[maybe_unused]] auto readBytes = ::read(wakeFd_, &value, sizeof value);
        }
    }
}

JelkDistributedNotificationCenter::Token JelkDistributedNotificationCenter::addObserver(const std::string& name,
                                                                                        Handler handler) {
    // The wrapper ignores the object, so both kinds of observer share one map and one delivery
    // path.
    return addObjectObserver(name, [handler = std::move(handler)](const std::optional<std::string>&) { handler(); });
}

JelkDistributedNotificationCenter::Token JelkDistributedNotificationCenter::addObjectObserver(const std::string& name,
                                                                                              ObjectHandler handler) {
    {
        std::lock_guard lock(busMutex_);
        if (!connectLocked()) {
            return 0;
        }
    }
    std::lock_guard lock(observersMutex_);
    // Tokens count up from 1, which leaves 0 free to mean that nothing is observed.
    const Token token = nextToken_++;
    observers_[token] = {name, std::make_shared<ObjectHandler>(std::move(handler))};
    return token;
}

void JelkDistributedNotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(observersMutex_);
    // Erasing an unknown token does nothing, so passing 0 is harmless. The connection and thread
    // stay up after the last observer leaves.
    observers_.erase(token);
}
