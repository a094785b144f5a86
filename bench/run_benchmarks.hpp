#pragma once
// Runs the registered benchmarks with default flags placed before the command
// line's, so that flags given there win, and reports to `reporter`.

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <vector>

inline bool run_benchmarks(int argc, char** argv, std::initializer_list<const char*> defaults,
                           benchmark::BenchmarkReporter& reporter) {
  std::vector<char*> args{argv[0]};
  for (const char* flag : defaults) args.push_back(const_cast<char*>(flag));
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return true;
}
