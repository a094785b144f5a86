/*
 * Builds small container files in memory, damages them at known byte offsets and checks what the
 * reader accepts or which error it reports. base_file supplies a file with a fixed layout, with()
 * hands a case a freshly changed copy, and open_bytes runs the reader over the result. The opening
 * tests pin the order in which header, trailer, index and key/value problems are reported. The
 * reading tests cover row offsets, declared buffer sizes and the total that overlapping rows may
 * take. A case that edits index bytes clears the checksum flag first, unless the mismatch itself
 * is wanted.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "file_io_support.hpp"
#include "file_samples.hpp"
#include "velmir/io/crc32c.hpp"
#include "velmir/io/file/format.hpp"
#include "velmir/io/file/index_section.hpp"
#include "velmir/io/os_file.hpp"

namespace velmir::io {
namespace {

using namespace testing_support;

// One tensor "t" of 16 bytes and one key/value entry: the record ends at 4112,
// the key/value section at 4128, the index (43 bytes) ends at 4171.
constexpr std::size_t kIndexAt = 4128;
// The index opens with a u64 row count; a row is a u16 name length, the name and 32 bytes of
// fields. With the one-byte name "t" the fields start at 4128 + 8 + 3 = 4139: descriptor_offset at
// +0, descriptor length at +8, data_offset at +12, data_length at +20. A longer name or another
// key/value entry in base_file would shift these offsets.
constexpr std::size_t kRowAt = kIndexAt + 8 + 3;  // the row's descriptor_offset

std::vector<std::uint8_t> base_file() {
  const std::vector<KvEntry> kv = {{"k", KvValue(true)}};
  const auto data = pattern(16);
  return write_file(
      [&](FileWriter& w) {
        const ByteView buffers[] = {data};
        // ASSERT macros return without a value, so the lambda has to return void. A failure here
        // leaves only the lambda; base_file itself carries on.
        ASSERT_TRUE(w.write_tensor("t", dense({4}, {16}), buffers).has_value());
      },
      kv);
}

// Counts back from the end, so it must be called after any resize and needs at least kTrailerSize
// bytes, or the subtraction wraps. In base_file it gives 4211 - 40 = 4171. Within the trailer,
// index_offset is at +0, index_length at +8, kv_offset at +16, kv_length at +24 and the index
// checksum at +28.
std::size_t trailer_at(const std::vector<std::uint8_t>& f) { return f.size() - kTrailerSize; }

// Mutations that let a checksummed index be changed.
void without_crc(std::vector<std::uint8_t>& f) { f[12] &= ~kFlagIndexCrc32c; }

// make is a plain function pointer, so the lambdas in the table cannot capture; each builds its
// own file when called, and cases share no bytes.
struct OpenCase {
  std::string_view what;
  std::vector<std::uint8_t> (*make)();
  std::string_view text;  // empty: opens
};

std::vector<std::uint8_t> with(void (*mutate)(std::vector<std::uint8_t>&)) {
  auto f = base_file();
  mutate(f);
  return f;
}

// The empty file with its index moved into the zero bytes that end the header
// (an index of no rows is eight zero bytes): nothing but a header and a trailer.
// `shorter_by` bytes fewer of the header come before the trailer.
std::vector<std::uint8_t> header_and_trailer(std::size_t shorter_by) {
  auto f = write_file([](FileWriter&) {});
  const std::size_t trailer = kHeaderSize - shorter_by;
  // Removes the tail of the header together with the eight index bytes that follow it: 8 bytes for
  // shorter_by 0, giving a file of 64 + 40 = 104 bytes, and 9 bytes for shorter_by 1, giving 103.
  f.erase(f.begin() + static_cast<std::ptrdiff_t>(trailer), f.begin() + kHeaderSize + 8);
  // The index now starts at 56 when nothing is cut from the header. index_length and the stored
  // checksum can stay as written, because the index is still eight zero bytes.
  put_le(f, trailer, trailer - 8, 8);  // index_offset
  return f;
}

// Cases with two defects pin which check comes first. The boundary values follow from the
// 4211-byte base file: an index_length of 44 ends at 4172, one past the trailer's start, and a
// kv_length of 100 from 4112 ends at 4212, one past the file. The wrapping cases have sums that
// look small in 64 bits: an offset of 2^64 - 1 plus 43 gives 42, so comparing offset plus length
// with the limit would let it through. Byte 4112 + 7 is the value tag, after the u32 count, u16
// key length and one-byte key.
const OpenCase kOpenCases[] = {
    {"shorter than a header", [] { return with([](auto& f) { f.resize(63); }); },
     "unexpected end of stream"},
    {"magic", [] { return with([](auto& f) { f[0] = 'X'; }); }, "invalid file magic: expected VLMRFILE"},
    {"version 2", [] { return with([](auto& f) { f[8] = 2; }); },
     "unsupported container version 2.x (reader supports 1.x)"},
    {"version before flags", [] { return with([](auto& f) { f[8] = 2, f[12] = 8; }); },
     "unsupported container version 2.x (reader supports 1.x)"},
    {"flags 0x8", [] { return with([](auto& f) { f[12] = 8; }); },
     "file header has reserved flag bits set: 0x00000008"},
    {"flags before length", [] { return with([](auto& f) { f[12] = 8, f.resize(80); }); },
     "file header has reserved flag bits set: 0x00000008"},
    {"alignment 0", [] { return with([](auto& f) { put_le(f, 16, 0, 4); }); },
     "invalid frame header: data_buffer_alignment must not be 0"},
    {"too small", [] { return with([](auto& f) { f.resize(103); }); },
     "invalid frame header: file too small to contain a valid trailer"},
    {"header and trailer only", [] { return header_and_trailer(0); }, ""},
    {"one byte short of a header and trailer", [] { return header_and_trailer(1); },
     "invalid frame header: file too small to contain a valid trailer"},
    {"trailer magic", [] { return with([](auto& f) { f.back() = 'X'; }); }, "invalid trailer magic"},
    {"index past the trailer", [] { return with([](auto& f) { put_le(f, trailer_at(f) + 8, 44, 8); }); },
     "index section overruns trailer boundary"},
    {"index offset wraps", [] { return with([](auto& f) { put_le(f, trailer_at(f), ~0ull, 8); }); },
     "index section overruns trailer boundary"},
    {"index length wraps", [] { return with([](auto& f) { put_le(f, trailer_at(f) + 8, ~0ull - 100, 8); }); },
     "index section overruns trailer boundary"},
    {"kv past the end", [] { return with([](auto& f) { put_le(f, trailer_at(f) + 24, 100, 4); }); },
     "unexpected end of stream"},
    {"kv offset wraps", [] { return with([](auto& f) { put_le(f, trailer_at(f) + 16, ~0ull, 8); }); },
     "unexpected end of stream"},
    {"damaged index without a checksum", [] { return with([](auto& f) { without_crc(f), f[kIndexAt + 8] = 0; }); },
     "tensor name must not be empty"},
    {"damaged kv", [] { return with([](auto& f) { f[4112 + 7] = 9; }); },
     "invalid frame header: unknown KV value tag 0x09"},
    {"version 0", [] { return with([](auto& f) { f[8] = 0; }); }, ""},
    {"flags 0x1", [] { return with([](auto& f) { f[12] = 1; }); }, ""},
    {"kv_offset 0", [] { return with([](auto& f) { put_le(f, trailer_at(f) + 16, 0, 8); }); }, ""},
    {"kv_length 0", [] { return with([](auto& f) { put_le(f, trailer_at(f) + 24, 0, 4); }); }, ""},
};

TEST(FileReaderOpen, ChecksInOrder) {
  for (const auto& c : kOpenCases) {
    const auto reader = open_bytes(c.make());
    if (c.text.empty()) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // asked of a reader that opened.
      EXPECT_TRUE(reader.has_value()) << c.what << ": " << reader.error();
    } else {
      ASSERT_FALSE(reader.has_value()) << c.what;
      EXPECT_EQ(reader.error().display(), c.text) << c.what;
    }
  }
}

TEST(FileReaderOpen, KeyValueListIsEmptyWithoutASection) {
  EXPECT_EQ(open_bytes(base_file()).value().kv().size(), 1u);
  // The section's bytes stay in the file; a zero in either trailer field alone is enough for the
  // reader to treat it as absent. The checksum covers the index and not the trailer, so the flag
  // can stay set here.
  EXPECT_TRUE(open_bytes(with([](auto& f) { put_le(f, trailer_at(f) + 24, 0, 4); })).value().kv().empty());
  EXPECT_TRUE(open_bytes(with([](auto& f) { put_le(f, trailer_at(f) + 16, 0, 8); })).value().kv().empty());
}

TEST(FileReaderOpen, ACorruptedIndexByteIsACrcMismatch) {
  auto f = base_file();
  // A view into f, not a copy: the second crc32c call sees the byte changed in between. f must not
  // be resized while the view is in use.
  const auto index = std::span<const std::uint8_t>(f).subspan(kIndexAt, 43);
  const std::uint32_t stored = crc32c(index);
  // Turns descriptor_offset from 64 into 65. The row would still parse, so it is the checksum that
  // has to notice.
  f[kRowAt] ^= 0x01;
  const std::uint32_t computed = crc32c(index);
  EXPECT_EQ(open_bytes(f).error(), Error::index_crc_mismatch(stored, computed));
  EXPECT_EQ(open_bytes(f).error().display(),
            fmt::format("index CRC-32C mismatch: stored 0x{:08X}, computed 0x{:08X}", stored, computed));
}

TEST(FileReaderOpen, TheSmallestFiles) {
  const auto empty = write_file([](FileWriter&) {});
  // 64 bytes of header, 8 of row count and 40 of trailer.
  ASSERT_EQ(empty.size(), 112u);
  const auto reader = open_bytes(empty);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_TRUE(reader->tensor_names().empty());

  auto no_index = empty;
  // An index of length 0 lies within bounds and its checksum, 0, matches, so both of those checks
  // pass. The failure comes from parsing, which cannot read the u64 row count.
  put_le(no_index, 112 - 40 + 8, 0, 8);   // index_length 0
  put_le(no_index, 112 - 40 + 28, 0, 4);  // the CRC of nothing
  EXPECT_EQ(open_bytes(no_index).error().display(), "invalid frame header: truncated field (u64)");
}

TEST(FileReaderOpen, ADirectoryIsAnIoError) {
  const auto dir = std::filesystem::temp_directory_path();
  // Opening a directory for reading succeeds on POSIX systems, hence value() here; it is the first
  // read that fails, with EISDIR.
  const auto reader = FileReader::open(OsFile::open(dir.string()).value());
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().display(), "I/O error: Is a directory (os error 21)");
}

TEST(FileReaderOpen, FromAnOsFile) {
  TempPath path("file.vlmr");
  const auto bytes = base_file();
  {
    // The inner block ends the life of the writing handle before the same path is opened for
    // reading.
    auto file = OsFile::create(path.str()).value();
    ASSERT_TRUE(file->write_all(bytes).has_value());
  }
  auto reader = FileReader::open(OsFile::open(path.str()).value()).value();
  EXPECT_EQ(reader.file_length(), bytes.size());
  EXPECT_TRUE(std::ranges::equal(reader.read_tensor("t").value().buffers[0].bytes(), pattern(16)));
}

TEST(FileReader, ReadsTensorsIntoAlignedBuffers) {
  // The third buffer is empty, to check that it keeps its place in the list between b and d.
  const auto a = pattern(10, 1), b = pattern(20, 2), c = pattern(0), d = pattern(30, 3);
  const auto f = write_file([&](FileWriter& w) {
    const ByteView buffers[] = {a, b, c, d};
    ASSERT_TRUE(w.write_tensor("x", dense({10}, {10, 20, 0, 30}), buffers).has_value());
  });
  auto reader = open_bytes(f).value();
  EXPECT_EQ(reader.tensor_names(), std::vector<std::string>{"x"});
  EXPECT_EQ(reader.index()[0].data_offset, 4096u);
  const auto tensor = reader.read_tensor("x").value();
  EXPECT_EQ(tensor.name, "x");
  EXPECT_EQ(tensor.descriptor, dense({10}, {10, 20, 0, 30}));
  ASSERT_EQ(tensor.buffers.size(), 4u);
  const std::vector<std::uint8_t>* expected[] = {&a, &b, &c, &d};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::ranges::equal(tensor.buffers[i].bytes(), *expected[i])) << i;
    // Checks the address in memory, not the offset in the file, and includes the empty buffer.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tensor.buffers[i].data()) % 64, 0u);
  }
  EXPECT_EQ(reader.read_descriptor("x").value(), tensor.descriptor);
}

TEST(FileReader, TensorsOfOneShapeShareTheirDescriptorArrays) {
  const auto a = pattern(16, 1), b = pattern(16, 2), c = pattern(32, 3);
  const auto f = write_file([&](FileWriter& w) {
    const ByteView first[] = {a}, second[] = {b}, third[] = {c};
    ASSERT_TRUE(w.write_tensor("a", dense({4}, {16}), first).has_value());
    ASSERT_TRUE(w.write_tensor("b", dense({4}, {16}), second).has_value());
    ASSERT_TRUE(w.write_tensor("c", dense({8}, {32}), third).has_value());
  });
  auto reader = open_bytes(f).value();
  const auto items = reader.read_all().value();
  // The references point into items, which has to outlive them. Holding the three tensors at once
  // also makes the address comparisons meaningful, since live arrays cannot reuse each other's
  // memory.
  const auto& ta = std::get<FileTensor>(items[0].item);
  const auto& tb = std::get<FileTensor>(items[1].item);
  const auto& tc = std::get<FileTensor>(items[2].item);
  EXPECT_EQ(tb.descriptor, dense({4}, {16}));
  // Equal values would not prove sharing; equal addresses do. "c" has another shape and so must
  // have an array of its own.
  EXPECT_EQ(tb.descriptor.shape().data(), ta.descriptor.shape().data());
  EXPECT_EQ(tc.descriptor, dense({8}, {32}));
  EXPECT_NE(tc.descriptor.shape().data(), ta.descriptor.shape().data());
  EXPECT_TRUE(std::ranges::equal(tb.buffers[0].bytes(), b));
}

TEST(FileReader, OnlyTheBufferTableCountsNotDataLength) {
  auto f = base_file();
  without_crc(f);
  // The field sits 20 bytes into the row, after the u64 descriptor_offset, u32 descriptor length
  // and u64 data_offset. It changes from 16 to 999, yet the read below still returns the 16 bytes
  // that the descriptor declares.
  put_le(f, kRowAt + 8 + 4 + 8, 999, 8);  // data_length
  auto reader = open_bytes(f).value();
  EXPECT_TRUE(std::ranges::equal(reader.read_tensor("t").value().buffers[0].bytes(), pattern(16)));
}

TEST(FileReader, RangesReachTheEndOfTheFileAndNoFurther) {
  // The descriptor's buffer entry declares 16 bytes; 2^50 must not be allocated.
  auto huge = base_file();
  const auto entry = hex("1000000000000000 40000000");
  // Looks for a u64 16 followed by a u32 64 inside the 53 descriptor bytes, which start right
  // after the header. Only the u64 is overwritten. The descriptor is outside the index checksum,
  // so this file needs no without_crc.
  const auto at = std::search(huge.begin() + 64, huge.begin() + 64 + 53, entry.begin(), entry.end());
  // Without a match, the write below would land on whatever follows the descriptor.
  ASSERT_NE(at, huge.begin() + 64 + 53);
  put_le(huge, static_cast<std::size_t>(at - huge.begin()), 1ull << 50, 8);

  constexpr std::string_view kEof = "unexpected end of stream";
  // Traced for the file size of 4211: a 16-byte buffer at 4195 ends exactly at the end and reads,
  // while one at 4196 does not. A descriptor length of 4147 from offset 64 also ends at 4211,
  // passes the range check and meets the budget of 4128 - 64 = 4064 bytes; 4148 fails the range
  // check first. An empty range at 4211 is in range, so it is the descriptor decoder that refuses
  // it.
  const struct {
    std::string_view what;
    std::vector<std::uint8_t> file;
    std::string_view text = kEof;  // empty: reads
  } cases[] = {
      {"descriptor past the end", with([](auto& f) { without_crc(f), put_le(f, kRowAt, f.size() - 10, 8); })},
      {"descriptor offset wraps", with([](auto& f) { without_crc(f), put_le(f, kRowAt, ~0ull - 4, 8); })},
      {"data past the end", with([](auto& f) { without_crc(f), put_le(f, kRowAt + 12, f.size() - 8, 8); })},
      {"huge buffer", huge},
      // The range check lets it through; the range then runs over the index itself, more
      // than the records between header and index can hold, which the record budget refuses.
      {"descriptor range ends at the end",
       with([](auto& f) { without_crc(f), put_le(f, kRowAt + 8, f.size() - 64, 4); }),
       "invalid frame header: index rows overlap: their records take more than the 4064 bytes between "
       "header and index"},
      {"descriptor range one byte further",
       with([](auto& f) { without_crc(f), put_le(f, kRowAt + 8, f.size() - 64 + 1, 4); })},
      {"empty descriptor range at the end",
       with([](auto& f) { without_crc(f), put_le(f, kRowAt, f.size(), 8), put_le(f, kRowAt + 8, 0, 4); }),
       "format error: descriptor truncated: need 10 bytes at offset 0, have 0"},
      {"data ends at the end", with([](auto& f) { without_crc(f), put_le(f, kRowAt + 12, f.size() - 16, 8); }), ""},
      {"data one byte further", with([](auto& f) { without_crc(f), put_le(f, kRowAt + 12, f.size() - 15, 8); })},
  };
  for (const auto& c : cases) {
    // value() is part of the test: these files open, and the bad ranges surface only when the
    // tensor is read.
    auto reader = open_bytes(c.file).value();
    const auto tensor = reader.read_tensor("t");
    if (c.text.empty()) {
      EXPECT_TRUE(tensor.has_value()) << c.what << ": " << tensor.error();
    } else {
      ASSERT_FALSE(tensor.has_value()) << c.what;
      EXPECT_EQ(tensor.error().display(), c.text) << c.what;
    }
  }
}

// Every row of `f` and `copies` more rows "c0", "c1", ... over the record of row 0.
std::vector<std::uint8_t> with_aliases(std::vector<std::uint8_t> f, std::size_t copies) {
  // Needs at least one row in f, and no existing row named like an alias. The aliases repeat row
  // 0's offsets and lengths under new names, so the index grows while the records stay as they
  // are.
  auto reader = open_bytes(f).value();
  std::vector<IndexEntry> rows;
  for (std::size_t i = 0; i < reader.index().size(); ++i) rows.push_back(reader.index().entry(i));
  for (std::size_t i = 0; i < copies; ++i) {
    IndexEntry alias = rows[0];
    alias.name = "c" + std::to_string(i);
    rows.push_back(alias);
  }
  return with_index(std::move(f), rows);
}

TEST(FileReader, RowsOverOneRegionTakeNoMoreThanTheFileHolds) {
  // A record of a 53-byte descriptor and 1024 bytes of buffer, in a file whose
  // records take 5056 bytes: four rows over it fit, five do not.
  const auto data = pattern(1024);
  // The data starts at 4096 and ends at 5120, which leaves 5120 - 64 = 5056 bytes for records. One
  // row takes 53 + 1024 = 1077, so four take 4308 and five take 5385.
  const auto f = write_file([&](FileWriter& w) {
    const ByteView buffers[] = {data};
    ASSERT_TRUE(w.write_tensor("t", dense({256}, {1024}), buffers).has_value());
  });
  const std::string overlap =
      "invalid frame header: index rows overlap: their records take more than the 5056 bytes between header and index";
  {
    auto reader = open_bytes(with_aliases(f, 3)).value();
    EXPECT_EQ(reader.read_all().value().size(), 4u);
  }
  auto reader = open_bytes(with_aliases(f, 4)).value();
  EXPECT_EQ(reader.read_all().error().display(), overlap);
  const std::vector<std::string> names = {"c3", "t", "c0", "c1", "c2"};
  // The names are in another order than the rows, so the refusal does not depend on which row
  // comes last.
  EXPECT_EQ(reader.read_selection(names).error().display(), overlap);
  // Batch by batch, the budget is the selection's.
  auto cursor = SelectionCursor::all();
  // The cursor carries the running total between calls: four batches reach 4308 bytes and the
  // fifth would bring it to 5385. A budget per batch would never be exceeded here.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reader.read_batch(cursor, 1).value().size(), 1u);
  EXPECT_EQ(reader.read_batch(cursor, 1).error().display(), overlap);
  // One row read at a time stays within the file, and so does a row read
  // twice in one selection.
  for (const char* name : {"t", "c0", "c3"}) EXPECT_TRUE(reader.read_tensor(name).has_value()) << name;
  const std::vector<std::string> twice = {"t", "c0", "t", "c0", "c1", "c2", "c1"};
  // Seven names but four distinct rows: repeats yield no further item and are not charged again,
  // as seven charges would come to 7539 bytes.
  EXPECT_EQ(reader.read_selection(twice).value().size(), 4u);
}

TEST(FileReader, UnknownNamesAndPlainTensors) {
  auto reader = open_bytes(base_file()).value();
  EXPECT_EQ(reader.read_descriptor("a\"b").error().display(), "tensor not found: \"a\\\"b\"");
  EXPECT_EQ(reader.read_tensor("nope").error().display(), "tensor not found: \"nope\"");
  EXPECT_EQ(reader.read_composite("nope").error().display(), "tensor not found: \"nope\"");
  // A name that exists but is no composite gets its own error, distinct from a missing name.
  EXPECT_EQ(reader.read_composite("t").error().display(), "tensor \"t\" is not a composite head");
  // A failed read leaves later ones undisturbed.
  EXPECT_TRUE(reader.read_tensor("t").has_value());
}

}  // namespace
}  // namespace velmir::io
