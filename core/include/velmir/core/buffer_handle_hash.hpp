#pragma once
// The hash of one buffer-table entry, behind the Python hash() of buffer handles:
// SipHash-1-3 under a zero key over the entry's fields. Equal entries hash equal.

#include <cstdint>

#include "velmir/core/buffer_handle.hpp"

namespace velmir::core {

// Fed in this order: byte_size (8 bytes), alignment (4), the device kind's index
// (8; 9 for a private tag, then its byte), the sync mode (8), the memory class's
// index (8; 4 for a private class, then its byte). Integers little-endian.
std::uint64_t buffer_handle_hash(const BufferHandle& handle);

}  // namespace velmir::core
