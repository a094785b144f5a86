/*
 * Checks what a layout says about its physical buffers: how many it owns, the role of each, the
 * bytes each needs, and whether quantization parameters point into them. Minimum sizes come from
 * layout, shape and element type; first_undersized_buffer then sets real sizes against the same
 * kind of record and returns the first that falls short. Composite, private and unknown layouts
 * have no own count, so the size and placement checks have nothing to hold against them. Tables
 * drive most tests, with the case name printed on failure.
 */
#include "velmir/core/layout_buffers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmir::core {
namespace {

using Kind = ElementType::Kind;
// Marks a dimension whose size is not known. A minimum that depends on such a dimension is
// reported as unchecked, while the others still count.
constexpr std::uint64_t D = kDynamic;
// The value that sizes saturate to, and also the byte count expected for an unchecked buffer whose
// element count includes a dynamic dimension.
constexpr std::uint64_t kMax = UINT64_MAX;
const ElementType kF16 = ElementType::named(Kind::Float16);
const ElementType kF32 = ElementType::named(Kind::Float32);
const ElementType kF64 = ElementType::named(Kind::Float64);
const ElementType kInt4 = ElementType::named(Kind::Int4);
const ElementType kBool = ElementType::named(Kind::Bool);
const ElementType kFloat6 = ElementType::named(Kind::Float6E2M3);
const ElementType kPrivate = ElementType::extension(0xF2);

// The order is the identity 0..levels-1; for these tests only its length matters, since it sets
// the number of pos and crd pairs.
LayoutDescriptor csf(std::size_t levels, std::uint64_t nnz = 10) {
  std::vector<std::uint32_t> order(levels);
  for (std::size_t i = 0; i < levels; ++i) order[i] = static_cast<std::uint32_t>(i);
  return CsfLayout{nnz, std::move(order)};
}

// Sets only the fields that decide buffer sizes; the rest keep their defaults.
BlockPagedLayout paged(std::uint64_t num_pages, std::uint32_t page_size, std::uint32_t num_seqs,
                       BlockTableIndexType index_type = BlockTableIndexType::Uint32) {
  BlockPagedLayout layout;
  layout.num_pages = num_pages;
  layout.page_size = page_size;
  layout.num_seqs = num_seqs;
  layout.block_table_index_type = index_type;
  return layout;
}

LayoutDescriptor private_layout() { return PrivateExtensionLayout::create(0xF1, 7, {1, 2}).value(); }
LayoutDescriptor unknown_layout() { return UnknownLayout::create(0x30, {}).value(); }

struct CountCase {
  const char* name;
  LayoutDescriptor layout;
  // nullopt means that the layout gives no count, which is different from owning zero buffers.
  std::optional<std::uint32_t> own;
};

// CSF owns one values buffer plus a pos and a crd per level, so 3 levels give 1 + 2 * 3 = 7 and
// 127 give 255. For 200 levels the sum would be 401, and the count stops at 255.
TEST(LayoutBuffers, OwnBufferCounts) {
  const CountCase cases[] = {
      {"row_major", RowMajorLayout{}, 1},
      {"hilbert", HilbertLayout::create(3, 2).value(), 1},
      {"coo", CooLayout{3, false}, 2},
      {"csr", CsrLayout{4}, 3},
      {"csc", CscLayout{4}, 3},
      {"csf of 3 levels", csf(3), 7},
      {"csf of 126 levels", csf(126), 253},
      {"csf of 127 levels", csf(127), 255},
      {"csf of 200 levels is capped", csf(200), 255},
      {"block_paged", paged(8, 16, 2), 3},
      {"composite", CompositeLayout{}, std::nullopt},
      {"private", private_layout(), std::nullopt},
      {"unknown", unknown_layout(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(layout_own_buffer_count(c.layout), c.own) << c.name;
}

// An index at or past the own count yields "data" rather than an error. With csf(3) that is index
// 7, after the values buffer and three pos/crd pairs.
TEST(LayoutBuffers, RolesByIndexAndDataPastThem) {
  const auto roles = [](const LayoutDescriptor& layout, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += std::string(layout_buffer_role(layout, i)) + " ";
    return out;
  };
  EXPECT_EQ(roles(RowMajorLayout{}, 2), "data data ");
  EXPECT_EQ(roles(CooLayout{}, 3), "values indices data ");
  EXPECT_EQ(roles(CsrLayout{}, 4), "values col_indices row_ptr data ");
  EXPECT_EQ(roles(CscLayout{}, 4), "values row_indices col_ptr data ");
  EXPECT_EQ(roles(csf(3), 8), "values pos crd pos crd pos crd data ");
  EXPECT_EQ(roles(paged(1, 1, 1), 4), "page_pool block_table seq_ptr data ");
  EXPECT_EQ(roles(private_layout(), 1), "data ");
}

// Each minimum holds the buffer index, the bytes needed and a flag telling whether the size is
// enforced. An entry with the flag false still appears in the list, though no buffer is refused
// because of it.
struct MinimumCase {
  const char* name;
  LayoutDescriptor layout;
  std::vector<std::uint64_t> shape;
  ElementType type;
  std::vector<BufferMinimum> minimums;
};

// Offsets and indices take 8 bytes, except that block-paged offsets follow the index type. CSR
// with 4 non-zeros over 3x5 float32 needs 4 * 4 = 16, 4 * 8 = 32 and (3 + 1) * 8 = 32 bytes.
// Float6 is rounded up to whole groups of four elements, so 5 elements take 2 * 3 = 6 bytes, not
// the 4 that 30 bits would fit in. In CSF only the values, the first pos and the last crd have a
// size that can be enforced.
TEST(LayoutBuffers, MinimumsPerLayout) {
  const MinimumCase cases[] = {
      {"dense float32 2x3", RowMajorLayout{}, {2, 3}, kF32, {{0, 24, true}}},
      {"dense rank 0 is one element", ColMajorLayout{}, {}, kF64, {{0, 8, true}}},
      {"dense DYNAMIC is unchecked", RowMajorLayout{}, {2, D}, kF32, {{0, kMax, false}}},
      {"dense bool rounds up to bytes", RowMajorLayout{}, {9}, kBool, {{0, 2, true}}},
      {"dense float6 packs 4 in 3 bytes", RowMajorLayout{}, {5}, kFloat6, {{0, 6, true}}},
      {"dense private type counts nothing", RowMajorLayout{}, {4}, kPrivate, {{0, 0, true}}},
      {"coo rank 2 nnz 3 float64", CooLayout{3, false}, {4, 4}, kF64, {{0, 24, true}, {1, 48, true}}},
      {"csr nnz 4 over 3x5", CsrLayout{4}, {3, 5}, kF32, {{0, 16, true}, {1, 32, true}, {2, 32, true}}},
      {"csr DYNAMIC rows", CsrLayout{4}, {D, 5}, kF32, {{0, 16, true}, {1, 32, true}, {2, 0, false}}},
      {"csr rank 0", CsrLayout{4}, {}, kF32, {{0, 16, true}, {1, 32, true}, {2, 0, false}}},
      {"csc nnz 2 over 3x5", CscLayout{2}, {3, 5}, kF16, {{0, 4, true}, {1, 16, true}, {2, 48, true}}},
      {"csc rank 1", CscLayout{2}, {3}, kF16, {{0, 4, true}, {1, 16, true}, {2, 0, false}}},
      {"csf checks values, first pos and last crd",
       csf(3, 5),
       {2, 2, 2},
       kF32,
       {{0, 20, true}, {1, 16, true}, {2, 40, false}, {3, 16, false}, {4, 40, false}, {5, 16, false},
        {6, 40, true}}},
      {"csf of no levels", csf(0, 5), {}, kF32, {{0, 20, true}}},
      {"block_paged uint32 offsets",
       paged(8, 16, 2),
       {128, 4, 64},
       kF16,
       {{0, 8 * 16 * 4 * 64 * 2, true}, {1, 0, false}, {2, 12, true}}},
      {"block_paged uint64 offsets",
       paged(8, 16, 2, BlockTableIndexType::Uint64),
       {D, 4, 64},
       kF16,
       {{0, 8 * 16 * 4 * 64 * 2, true}, {1, 0, false}, {2, 24, true}}},
      {"block_paged DYNAMIC head dimension",
       paged(8, 16, 2),
       {128, D, 64},
       kF16,
       {{0, kMax, false}, {1, 0, false}, {2, 12, true}}},
      {"composite", CompositeLayout{}, {2}, kF32, {}},
      {"private", private_layout(), {2}, kF32, {}},
      {"unknown", unknown_layout(), {2}, kF32, {}},
  };
  for (const auto& c : cases) {
    // Whole lists are compared, so the byte counts of unchecked entries and the number of entries
    // are fixed too.
    EXPECT_EQ(layout_buffer_minimums(c.layout, c.shape, c.type), c.minimums) << c.name;
  }
}

// A wrapped product would turn a huge requirement into a small one that a tiny buffer could meet.
// Saturation does not always end at kMax: 2^63 pages of 2 one-bit elements make 2^64 elements,
// which need 2^61 bytes, or kMax / 8 + 1.
TEST(LayoutBuffers, SizesSaturateInsteadOfWrapping) {
  // Returns the full list; each expectation picks its buffer by index.
  const auto first = [](const LayoutDescriptor& layout, std::vector<std::uint64_t> shape, ElementType type) {
    return layout_buffer_minimums(layout, shape, type);
  };
  // 2^32 x 2^32 x 2 elements do not fit in 64 bits.
  EXPECT_EQ(first(RowMajorLayout{}, {1ULL << 32, 1ULL << 32, 2}, kF32)[0].bytes, kMax);
  // 2^62 elements fit, their bytes do not.
  EXPECT_EQ(first(RowMajorLayout{}, {1ULL << 62}, kF32)[0].bytes, kMax);
  // A zero factor wins over an overflowed product.
  EXPECT_EQ(first(RowMajorLayout{}, {1ULL << 40, 1ULL << 40, 0}, kF32)[0].bytes, 0u);
  // Four-bit elements: 4k would wrap, k/2 rounded up does not.
  EXPECT_EQ(first(RowMajorLayout{}, {(1ULL << 63) + 1}, kInt4)[0].bytes, (1ULL << 62) + 1);
  // nnz x rank x 8.
  EXPECT_EQ(first(CooLayout{1ULL << 61, false}, {4, 4}, kF16)[1].bytes, kMax);
  // 2^60 * 1 * 8 is 2^63, which still fits, so the exact value must come back rather than the
  // saturated one.
  EXPECT_EQ(first(CooLayout{1ULL << 60, false}, {4}, kBool)[1].bytes, 1ULL << 63);
  // nnz x 8 and (rows + 1) x 8.
  EXPECT_EQ(first(CsrLayout{1ULL << 61}, {D - 1, 5}, kF32)[1].bytes, kMax);
  // D - 1 is not the dynamic marker, so it counts as a real number of rows and the row_ptr size
  // overflows.
  EXPECT_EQ(first(CsrLayout{1}, {D - 1, 5}, kF32)[2].bytes, kMax);
  EXPECT_EQ(first(CsrLayout{1ULL << 62}, {3, 5}, kF64)[0].bytes, kMax);
  EXPECT_EQ(first(csf(3, 1ULL << 61), {2, 2, 2}, kF32)[6].bytes, kMax);
  // num_pages x page_size x the other dimensions.
  EXPECT_EQ(first(paged(1ULL << 63, 2, 1), {1, 1, 1}, kBool)[0].bytes, kMax / 8 + 1);
  // 2^40 * 2^20 * 2^10 is 2^70 elements, past 64 bits before the element size is applied.
  EXPECT_EQ(first(paged(1ULL << 40, 1 << 20, 1), {1, 1 << 10, 1}, kF16)[0].bytes, kMax);
  // The zero head dimension empties the pool, even though the page product is large.
  EXPECT_EQ(first(paged(1ULL << 40, 1 << 20, 1), {1, 0, 1}, kF16)[0].bytes, 0u);
  // num_seqs + 1 must be computed in 64 bits: in 32 bits 0xFFFFFFFF + 1 would wrap to 0 and ask
  // for no bytes.
  EXPECT_EQ(first(paged(1, 1, 0xFFFFFFFF, BlockTableIndexType::Uint64), {1, 1, 1}, kF16)[2].bytes,
            (1ULL << 32) * 8);
}

struct UndersizedCase {
  const char* name;
  LayoutDescriptor layout;
  std::vector<std::uint64_t> shape;
  ElementType type;
  std::vector<std::uint64_t> sizes;
  std::optional<BufferMinimum> first;
};

// Buffers are compared in index order and the lowest short one is returned: CSR sizes 12/32/24
// fail at buffers 0 and 2, and 0 is reported. Missing buffers are skipped and extra ones ignored,
// so this check does not stand in for a check of the buffer count. In the overflow row the values
// need 2^62 bytes and fit, while kMax - 1 is still below the saturated minimum of the indices.
TEST(LayoutBuffers, FirstUndersizedBufferInBufferOrder) {
  const UndersizedCase cases[] = {
      {"dense 20 bytes for 24", RowMajorLayout{}, {2, 3}, kF32, {20}, BufferMinimum{0, 24, true}},
      {"dense exact size", RowMajorLayout{}, {2, 3}, kF32, {24}, std::nullopt},
      {"dense DYNAMIC never checked", RowMajorLayout{}, {D, 3}, kF32, {0}, std::nullopt},
      {"csr 16/32/32 passes", CsrLayout{4}, {3, 5}, kF32, {16, 32, 32}, std::nullopt},
      {"csr row_ptr 24", CsrLayout{4}, {3, 5}, kF32, {16, 32, 24}, BufferMinimum{2, 32, true}},
      {"csr values 12 first", CsrLayout{4}, {3, 5}, kF32, {12, 32, 24}, BufferMinimum{0, 16, true}},
      {"csr extra buffers are free", CsrLayout{4}, {3, 5}, kF32, {16, 32, 32, 0, 0}, std::nullopt},
      {"missing buffers are skipped", CsrLayout{4}, {3, 5}, kF32, {16}, std::nullopt},
      {"coo values", CooLayout{3, false}, {4, 4}, kF64, {23, 48}, BufferMinimum{0, 24, true}},
      {"coo indices", CooLayout{3, false}, {4, 4}, kF64, {24, 47}, BufferMinimum{1, 48, true}},
      {"csf middle buffers unchecked", csf(3, 5), {2, 2, 2}, kF32, {20, 16, 0, 0, 0, 0, 40}, std::nullopt},
      {"csf first pos", csf(3, 5), {2, 2, 2}, kF32, {20, 15, 0, 0, 0, 0, 40}, BufferMinimum{1, 16, true}},
      {"csf last crd", csf(3, 5), {2, 2, 2}, kF32, {20, 16, 0, 0, 0, 0, 39}, BufferMinimum{6, 40, true}},
      {"block_paged seq_ptr",
       paged(8, 16, 2),
       {128, 4, 64},
       kF16,
       {65536, 0, 11},
       BufferMinimum{2, 12, true}},
      {"block_paged block_table never checked", paged(8, 16, 2), {128, 4, 64}, kF16, {65536, 0, 12}, std::nullopt},
      {"overflowed minimum refuses the largest buffer",
       CooLayout{1ULL << 61, false},
       {4, 4},
       kF16,
       {kMax / 2, kMax - 1},
       BufferMinimum{1, kMax, true}},
      {"private takes anything", private_layout(), {2}, kF32, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_undersized_buffer(c.layout, c.shape, c.type, c.sizes), c.first) << c.name;
  }
}

struct PlacementCase {
  const char* name;
  LayoutDescriptor layout;
  QuantizationDescriptor scheme;
  // The first parameter index that falls among the layout's own buffers, or nullopt when there is
  // no clash.
  std::optional<std::uint32_t> inside;
};

// Own buffers take indices 0 to count - 1, so parameters may start at the count. CSR owns 3: scale
// 2 collides and scale 3 does not. csf(3) owns 7, so 6 collides and 7 is free. The scale is looked
// at before the zero point, which is why scale 0 and zero point 1 on COO report 0 although both
// collide.
TEST(LayoutBuffers, ParameterIndicesMustFollowTheOwnBuffers) {
  const auto channel = [](std::uint32_t scale) { return PerChannelAffine::create_symmetric(0, scale).value(); };
  const auto channel_zp = [](std::uint32_t scale, std::uint32_t zp) {
    return PerChannelAffine::create_asymmetric(0, scale, zp).value();
  };
  const auto block_zp = [](std::uint32_t scale, std::uint32_t zp) {
    return PerBlockAffine::create_asymmetric(0, 64, scale, zp, kF32).value();
  };
  const PlacementCase cases[] = {
      {"csr scale 2", CsrLayout{4}, channel(2), 2},
      {"csr scale 3", CsrLayout{4}, channel(3), std::nullopt},
      {"row_major scale 1", RowMajorLayout{}, channel(1), std::nullopt},
      {"row_major scale 0", RowMajorLayout{}, channel(0), 0},
      {"scale first", CooLayout{}, channel_zp(0, 1), 0},
      {"then zero point", CooLayout{}, channel_zp(5, 1), 1},
      {"per-block zero point", CsrLayout{}, block_zp(3, 2), 2},
      {"nf4", csf(3), Nf4(0, 64, 6), 6},
      {"mxfp", csf(3), Mxfp::create(0, 32, 7).value(), std::nullopt},
      {"per-tensor has no index", CsrLayout{}, PerTensorAffine::create(0.5f, 0).value(), std::nullopt},
      {"private takes any index", private_layout(), channel(0), std::nullopt},
      {"unknown takes any index", unknown_layout(), channel(0), std::nullopt},
      {"composite takes any index", CompositeLayout{}, channel(0), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_parameter_index_in_own_buffers(c.layout, c.scheme), c.inside) << c.name;
}

}  // namespace
}  // namespace velmir::core
