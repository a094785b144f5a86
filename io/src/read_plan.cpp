#include "velmir/io/read_plan.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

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

// Threads take pieces in order; once a slice fails, no slice after it is
// started, and of several failures the earliest slice's is kept.
class ParallelRun {
 public:
  ParallelRun(const PositionedSource& source, const Pieces& pieces) : source_(source), pieces_(pieces) {}

  void work() noexcept {
    for (;;) {
      const std::size_t piece = next_piece_.fetch_add(1, std::memory_order_relaxed);
      if (piece >= pieces_.count()) return;
      for (std::size_t s = pieces_.starts[piece]; s < pieces_.starts[piece + 1]; ++s) {
        if (s > failed_slice_.load(std::memory_order_acquire)) return;
        const Slice& slice = pieces_.slices[s];
        auto read = source_.read_exact_at(slice.into, slice.offset);
        if (!read) {
          fail(s, read.error());
          return;
        }
      }
    }
  }

  Result<void> result() const {
    if (error_) return std::unexpected(eof_to_unexpected(*error_));
    return {};
  }

 private:
  void fail(std::size_t slice, const OsError& error) {
    const std::lock_guard lock(mutex_);
    if (slice >= failed_slice_.load(std::memory_order_relaxed)) return;
    error_ = error;
    failed_slice_.store(slice, std::memory_order_release);
  }

  const PositionedSource& source_;
  const Pieces& pieces_;
  std::atomic<std::size_t> next_piece_{0};
  std::atomic<std::size_t> failed_slice_{std::numeric_limits<std::size_t>::max()};
  std::mutex mutex_;
  std::optional<OsError> error_;
};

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
    for (const auto& range : ranges_) VELMIR_CHECK(eof_to_unexpected(positioned->read_exact_at(range.into, range.offset)));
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
    const std::size_t threads = std::min(max_threads, pieces.count());
    if (threads < 2) return run_in_order(source);
    ParallelRun run(*positioned, pieces);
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
