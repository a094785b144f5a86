// Container write and read against plain write and read of the same bytes to a
// file in the same directory, and the cost of opening a file of many small
// tensors. Directory: $VELMIR_BENCH_DIR, else the temporary directory.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "best_throughput.hpp"

#include "velmir/core/tensor_descriptor.hpp"
#include "velmir/io/file/reader.hpp"
#include "velmir/io/file/writer.hpp"
#include "velmir/io/os_file.hpp"

namespace {

using namespace velmir;

// One pass over the data is 16 x 64 MiB = 1 GiB, and payloads() keeps all of it in memory at once.
constexpr std::size_t kTensorCount = 16;
constexpr std::size_t kTensorBytes = std::size_t{64} << 20;
constexpr std::size_t kSmallCount = 100000;

// The directory has to exist already, since nothing here creates it.
std::filesystem::path bench_dir() {
  const char* dir = std::getenv("VELMIR_BENCH_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

// These paths are set during static initialisation, before main runs, so the environment variable
// must be in place when the process starts.
const std::string kContainerPath = (bench_dir() / "velmir_bench_container.vlmr").string();
const std::string kPlainPath = (bench_dir() / "velmir_bench_plain.bin").string();
const std::string kSmallPath = (bench_dir() / "velmir_bench_small.vlmr").string();

// Called with a temporary, T is a plain type and the result is moved out to the caller, so
// .value() can follow directly. A failure ends the process, even inside a timed loop.
template <class T>
T must(T&& result) {
  if (!result) {
    std::fprintf(stderr, "benchmark setup failed\n");
    std::exit(1);
  }
  return std::forward<T>(result);
}

// The size must be a multiple of 4, as the shape counts float32 elements: 64 MiB gives 16,777,216
// of them, 4 bytes give one.
core::TensorDescriptor float32_vector(std::uint64_t bytes) {
  auto buffer = core::BufferHandle::create(bytes, 64, core::DeviceTag::cpu(), core::SyncMode::ProducerSynced).value();
  return core::TensorDescriptor::create({.element_type = core::ElementType::named(core::ElementType::Kind::Float32),
                                         .shape = {bytes / 4},
                                         .layout = core::RowMajorLayout{},
                                         .buffers = {buffer}})
      .value();
}

// Built on the first call and shared from then on. One byte in every 4096 is set; i is a multiple
// of 256 there, so the cast leaves just t: tensor 3 holds a 3 at each of those places and zeros
// elsewhere.
const std::vector<std::vector<std::uint8_t>>& payloads() {
  static const auto data = [] {
    std::vector<std::vector<std::uint8_t>> out(kTensorCount, std::vector<std::uint8_t>(kTensorBytes));
    for (std::size_t t = 0; t < kTensorCount; ++t)
      for (std::size_t i = 0; i < kTensorBytes; i += 4096) out[t][i] = static_cast<std::uint8_t>(t + i);
    return out;
  }();
  return data;
}

std::string tensor_name(std::size_t i) { return fmt::format("tensor_{:02}", i); }

void write_container() {
  const auto descriptor = float32_vector(kTensorBytes);
  auto writer = must(io::FileWriter::create(must(io::OsFile::create(kContainerPath)).value())).value();
  for (std::size_t i = 0; i < kTensorCount; ++i) {
    const io::ByteView buffers[] = {payloads()[i]};
    must(writer.write_tensor(tensor_name(i), descriptor, buffers));
  }
  must(std::move(writer).finish({}));
}

// write may take fewer bytes than asked, so the loop advances by what was accepted until nothing
// is left.
void plain_write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) std::exit(1);
    p += w, n -= static_cast<std::size_t>(w);
  }
}

void plain_read_all(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    // Zero means the file ended before n bytes arrived; stopping here keeps a short file from
    // being timed as a full read.
    if (r <= 0) std::exit(1);
    p += r, n -= static_cast<std::size_t>(r);
  }
}

// Truncating makes each iteration write the whole file anew. A failed open shows up in the first
// write, which then fails and exits. close is checked because some file systems report write
// errors only there.
void write_plain() {
  const int fd = ::open(kPlainPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (const auto& p : payloads()) plain_write_all(fd, p.data(), p.size());
  if (::close(fd) != 0) std::exit(1);
}

constexpr auto kTotalBytes = static_cast<std::int64_t>(kTensorCount * kTensorBytes);

void BM_PlainWrite(benchmark::State& state) {
  // Builds the payloads before the loop, so that filling 1 GiB is not timed with the first write.
  payloads();
  for (auto _ : state) write_plain();
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_ContainerWrite(benchmark::State& state) {
  payloads();
  for (auto _ : state) write_container();
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

// Each tensor read into a freshly allocated buffer, as a load must.
void BM_PlainRead(benchmark::State& state) {
  write_plain();
  for (auto _ : state) {
    const int fd = ::open(kPlainPath.c_str(), O_RDONLY | O_CLOEXEC);
    for (std::size_t i = 0; i < kTensorCount; ++i) {
      // new without parentheses leaves the bytes uninitialised, so no time goes into clearing
      // memory that the read overwrites.
      std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kTensorBytes]);
      // Reads continue from the descriptor's position, so each call gets the next tensor in the
      // order write_plain stored them.
      plain_read_all(fd, buffer.get(), kTensorBytes);
      benchmark::DoNotOptimize(buffer.get());
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_ContainerRead(benchmark::State& state) {
  write_container();
  for (auto _ : state) {
    // Opening is timed here too, as the plain read also opens its file inside the loop.
    auto reader = must(io::FileReader::open(must(io::OsFile::open(kContainerPath)).value())).value();
    for (std::size_t i = 0; i < kTensorCount; ++i) {
      auto tensor = must(reader.read_tensor(tensor_name(i))).value();
      benchmark::DoNotOptimize(tensor.buffers[0].data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void write_small_file() {
  const auto descriptor = float32_vector(4);
  const std::uint8_t four[4] = {1, 2, 3, 4};
  const io::ByteView buffers[] = {four};
  auto writer = must(io::FileWriter::create(must(io::OsFile::create(kSmallPath)).value())).value();
  for (std::size_t i = 0; i < kSmallCount; ++i) must(writer.write_tensor(fmt::format("small_{}", i), descriptor, buffers));
  must(std::move(writer).finish({}));
}

void BM_OpenManySmallAndReadOne(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  write_small_file();
  const std::chrono::duration<double> wrote = std::chrono::steady_clock::now() - start;
  // The write happens before the timed loop, so it is clocked by hand and reported as a counter in
  // seconds.
  state.counters["write_s"] = wrote.count();
  const std::string wanted = fmt::format("small_{}", kSmallCount - 1);
  for (auto _ : state) {
    auto reader = must(io::FileReader::open(must(io::OsFile::open(kSmallPath)).value())).value();
    auto tensor = must(reader.read_tensor(wanted)).value();
    benchmark::DoNotOptimize(tensor.buffers[0].data());
  }
}

// Rates use wall time, since CPU time would leave out waiting on the disk. The reporter keeps the
// best of the five repetitions, each covering two passes, or 2 GiB.
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_ContainerWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_ContainerRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_OpenManySmallAndReadOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

class RatioReporter : public BestThroughputReporter {
 public:
  // The names must match the benchmark functions exactly. Above 1 the container is faster: 1.5
  // GB/s against 2.0 prints 0.750.
  void print_ratios() const {
    std::printf("write ratio (container / plain): %.3f\n", ratio("BM_ContainerWrite", "BM_PlainWrite"));
    std::printf("read ratio (container / plain):  %.3f\n", ratio("BM_ContainerRead", "BM_PlainRead"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  // remove returns false for a path that does not exist, so a filtered run that wrote only some of
  // the files still ends normally.
  for (const auto& path : {kContainerPath, kPlainPath, kSmallPath}) std::filesystem::remove(path);
  return 0;
}
