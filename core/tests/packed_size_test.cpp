/*
 * Checks the byte counts of packed_byte_size for named types and extension_byte_size for extension
 * types. Both round a partly filled unit up and return nullopt when the byte count does not fit in
 * 64 bits.
 */
#include <gtest/gtest.h>

#include "velmir/core/packed_size.hpp"

#include <vector>

namespace velmir::core {
namespace {

using Kind = ElementType::Kind;

TEST(PackedByteSize, RoundsUpToWholeUnits) {
  struct Case {
    Kind kind;
    std::uint64_t count;
    std::uint64_t bytes;
  };
  // Five Float6E2M3 elements need two three-byte units, so 6 bytes. The UINT64_MAX rows catch
  // rounding that adds to the count before dividing: that sum would wrap, whereas 2^64 - 1 bools
  // need exactly 2^61 bytes.
  const Case cases[] = {
      {Kind::Bool, 9, 2},          {Kind::Int4, 1, 1},
      {Kind::Float6E2M3, 1, 3},    {Kind::Float6E2M3, 5, 6},
      {Kind::Complex128, 2, 32},   {Kind::Float32, 0, 0},
      {Kind::Uint2, 5, 2},         {Kind::Float4E2M1, 3, 2},
      {Kind::BFloat16, 7, 14},     {Kind::Uint8, UINT64_MAX, UINT64_MAX},
      {Kind::Bool, UINT64_MAX, 0x2000000000000000},
      {Kind::Int2, UINT64_MAX, 0x4000000000000000},
      {Kind::Float6E3M2, UINT64_MAX, 0xC000000000000000},
      {Kind::Float64, UINT64_MAX / 8, UINT64_MAX / 8 * 8},
  };
  for (const auto& c : cases) {
    const auto type = ElementType::named(c.kind);
    EXPECT_EQ(packed_byte_size(type, c.count), c.bytes) << type.name() << " x " << c.count;
  }
}

TEST(PackedByteSize, RefusesWrapAndExtensionTypes) {
  // 2^63 elements of two bytes make 2^64 bytes, the first count that no longer fits.
  EXPECT_EQ(packed_byte_size(ElementType::named(Kind::Uint16), UINT64_MAX / 2 + 1), std::nullopt);
  EXPECT_EQ(packed_byte_size(ElementType::named(Kind::Complex128), UINT64_MAX), std::nullopt);
  EXPECT_EQ(packed_byte_size(ElementType::extension(0xF2), 1), std::nullopt);
}

// Dereferences both results without a check, so pass only widths that the descriptor accepts.
ExtensionTypeDescriptor extension(std::uint32_t bit_width) {
  return *ExtensionTypeDescriptor::create(bit_width, *ExtensionTypeDescriptor::packing_factor_for(bit_width), false,
                                          false, 0, 0, 0, 0, false, false);
}

TEST(ExtensionByteSize, PacksNarrowTypesAndRoundsWideOnesUpToWholeBytes) {
  struct Case {
    std::uint32_t bit_width;
    std::uint64_t count;
    std::optional<std::uint64_t> bytes;
  };
  // Widths of 12 and 24 bits take 2 and 3 whole bytes per element. The 0xFFFFFFFF width rounds up
  // to 0x20000000 bytes, which adding 7 in 32 bits would wrap to zero.
  const Case cases[] = {
      {1, 0, 0},           {1, 9, 2},          {2, 5, 2},          {4, 7, 4},
      {8, 3, 3},           {12, 10, 20},       {16, 4, 8},         {24, 10, 30},
      {4, UINT64_MAX, UINT64_MAX / 2 + 1},     {8, UINT64_MAX, UINT64_MAX},
      {16, UINT64_MAX / 2 + 1, std::nullopt}, {0xFFFFFFFF, 2, 2 * 0x20000000ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extension_byte_size(extension(c.bit_width), c.count), c.bytes) << c.bit_width << " x " << c.count;
  }
}

}  // namespace
}  // namespace velmir::core
