#include "HarbrixCore/Platform/ProcessorBudget.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <sched.h>
#include <string_view>
#include <unistd.h>

namespace {

// The runnable tasks of the whole system ("4" of "0.52 0.61 0.70 4/512 1234" in /proc/loadavg), this one among
// them; none when it cannot be read.
long runnableTasks() {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char buffer[128];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) {
        return -1;
    }
    const std::string_view text(buffer, static_cast<std::size_t>(got));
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

std::size_t threadsFor(std::size_t wanted) {
    // Threads that run even when no processor seems idle.
    constexpr std::size_t onBusyProcessors = 2;
    const std::size_t most = std::min(std::max<std::size_t>(wanted, 1), processorsAllowed());
    if (most <= onBusyProcessors) {
        return most;
    }
    std::size_t count = most;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long running = runnableTasks();
    if (online > 0 && running > 0) {
        // The caller is one of the runnable tasks and keeps its own processor.
        const long idle = std::max(0L, online - running) + 1;
        count = std::min(count, static_cast<std::size_t>(idle));
    }
    return std::max(count, onBusyProcessors);
}
