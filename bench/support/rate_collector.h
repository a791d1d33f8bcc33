// A console reporter that also keeps, per benchmark function, its items and
// bytes per second, for the summary lines a benchmark prints after the run.
// With repetitions the median is kept.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace tarn::bench {

class RateCollector : public benchmark::ConsoleReporter {
  public:
    // Tabular when not on a terminal, so bench/run's parsing sees one line
    // per benchmark.
    RateCollector() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

    // Runs the benchmarks the command line selects, reporting here, and
    // shuts the library down.
    void RunSelected() {
        benchmark::RunSpecifiedBenchmarks(this);
        benchmark::Shutdown();
    }

    std::map<std::string, double> items;  // items per second
    std::map<std::string, double> bytes;  // bytes per second

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool plain = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || !(plain || median))
                continue;
            const std::string& name = run.run_name.function_name;
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end())
                items[name] = it->second.value;
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
                bytes[name] = it->second.value;
        }
    }
};

}  // namespace tarn::bench
