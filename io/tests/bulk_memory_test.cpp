#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "test_support.hpp"
#include "velmir/io/bulk_memory.hpp"

namespace velmir::io {
namespace {

using testing_support::pattern;

struct CopyCase {
  std::size_t size;
  std::size_t from_offset, to_offset;  // within a cache line
};

class CopyBytes : public testing::TestWithParam<CopyCase> {};

// Long ranges at different phases go in pieces; every byte must still land once,
// including the last piece cut short.
TEST_P(CopyBytes, CopiesEveryByteWhateverTheAlignment) {
  const CopyCase c = GetParam();
  const auto source = pattern(c.size + 64, 5);
  std::vector<std::uint8_t> target(c.size + 128, 0xEE);
  copy_bytes(target.data() + c.to_offset, source.data() + c.from_offset, c.size);
  EXPECT_TRUE(std::equal(source.begin() + c.from_offset, source.begin() + c.from_offset + c.size,
                         target.begin() + c.to_offset));
  EXPECT_EQ(target[c.to_offset + c.size], 0xEE);
  if (c.to_offset > 0) {
    EXPECT_EQ(target[c.to_offset - 1], 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyBytes,
                         testing::Values(CopyCase{0, 3, 5}, CopyCase{17, 0, 9}, CopyCase{(1u << 20), 16, 48},
                                         CopyCase{(3u << 20) + 77, 16, 48}, CopyCase{(3u << 20) + 77, 8, 8},
                                         CopyCase{(2u << 20) + 1, 0, 63}));

TEST(PreferHugePages, LeavesTheContentsAlone) {
  std::vector<std::uint8_t> block = pattern(kHugePageHintMinimum + 4096, 11);
  const auto before = block;
  prefer_huge_pages(block.data(), block.size());
  prefer_huge_pages(block.data() + 1, 10);  // too short: nothing to advise
  EXPECT_EQ(block, before);
}

// Ranges that hold no huge page, end past one, end on one, and are too short.
TEST(FaultInSmallPages, LeavesTheContentsAlone) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  std::vector<std::uint8_t> block = pattern(3 * kHugePage + 12345, 13);
  const auto before = block;
  const std::span<std::uint8_t> all(block);
  fault_in_small_pages(all);
  fault_in_small_pages(all.subspan(1, 300000));
  fault_in_small_pages(all.subspan(0, 2 * kHugePage));
  fault_in_small_pages(all.subspan(5, 1000));
  EXPECT_EQ(block, before);
}

}  // namespace
}  // namespace velmir::io
