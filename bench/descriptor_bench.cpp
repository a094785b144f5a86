// Encode and decode of typical descriptors, against a plain copy of the same
// encoded bytes into a fresh buffer; prints ns per call and the ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "run_benchmarks.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace {

using namespace velmir::core;

BufferHandle cpu_buffer(std::uint64_t size) {
  return BufferHandle::create(size, 64, DeviceTag::cpu(), SyncMode::ProducerSynced).value();
}

TensorDescriptor row_major_rank4() {
  return TensorDescriptor::create({.element_type = ElementType::named(ElementType::Kind::Float32),
                                   .shape = {8, 16, 32, 64},
                                   .layout = RowMajorLayout{},
                                   .buffers = {cpu_buffer(8 * 16 * 32 * 64 * 4)}})
      .value();
}

// 1000 x 1000 float64 with 5000 non-zeros: values, column indices, row pointers.
TensorDescriptor csr() {
  return TensorDescriptor::create(
             {.element_type = ElementType::named(ElementType::Kind::Float64),
              .shape = {1000, 1000},
              .layout = CsrLayout{5000},
              .buffers = {cpu_buffer(5000 * 8), cpu_buffer(5000 * 8), cpu_buffer(1001 * 8)}})
      .value();
}

template <TensorDescriptor (*Make)()>
void BM_Encode(benchmark::State& state) {
  const TensorDescriptor d = Make();
  for (auto _ : state) {
    auto bytes = d.encode();
    benchmark::DoNotOptimize(bytes);
  }
}

template <TensorDescriptor (*Make)()>
void BM_Decode(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = Make().encode().value();
  for (auto _ : state) {
    auto d = TensorDescriptor::decode(bytes);
    benchmark::DoNotOptimize(d);
  }
}

template <TensorDescriptor (*Make)()>
void BM_Copy(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = Make().encode().value();
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Encode<row_major_rank4>)->Name("encode/row_major_rank4");
BENCHMARK(BM_Decode<row_major_rank4>)->Name("decode/row_major_rank4");
BENCHMARK(BM_Copy<row_major_rank4>)->Name("copy/row_major_rank4");
BENCHMARK(BM_Encode<csr>)->Name("encode/csr");
BENCHMARK(BM_Decode<csr>)->Name("decode/csr");
BENCHMARK(BM_Copy<csr>)->Name("copy/csr");

// Keeps ns per call of every benchmark so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // The fastest repetition: on a shared machine the slower ones measure the neighbours.
      const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const auto [it, fresh] = ns_.emplace(run.run_name.function_name, ns);
      if (!fresh && ns < it->second) it->second = ns;
    }
  }
  void PrintRatios() const {
    for (const char* name : {"row_major_rank4", "csr"}) {
      const std::string n(name);
      const auto copy = ns_.find("copy/" + n);
      if (copy == ns_.end()) continue;
      for (const char* op : {"encode", "decode"}) {
        const auto it = ns_.find(std::string(op) + "/" + n);
        if (it == ns_.end()) continue;
        std::printf("%-7s %-16s %8.1f ns per call, %5.2fx the copy (%.1f ns)\n", op, name, it->second,
                    it->second / copy->second, copy->second);
      }
    }
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions interleaved at random and the fastest kept, so that a busy
  // machine skews the ratios less; flags given on the command line win.
  RatioReporter reporter;
  const bool ran = run_benchmarks(
      argc, argv,
      {"--benchmark_repetitions=12", "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.1"},
      reporter);
  if (!ran) return 1;
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
