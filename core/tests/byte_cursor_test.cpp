/*
 * Checks that the cursor reads little-endian values within its limit, that a failed read reports
 * position, size wanted and bytes left, and that ByteWriter's output reads back unchanged.
 */
#include <gtest/gtest.h>

#include "velmir/core/byte_cursor.hpp"

namespace velmir::core {
namespace {

TEST(ByteCursor, ReadsLittleEndianWithinTheLimit) {
  const std::vector<std::uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};
  // The limit of 9 hides the tenth byte, 0xAA, from the reads.
  ByteCursor cursor(bytes, 9);
  EXPECT_EQ(*cursor.read_u8(), 0x01);
  EXPECT_EQ(*cursor.read_u32_le(), 0x05040302u);
  // One and four bytes are consumed, so 8 are wanted at position 5 with 4 left.
  EXPECT_EQ(cursor.read_u64_le().error(), Error::descriptor_truncated(5, 8, 4));
  EXPECT_EQ(cursor.position(), 5u);  // a failed read does not move
  EXPECT_EQ(cursor.read_bytes(4)->size(), 4u);
  EXPECT_EQ(cursor.read_u8().error(), Error::descriptor_truncated(9, 1, 0));
}

TEST(ByteCursor, SequenceStopsAfterTheLastWholeValue) {
  // Seventeen bytes hold two whole 8-byte values and one stray byte.
  const std::vector<std::uint8_t> bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x07};
  ByteCursor whole(bytes);
  EXPECT_EQ(*whole.read_le_sequence<std::int64_t>(2), (std::vector<std::int64_t>{-1, 2}));
  EXPECT_EQ(whole.position(), 16u);
  ByteCursor shorter(bytes);
  // A hostile count reports the first value that is missing and allocates nothing for it.
  EXPECT_EQ(shorter.read_le_sequence<std::uint64_t>(SIZE_MAX / 2).error(), Error::descriptor_truncated(16, 8, 1));
  EXPECT_EQ(shorter.position(), 16u);
}

TEST(ByteWriter, MirrorsTheCursor) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  // Holds the place that patch_u32_le overwrites at offset 0.
  w.u32_le(0);
  w.u64_le(0x1122334455667788u);
  w.f64_le(-2.5);
  w.patch_u32_le(0, 0xDEADBEEF);
  ByteCursor c(out);
  EXPECT_EQ(*c.read_u32_le(), 0xDEADBEEFu);
  EXPECT_EQ(*c.read_u64_le(), 0x1122334455667788u);
  EXPECT_EQ(*c.read_f64_le(), -2.5);
}

}  // namespace
}  // namespace velmir::core
