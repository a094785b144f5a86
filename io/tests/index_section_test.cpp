/*
 * Pins the byte layout of the index section, the file header and the file trailer, and the answers
 * their parsers give to damaged input. Encoders are compared with literal hex, so a changed field
 * order or width shows up even if encoder and parser change together. Parsers then get edited or
 * shortened bytes, and the exact message tells which check fired first. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "velmir/io/file/format.hpp"
#include "velmir/io/file/index_section.hpp"

namespace velmir::io {
namespace {

using testing_support::concat;
using testing_support::hex;

// Copies the rows out by position, so that a parsed table can be compared with a plain vector in
// one step and in order.
std::vector<IndexEntry> entries(const IndexTable& table) {
  std::vector<IndexEntry> rows;
  for (std::size_t i = 0; i < table.size(); ++i) rows.push_back(table.entry(i));
  return rows;
}

// The order in the bytes differs from the order in the struct: after the name come the second,
// fifth, third and fourth members, then four zero bytes. For "w" that is 64, 0x30, 4096, 16.
TEST(IndexSection, EncodesRowsByteForByte) {
  const std::vector<IndexEntry> rows = {
      {"w", 64, 4096, 16, 0x30},
      {"bb", 4112, 8192, 0, 0x44},
  };
  const auto bytes = encode_index_section(rows);
  EXPECT_EQ(bytes, hex("0200000000000000"
                       "0100 77 4000000000000000 30000000 0010000000000000 1000000000000000 00000000"
                       "0200 6262 1010000000000000 44000000 0020000000000000 0000000000000000 00000000"));
  // 8 bytes of row count, the fixed part of two rows, and 3 name bytes ("w" and "bb"). A fixed
  // part is 2+8+4+8+8+4 = 34 bytes, so the section has 79.
  EXPECT_EQ(bytes.size(), 8 + 2 * kIndexRowFixedSize + 3);
  EXPECT_EQ(entries(parse_index(bytes).value()), rows);
}

TEST(ParseIndex, Accepted) {
  EXPECT_TRUE(parse_index(hex("0000000000000000")).value().empty());
  // With a count of zero the parser stops after 8 bytes and never looks at the four that follow.
  EXPECT_TRUE(parse_index(hex("0000000000000000 deadbeef")).value().empty());
  // The reserved word is discarded and trailing bytes are ignored.
  const auto rows = parse_index(hex("0100000000000000 0100 61 0100000000000000 02000000 0300000000000000"
                                    "0400000000000000 ffffffff 99"))
                        .value();
  // The values 1, 2, 3, 4 in the bytes land in the struct as 1, 3, 4, 2, which would expose two
  // swapped fields.
  EXPECT_EQ(entries(rows), (std::vector<IndexEntry>{{"a", 1, 3, 4, 2}}));
}

TEST(ParseIndex, Refusals) {
  const auto one_row = hex("0100 61 0100000000000000 02000000 0300000000000000 0400000000000000 00000000");
  // A count of one, the name "a" and n zero bytes. The fields after the name end at 8, 12, 20, 28
  // and 32 bytes, so each n used below cuts a different one: 10, for example, leaves 2 of the 4
  // bytes of the u32.
  const auto name_then = [](std::size_t n) { return concat({hex("0100000000000000 0100 61"), std::vector<std::uint8_t>(n)}); };
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  } cases[] = {
      {{}, "invalid frame header: truncated field (u64)"},
      {hex("00000000000000"), "invalid frame header: truncated field (u64)"},
      {concat({hex("0200000000000000"), one_row}), "invalid frame header: truncated field (u16)"},
      {hex("0100000000000000 0000"), "tensor name must not be empty"},
      {hex("0100000000000000 0500 6162"), "invalid frame header: truncated byte slice"},
      {hex("0100000000000000 0200 c0af"), "invalid frame header: tensor name is not valid UTF-8"},
      {hex("0100000000000000 0300 eda080"), "invalid frame header: tensor name is not valid UTF-8"},
      {concat({hex("0200000000000000"), one_row, one_row}), "duplicate tensor name: \"a\""},
      {name_then(7), "invalid frame header: truncated field (u64)"},
      {name_then(10), "invalid frame header: truncated field (u32)"},
      {name_then(19), "invalid frame header: truncated field (u64)"},
      {name_then(27), "invalid frame header: truncated field (u64)"},
      {name_then(30), "invalid frame header: truncated field (u32)"},
      // A huge count reserves nothing beyond the data and fails where the data ends.
      {concat({hex("ffffffffffffffff"), one_row}), "invalid frame header: truncated field (u16)"},
  };
  for (const auto& c : cases) {
    const auto result = parse_index(c.bytes);
    // Stops here on an accepted input, because error() may only be read when there is no value.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().display(), c.text);
  }
}

// The initializer gives the version, flags and alignment. The two flags combine to 6, and 8192 is
// 0x2000, stored low byte first as 00200000.
TEST(FileHeader, EncodesTheFixedLayout) {
  const auto bytes = encode_header({1, 0, kFlagIndexCrc32c | kFlagSortedIndex, 8192});
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            hex("564c4d5246494c45 01 00 0000 06000000 00200000 4000000000000000 ffffffffffffffff"
                "00000000000000000000000000000000000000000000000000000000"));
}

TEST(FileHeader, ChecksInOrder) {
  // Overwrites bytes of an otherwise valid default header from position `at`, so the outcome
  // depends on those bytes alone.
  const auto with = [](std::size_t at, std::vector<std::uint8_t> bytes) {
    auto header = encode_header({});
    std::copy(bytes.begin(), bytes.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
    return header;
  };
  // The third case breaks the version and sets a reserved flag at once; the version message must
  // win. Major version 0 passes, and so do minor version 7 and nonzero values in the two bytes
  // after it.
  const struct {
    std::array<std::uint8_t, kHeaderSize> bytes;
    std::string_view text;  // empty: accepted
  } cases[] = {
      {with(0, hex("58")), "invalid file magic: expected VLMRFILE"},
      {with(8, hex("02")), "unsupported container version 2.x (reader supports 1.x)"},
      {with(8, hex("02 00 0000 08000000")), "unsupported container version 2.x (reader supports 1.x)"},
      {with(12, hex("08000000")), "file header has reserved flag bits set: 0x00000008"},
      {with(12, hex("00000080")), "file header has reserved flag bits set: 0x80000000"},
      {with(8, hex("00")), ""},
      {with(12, hex("01000000")), ""},
      {with(9, hex("07 ffff")), ""},
      {with(16, hex("00000000")), ""},  // the alignment is judged by the reader
  };
  for (const auto& c : cases) {
    const auto header = parse_header(c.bytes);
    // The streamed error is evaluated only if the expectation fails, so an accepted header is
    // never asked for its error.
    if (c.text.empty()) EXPECT_TRUE(header.has_value()) << header.error();
    else EXPECT_EQ(header.error().display(), c.text);
  }
}

TEST(FileTrailer, EncodesAndChecksItsMagic) {
  // Five distinct values, so that swapped fields cannot go unnoticed. The checksum 0x12345678 is
  // stored low byte first as 78563412.
  const auto bytes = encode_trailer({0x1040, 8, 0x1000, 0x20, 0x12345678});
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            hex("4010000000000000 0800000000000000 0010000000000000 20000000 78563412 00000000 564c4d52"));
  auto back = parse_trailer(bytes).value();
  EXPECT_EQ(back.index_offset, 0x1040u);
  EXPECT_EQ(back.kv_length, 0x20u);
  EXPECT_EQ(back.index_crc32c, 0x12345678u);
  auto bad = bytes;
  // The trailer is 40 bytes long and ends with its magic, so index 39 is the last magic byte.
  bad[39] = 'X';
  EXPECT_EQ(parse_trailer(bad).error().display(), "invalid trailer magic");
}

// An offset already on a multiple needs 0 bytes, not a whole unit: 4112 is 514 * 8. One byte
// further, 4113 needs 7 to reach 4120.
TEST(Padding, ToTheNextMultiple) {
  EXPECT_EQ(padding_to(64, 4096), 4032u);
  EXPECT_EQ(padding_to(4096, 4096), 0u);
  EXPECT_EQ(padding_to(4112, 8), 0u);
  EXPECT_EQ(padding_to(4113, 8), 7u);
}

}  // namespace
}  // namespace velmir::io
