/*
 * Checks how addressed_range turns a tensor descriptor and a store length into the span of bytes
 * the tensor touches, or into a fault. Rows of a table become real descriptors through
 * descriptor_of, and one parameterised test runs per row; the row's refusal text decides whether a
 * range or a fault is compared. Plain tests after it cover a sum too large for 128 bits, offsets
 * counted from element zero, and the unit sizes from element_storage that the byte counts rest on.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "descriptor_test_support.hpp"
#include "velmir/core/element_storage.hpp"
#include "velmir/core/extent_rule.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::core {
namespace {

using testing::cpu_buffer;
using testing::Shape;
using Kind = ElementType::Kind;

// Derives the packing factor from the width so that create receives a matching pair. Both results
// are unwrapped unchecked, so bits has to be a width the descriptor accepts.
ExtensionTypeDescriptor extension_of_width(std::uint32_t bits) {
  const std::uint8_t packing = ExtensionTypeDescriptor::packing_factor_for(bits).value();
  return ExtensionTypeDescriptor::create(bits, packing, false, false, 0, 0, 0, 0, false, false).value();
}

struct Case {
  std::string name;
  Kind kind;
  Shape shape;
  std::uint64_t byte_offset;
  LayoutDescriptor layout;
  // Buffer length in bytes, handed to addressed_range beside the descriptor. It is not taken from
  // the buffer handle, so one cpu_buffer() serves all rows.
  std::uint64_t store_length;
  // "" when accepted with `range`, else the fault's display text.
  std::string refusal;
  // Lowest byte, one past the highest byte, and the byte where element zero starts. Three floats
  // walking back from offset 8 give {0, 12, 8}.
  AddressedRange range{};
  // Read only when kind is Extension. It comes after range, so a refused extension row has to
  // write {} for the range to reach it.
  std::uint32_t extension_bits = 0;  // with Kind::Extension
};

// Unwraps the created descriptor, so a row must pass creation even when its range is refused. That
// works for strides_mismatch because creation does not compare the layout with the shape; the
// fault then comes from addressed_range.
TensorDescriptor descriptor_of(const Case& c) {
  const bool extension = c.kind == Kind::Extension;
  const ElementType type = extension ? ElementType::extension(0xF2) : ElementType::named(c.kind);
  // Creation refuses a named type that has a section and an extension type that lacks one, so the
  // section is filled in for extension rows alone.
  std::optional<ExtensionTypeDescriptor> section;
  if (extension) section = extension_of_width(c.extension_bits);
  return TensorDescriptor::create({.element_type = type,
                                   .shape = c.shape,
                                   .byte_offset = c.byte_offset,
                                   .layout = c.layout,
                                   .buffers = {cpu_buffer()},
                                   .extension_type = section})
      .value();
}

// Equal to kDynamic as well, so kMax - 1 is the largest extent that still counts as a fixed size.
// Reported distances are capped at this value.
constexpr std::uint64_t kMax = UINT64_MAX;

// Strides count elements, not bytes. For shape {2, 3} with strides {3, 1} the last element is at
// 1*3 + 2*1 = 5, so six floats end at byte 24.
LayoutDescriptor strides(std::vector<std::int64_t> values) { return StridedLayout{std::move(values)}; }

// The table is a function-local static, built on the first call. It is therefore ready when test
// registration asks for its size, and references to its rows stay valid for the whole run.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = [] {
    // Tiles of 2 x 2 divide the 4 x 4 shape evenly, so its sixteen one-byte elements fill 16 bytes
    // with no padding.
    const TiledLayout tiles = TiledLayout::create({2, 2}, 0x01, 0x01, std::nullopt, std::nullopt, std::nullopt).value();
    // Negative and positive stride terms move opposite ends of the range. In mixed_signs the
    // lowest element is -2 and the highest 3, so int16 values around byte 4 cover 4 - 4 = 0 up to
    // 4 + 4*2 = 12. Packed types round down to a unit: int4 position -3 lies in unit -2, two bytes
    // before the offset. An empty tensor ignores its strides and has its offset capped at the
    // store length, so 100 becomes 10. In wrapping_stride_product, 4 * 2^62 would wrap to zero in
    // 64 bits.
    return std::vector<Case>{
        {"row_major_exact", Kind::Float32, {2, 3}, 0, RowMajorLayout{}, 24, "", {0, 24, 0}},
        {"row_major_longer_store", Kind::Float32, {2, 3}, 0, RowMajorLayout{}, 64, "", {0, 24, 0}},
        {"row_major_short", Kind::Float32, {2, 3}, 0, RowMajorLayout{}, 20,
         "tensor addresses 4 bytes past its buffer's 20 bytes"},
        {"byte_offset_fits", Kind::Float32, {2, 3}, 8, RowMajorLayout{}, 32, "", {8, 32, 8}},
        {"byte_offset_one_short", Kind::Float32, {2, 3}, 8, RowMajorLayout{}, 31,
         "tensor addresses 1 bytes past its buffer's 31 bytes"},
        {"col_major", Kind::Float64, {2, 3, 4}, 0, ColMajorLayout{}, 192, "", {0, 192, 0}},
        {"rank0", Kind::Float64, {}, 8, RowMajorLayout{}, 16, "", {8, 16, 8}},
        {"rank0_short", Kind::Complex128, {}, 0, RowMajorLayout{}, 8,
         "tensor addresses 8 bytes past its buffer's 8 bytes"},
        {"strided_row_major", Kind::Float32, {2, 3}, 0, strides({3, 1}), 24, "", {0, 24, 0}},
        {"strided_column_major", Kind::Float32, {2, 3, 4}, 0, strides({1, 2, 6}), 96, "", {0, 96, 0}},
        {"strided_gap_reaches_past", Kind::Float32, {2, 3}, 0, strides({4, 1}), 24,
         "tensor addresses 4 bytes past its buffer's 24 bytes"},
        {"strided_broadcast", Kind::Float32, {1000}, 0, strides({0}), 4, "", {0, 4, 0}},
        {"negative_stride_from_offset", Kind::Float32, {3}, 8, strides({-1}), 12, "", {0, 12, 8}},
        {"negative_stride_before_start", Kind::Float32, {3}, 4, strides({-1}), 12,
         "tensor addresses 4 bytes before its buffer's start"},
        {"mixed_signs", Kind::Int16, {2, 3}, 4, strides({3, -1}), 12, "", {0, 12, 4}},
        {"bool_packed", Kind::Bool, {9}, 0, RowMajorLayout{}, 2, "", {0, 2, 0}},
        {"bool_one_byte_short", Kind::Bool, {9}, 0, RowMajorLayout{}, 1,
         "tensor addresses 1 bytes past its buffer's 1 bytes"},
        {"bool_strided_into_second_byte", Kind::Bool, {4}, 0, strides({3}), 2, "", {0, 2, 0}},
        {"int4_negative_stride_shares_unit", Kind::Int4, {3}, 1, strides({-1}), 2, "", {0, 2, 1}},
        // Element positions before element zero round down to the unit holding them.
        {"int4_negative_stride_into_an_earlier_unit", Kind::Int4, {4}, 2, strides({-1}), 3, "", {0, 3, 2}},
        {"int4_negative_stride_half_a_byte_before_start", Kind::Int4, {4}, 1, strides({-1}), 3,
         "tensor addresses 1 bytes before its buffer's start"},
        {"float6_negative_stride_into_an_earlier_unit", Kind::Float6E2M3, {6}, 6, strides({-1}), 9, "", {0, 9, 6}},
        {"bool_mixed_signs_into_an_earlier_byte", Kind::Bool, {2, 5}, 1, strides({-5, 1}), 2, "", {0, 2, 1}},
        {"negative_strides_on_every_dimension", Kind::Float32, {2, 3}, 20, strides({-3, -1}), 24, "", {0, 24, 20}},
        {"float6_units_of_three", Kind::Float6E2M3, {5}, 0, RowMajorLayout{}, 6, "", {0, 6, 0}},
        {"float6_short", Kind::Float6E3M2, {5}, 0, RowMajorLayout{}, 5,
         "tensor addresses 1 bytes past its buffer's 5 bytes"},
        {"extension_12_bit_takes_two_bytes", Kind::Extension, {4}, 0, RowMajorLayout{}, 7,
         "tensor addresses 1 bytes past its buffer's 7 bytes", {}, 12},
        {"extension_12_bit", Kind::Extension, {4}, 0, RowMajorLayout{}, 8, "", {0, 8, 0}, 12},
        {"extension_4_bit", Kind::Extension, {5}, 0, RowMajorLayout{}, 3, "", {0, 3, 0}, 4},
        {"tiled_one_run", Kind::Uint8, {4, 4}, 0, tiles, 16, "", {0, 16, 0}},
        {"morton_one_run", Kind::Uint8, {4, 4}, 0, MortonLayout::create({2, 2}).value(), 15,
         "tensor addresses 1 bytes past its buffer's 15 bytes"},
        {"hilbert_one_run", Kind::Uint16, {4, 4}, 0, HilbertLayout::create(2, 2).value(), 32, "", {0, 32, 0}},
        {"empty_ignores_offset", Kind::Float32, {0, 5}, 100, RowMajorLayout{}, 10, "", {10, 10, 10}},
        {"empty_ignores_strides", Kind::Float32, {3, 0}, 4, strides({-9, 1}), 64, "", {4, 4, 4}},
        {"dynamic", Kind::Float32, {2, kDynamic}, 0, RowMajorLayout{}, 0,
         "dimension 1 is DYNAMIC, so the bytes the tensor addresses are not known"},
        {"dynamic_before_zero", Kind::Float32, {0, kDynamic}, 0, RowMajorLayout{}, 0,
         "dimension 1 is DYNAMIC, so the bytes the tensor addresses are not known"},
        {"strides_mismatch", Kind::Float32, {2, 3}, 0, strides({1}), 24,
         "strided layout has 1 strides for a tensor of rank 2"},
        {"sparse", Kind::Float32, {2, 3}, 0, CsrLayout{4}, 24, "a csr tensor has no single dense region of bytes"},
        // 64-bit arithmetic would wrap each of these into an accepted range.
        {"offset_near_max", Kind::Float32, {1}, kMax, RowMajorLayout{}, 64,
         "tensor addresses 18446744073709551555 bytes past its buffer's 64 bytes"},
        {"count_beyond_64_bits", Kind::Float32, {std::uint64_t{1} << 32, std::uint64_t{1} << 32}, 0,
         RowMajorLayout{}, 64, "tensor addresses 18446744073709551615 bytes past its buffer's 64 bytes"},
        {"stride_term_beyond_64_bits", Kind::Uint8, {kMax - 1}, 0, strides({INT64_MIN}), 64,
         "tensor addresses 18446744073709551615 bytes before its buffer's start"},
        {"wrapping_stride_product", Kind::Uint8, {5}, 0, strides({INT64_MAX / 2 + 1}), 64,
         "tensor addresses 18446744073709551553 bytes past its buffer's 64 bytes"},
    };
  }();
  return table;
}

// The parameter is a row index, so the test body and the name generator look up the same row.
class AddressedRangeTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AddressedRangeTest, MatchesTable) {
  const Case& c = cases()[GetParam()];
  const auto result = addressed_range(descriptor_of(c), c.store_length);
  if (c.refusal.empty()) {
    // ASSERT stops here on a fault, since the next line dereferences the result. The refusal
    // branch does the same before it reads the error.
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, c.range);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.refusal);
  }
}

// GoogleTest requires these names to be unique and to hold only letters, digits and underscores,
// so a new row's name must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, AddressedRangeTest, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const auto& info) { return cases()[info.param].name; });

TEST(AddressedRange, SaturatedSumOverManyDimensions) {
  // 64 terms of 2^63 x (2^64 - 2) each overflow the 128-bit sum; the fault still reports.
  Shape shape(64, kMax - 1);
  // Only the fields that descriptor_of reads matter here; the store length goes to the call
  // directly, and the fault is checked by kind and reach.
  const Case c{"", Kind::Uint8, shape, 0, strides(std::vector<std::int64_t>(64, INT64_MAX)), 64, ""};
  const auto result = addressed_range(descriptor_of(c), 64);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ExtentFault::Kind::PastEnd);
  // The distance stops at the largest 64-bit value instead of wrapping to a small one.
  EXPECT_EQ(result.error().reach, kMax);
}

// Elements start at bytes 8, 4 and 0. Measured from element zero the lowest byte is -8, and the
// end is 4 because element zero itself takes four bytes.
TEST(AddressedRange, OffsetsFromElementZero) {
  const Case c{"", Kind::Float32, {3}, 8, strides({-1}), 12, ""};
  const auto range = addressed_range(descriptor_of(c), 12).value();
  EXPECT_EQ(range.lowest_from_origin(), -8);
  EXPECT_EQ(range.end_from_origin(), 4);
  EXPECT_EQ(range.size(), 12u);
}

TEST(ElementStorage, ExtensionWidthsRoundUpToWholeBytes) {
  const ElementType extension = ElementType::extension(0xF2);
  // The pair is bytes per unit, then elements per unit. Twelve bits do not pack, so each element
  // takes two whole bytes, while 2-bit elements share one byte in fours.
  EXPECT_EQ(element_storage(extension, extension_of_width(12)), (ElementStorage{2, 1}));
  EXPECT_EQ(element_storage(extension, extension_of_width(16)), (ElementStorage{2, 1}));
  EXPECT_EQ(element_storage(extension, extension_of_width(2)), (ElementStorage{1, 4}));
  // An extension tag alone gives no width, so without its section there is no storage answer.
  EXPECT_EQ(element_storage(extension, std::nullopt), std::nullopt);
  EXPECT_EQ(element_storage(ElementType::named(Kind::Float6E2M3), std::nullopt), (ElementStorage{3, 4}));
  EXPECT_EQ((ElementStorage{2, 1}).bytes_for(4), 8u);
  // Five elements need two units of four, hence 2 * 3 = 6 bytes.
  EXPECT_EQ((ElementStorage{3, 4}).bytes_for(5), 6u);
  // Twice kMax does not fit in 64 bits, and the result is empty rather than a wrapped count.
  EXPECT_EQ((ElementStorage{2, 1}).bytes_for(kMax), std::nullopt);
}

}  // namespace
}  // namespace velmir::core
