// A main() for benchmark programs that compare a piece of our code with a
// baseline: after the normal console report it prints, for every pair named,
// how many times slower (or faster) the measured code is than the baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ktr_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time_of(const std::string& name) const {
        const auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> seconds_;
};

// Runs every registered benchmark and prints measured/baseline for each pair.
inline int run_with_ratios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [measured, baseline] : pairs) {
        const double m = reporter.time_of(measured), b = reporter.time_of(baseline);
        if (m > 0 && b > 0) std::printf("ratio %s / %s = %.2f\n", measured.c_str(), baseline.c_str(), m / b);
    }
    benchmark::Shutdown();
    return 0;
}

// Runs every registered benchmark and prints, for each one named, what share
// of one 1/60 s frame (16.67 ms) a single iteration takes.
inline int run_against_frame_budget(int argc, char** argv, const std::vector<std::string>& names) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    constexpr double kFrameNs = 1e9 / 60.0;
    for (const std::string& name : names) {
        const double ns = reporter.time_of(name);  // benchmarks here report in ns
        if (ns > 0)
            std::printf("frame budget %s: %.4f ms = %.3f%% of 16.67 ms\n", name.c_str(), ns / 1e6,
                        100.0 * ns / kFrameNs);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace ktr_bench
