/*
 * Multiplies a shape's dimensions into an element count, 1 for rank 0, or nullopt on a dynamic
 * dimension or overflow.
 */
#include "velmir/core/shape_size.hpp"

#include "velmir/core/shape.hpp"

namespace velmir::core {

std::optional<std::uint64_t> shape_size(std::span<const std::uint64_t> shape) {
  std::uint64_t product = 1;
  for (const std::uint64_t dimension : shape) {
    if (is_dynamic(dimension) || __builtin_mul_overflow(product, dimension, &product)) return std::nullopt;
  }
  return product;
}

}  // namespace velmir::core
