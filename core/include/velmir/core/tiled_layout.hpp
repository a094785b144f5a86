#pragma once
// One level of tiling: the tile extent per dimension, how tiles are ordered and
// how elements are ordered inside a tile. Levels nest through inner_tiled, at
// most kTiledMaxLevels deep; every TiledLayout value is a checked chain.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmir/core/error.hpp"

namespace velmir::core {

// The order bytes of a level (the dense layout tags).
inline constexpr std::uint8_t kTiledOrderRowMajor = 0x01;
inline constexpr std::uint8_t kTiledOrderColMajor = 0x02;
inline constexpr std::uint8_t kTiledOrderStrided = 0x03;
inline constexpr std::uint8_t kTiledOrderTiled = 0x04;  // inner_layout only: a nested level

inline constexpr std::size_t kTiledMaxLevels = 8;
inline constexpr std::size_t kTiledMaxDepth = kTiledMaxLevels - 1;  // the outermost level is depth 0

class TiledLayout {
 public:
  // new_at_depth at depth 0.
  static Result<TiledLayout> create(std::vector<std::uint64_t> tile_shape, std::uint8_t outer_layout,
                                    std::uint8_t inner_layout, std::optional<std::vector<std::int64_t>> outer_strides,
                                    std::optional<std::vector<std::int64_t>> inner_strides,
                                    std::optional<TiledLayout> inner_tiled);
  // Checks this level as the level at `depth`, then rebuilds the nested level
  // (if any) at depth + 1, so a chain is refused at its ninth level.
  static Result<TiledLayout> new_at_depth(std::vector<std::uint64_t> tile_shape, std::uint8_t outer_layout,
                                          std::uint8_t inner_layout,
                                          std::optional<std::vector<std::int64_t>> outer_strides,
                                          std::optional<std::vector<std::int64_t>> inner_strides,
                                          std::optional<TiledLayout> inner_tiled, std::size_t depth);

  TiledLayout(const TiledLayout& other);
  TiledLayout(TiledLayout&&) noexcept = default;
  TiledLayout& operator=(const TiledLayout& other);
  TiledLayout& operator=(TiledLayout&&) noexcept = default;
  ~TiledLayout() = default;

  std::span<const std::uint64_t> tile_shape() const { return tile_shape_; }
  std::uint8_t outer_layout() const { return outer_layout_; }
  std::uint8_t inner_layout() const { return inner_layout_; }
  // Present exactly when outer_layout / inner_layout is strided.
  const std::optional<std::vector<std::int64_t>>& outer_strides() const { return outer_strides_; }
  const std::optional<std::vector<std::int64_t>>& inner_strides() const { return inner_strides_; }
  // The next level, present exactly when inner_layout is tiled; null otherwise.
  const TiledLayout* inner_tiled() const { return inner_tiled_.get(); }

  // Level by level down the whole chain.
  friend bool operator==(const TiledLayout& a, const TiledLayout& b);

 private:
  TiledLayout(std::vector<std::uint64_t> tile_shape, std::uint8_t outer_layout, std::uint8_t inner_layout,
              std::optional<std::vector<std::int64_t>> outer_strides,
              std::optional<std::vector<std::int64_t>> inner_strides, std::unique_ptr<TiledLayout> inner_tiled);

  std::vector<std::uint64_t> tile_shape_;
  std::uint8_t outer_layout_;
  std::uint8_t inner_layout_;
  std::optional<std::vector<std::int64_t>> outer_strides_;
  std::optional<std::vector<std::int64_t>> inner_strides_;
  std::unique_ptr<TiledLayout> inner_tiled_;
};

}  // namespace velmir::core
