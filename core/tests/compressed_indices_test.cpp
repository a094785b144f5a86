#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "velmir/core/compressed_indices.hpp"

namespace velmir::core {
namespace {

using Kind = CompressedIndexFault::Kind;
using Fault = std::optional<CompressedIndexFault>;

// Little-endian u64 entries starting one byte into the buffer, so that every read is unaligned.
struct Entries {
  explicit Entries(const std::vector<std::uint64_t>& values) : storage(1 + values.size() * 8) {
    for (std::size_t i = 0; i < values.size(); ++i)
      for (std::size_t b = 0; b < 8; ++b) storage[1 + i * 8 + b] = static_cast<std::uint8_t>(values[i] >> (8 * b));
  }
  std::span<const std::uint8_t> bytes() const { return std::span(storage).subspan(1); }
  std::vector<std::uint8_t> storage;
};

TEST(CompressedIndexFault, FirstFaultPointersBeforeIndices) {
  const std::uint64_t huge = std::uint64_t{1} << 40;
  const struct {
    std::vector<std::uint64_t> pointers;
    std::vector<std::uint64_t> indices;
    std::uint64_t minor;
    std::uint64_t nnz;
    Fault expected;
  } cases[] = {
      {{0, 1, 1, 2}, {0, 3}, 4, 2, std::nullopt},
      {{0, 0, 0, 0}, {}, 4, 0, std::nullopt},
      {{0}, {}, 0, 0, std::nullopt},
      {{}, {}, 0, 0, std::nullopt},
      {{0, 1, 1, 2}, {0, 7}, 4, 2, CompressedIndexFault{Kind::IndexOutOfRange, 1, 7}},
      {{0, 1, 1, 2}, {1000000000, 9}, 4, 2, CompressedIndexFault{Kind::IndexOutOfRange, 0, 1000000000}},
      {{0, 1, 1, 2}, {0, 4}, 4, 2, CompressedIndexFault{Kind::IndexOutOfRange, 1, 4}},
      {{1, 1, 1, 2}, {0, 9}, 4, 2, CompressedIndexFault{Kind::FirstPointerNotZero, 0, 1}},
      {{0, huge, 1, 2}, {0, 1}, 4, 2, CompressedIndexFault{Kind::PointerDecreases, 2, 1}},
      {{0, 2, 1, 2}, {0, 1}, 4, 2, CompressedIndexFault{Kind::PointerDecreases, 2, 1}},
      {{0, 1, 1, huge}, {0, 1}, 4, 2, CompressedIndexFault{Kind::LastPointerNotNnz, 3, huge}},
      {{0, 1, 1, 1}, {0, 1}, 4, 2, CompressedIndexFault{Kind::LastPointerNotNnz, 3, 1}},
  };
  for (const auto& c : cases) {
    const Entries pointers(c.pointers);
    const Entries indices(c.indices);
    EXPECT_EQ(compressed_index_fault(pointers.bytes(), indices.bytes(), c.minor, c.nnz), c.expected)
        << "pointers " << c.pointers.size() << " indices " << c.indices.size();
  }
}

}  // namespace
}  // namespace velmir::core
