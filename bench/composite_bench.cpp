// Partition validation of 1,000,000 members, as both readers run it on members
// taken from a file or stream: every member pushed, then the overlap and
// coverage check. Beside it, one sort of as many 64-bit keys, the least any
// check of boxes against each other costs; prints ms and the ratio. The layout
// that misleads the sweep runs at three sizes, to show how its cost grows, and
// each layout also with one member grown onto its neighbour in the middle
// (the first pair must then be found) or, for the walls, with one left out.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "composite/box_overlap.hpp"
#include "run_benchmarks.hpp"
#include "velmir/core/composite_validator.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace {

using namespace velmir::core;
using Shape = std::vector<std::uint64_t>;

constexpr std::size_t kMembers = 1000000;

struct Partition {
  TensorDescriptor head;
  std::vector<TensorDescriptor> members;
  Result<void> expected;
};

TensorDescriptor member(const Shape& parent, Shape offset, Shape extent) {
  const auto buffer = BufferHandle::create(0, 1, DeviceTag::cpu(), SyncMode::ProducerSynced).value();
  return TensorDescriptor::create({.element_type = ElementType::named(ElementType::Kind::Float32),
                                   .shape = std::move(extent),
                                   .layout = RowMajorLayout{},
                                   .buffers = {buffer},
                                   .shard = ShardDescriptor::create(parent, std::move(offset)).value()})
      .value();
}

Partition partition(const Shape& parent, std::vector<TensorDescriptor> members) {
  auto head = TensorDescriptor::create(
                  {.element_type = ElementType::named(ElementType::Kind::Float32),
                   .shape = parent,
                   .layout = CompositeLayout{CompositionRule::partition(), static_cast<std::uint32_t>(members.size())},
                   .buffers = {}})
                  .value();
  return {std::move(head), std::move(members), {}};
}

// One-row members, as a stream of small shards would send them.
Partition strips() {
  const Shape parent{kMembers, 64};
  std::vector<TensorDescriptor> members;
  for (std::uint64_t i = 0; i < kMembers; ++i) members.push_back(member(parent, {i, 0}, {1, 64}));
  return partition(parent, std::move(members));
}

// 1000 x 1000 blocks of 4 x 4, in row-major order.
Partition grid() {
  const Shape parent{4000, 4000};
  std::vector<TensorDescriptor> members;
  for (std::uint64_t i = 0; i < 1000; ++i)
    for (std::uint64_t j = 0; j < 1000; ++j) members.push_back(member(parent, {4 * i, 4 * j}, {4, 4}));
  return partition(parent, std::move(members));
}

// 100 x 100 x 100 blocks of 2 x 2 x 2, in shuffled order. The members are
// made in that order, as a reader parses them, so that their memory is not
// scattered the way shuffling made objects would leave it.
Partition grid3d() {
  const Shape parent{200, 200, 200};
  std::vector<std::array<std::uint64_t, 3>> offsets;
  for (std::uint64_t i = 0; i < 100; ++i)
    for (std::uint64_t j = 0; j < 100; ++j)
      for (std::uint64_t k = 0; k < 100; ++k) offsets.push_back({2 * i, 2 * j, 2 * k});
  std::shuffle(offsets.begin(), offsets.end(), std::mt19937_64(3));
  std::vector<TensorDescriptor> members;
  for (const auto& o : offsets) members.push_back(member(parent, {o[0], o[1], o[2]}, {2, 2, 2}));
  return partition(parent, std::move(members));
}

// `Make` with the member in the middle grown by one along dimension `Dim`
// onto its neighbour there: the one pair to be found.
template <Partition (*Make)(), std::size_t Dim>
Partition grown() {
  Partition p = Make();
  const std::size_t a = p.members.size() / 2;
  const auto& shard = *p.members[a].shard();
  const Shape parent(shard.parent_shape().begin(), shard.parent_shape().end());
  const Shape offset(shard.shard_offset().begin(), shard.shard_offset().end());
  Shape extent(p.members[a].shape().begin(), p.members[a].shape().end());
  ++extent[Dim];
  p.members[a] = member(parent, offset, extent);
  const auto overlaps = [&](const TensorDescriptor& m) {
    for (std::size_t d = 0; d < parent.size(); ++d) {
      const std::uint64_t o = m.shard()->shard_offset()[d];
      if (o >= offset[d] + extent[d] || offset[d] >= o + m.shape()[d]) return false;
    }
    return true;
  };
  for (std::size_t b = 0; b < p.members.size(); ++b)
    if (b != a && overlaps(p.members[b]))
      p.expected = std::unexpected(Error::composite_partition_overlap(std::min(a, b), std::max(a, b)));
  return p;
}

// Every box overlaps every other in all dimensions but one, and which one that
// is differs between the halves: columns along dimension 0 beside rows along
// dimension 1, interleaved. A sweep along either dimension has half of the
// boxes active at once.
Partition crossing() {
  constexpr std::uint64_t k = kMembers / 2;
  const Shape parent{2 * k, k};
  std::vector<TensorDescriptor> members;
  for (std::uint64_t i = 0; i < k; ++i) {
    members.push_back(member(parent, {0, i}, {k, 1}));
    members.push_back(member(parent, {k + i, 0}, {1, k}));
  }
  return partition(parent, std::move(members));
}

// The crossing layout with its last member moved onto the first: found, then
// pinned down to the first pair.
Partition crossing_overlap() {
  Partition p = crossing();
  const Shape parent{kMembers, kMembers / 2};
  p.members.back() = member(parent, {0, 0}, {kMembers / 2, 1});
  p.expected = std::unexpected(Error::composite_partition_overlap(0, kMembers - 1));
  return p;
}

// Walls along dimension 0, two to each step of dimension 1, alternating below
// and above a gap in dimension 2, then one box after another along dimension 0
// filling that gap, `Members` in all: each of those boxes looks through a tree
// whose bounds per dimension admit it everywhere, though no wall overlaps it.
// With `Planted`, one of them in the middle is grown onto the next.
enum class Filler { AllThere, Planted, Missing };
struct Box {
  Shape offset;
  Shape extent;
};
std::vector<Box> wall_boxes(std::uint64_t steps, Filler filler) {
  const std::uint64_t middle = (steps - 1) / 2;
  std::vector<Box> boxes;
  for (std::uint64_t j = 0; j < steps; ++j)
    for (const std::uint64_t z : {0, 2}) boxes.push_back({{0, j, z}, {steps, 1, 1}});
  for (std::uint64_t i = 0; i < steps; ++i) {
    if (filler == Filler::Missing && i == middle) continue;
    boxes.push_back({{i, 0, 1}, {filler == Filler::Planted && i == middle ? 2u : 1u, steps, 1}});
  }
  return boxes;
}

Result<void> expected_of(Filler filler, std::size_t a) {
  if (filler == Filler::Planted) return std::unexpected(Error::composite_partition_overlap(a, a + 1));
  if (filler == Filler::Missing) return std::unexpected(Error::composite_partition_gap());
  return {};
}

template <std::uint64_t Members, Filler F>
Partition walls() {
  constexpr std::uint64_t steps = Members / 3;
  const Shape parent{steps, steps, 3};
  std::vector<TensorDescriptor> members;
  for (const Box& b : wall_boxes(steps, F)) members.push_back(member(parent, b.offset, b.extent));
  Partition p = partition(parent, std::move(members));
  p.expected = expected_of(F, 2 * steps + (steps - 1) / 2);
  return p;
}

// Two of those side by side along dimension 0, each filled out to a cube, the
// second with dimensions 1 and 2 exchanged and holding the fault: each misleads
// a different order of the sweep.
template <Filler F>
Partition walls_two_ways() {
  constexpr std::uint64_t steps = kMembers / 6;
  const Shape parent{2 * steps, steps, steps};
  std::vector<TensorDescriptor> members;
  for (const bool exchanged : {false, true}) {
    std::vector<Box> boxes = wall_boxes(steps, exchanged ? F : Filler::AllThere);
    boxes.push_back({{0, 0, 3}, {steps, steps, steps - 3}});
    for (Box& b : boxes) {
      if (exchanged) {
        std::swap(b.offset[1], b.offset[2]);
        std::swap(b.extent[1], b.extent[2]);
        b.offset[0] += steps;
      }
      members.push_back(member(parent, b.offset, b.extent));
    }
  }
  Partition p = partition(parent, std::move(members));
  p.expected = expected_of(F, (3 * steps + 1) + 2 * steps + (steps - 1) / 2);
  return p;
}

template <Partition (*Make)()>
void BM_Validate(benchmark::State& state) {
  const Partition p = Make();
  for (auto _ : state) {
    auto validator = CompositeValidator::create(p.head).value();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& m : p.members)
      if (!validator.push_member(m)) state.SkipWithError("member refused");
    const auto pushed = std::chrono::steady_clock::now();
    const auto outcome = std::move(validator).finish();
    state.counters["members"] = static_cast<double>(p.members.size());
    state.counters["push_ms"] = std::chrono::duration<double, std::milli>(pushed - start).count();
    state.counters["finish_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pushed).count();
    if (outcome != p.expected) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(outcome);
  }
}

// The overlap search alone, turned at once to the marking it falls back on: the
// cost any layout that misleads every order of the sweep meets.
template <Partition (*Make)()>
void BM_Marking(benchmark::State& state) {
  const Partition p = Make();
  const std::size_t rank = p.head.rank();
  std::vector<std::uint64_t> offsets, extents;
  for (const auto& m : p.members) {
    offsets.insert(offsets.end(), m.shard()->shard_offset().begin(), m.shard()->shard_offset().end());
    extents.insert(extents.end(), m.shape().begin(), m.shape().end());
  }
  for (auto _ : state) {
    const auto pair = first_overlapping_pair(p.members.size(), rank, offsets, extents, 0);
    state.counters["members"] = static_cast<double>(p.members.size());
    benchmark::DoNotOptimize(pair);
  }
}

void BM_Sort(benchmark::State& state) {
  std::vector<std::uint64_t> keys(kMembers);
  std::mt19937_64 random(1);
  for (auto& key : keys) key = random();
  for (auto _ : state) {
    auto copy = keys;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK(BM_Validate<strips>)->Name("validate/strips")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<grown<strips, 0>>)->Name("validate/strips_overlap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<grid>)->Name("validate/grid")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<grown<grid, 1>>)->Name("validate/grid_overlap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<grid3d>)->Name("validate/grid3d")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<grown<grid3d, 0>>)->Name("validate/grid3d_overlap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<crossing>)->Name("validate/crossing")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<crossing_overlap>)->Name("validate/crossing_overlap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<walls<10000, Filler::AllThere>>)->Name("validate/walls_10k")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<walls<100000, Filler::AllThere>>)->Name("validate/walls_100k")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<walls<kMembers, Filler::AllThere>>)->Name("validate/walls")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<walls<kMembers, Filler::Planted>>)->Name("validate/walls_overlap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<walls<kMembers, Filler::Missing>>)->Name("validate/walls_gap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<walls_two_ways<Filler::AllThere>>)->Name("validate/walls_two_ways")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<walls_two_ways<Filler::Planted>>)->Name("validate/walls_two_ways_overlap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Validate<walls_two_ways<Filler::Missing>>)->Name("validate/walls_two_ways_gap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Marking<walls<kMembers, Filler::Planted>>)->Name("marking/walls_overlap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Marking<grown<grid3d, 0>>)->Name("marking/grid3d_overlap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sort)->Name("sort")->Unit(benchmark::kMillisecond);

// Keeps the fastest ms of every benchmark so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const double ms = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const auto members = run.counters.find("members");
      const std::size_t count = members != run.counters.end() ? static_cast<std::size_t>(members->second.value) : kMembers;
      const auto [it, fresh] = ms_.emplace(run.run_name.function_name, Fastest{ms, count});
      if (!fresh && ms < it->second.ms) it->second.ms = ms;
    }
  }
  void PrintRatios() const {
    const auto sort = ms_.find("sort");
    if (sort == ms_.end()) return;
    for (const auto& [name, fastest] : ms_) {
      if (name == "sort") continue;
      std::printf("%-28s %8.1f ms for %zu members, %6.1fx one sort of %zu keys (%.1f ms)\n", name.c_str(), fastest.ms,
                  fastest.members, fastest.ms / sort->second.ms, kMembers, sort->second.ms);
    }
  }

 private:
  struct Fastest {
    double ms;
    std::size_t members;
  };
  std::map<std::string, Fastest> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  // Each layout is built once per repetition (outside the timing); the fastest
  // repetition is kept. Flags given on the command line win.
  RatioReporter reporter;
  if (!run_benchmarks(argc, argv, {"--benchmark_repetitions=3"}, reporter)) return 1;
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
