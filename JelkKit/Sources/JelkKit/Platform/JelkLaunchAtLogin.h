#pragma once

// Starting the application when the user logs in, as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<application id>.desktop), and the privacy permissions the suite's applications ask
// about. This desktop has no such permission switches: every check reports granted and there is no settings pane
// to open.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace JelkLaunchAtLogin {

// The entry's file: <config home>/autostart/<applicationID>.desktop.
std::filesystem::path entryPath(const std::string& applicationID);
// True when the entry exists and is not switched off (Hidden=true or X-GNOME-Autostart-enabled=false).
bool isEnabled(const std::string& applicationID);
// True writes the entry starting `executable`; false removes it. Returns whether that succeeded.
bool setEnabled(bool enabled, const std::string& applicationID, const std::string& displayName,
                const std::filesystem::path& executable);

// The same for the running application (its desktop file name and executable).
bool isEnabled();
bool setEnabled(bool enabled);
// Set once at start-up by the application: its desktop file name (e.g. "com.quillmoss.Harbrix") and its name.
void configure(std::string applicationID, std::string displayName);

} // namespace JelkLaunchAtLogin

enum class JelkSystemPermissionKind { accessibility, screenRecording, systemAudio };

std::string rawValue(JelkSystemPermissionKind kind);
// Exactly one of "accessibility", "screenRecording", "systemAudio"; nothing for any other text.
std::optional<JelkSystemPermissionKind> jelkSystemPermissionKind(std::string_view text);
std::span<const JelkSystemPermissionKind> jelkAllSystemPermissionKinds();
// Nothing here: no settings pane grants these permissions.
std::optional<std::string> settingsURL(JelkSystemPermissionKind kind);

namespace JelkPermissionCenter {
// Granted: applications are not restricted from these here. `prompt` never shows anything.
bool isAccessibilityGranted(bool prompt);
bool isScreenRecordingGranted();
// Does nothing when the kind has no settings pane (always, here).
void openSystemSettings(JelkSystemPermissionKind kind);
} // namespace JelkPermissionCenter
