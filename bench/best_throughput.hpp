#pragma once
// A console reporter that also keeps the best throughput of each benchmark's
// repetitions (on a shared machine the slower ones measure the neighbours), so
// that a benchmark can print its ratios at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class BestThroughputReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      double& best = best_[run.run_name.function_name];
      best = std::max(best, static_cast<double>(it->second));
    }
  }

  // Best throughput of `ours` over that of `baseline`; 0 when either did not run.
  double ratio(const char* ours, const char* baseline) const {
    const auto a = best_.find(ours), b = best_.find(baseline);
    return a == best_.end() || b == best_.end() || b->second == 0 ? 0.0 : a->second / b->second;
  }

 private:
  std::map<std::string, double> best_;
};
