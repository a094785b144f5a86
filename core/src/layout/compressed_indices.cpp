#include "velmir/core/compressed_indices.hpp"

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
  std::uint64_t previous = entry(pointers, 0);
  if (previous != 0) return CompressedIndexFault{Kind::FirstPointerNotZero, 0, previous};
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint64_t current = entry(pointers, i);
    if (current < previous) return CompressedIndexFault{Kind::PointerDecreases, i, current};
    previous = current;
  }
  if (previous != nnz) return CompressedIndexFault{Kind::LastPointerNotNnz, count - 1, previous};
  return std::nullopt;
}

std::optional<CompressedIndexFault> index_fault(std::span<const std::uint8_t> indices, std::uint64_t minor) {
  const std::size_t count = indices.size() / sizeof(std::uint64_t);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t value = entry(indices, i);
    if (value >= minor) return CompressedIndexFault{Kind::IndexOutOfRange, i, value};
  }
  return std::nullopt;
}

}  // namespace

std::optional<CompressedIndexFault> compressed_index_fault(std::span<const std::uint8_t> pointers,
                                                           std::span<const std::uint8_t> indices,
                                                           std::uint64_t minor, std::uint64_t nnz) {
  if (auto fault = pointer_fault(pointers, nnz)) return fault;
  return index_fault(indices, minor);
}

}  // namespace velmir::core
