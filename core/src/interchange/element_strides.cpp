/*
 * Expresses a layout as per-dimension strides counted in elements, with an empty vector for
 * row-major order and nullopt where it has no strides to give.
 */
#include "velmir/core/element_strides.hpp"

namespace velmir::core {

std::optional<std::vector<std::int64_t>> element_strides(const LayoutDescriptor& layout,
                                                         std::span<const std::uint64_t> shape) {
  switch (layout.kind()) {
    case LayoutKind::RowMajor:
      return std::vector<std::int64_t>{};
    case LayoutKind::ColMajor: {
      std::vector<std::int64_t> strides(shape.size());
      std::uint64_t step = 1;
      // Each stride is the product of the dimensions before it: shape {2, 3, 4} gives {1, 2, 6}.
      for (std::size_t k = 0; k < shape.size(); ++k) {
        strides[k] = static_cast<std::int64_t>(step);
        step *= shape[k];
      }
      return strides;
    }
    case LayoutKind::Strided:
      return layout.get_if<StridedLayout>()->strides;
    case LayoutKind::Tiled:
    case LayoutKind::Morton:
    case LayoutKind::Hilbert:
      // A rank-0 tensor has no axes to order, so it passes with empty strides.
      if (shape.empty()) return std::vector<std::int64_t>{};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace velmir::core
