// Running benchmarks so that what they print holds on a loaded, shared machine: every benchmark is
// repeated, the repetitions of all of them run interleaved in random order in the one run (so the
// sides of a comparison see the same load), only the aggregates are reported, and each benchmark's
// median is handed back for the ratios printed at the end.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

// Median real time of each benchmark, by its name and arguments, in the time unit it reports.
using Medians = std::map<std::string, double>;

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only for a terminal, as Google Benchmark's own console reporter does by default.
  MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name_of(run)] = run.GetAdjustedRealTime();
        for (const auto& [counter, value] : run.counters) median_counters_[name_of(run) + ":" + counter] = value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const Medians& medians() const { return medians_; }
  // The median over the repetitions of each user counter, by "benchmark:counter".
  const Medians& median_counters() const { return median_counters_; }

  // The benchmark and its arguments ("Block/voices:32"), without the run options that the
  // printed name may carry (real_time, min_time...).
  static std::string name_of(const Run& run) {
    const benchmark::BenchmarkName& name = run.run_name;
    return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
  }

 private:
  Medians medians_;
  Medians median_counters_;
};

struct RunDefaults {
  int repetitions = 9;
  double min_time_seconds = 0.1;  // of each repetition
};

// Runs the benchmarks that the command line selects and hands back the medians of their times and,
// under "benchmark:counter", of their counters. The defaults come first, so any --benchmark_...
// option given on the command line overrides them.
inline Medians run_with_medians(int argc, char** argv, RunDefaults defaults = {}) {
  std::vector<std::string> fixed = {
      "--benchmark_repetitions=" + std::to_string(defaults.repetitions),
      "--benchmark_min_time=" + std::to_string(defaults.min_time_seconds),
      "--benchmark_enable_random_interleaving=true",
      "--benchmark_report_aggregates_only=true",
  };
  std::vector<char*> args = {argv[0]};
  for (std::string& option : fixed) args.push_back(option.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Medians medians = reporter.medians();
  medians.insert(reporter.median_counters().begin(), reporter.median_counters().end());
  return medians;
}

// The median of a benchmark, or NaN when it did not run (filtered out, skipped or failed).
inline double median_of(const Medians& medians, const std::string& name) {
  const auto found = medians.find(name);
  return found == medians.end() ? std::nan("") : found->second;
}

// "label: ratio X" from the two medians of this run, or a note that one side is missing.
inline void print_ratio(const char* label, double numerator, double denominator) {
  if (std::isfinite(numerator) && std::isfinite(denominator) && denominator > 0) {
    std::printf("%s: ratio %.2f\n", label, numerator / denominator);
  } else {
    std::printf("%s: not measured (a side did not run)\n", label);
  }
}

}  // namespace bench_support
