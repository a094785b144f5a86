#include "velmir/core/shape_size.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmir/core/shape.hpp"

namespace velmir::core {
namespace {

struct Case {
  std::vector<std::uint64_t> shape;
  std::optional<std::uint64_t> size;
};

TEST(ShapeSize, ProductLeftToRight) {
  const Case cases[] = {
      {{}, 1},
      {{2, 3, 4}, 24},
      {{5, 0, 7}, 0},
      {{kDynamic, 3}, std::nullopt},
      {{0, kDynamic}, std::nullopt},  // DYNAMIC has no extent even beside a zero
      {{1ULL << 40, 1ULL << 40, 0}, std::nullopt},  // overflows before the zero is read
      {{0, 1ULL << 40, 1ULL << 40}, 0},
      {{1ULL << 32, (1ULL << 32) - 1}, (1ULL << 32) * ((1ULL << 32) - 1)},
      {{kDynamic - 1}, kDynamic - 1},
      {{2, 1ULL << 63}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shape_size(c.shape), c.size);
}

}  // namespace
}  // namespace velmir::core
