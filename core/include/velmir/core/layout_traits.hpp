#pragma once
// What a layout kind says about its buffers: dense or not, virtual or not, and
// how many buffers a tensor of the layout carries.

#include <cstdint>
#include <optional>

#include "velmir/core/layout.hpp"
#include "velmir/core/layout_buffers.hpp"

namespace velmir::core {

// Row-major, column-major, strided, tiled, Morton and Hilbert: the one list of
// the layouts whose elements sit in one data buffer.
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

// The buffers a tensor of this layout carries as its buffer_count reports it: a
// composite head carries none; private and unknown layouts have no count.
inline std::optional<std::uint32_t> layout_buffer_count(const LayoutDescriptor& layout) {
  if (is_virtual_layout(layout.kind())) return 0;
  return layout_own_buffer_count(layout);
}

}  // namespace velmir::core
