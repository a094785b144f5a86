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

}  // namespace velmir::core
