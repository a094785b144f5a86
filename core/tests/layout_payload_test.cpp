/*
 * Checks the binary payload of layouts in both directions: encode_layout_payload must write
 * exactly the listed bytes, and decode_layout_payload must turn those bytes back into an equal
 * layout. One case table serves both the round trip and the truncation test, which cuts each
 * payload at each length. Further tables list malformed input with the exact error text, and
 * layouts the writer must refuse. The tag and the rank travel beside the payload, not in it, so
 * both helpers work with values the caller supplies.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "descriptor_samples.hpp"
#include "hex_bytes.hpp"
#include "velmir/core/layout_payload.hpp"

namespace velmir::core {
namespace {

using testing::hex;
using testing::to_hex;
using testing::tiled_level;

// `levels` levels of tile (1), each nesting the next; the last is row-major inside.
TiledLayout chain(std::size_t levels) {
  // Built from the innermost level outwards: the first pass finds no inner level and writes 0x01,
  // later passes wrap the previous result and write 0x04. The order in which the arguments are
  // evaluated does not matter, since a moved-from optional still reports that it holds a value.
  // With zero levels there would be nothing to dereference, so callers pass at least one.
  std::optional<TiledLayout> inner;
  for (std::size_t i = 0; i < levels; ++i) {
    inner = tiled_level({1}, 0x01, inner ? 0x04 : 0x01, std::nullopt, std::nullopt, std::move(inner));
  }
  return *inner;
}

// A refusal is recorded as a test failure but does not stop the caller, which then compares
// whatever bytes were written up to that point.
std::vector<std::uint8_t> encode(const LayoutDescriptor& layout, std::size_t rank) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  auto r = encode_layout_payload(layout, rank, w);
  EXPECT_TRUE(r.has_value()) << r.error();
  return out;
}

// Starts at nesting depth 0. Errors go back to the caller unjudged, because several tests expect
// them.
Result<LayoutDescriptor> decode(std::uint8_t tag, std::uint32_t rank, const std::vector<std::uint8_t>& bytes) {
  ByteCursor cursor(bytes);
  auto layout = decode_layout_payload(tag, rank, cursor, 0);
  if (layout) {
    // Bytes left over would go unseen in a comparison of layouts, yet they would shift anything
    // read after the payload.
    EXPECT_EQ(cursor.position(), bytes.size()) << "payload not consumed";
  }
  return layout;
}

// The rank is part of each case because lists in the payload have no count of their own: two
// strides are just sixteen bytes, and only rank 2 tells the reader to stop there.
struct PayloadCase {
  std::string name;
  std::uint32_t rank;
  LayoutDescriptor layout;
  std::string payload;
};

std::vector<PayloadCase> payload_cases() {
  // Numbers are little-endian, and reserved bytes are written as zero. A tile level is its sizes,
  // the outer and inner bytes and two reserved bytes; strides follow only where such a byte is
  // 0x03, and a nested level where the inner byte is 0x04. An absent layer index is written as
  // FFFFFFFF, so 0xFFFFFFFE is the largest one that can be present.
  return {
      {"row_major", 2, RowMajorLayout{}, ""},
      {"col_major", 2, ColMajorLayout{}, ""},
      {"strided", 2, StridedLayout{{3, -1}}, "0300000000000000 FFFFFFFFFFFFFFFF"},
      {"tiled_two_levels", 2,
       tiled_level({4, 8}, 0x03, 0x04, std::vector<std::int64_t>{2, 1}, std::nullopt,
             tiled_level({2, 2}, 0x01, 0x03, std::nullopt, std::vector<std::int64_t>{1, 2})),
       "0400000000000000 0800000000000000 03 04 0000 | 0200000000000000 0100000000000000 |"
       "0200000000000000 0200000000000000 01 03 0000 | 0100000000000000 0200000000000000"},
      {"tiled_col_major", 1, tiled_level({16}, 0x02, 0x02), "1000000000000000 02 02 0000"},
      {"morton", 2, MortonLayout::create({3, 4}).value(), "03000000 04000000"},
      {"coo", 2, CooLayout{5, true}, "0500000000000000 01 00000000000000"},
      {"coo_unsorted", 2, CooLayout{0, false}, "0000000000000000 00 00000000000000"},
      {"csr", 2, CsrLayout{7}, "0700000000000000 0000000000000000"},
      {"csc", 2, CscLayout{6}, "0600000000000000 0000000000000000"},
      {"csf", 3, CsfLayout{9, {0, 2, 1}}, "0900000000000000 00000000 02000000 01000000 0000000000000000"},
      {"block_paged", 3,
       BlockPagedLayout{16, 100, 0, 4, KvRole::Fused, 3, BlockTableIndexType::Uint64},
       "10000000 6400000000000000 00000000 04000000 02 03000000 01 000000000000"},
      {"block_paged_no_layer", 3,
       BlockPagedLayout{1, 2, 0, 0, KvRole::Key, std::nullopt, BlockTableIndexType::Uint32},
       "01000000 0200000000000000 00000000 00000000 00 FFFFFFFF 00 000000000000"},
      {"block_paged_last_layer", 3,
       BlockPagedLayout{1, 2, 0, 0, KvRole::Value, 0xFFFFFFFE, BlockTableIndexType::Uint32},
       "01000000 0200000000000000 00000000 00000000 01 FEFFFFFF 00 000000000000"},
      {"composite_partition", 2, CompositeLayout{CompositionRule::partition(), 2}, "01 00 0000 02000000"},
      {"composite_overlay_replace", 2, CompositeLayout{CompositionRule::overlay(CombineOp::Replace), 1},
       "02 01 0000 01000000"},
      {"composite_overlay_add", 2, CompositeLayout{CompositionRule::overlay(CombineOp::Add), 3},
       "02 02 0000 03000000"},
      {"composite_group", 0, CompositeLayout{CompositionRule::group(), 0}, "03 00 0000 00000000"},
      {"hilbert", 2, HilbertLayout::create(2, 2).value(), "02000000 02000000"},
      {"private", 2, PrivateExtensionLayout::create(0xF3, 0x0102030405060708, {0xAA, 0xBB, 0xCC}).value(),
       "0807060504030201 03000000 AABBCC"},
      {"private_empty", 0, PrivateExtensionLayout::create(0xFE, 0, {}).value(), "0000000000000000 00000000"},
  };
}

TEST(LayoutPayload, EncodesAndDecodesEachLayoutByteForByte) {
  for (const auto& c : payload_cases()) {
    SCOPED_TRACE(c.name);
    const auto bytes = hex(c.payload);
    EXPECT_EQ(to_hex(encode(c.layout, c.rank)), to_hex(bytes));
    // Decodes the hand-written bytes rather than the encoder's output, so that a mistake made
    // alike in both directions cannot cancel out.
    auto decoded = decode(c.layout.tag(), c.rank, bytes);
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c.layout);
  }
}

// A cut must be reported as truncation wherever it falls, including inside reserved bytes, and
// never as a bad value. Layouts with an empty payload have no shorter prefix and so run no
// iteration.
TEST(LayoutPayload, EveryPrefixOfAValidPayloadIsTruncated) {
  for (const auto& c : payload_cases()) {
    const auto bytes = hex(c.payload);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      SCOPED_TRACE(c.name + " prefix " + std::to_string(n));
      const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      auto decoded = decode(c.layout.tag(), c.rank, prefix);
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().kind(), ErrorKind::DescriptorTruncated) << decoded.error();
      // For example, ten bytes of a two-stride payload fail at offset 8 with 2 bytes available,
      // and 8 + 2 = 10 is exactly the prefix length.
      EXPECT_LE(decoded.error().field(0) + decoded.error().field(2), n);  // offset + available stays inside
    }
  }
}

// Holds the exact display text, not just the error kind, so a payload with several faults also
// shows which check comes first.
struct RefusalCase {
  std::string name;
  std::uint8_t tag;
  std::uint32_t rank;
  std::string payload;
  std::string text;
};

TEST(LayoutPayload, RefusesMalformedPayloadsInCheckOrder) {
  // Several rows carry two faults to fix the order of checks. The CSF row with a bad reserved byte
  // also repeats mode 2, yet the reserved byte is reported. The block-paged row ends right after
  // role byte 0x03, and the role is reported rather than the missing rest. Rule byte 0x00 wins
  // over an open member count. In the last row the length 0x64 announces 100 bytes at offset 12,
  // where 3 remain.
  const RefusalCase cases[] = {
      {"tag_00", 0x00, 0, "", "invalid layout tag: 0x00 is permanently reserved"},
      {"tag_ff", 0xFF, 0, "", "invalid layout tag: 0xFF is permanently reserved"},
      {"tag_0c", 0x0C, 0, "", "reserved layout tag: 0x0C is reserved for future specification versions"},
      {"tag_3f", 0x3F, 0, "", "reserved layout tag: 0x3F is reserved for future specification versions"},
      {"tag_41", 0x41, 0, "", "reserved layout tag: 0x41 is reserved for future specification versions"},
      {"tag_ef", 0xEF, 0, "", "reserved layout tag: 0xEF is reserved for future specification versions"},
      {"strided_short", 0x03, 2, "0300000000000000 FFFF", "descriptor truncated: need 8 bytes at offset 8, have 2"},
      {"morton_rank0", 0x05, 0, "", "invalid layout descriptor: morton_bits must not be empty"},
      {"morton_zero", 0x05, 2, "03000000 00000000", "invalid layout descriptor: morton_bits[1] must be > 0, got 0"},
      {"coo_reserved", 0x06, 2, "0500000000000000 01 00000000000001", "reserved field 'coo._reserved' must be 0x00"},
      {"coo_reserved_short", 0x06, 2, "0500000000000000 01 000000",
       "descriptor truncated: need 7 bytes at offset 9, have 3"},
      {"csr_reserved", 0x07, 2, "0700000000000000 0100000000000000", "reserved field 'csr._reserved' must be 0x00"},
      {"csc_reserved", 0x08, 2, "0700000000000000 0000000000000080", "reserved field 'csc._reserved' must be 0x00"},
      {"csf_reserved_before_permutation", 0x09, 3,
       "0900000000000000 00000000 02000000 02000000 0000000000000001", "reserved field 'csf._reserved' must be 0x00"},
      {"csf_duplicate", 0x09, 3, "0900000000000000 00000000 02000000 02000000 0000000000000000",
       "invalid layout descriptor: csf: mode_order contains duplicate value 2"},
      {"csf_out_of_range", 0x09, 3, "0900000000000000 00000000 03000000 01000000 0000000000000000",
       "invalid layout descriptor: csf: mode_order[1]=3 out of range [0, 3)"},
      {"block_paged_kv_role_before_rest", 0x0A, 3, "10000000 6400000000000000 00000000 04000000 03",
       "invalid layout descriptor: block-paged: unknown kv_role byte 0x03"},
      {"block_paged_index_type", 0x0A, 3, "10000000 6400000000000000 00000000 04000000 02 03000000 02",
       "invalid layout descriptor: block-paged: unknown block_table_index_type byte 0x02"},
      {"block_paged_reserved", 0x0A, 3, "10000000 6400000000000000 00000000 04000000 02 03000000 01 000000000100",
       "reserved field 'block_paged._reserved' must be 0x00"},
      {"composite_reserved_before_count", 0x0B, 2, "01 00 0100",
       "reserved field 'composite._reserved' must be 0x00"},
      {"composite_open", 0x0B, 2, "01 00 0000 FFFFFFFF",
       "member_count = 0xFFFFFFFF (open composite) is reserved and not usable in v1.0"},
      {"composite_combine_op", 0x0B, 2, "02 00 0000 01000000", "invalid combine_op 0x00 for composition rule 0x02"},
      {"composite_rule_before_open", 0x0B, 2, "00 00 0000 FFFFFFFF",
       "reserved composition rule: 0x00 is reserved for future specification versions"},
      {"composite_private_rule", 0x0B, 2, "F3 00 0000 01000000",
       "private composition rule: 0xF3 is implementation-private and not interpretable by this library"},
      {"hilbert_order", 0x40, 2, "00000000 02000000", "invalid layout descriptor: hilbert_order must be > 0"},
      {"hilbert_rank", 0x40, 2, "02000000 01000000", "invalid layout descriptor: hilbert_rank must be >= 2, got 1"},
      {"tiled_reserved", 0x04, 1, "0100000000000000 01 01 0001", "reserved field 'tiled._reserved' must be 0x00"},
      {"tiled_outer_byte", 0x04, 1, "0100000000000000 05 01 0000",
       "invalid layout descriptor: outer_layout 0x05 is invalid: must be 0x01, 0x02, or 0x03"},
      {"tiled_zero_tile", 0x04, 1, "0000000000000000 01 01 0000",
       "invalid layout descriptor: tile_shape[0] must be > 0, got 0"},
      {"tiled_rank0", 0x04, 0, "01 01 0000", "invalid layout descriptor: tile_shape must not be empty"},
      {"tiled_nested_fails_unchanged", 0x04, 1, "0100000000000000 01 04 0000 | 0100000000000000 01 09 0000",
       "invalid layout descriptor: inner_layout 0x09 is invalid: must be 0x01, 0x02, 0x03, or 0x04"},
      {"private_announces_more", 0xF0, 0, "0100000000000000 64000000 AABBCC",
       "descriptor truncated: need 100 bytes at offset 12, have 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode(c.tag, c.rank, hex(c.payload));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().display(), c.text);
  }
}

// The reader accepts a nonzero flag such as 07, but the layout keeps only a bool. Encoding again
// therefore gives 01, so decoding and re-encoding need not reproduce the input bytes.
TEST(LayoutPayload, CooSortedByteReadsAsTrueAndIsWrittenAsOne) {
  auto decoded = decode(0x06, 2, hex("0500000000000000 07 00000000000000"));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, LayoutDescriptor(CooLayout{5, true}));
  EXPECT_EQ(to_hex(encode(*decoded, 2)), "050000000000000001" "00000000000000");
}

TEST(LayoutPayload, TiledChainOfEightLevelsRoundTripsAndANinthIsRefused) {
  const LayoutDescriptor eight = chain(kTiledMaxLevels);
  const auto bytes = encode(eight, 1);
  // At rank 1 a level without strides takes twelve bytes: eight for the tile size, two layout
  // bytes and two reserved ones. Eight levels make 96.
  EXPECT_EQ(bytes.size(), 8u * 12u);
  auto decoded = decode(0x04, 1, bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, eight);

  // Written as hex because the bytes must reach the reader whatever the writer would accept. The
  // first eight levels announce a nested one and the ninth ends the chain correctly, so depth is
  // the only fault.
  std::string nine;
  for (int level = 0; level < 9; ++level) nine += level < 8 ? "0100000000000000 01 04 0000 " : "0100000000000000 01 01 0000";
  auto refused = decode(0x04, 1, hex(nine));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::subpaving_nesting_too_deep());

  // A starting depth equal to the limit is refused even for tag 0x01, which has no payload and
  // cannot nest, so the depth check does not depend on reading a tile level.
  const auto empty = hex("");
  ByteCursor cursor(empty);
  EXPECT_EQ(decode_layout_payload(0x01, 0, cursor, kTiledMaxLevels).error(), Error::subpaving_nesting_too_deep());
}

TEST(LayoutPayload, NestedLevelFollowsTheOuterStrides) {
  // Offsets only: the nested level starts right after the outer strides.
  const LayoutDescriptor layout = tiled_level({2}, 0x03, 0x04, std::vector<std::int64_t>{5}, std::nullopt, tiled_level({1}, 0x01, 0x01));
  // The outer level takes 8 bytes of tile size, 4 of header and 8 of stride, so the nested level
  // begins at byte 20. A reader that looked for it straight after the header would take the stride
  // 5 for a tile size.
  EXPECT_EQ(to_hex(encode(layout, 1)), to_hex(hex("0200000000000000 03 04 0000 0500000000000000 "
                                                  "0100000000000000 01 01 0000")));
}

// List lengths are not stored, so two strides written for rank 3 would make the reader take the
// next eight bytes as a third. The writer therefore compares each list with the rank, at each tile
// depth, and refuses a mismatch.
TEST(LayoutPayload, WriterRefusesWhatTheReaderWouldReadDifferently) {
  struct Case {
    std::string name;
    std::size_t rank;
    LayoutDescriptor layout;
    std::string text;
  };
  // An empty stride list counts as present and fails with length 0, unlike an absent one. The rank
  // 65 row has a mode order of matching length that is full of duplicates, yet the rank limit is
  // what gets reported. The bad lists can be built at all because the layout types do not know the
  // tensor's rank.
  const Case cases[] = {
      {"unknown", 2, UnknownLayout::create(0x0C, {1, 2}).value(),
       "unknown layout tag: 0x0C is not recognized by this implementation"},
      {"csf", 3, CsfLayout{4, {0, 1}},
       "invalid layout descriptor: csf encode: mode_order.len() (2) != rank (3); call validate_against_shape "
       "before encoding"},
      {"strided", 3, StridedLayout{{1, 2}}, "invalid layout descriptor: strided encode: strides.len() (2) != rank (3)"},
      {"morton", 1, MortonLayout::create({1, 2}).value(),
       "invalid layout descriptor: morton encode: morton_bits.len() (2) != rank (1)"},
      {"tiled_shape", 2, tiled_level({1}, 0x01, 0x01),
       "invalid layout descriptor: tiled encode: depth 0 tile_shape.len() (1) != rank (2)"},
      {"tiled_nested_shape", 1, tiled_level({1}, 0x01, 0x04, std::nullopt, std::nullopt, tiled_level({1, 1}, 0x01, 0x01)),
       "invalid layout descriptor: tiled encode: depth 1 tile_shape.len() (2) != rank (1)"},
      {"tiled_outer_strides", 1, tiled_level({1}, 0x03, 0x01, std::vector<std::int64_t>{1, 1}),
       "invalid layout descriptor: tiled encode: depth 0 outer_strides.len() (2) != rank (1)"},
      {"tiled_inner_strides", 1, tiled_level({1}, 0x01, 0x03, std::nullopt, std::vector<std::int64_t>{}),
       "invalid layout descriptor: tiled encode: depth 0 inner_strides.len() (0) != rank (1)"},
      {"open_composite", 2, CompositeLayout{CompositionRule::group(), 0xFFFFFFFF},
       "member_count = 0xFFFFFFFF (open composite) is reserved and not usable in v1.0"},
      // Written as the absent marker, it would read back as no layer index.
      {"block_paged_layer_index_marker", 3,
       BlockPagedLayout{16, 4, 0, 1, KvRole::Key, 0xFFFFFFFF, BlockTableIndexType::Uint32},
       "invalid layout descriptor: block-paged encode: a present layer_index must not be 0xFFFFFFFF (the absent "
       "marker)"},
      {"csf_rank_65", 65, CsfLayout{1, std::vector<std::uint32_t>(65, 0)},
       "rank 65 exceeds the maximum permitted rank of 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    auto r = encode_layout_payload(c.layout, c.rank, w);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.text);
  }
}

// The permutation check of a CSF mode order allocates nothing: encoding into
// reserved room allocates nothing at all, decoding only the layout's own order.
TEST(LayoutPayload, CsfModeOrderIsCheckedWithoutAllocating) {
  // Built before anything is measured, because its mode order allocates and would otherwise be
  // counted.
  const LayoutDescriptor csf = CsfLayout{9, {0, 2, 1}};
  std::vector<std::uint8_t> out;
  // The payload needs 8 + 3 * 4 + 8 = 28 bytes, so 64 leave the vector no reason to grow while
  // allocations are counted.
  out.reserve(64);
  ByteWriter w(out);
  EXPECT_EQ(testing::allocations_during([&] { EXPECT_TRUE(encode_layout_payload(csf, 3, w).has_value()); }), 0u);
  // Must come after the encoding; a cursor made earlier would start on an empty buffer.
  ByteCursor cursor(out);
  EXPECT_EQ(testing::allocations_during([&] { EXPECT_EQ(decode_layout_payload(0x09, 3, cursor, 0).value(), csf); }),
            1u);
}

}  // namespace
}  // namespace velmir::core
