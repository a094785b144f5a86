#pragma once
// What every construction function ends with: data in one owned buffer, described
// as a dense row-major tensor with a single buffer-table entry.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "binding/ref.hpp"
#include "model/device/device.hpp"
#include "model/store/owned_bytes.hpp"
#include "velmir/core/element_type.hpp"

namespace velmir::py {

// Elements and data bytes of a new tensor. DYNAMIC dimensions make no elements.
struct DataSize {
  std::uint64_t count;
  std::size_t length;
};

// MemoryError, before anything is allocated, when the element count or the data
// length does not fit in 64 bits or exceeds the largest owned buffer.
DataSize data_size(core::ElementType type, std::span<const std::uint64_t> shape);
DataSize data_size_of_count(core::ElementType type, std::uint64_t count);

// The data buffer, zeroed or for the caller to fill; MemoryError when it cannot be had.
OwnedBytes allocate_zeroed_data(std::size_t length);
OwnedBytes allocate_data(std::size_t length);

// The Tensor: version 1.0, the element type, `shape`, byte offset 0, row-major,
// one buffer-table entry (alignment 64, or 1 when empty; `device`'s kind and memory
// class; producer-synced), new Dtype and Device objects (device id 0), and `data`
// as the owned store of buffer 0, taken over without a copy.
Ref make_owned_tensor(OwnedBytes data, core::ElementType type, std::vector<std::uint64_t> shape,
                      const DeviceSelection& device);

}  // namespace velmir::py
