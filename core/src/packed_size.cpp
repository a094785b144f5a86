#include "velmir/core/packed_size.hpp"

namespace velmir::core {

std::optional<std::uint64_t> packed_byte_size(ElementType type, std::uint64_t count) {
  if (type.is_extension()) return std::nullopt;
  const std::uint64_t unit = type.unit_size();
  const std::uint64_t per_unit = unit * 8 / type.bit_width();
  // Rounding up without forming count + per_unit - 1, which could wrap.
  const std::uint64_t units = count / per_unit + (count % per_unit != 0 ? 1 : 0);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(units, unit, &bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> extension_byte_size(std::uint32_t bit_width, std::uint8_t packing_factor,
                                                 std::uint64_t count) {
  if (bit_width < 8) {
    if (packing_factor == 0) return std::nullopt;
    return count / packing_factor + (count % packing_factor != 0 ? 1 : 0);
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, std::uint64_t{bit_width / 8}, &bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> element_count(std::span<const std::uint64_t> shape) {
  for (const std::uint64_t dimension : shape) {
    if (dimension == 0) return 0;
  }
  std::uint64_t count = 1;
  for (const std::uint64_t dimension : shape) {
    if (__builtin_mul_overflow(count, dimension, &count)) return std::nullopt;
  }
  return count;
}

}  // namespace velmir::core
