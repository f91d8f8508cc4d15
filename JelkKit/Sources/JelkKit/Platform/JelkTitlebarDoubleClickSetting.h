#pragma once

#include <filesystem>
#include <optional>
#include <string>

class JelkProcessRunning;

// What a double-click on a window's title bar does, as the desktop is set up. Linux has no desktop-wide setting
// every desktop honours; GNOME's window manager keeps one ("action-double-click-titlebar" of
// org.gnome.desktop.wm.preferences), read through the gsettings tool when it is installed.
enum class JelkTitlebarDoubleClickAction { maximize, minimize, none };

// GNOME's value as gsettings prints it (quoted, with a line end): "minimize" minimises, "none" does nothing and
// every other value (the maximise toggles, and "lower", "menu" or shading, which the kit's title bar cannot do)
// maximises, as does unreadable output.
JelkTitlebarDoubleClickAction jelkTitlebarDoubleClickActionFromGSettings(const std::string& output);

// The desktop's setting: the gsettings tool at `gsettings` run through `runner` with a short time limit; maximise
// when there is no tool, it fails or the key does not exist. Blocks for the tool's run; called on a double-click only.
JelkTitlebarDoubleClickAction jelkTitlebarDoubleClickAction(JelkProcessRunning& runner,
                                                            const std::optional<std::filesystem::path>& gsettings);

// The same with the gsettings tool found on this machine.
JelkTitlebarDoubleClickAction jelkTitlebarDoubleClickAction(JelkProcessRunning& runner);
