// Loading a container from the page cache: the reader's buffer reads spread over
// threads, the same reads on the calling thread, and plain reads of the same
// bytes into fresh memory (one thread, and positioned reads from as many threads
// as the reader may use). Workloads: 16 tensors of 64 MiB, one of 1 GiB, and
// 10,000 of 4 KiB. "load, one thread" makes the same system calls as the reader
// did before it planned its reads. Directory: $VELMIR_BENCH_DIR, else the
// temporary directory; rounds: $VELMIR_BENCH_ROUNDS, else 7 (five times as many
// for the small workload, which is quick and noisier).

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "velmir/core/tensor_descriptor.hpp"
#include "velmir/io/file/reader.hpp"
#include "velmir/io/file/writer.hpp"
#include "velmir/io/os_file.hpp"
#include "velmir/io/read_plan.hpp"
#include "velmir/io/shared_bytes.hpp"

namespace {

using namespace velmir;

template <class T>
T must(T&& result) {
  if (!result) {
    std::fprintf(stderr, "benchmark step failed\n");
    std::exit(1);
  }
  return std::forward<T>(result);
}

std::filesystem::path bench_dir() {
  const char* dir = std::getenv("VELMIR_BENCH_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

std::size_t usable_cpus() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
}

core::TensorDescriptor byte_vector(std::uint64_t bytes) {
  auto buffer = core::BufferHandle::create(bytes, 64, core::DeviceTag::cpu(), core::SyncMode::ProducerSynced).value();
  return core::TensorDescriptor::create({.element_type = core::ElementType::named(core::ElementType::Kind::Uint8),
                                         .shape = {bytes},
                                         .layout = core::RowMajorLayout{},
                                         .buffers = {buffer}})
      .value();
}

struct Workload {
  std::string label;
  std::size_t count;
  std::size_t bytes;  // of each tensor
  std::string path;
  std::vector<std::string> names;
  std::vector<std::uint64_t> offsets;  // of each tensor's data, for the plain reads
  std::size_t total() const { return count * bytes; }
};

Workload write_workload(std::string label, std::size_t count, std::size_t bytes) {
  Workload w{std::move(label), count, bytes, (bench_dir() / fmt::format("velmir_parallel_{}x{}.vlmr", count, bytes)).string(), {}, {}};
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  const auto descriptor = byte_vector(bytes);
  auto writer = must(io::FileWriter::create(must(io::OsFile::create(w.path)).value())).value();
  for (std::size_t t = 0; t < count; ++t) {
    data[0] = static_cast<std::uint8_t>(t);
    const io::ByteView buffers[] = {data};
    w.names.push_back(fmt::format("t{:05}", t));
    must(writer.write_tensor(w.names.back(), descriptor, buffers));
  }
  must(std::move(writer).finish({}));
  const auto reader = must(io::FileReader::open(must(io::OsFile::open(w.path)).value())).value();
  for (const auto& row : reader.index()) w.offsets.push_back(row.data_offset);
  return w;
}

void load(const Workload& w, io::ParallelReads parallel) {
  auto reader = must(io::FileReader::open(must(io::OsFile::open(w.path)).value())).value();
  reader.set_parallel_reads(parallel);
  const auto items = must(reader.read_selection(w.names)).value();
  if (items.size() != w.count) std::exit(1);
}

void read_fully_at(int fd, std::uint8_t* p, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (r <= 0) std::exit(1);
    p += r, n -= static_cast<std::size_t>(r), offset += static_cast<std::uint64_t>(r);
  }
}

// Each tensor's bytes into a fresh buffer of the kind the reader hands out.
void plain_read(const Workload& w, std::size_t threads) {
  const int fd = ::open(w.path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<io::UniqueBytes> buffers;
  for (std::size_t t = 0; t < w.count; ++t) buffers.push_back(must(io::UniqueBytes::allocate(w.bytes)).value());
  if (threads == 1) {
    if (::lseek(fd, static_cast<off_t>(w.offsets[0]), SEEK_SET) < 0) std::exit(1);
    for (std::size_t t = 0; t < w.count; ++t) read_fully_at(fd, buffers[t].bytes().data(), w.bytes, w.offsets[t]);
  } else {
    // Equal shares of the whole, cut at 8 MiB, taken in turn.
    constexpr std::size_t kPiece = std::size_t{8} << 20;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // tensor, start
    for (std::size_t t = 0; t < w.count; ++t)
      for (std::size_t at = 0; at < w.bytes; at += kPiece) pieces.emplace_back(t, at);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t p; (p = next.fetch_add(1)) < pieces.size();) {
        const auto [t, at] = pieces[p];
        const std::size_t n = std::min(kPiece, w.bytes - at);
        read_fully_at(fd, buffers[t].bytes().data() + at, n, w.offsets[t] + at);
      }
    };
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
  }
  ::close(fd);
}

struct Method {
  std::string label;
  std::function<void(const Workload&)> run;
};

double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::size_t cpus = usable_cpus();
  const std::size_t reader_threads = std::min<std::size_t>(8, cpus);
  const char* rounds_text = std::getenv("VELMIR_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 7;
  std::printf("CPUs online: %ld; sched_getaffinity allows %zu; the reader uses up to %zu threads\n",
              ::sysconf(_SC_NPROCESSORS_ONLN), cpus, reader_threads);
  std::printf("page cache warm; GB/s = 1e9 bytes per second, from the best round\n\n");

  std::vector<Workload> workloads;
  workloads.push_back(write_workload("16 x 64 MiB", 16, std::size_t{64} << 20));
  workloads.push_back(write_workload("1 x 1 GiB", 1, std::size_t{1} << 30));
  workloads.push_back(write_workload("10,000 x 4 KiB", 10000, 4096));

  const std::vector<Method> methods = {
      {"load, parallel", [](const Workload& w) { load(w, {}); }},
      {"load, one thread", [](const Workload& w) { load(w, {.max_threads = 1}); }},
      {"plain read, one thread", [](const Workload& w) { plain_read(w, 1); }},
      {fmt::format("plain pread, {} threads", reader_threads),
       [reader_threads](const Workload& w) { plain_read(w, reader_threads); }},
  };

  for (const auto& w : workloads) {
    for (const auto& m : methods) m.run(w);  // warms the cache and the allocator
    std::vector<std::vector<double>> times(methods.size());
    // Methods alternate within each round, so that load from elsewhere on the
    // machine touches them alike.
    const int workload_rounds = w.total() < (std::size_t{256} << 20) ? 5 * rounds : rounds;
    for (int r = 0; r < workload_rounds; ++r)
      for (std::size_t m = 0; m < methods.size(); ++m) times[m].push_back(seconds([&] { methods[m].run(w); }));
    std::printf("%s (%.3f GB), %d rounds\n", w.label.c_str(), static_cast<double>(w.total()) / 1e9, workload_rounds);
    std::vector<double> best(methods.size());
    for (std::size_t m = 0; m < methods.size(); ++m) {
      auto& t = times[m];
      std::sort(t.begin(), t.end());
      best[m] = t.front();
      std::printf("  %-28s %8.2f ms best %8.2f ms median  %6.2f GB/s\n", methods[m].label.c_str(), t.front() * 1e3,
                  t[t.size() / 2] * 1e3, static_cast<double>(w.total()) / t.front() / 1e9);
    }
    std::printf("  parallel / one thread: %.2fx; parallel / plain read: %.2fx; parallel / plain pread: %.2fx\n\n",
                best[1] / best[0], best[2] / best[0], best[3] / best[0]);
  }
  for (const auto& w : workloads) std::filesystem::remove(w.path);
  return 0;
}
