#pragma once

#include <cstdint>

namespace velmir::core {

// a + b, capped at 2^64 - 1; a DYNAMIC operand therefore stays DYNAMIC.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

// a x b, capped at 2^64 - 1; a zero factor gives 0 whatever the other.
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace velmir::core
