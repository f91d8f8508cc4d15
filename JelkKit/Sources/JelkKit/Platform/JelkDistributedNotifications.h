#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

// Notifications between programs of the same user, carried as signals on the D-Bus session bus. Every
// notification is one signal "Notification" of interface "com.quillmoss.Suite" on the object path
// "/com/quillmoss/Suite" whose first string argument is the notification's name; observers match on that name. A
// notification may carry an object, one text, as a second string argument.
//
// The session bus is per user: only the user's own processes can post, which is the trust boundary of every
// notification. An object is outside text: observers compare it with what they expect and never act on it
// otherwise.
//
// Owner: the process-wide instance. Handlers run on the centre's own listening thread, one at a time, in the order
// the signals arrive; callers that need another thread hand the work over themselves.
class JelkDistributedNotificationCenter {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void()>;
    // Receives the notification's object, or nothing when it was posted without one.
    using ObjectHandler = std::function<void(const std::optional<std::string>& object)>;

    static constexpr const char* objectPath = "/com/quillmoss/Suite";
    static constexpr const char* interfaceName = "com.quillmoss.Suite";
    static constexpr const char* memberName = "Notification";

    static JelkDistributedNotificationCenter& shared();

    JelkDistributedNotificationCenter() = default;
    ~JelkDistributedNotificationCenter();
    JelkDistributedNotificationCenter(const JelkDistributedNotificationCenter&) = delete;
    JelkDistributedNotificationCenter& operator=(const JelkDistributedNotificationCenter&) = delete;

    // Posts `name` (with `object`, when given) at once. Without a session bus the post is dropped silently.
    // Returns whether it was sent.
    static bool post(const std::string& name, const std::optional<std::string>& object = std::nullopt);

    // Starts observing `name`. The subscription is in place on the bus when this returns, so a post made after it
    // is delivered. Returns 0 when there is no session bus (nothing will ever be delivered).
    Token addObserver(const std::string& name, Handler handler);
    // The same, handing each delivery's object to the handler.
    Token addObjectObserver(const std::string& name, ObjectHandler handler);
    void removeObserver(Token token);

private:
    struct Observer {
        std::string name;
        std::shared_ptr<ObjectHandler> handler;
    };
    struct Arrival {
        std::string name;
        std::optional<std::string> object;
    };

    bool connectLocked();
    void run();
    friend struct JelkDistributedNotificationsAccess;

    std::mutex busMutex_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::vector<Arrival> arrived_; // guarded by busMutex_

    std::mutex observersMutex_;
    std::map<Token, Observer> observers_;
    Token nextToken_ = 1;
};
