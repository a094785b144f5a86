#include "velmir/io/read_plan.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include "velmir/io/bulk_memory.hpp"
#include "velmir/io/positioned_source.hpp"

namespace velmir::io {
namespace {

std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

struct Slice {
  std::uint64_t offset;
  std::span<std::uint8_t> into;
};

// Neighbours in the file at most this far apart are read in one call, the bytes
// between them thrown away: a system call costs about what copying this many
// bytes does, and small tensors lie a descriptor and some padding apart.
constexpr std::size_t kMaxJoinedGap = 16 << 10;
// Parts of one joined read, slices and the gaps between them.
constexpr std::size_t kMaxJoinedParts = 128;

// Threads reading from a device at most: on cold loads of 0.5 and 2 GiB, four
// readers finished sooner than eight.
constexpr std::size_t kMaxDeviceReaders = 4;

// How much of the first range tells whether a plan reads from memory.
constexpr std::uint64_t kCacheProbe = std::uint64_t{4} << 20;

struct SliceFailure {
  std::size_t slice;
  OsError error;
};

OsResult<void> read_parts_exact(const PositionedSource& source, std::span<std::span<std::uint8_t>> parts,
                                std::uint64_t offset) {
  while (!parts.empty()) {
    VELMIR_TRY(std::size_t n, source.read_scattered_at(parts, offset));
    if (n == 0) return std::unexpected(OsError::unexpected_eof());
    offset += n;
    while (!parts.empty() && n >= parts.front().size()) {
      n -= parts.front().size();
      parts = parts.subspan(1);
    }
    if (n > 0) parts.front() = parts.front().subspan(n);
  }
  return {};
}

// Reads slices[first, last), neighbours joined; `stop(s)` is asked before the
// read that starts at slice s. The failure reported is the one reading the
// slices one by one would meet first: a joined read that fails is done again
// slice by slice.
template <class Slices, class Stop>
std::optional<SliceFailure> read_slices(const PositionedSource& source, const Slices& slices,
                                        std::size_t first, std::size_t last, Stop stop) {
  std::array<std::uint8_t, kMaxJoinedGap> gap_bytes;
  std::array<std::span<std::uint8_t>, kMaxJoinedParts> parts;
  for (std::size_t s = first; s < last;) {
    if (stop(s)) return std::nullopt;
    std::size_t end = s + 1;
    std::size_t count = 0;
    parts[count++] = slices[s].into;
    std::uint64_t reached = slices[s].offset + slices[s].into.size();
    while (end < last && count + 2 <= kMaxJoinedParts) {
      const auto& next = slices[end];
      if (next.offset < reached || next.offset - reached > kMaxJoinedGap) break;
      if (next.offset > reached) parts[count++] = std::span(gap_bytes).first(next.offset - reached);
      parts[count++] = next.into;
      reached = next.offset + next.into.size();
      ++end;
    }
    for (std::size_t one = s; one < end; ++one) fault_in_small_pages(slices[one].into);
    if (count == 1) {
      if (auto read = source.read_exact_at(slices[s].into, slices[s].offset); !read)
        return SliceFailure{s, read.error()};
    } else if (!read_parts_exact(source, std::span(parts).first(count), slices[s].offset)) {
      for (std::size_t one = s; one < end; ++one)
        if (auto read = source.read_exact_at(slices[one].into, slices[one].offset); !read)
          return SliceFailure{one, read.error()};
    }
    s = end;
  }
  return std::nullopt;
}

// Slices in plan order, and the pieces as runs of them: piece p is
// slices[starts[p], starts[p + 1]).
struct Pieces {
  std::vector<Slice> slices;
  std::vector<std::size_t> starts;
  std::size_t count() const { return starts.size() - 1; }
};

template <class Ranges>
Pieces cut(const Ranges& ranges, std::uint64_t min_piece) {
  Pieces pieces;
  pieces.starts.push_back(0);
  std::uint64_t pending = 0;  // bytes of the open piece
  const auto close = [&] {
    pieces.starts.push_back(pieces.slices.size());
    pending = 0;
  };
  for (const auto& range : ranges) {
    std::uint64_t done = 0;
    // Slices of min_piece while two or more are left, so the last is between one
    // and two long; the small ranges gathered before join the first.
    while (range.into.size() - done >= 2 * min_piece) {
      pieces.slices.push_back({range.offset + done, range.into.subspan(done, min_piece)});
      done += min_piece;
      close();
    }
    pieces.slices.push_back({range.offset + done, range.into.subspan(done)});
    pending += range.into.size() - done;
    if (pending >= min_piece) close();
  }
  if (pending > 0) {
    // A short tail joins the piece before it.
    if (pieces.starts.size() > 1) pieces.starts.pop_back();
    pieces.starts.push_back(pieces.slices.size());
  }
  return pieces;
}

// Threads take runs of neighbouring pieces in order, each run read in as few
// calls as the joining allows. From a device, one run per thread, about an
// equal share of the bytes: the file then comes in as a few long requests that
// the kernel reads ahead of, where pieces taken in turn by every thread reach
// the disk as short interleaved ones. From memory, one run per piece: a thread
// that is held up then delays no one. A thread that never started leaves its
// runs to the others. Once a slice fails, no read after it is started, and of
// several failures the earliest slice's is kept.
class ParallelRun {
 public:
  ParallelRun(const PositionedSource& source, const Pieces& pieces, std::size_t runs)
      : source_(source), pieces_(pieces), run_starts_(split(pieces, runs)) {}

  void work() noexcept {
    const auto past_failure = [this](std::size_t s) { return s > failed_slice_.load(std::memory_order_acquire); };
    for (;;) {
      const std::size_t run = next_run_.fetch_add(1, std::memory_order_relaxed);
      if (run + 1 >= run_starts_.size()) return;
      const std::size_t first = pieces_.starts[run_starts_[run]];
      const std::size_t last = pieces_.starts[run_starts_[run + 1]];
      const auto failure = read_slices(source_, pieces_.slices, first, last, past_failure);
      if (failure) {
        fail(failure->slice, failure->error);
        return;
      }
    }
  }

  Result<void> result() const {
    if (error_) return std::unexpected(eof_to_unexpected(*error_));
    return {};
  }

 private:
  // Piece numbers where each run starts, then the piece count: run r is pieces
  // [starts[r], starts[r + 1]). A run closes once the runs so far hold their
  // share of the bytes; with as many runs as pieces, each piece is one.
  static std::vector<std::size_t> split(const Pieces& pieces, std::size_t runs) {
    if (runs >= pieces.count()) {
      std::vector<std::size_t> starts(pieces.count() + 1);
      std::iota(starts.begin(), starts.end(), std::size_t{0});
      return starts;
    }
    const auto piece_bytes = [&](std::size_t p) {
      std::uint64_t bytes = 0;
      for (std::size_t s = pieces.starts[p]; s < pieces.starts[p + 1]; ++s) bytes += pieces.slices[s].into.size();
      return bytes;
    };
    std::uint64_t total = 0;
    for (const auto& slice : pieces.slices) total += slice.into.size();
    std::vector<std::size_t> starts = {0};
    std::uint64_t done = 0;
    for (std::size_t p = 0; p < pieces.count(); ++p) {
      done += piece_bytes(p);
      const std::size_t closed = starts.size();  // runs started so far
      if (p + 1 < pieces.count() && closed < runs && done * runs >= total * closed) starts.push_back(p + 1);
    }
    starts.push_back(pieces.count());
    return starts;
  }

  void fail(std::size_t slice, const OsError& error) {
    const std::lock_guard lock(mutex_);
    if (slice >= failed_slice_.load(std::memory_order_relaxed)) return;
    error_ = error;
    failed_slice_.store(slice, std::memory_order_release);
  }

  const PositionedSource& source_;
  const Pieces& pieces_;
  const std::vector<std::size_t> run_starts_;
  std::atomic<std::size_t> next_run_{0};
  std::atomic<std::size_t> failed_slice_{std::numeric_limits<std::size_t>::max()};
  std::mutex mutex_;
  std::optional<OsError> error_;
};

// Planning a load from a device read a little at every descriptor, and the
// readahead of each left a small island in the cache. Long reads that cross
// such islands came in about half as fast as the same reads into a cache
// holding none of the file (the kernel's readahead and large pages start over
// behind each); so when most of the span is not cached, what little is goes first.
template <class Ranges>
void forget_islands(const PositionedSource& source, const Ranges& ranges) {
  std::uint64_t begin = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t end = 0;
  for (const auto& range : ranges) {
    begin = std::min(begin, range.offset);
    end = std::max(end, range.offset + range.into.size());
  }
  if (end > begin && !source.is_cached(begin, end - begin)) source.drop_cached(begin, end - begin);
}

}  // namespace

SharedBytes ReadPlan::add(std::uint64_t offset, UniqueBytes bytes) {
  const std::span<std::uint8_t> into = bytes.bytes();
  SharedBytes shared = std::move(bytes).share();
  if (into.empty()) return shared;
  ranges_.push_back({offset, into, shared});
  total_ += into.size();
  return shared;
}

Result<void> ReadPlan::run_in_order(SeekableSource& source) const {
  if (const PositionedSource* positioned = source.positioned()) {
    const auto failure = read_slices(*positioned, ranges_, 0, ranges_.size(), [](std::size_t) { return false; });
    if (failure) return std::unexpected(eof_to_unexpected(failure->error));
    return {};
  }
  std::optional<std::uint64_t> position;
  for (const auto& range : ranges_) {
    if (position != range.offset) VELMIR_CHECK(source.seek(range.offset));
    VELMIR_CHECK(eof_to_unexpected(source.read_exact(range.into)));
    position = range.offset + range.into.size();
  }
  return {};
}

Result<void> ReadPlan::run(SeekableSource& source, const ParallelReads& parallel) const {
  const PositionedSource* positioned = source.positioned();
  if (positioned == nullptr || total_ < parallel.min_total || parallel.max_threads < 2) return run_in_order(source);
  const std::size_t max_threads = std::min(parallel.max_threads, usable_cpus());
  if (max_threads < 2) return run_in_order(source);

  try {
    const Pieces pieces = cut(ranges_, std::max<std::uint64_t>(parallel.min_piece, 1));
    if (pieces.count() < 2) return run_in_order(source);
    // Probing the start stands for the whole: a load is mostly all cached or all not.
    const auto& first = ranges_.front();
    const bool cached = positioned->is_cached(first.offset, std::min<std::uint64_t>(first.into.size(), kCacheProbe));
    const std::size_t threads = std::min({max_threads, pieces.count(), cached ? max_threads : kMaxDeviceReaders});
    if (threads < 2) return run_in_order(source);
    if (!cached) forget_islands(*positioned, ranges_);
    ParallelRun run(*positioned, pieces, cached ? pieces.count() : threads);
    std::vector<std::thread> helpers;
    try {
      helpers.reserve(threads - 1);
      for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back([&run] { run.work(); });
    } catch (const std::exception&) {
      // Fewer threads than asked for (or none besides this one) still read everything.
    }
    run.work();
    for (auto& helper : helpers) helper.join();
    return run.result();
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::io(OsError::from_errno(ENOMEM)));
  }
}

}  // namespace velmir::io
