#pragma once

// What the benchmark programs share: a scratch folder removed afterwards, and a console reporter that remembers
// seconds per iteration of every run so that main() can print GOAL ratios after the table.

#include "Support/ScratchFolder.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: colour codes would run into the GOAL lines printed after the table.
    RecordingReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const auto& run : reports) {
            if (!run.error_occurred && run.iterations > 0) {
                secondsPerIteration[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }

    // Seconds per iteration of the named run, or 0 when it did not run.
    double seconds(const std::string& name) const {
        const auto it = secondsPerIteration.find(name);
        return it == secondsPerIteration.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> secondsPerIteration;
};
