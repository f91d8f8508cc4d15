#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Finds a tool by name among the program's own resources, caller-given folders, the system's tool folders and PATH.
namespace JelkBinaryLocator {

// Whether `path` is a regular file (after following links) that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

// The system's tool folders, searched after the caller's folders and before PATH, in this order.
const std::vector<std::filesystem::path>& standardDirectories();

// Candidates in this order: resourceDirectory/bin/name and resourceDirectory/name (when a resource folder is
// given), each extra folder, the standard folders, then each absolute PATH entry (empty and relative entries are
// skipped, so a search never resolves against the current folder). Returns the first candidate that is an
// executable regular file. A name that is empty, "." or "..", or holds a "/" or a NUL names no tool: nothing.
std::optional<std::filesystem::path> locate(const std::string& name,
                                            const std::optional<std::filesystem::path>& resourceDirectory = {},
                                            const std::vector<std::filesystem::path>& extraSearchDirectories = {});

} // namespace JelkBinaryLocator
