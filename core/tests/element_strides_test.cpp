/*
 * Checks how a layout and shape become signed element strides, and which dimension or stride is
 * the first to leave the signed 64-bit range. The stride tests accept wrapped products as results;
 * the fault test covers the check that reports such overflow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "velmir/core/element_strides.hpp"

namespace velmir::core {
namespace {

using Strides = std::optional<std::vector<std::int64_t>>;
using Shape = std::vector<std::uint64_t>;

LayoutDescriptor tiled() { return *TiledLayout::create({2, 2}, 0x01, 0x01, std::nullopt, std::nullopt, std::nullopt); }

TEST(ElementStrides, DenseOrders) {
  // An empty vector and nullopt mean different things: row-major needs no strides written out,
  // while a tiled layout of rank 2 has none to give. At rank 0 even the tiled layout yields the
  // empty vector. Column-major {2, 3, 4} gives 1, 1 * 2 = 2 and 2 * 3 = 6; the last size is not
  // used.
  const struct {
    LayoutDescriptor layout;
    Shape shape;
    Strides expected;
  } cases[] = {
      {RowMajorLayout{}, {2, 3}, std::vector<std::int64_t>{}},
      {ColMajorLayout{}, {2, 3, 4}, std::vector<std::int64_t>{1, 2, 6}},
      {ColMajorLayout{}, {}, std::vector<std::int64_t>{}},
      {StridedLayout{{-3, 0, 7}}, {2, 3, 4}, std::vector<std::int64_t>{-3, 0, 7}},
      {tiled(), {4, 4}, std::nullopt},
      {tiled(), {}, std::vector<std::int64_t>{}},
      {*MortonLayout::create({2, 2}), {4, 4}, std::nullopt},
      {CsrLayout{3}, {2, 2}, std::nullopt},
  };
  for (const auto& [layout, shape, expected] : cases) EXPECT_EQ(element_strides(layout, shape), expected) << layout.name();
}

TEST(ElementStrides, ColumnMajorWrapsLikeTheConsumer) {
  const std::uint64_t big = std::uint64_t{1} << 40;
  const Strides strides = element_strides(ColMajorLayout{}, Shape{0, big, big, big});
  ASSERT_TRUE(strides.has_value());
  // The leading 0 makes every later stride 0, whatever sizes follow.
  EXPECT_EQ((*strides)[3], static_cast<std::int64_t>(std::uint64_t{0}));
  const Strides wrapped = element_strides(ColMajorLayout{}, Shape{big, big, 3});
  // The product is 2^80, which wraps to 0 in unsigned 64-bit arithmetic; the multiplication is
  // unsigned because signed overflow would be undefined.
  EXPECT_EQ((*wrapped)[2], static_cast<std::int64_t>(big * big));
}

TEST(SignedExtentFault, FirstDimensionOrStrideBeyondTheSignedRange) {
  using Kind = SignedExtentFault::Kind;
  using Fault = std::optional<SignedExtentFault>;
  // huge is the first value past the signed maximum, and big * big is 2^64.
  const std::uint64_t huge = std::uint64_t{1} << 63;
  const std::uint64_t big = std::uint64_t{1} << 32;
  const struct {
    LayoutDescriptor layout;
    Shape shape;
    // Strides are multiplied by unit before the range check, dimensions are not: a size of 2^62 +
    // 2 passes with unit 8. Row-major {3, big, big / 4} has a first stride of 2^62, which fits
    // with unit 1 but reaches 2^63 with unit 2.
    std::uint64_t unit;
    Fault expected;
  } cases[] = {
      {RowMajorLayout{}, {2, 3}, 4, std::nullopt},
      {RowMajorLayout{}, {}, 8, std::nullopt},
      {RowMajorLayout{}, {0, huge, 3}, 1, SignedExtentFault{Kind::Dimension, 1}},
      // A consumer computes row-major strides counting a size of 0 as 1.
      {RowMajorLayout{}, {0, big, big}, 1, SignedExtentFault{Kind::Stride, 0}},
      {RowMajorLayout{}, {big, big, 0}, 1, std::nullopt},
      {RowMajorLayout{}, {3, big, big / 4}, 1, std::nullopt},
      {RowMajorLayout{}, {3, big, big / 4}, 2, SignedExtentFault{Kind::Stride, 0}},
      {RowMajorLayout{}, {(std::uint64_t{1} << 62) + 2, 0, 3}, 8, std::nullopt},
      // Column-major strides are written out, and a size of 0 zeroes those after it.
      {ColMajorLayout{}, {0, big, big, big}, 8, std::nullopt},
      {ColMajorLayout{}, {big, big, 3}, 1, SignedExtentFault{Kind::Stride, 2}},
      {ColMajorLayout{}, {big, big / 4, 3}, 1, std::nullopt},
      {StridedLayout{{-(std::int64_t{1} << 61), 1}}, {2, 2}, 2, std::nullopt},
      {StridedLayout{{1, -(std::int64_t{1} << 61)}}, {2, 2}, 8, SignedExtentFault{Kind::Stride, 1}},
      {StridedLayout{{std::numeric_limits<std::int64_t>::min()}}, {2}, 1, SignedExtentFault{Kind::Stride, 0}},
  };
  // Dimensions are reported ahead of strides: in {0, huge, 3} stride 0 overflows as well, yet
  // dimension 1 is expected. The lowest int64 value is a fault even with unit 1, so a magnitude of
  // 2^63 is out of range for negative strides too.
  for (const auto& [layout, shape, unit, expected] : cases)
    EXPECT_EQ(signed_extent_fault(layout, shape, unit), expected) << layout.name() << " rank " << shape.size();
}

}  // namespace
}  // namespace velmir::core
