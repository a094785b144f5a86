#pragma once
// The budget mode of the container and stream targets: with
// VELMIR_FUZZ_BUDGET_MS set, an input whose processing takes more processor
// time aborts, so that libFuzzer keeps it as a crash (run with -fork=1
// -ignore_crashes=1 to go on after one). Processor time, not wall time, so that
// a busy machine reports nothing. Memory is bounded by libFuzzer itself
// (-malloc_limit_mb, -rss_limit_mb); time below a second needs this, since
// -timeout counts whole seconds.

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace velmir::fuzz {

class ProcessingBudget {
 public:
  ProcessingBudget() : start_ms_(thread_ms()) {}
  ProcessingBudget(const ProcessingBudget&) = delete;
  ProcessingBudget& operator=(const ProcessingBudget&) = delete;

  ~ProcessingBudget() {
    static const long limit_ms = [] {
      const char* text = std::getenv("VELMIR_FUZZ_BUDGET_MS");
      return text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    if (limit_ms <= 0) return;
    const double elapsed_ms = thread_ms() - start_ms_;
    if (elapsed_ms > static_cast<double>(limit_ms)) {
      std::fprintf(stderr, "input took %.1f ms of processor time, over the budget of %ld ms\n", elapsed_ms, limit_ms);
      std::abort();
    }
  }

 private:
  static double thread_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  }

  double start_ms_;
};

}  // namespace velmir::fuzz
