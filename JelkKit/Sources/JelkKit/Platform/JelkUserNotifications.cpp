/*
 * Prepares the title and body of a request as display text and sends them in one blocking Notify
 * call over a user-bus connection opened just for that call. The body takes the same path as the
 * title and is then escaped as markup. A failure at any step of the bus work gives an empty
 * result.
 */
#include "JelkKit/Platform/JelkUserNotifications.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <systemd/sd-bus.h>
#include <vector>

namespace JelkUserNotifications {

std::string summaryText(std::string_view title) {
    std::string shown = jelkVisiblePlainText(title);
    const std::vector<std::size_t> boundaries = jelkCharacterBoundaries(shown);
    // If the boundaries include both ends of the text, 201 characters give 202 entries, which
    // exceeds 201: the text is cut after 199 characters and the ellipsis becomes the 200th.
    // Exactly 200 characters stay whole.
    if (boundaries.size() > maximumTextCharacters + 1) {
        shown.resize(boundaries[maximumTextCharacters - 1]);
        shown += "…";
    }
    return shown;
}

// Escapes after the cut, so the cut cannot split an entity and the escapes do not count towards
// the limit.
std::string bodyMarkup(std::string_view body) {
    const std::string shown = summaryText(body);
    std::string markup;
    markup.reserve(shown.size());
    for (const char c : shown) {
        switch (c) {
        case '&':
            markup += "&amp;";
            break;
        case '<':
            markup += "&lt;";
            break;
        case '>':
            markup += "&gt;";
            break;
        default:
            markup += c;
        }
    }
    return markup;
}

std::optional<std::uint32_t> post(const JelkUserNotificationRequest& request) {
    const std::string summary = summaryText(request.title);
    const std::string body = bodyMarkup(request.body);
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return std::nullopt;
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::optional<std::uint32_t> id;
    // Notify(app_name s, replaces_id u, app_icon s, summary s, body s, actions as, hints a{sv}, expire_timeout i).
    bool built =
        sd_bus_message_new_method_call(bus, &call, serviceName, objectPath, interfaceName, "Notify") >= 0 &&
        sd_bus_message_append(call, "susss", request.appName.c_str(), 0u, "", summary.c_str(), body.c_str()) >= 0 &&
        sd_bus_message_append(call, "as", 0) >= 0 &&
        sd_bus_message_append(call, "a{sv}", 1, requestIdentifierHint, "s", request.identifier.c_str()) >= 0 &&
        sd_bus_message_append(call, "i", -1) >= 0;
    // The timeout is in microseconds, so the wait for the answer ends after 5 seconds. A message
    // that was only partly built is not sent.
    if (built && sd_bus_call(bus, call, 5'000'000, &error, &reply) >= 0) {
        std::uint32_t value = 0;
        if (sd_bus_message_read(reply, "u", &value) >= 0) {
            id = value;
        }
    }
    // Reached on success and failure alike once the bus is open; the unref calls accept the
    // pointers that are still null.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return id;
}

} // namespace JelkUserNotifications
