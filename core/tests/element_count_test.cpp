#include <gtest/gtest.h>

#include <vector>

#include "velmir/core/shape.hpp"

namespace velmir::core {
namespace {

TEST(ElementCount, MultipliesWithoutWrapping) {
  struct Case {
    std::vector<std::uint64_t> shape;
    std::optional<std::uint64_t> count;
  };
  const Case cases[] = {
      {{}, 1},
      {{0}, 0},
      {{2, 3, 4}, 24},
      {{1ULL << 32, 1ULL << 31}, 1ULL << 63},
      {{1ULL << 32, 1ULL << 32}, std::nullopt},
      {{UINT64_MAX}, UINT64_MAX},
      {{UINT64_MAX, 2}, std::nullopt},
      // A zero anywhere wins, even after a product that already overflowed.
      {{1ULL << 40, 1ULL << 40, 0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(element_count(c.shape), c.count) << c.shape.size() << " dimensions";
}

}  // namespace
}  // namespace velmir::core
