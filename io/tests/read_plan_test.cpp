#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "thread_meeting.hpp"
#include "velmir/io/positioned_source.hpp"
#include "velmir/io/read_plan.hpp"

namespace velmir::io {
namespace {

using namespace testing_support;

struct Fault {
  std::uint64_t offset;  // a read covering this byte fails
  // An errno value, which the source wraps in an OsError.
  int code;
};

// Bytes in memory, readable at offsets (when `positioned`) or from a position.
// Hands out at most 5000 bytes per call, records which bytes were read how often
// and by which threads; with a meeting, every read first waits for a second thread.
class ProbeSource final : public SeekableSource, public PositionedSource {
 public:
  ProbeSource(std::vector<std::uint8_t> bytes, bool positioned, std::vector<Fault> faults = {},
              ThreadMeeting* meeting = nullptr)
      : bytes_(std::move(bytes)), positioned_(positioned), faults_(std::move(faults)), reads_(bytes_.size()),
        meeting_(meeting) {}

  OsResult<std::size_t> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const override {
    // Has to come before the lock: a thread waiting here with the mutex held would keep the second
    // one from ever getting through.
    if (meeting_) meeting_->arrive();
    const std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    // Zero bytes means the end of the data. The check also keeps the subtraction below from
    // wrapping around.
    if (offset >= bytes_.size()) return 0;
    // Short reads force the caller to loop: a request for 8192 bytes takes two calls, 5000 and
    // then 3192.
    const std::size_t n = std::min({out.size(), std::size_t{5000}, static_cast<std::size_t>(bytes_.size() - offset)});
    // Only the n bytes handed out count, not the whole request. With a fault at byte 6000, a large
    // read from 0 still returns 5000 bytes and the next one fails.
    for (const auto& fault : faults_)
      if (fault.offset >= offset && fault.offset < offset + n) return std::unexpected(OsError::from_errno(fault.code));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    // Reached only by successful reads, so a failed attempt followed by a retry still counts once.
    for (std::size_t i = 0; i < n; ++i) ++reads_[offset + i];
    return n;
  }
  OsResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // Going through read_at gives sequential reads the same limit, faults and records.
    VELMIR_TRY(const std::size_t n, read_at(out, position_));
    position_ += n;
    return n;
  }
  OsResult<std::uint64_t> seek(std::uint64_t offset) override { return position_ = offset; }
  OsResult<std::uint64_t> seek_end() override { return position_ = bytes_.size(); }
  // Null tells the plan that it can only seek and read from the position.
  const PositionedSource* positioned() const override { return positioned_ ? this : nullptr; }

  // This and reads() take no lock, so call them only when no read is in progress.
  std::size_t thread_count() const { return threads_.size(); }
  const std::vector<int>& reads() const { return reads_; }

 private:
  // Must stay declared before reads_, whose size comes from bytes_.size(): members are initialized
  // in declaration order.
  std::vector<std::uint8_t> bytes_;
  bool positioned_;
  std::vector<Fault> faults_;
  std::uint64_t position_ = 0;
  // Mutable, like the records it guards, because read_at is const and may run on several threads
  // at once.
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> threads_;
  mutable std::vector<int> reads_;
  ThreadMeeting* meeting_;
};

// Counts the CPUs this process may run on, which can be fewer than the machine has. If the query
// fails, the answer 1 makes the tests expect no second thread.
std::size_t usable_cpus() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
}

// With no minimum total and pieces of a single byte, size never keeps a plan from being split.
constexpr ParallelReads kEveryPlan{.max_threads = 4, .min_total = 0, .min_piece = 1};

// Ranges of the given sizes, each followed by a gap of 100 bytes, planned into
// one buffer per range.
struct Layout {
  std::vector<std::uint64_t> offsets;
  std::vector<SharedBytes> outputs;
  std::size_t file_size = 0;
  ReadPlan plan;

  // Sizes {3, 1, 2} give offsets 0, 103 and 204 and a file of 306 bytes, since the last range has
  // a gap after it too.
  explicit Layout(std::span<const std::size_t> sizes) {
    for (auto size : sizes) {
      offsets.push_back(file_size);
      // The plan takes the buffer and hands back a shared view of it, through which the test sees
      // what run() has read.
      outputs.push_back(plan.add(file_size, UniqueBytes::allocate(size).value()));
      file_size += size + 100;
    }
  }
};

TEST(ReadPlan, EveryCutReadsEachPlannedByteOnceAndAtMostTheGapsBetween) {
  // The sizes sit around the cutting limits: 8192 is exactly two pieces of 4096, and 8191 is one
  // byte short of that.
  const struct {
    std::string_view what;
    std::vector<std::size_t> sizes;
    std::uint64_t min_piece;
  } cases[] = {
      {"one small range", {10}, 4096},
      {"exactly two pieces", {8192}, 4096},
      {"just under two pieces", {8191}, 4096},
      {"many small, then a large one", {100, 200, 300, 4000, 50000, 7}, 4096},
      {"empty ranges among them", {0, 5000, 0, 0, 12000}, 1000},
      {"pieces of one byte", {3, 1, 2}, 1},
  };
  for (const auto& c : cases) {
    Layout layout(c.sizes);
    const auto file = pattern(layout.file_size);
    ProbeSource source(file, true);
    ASSERT_TRUE(layout.plan.run(source, {.max_threads = 4, .min_total = 0, .min_piece = c.min_piece}).has_value())
        << c.what;
    // Close neighbours are read in one call, so the 100 bytes between them may be read too.
    std::vector<bool> planned(file.size(), false);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_TRUE(std::ranges::equal(layout.outputs[i].bytes(), std::span(file).subspan(layout.offsets[i], c.sizes[i])))
          << c.what << " range " << i;
      std::fill_n(planned.begin() + static_cast<std::ptrdiff_t>(layout.offsets[i]), c.sizes[i], true);
    }
    // A planned byte read twice would mean overlapping pieces, and one read zero times a hole. Gap
    // bytes may be skipped or read once as part of a joined read.
    for (std::size_t byte = 0; byte < file.size(); ++byte) {
      if (planned[byte]) {
        ASSERT_EQ(source.reads()[byte], 1) << c.what << " byte " << byte;
      } else {
        ASSERT_LE(source.reads()[byte], 1) << c.what << " byte " << byte;
      }
    }
  }
}

TEST(ReadPlan, TheEarliestFailingRangeDecidesOnEveryPath) {
  // Ten ranges of 10,000 bytes, 10,100 bytes apart.
  const std::vector<std::size_t> sizes(10, 10000);
  // The byte may lie past the range: at(3, 10050) is 40350, inside the gap from 40300 to 40399.
  // at(10, 0) is 101000, the full file size, and at(9, 9999) is 100899, one byte before the last
  // range ends.
  const auto at = [](std::size_t range, std::size_t byte = 500) { return range * 10100 + byte; };
  const Error eio = Error::io(OsError::from_errno(EIO)), eacces = Error::io(OsError::from_errno(EACCES));
  // The source holds only data_ends_at bytes, so a fault beyond them is never met. In "two
  // failures" the later range is listed first, to show that position in the file decides and not
  // order in the list.
  const struct {
    std::string_view what;
    std::vector<Fault> faults;
    std::size_t data_ends_at;
    std::optional<Error> error;
  } cases[] = {
      {"no fault", {}, at(10, 0), std::nullopt},
      {"one failing range", {{at(3), EIO}}, at(10, 0), eio},
      {"the data ends before a later failure", {{at(7), EIO}}, at(4), Error::unexpected_eof()},
      {"a failure before the data ends", {{at(2), EIO}}, at(6), eio},
      {"two failures", {{at(8), EIO}, {at(5), EACCES}}, at(10, 0), eacces},
      {"ends inside the last range", {}, at(9, 9999), Error::unexpected_eof()},
      // Only a read that joins two ranges meets it; each range alone reads fine.
      {"a fault between two ranges", {{at(3, 10050), EIO}}, at(10, 0), std::nullopt},
  };
  // Each case must give the same result on each of these paths. For the fault in a gap, this means
  // that the failure of a joined read is not final, as the ranges can still be read apart.
  const struct {
    std::string_view what;
    bool positioned;
    ParallelReads parallel;
  } paths[] = {
      {"from the position", false, kEveryPlan},
      {"positioned, one thread", true, {.max_threads = 1, .min_total = 0, .min_piece = 1}},
      {"positioned, four threads", true, kEveryPlan},
      {"positioned, pieces of 3000", true, {.max_threads = 4, .min_total = 0, .min_piece = 3000}},
  };
  for (const auto& c : cases)
    for (const auto& path : paths) {
      // A new layout and source for each pair, so that no buffer contents, position or counts
      // carry over.
      Layout layout(sizes);
      ProbeSource source(pattern(c.data_ends_at), path.positioned, c.faults);
      const auto result = layout.plan.run(source, path.parallel);
      if (c.error) {
        ASSERT_FALSE(result.has_value()) << c.what << ", " << path.what;
        EXPECT_EQ(result.error(), *c.error) << c.what << ", " << path.what;
      } else {
        EXPECT_TRUE(result.has_value()) << c.what << ", " << path.what;
      }
    }
}

// Fails the read at `early` only after the read at `late` has failed.
class LateFailureFirst final : public SeekableSource, public PositionedSource {
 public:
  LateFailureFirst(std::uint64_t early, std::uint64_t late, std::size_t size) : early_(early), late_(late), size_(size) {}
  OsResult<std::size_t> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const override {
    // Matches only a read that starts exactly at this offset, so the plan has to be cut where the
    // range begins.
    if (offset == early_) {
      // Waiting releases the mutex, which lets the other thread set the flag. The predicate also
      // covers a late failure that happened before the wait began.
      std::unique_lock lock(mutex_);
      // Bounded only so that a broken reader cannot hang the tests.
      changed_.wait_for(lock, std::chrono::seconds(20), [&] { return late_failed_; });
      return std::unexpected(OsError::from_errno(EACCES));
    }
    if (offset == late_) {
      {
        // The lock ends before the notification, so the woken thread can take the mutex right
        // away.
        const std::lock_guard lock(mutex_);
        late_failed_ = true;
      }
      changed_.notify_all();
      return std::unexpected(OsError::from_errno(EIO));
    }
    std::fill(out.begin(), out.end(), 0);
    return std::min<std::size_t>(out.size(), size_ - offset);
  }
  // Reports the end of the data, so a plan that ignored positioned() could not produce the
  // expected error.
  OsResult<std::size_t> read(std::span<std::uint8_t>) override { return 0; }
  OsResult<std::uint64_t> seek(std::uint64_t offset) override { return offset; }
  OsResult<std::uint64_t> seek_end() override { return size_; }
  const PositionedSource* positioned() const override { return this; }

 private:
  std::uint64_t early_, late_;
  std::size_t size_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool late_failed_ = false;
};

TEST(ReadPlan, AnEarlierFailureWinsOverOneNoticedBeforeIt) {
  // On a single thread the early read would sit out its full 20 seconds, because nobody could
  // reach the late one meanwhile.
  if (usable_cpus() < 2) GTEST_SKIP() << "needs two threads";
  const std::vector<std::size_t> sizes(8, 1000);
  Layout layout(sizes);
  // With ranges of 1000 bytes and gaps of 100, the early failure is at 2200 and the late one at
  // 5500.
  LateFailureFirst source(layout.offsets[2], layout.offsets[5], layout.file_size);
  const auto result = layout.plan.run(source, {.max_threads = 2, .min_total = 0, .min_piece = 1000});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::io(OsError::from_errno(EACCES)));
}

// Fills every part of a scattered read at once and records where each call began
// and which spans it was told to drop from the cache; says whether its bytes are
// cached as told.
class CallRecorder final : public SeekableSource, public PositionedSource {
 public:
  CallRecorder(std::size_t size, bool cached) : size_(size), cached_(cached) {}
  bool is_cached(std::uint64_t, std::uint64_t) const override { return cached_; }
  void drop_cached(std::uint64_t offset, std::uint64_t length) const override {
    const std::lock_guard lock(mutex_);
    drops_.emplace_back(offset, length);
  }
  OsResult<std::size_t> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const override {
    const std::span<std::uint8_t> one[] = {out};
    return read_scattered_at(one, offset);
  }
  OsResult<std::size_t> read_scattered_at(std::span<const std::span<std::uint8_t>> parts,
                                          std::uint64_t offset) const override {
    const std::lock_guard lock(mutex_);
    starts_.insert(offset);
    std::size_t n = 0;
    for (const auto& part : parts) n += part.size();
    return std::min<std::size_t>(n, size_ - offset);
  }
  OsResult<std::size_t> read(std::span<std::uint8_t>) override { return 0; }
  OsResult<std::uint64_t> seek(std::uint64_t offset) override { return offset; }
  OsResult<std::uint64_t> seek_end() override { return size_; }
  const PositionedSource* positioned() const override { return this; }
  std::set<std::uint64_t> starts() const { return starts_; }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> drops() const { return drops_; }

 private:
  std::size_t size_;
  bool cached_;
  mutable std::mutex mutex_;
  mutable std::set<std::uint64_t> starts_;
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> drops_;
};

// From a device each thread's share is a run of neighbouring ranges read in one
// call, so the file reaches the disk as a few long requests; from memory every
// piece is taken on its own, so that no thread waits for a slow one.
// At most four threads read from a device, however many are allowed.
TEST(ReadPlan, ReadsOneRunPerThreadFromADeviceAndPiecesFromMemory) {
  const std::size_t threads = std::min<std::size_t>(4, usable_cpus());
  if (threads < 2) GTEST_SKIP() << "needs two threads";
  const std::vector<std::size_t> sizes(16, 1000);
  using Case = std::pair<bool, std::size_t>;  // cached, threads allowed
  for (const auto& [cached, allowed] : {Case{false, 4}, Case{true, 4}, Case{false, 8}}) {
    Layout layout(sizes);
    CallRecorder source(layout.file_size, cached);
    ASSERT_TRUE(layout.plan.run(source, {.max_threads = allowed, .min_total = 0, .min_piece = 1000}).has_value());
    const std::size_t runs = cached ? sizes.size() : threads;
    std::set<std::uint64_t> expected;
    for (std::size_t run = 0; run < runs; ++run) expected.insert(layout.offsets[run * sizes.size() / runs]);
    EXPECT_EQ(source.starts(), expected) << (cached ? "cached" : "not cached");
  }
}

// From a device, what the cache holds of the planned span (the islands that
// reading the descriptors left) is dropped once before the reads; from memory
// nothing is.
TEST(ReadPlan, DropsTheCachedIslandsOfASpanReadFromADevice) {
  if (usable_cpus() < 2) GTEST_SKIP() << "needs two threads";
  const std::vector<std::size_t> sizes = {3000, 1000, 2000, 500};
  for (const bool cached : {false, true}) {
    Layout layout(sizes);
    CallRecorder source(layout.file_size, cached);
    ASSERT_TRUE(layout.plan.run(source, {.max_threads = 2, .min_total = 0, .min_piece = 1000}).has_value());
    const std::uint64_t end = layout.offsets.back() + sizes.back();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
    if (!cached) expected.emplace_back(0, end);
    EXPECT_EQ(source.drops(), expected) << (cached ? "cached" : "not cached");
  }
}

// The returned handle is dropped at once, so the plan itself must keep the buffer alive until the
// bytes have been written.
TEST(ReadPlan, KeepsItsBuffersWhenTheirHoldersAreGone) {
  ReadPlan plan;
  (void)plan.add(0, UniqueBytes::allocate(1000).value());
  ProbeSource source(pattern(1000), true);
  EXPECT_TRUE(plan.run(source, kEveryPlan).has_value());
  EXPECT_EQ(source.reads(), std::vector<int>(1000, 1));
}

TEST(ReadPlan, ThreadsOnlyForLargePositionedPlans) {
  const std::vector<std::size_t> sizes(16, 4096);
  // The ranges add up to 16 * 4096 = 65536 bytes. That equals the first min_total and is one below
  // the second, so the limit is inclusive. A piece of 1 << 20 bytes is larger than the whole plan
  // and leaves nothing to split.
  const struct {
    std::string_view what;
    bool positioned;
    ParallelReads parallel;
    bool spread;
  } cases[] = {
      {"large plan", true, {.max_threads = 4, .min_total = 65536, .min_piece = 4096}, true},
      {"below the total", true, {.max_threads = 4, .min_total = 65537, .min_piece = 4096}, false},
      {"one piece", true, {.max_threads = 4, .min_total = 0, .min_piece = 1 << 20}, false},
      {"one thread allowed", true, {.max_threads = 1, .min_total = 0, .min_piece = 1}, false},
      {"no positioned reads", false, kEveryPlan, false},
  };
  for (const auto& c : cases) {
    Layout layout(sizes);
    const bool spread = c.spread && usable_cpus() > 1;
    ThreadMeeting meeting;
    // The meeting keeps one quick thread from doing all the reads before another starts. It is
    // passed only when a second thread is expected, since a lone one would wait for a partner that
    // does not come.
    ProbeSource source(pattern(layout.file_size), c.positioned, {}, spread ? &meeting : nullptr);
    ASSERT_TRUE(layout.plan.run(source, c.parallel).has_value()) << c.what;
    EXPECT_EQ(source.thread_count() > 1, spread) << c.what;
  }
}

}  // namespace
}  // namespace velmir::io
