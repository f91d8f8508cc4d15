#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The desktop's applications: XDG desktop entries, the session bus's well-known names and the user's processes.
// Every call reads the system afresh; nothing is cached. Safe to call from any thread.
namespace JelkDesktopApplications {

// The first "<dataHome>/applications/<fileName>", then each "<dataDir>/applications/<fileName>", that exists
// (a file or a folder both count).
std::optional<std::filesystem::path> findDesktopEntry(const std::string& fileName);

// The keys of an entry's [Desktop Entry] group without a locale suffix, with their values as written in the
// file (string escapes such as "\s" not yet decoded; see unescapedValue). Empty when the file cannot be read.
std::map<std::string, std::string> readDesktopEntry(const std::filesystem::path& entry);

// A value with the desktop entry string escapes decoded: \s \n \t \r \\.
std::string unescapedValue(const std::string& value);

// Whether `busName` has an owner on the session bus; false without a session bus.
bool isBusNameOwned(const std::string& busName);

// Whether a process of the current user runs whose name (comm) or executable's file name equals `name`,
// ignoring case.
bool isProcessRunning(const std::string& name);

// Asks the owner of `busName` to come to the front (org.freedesktop.Application.Activate). Returns whether the
// call was answered.
bool activate(const std::string& busName);

// The Exec key of a desktop entry's [Desktop Entry] group, split into an argument vector by the Desktop Entry
// rules: quoting with double quotes and backslash escapes, "%%" for a literal percent sign, the field codes for
// files and URLs removed, "%i" as "--icon <Icon>", "%c" as the Name, "%k" as the entry's path. Nothing when the
// entry has no usable Exec line or its quoting is malformed.
std::optional<std::vector<std::string>> execArguments(const std::filesystem::path& entry);

// Splits one Exec value (exposed for tests).
std::optional<std::vector<std::string>> splitExecLine(const std::string& exec, const std::string& name,
                                                      const std::string& icon, const std::string& entryPath);

// Starts the entry's program with its Exec arguments, without a shell, in a session of its own, not waiting for
// it (the started program is not a child of the caller). Returns false when the entry has no Exec line, the
// program cannot be found, or starting it failed.
bool launchDesktopEntry(const std::filesystem::path& entry);

} // namespace JelkDesktopApplications
