/*
 * Writes files through FileWriter into memory sinks and compares the bytes, row fields and
 * positions with values worked out by hand. A writer is created over a sink, takes tensors or
 * composites, and is consumed by finish, which adds the key/value section, index and trailer.
 * Further tests pin the order of the checks made before a record is written, and use failing sinks
 * to show at which call an I/O error comes out. Small records may wait in memory, so a successful
 * write does not yet mean that the sink took the bytes.
 */
#include <gtest/gtest.h>

#include "file_io_support.hpp"
#include "file_samples.hpp"
#include "test_support.hpp"
#include "velmir/io/file/format.hpp"
#include "velmir/io/file/reader.hpp"
#include "velmir/io/file/writer.hpp"
#include "velmir/io/memory_transport.hpp"

namespace velmir::io {
namespace {

using namespace testing_support;

// All integers are little-endian. After the 8 magic bytes come version 1.0, the flags word at 12
// with value 4, the data alignment of 4096 at 16 and a u64 of 64 at 20; the header is 64 bytes
// long.
const auto kHeader = hex("564c4d5246494c45 01 00 0000 04000000 00100000 4000000000000000 ffffffffffffffff"
                         "00000000000000000000000000000000000000000000000000000000");

std::vector<std::uint8_t> zeros(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

TEST(FileWriter, EmptyFileIsHeaderIndexAndTrailer) {
  const auto bytes = write_file([](FileWriter&) {});
  // The index is a row count of zero, placed at 0x40 with length 8. Without key/value entries both
  // the offset and the length of that section are 0.
  EXPECT_EQ(bytes, concat({kHeader, zeros(8),
                           hex("4000000000000000 0800000000000000 0000000000000000 00000000 8ab2288c 00000000"
                               "564c4d52")}));
  EXPECT_EQ(bytes.size(), 112u);
}

TEST(FileWriter, OneTensorFileByteForByte) {
  const auto d = dense({4}, {16});
  const auto descriptor = d.encode().value();
  ASSERT_EQ(descriptor.size(), 53u);  // the index row below says 0x35
  const auto data = pattern(16);
  const ByteView buffers[] = {data};
  const auto bytes = write_file([&](FileWriter& w) {
    ASSERT_TRUE(w.write_tensor("t", d, buffers).has_value());
    // position() already counts the record, whether or not its bytes have reached the sink: the
    // descriptor ends at 117, the data starts at the next multiple of 4096, and 16 bytes follow.
    EXPECT_EQ(w.position(), 4112u);
  });
  // The index is 8 + 2 + 1 + 32 = 43 bytes, the 0x2b in the trailer, and starts at 0x1010 = 4112.
  // The stored checksum covers these 43 bytes only.
  const auto expected = concat({
      kHeader, descriptor, zeros(4096 - 64 - 53), data,
      // index at 4112
      hex("0100000000000000 0100 74 4000000000000000 35000000 0010000000000000 1000000000000000 00000000"),
      hex("1010000000000000 2b00000000000000 0000000000000000 00000000 a2e57173 00000000 564c4d52"),
  });
  EXPECT_EQ(bytes, expected);
}

TEST(FileWriter, ThreeBuffersArePaddedToTheAlignment) {
  const auto d = dense({10}, {10, 20, 30});
  const auto a = pattern(10, 1), b = pattern(20, 2), c = pattern(30, 3);
  const ByteView buffers[] = {a, b, c};
  const auto bytes = write_file([&](FileWriter& w) {
    ASSERT_TRUE(w.write_tensor("x", d, buffers).has_value());
    EXPECT_EQ(w.position(), 12320u);  // 4096 + 8222, rounded up to 8
  });
  // The buffers start at 4096, 8192 and 12288. The last one ends at 12318, and two zero bytes
  // bring the record to a multiple of 8. data_length is 12318 - 4096 = 8222, which includes the
  // padding between buffers but not those final two bytes.
  EXPECT_EQ(std::vector(bytes.begin() + 4096, bytes.begin() + 12320),
            concat({a, zeros(4086), b, zeros(4076), c, zeros(2)}));
  // The index row: data_offset 4096, data_length 8222.
  const auto row = std::vector(bytes.begin() + 12320 + 8 + 3, bytes.begin() + 12320 + 8 + 3 + 32);
  EXPECT_EQ(row, hex("4000000000000000 55000000 0010000000000000 1e20000000000000 00000000"));
}

TEST(FileWriter, KeyValueSectionBeforeTheIndex) {
  const std::vector<KvEntry> kv = {{"k", KvValue(true)}};
  // The section starts at 0x40 and the trailer gives its length as 9, without the padding; the
  // index follows at 0x50. Its checksum is the one of the empty file, because the index is again
  // eight zero bytes.
  const auto bytes = write_file([](FileWriter&) {}, kv);
  // count, key, tag, payload: 9 bytes, padded to 16.
  EXPECT_EQ(bytes, concat({kHeader, hex("01000000 0100 6b 05 01"), zeros(7), zeros(8),
                           hex("5000000000000000 0800000000000000 4000000000000000 09000000 8ab2288c 00000000"
                               "564c4d52")}));
}

TEST(FileWriter, SortedIndexOption) {
  // An empty buffer keeps the records small, so that their size comes from the alignment alone.
  const auto d = dense({}, {0});
  const ByteView none[] = {ByteView()};
  const struct {
    std::vector<std::string> written;
    std::vector<std::string> rows;  // sorted by name bytes
  } cases[] = {
      {{"b", "ab", "a"}, {"a", "ab", "b"}},
      {{"b", "a"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written.size());
    const auto bytes = write_file(
        [&](FileWriter& w) {
          for (const auto& name : c.written) ASSERT_TRUE(w.write_tensor(name, d, none).has_value());
        },
        {}, {8192, true});
    // Bit 0x04 is set in the default header as well; the sorted option adds 0x02.
    EXPECT_EQ(bytes[12], 0x06);                                                       // flags
    EXPECT_EQ(std::vector(bytes.begin() + 16, bytes.begin() + 20), hex("00200000"));  // alignment
    // The records each pad to 8192; a row is a u16 name length, the name, 32 bytes.
    std::size_t at = c.written.size() * 8192 + 8;
    std::vector<std::string> rows;
    while (at + 2 <= bytes.size() - kTrailerSize) {
      // Puts the little-endian u16 together by hand, so the expected layout does not lean on the
      // reader's own parser.
      const std::size_t length = bytes[at] | std::size_t{bytes[at + 1]} << 8;
      // Stops the walk before a wrong length can take the iterators past the index.
      ASSERT_LE(at + 2 + length + 32, bytes.size() - kTrailerSize);
      rows.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
      at += 2 + length + 32;
    }
    EXPECT_EQ(rows, c.rows);
    // The rows fill the index exactly, with nothing left over before the trailer.
    EXPECT_EQ(at, bytes.size() - kTrailerSize);
  }
}

TEST(FileWriter, OptionsAreValidated) {
  // 2048 is a power of two but lies below the minimum, so it is the range that refuses it.
  const auto result = FileWriter::with_options(std::make_unique<MemorySink>(), {2048});
  EXPECT_EQ(result.error().display(),
            "invalid frame header: data_buffer_alignment 2048 is invalid (must be a power of two in [4096, 2097152])");
}

TEST(FileWriter, WriteTensorChecksInOrderBeforeWriting) {
  auto writer = FileWriter::create(std::make_unique<MemorySink>()).value();
  const auto one = dense({4}, {16});
  const auto three = dense({4}, {16, 16, 16});
  const auto data = pattern(16), short_data = pattern(15);
  const ByteView good[] = {data};
  ASSERT_TRUE(writer.write_tensor("taken", one, good).has_value());
  const std::uint64_t position = writer.position();
  const std::string long_name(65536, 'n');
  const ByteView two[] = {data, data};
  const ByteView sizes[] = {data, short_data, data};
  // The first four cases also pass two buffers for a descriptor that declares one, so their
  // messages show that the name is checked before the buffers. In the last case the count is right
  // and only the second buffer is short, by one byte.
  const struct {
    std::string name;
    const TensorDescriptor* descriptor;
    std::span<const ByteView> buffers;
    std::string_view text;
  } cases[] = {
      {"", &one, two, "tensor name must not be empty"},
      {long_name, &one, two, "tensor name too long: 65536 bytes (max 65535)"},
      // The reader would refuse the whole file for it.
      {"taken\xff", &one, two, "invalid frame header: tensor name is not valid UTF-8"},
      {"taken", &one, two, "duplicate tensor name: \"taken\""},
      {"n1", &three, two, "buffer count mismatch: descriptor declares 3, got 2"},
      {"n2", &three, sizes, "buffer[1] size mismatch: declared 16, got 15"},
  };
  for (const auto& c : cases) {
    const auto result = writer.write_tensor(c.name, *c.descriptor, c.buffers);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().display(), c.text);
    // An unchanged position means that a refused record has reserved no space.
    EXPECT_EQ(writer.position(), position);
  }
  // A refused name stays taken.
  EXPECT_EQ(writer.write_tensor("n1", one, good).error().display(), "duplicate tensor name: \"n1\"");
  // 65535 is the largest length that the row's u16 can hold.
  EXPECT_TRUE(writer.write_tensor(std::string(65535, 'n'), one, good).has_value());
}

// Fails its final close, or accepts nothing at all.
class FaultySink final : public ByteSink {
 public:
  explicit FaultySink(bool accept) : accept_(accept) {}
  // Zero is returned as a success, not as an error, so the writer itself has to recognise that no
  // progress is being made.
  OsResult<std::size_t> write(ByteView bytes) override { return accept_ ? bytes.size() : 0; }
  OsResult<void> flush() override { return {}; }
  OsResult<void> shutdown() override { return std::unexpected(OsError::from_errno(EIO)); }

 private:
  bool accept_;
};

TEST(FileWriter, FinishReportsAFailedClose) {
  auto writer = FileWriter::create(std::make_unique<FaultySink>(true)).value();
  // finish is called on an rvalue: it uses the writer up, and the sink's shutdown error comes back
  // as its result.
  const auto result = std::move(writer).finish({});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(result.error().display(), "I/O error: Input/output error (os error 5)");
}

TEST(FileWriter, ASinkThatAcceptsNothingIsWriteZero) {
  // The header is written on creation, so a sink that takes nothing already fails here, before
  // there is a writer.
  const auto result = FileWriter::create(std::make_unique<FaultySink>(false));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "I/O error: write zero");
}

TEST(FileWriter, SmallRecordsGoOutTogetherAndTheirWriteFailureIsReportedLater) {
  const auto small = pattern(100, 1), large = pattern(200000, 2);
  const ByteView small_buffers[] = {small}, large_buffers[] = {large};
  // Three small records wait; the large one sends them out before itself.
  TrickleSink* sink = nullptr;
  {
    auto owned = std::make_unique<TrickleSink>(SIZE_MAX);
    // Borrowed pointer: ownership moves into the writer on the next line. The sink's bytes are
    // read after finish, while its result is still held in closed.
    sink = owned.get();
    auto writer = FileWriter::create(std::move(owned)).value();
    const std::size_t after_header = sink->calls_;
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(writer.write_tensor(name, dense({4}, {100}), small_buffers));
    // No further call has reached the sink, so the three records are still waiting in memory.
    EXPECT_EQ(sink->calls_, after_header);
    ASSERT_TRUE(writer.write_tensor("d", dense({4}, {200000}), large_buffers));
    EXPECT_GT(sink->calls_, after_header);
    auto closed = std::move(writer).finish({}).value();
    auto reader = FileReader::open(std::make_unique<MemorySource>(sink->bytes_)).value();
    EXPECT_TRUE(std::ranges::equal(reader.read_tensor("c").value().buffers[0].bytes(), small));
    EXPECT_TRUE(std::ranges::equal(reader.read_tensor("d").value().buffers[0].bytes(), large));
  }
  // A sink that stops accepting after the header: the small record's write fails at finish.
  auto writer = FileWriter::create(std::make_unique<TrickleSink>(SIZE_MAX, kHeaderSize)).value();
  // Succeeds although the sink takes nothing beyond the header, because the record is only queued.
  // A caller learns of the failure from finish, whose result therefore must not be ignored.
  ASSERT_TRUE(writer.write_tensor("a", dense({4}, {100}), small_buffers));
  const auto finished = std::move(writer).finish({});
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().display(), "I/O error: write zero");
}

TEST(FileWriter, FinishChecksKeysFirstAndRefusesWhatTheReaderWould) {
  // The second case has a malformed value in its first entry and a malformed key in its second;
  // the key error wins, so keys are checked over the whole list before values. The third case has
  // the bad value alone.
  const struct {
    std::vector<KvEntry> kv;
    std::string_view text;
  } cases[] = {
      {{{"a", KvValue(true)}, {"a", KvValue(false)}}, "duplicate KV key: \"a\""},
      {{{"a", KvValue(std::string("\xff"))}, {"\xff", KvValue(false)}},
       "invalid frame header: KV key is not valid UTF-8"},
      {{{"a", KvValue(std::string("\xff"))}}, "invalid frame header: KV string is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto writer = FileWriter::create(std::make_unique<MemorySink>()).value();
    EXPECT_EQ(std::move(writer).finish(c.kv).error().display(), c.text);
  }
}

TEST(FileWriter, CompositeHeadGetsARecordWithoutData) {
  const auto h = head(CompositionRule::group(), 1);
  const auto d = dense({4}, {16});
  const auto data = pattern(16);
  const std::vector<FileCompositeNode> members = {tensor_node("m", d, {data})};
  const auto bytes = write_file([&](FileWriter& w) {
    ASSERT_TRUE(w.write_composite("g", h, members).has_value());
    // The head takes up the first 4096 bytes together with the header. The member's descriptor
    // starts at 4096, its data at 8192, and 16 bytes follow.
    EXPECT_EQ(w.position(), 8192u + 16);
  });
  // Head at 64 (data_offset 4096, data_length 0), member at 4096.
  const std::size_t index_at = 8192 + 16;
  const std::size_t head_length = h.encode().value().size();
  // A row with a one-byte name is 2 + 1 + 32 = 35 bytes. The expected descriptor length is built
  // from one byte and three zeros, which holds while the head encodes to fewer than 256 bytes.
  const auto head_row = std::vector(bytes.begin() + index_at + 8, bytes.begin() + index_at + 8 + 35);
  EXPECT_EQ(head_row, concat({hex("0100 67 4000000000000000"), {static_cast<std::uint8_t>(head_length), 0, 0, 0},
                              hex("0010000000000000 0000000000000000 00000000")}));
  // Skips the head's row and the member's name to reach its descriptor_offset, 0x1000 = 4096.
  const auto member_row = std::vector(bytes.begin() + index_at + 8 + 35 + 3, bytes.begin() + index_at + 8 + 35 + 11);
  EXPECT_EQ(member_row, hex("0010000000000000"));
}

TEST(FileWriter, CompositeRulesAreCheckedBeforeAnyByte) {
  auto writer = FileWriter::create(std::make_unique<MemorySink>()).value();
  const auto data = pattern(32);
  // The outer group is sound; the partition nested inside it leaves a gap.
  const std::vector<FileCompositeNode> tree = {
      tensor_node("a", rows_of_4x4(0, 2), {data}),
      composite_node("b", head(CompositionRule::group(), 1),
                     {composite_node("c", head(CompositionRule::partition(), 1),
                                     {tensor_node("d", rows_of_4x4(0, 2), {data})})}),
  };
  // "a" comes before the broken partition and is fine on its own. A writer that checked each node
  // as it wrote it would already have put "a" out, so the position of 64 below shows that the
  // whole tree is checked first.
  const auto result = writer.write_composite("outer", head(CompositionRule::group(), 2), tree);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Format);
  EXPECT_EQ(result.error().display(), "format error: " + core::Error::composite_partition_gap().display());
  EXPECT_EQ(writer.position(), 64u);
  // Nothing was recorded either: the name is still free.
  const auto d = dense({4}, {16});
  const auto sixteen = pattern(16);
  const ByteView one[] = {sixteen};
  EXPECT_TRUE(writer.write_tensor("outer", d, one).has_value());
}

}  // namespace
}  // namespace velmir::io
