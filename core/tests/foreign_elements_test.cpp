/*
 * Checks two conversions of foreign element data: reversing the bytes inside each fixed-size unit,
 * and packing one-byte booleans into bits. Each test fills a target with a marker byte, runs the
 * conversion and compares the whole buffer, so bytes left unwritten show up as well as wrong ones.
 * Packing callers size their target with packed_bool_size first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "velmir/core/foreign_elements.hpp"

namespace velmir::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteSwappedCopy, ReversesEachUnit) {
  const Bytes source{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const struct {
    std::size_t unit;
    Bytes expected;
  } cases[] = {
      {1, source},
      {2, {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14}},
      {4, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12}},
      {8, {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8}},
      {16, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
  };
  for (const auto& [unit, expected] : cases) {
    // 0xEE occurs nowhere in source, so a position the copy skips cannot pass by chance.
    Bytes target(source.size(), 0xEE);
    copy_byte_swapped(source, target, unit);
    EXPECT_EQ(target, expected) << "unit " << unit;
  }
}

TEST(ByteSwappedCopy, TrailingPartialUnitIsCopiedUnchanged) {
  const Bytes source{0, 1, 2, 3, 4, 5};
  Bytes target(source.size(), 0xEE);
  copy_byte_swapped(source, target, 4);
  EXPECT_EQ(target, (Bytes{3, 2, 1, 0, 4, 5}));
}

TEST(ByteSwappedCopy, BigEndianFloat32BecomesTheHostValue) {
  const Bytes big_endian_one_and_two{0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
  float values[2];
  // The copy writes straight into the floats' storage. 3F 80 00 00 reversed is 00 00 80 3F, which
  // a little-endian host reads as 1.0f.
  copy_byte_swapped(big_endian_one_and_two, {reinterpret_cast<std::uint8_t*>(values), sizeof values}, 4);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], 2.0f);
}

TEST(BoolPacking, LeastSignificantBitFirstWithZeroTail) {
  const struct {
    Bytes source;
    Bytes expected;
  } cases[] = {
      {{}, {}},
      {{1}, {0x01}},
      {{1, 0, 1}, {0x05}},
      {{0, 0, 0, 0, 0, 0, 0, 1}, {0x80}},
      {{1, 1, 1, 1, 1, 1, 1, 1, 0, 1}, {0xFF, 0x02}},
      {{2, 0, 0xFF, 0, 0, 0, 0, 0x80}, {0x85}},  // any non-zero byte is true
  };
  for (const auto& [source, expected] : cases) {
    ASSERT_EQ(packed_bool_size(source.size()), expected.size());
    // The marker has bits set, so unused tail bits must be cleared: ten inputs end in 0x02, not in
    // leftovers of 0xEE.
    Bytes target(expected.size(), 0xEE);
    pack_bool_bytes(source, target);
    EXPECT_EQ(target, expected);
  }
}

TEST(BoolPacking, SizeRoundsUpToWholeBytes) {
  EXPECT_EQ(packed_bool_size(0), 0u);
  EXPECT_EQ(packed_bool_size(1), 1u);
  EXPECT_EQ(packed_bool_size(8), 1u);
  EXPECT_EQ(packed_bool_size(9), 2u);
  EXPECT_EQ(packed_bool_size(65), 9u);
}

}  // namespace
}  // namespace velmir::core
