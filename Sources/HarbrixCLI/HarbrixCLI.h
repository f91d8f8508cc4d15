#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The `harbrix` command: shows the firewall's status and changes its mode, lockdown, active profile and process
// blocks in the shared policy file, then tells a running app through the data-changed notification.
namespace HarbrixCLI {

// Runs one command line (the arguments without the program path) and returns the exit code: 0 success, 1 profile
// not found or the policy could not be opened or written, 2 usage error.
int run(const std::vector<std::string>& arguments);

// Encodes a record the way the tool prints it: compact, keys sorted, every "/" written as "\/". Bytes that are not
// valid UTF-8 (an argument taken from the command line) are written as U+FFFD, as the policy file writes them, so
// the output is always one object.
std::string encodeJSON(const nlohmann::json& record);

} // namespace HarbrixCLI
