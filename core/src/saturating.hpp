#pragma once

#include <cstdint>

namespace velmir::core {

// a + b, capped at 2^64 - 1; a DYNAMIC operand therefore stays DYNAMIC.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

}  // namespace velmir::core
