#pragma once

// Small measuring helpers the benchmark programs share: timing one piece of work, CPU time, the median of several
// timings, two pieces of work measured in turn, and raising the descriptor limit for workloads of many sockets.

#include <algorithm>
#include <chrono>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Seconds the work took, on the steady clock.
inline double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds (user and system) that `usage` reports.
inline double cpuSecondsOf(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds (user and system) of the whole process, all its threads, or with RUSAGE_THREAD of the calling thread.
inline double cpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    ::getrusage(who, &usage);
    return cpuSecondsOf(usage);
}

// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The medians of `rounds` measurements each of two pieces of work (what each returns), taken in turn after `warm`
// rounds left out, which one goes first changing from round to round. This machine's processors are slower for
// seconds at a time (the host's other work): measured one after the other, the two would each see a different
// stretch of it, and their ratio with it.
struct MediansInTurn {
    double first = 0;
    double second = 0;
};
inline MediansInTurn mediansInTurn(int warm, int rounds, const std::function<double()>& first,
                                   const std::function<double()>& second) {
    for (int round = 0; round < warm; ++round) {
        first();
        second();
    }
    std::vector<double> firsts;
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            firsts.push_back(first());
            seconds.push_back(second());
        } else {
            seconds.push_back(second());
            firsts.push_back(first());
        }
    }
    return {median(firsts), median(seconds)};
}

// Raises this process's soft descriptor limit to `wanted` (root may raise the hard limit too); whether it now is.
inline bool raiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur >= wanted) {
        return true;
    }
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    if (limit.rlim_cur < wanted && ::geteuid() == 0) {
        limit.rlim_max = wanted;
        limit.rlim_cur = wanted;
    }
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}
