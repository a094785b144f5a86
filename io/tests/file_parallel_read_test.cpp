// The container reader's buffer reads from several threads against the same
// reads taken in order from the file position, on real files.

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "file_samples.hpp"
#include "test_support.hpp"
#include "thread_meeting.hpp"
#include "velmir/io/crc32c.hpp"
#include "velmir/io/file/format.hpp"
#include "velmir/io/file/reader.hpp"
#include "velmir/io/file/writer.hpp"
#include "velmir/io/os_file.hpp"

namespace velmir::io {
namespace {

using namespace testing_support;

// An OsFile read only from its position, as a source without offsets is.
class PositionOnly final : public SeekableSource {
 public:
  // Leaves positioned() to the base class, so the file's own positioned reads stay out of reach
  // and the reader has to seek and then read in order.
  explicit PositionOnly(std::unique_ptr<OsFile> file) : file_(std::move(file)) {}
  OsResult<std::size_t> read(std::span<std::uint8_t> out) override { return file_->read(out); }
  OsResult<std::uint64_t> seek(std::uint64_t offset) override { return file_->seek(offset); }
  OsResult<std::uint64_t> seek_end() override { return file_->seek_end(); }

 private:
  std::unique_ptr<OsFile> file_;
};

// An OsFile whose positioned reads note the threads that make them; with a
// meeting, every read from `meet_from` on first waits for a second thread. The
// descriptor before the data is read on the calling thread alone, so it must
// not wait for one.
class ThreadNoting final : public SeekableSource, public PositionedSource {
 public:
  ThreadNoting(std::unique_ptr<OsFile> file, std::set<std::thread::id>& threads, std::mutex& mutex,
               ThreadMeeting* meeting, std::uint64_t meet_from)
      : file_(std::move(file)), threads_(threads), mutex_(mutex), meeting_(meeting), meet_from_(meet_from) {}
  OsResult<std::size_t> read(std::span<std::uint8_t> out) override { return file_->read(out); }
  OsResult<std::uint64_t> seek(std::uint64_t offset) override { return file_->seek(offset); }
  OsResult<std::uint64_t> seek_end() override { return file_->seek_end(); }
  // Answers with this object, not the wrapped file's own positioned(), so that positioned reads
  // pass through read_at below and are noted.
  const PositionedSource* positioned() const override { return this; }
  OsResult<std::size_t> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const override {
    // The wait comes before mutex_ is taken. A thread waiting with the lock held would stop the
    // second one at the lock if it had to wait inside it too, and the two would never meet.
    if (meeting_ && offset >= meet_from_) meeting_->arrive();
    {
      // The lock covers the insertion alone, so the reads themselves can overlap between threads.
      const std::lock_guard lock(mutex_);
      threads_.insert(std::this_thread::get_id());
    }
    return file_->read_at(out, offset);
  }

 private:
  std::unique_ptr<OsFile> file_;
  // The set and the mutex belong to the test. The reader owns this source, so both must be
  // declared before the reader to outlive it.
  std::set<std::thread::id>& threads_;
  std::mutex& mutex_;
  // Null when no read should wait.
  ThreadMeeting* meeting_;
  std::uint64_t meet_from_;
};

// A read's outcome as text: the error, or names, sizes and checksums of every buffer.
void describe(const FileItem& item, std::string& out) {
  // A tensor becomes its name and one "size:crc" per buffer in brackets, and a composite wraps its
  // members in braces, as in "c{p0[32:... ]p1[32:... ]}". Each buffer entry ends in a space, which
  // the expected text of the test has to reproduce.
  if (const auto* tensor = std::get_if<FileTensor>(&item.item)) {
    out += tensor->name + "[";
    for (const auto& buffer : tensor->buffers) out += fmt::format("{}:{:08x} ", buffer.size(), crc32c(buffer.bytes()));
    out += "]";
    return;
  }
  const auto& composite = std::get<FileComposite>(item.item);
  out += composite.name + "{";
  // A member is a FileItem again, so the same function handles it at whatever depth it lies.
  for (const auto& member : composite.members) describe(member, out);
  out += "}";
}

// Takes a list of items as well as a single tensor or composite. A failure becomes text too, so
// two readers can be compared on their errors exactly as on their data.
template <class T>
std::string outcome(const Result<T>& result) {
  if (!result) return "error: " + result.error().display();
  std::string out;
  if constexpr (std::is_same_v<T, std::vector<FileItem>>) {
    for (const auto& item : *result) describe(item, out);
  } else {
    // A lone tensor or composite is wrapped as an item so that describe has just one form to
    // handle.
    describe(FileItem{*result}, out);
  }
  return out;
}

using Names = std::vector<std::string>;

// Every read the comparison makes, by what it reads.
std::vector<std::pair<std::string, std::string>> read_everything(FileReader& reader) {
  // The test picks results by position: 0 to 4 are the tensors, 5 to 7 the composites, 8 to 12 the
  // selections and 13 read_all. A read added before the end shifts expected[8] and expected[10].
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* name : {"a", "b", "d", "e", "p0"}) out.emplace_back(name, outcome(reader.read_tensor(name)));
  // Only c is a composite. Here a is a plain tensor and p1 a tensor inside c, so the readers must
  // also agree on what asking for the wrong kind gives.
  for (const char* name : {"c", "a", "p1"}) out.emplace_back(fmt::format("composite {}", name), outcome(reader.read_composite(name)));
  // In turn: every name, a member and a composite with b repeated, an unknown name between two
  // known ones, an unknown name last, and no names.
  const Names selections[] = {reader.tensor_names(), {"p0", "c", "b", "b", "e"}, {"a", "nope", "b"}, {"b", "nope"}, {}};
  for (const auto& names : selections)
    out.emplace_back(fmt::format("selection {}", fmt::join(names, ",")), outcome(reader.read_selection(names)));
  out.emplace_back("all", outcome(reader.read_all()));
  return out;
}

// A selection read batch by batch, as one outcome: the items of every batch, or
// the failure that ended it.
std::string batched_outcome(FileReader& reader, SelectionCursor cursor, std::size_t max_items) {
  std::string out;
  for (;;) {
    // The same cursor goes into each call and carries the position from one batch to the next.
    const auto batch = reader.read_batch(cursor, max_items);
    // Text gathered from earlier batches is dropped on failure, because the whole read it is
    // compared with gives the error alone.
    if (!batch) return "error: " + batch.error().display();
    // An empty batch is the end mark, so a batch that came back empty too early would cut the
    // outcome short and show as a mismatch.
    if (batch->empty()) return out;
    for (const auto& item : *batch) describe(item, out);
  }
}

// Every selection read whole and in batches of several sizes; the pairs must agree.
std::vector<std::pair<std::string, std::string>> read_in_batches(FileReader& reader) {
  std::vector<std::pair<std::string, std::string>> out;
  // The repeated b, and p1 after the c that holds it, can fall into different batches. With one
  // item per batch the cursor must still know what earlier batches delivered, or the outcome would
  // differ from the whole read.
  const Names selections[] = {{"p0", "c", "b", "b", "e"}, {"a", "nope", "b"}, {"b", "nope"}, {}, {"c", "p1", "d"}};
  // A limit of 0 must still make progress, since an empty first batch would end the loop with no
  // text. A limit of 100 exceeds the five top-level items of the sample.
  for (const std::size_t max_items : {0, 1, 2, 3, 100}) {
    for (const auto& names : selections)
      out.emplace_back(outcome(reader.read_selection(names)),
                       batched_outcome(reader, SelectionCursor::of(names), max_items));
    out.emplace_back(outcome(reader.read_all()), batched_outcome(reader, SelectionCursor::all(), max_items));
  }
  return out;
}

// The sizes lie on both sides of the 4096-byte piece the test sets: kA1 is far below it, kB is
// exactly 256 pieces, and kA0 is 24 pieces and 1696 bytes.
const std::vector<std::uint8_t> kA0 = pattern(100000, 1), kA1 = pattern(7, 2), kA2 = pattern(300000, 3),
                                 kB = pattern(1 << 20, 4), kD = pattern(50000, 5), kE = pattern(70000, 6),
                                 kP0 = pattern(32, 7), kP1 = pattern(32, 8);

// Items are written in the order a, c, b, d, e, and the expected text and names in the tests below
// follow that order.
void write_sample(const std::string& path) {
  auto writer = FileWriter::create(OsFile::create(path).value()).value();
  const auto tensor = [&](const char* name, std::vector<std::uint64_t> sizes, std::vector<ByteView> buffers) {
    // A failed ASSERT leaves only this lambda, so the tensors after it are still attempted.
    ASSERT_TRUE(writer.write_tensor(name, dense({4}, std::move(sizes)), buffers).has_value()) << name;
  };
  tensor("a", {kA0.size(), kA1.size(), kA2.size()}, {kA0, kA1, kA2});
  const std::vector<FileCompositeNode> members = {tensor_node("p0", rows_of_4x4(0, 2), {kP0}),
                                                  tensor_node("p1", rows_of_4x4(2, 2), {kP1})};
  ASSERT_TRUE(writer.write_composite("c", head(CompositionRule::partition(), 2), members).has_value());
  tensor("b", {kB.size()}, {kB});
  // The first buffer of d is empty, so readers must still report it, with size 0, ahead of kD.
  tensor("d", {0, kD.size()}, {{}, kD});
  tensor("e", {kE.size()}, {kE});
  ASSERT_TRUE(std::move(writer).finish({}).has_value());
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  auto file = OsFile::open(path).value();
  // read_exact fills the whole span or fails, so a short file cannot pass as one with zeros at its
  // end.
  EXPECT_TRUE(file->read_exact(bytes).has_value());
  return bytes;
}

void replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  auto file = OsFile::create(path).value();
  ASSERT_TRUE(file->write_all(bytes).has_value());
}

IndexEntry row_of(const FileReader& reader, std::string_view name) {
  const IndexTable& index = reader.index();
  for (std::size_t i = 0; i < index.size(); ++i)
    if (index.name(i) == name) return index.entry(i);
  // ADD_FAILURE does not stop the test, so the caller goes on with a default row.
  ADD_FAILURE() << "no row " << name;
  return {};
}

// Moves the data of row `name` to 100 bytes before the end of the file, so its
// buffer range runs past it; the index is no longer checksummed.
void move_data_near_the_end(const std::string& path, std::string_view name) {
  auto bytes = file_bytes(path);
  const auto reader = FileReader::open(OsFile::open(path).value()).value();
  const IndexEntry row = row_of(reader, name);
  // Rebuilds 20 adjacent bytes of the encoded row (descriptor offset, descriptor length, data
  // offset) to find the row in the raw file. Three values together are unlikely to match other
  // bytes by chance.
  std::vector<std::uint8_t> key(20);
  put_le(key, 0, row.descriptor_offset, 8);
  put_le(key, 8, row.descriptor_length, 4);
  put_le(key, 12, row.data_offset, 8);
  const auto at = std::ranges::search(bytes, key).begin();
  ASSERT_NE(at, bytes.end());
  // The data offset starts 12 bytes into the match, after the 8-byte and 4-byte fields. Only 100
  // bytes remain from the new offset to the end of the file, far fewer than the buffers of b need.
  put_le(bytes, static_cast<std::size_t>(at - bytes.begin()) + 12, bytes.size() - 100, 8);
  // Clears the checksum flag in the header, because the edited index no longer matches its stored
  // checksum and would be refused on opening.
  bytes[12] &= ~kFlagIndexCrc32c;
  replace_file(path, bytes);
}

TEST(FileParallelRead, SameBytesAndErrorsAsReadingInOrder) {
  const std::string eof = "error: unexpected end of stream";
  const struct {
    std::string_view what;
    // Changes the file before both readers open it; the cut, if any, comes after.
    void (*before_open)(const std::string& path);
    // The cut has to wait until both readers are open, because the index and trailer stand at the
    // end of the file and go with the part cut off. Items written after the named row are lost as
    // well.
    std::string_view cut_inside;  // a row whose data the file is cut inside after opening
    // For a this is 205800, past the 100007 bytes of its first two buffers and short of the 400007
    // bytes of all three.
    std::uint64_t cut_at;         // bytes into that row's data
    // Empty when the selection must succeed; its text is then checked against the bytes that were
    // written.
    std::string selection_of_all;
  } cases[] = {
      {"intact", nullptr, "", 0, ""},
      {"cut inside the last buffer of a", nullptr, "a", 2 * 102400 + 1000, eof},
      {"cut inside b", nullptr, "b", 12345, eof},
      // Small tensors come out of one read of their stretch of the file.
      {"cut inside e", nullptr, "e", 30000, eof},
      {"cut inside the member p1", nullptr, "p1", 10, eof},
      {"b runs past the end", [](const std::string& path) { move_data_near_the_end(path, "b"); }, "", 0, eof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempPath path("sample");
    write_sample(path.str());
    if (c.before_open) c.before_open(path.str());
    auto in_order = FileReader::open(std::make_unique<PositionOnly>(OsFile::open(path.str()).value())).value();
    auto parallel = FileReader::open(OsFile::open(path.str()).value()).value();
    // Every plan goes to four threads in pieces of a page.
    parallel.set_parallel_reads({.max_threads = 4, .min_total = 0, .min_piece = 4096});
    // The row comes from the index of a reader that is already open. The file is shortened in
    // place, so both open readers see the cut.
    if (!c.cut_inside.empty())
      std::filesystem::resize_file(path.str(), row_of(parallel, c.cut_inside).data_offset + c.cut_at);

    const auto expected = read_everything(in_order);
    EXPECT_EQ(read_everything(parallel), expected);
    // Batches are checked within each reader, so a fault in batching shows even if both readers
    // share it.
    for (auto* reader : {&in_order, &parallel}) {
      for (const auto& [whole, batched] : read_in_batches(*reader)) EXPECT_EQ(batched, whole);
    }
    // Position 8 is the selection of all tensor names, the first after the five tensor and three
    // composite reads.
    const std::string& all = expected[8].second;
    EXPECT_EQ(expected.back().second, all);  // read_all is the selection of every name
    if (c.selection_of_all.empty()) {
      // Agreement between the readers would not reveal an error common to both, so the intact file
      // is also compared with text built from the source buffers.
      std::string written;
      const auto sums = [](std::initializer_list<const std::vector<std::uint8_t>*> buffers) {
        std::string s;
        for (const auto* b : buffers) s += fmt::format("{}:{:08x} ", b->size(), crc32c(*b));
        return s;
      };
      const std::vector<std::uint8_t> none;
      written = "a[" + sums({&kA0, &kA1, &kA2}) + "]c{p0[" + sums({&kP0}) + "]p1[" + sums({&kP1}) + "]}b[" +
                sums({&kB}) + "]d[" + sums({&none, &kD}) + "]e[" + sums({&kE}) + "]";
      EXPECT_EQ(all, written);
      // Position 10 is the selection a, nope, b: one unknown name fails it as a whole. For a
      // damaged file the readers need only agree on this result.
      EXPECT_EQ(expected[10].second, "error: tensor not found: \"nope\"");
    } else {
      EXPECT_EQ(all, c.selection_of_all);
    }
  }
}

TEST(FileParallelRead, SelectionsSkipWhatWasReadAlready) {
  TempPath path("sample");
  write_sample(path.str());
  auto reader = FileReader::open(OsFile::open(path.str()).value()).value();
  const auto names_read = [&](const Names& names) {
    Names out;
    const auto items = reader.read_selection(names).value();
    for (const auto& item : items)
      out.push_back(std::visit([](const auto& i) { return i.name; }, item.item));
    return out;
  };
  EXPECT_EQ(names_read(reader.tensor_names()), (Names{"a", "c", "b", "d", "e"}));
  // p0 is asked for before c and so comes out on its own, then c comes out whole. The later p1 is
  // skipped because c already held it, and the second e because it is a repeat.
  EXPECT_EQ(names_read({"p0", "c", "p1", "e", "e"}), (Names{"p0", "c", "e"}));
  EXPECT_EQ(names_read({}), Names{});
}

std::size_t usable_cpus() {
  cpu_set_t set;
  // Counts the processors this process may run on, which can be fewer than the machine has. A
  // failed call counts as one, and the test then expects no spreading.
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<std::size_t>(CPU_COUNT(&set)) : 1;
}

TEST(FileParallelRead, LoadsFrom32MiBUpLeaveTheCallingThread) {
  // One size on each side of 32 MiB, read with the reader's default settings.
  for (const std::uint64_t mib : {31, 40}) {
    SCOPED_TRACE(mib);
    TempPath path("large");
    const auto data = pattern(mib << 20, 9);
    {
      auto writer = FileWriter::create(OsFile::create(path.str()).value()).value();
      const ByteView buffers[] = {data};
      ASSERT_TRUE(writer.write_tensor("big", dense({4}, {data.size()}), buffers).has_value());
      ASSERT_TRUE(std::move(writer).finish({}).has_value());
    }
    const bool spread = mib >= 32 && usable_cpus() > 1;
    // Found through a separate reader, because the noting source needs the offset when it is
    // built, before its own reader exists.
    const std::uint64_t data_offset =
        row_of(FileReader::open(OsFile::open(path.str()).value()).value(), "big").data_offset;
    std::set<std::thread::id> threads;
    std::mutex mutex;
    // Without a meeting, one quick thread could take every piece before another starts, and the
    // count of threads would depend on timing. When no spreading is expected the source gets null,
    // as a lone thread would have no partner to wait for.
    ThreadMeeting meeting;
    auto reader = FileReader::open(std::make_unique<ThreadNoting>(OsFile::open(path.str()).value(), threads, mutex,
                                                                  spread ? &meeting : nullptr, data_offset))
                      .value();
    const Names names = {"big"};
    const auto items = reader.read_selection(names).value();
    EXPECT_TRUE(std::ranges::equal(std::get<FileTensor>(items[0].item).buffers[0].bytes(), data));
    // The set also holds the calling thread if it made positioned reads while opening, so a read
    // that stays on that thread leaves one entry.
    EXPECT_EQ(threads.size() > 1, spread);
  }
}

TEST(FileParallelRead, OnlyRegularFilesOfferPositionedReads) {
  TempPath path("regular");
  replace_file(path.str(), pattern(10));
  // The temporary file lives until the end of this statement, so the pointer is compared but never
  // kept.
  EXPECT_NE(OsFile::open(path.str()).value()->positioned(), nullptr);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // A pipe has no offsets to read at, so the source must answer null and leave the reader to plain
  // reads.
  EXPECT_EQ(OsFile::adopt(ends[0])->positioned(), nullptr);
  ::close(ends[1]);
}

}  // namespace
}  // namespace velmir::io
