/*
 * Checks the conversion of a layout and a shape into strides counted in elements. The result has
 * three forms: a list of strides, an empty list, which row-major layouts and rank 0 give, and no
 * value at all for layouts that strides cannot describe.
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

// Column-major strides are running products of the earlier dimensions, so {2, 3, 4} gives 1, 2, 6.
// A tiled layout has no strides at {4, 4}, yet rank 0 still yields the empty list.
TEST(ElementStrides, DenseOrders) {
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

// Products are taken modulo 2^64: 2^40 times 2^40 is 2^80, which wraps to 0. In the first shape
// the leading 0 already makes the later strides 0.
TEST(ElementStrides, ColumnMajorWrapsLikeTheConsumer) {
  const std::uint64_t big = std::uint64_t{1} << 40;
  const Strides strides = element_strides(ColMajorLayout{}, Shape{0, big, big, big});
  ASSERT_TRUE(strides.has_value());
  EXPECT_EQ((*strides)[3], static_cast<std::int64_t>(std::uint64_t{0}));
  const Strides wrapped = element_strides(ColMajorLayout{}, Shape{big, big, 3});
  EXPECT_EQ((*wrapped)[2], static_cast<std::int64_t>(big * big));
}

}  // namespace
}  // namespace velmir::core
