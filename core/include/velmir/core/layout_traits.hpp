#pragma once
// What a layout kind says about its buffers: dense or not, virtual or not, and
// how many buffers a tensor of the layout carries.

#include <cstdint>
#include <optional>

#include "velmir/core/layout.hpp"

namespace velmir::core {

// Row-major, column-major, strided, tiled, Morton and Hilbert.
constexpr bool is_dense_layout(LayoutKind kind) {
  switch (kind) {
    case LayoutKind::RowMajor:
    case LayoutKind::ColMajor:
    case LayoutKind::Strided:
    case LayoutKind::Tiled:
    case LayoutKind::Morton:
    case LayoutKind::Hilbert:
      return true;
    default:
      return false;
  }
}

// Only a composite head owns no buffers of its own.
constexpr bool is_virtual_layout(LayoutKind kind) { return kind == LayoutKind::Composite; }

// The most buffers a descriptor's buffer table can list.
inline constexpr std::uint32_t kMaxBufferCount = 255;

// CSF: values plus a pointer and an index buffer per level, 2 x levels + 1, capped
// at kMaxBufferCount without wrapping however many levels there are.
constexpr std::uint32_t csf_buffer_count(std::size_t levels) {
  return levels >= (kMaxBufferCount - 1) / 2 ? kMaxBufferCount : static_cast<std::uint32_t>(2 * levels + 1);
}

// The buffers a tensor of this layout carries; none for private and unknown
// layouts, whose buffers only their owner knows.
std::optional<std::uint32_t> layout_buffer_count(const LayoutDescriptor& layout);

}  // namespace velmir::core
