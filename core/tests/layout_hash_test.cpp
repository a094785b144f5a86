/*
 * Pins the exact bytes that layout_hash feeds to its hash function. Each table row pairs a layout
 * with a hand-written hex feed; the test turns the hex into bytes, runs siphash13 over them and
 * expects the value layout_hash gives for the layout itself. Literal results then guard the whole
 * chain, and the last test checks that a change in one field or in the kind alters the hash.
 */
#include "velmir/core/layout_hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_bytes.hpp"
#include "velmir/core/siphash.hpp"

namespace velmir::core {
namespace {

using testing::hex;

TiledLayout tiled(std::vector<std::uint64_t> shape, std::uint8_t inner, std::optional<std::vector<std::int64_t>> strides,
                  std::optional<TiledLayout> nested) {
  // Dereferences the result unchecked, so arguments must be ones that create accepts. A stride
  // count that differs from the rank is accepted: the nested level in the feed table has two tile
  // sizes but one stride.
  return *TiledLayout::create(std::move(shape), 0x01, inner, std::nullopt, std::move(strides), std::move(nested));
}

struct FeedCase {
  const char* name;
  LayoutDescriptor layout;
  std::string feed;  // the hashed bytes, hex
};

// The feed written out byte by byte, so that a changed field order or width shows.
TEST(LayoutHash, HashesTheFieldFeed) {
  // The feed opens with an eight-byte little-endian kind index in LayoutKind order, not with the
  // tag: row-major gives 0 although its tag is 0x01. Lists are preceded by an eight-byte count,
  // optionals by an eight-byte 0 or 1. Strides {4, -1} thus follow index 2 as count 2, then 4,
  // then eight FF bytes. A nested tile level repeats the tile fields without a new kind index.
  const std::vector<FeedCase> cases = {
      {"row-major", RowMajorLayout{}, "0000000000000000"},
      {"strided", StridedLayout{{4, -1}}, "0200000000000000 | 0200000000000000 | 0400000000000000 FFFFFFFFFFFFFFFF"},
      {"tiled, two levels",
       tiled({2}, 0x04, std::nullopt, tiled({1, 3}, 0x03, std::vector<std::int64_t>{5}, std::nullopt)),
       "0300000000000000 | 0100000000000000 0200000000000000 01 04 0000000000000000 0000000000000000 0100000000000000"
       "| 0200000000000000 0100000000000000 0300000000000000 01 03 0000000000000000"
       "  0100000000000000 0100000000000000 0500000000000000 0000000000000000"},
      {"morton", *MortonLayout::create({3, 4}), "0400000000000000 | 0200000000000000 03000000 04000000"},
      {"coo sorted", CooLayout{9, true}, "0500000000000000 | 0900000000000000 01"},
      {"csc", CscLayout{1}, "0700000000000000 | 0100000000000000"},
      {"csf", CsfLayout{5, {2, 0}}, "0800000000000000 | 0500000000000000 0200000000000000 02000000 00000000"},
      {"block-paged, layer absent",
       BlockPagedLayout{16, 64, 0, 2, KvRole::Fused, std::nullopt, BlockTableIndexType::Uint64},
       "0900000000000000 | 10000000 4000000000000000 00000000 02000000 0200000000000000 0000000000000000"
       "  0100000000000000"},
      {"block-paged, layer 7", BlockPagedLayout{1, 2, 3, 4, KvRole::Key, 7, BlockTableIndexType::Uint32},
       "0900000000000000 | 01000000 0200000000000000 03000000 04000000 0000000000000000 0100000000000000 07000000"
       "  0000000000000000"},
      {"composite overlay add", CompositeLayout{CompositionRule::overlay(CombineOp::Add), 3},
       "0A00000000000000 | 0100000000000000 0100000000000000 03000000"},
      {"composite group", CompositeLayout{CompositionRule::group(), 2}, "0A00000000000000 | 0200000000000000 02000000"},
      {"hilbert", *HilbertLayout::create(3, 2), "0B00000000000000 | 03000000 02000000"},
      {"private", *PrivateExtensionLayout::create(0xF0, 7, {1}), "0C00000000000000 | F0 0700000000000000 0100000000000000 01"},
      {"unknown", *UnknownLayout::create(0x0C, {0, 1}), "0D00000000000000 | 0C 0200000000000000 0001"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> feed = hex(c.feed);
    EXPECT_EQ(layout_hash(c.layout), siphash13(std::as_bytes(std::span(feed)))) << c.name;
  }
}

// The feed test takes its expected value from siphash13, so a change inside siphash13 could pass
// there unnoticed; these literals catch it. The cast is needed because they are written as signed
// 64-bit numbers.
TEST(LayoutHash, KnownValues) {
  EXPECT_EQ(static_cast<std::int64_t>(layout_hash(RowMajorLayout{})), -4800647303603446203LL);
  EXPECT_EQ(static_cast<std::int64_t>(layout_hash(CsrLayout{4})), 7413743362274160810LL);
  EXPECT_EQ(static_cast<std::int64_t>(layout_hash(*HilbertLayout::create(3, 2))), 6937785973911020078LL);
}

TEST(LayoutHash, FieldsThatDifferHashApart) {
  // The two differ only in the final one-byte flag of the feed.
  EXPECT_NE(layout_hash(CooLayout{2, true}), layout_hash(CooLayout{2, false}));
  // CSR and CSC carry the same single number, so only the kind index keeps them apart.
  EXPECT_NE(layout_hash(CsrLayout{4}), layout_hash(CscLayout{4}));
  EXPECT_NE(layout_hash(CompositeLayout{CompositionRule::overlay(CombineOp::Replace), 1}),
            layout_hash(CompositeLayout{CompositionRule::overlay(CombineOp::Add), 1}));
}

}  // namespace
}  // namespace velmir::core
