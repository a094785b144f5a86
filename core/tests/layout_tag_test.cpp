/*
 * Walks all 256 tag bytes and checks how each is classified, then checks the table of layout
 * kinds. Bytes in the named ranges must map to a kind and back to the same byte; the other bytes
 * must map to none. Kind numbers and tags are separate: Hilbert has tag 0x40 but index 11.
 */
#include <gtest/gtest.h>

#include "velmir/core/layout_tag.hpp"

namespace velmir::core {
namespace {

// Both ends are inclusive, so a single tag has first equal to last.
struct TagRange {
  unsigned first;
  unsigned last;
  LayoutTagKind kind;
};

TEST(LayoutTagKind, CoversTheWholeSpace) {
  const TagRange ranges[] = {
      {0x00, 0x00, LayoutTagKind::Invalid},  {0x01, 0x0B, LayoutTagKind::Named},
      {0x0C, 0x3F, LayoutTagKind::Reserved}, {0x40, 0x40, LayoutTagKind::Named},
      {0x41, 0xEF, LayoutTagKind::Reserved}, {0xF0, 0xFE, LayoutTagKind::Private},
      {0xFF, 0xFF, LayoutTagKind::Invalid},
  };
  for (const TagRange& range : ranges) {
    // The counter is wider than a byte: a std::uint8_t would wrap from 0xFF to 0 and never pass
    // the last range's end.
    for (unsigned tag = range.first; tag <= range.last; ++tag) {
      const auto byte = static_cast<std::uint8_t>(tag);
      EXPECT_EQ(layout_tag_kind(byte), range.kind) << tag;
      const auto named = named_layout_kind(byte);
      EXPECT_EQ(named.has_value(), range.kind == LayoutTagKind::Named) << tag;
      if (named) {
        EXPECT_EQ(layout_tag(*named), byte);
      }
    }
  }
  EXPECT_EQ(layout_tag_kind_name(LayoutTagKind::Named), "named");
  EXPECT_EQ(layout_tag_kind_name(LayoutTagKind::Reserved), "reserved");
  EXPECT_EQ(layout_tag_kind_name(LayoutTagKind::Private), "private");
  EXPECT_EQ(layout_tag_kind_name(LayoutTagKind::Invalid), "invalid");
}

TEST(LayoutKinds, NamesInVariantOrder) {
  const char* names[] = {"row_major", "col_major", "strided",     "tiled",     "morton",  "coo",       "csr",
                         "csc",       "csf",       "block_paged", "composite", "hilbert", "extension", "extension"};
  for (std::size_t i = 0; i < kLayoutKindCount; ++i) {
    // The table must be in enum order, as this loop uses one index for both.
    EXPECT_EQ(kLayoutKinds[i].kind, static_cast<LayoutKind>(i));
    EXPECT_EQ(layout_kind_name(static_cast<LayoutKind>(i)), names[i]);
  }
  EXPECT_EQ(named_layout_kind(0x0A), LayoutKind::BlockPaged);
  EXPECT_EQ(named_layout_kind(0x40), LayoutKind::Hilbert);
}

}  // namespace
}  // namespace velmir::core
