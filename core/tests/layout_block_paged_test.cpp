/*
 * Checks the rules a block-paged layout puts on its index buffers and on the quantization used
 * with it, plus the byte values of its enumerations. The first two tests are tables: each row goes
 * through one validator, and the outcome text is compared with the row's expected message, where
 * an empty string means accepted. Rows that break several rules at once fix which one is reported.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layout_test_support.hpp"
#include "velmir/core/block_paged_layout.hpp"
#include "velmir/core/quantization_schemes.hpp"

namespace velmir::core {
namespace {

using testing::invalid_layout;
using testing::outcome;

// num_pages is an exclusive bound for the entries of block_table, and seq_ptr holds num_seqs + 1
// offsets into that table.
struct IndexCase {
  const char* name;
  std::uint64_t num_pages;
  std::uint32_t num_seqs;
  std::vector<std::uint64_t> seq_ptr;
  std::vector<std::uint64_t> block_table;
  std::string expected;
};

// The order is seq_ptr length, first offset 0, offsets not decreasing, last offset equal to the
// block_table length, then page numbers. For example, {1, 2} with two sequences has a wrong length
// and a wrong first offset, and the length is reported. Sequences may share a page, as {0, 1, 0}
// shows.
TEST(ValidateIndexBuffers, FourInvariantsInOrder) {
  const IndexCase cases[] = {
      {"shared page", 5, 2, {0, 2, 3}, {0, 1, 0}, ""},
      {"empty batch", 0, 0, {0}, {}, ""},
      {"empty batch, no offsets", 0, 0, {}, {},
       invalid_layout("block-paged: seq_ptr length 0 does not equal num_seqs + 1 = 1")},
      {"length before first offset", 5, 2, {1, 2}, {0},
       invalid_layout("block-paged: seq_ptr length 2 does not equal num_seqs + 1 = 3")},
      {"num_seqs + 1 does not wrap", 5, 4294967295u, {0}, {},
       invalid_layout("block-paged: seq_ptr length 1 does not equal num_seqs + 1 = 4294967296")},
      {"first offset", 5, 1, {1, 1}, {0}, invalid_layout("block-paged: seq_ptr[0] must be 0, got 1")},
      {"decreasing", 5, 3, {0, 3, 2, 1}, {0},
       invalid_layout("block-paged: seq_ptr is not non-decreasing at index 1: seq_ptr[1]=3 > seq_ptr[2]=2")},
      {"last offset before page numbers", 5, 2, {0, 2, 4}, {9, 9, 9},
       invalid_layout("block-paged: seq_ptr[num_seqs]=4 does not equal block_table.len()=3")},
      {"page out of range", 5, 2, {0, 2, 3}, {0, 5, 7}, invalid_layout("block-paged: block_table[1]=5 >= num_pages=5")},
      {"no pages", 0, 1, {0, 1}, {0}, invalid_layout("block-paged: block_table[0]=0 >= num_pages=0")},
      {"huge offsets", 5, 1, {0, 18446744073709551615u}, {0},
       invalid_layout("block-paged: seq_ptr[num_seqs]=18446744073709551615 does not equal block_table.len()=1")},
  };
  for (const IndexCase& c : cases) {
    EXPECT_EQ(outcome(validate_index_buffers_u64(c.num_pages, c.num_seqs, c.seq_ptr, c.block_table)), c.expected)
        << c.name;
  }
}

struct QuantCase {
  std::uint8_t scheme_tag;
  std::uint32_t axis;
  std::uint32_t block_size;
  std::string expected;
};

// Per-block quantization must use axis 0 with blocks as long as a page, while per-channel must
// stay off axis 0. The other schemes listed, including the private tag 0xF3, pass without a
// constraint from this layout.
TEST(ValidateQuantizationCompatibility, PerChannelOffThePagedAxisPerBlockAlongPages) {
  const std::string prefix = "invalid quantization descriptor: block-paged: ";
  const QuantCase cases[] = {
      {PerBlockAffine::kTag, 0, 4, ""},
      {PerBlockAffine::kTag, 0, 8,
       prefix + "per-block-affine quantization (scheme 0x03) requires block_size == page_size (4), got block_size = 8"},
      {PerBlockAffine::kTag, 2, 4,
       prefix + "per-block-affine quantization (scheme 0x03) requires axis = 0, got axis = 2"},
      {PerChannelAffine::kTag, 0, 0,
       prefix + "per-channel quantization (scheme 0x02) MUST NOT be applied to the paged axis (axis 0); use axis 1 "
                "(num_heads) or axis 2 (head_dim)"},
      {PerChannelAffine::kTag, 1, 0, ""},
      {PerTensorAffine::kTag, 0, 0, ""},
      {Nf4::kTag, 0, 64, ""},
      {Mxfp::kTag, 1, 32, ""},
      {0xF3, 0, 0, ""},
  };
  // Only page_size matters to these rows: a block size of 4 matches it and 8 does not.
  BlockPagedLayout layout;
  layout.page_size = 4;
  for (const QuantCase& c : cases) {
    const auto result = BlockPagedLayout::validate_quantization_compatibility(layout, c.scheme_tag, c.axis, c.block_size);
    EXPECT_EQ(outcome(result), c.expected) << int(c.scheme_tag) << " axis " << c.axis;
    // The kind is checked apart from the text, since callers can branch on it without reading the
    // message.
    if (!result) {
      EXPECT_EQ(result.error().kind(), ErrorKind::InvalidQuantization);
    }
  }
}

// Bytes just past the last enumerator give nullopt instead of an out-of-range enum value.
TEST(BlockPagedLayout, WireBytesOfItsEnumerations) {
  EXPECT_EQ(kv_role_from_byte(2), KvRole::Fused);
  EXPECT_EQ(kv_role_from_byte(3), std::nullopt);
  EXPECT_EQ(block_table_index_type_from_byte(1), BlockTableIndexType::Uint64);
  EXPECT_EQ(block_table_index_type_from_byte(2), std::nullopt);
  EXPECT_EQ(kv_role_byte(KvRole::Value), 1);
}

}  // namespace
}  // namespace velmir::core
