#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// Which process a pid names right now. A pid is reused once its process has exited, so whoever remembers a pid
// for later (to signal it after the user answered an alert) remembers its start time with it and compares before
// acting: the same pid with another start time is another process.

// The start time of the process, in clock ticks after boot (field 22 of /proc/<pid>/stat); none when the process
// does not exist or the file cannot be read or parsed. Safe from any thread.
std::optional<std::uint64_t> readProcessStartTime(std::int32_t pid, const std::filesystem::path& procRoot = "/proc");

// The start time inside one line of /proc/<pid>/stat (exposed for tests). The command name in parentheses may
// itself hold spaces and parentheses, so the fields are counted from the last closing parenthesis.
std::optional<std::uint64_t> parseProcessStartTime(const std::string& statLine);
