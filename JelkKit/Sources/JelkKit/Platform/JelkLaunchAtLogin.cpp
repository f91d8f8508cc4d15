/*
 * Writes, reads and removes an XDG autostart entry, and answers permission queries with fixed
 * values. The application stores its identity once at start-up; the overloads without an id take
 * it from there and pass it to the ones that name the application. The entry file is the only
 * record of the switch, so a change made by another program shows at the next query.
 */
#include "JelkKit/Platform/JelkLaunchAtLogin.h"

#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkPaths.h"

#include <array>
#include <mutex>
#include <sstream>
#include <system_error>

namespace {

struct Identity {
    std::string applicationID;
    std::string displayName;
};

// Built on first use. Callers hold identityMutex for as long as they use the reference.
Identity& identity() {
    static Identity value;
    return value;
}
std::mutex identityMutex;

// Values of the desktop entry format: backslashes, line breaks and tabs are escaped.
std::string escapedValue(std::string_view text) {
    // A raw line break would end the line and let the rest of a name be read as a key of its own.
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// An Exec argument: in double quotes, with '"', '`', '$' and '\\' escaped by a backslash and '%' doubled; the
// whole value then escaped as any other value.
std::string quotedExecArgument(const std::string& text) {
    // Two layers of escaping apply in this order: "a$b" first becomes "a\$b" inside the quotes,
    // and escapedValue then doubles the backslash to give "a\\$b". A reader undoes them in
    // reverse. The percent sign is doubled because a single one starts a field code.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        } else if (c == '%') {
            out += '%';
        }
        out += c;
    }
    return escapedValue(out + "\"");
}

bool lineSays(const std::string& contents, std::string_view key, std::string_view value) {
    std::istringstream lines(contents);
    std::string line;
    while (std::getline(lines, line)) {
        // The character right after the key must be '=', so "Hidden" does not match a longer key
        // or one with a locale suffix.
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=' &&
            line.substr(key.size() + 1) == value) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace JelkLaunchAtLogin {

std::filesystem::path entryPath(const std::string& applicationID) {
    return JelkPaths::configHome() / "autostart" / (applicationID + ".desktop");
}

bool isEnabled(const std::string& applicationID) {
    if (applicationID.empty()) {
        return false;
    }
    const std::optional<std::string> contents = JelkFileIO::readFile(entryPath(applicationID));
    // An entry without readable contents counts as switched off.
    if (!contents) {
        return false;
    }
    return !lineSays(*contents, "Hidden", "true") && !lineSays(*contents, "X-GNOME-Autostart-enabled", "false");
}

bool setEnabled(bool enabled, const std::string& applicationID, const std::string& displayName,
                const std::filesystem::path& executable) {
    // The id becomes a file name, and a slash would move the path out of the autostart folder, for
    // removal as much as for writing.
    if (applicationID.empty() || applicationID.find('/') != std::string::npos) {
        return false;
    }
    const std::filesystem::path path = entryPath(applicationID);
    if (!enabled) {
        std::error_code error;
        // Removing a file that does not exist sets no error, so switching off twice succeeds.
        std::filesystem::remove(path, error);
        return !error;
    }
    // The overload for the running application passes an empty path when it could not find its own
    // executable.
    if (executable.empty()) {
        return false;
    }
    // The whole entry is written anew, so an earlier Hidden=true does not survive switching on.
    // NoDisplay keeps the entry out of application menus.
    const std::string contents = "[Desktop Entry]\nType=Application\nName=" + escapedValue(displayName) +
                                 "\nExec=" + quotedExecArgument(executable.string()) +
                                 "\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
    // Both file helpers give a value that tests true on failure, hence the inverted results.
    if (JelkFileIO::createDirectories(path.parent_path())) {
        return false;
    }
    return !JelkFileIO::writeAtomically(path, contents);
}

void configure(std::string applicationID, std::string displayName) {
    std::lock_guard guard(identityMutex);
    identity() = {std::move(applicationID), std::move(displayName)};
}

bool isEnabled() {
    std::lock_guard guard(identityMutex);
    // The id is a reference into the shared identity, so the lock stays held until the entry has
    // been read.
    return isEnabled(identity().applicationID);
}

bool setEnabled(bool enabled) {
    // A copy is taken so that no lock is held during file work. Without an earlier configure() the
    // id is empty and the other overload refuses it.
    Identity current;
    {
        std::lock_guard guard(identityMutex);
        current = identity();
    }
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return setEnabled(enabled, current.applicationID, current.displayName,
                      error ? std::filesystem::path() : executable);
}

} // namespace JelkLaunchAtLogin

namespace {
// The lookup by text and the list handed out both use this array, so a new kind has to be added
// here as well as in rawValue.
constexpr std::array<JelkSystemPermissionKind, 3> permissionKinds{JelkSystemPermissionKind::accessibility,
                                                                  JelkSystemPermissionKind::screenRecording,
                                                                  JelkSystemPermissionKind::systemAudio};
}

std::string rawValue(JelkSystemPermissionKind kind) {
    switch (kind) {
    case JelkSystemPermissionKind::accessibility:
        return "accessibility";
    case JelkSystemPermissionKind::screenRecording:
        return "screenRecording";
    case JelkSystemPermissionKind::systemAudio:
        return "systemAudio";
    }
    // The switch has no default, so a compiler can warn about an unhandled kind; this return
    // serves values outside the enum.
    return {};
}

std::optional<JelkSystemPermissionKind> jelkSystemPermissionKind(std::string_view text) {
    for (const JelkSystemPermissionKind kind : permissionKinds) {
        // Comparing with rawValue keeps the two directions in agreement.
        if (rawValue(kind) == text) {
            return kind;
        }
    }
    return std::nullopt;
}

std::span<const JelkSystemPermissionKind> jelkAllSystemPermissionKinds() {
    // The span refers to a constant with static storage, so it stays valid for the life of the
    // program.
    return permissionKinds;
}

std::optional<std::string> settingsURL(JelkSystemPermissionKind) {
    return std::nullopt;
}

namespace JelkPermissionCenter {
bool isAccessibilityGranted(bool) {
    return true;
}
bool isScreenRecordingGranted() {
    return true;
}
void openSystemSettings(JelkSystemPermissionKind kind) {
    (void)settingsURL(kind); // no pane: nothing to open
}
} // namespace JelkPermissionCenter
