/*
 * Shows a path in the desktop's file manager through a D-Bus call and falls back to running
 * xdg-open on a folder. The path is first turned into a percent-encoded URI, and the caller learns
 * which way worked. Each request opens and closes its own bus connection, so no state is kept
 * between calls.
 */
#include "JelkKit/Platform/JelkFileManagerReveal.h"

#include "JelkKit/Platform/JelkBinaryLocator.h"
#include "JelkKit/Platform/JelkProcessRunner.h"

#include <systemd/sd-bus.h>

namespace JelkFileManagerReveal {

namespace {

// Five seconds, the longest a silent file manager can hold up the fallback to xdg-open.
constexpr std::uint64_t busTimeoutMicroseconds = 5'000'000;

bool showOnBus(const std::string& method, const std::string& uri) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    sd_bus_set_method_call_timeout(bus, busTimeoutMicroseconds);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // "ass" is an array of strings followed by a string: the 1 is the array's length, then comes
    // its single URI, then the startup id.
    const int result =
        sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", method.c_str(), &error, &reply, "ass", 1, uri.c_str(), "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

} // namespace

std::string fileURI(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result = "file://";
    // Encoding works byte by byte, so "é" (C3 A9 in UTF-8) becomes "%C3%A9". The unsigned type
    // keeps bytes above 0x7F from giving a negative index into hex.
    for (const unsigned char byte : std::filesystem::absolute(path).string()) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                           byte == '/';
        if (plain) {
            result.push_back(static_cast<char>(byte));
        } else {
            result.push_back('%');
            result.push_back(hex[byte >> 4]);
            result.push_back(hex[byte & 0x0F]);
        }
    }
    return result;
}

Route reveal(const std::filesystem::path& item, JelkProcessRunning& runner) {
    std::error_code ignored;
    // With the error code overload an item that cannot be examined counts as a file instead of
    // throwing.
    const bool isFolder = std::filesystem::is_directory(item, ignored);
    if (showOnBus(isFolder ? "ShowFolders" : "ShowItems", fileURI(item))) {
        return Route::fileManagerBus;
    }
    const auto xdgOpen = JelkBinaryLocator::locate("xdg-open");
    if (!xdgOpen) {
        return Route::none;
    }
    const std::filesystem::path folder = isFolder ? item : item.parent_path();
    // A runner that throws is reported like a program that exits with an error.
    try {
        const auto result = runner.run({.executable = *xdgOpen, .arguments = {folder.string()}});
        return result.exitCode == 0 ? Route::xdgOpen : Route::none;
    } catch (const std::exception&) {
        return Route::none;
    }
}

} // namespace JelkFileManagerReveal
