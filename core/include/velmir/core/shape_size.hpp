#pragma once
// The element count a shape reports to users, as its dimensions are read.

#include <cstdint>
#include <optional>
#include <span>

namespace velmir::core {

// The product of the dimensions taken left to right (1 for rank 0). Empty as soon
// as a DYNAMIC dimension is met or a partial product exceeds 2^64 - 1, even when a
// zero dimension further right would bring it back: the size reads the way the
// shape does. O(rank), no allocation.
std::optional<std::uint64_t> shape_size(std::span<const std::uint64_t> shape);

}  // namespace velmir::core
