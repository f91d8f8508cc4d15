#pragma once

#include <filesystem>
#include <string>

class JelkProcessRunning;

// Shows a file or folder in the desktop's file manager. Owned by the caller; no callbacks. Blocks while the request
// is made, so call it off the user-interface thread.
namespace JelkFileManagerReveal {

enum class Route { fileManagerBus, xdgOpen, none };

// Asks the session bus's org.freedesktop.FileManager1 to show the item (ShowItems selects a file, ShowFolders
// opens a folder). When no file manager answers, opens the folder (the item itself when it is a folder, else its
// parent) with xdg-open through `runner`, as an argument vector. Returns the route that was taken; `none` when
// neither worked.
Route reveal(const std::filesystem::path& item, JelkProcessRunning& runner);

// "file://" followed by the absolute path with every byte outside letters, digits, "-._~/" percent-encoded.
std::string fileURI(const std::filesystem::path& path);

} // namespace JelkFileManagerReveal
