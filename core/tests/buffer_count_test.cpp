#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "velmir/core/buffer_count.hpp"

namespace velmir::core {
namespace {

TEST(BufferCountFault, OnlyAMatchingNonEmptyListPasses) {
  constexpr std::size_t kMax = SIZE_MAX;
  const struct {
    std::size_t declared;
    std::size_t supplied;
    bool fault;
    bool none_supplied;
    bool counts_differ;
  } cases[] = {
      {1, 1, false, false, false},   {3, 3, false, false, false},  {kMax, kMax, false, false, false},
      {0, 0, true, true, false},     {2, 0, true, true, true},     {0, 2, true, false, true},
      {1, 2, true, false, true},     {3, 1, true, false, true},    {kMax, 1, true, false, true},
  };
  for (const auto& c : cases) {
    const std::optional<BufferCountFault> fault = buffer_count_fault(c.declared, c.supplied);
    ASSERT_EQ(fault.has_value(), c.fault) << c.declared << " " << c.supplied;
    if (!fault) continue;
    EXPECT_EQ(*fault, (BufferCountFault{c.declared, c.supplied}));
    EXPECT_EQ(fault->none_supplied(), c.none_supplied) << c.declared << " " << c.supplied;
    EXPECT_EQ(fault->counts_differ(), c.counts_differ) << c.declared << " " << c.supplied;
  }
}

}  // namespace
}  // namespace velmir::core
