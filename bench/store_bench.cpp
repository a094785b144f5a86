// Copying bytes into an owned buffer store against the physical limit: a plain
// memcpy of the same bytes into a fresh allocation. Both pay for the new pages.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "best_throughput.hpp"
#include "model/store/buffer_store.hpp"

namespace velmir::py {
// The bench holds no Python objects; no store here is borrowed.
void release_owner(PyObject*) noexcept {}
}  // namespace velmir::py

namespace {

constexpr std::size_t kBytes = std::size_t{64} << 20;

const std::vector<std::uint8_t>& source() {
  static const auto data = [] {
    std::vector<std::uint8_t> out(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) out[i] = static_cast<std::uint8_t>(i * 31);
    return out;
  }();
  return data;
}

void BM_PlainMemcpy(benchmark::State& state) {
  const auto& bytes = source();
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

void BM_FromSlice(benchmark::State& state) {
  const auto& bytes = source();
  for (auto _ : state) {
    auto store = velmir::py::BufferStore::from_slice(bytes);
    if (!store) std::exit(1);
    benchmark::DoNotOptimize((*store)->address());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

BENCHMARK(BM_PlainMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_FromSlice)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BestThroughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.ratio("BM_FromSlice", "BM_PlainMemcpy");
  std::printf("from_slice ratio (store / plain memcpy): %.3f (target 0.80) %s\n", ratio, ratio >= 0.8 ? "met" : "MISSED");
  benchmark::Shutdown();
  return 0;
}
