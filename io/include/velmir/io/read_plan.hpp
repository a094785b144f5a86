#pragma once
// A list of exact reads of known ranges into memory that is already allocated,
// gathered first and then performed at once, so that large ones can be spread
// over threads with positioned reads.

#include <cstdint>
#include <span>
#include <vector>

#include "velmir/io/byte_source.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/shared_bytes.hpp"

namespace velmir::io {

// When a plan's reads leave the calling thread.
struct ParallelReads {
  // Also bounded by the CPUs the process may run on and by the number of pieces.
  // Reads from memory, bound by zeroing and copying, still gained from 8 to 12.
  std::size_t max_threads = 12;
  // A plan of fewer bytes is read on the calling thread.
  std::uint64_t min_total = std::uint64_t{32} << 20;
  // Ranges are cut, and runs of small ranges grouped, into pieces of at least
  // this: small enough that threads reading from memory finish close together.
  std::uint64_t min_piece = std::uint64_t{2} << 20;
};

class ReadPlan {
 public:
  // Fills `bytes` from `offset` when the plan runs, after every range added
  // before it. The plan holds a reference until it is destroyed, so a caller
  // that fails and drops the returned buffer before the run harms nothing; no
  // one may look at the bytes before the run succeeded.
  SharedBytes add(std::uint64_t offset, UniqueBytes bytes);

  std::uint64_t total_bytes() const { return total_; }
  bool empty() const { return ranges_.empty(); }

  // Performs every read exactly once. On a source with positioned reads and a
  // large enough plan, threads started here and joined before returning read
  // the pieces; otherwise the calling thread reads each range in order, seeking
  // to it. Either way the failure returned is that of the earliest range in plan
  // order that failed (short data is UnexpectedEof), so both paths agree; ranges
  // after a failed one may be left unread. Costs at most a few allocations.
  Result<void> run(SeekableSource& source, const ParallelReads& parallel = {}) const;

 private:
  struct Range {
    std::uint64_t offset;
    std::span<std::uint8_t> into;
    SharedBytes keep;  // owns `into`
  };
  std::vector<Range> ranges_;
  std::uint64_t total_ = 0;

  Result<void> run_in_order(SeekableSource& source) const;
};

}  // namespace velmir::io
