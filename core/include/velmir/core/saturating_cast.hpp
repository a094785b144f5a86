#pragma once
// A double as an integer type: truncated toward zero, clamped to the type's
// range, NaN as 0. The comparisons come first, so no out-of-range conversion
// (undefined behaviour) is ever evaluated.

#include <concepts>
#include <limits>

namespace velmir::core {

template <std::integral Int>
constexpr Int saturating_cast(double value) {
  using Limits = std::numeric_limits<Int>;
  // 2^digits: max / 2 + 1 is a power of two, so both doubles are exact.
  constexpr double above_max = static_cast<double>(Limits::max() / 2 + 1) * 2.0;
  constexpr double min = static_cast<double>(Limits::min());  // 0 or -2^digits, exact
  if (value != value) return 0;
  if (value >= above_max) return Limits::max();
  if (value <= min) return Limits::min();
  return static_cast<Int>(value);
}

}  // namespace velmir::core
