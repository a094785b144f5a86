#include <gtest/gtest.h>

#include <vector>

#include "velmir/core/shape.hpp"

namespace velmir::core {
namespace {

// Both readings side by side: they part only where a zero dimension follows an
// overflow or where a DYNAMIC dimension is met.
TEST(ElementCount, MultipliesWithoutWrappingInEitherReading) {
  struct Case {
    std::vector<std::uint64_t> shape;
    std::optional<std::uint64_t> zero_anywhere;
    std::optional<std::uint64_t> left_to_right;
  };
  const Case cases[] = {
      {{}, 1, 1},
      {{0}, 0, 0},
      {{2, 3}, 6, 6},
      {{2, 3, 4}, 24, 24},
      {{5, 0, 7}, 0, 0},
      {{1ULL << 32, 1ULL << 31}, 1ULL << 63, 1ULL << 63},
      {{1ULL << 32, (1ULL << 32) - 1}, (1ULL << 32) * ((1ULL << 32) - 1), (1ULL << 32) * ((1ULL << 32) - 1)},
      {{1ULL << 32, 1ULL << 32}, std::nullopt, std::nullopt},
      {{2, 1ULL << 63}, std::nullopt, std::nullopt},
      {{kDynamic - 1}, kDynamic - 1, kDynamic - 1},
      {{0, 1ULL << 40, 1ULL << 40}, 0, 0},
      // A zero anywhere wins, even after a product that already overflowed, unless
      // the shape is read left to right.
      {{1ULL << 40, 1ULL << 40, 0}, 0, std::nullopt},
      {{UINT64_MAX, UINT64_MAX, 0}, 0, std::nullopt},
      {{0, UINT64_MAX, UINT64_MAX}, 0, std::nullopt},
      // DYNAMIC is all ones: multiplied as that value, or no count when read left
      // to right, even beside a zero.
      {{UINT64_MAX}, UINT64_MAX, std::nullopt},
      {{UINT64_MAX, 1}, UINT64_MAX, std::nullopt},
      {{UINT64_MAX, 2}, std::nullopt, std::nullopt},
      {{kDynamic, 3}, std::nullopt, std::nullopt},
      {{0, kDynamic}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(element_count(c.shape), c.zero_anywhere) << c.shape.size() << " dimensions";
    EXPECT_EQ(element_count(c.shape, CountReading::ZeroAnywhere), c.zero_anywhere) << c.shape.size() << " dimensions";
    EXPECT_EQ(element_count(c.shape, CountReading::LeftToRight), c.left_to_right) << c.shape.size() << " dimensions";
  }
}

}  // namespace
}  // namespace velmir::core
