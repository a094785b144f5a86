/*
 * Builds and checks tiled memory layouts, where a tile's inside can itself be tiled, giving a
 * chain of levels linked by owned pointers. create starts at depth 0 and new_at_depth validates
 * one level, takes the nested level apart and sends its pieces through the same checks one depth
 * further down. Objects are assembled only after their own level and the levels below have passed.
 * Copying and comparison follow the chain, so two layouts never share a nested level.
 */
#include "velmir/core/tiled_layout.hpp"

#include <string_view>

#include "layout/layout_error.hpp"

namespace velmir::core {
namespace {

// A field that must be present exactly when its order byte selects `wanted`.
Result<void> check_presence(bool present, std::string_view field, std::string_view order_field,
                            std::uint8_t order, std::uint8_t wanted, std::string_view what) {
  // With wanted 0x03, order 0x03 and no field fails here, while order 0x01 with a field fails in
  // the next test. Order 0x01 without a field passes both.
  if (order == wanted && !present) {
    return layout_error("{} must be present when {} is 0x{:02X} ({})", field, order_field, wanted, what);
  }
  if (order != wanted && present) {
    return layout_error("{} present but {} is 0x{:02X} (not {})", field, order_field, order, what);
  }
  return {};
}

}  // namespace

// Stores its arguments unchecked, so the rules on shape, order bytes and optional fields hold only
// for values that came through new_at_depth.
TiledLayout::TiledLayout(std::vector<std::uint64_t> tile_shape, std::uint8_t outer_layout, std::uint8_t inner_layout,
                         std::optional<std::vector<std::int64_t>> outer_strides,
                         std::optional<std::vector<std::int64_t>> inner_strides,
                         std::unique_ptr<TiledLayout> inner_tiled)
    : tile_shape_(std::move(tile_shape)), outer_layout_(outer_layout), inner_layout_(inner_layout),
      outer_strides_(std::move(outer_strides)), inner_strides_(std::move(inner_strides)),
      inner_tiled_(std::move(inner_tiled)) {}

// A chain holds at most kTiledMaxLevels levels, so copying recurses at most that deep.
TiledLayout::TiledLayout(const TiledLayout& other)
    : tile_shape_(other.tile_shape_), outer_layout_(other.outer_layout_), inner_layout_(other.inner_layout_),
      outer_strides_(other.outer_strides_), inner_strides_(other.inner_strides_),
      inner_tiled_(other.inner_tiled_ ? std::make_unique<TiledLayout>(*other.inner_tiled_) : nullptr) {}

TiledLayout& TiledLayout::operator=(const TiledLayout& other) {
  // The full copy exists before this object changes, so a failed allocation leaves it as it was.
  // The temporary must bind to a move assignment; a copy assignment here would call itself without
  // end.
  if (this != &other) *this = TiledLayout(other);
  return *this;
}

bool operator==(const TiledLayout& a, const TiledLayout& b) {
  if (a.tile_shape_ != b.tile_shape_ || a.outer_layout_ != b.outer_layout_ || a.inner_layout_ != b.inner_layout_ ||
      a.outer_strides_ != b.outer_strides_ || a.inner_strides_ != b.inner_strides_) {
    return false;
  }
  // Nested levels are compared by content, not by pointer. If either side has none, the two are
  // equal only when both have none; past this line both pointers can be dereferenced.
  if (!a.inner_tiled_ || !b.inner_tiled_) return !a.inner_tiled_ && !b.inner_tiled_;
  return *a.inner_tiled_ == *b.inner_tiled_;
}

Result<TiledLayout> TiledLayout::create(std::vector<std::uint64_t> tile_shape, std::uint8_t outer_layout,
                                        std::uint8_t inner_layout,
                                        std::optional<std::vector<std::int64_t>> outer_strides,
                                        std::optional<std::vector<std::int64_t>> inner_strides,
                                        std::optional<TiledLayout> inner_tiled) {
  return new_at_depth(std::move(tile_shape), outer_layout, inner_layout, std::move(outer_strides),
                      std::move(inner_strides), std::move(inner_tiled), 0);
}

// Arguments are taken by value and moved from, so a caller that passes rvalues has given them up
// even when an error comes back. Checks run from this level downwards, so a fault in the outer
// level is reported before one nested inside it.
Result<TiledLayout> TiledLayout::new_at_depth(std::vector<std::uint64_t> tile_shape, std::uint8_t outer_layout,
                                              std::uint8_t inner_layout,
                                              std::optional<std::vector<std::int64_t>> outer_strides,
                                              std::optional<std::vector<std::int64_t>> inner_strides,
                                              std::optional<TiledLayout> inner_tiled, std::size_t depth) {
  // Tested before anything else, which bounds the recursion below. Depth counts from 0, whereas
  // the message gives the limit in levels.
  if (depth > kTiledMaxDepth) {
    return layout_error("tiled layout recursion depth {} exceeds maximum of {}", depth, kTiledMaxLevels);
  }
  if (tile_shape.empty()) return layout_error("tile_shape must not be empty");
  // A zero extent is refused at its first position: {32, 0, 0} reports tile_shape[1].
  for (std::size_t i = 0; i < tile_shape.size(); ++i) {
    if (tile_shape[i] == 0) return layout_error("tile_shape[{}] must be > 0, got 0", i);
  }
  // The range test relies on the order codes being contiguous. The outer order stops at strided,
  // so 0x04 is accepted only as an inner order.
  if (outer_layout < kTiledOrderRowMajor || outer_layout > kTiledOrderStrided) {
    return layout_error("outer_layout 0x{:02X} is invalid: must be 0x01, 0x02, or 0x03", outer_layout);
  }
  if (inner_layout < kTiledOrderRowMajor || inner_layout > kTiledOrderTiled) {
    return layout_error("inner_layout 0x{:02X} is invalid: must be 0x01, 0x02, 0x03, or 0x04", inner_layout);
  }
  VELMIR_CHECK(check_presence(outer_strides.has_value(), "outer_strides", "outer_layout", outer_layout,
                              kTiledOrderStrided, "strided"));
  VELMIR_CHECK(check_presence(inner_strides.has_value(), "inner_strides", "inner_layout", inner_layout,
                              kTiledOrderStrided, "strided"));
  // After this check inner_tiled is set exactly when inner_layout is tiled, so the block below can
  // test the optional alone.
  VELMIR_CHECK(check_presence(inner_tiled.has_value(), "inner_tiled", "inner_layout", inner_layout,
                              kTiledOrderTiled, "tiled"));

  std::unique_ptr<TiledLayout> nested;
  if (inner_tiled) {
    TiledLayout& level = *inner_tiled;
    std::optional<TiledLayout> below;
    // The level underneath is lifted out first, because the recursive call takes it as an optional
    // value while the level holds it by pointer. It stays empty at the end of the chain, which
    // stops the recursion.
    if (level.inner_tiled_) below.emplace(std::move(*level.inner_tiled_));
    // Nested levels are validated again even if they were built by create, since their depth has
    // changed: a level that was at depth 0 on its own sits at depth 1 here. An error from any
    // depth is returned as it is.
    VELMIR_TRY(TiledLayout rebuilt,
               new_at_depth(std::move(level.tile_shape_), level.outer_layout_, level.inner_layout_,
                            std::move(level.outer_strides_), std::move(level.inner_strides_), std::move(below),
                            depth + 1));
    nested = std::make_unique<TiledLayout>(std::move(rebuilt));
  }
  return TiledLayout(std::move(tile_shape), outer_layout, inner_layout, std::move(outer_strides),
                     std::move(inner_strides), std::move(nested));
}

}  // namespace velmir::core
