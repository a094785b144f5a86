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

}  // namespace velmir::core
