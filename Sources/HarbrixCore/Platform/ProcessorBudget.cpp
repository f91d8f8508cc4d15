#include "HarbrixCore/Platform/ProcessorBudget.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <sched.h>
#include <span>
#include <string_view>
#include <unistd.h>

namespace {

// The text of /proc/loadavg; empty when it cannot be read.
std::string_view readLoadAverage(std::span<char> buffer) {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    return got > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(got)) : std::string_view();
}

// The runnable tasks of the whole system ("4" of "0.52 0.61 0.70 4/512 1234" in /proc/loadavg), the caller among
// them; none when the text does not give them.
long runnableTasks(std::string_view text) {
    std::size_t field = 0;
    for (int spaces = 0; spaces < 3; ++spaces) {
        field = text.find(' ', field);
        if (field == std::string_view::npos) {
            return -1;
        }
        ++field;
    }
    long running = 0;
    const auto [end, error] = std::from_chars(text.data() + field, text.data() + text.size(), running);
    return error == std::errc() && end < text.data() + text.size() && *end == '/' ? running : -1;
}

} // namespace

std::size_t processorsAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    }
    return static_cast<std::size_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

std::size_t threadsFor(std::size_t wanted, std::size_t allowed, long online, std::string_view loadavg) {
    // Threads that run even when no processor seems idle.
    constexpr std::size_t onBusyProcessors = 2;
    const std::size_t most = std::min(std::max<std::size_t>(wanted, 1), std::max<std::size_t>(allowed, 1));
    if (most <= onBusyProcessors) {
        return most;
    }
    std::size_t count = most;
    const long running = runnableTasks(loadavg);
    if (online > 0 && running > 0) {
        // The caller is one of the runnable tasks and keeps its own processor.
        const long idle = std::max(0L, online - running) + 1;
        count = std::min(count, static_cast<std::size_t>(idle));
    }
    return std::max(count, onBusyProcessors);
}

std::size_t threadsFor(std::size_t wanted) {
    char buffer[128];
    return threadsFor(wanted, processorsAllowed(), ::sysconf(_SC_NPROCESSORS_ONLN), readLoadAverage(buffer));
}
