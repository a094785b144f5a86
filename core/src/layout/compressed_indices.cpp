#include "velmir/core/compressed_indices.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velmir::core {
namespace {

using Kind = CompressedIndexFault::Kind;

std::uint64_t entry(std::span<const std::uint8_t> bytes, std::size_t index) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data() + index * sizeof value, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return value;
}

std::optional<CompressedIndexFault> pointer_fault(std::span<const std::uint8_t> pointers, std::uint64_t nnz) {
  const std::size_t count = pointers.size() / sizeof(std::uint64_t);
  if (count == 0) return std::nullopt;
  if (const std::uint64_t first = entry(pointers, 0); first != 0) return CompressedIndexFault{Kind::FirstPointerNotZero, 0, first};
  // Branch-free over the whole array; the fault is looked for only if there is one.
  bool decreases = false;
  std::uint64_t previous = 0;
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint64_t current = entry(pointers, i);
    decreases |= current < previous;
    previous = current;
  }
  if (decreases) {
    for (std::size_t i = 1; i < count; ++i) {
      const std::uint64_t current = entry(pointers, i);
      if (current < entry(pointers, i - 1)) return CompressedIndexFault{Kind::PointerDecreases, i, current};
    }
  }
  if (previous != nnz) return CompressedIndexFault{Kind::LastPointerNotNnz, count - 1, previous};
  return std::nullopt;
}

std::optional<CompressedIndexFault> index_fault(std::span<const std::uint8_t> indices, std::uint64_t minor) {
  const std::size_t count = indices.size() / sizeof(std::uint64_t);
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, entry(indices, i));
  if (count == 0 || largest < minor) return std::nullopt;
  for (std::size_t i = 0;; ++i) {
    const std::uint64_t value = entry(indices, i);
    if (value >= minor) return CompressedIndexFault{Kind::IndexOutOfRange, i, value};
  }
}

}  // namespace

std::optional<CompressedIndexFault> compressed_index_fault(std::span<const std::uint8_t> pointers,
                                                           std::span<const std::uint8_t> indices,
                                                           std::uint64_t minor, std::uint64_t nnz) {
  if (auto fault = pointer_fault(pointers, nnz)) return fault;
  return index_fault(indices, minor);
}

}  // namespace velmir::core
