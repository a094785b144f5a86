/*
 * Runs validate_against_shape for the layout kinds against tensor shapes and compares the outcome
 * as text, where an empty string means the layout fits. Small builders make the layouts, the
 * tables pair them with shapes, and run checks each row. Many rows break more than one rule on
 * purpose, so the expected text also fixes the order of the checks. The last test leaves shapes
 * aside and covers tags, names and equality of descriptors.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layout_test_support.hpp"
#include "velmir/core/layout.hpp"

namespace velmir::core {
namespace {

using testing::invalid_layout;
using testing::outcome;

// A dimension with this value is skipped by the size comparisons, so morton({1}) accepts it
// although one bit covers only sizes up to 2.
constexpr std::uint64_t D = kDynamic;

struct ShapeCase {
  const char* name;
  LayoutDescriptor layout;
  std::vector<std::uint64_t> shape;
  std::string expected;  // "" when the layout fits the shape
};

TiledLayout tiled(std::vector<std::uint64_t> tile_shape) {
  return TiledLayout::create(std::move(tile_shape), 0x01, 0x01, std::nullopt, std::nullopt, std::nullopt).value();
}

// Sets the fields directly, so a page size of 0 or a paged axis of 1 gets as far as the shape
// check. Fields not set here keep their defaults.
BlockPagedLayout paged(std::uint32_t page_size, std::uint32_t paged_axis) {
  BlockPagedLayout layout;
  layout.page_size = page_size;
  layout.num_pages = 8;
  layout.paged_axis = paged_axis;
  layout.num_seqs = 2;
  return layout;
}

LayoutDescriptor morton(std::vector<std::uint32_t> bits) { return MortonLayout::create(std::move(bits)).value(); }
LayoutDescriptor hilbert(std::uint32_t order, std::uint32_t rank) { return HilbertLayout::create(order, rank).value(); }
// A plain aggregate with no check of the order, which lets duplicates and out-of-range modes reach
// validation.
LayoutDescriptor csf(std::vector<std::uint32_t> mode_order) { return CsfLayout{10, std::move(mode_order)}; }

void run(std::span<const ShapeCase> cases) {
  // Uses EXPECT so that one failing row does not hide the rows after it; the name tells them
  // apart.
  for (const ShapeCase& c : cases) EXPECT_EQ(outcome(c.layout.validate_against_shape(c.shape)), c.expected) << c.name;
}

TEST(ValidateAgainstShape, LayoutsWithoutShapeRules) {
  const ShapeCase cases[] = {
      {"row-major scalar", RowMajorLayout{}, {}, ""},
      {"col-major dynamic", ColMajorLayout{}, {D, 0, 7}, ""},
      {"private", PrivateExtensionLayout::create(0xF3, 1, {}).value(), {2, 2}, ""},
      {"unknown", UnknownLayout::create(0x0C, {}).value(), {}, ""},
  };
  run(cases);
}

TEST(ValidateAgainstShape, StridedAndTiledCompareRankFirst) {
  // Empty strides match a scalar's rank of 0, so the scalar case needs its own refusal. A tiled
  // layout has at least one tile size and therefore fails a scalar through the ordinary length
  // comparison. Tile sizes need not divide the shape: 5 is accepted with tiles of 2.
  const ShapeCase cases[] = {
      {"strided fits", StridedLayout{{3, 1}}, {2, 3}, ""},
      {"strided rank", StridedLayout{{1}}, {2, 3},
       invalid_layout("strided layout: strides.len() (1) != shape.rank() (2)")},
      {"strided scalar", StridedLayout{{}}, {}, invalid_layout("strided layout cannot be used for rank-0 (scalar) tensors")},
      {"tiled fits", tiled({2, 2}), {D, 5}, ""},
      {"tiled rank", tiled({2, 2}), {4}, invalid_layout("tiled layout: tile_shape.len() (2) != shape.rank() (1)")},
      {"tiled scalar", tiled({2}), {}, invalid_layout("tiled layout: tile_shape.len() (1) != shape.rank() (0)")},
  };
  run(cases);
}

TEST(ValidateAgainstShape, MortonBoundsEachDimensionByItsBits) {
  // Three bits address indices 0 to 7, so size 8 still fits and 9 does not. With 64 bits or more
  // the limit would not fit in 64 bits, and no size is refused; 63 bits is the last count with a
  // real limit, 2^63.
  const ShapeCase cases[] = {
      {"bits 3, dim 8", morton({3}), {8}, ""},
      {"bits 3, dim 9", morton({3}), {9}, invalid_layout("Morton layout: shape[0] (9) > 2^morton_bits[0] (8)")},
      {"second dimension", morton({8, 1}), {256, 3}, invalid_layout("Morton layout: shape[1] (3) > 2^morton_bits[1] (2)")},
      {"bits 63", morton({63}), {9223372036854775808u}, ""},
      {"bits 63 exceeded", morton({63}), {9223372036854775809u},
       invalid_layout("Morton layout: shape[0] (9223372036854775809) > 2^morton_bits[0] (9223372036854775808)")},
      {"bits 64, no limit", morton({64}), {18446744073709551614u}, ""},
      {"bits 200, no limit", morton({200, 65}), {5, 6}, ""},
      {"dynamic skipped", morton({1}), {D}, ""},
      {"rank", morton({1, 1}), {1}, invalid_layout("Morton layout: morton_bits.len() (2) != shape.rank() (1)")},
  };
  run(cases);
}

TEST(ValidateAgainstShape, SparseRanks) {
  // The CSF checks run in the order rank, length, then modes from left to right. In {1, 9, 1} the
  // 9 at index 1 is therefore reported before the repeated 1 at index 2 is reached.
  const ShapeCase cases[] = {
      {"coo", CooLayout{3, true}, {5}, ""},
      {"coo scalar", CooLayout{3, false}, {}, invalid_layout("COO layout cannot be used for rank-0 (scalar) tensors")},
      {"csr", CsrLayout{5}, {4, D}, ""},
      {"csr rank 3", CsrLayout{5}, {2, 3, 4}, invalid_layout("CSR layout requires rank 2, got rank 3")},
      {"csc rank 1", CscLayout{5}, {2}, invalid_layout("CSC layout requires rank 2, got rank 1")},
      {"csf permutation", csf({2, 0, 1}), {2, 3, 4}, ""},
      {"csf rank 2 before length", csf({}), {2, 3}, invalid_layout("CSF layout requires rank >= 3, got rank 2")},
      {"csf length", csf({0, 1}), {2, 3, 4}, invalid_layout("CSF layout: mode_order.len() (2) != shape.rank() (3)")},
      {"csf duplicate", csf({0, 0, 1}), {2, 3, 4}, invalid_layout("CSF layout: mode_order contains duplicate value 0")},
      {"csf out of range", csf({0, 3, 1}), {2, 3, 4}, invalid_layout("CSF layout: mode_order[1]=3 out of range [0, 3)")},
      {"csf range before later duplicate", csf({1, 9, 1}), {2, 3, 4},
       invalid_layout("CSF layout: mode_order[1]=9 out of range [0, 3)")},
  };
  run(cases);
}

// Ranks above 64 never come from the readers, but a caller's own shape may have
// one; the permutation test must stay sound there too.
TEST(ValidateAgainstShape, CsfPermutationBeyondRank64) {
  std::vector<std::uint32_t> order(70);
  // Reversed order, 69 down to 0, so values of 64 and above come first.
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = 69 - i;
  const std::vector<std::uint64_t> shape(70, 2);
  EXPECT_EQ(outcome(LayoutDescriptor(csf(order)).validate_against_shape(shape)), "");
  // Index 3 already holds 69 - 3 = 66, so this repeats it and drops 64. The duplicate lies above
  // 63, where a single 64-bit mask has no bit for it.
  order[5] = 66;
  EXPECT_EQ(outcome(LayoutDescriptor(csf(order)).validate_against_shape(shape)),
            invalid_layout("CSF layout: mode_order contains duplicate value 66"));
  // Exactly 64 modes, the last rank at which the values 0 to 63 still fit one 64-bit mask.
  std::vector<std::uint32_t> full(64);
  for (std::uint32_t i = 0; i < full.size(); ++i) full[i] = i;
  EXPECT_EQ(outcome(LayoutDescriptor(csf(full)).validate_against_shape(std::vector<std::uint64_t>(64, 1))), "");
}

TEST(ValidateAgainstShape, BlockPagedRankAxisPageSize) {
  // The same layout with page size 0 and axis 1 fails first on rank and, once the rank is 3, on
  // the axis. The page size is reported only when both are right.
  const ShapeCase cases[] = {
      {"fits", paged(16, 0), {8, 4, 64}, ""},
      {"rank", paged(0, 1), {8, 4}, invalid_layout("block-paged layout requires rank 3, got rank 2")},
      {"axis before page size", paged(0, 1), {8, 4, 64}, invalid_layout("block-paged layout: paged_axis must be 0, got 1")},
      {"page size", paged(0, 0), {8, 4, 64}, invalid_layout("block-paged layout: page_size must be >= 1")},
  };
  run(cases);
}

TEST(ValidateAgainstShape, CompositeNeedsStaticShapeUnlessGroup) {
  const std::string text = invalid_layout(
      "composite head: partition/overlay composition requires a fully static shape (no DYNAMIC dimension)");
  const ShapeCase cases[] = {
      {"group dynamic", CompositeLayout{CompositionRule::group(), 2}, {4, D}, ""},
      {"partition static", CompositeLayout{CompositionRule::partition(), 2}, {4, 4}, ""},
      {"partition dynamic", CompositeLayout{CompositionRule::partition(), 2}, {4, D}, text},
      {"overlay dynamic", CompositeLayout{CompositionRule::overlay(CombineOp::Add), 2}, {D}, text},
  };
  run(cases);
}

TEST(ValidateAgainstShape, HilbertRankOrderThenSides) {
  // Sides must equal 2^order exactly, unlike Morton, where that power is only an upper bound. An
  // order of 64 or more is refused before any side is compared, even when all sides are dynamic,
  // since the side could not be held in 64 bits. Order 63 still works with 2^63.
  const ShapeCase cases[] = {
      {"fits", hilbert(2, 2), {4, 4}, ""},
      {"second side", hilbert(2, 2), {4, 5}, invalid_layout("Hilbert layout: shape[1] (5) != 2^hilbert_order (4)")},
      {"dynamic skipped", hilbert(2, 2), {4, D}, ""},
      {"rank", hilbert(2, 3), {4, 4}, invalid_layout("Hilbert layout: hilbert_rank (3) != shape.rank() (2)")},
      {"order 64", hilbert(64, 2), {D, D},
       invalid_layout("Hilbert layout: hilbert_order (64) would require dimension > u64::MAX")},
      {"order 4294967295", hilbert(4294967295u, 2), {1, 1},
       invalid_layout("Hilbert layout: hilbert_order (4294967295) would require dimension > u64::MAX")},
      {"order 63", hilbert(63, 2), {9223372036854775808u, D}, ""},
  };
  run(cases);
}

TEST(LayoutDescriptor, TagNameAndStructuralEquality) {
  EXPECT_EQ(LayoutDescriptor(RowMajorLayout{}).tag(), 0x01);
  EXPECT_EQ(LayoutDescriptor(hilbert(1, 2)).tag(), 0x40);
  EXPECT_EQ(LayoutDescriptor(hilbert(1, 2)).name(), "hilbert");
  const LayoutDescriptor priv = PrivateExtensionLayout::create(0xF5, 1, {9}).value();
  const LayoutDescriptor unknown = UnknownLayout::create(0x0D, {9}).value();
  EXPECT_EQ(priv.tag(), 0xF5);
  EXPECT_EQ(unknown.tag(), 0x0D);
  EXPECT_EQ(priv.name(), "extension");
  EXPECT_EQ(unknown.name(), "extension");
  EXPECT_EQ(unknown.kind(), LayoutKind::Unknown);
  // Both report the name "extension" and hold the same byte 9, so equality cannot rest on name and
  // bytes alone.
  EXPECT_NE(priv, unknown);
  EXPECT_NE(LayoutDescriptor(CsrLayout{4}), LayoutDescriptor(CscLayout{4}));
  EXPECT_EQ(LayoutDescriptor(CooLayout{4, true}), LayoutDescriptor(CooLayout{4, true}));
  EXPECT_NE(LayoutDescriptor(CooLayout{4, true}), LayoutDescriptor(CooLayout{4, false}));
  EXPECT_NE(LayoutDescriptor(CompositeLayout{CompositionRule::overlay(CombineOp::Add), 1}),
            LayoutDescriptor(CompositeLayout{CompositionRule::overlay(CombineOp::Replace), 1}));
  EXPECT_NE(priv, LayoutDescriptor(PrivateExtensionLayout::create(0xF5, 2, {9}).value()));
}

}  // namespace
}  // namespace velmir::core
