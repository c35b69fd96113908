// A benchmark main that prints, after the usual table, how each measured
// benchmark compares with its reference measured in the same run:
// ratio = reference time / measured time, so above 1.0 means faster.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tamrel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration && !times_.count(run.run_name.str())) {
        times_[run.run_name.str()] = inNs(run);
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[run.run_name.str()] = inNs(run);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // (real, cpu) nanoseconds per iteration; none if missing.
  const std::pair<double, double>* Find(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? nullptr : &it->second;
  }

 private:
  static std::pair<double, double> inNs(const Run& run) {
    const double toNs = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    return {run.GetAdjustedRealTime() * toNs, run.GetAdjustedCPUTime() * toNs};
  }

  std::map<std::string, std::pair<double, double>> times_;
};

struct Ratio {
  std::string measured;
  std::string reference;
  std::string label;
};

// Repetitions in random order, so a measurement and its reference share the
// machine's ups and downs; flags on the command line still take precedence.
// A limit on a benchmark's CPU time per iteration, in nanoseconds.
struct Budget {
  std::string measured;
  double limitNs;
  std::string label;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios,
                         const std::vector<Budget>& budgets = {}) {
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=9";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const Ratio& r : ratios) {
    const auto* m = reporter.Find(r.measured);
    const auto* ref = reporter.Find(r.reference);
    if (m == nullptr || ref == nullptr || m->first <= 0) continue;
    std::printf("ratio %-44s %6.2f  (%s vs %s)\n", r.label.c_str(), ref->first / m->first, r.measured.c_str(),
                r.reference.c_str());
  }
  for (const Budget& b : budgets) {
    const auto* m = reporter.Find(b.measured);
    if (m == nullptr || m->second <= 0) continue;
    std::printf("budget %-43s %6.2f  (%.0f ns of CPU against %.0f ns)\n", b.label.c_str(), b.limitNs / m->second,
                m->second, b.limitNs);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace tamrel::bench
