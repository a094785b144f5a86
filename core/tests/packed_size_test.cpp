#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "velmir/core/packed_size.hpp"

namespace velmir::core {
namespace {

using Kind = ElementType::Kind;

TEST(PackedByteSize, RoundsUpToWholeUnits) {
  struct Case {
    Kind kind;
    std::uint64_t count;
    std::uint64_t bytes;
  };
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
  EXPECT_EQ(packed_byte_size(ElementType::named(Kind::Uint16), UINT64_MAX / 2 + 1), std::nullopt);
  EXPECT_EQ(packed_byte_size(ElementType::named(Kind::Complex128), UINT64_MAX), std::nullopt);
  EXPECT_EQ(packed_byte_size(ElementType::extension(0xF2), 1), std::nullopt);
}

TEST(ExtensionByteSize, PacksBelowAByteAndCountsWholeBytesAbove) {
  struct Case {
    std::uint32_t bit_width;
    std::uint8_t packing_factor;
    std::uint64_t count;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {4, 2, 5, 3},   {4, 2, 4, 2},   {2, 4, 9, 3},
      {1, 8, 0, 0},   {12, 1, 5, 5},  {16, 1, 5, 10},
      {64, 1, UINT64_MAX / 8 + 1, std::nullopt},
      {3, 0, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extension_byte_size(c.bit_width, c.packing_factor, c.count), c.bytes) << c.bit_width << " x " << c.count;
  }
}

TEST(ElementCount, MultipliesWithoutWrapping) {
  struct Case {
    std::vector<std::uint64_t> shape;
    std::optional<std::uint64_t> count;
  };
  const Case cases[] = {
      {{}, 1},
      {{2, 3}, 6},
      {{UINT64_MAX, 1}, UINT64_MAX},
      {{UINT64_MAX, 2}, std::nullopt},
      {{1ULL << 32, 1ULL << 32}, std::nullopt},
      {{UINT64_MAX, UINT64_MAX, 0}, 0},
      {{0, UINT64_MAX, UINT64_MAX}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(element_count(c.shape), c.count);
}

}  // namespace
}  // namespace velmir::core
