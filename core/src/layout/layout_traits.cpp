/*
 * Maps a layout to its number of buffers: fixed for most kinds, computed from the number of modes
 * for CSF, zero for a composite, and no value for private and unknown layouts.
 */
#include "velmir/core/layout_traits.hpp"

namespace velmir::core {

std::optional<std::uint32_t> layout_buffer_count(const LayoutDescriptor& layout) {
  switch (layout.kind()) {
    case LayoutKind::Coo:
      return 2;
    case LayoutKind::Csr:
    case LayoutKind::Csc:
    case LayoutKind::BlockPaged:
      return 3;
    case LayoutKind::Csf:
      return csf_buffer_count(layout.get_if<CsfLayout>()->mode_order.size());
    case LayoutKind::Composite:
      return 0;
    case LayoutKind::PrivateExtension:
    case LayoutKind::Unknown:
      return std::nullopt;
    default:
      return 1;
  }
}

}  // namespace velmir::core
