/*
 * Checks the factory functions of the tiled, Morton, Hilbert, private-extension and unknown
 * layouts, which return either a valid layout or an error. Most tests compare the outcome text
 * with an expected message, where an empty string means accepted. Inputs with several faults fix
 * the order of the checks. The tiled tests go further: they build chains of nested levels to find
 * the depth limit and to show that a copy owns its whole chain.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layout_test_support.hpp"
#include "velmir/core/hilbert_layout.hpp"
#include "velmir/core/morton_layout.hpp"
#include "velmir/core/private_extension_layout.hpp"
#include "velmir/core/tiled_layout.hpp"
#include "velmir/core/unknown_layout.hpp"

namespace velmir::core {
namespace {

using testing::invalid_layout;
using testing::outcome;
using Strides = std::optional<std::vector<std::int64_t>>;

// A valid single level: row-major tiles of row-major elements.
Result<TiledLayout> plain_level(std::vector<std::uint64_t> tile_shape = {2, 2}) {
  return TiledLayout::create(std::move(tile_shape), 0x01, 0x01, std::nullopt, std::nullopt, std::nullopt);
}

// A chain of `levels` levels, each built at depth 0 and wrapped by the next.
Result<TiledLayout> chain(std::size_t levels) {
  // Starts with the innermost level; a failure here or in the loop is passed on to the caller as
  // the result.
  VELMIR_TRY(TiledLayout inner, plain_level({1}));
  for (std::size_t i = 1; i < levels; ++i) {
    // Each round puts the chain so far one level deeper, so after n levels the innermost one is at
    // depth n - 1.
    VELMIR_TRY(inner, TiledLayout::create({1}, 0x01, 0x04, std::nullopt, std::nullopt, std::move(inner)));
  }
  return inner;
}

struct TiledCase {
  const char* name;
  std::vector<std::uint64_t> tile_shape;
  std::uint8_t outer;
  std::uint8_t inner;
  Strides outer_strides;
  Strides inner_strides;
  bool with_inner_tiled;
  // The depth at which the level is placed; the outermost level of a chain has depth 0.
  std::size_t depth;
  std::string expected;  // "" when accepted
};

// The order is depth, empty tile_shape, zero entries, outer byte, inner byte, outer strides, inner
// strides, then inner_tiled. Many rows carry a later fault as well: the first one breaks nearly
// every rule, and only the depth is reported. A stride list must be present exactly when its
// layout byte is 0x03, but its length is not compared with tile_shape.
TEST(TiledLayoutCreate, RefusesInCheckOrder) {
  const Strides s = std::vector<std::int64_t>{1, 2};
  const TiledCase cases[] = {
      {"depth 8", {}, 0x00, 0x00, s, s, true, 8, invalid_layout("tiled layout recursion depth 8 exceeds maximum of 8")},
      {"depth 7 is the last level", {2}, 0x01, 0x01, {}, {}, false, 7, ""},
      {"empty tile_shape before bad bytes", {}, 0x09, 0x09, {}, {}, false, 0,
       invalid_layout("tile_shape must not be empty")},
      {"first zero entry", {3, 0, 0}, 0x09, 0x01, {}, {}, false, 0, invalid_layout("tile_shape[1] must be > 0, got 0")},
      {"outer_layout 0x00", {2}, 0x00, 0x09, {}, {}, false, 0,
       invalid_layout("outer_layout 0x00 is invalid: must be 0x01, 0x02, or 0x03")},
      {"outer_layout 0x04", {2}, 0x04, 0x01, {}, {}, false, 0,
       invalid_layout("outer_layout 0x04 is invalid: must be 0x01, 0x02, or 0x03")},
      {"inner_layout 0x05", {2}, 0x03, 0x05, {}, {}, false, 0,
       invalid_layout("inner_layout 0x05 is invalid: must be 0x01, 0x02, 0x03, or 0x04")},
      {"outer strided without strides", {2}, 0x03, 0x03, {}, {}, false, 0,
       invalid_layout("outer_strides must be present when outer_layout is 0x03 (strided)")},
      {"outer strides not strided", {2}, 0x02, 0x03, s, {}, false, 0,
       invalid_layout("outer_strides present but outer_layout is 0x02 (not strided)")},
      {"inner strided without strides", {2}, 0x03, 0x03, s, {}, true, 0,
       invalid_layout("inner_strides must be present when inner_layout is 0x03 (strided)")},
      {"inner strides not strided", {2}, 0x01, 0x04, {}, s, false, 0,
       invalid_layout("inner_strides present but inner_layout is 0x04 (not strided)")},
      {"tiled without inner_tiled", {2}, 0x01, 0x04, {}, {}, false, 0,
       invalid_layout("inner_tiled must be present when inner_layout is 0x04 (tiled)")},
      {"inner_tiled not tiled", {2}, 0x01, 0x01, {}, {}, true, 0,
       invalid_layout("inner_tiled present but inner_layout is 0x01 (not tiled)")},
      {"stride lengths are not compared", {2, 2, 2}, 0x03, 0x03, std::vector<std::int64_t>{1},
       std::vector<std::int64_t>{1, 2, 3, 4}, false, 0, ""},
      {"nested level", {2}, 0x02, 0x04, {}, {}, true, 0, ""},
  };
  for (const TiledCase& c : cases) {
    std::optional<TiledLayout> inner_tiled;
    // Built anew for each row, because the call below moves it away. This level is valid by
    // itself, so an error in the row comes from the outer level or from the depth.
    if (c.with_inner_tiled) inner_tiled = plain_level().value();
    EXPECT_EQ(outcome(TiledLayout::new_at_depth(c.tile_shape, c.outer, c.inner, c.outer_strides, c.inner_strides,
                                                std::move(inner_tiled), c.depth)),
              c.expected)
        << c.name;
  }
}

TEST(TiledLayoutCreate, NestedLevelIsRebuiltOneDeeper) {
  // Eight levels are the most a chain may hold; wrapping them once more puts
  // the innermost level at depth 8.
  ASSERT_TRUE(chain(8).has_value());
  // Nothing was too deep while the nine levels were built one by one, since each wrap starts at
  // depth 0. The error appears at the last wrap, when the nested levels are checked again at their
  // new depths.
  EXPECT_EQ(outcome(chain(9)), invalid_layout("tiled layout recursion depth 8 exceeds maximum of 8"));
  // At depth 7 there is no room left for a nested level.
  EXPECT_EQ(outcome(TiledLayout::new_at_depth({1}, 0x01, 0x04, std::nullopt, std::nullopt, plain_level().value(), 7)),
            invalid_layout("tiled layout recursion depth 8 exceeds maximum of 8"));
}

TEST(TiledLayoutCreate, NestedFailureIsReturnedUnchanged) {
  // Only checked values exist, so a bad nested level comes from a deeper chain.
  const TiledLayout seven = chain(7).value();
  // Seven nested levels below depth 0 fill depths 1 to 7, which is the limit. Below depth 1 they
  // would reach 8, and the error from the innermost level comes back without added context.
  EXPECT_TRUE(TiledLayout::new_at_depth({1}, 0x01, 0x04, std::nullopt, std::nullopt, seven, 0).has_value());
  EXPECT_EQ(outcome(TiledLayout::new_at_depth({1}, 0x01, 0x04, std::nullopt, std::nullopt, seven, 1)),
            invalid_layout("tiled layout recursion depth 8 exceeds maximum of 8"));
}

// Two levels: strided tiles over a level of strided elements.
TiledLayout two_levels(std::int64_t inner_stride) {
  // inner_stride is stored only in the lower level, so two results with different arguments have
  // equal top levels.
  TiledLayout lower =
      TiledLayout::create({2, 2}, 0x01, 0x03, std::nullopt, std::vector<std::int64_t>{inner_stride, 1}, std::nullopt)
          .value();
  return TiledLayout::create({4, 4}, 0x03, 0x04, std::vector<std::int64_t>{4, 1}, std::nullopt, std::move(lower))
      .value();
}

TEST(TiledLayout, CopiesAndComparesTheWholeChain) {
  // Held in an optional so that the original can be destroyed before the copy is used.
  std::optional<TiledLayout> original = two_levels(2);
  const TiledLayout copy = *original;
  ASSERT_NE(copy.inner_tiled(), nullptr);
  // Different addresses mean that the nested level was duplicated, not shared. After the reset
  // below, the copy must stand on its own storage.
  EXPECT_NE(copy.inner_tiled(), original->inner_tiled());
  original.reset();
  EXPECT_EQ(copy, two_levels(2));
  EXPECT_NE(copy, two_levels(3));  // differs only below the first level
  EXPECT_EQ(copy.inner_tiled()->inner_strides(), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(copy.inner_tiled()->inner_tiled(), nullptr);
}

struct MortonCase {
  std::vector<std::uint32_t> bits;
  std::string expected;
};

// The first zero is the one reported, so {3, 0, 0} names index 1.
TEST(MortonLayoutCreate, RefusesEmptyAndZeroEntries) {
  const MortonCase cases[] = {
      {{}, invalid_layout("morton_bits must not be empty")},
      {{3, 0, 0}, invalid_layout("morton_bits[1] must be > 0, got 0")},
      {{1}, ""},
      {{64, 4294967295u}, ""},  // no upper bound
  };
  for (const MortonCase& c : cases) EXPECT_EQ(outcome(MortonLayout::create(c.bits)), c.expected);
}

struct HilbertCase {
  std::uint32_t order;
  std::uint32_t rank;
  std::string expected;
};

// {0, 0} breaks both rules and reports the order, so the order is checked before the rank.
TEST(HilbertLayoutCreate, RefusesOrderThenRank) {
  const HilbertCase cases[] = {
      {0, 0, invalid_layout("hilbert_order must be > 0")},
      {1, 1, invalid_layout("hilbert_rank must be >= 2, got 1")},
      {1, 0, invalid_layout("hilbert_rank must be >= 2, got 0")},
      {1, 2, ""},
      {4294967295u, 4294967295u, ""},  // the order is bounded only against a shape
  };
  for (const HilbertCase& c : cases) EXPECT_EQ(outcome(HilbertLayout::create(c.order, c.rank)), c.expected);
}

// Goes through all 256 tags, so both borders are covered: 0xEF and 0xFF are refused, 0xF0 and 0xFE
// accepted. Accepted layouts must give back the tag, id and data unchanged.
TEST(PrivateExtensionLayoutCreate, AcceptsExactlyThePrivateRange) {
  for (unsigned tag = 0; tag <= 0xFF; ++tag) {
    const auto result = PrivateExtensionLayout::create(static_cast<std::uint8_t>(tag), 7, {0x01, 0x02});
    if (tag >= 0xF0 && tag <= 0xFE) {
      ASSERT_TRUE(result.has_value()) << tag;
      EXPECT_EQ(result->tag(), tag);
      EXPECT_EQ(result->extension_layout_id(), 7u);
      EXPECT_EQ(std::vector<std::uint8_t>(result->extension_data().begin(), result->extension_data().end()),
                (std::vector<std::uint8_t>{0x01, 0x02}));
    } else {
      ASSERT_FALSE(result.has_value()) << tag;
      EXPECT_EQ(result.error().kind(), ErrorKind::InvalidLayout);
    }
  }
  // The range in the message is written with an en dash, and the comparison is exact, so a plain
  // hyphen would fail.
  EXPECT_EQ(outcome(PrivateExtensionLayout::create(0x20, 7, {})),
            invalid_layout("private extension layout tag 0x20 is outside the valid range 0xF0\u20130xFE"));
  EXPECT_EQ(outcome(PrivateExtensionLayout::create(0xFF, 0, {})),
            invalid_layout("private extension layout tag 0xFF is outside the valid range 0xF0\u20130xFE"));
}

struct UnknownCase {
  std::uint8_t tag;
  std::string expected;
};

// Accepted tags are those with no other meaning. The rows stand on both sides of each border: 0x0B
// is named and 0x0C is not, 0x40 is a single named tag between 0x3F and 0x41, and 0xEF is the last
// one before the private range.
TEST(UnknownLayoutCreate, AcceptsOnlyReservedTags) {
  const UnknownCase cases[] = {
      {0x00, "invalid layout tag: 0x00 is permanently reserved"},
      {0xFF, "invalid layout tag: 0xFF is permanently reserved"},
      {0x01, "layout tag 0x01 has a named descriptor and must not be wrapped as unknown"},
      {0x0B, "layout tag 0x0B has a named descriptor and must not be wrapped as unknown"},
      {0x40, "layout tag 0x40 has a named descriptor and must not be wrapped as unknown"},
      {0xF0, "private layout tag: 0xF0 is in the private-extension range (0xF0\u20130xFE)"},
      {0xFE, "private layout tag: 0xFE is in the private-extension range (0xF0\u20130xFE)"},
      {0x0C, ""}, {0x3F, ""}, {0x41, ""}, {0xEF, ""},
  };
  for (const UnknownCase& c : cases) {
    EXPECT_EQ(outcome(UnknownLayout::create(c.tag, {0x00, 0x01})), c.expected) << int(c.tag);
  }
  // An unknown layout keeps its tag and payload, even though the payload is not interpreted here.
  const UnknownLayout kept = UnknownLayout::create(0x0C, {0x00, 0x01}).value();
  EXPECT_EQ(kept.tag(), 0x0C);
  EXPECT_EQ(kept.payload().size(), 2u);
}

}  // namespace
}  // namespace velmir::core
