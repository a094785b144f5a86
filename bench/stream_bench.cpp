// 1 GiB (16 tensors of 64 MiB) through the tensor stream, over a file and in
// memory, beside a plain write/read of the same bytes and a memcpy. Every
// variant puts its bytes into freshly allocated memory, as a reader that hands
// out buffers must; the ratios at the end compare medians of the repetitions.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmir/io/memory_transport.hpp"
#include "velmir/io/os_file.hpp"
#include "velmir/io/stream/shared_buffer.hpp"
#include "velmir/io/stream/stream_reader.hpp"
#include "velmir/io/stream/stream_writer.hpp"

namespace {

using namespace velmir;

// 64 MiB is 67,108,864 bytes, a multiple of 4, so the Float32 shape in descriptor() has 16,777,216
// elements and covers the buffer exactly. Sixteen such tensors make 1,073,741,824 bytes.
constexpr std::size_t kTensorBytes = std::size_t{64} << 20;
constexpr std::size_t kTensors = 16;
constexpr std::size_t kTotalBytes = kTensorBytes * kTensors;

// Filled on the first call and kept for the whole process; all 16 tensors of every variant are
// these same bytes. main reaches it through write_plain_file, so the fill falls outside the timed
// loops.
const std::vector<std::uint8_t>& source_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out(kTensorBytes);
    // i * 131 alone repeats every 256 bytes. The added page number shifts the pattern every 4096
    // bytes: byte 0 holds 0, byte 4096 holds 1.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    return out;
  }();
  return bytes;
}

// Built once, so the write loops do not time its construction. The single buffer entry meets the
// rules of BufferHandle::create: alignment 64 is a power of two at the floor, and a cpu buffer is
// ProducerSynced.
const core::TensorDescriptor& descriptor() {
  static const core::TensorDescriptor d =
      core::TensorDescriptor::create(
          {.element_type = core::ElementType::named(core::ElementType::Kind::Float32),
           .shape = {kTensorBytes / 4},
           .layout = core::RowMajorLayout{},
           .buffers = {core::BufferHandle::create(kTensorBytes, 64, core::DeviceTag::cpu(),
                                                  core::SyncMode::ProducerSynced)
                           .value()}})
          .value();
  return d;
}

// Setup, benchmarks and the removal in main all derive their paths here, so a name must stay the
// same across them.
std::string file_path(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("velmir_stream_bench_") + name)).string();
}

// Appends the tensors and stops at the first one refused. Finishing the writer is left to the
// caller.
bool write_stream(io::StreamWriter& writer) {
  // One view is enough, because the descriptor's buffer table declares one buffer.
  const io::ByteView buffer(source_bytes());
  for (std::size_t i = 0; i < kTensors; ++i)
    if (!writer.write_tensor(descriptor(), std::span(&buffer, 1))) return false;
  return true;
}

void read_stream(io::StreamReader& reader, benchmark::State& state) {
  for (std::size_t i = 0; i < kTensors; ++i) {
    auto item = reader.next_item();
    // Two layers are tested: the outer result for a failed read, the inner one for a missing item.
    if (!item || !*item) state.SkipWithError("next_item failed");
    else benchmark::DoNotOptimize((*item)->get_if<io::StreamTensor>()->buffers[0].data());
  }
}

// A 64-byte-aligned block of fresh memory, as the stream reader hands out.
struct FreshBlock {
  // Raw operator new leaves the bytes unwritten, so the read or memcpy that follows is the first
  // to fill them. The delete must name the same alignment as the new.
  std::uint8_t* data = static_cast<std::uint8_t*>(::operator new(kTensorBytes, std::align_val_t{64}));
  ~FreshBlock() { ::operator delete(data, std::align_val_t{64}); }
};

// One write may take fewer bytes than asked, so the loop resumes after those accepted. Any result
// of zero or less ends the process instead of leaving a short file to be measured.
void write_all_fd(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, data, n);
    if (done <= 0) std::abort();
    data += done;
    n -= static_cast<std::size_t>(done);
  }
}

void write_plain_file() {
  // O_TRUNC empties the file on each run, so repeated iterations leave 1 GiB instead of appending.
  const int fd = ::open(file_path("plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (std::size_t i = 0; i < kTensors; ++i) write_all_fd(fd, source_bytes().data(), kTensorBytes);
  ::close(fd);
}

bool write_stream_file() {
  io::StreamWriter writer(io::OsFile::create(file_path("stream")).value(), false);
  if (!write_stream(writer)) return false;
  // finish consumes the writer and hands back the sink; the file counts as written only if the
  // shutdown succeeds too.
  auto sink = std::move(writer).finish();
  return sink && (*sink)->shutdown();
}

void BM_PlainFileWrite(benchmark::State& state) {
  for (auto _ : state) write_plain_file();
  // This sets the bytes_per_second counter that RatioReporter looks up, so every benchmark here
  // has to set it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_StreamFileWrite(benchmark::State& state) {
  for (auto _ : state)
    if (!write_stream_file()) state.SkipWithError("writing the stream failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_PlainFileRead(benchmark::State& state) {
  const std::string path = file_path("plain");
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (std::size_t i = 0; i < kTensors; ++i) {
      // Declared inside the loop so that each tensor pays for its own allocation and release.
      FreshBlock block;
      for (std::size_t got = 0; got < kTensorBytes;) {
        const ssize_t n = ::read(fd, block.data + got, kTensorBytes - got);
        // Zero means the file ended early; without the abort the loop would never advance.
        if (n <= 0) std::abort();
        got += static_cast<std::size_t>(n);
      }
      benchmark::DoNotOptimize(block.data);
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_StreamFileRead(benchmark::State& state) {
  const std::string path = file_path("stream");
  for (auto _ : state) {
    io::StreamReader reader(io::OsFile::open(path).value(), {});
    read_stream(reader, state);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_Memcpy(benchmark::State& state) {
  for (auto _ : state) {
    for (std::size_t i = 0; i < kTensors; ++i) {
      FreshBlock block;
      std::memcpy(block.data, source_bytes().data(), kTensorBytes);
      benchmark::DoNotOptimize(block.data);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_StreamMemoryWrite(benchmark::State& state) {
  for (auto _ : state) {
    // A new buffer per iteration keeps its growth inside the measured time.
    io::SharedBuffer memory;
    io::StreamWriter writer(std::make_unique<io::SharedBuffer>(memory), false);
    if (!write_stream(writer) || !std::move(writer).finish()) state.SkipWithError("writing the stream failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_StreamMemoryRead(benchmark::State& state) {
  // Built once, before the timed loop, and reused by later repetitions. The bytes written through
  // the writer's copy are read back through `memory`, as copies share storage.
  static const std::vector<std::uint8_t> stream = [] {
    io::SharedBuffer memory;
    io::StreamWriter writer(std::make_unique<io::SharedBuffer>(memory), false);
    if (!write_stream(writer)) std::abort();
    return memory.with_bytes([](io::ByteView b) { return std::vector<std::uint8_t>(b.begin(), b.end()); });
  }();
  for (auto _ : state) {
    // Leaves the construction of the reader out of the time; only the reads and the clean-up
    // count.
    state.PauseTiming();
    io::StreamReader reader(std::make_unique<io::MemorySource>(std::span(stream)), {});
    state.ResumeTiming();
    read_stream(reader, state);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

// Repetitions are interleaved at random (see main), so that a noisy neighbour
// hits every variant alike.
#define VELMIR_STREAM_BENCH(fn) BENCHMARK(fn)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond)
VELMIR_STREAM_BENCH(BM_PlainFileWrite);
VELMIR_STREAM_BENCH(BM_StreamFileWrite);
VELMIR_STREAM_BENCH(BM_PlainFileRead);
VELMIR_STREAM_BENCH(BM_StreamFileRead);
VELMIR_STREAM_BENCH(BM_Memcpy);
VELMIR_STREAM_BENCH(BM_StreamMemoryWrite);
VELMIR_STREAM_BENCH(BM_StreamMemoryRead);

// Keeps the median throughput of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Takes only the median aggregates; single runs and other aggregates are just printed. The key
  // is the bare function name, without suffixes for iterations or repetitions, so print_ratios can
  // look it up directly.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians_[run.run_name.function_name] = run.counters.at("bytes_per_second");
    ConsoleReporter::ReportRuns(runs);
  }
  // Call it after the benchmarks have run, since ReportRuns fills the medians.
  void print_ratios() const {
    struct Ratio {
      const char* what;
      const char* measured;
      const char* baseline;
      double target;
    };
    const Ratio ratios[] = {
        {"file write, stream / plain write", "BM_StreamFileWrite", "BM_PlainFileWrite", 0.85},
        {"file read, stream / plain read", "BM_StreamFileRead", "BM_PlainFileRead", 0.85},
        {"memory write, stream / memcpy", "BM_StreamMemoryWrite", "BM_Memcpy", 0.5},
        {"memory read, stream / memcpy", "BM_StreamMemoryRead", "BM_Memcpy", 0.5},
    };
    std::printf("\n");
    for (const Ratio& r : ratios) {
      const auto m = medians_.find(r.measured), b = medians_.find(r.baseline);
      // A benchmark filtered out on the command line has no median, so its ratio is skipped.
      if (m == medians_.end() || b == medians_.end() || b->second == 0) continue;
      // Throughputs are divided, so higher is better: 1.8 GiB/s over 2.0 gives 0.90 and meets
      // 0.85, while 1.6 gives 0.80 and misses. The verdict does not change the exit code.
      const double ratio = m->second / b->second;
      std::printf("%-36s %.2f (target %.2f) %s\n", r.what, ratio, r.target, ratio >= r.target ? "met" : "MISSED");
    }
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // The reads may run before the writes, so both files exist from the start.
  write_plain_file();
  if (!write_stream_file()) return 1;
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed right after the program name, ahead of the user's flags, so that a later flag can
  // override it.
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  std::filesystem::remove(file_path("plain"));
  std::filesystem::remove(file_path("stream"));
  benchmark::Shutdown();
  return 0;
}
