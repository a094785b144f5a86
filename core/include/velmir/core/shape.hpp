#pragma once
// Dimensions of a tensor shape. A dimension with every bit set is DYNAMIC: its
// extent is not known, and shape checks skip it where they compare values.

#include <cstdint>

namespace velmir::core {

inline constexpr std::uint64_t kDynamic = UINT64_MAX;

constexpr bool is_dynamic(std::uint64_t dimension) { return dimension == kDynamic; }

}  // namespace velmir::core
