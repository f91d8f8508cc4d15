#pragma once

#include <filesystem>
#include <vector>

// The user's folders, read from the environment on every call so tests can point them at temporary folders.
namespace JelkPaths {

// $HOME, else the password database's home folder, else "/".
std::filesystem::path homeDirectory();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path configHome();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::filesystem::path cacheHome();
// $XDG_DATA_DIRS (absolute entries only), else /usr/local/share and /usr/share.
std::vector<std::filesystem::path> dataDirectories();
// $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temporaryDirectory();

} // namespace JelkPaths
