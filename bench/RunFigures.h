#pragma once
// The runs a benchmark program's ratio lines are computed from. With
// --benchmark_repetitions a reporter is handed every repetition and then the
// mean, median, standard deviation and coefficient of variation, each as a
// run with the same counters (the deviation's and the variation's counters
// are spreads, not rates). A ratio has to take the same figure from both
// sides: the median of each benchmark when it has one, else its own run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class RunFigures {
public:
    using Run = benchmark::BenchmarkReporter::Run;

    void add(const std::vector<Run>& runs)
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            Kept& kept = kept_[run.run_name.str()];
            if (median || !kept.median)
                kept = Kept{run, median};
        }
    }

    // The run of the benchmark called `name`, also with arguments or options
    // after a '/' ("BM_Decoder" finds "BM_Decoder/min_time:2.000"); null when
    // it did not run or failed.
    const Run* find(const std::string& name) const
    {
        for (const auto& entry : kept_) {
            const std::string& key = entry.first;
            if (key == name ||
                (key.size() > name.size() && key.compare(0, name.size(), name) == 0 && key[name.size()] == '/'))
                return &entry.second.run;
        }
        return nullptr;
    }

    // Its items per second, 0 when unknown.
    double itemsPerSecond(const std::string& name) const
    {
        const Run* run = find(name);
        if (!run)
            return 0;
        const auto it = run->counters.find("items_per_second");
        return it == run->counters.end() ? 0 : it->second.value;
    }

private:
    struct Kept {
        Run run;
        bool median = false;
    };
    std::map<std::string, Kept> kept_;
};

} // namespace bench
