#pragma once
// Dimensions of a tensor shape. A dimension with every bit set is DYNAMIC: its
// extent is not known, and shape checks skip it where they compare values.

#include <cstdint>
#include <optional>
#include <span>

namespace velmir::core {

inline constexpr std::uint64_t kDynamic = UINT64_MAX;

constexpr bool is_dynamic(std::uint64_t dimension) { return dimension == kDynamic; }

// The product of the dimensions (1 for rank 0); empty when it does not fit in 64
// bits. A zero dimension makes it 0 whatever the others are. DYNAMIC has no extent:
// callers look for it first.
constexpr std::optional<std::uint64_t> element_count(std::span<const std::uint64_t> shape) {
  for (const std::uint64_t dimension : shape) {
    if (dimension == 0) return 0;
  }
  std::uint64_t count = 1;
  for (const std::uint64_t dimension : shape) {
    if (__builtin_mul_overflow(count, dimension, &count)) return std::nullopt;
  }
  return count;
}

}  // namespace velmir::core
