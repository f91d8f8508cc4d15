#include "HarbrixCore/Platform/ProcessIdentity.h"

#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

std::optional<std::uint64_t> parseProcessStartTime(const std::string& statLine) {
    const auto close = statLine.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // After "<pid> (<comm>)" come the fields from 3 (state) on; the start time is field 22.
    std::string_view rest = std::string_view(statLine).substr(close + 1);
    // The pid and the name lie before the cut: in "7 (a) b) S 1" it falls after "b)", and S
    // becomes field 3.
    int field = 2;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        const auto end = rest.find(' ');
        const std::string_view value = rest.substr(0, end);
        if (value.empty()) {
            break;
        }
        ++field;
        if (field == 22) {
            std::uint64_t ticks = 0;
            const auto [pointer, error] = std::from_chars(value.data(), value.data() + value.size(), ticks);
            // The whole field must be a number that fits 64 bits; without the pointer check "12x"
            // would pass as 12.
            if (error != std::errc() || pointer != value.data() + value.size()) {
                return std::nullopt;
            }
            return ticks;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> readProcessStartTime(std::int32_t pid, const std::filesystem::path& procRoot) {
    if (pid < 1) {
        return std::nullopt;
    }
    std::ifstream in(procRoot / std::to_string(pid) / "stat");
    std::string line;
    // A file that could not be opened fails here too.
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    return parseProcessStartTime(line);
}
