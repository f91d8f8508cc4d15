#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Desktop notifications for the user: org.freedesktop.Notifications on the session bus (the desktop's
// notification server shows them).
//
// A request carries its own identifier; the freedesktop interface has none of its own, so it travels as the hint
// "x-quillmoss-request-id" (servers ignore hints they do not know). No sound, no actions, the server's default
// timeout.
//
// Owner: any caller; stateless. post() blocks its thread for one method call on the bus (the server's answer), so
// callers on a user-interface thread hand it to a worker. Safe from any thread.
struct JelkUserNotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    // The application name the server shows beside the notification.
    std::string appName;
    bool operator==(const JelkUserNotificationRequest&) const = default;
};

namespace JelkUserNotifications {

inline constexpr const char* serviceName = "org.freedesktop.Notifications";
inline constexpr const char* objectPath = "/org/freedesktop/Notifications";
inline constexpr const char* interfaceName = "org.freedesktop.Notifications";
inline constexpr const char* requestIdentifierHint = "x-quillmoss-request-id";

// Delivers the request at once. Returns the server's notification id, or none when there is no session bus or no
// notification server (the request is then dropped, as a refused permission would drop it).
std::optional<std::uint32_t> post(const JelkUserNotificationRequest& request);

} // namespace JelkUserNotifications
