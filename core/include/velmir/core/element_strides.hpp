#pragma once
// A dense layout as strides in elements, the one form that strided-array
// consumers (DLPack and those behind it) understand.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmir/core/layout.hpp"

namespace velmir::core {

// The strides of `layout` over `shape`: empty for compact row-major order (row-major
// at any rank; every dense order at rank 0); for column-major 1 then the running
// product of the sizes before each dimension, wrapping like the consumer's own
// arithmetic; a strided layout's own strides unchanged. No stride form (nullopt)
// for tiled, Morton and Hilbert orders of rank 1 and up, and for every layout that
// is not dense.
std::optional<std::vector<std::int64_t>> element_strides(const LayoutDescriptor& layout,
                                                         std::span<const std::uint64_t> shape);

// Where a consumer that counts in signed 64 bits could not take a dense tensor:
// a dimension above that range, or a stride in bytes beyond it.
struct SignedExtentFault {
  enum class Kind : std::uint8_t { Dimension, Stride };
  Kind kind;
  std::size_t dimension;

  friend bool operator==(const SignedExtentFault&, const SignedExtentFault&) = default;
};

// The first fault of `shape` in `layout` with elements of `unit` bytes, checking
// the strides a consumer works with: for row-major those it computes itself
// (each the product of the later sizes, a size of 0 counting as 1, as NumPy and
// torch do), for column-major those element_strides gives, a strided layout's own.
// Only the extent rule bounds a non-empty tensor's size, so an empty tensor is
// where these overflow. O(rank).
std::optional<SignedExtentFault> signed_extent_fault(const LayoutDescriptor& layout,
                                                     std::span<const std::uint64_t> shape, std::uint64_t unit);

}  // namespace velmir::core
