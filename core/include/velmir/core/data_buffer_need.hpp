#pragma once
// Whether a dense tensor's data buffer holds every element, and by how much it
// falls short when it does not.

#include <cstdint>
#include <optional>
#include <span>

#include "velmir/core/element_storage.hpp"
#include "velmir/core/layout_tag.hpp"

namespace velmir::core {

struct DataBufferShortfall {
  // The elements, the product of the dimensions; empty past 2^64 - 1.
  std::optional<std::uint64_t> count;
  // Bytes the elements need as whole storage units. For a count past 2^64 - 1,
  // the need of 2^64 elements, which the true need is at least.
  WideSize need;

  friend bool operator==(const DataBufferShortfall&, const DataBufferShortfall&) = default;
};

// Empty when `buffer_length` bytes hold every element of `shape` in `storage`,
// and when there is nothing to check: a layout that is not dense, or a DYNAMIC
// dimension. A zero dimension makes the count 0 whatever the others; a count or
// need past 2^64 - 1 always falls short. O(rank), no allocation.
std::optional<DataBufferShortfall> data_buffer_shortfall(LayoutKind layout, std::span<const std::uint64_t> shape,
                                                         const ElementStorage& storage, std::uint64_t buffer_length);

}  // namespace velmir::core
