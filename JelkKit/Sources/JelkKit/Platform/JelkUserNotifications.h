#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Bodies and summaries are cut to this many user-perceived characters; an ellipsis marks the cut.
inline constexpr std::size_t maximumTextCharacters = 200;

// The body as it travels: its hidden characters shown as escapes (jelkVisiblePlainText), cut to
// maximumTextCharacters, and "&", "<" and ">" escaped, since servers read bodies as markup.
std::string bodyMarkup(std::string_view body);
// The summary as it travels: the same without markup escapes (servers show summaries as they are).
std::string summaryText(std::string_view title);

// Delivers the request at once, its title and body made safe as above. Returns the server's notification id, or none
// when there is no session bus or no notification server (the request is then dropped, as a refused permission would
// drop it).
std::optional<std::uint32_t> post(const JelkUserNotificationRequest& request);

} // namespace JelkUserNotifications
