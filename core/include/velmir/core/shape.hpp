#pragma once
// Dimensions of a tensor shape. A dimension with every bit set is DYNAMIC: its
// extent is not known, and shape checks skip it where they compare values.

#include <cstdint>
#include <optional>
#include <span>

namespace velmir::core {

inline constexpr std::uint64_t kDynamic = UINT64_MAX;

constexpr bool is_dynamic(std::uint64_t dimension) { return dimension == kDynamic; }

// How an element count reads a shape whose product may not fit in 64 bits.
enum class CountReading : std::uint8_t {
  // A zero dimension makes the count 0 whatever the others are, as a buffer of no
  // elements needs no bytes. DYNAMIC has no extent and is multiplied as the value
  // it is stored as: callers look for it first.
  ZeroAnywhere,
  // Left to right, the way a user reads the shape: empty as soon as a DYNAMIC
  // dimension is met or a partial product passes 2^64 - 1, even when a zero
  // dimension further right would bring it back.
  LeftToRight,
};

// The product of the dimensions (1 for rank 0); empty when it does not fit in 64
// bits, read as `reading` says. O(rank), no allocation.
constexpr std::optional<std::uint64_t> element_count(std::span<const std::uint64_t> shape,
                                                     CountReading reading = CountReading::ZeroAnywhere) {
  if (reading == CountReading::ZeroAnywhere) {
    for (const std::uint64_t dimension : shape) {
      if (dimension == 0) return 0;
    }
  }
  std::uint64_t count = 1;
  for (const std::uint64_t dimension : shape) {
    if (reading == CountReading::LeftToRight && is_dynamic(dimension)) return std::nullopt;
    if (__builtin_mul_overflow(count, dimension, &count)) return std::nullopt;
  }
  return count;
}

}  // namespace velmir::core
