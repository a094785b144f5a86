// Filling 256 MiB with one repeated element against the physical limits (memset,
// memcpy of the same size) and against std::fill_n of the element type, which is
// what a hand-written fill would do. Destinations are touched before timing, so
// page faults stay out of the figures.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "velmir/core/element_encoding.hpp"
#include "velmir/core/fill.hpp"

namespace {

using namespace velmir;

// 268,435,456 bytes, a multiple of the 64-byte alignment, as aligned_alloc requires, and of both
// the 4-byte and 16-byte elements filled below.
constexpr std::size_t kBytes = std::size_t{256} << 20;

// Memory from std::aligned_alloc has to go back through std::free; the default deleter of
// unique_ptr would call delete.
struct AlignedFree {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// The index must be 0 or 1. Buffer 0 is the destination of all the benchmarks and buffer 1 the
// source for memcpy, so they all write to the same memory. The span does not own it; the static
// pointers keep it until exit.
std::span<std::uint8_t> touched_buffer(int which) {
  static std::unique_ptr<std::uint8_t, AlignedFree> buffers[2];
  auto& buffer = buffers[which];
  if (!buffer) {
    buffer.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, kBytes)));
    // Writing gives the pages real memory before any timing. For the source this matters too,
    // since pages that were only read could all map to one shared zero page.
    std::memset(buffer.get(), which, kBytes);
  }
  return {buffer.get(), kBytes};
}

void BM_Memset(benchmark::State& state) {
  const auto out = touched_buffer(0);
  for (auto _ : state) {
    std::memset(out.data(), 0x3C, out.size());
    // Makes the compiler treat the stores as observed, so it cannot drop a fill that the next
    // iteration overwrites.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

void BM_Memcpy(benchmark::State& state) {
  const auto out = touched_buffer(0);
  const auto in = touched_buffer(1);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), out.size());
    benchmark::ClobberMemory();
  }
  // Only the destination bytes count, 256 MiB per iteration, although memcpy also reads as many.
  // That keeps the figure comparable with the fills.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

void BM_StdFillFloat32(benchmark::State& state) {
  const auto out = touched_buffer(0);
  for (auto _ : state) {
    // 268,435,456 / 4 = 67,108,864 floats; the 64-byte alignment of the buffer also satisfies
    // float.
    std::fill_n(reinterpret_cast<float*>(out.data()), out.size() / sizeof(float), 1.0f);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

// The value 1.0 is encoded once, before the loop, so only the repetition is timed. element has to
// outlive the loop, which takes its bytes on each pass.
void fill_element(benchmark::State& state, core::ElementType::Kind kind) {
  const auto out = touched_buffer(0);
  const auto element = core::f64_to_bytes(core::ElementType::named(kind), 1.0).value();
  for (auto _ : state) {
    core::fill_repeated(out, element.bytes());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

// Separate functions give each element type its own benchmark name, which is the key the reporter
// stores and print_ratios looks up.
void BM_FillFloat32(benchmark::State& state) { fill_element(state, core::ElementType::Kind::Float32); }
void BM_FillComplex128(benchmark::State& state) { fill_element(state, core::ElementType::Kind::Complex128); }

void BM_FillBoolOnes(benchmark::State& state) {
  const auto out = touched_buffer(0);
  for (auto _ : state) {
    // The count is in bits: 2,147,483,645, which still needs all 268,435,456 bytes but uses only 5
    // of the 8 bits in the last one, so the partial byte is exercised too.
    core::fill_bool_ones(out, kBytes * 8 - 3);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

BENCHMARK(BM_Memset)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_StdFillFloat32)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_FillFloat32)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_FillComplex128)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_FillBoolOnes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Keeps the best throughput of each benchmark's repetitions, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // With repetitions the library also reports aggregates such as mean and standard deviation;
      // those are not measurements and must not compete for the best.
      if (run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      // A new entry starts at 0, so the first repetition replaces it. Repetitions of 9, 11 and 10
      // GB/s leave 11.
      double& best = best_[run.run_name.function_name];
      best = std::max(best, static_cast<double>(it->second));
    }
  }
  void print_ratios() const {
    // Gives 0 when a filter left out either benchmark, and avoids dividing by a zero throughput.
    // Above 1 means the first one is faster.
    const auto ratio = [&](const char* ours, const char* other) {
      const auto a = best_.find(ours), b = best_.find(other);
      return a == best_.end() || b == best_.end() || b->second == 0 ? 0.0 : a->second / b->second;
    };
    std::printf("float32 fill / memset:       %.3f\n", ratio("BM_FillFloat32", "BM_Memset"));
    std::printf("float32 fill / memcpy:       %.3f\n", ratio("BM_FillFloat32", "BM_Memcpy"));
    std::printf("float32 fill / std::fill_n:  %.3f\n", ratio("BM_FillFloat32", "BM_StdFillFloat32"));
    std::printf("complex128 fill / memset:    %.3f\n", ratio("BM_FillComplex128", "BM_Memset"));
    std::printf("bool fill / memset:          %.3f\n", ratio("BM_FillBoolOnes", "BM_Memset"));
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run, since the reporter's map is filled only while the benchmarks report.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
