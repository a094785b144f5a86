/*
 * Turns element counts into byte sizes for types narrower or wider than a byte, rounding partial
 * storage up and returning nullopt when the product exceeds 64 bits.
 */
#include "velmir/core/packed_size.hpp"

namespace velmir::core {

std::optional<std::uint64_t> packed_byte_size(ElementType type, std::uint64_t count) {
  if (type.is_extension()) return std::nullopt;
  const std::uint64_t unit = type.unit_size();
  // With a one-byte unit and 4-bit elements this is 2, so 5 elements take 3 units, 3 bytes.
  const std::uint64_t per_unit = unit * 8 / type.bit_width();
  // Rounding up without forming count + per_unit - 1, which could wrap.
  const std::uint64_t units = count / per_unit + (count % per_unit != 0 ? 1 : 0);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(units, unit, &bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> extension_byte_size(const ExtensionTypeDescriptor& type, std::uint64_t count) {
  if (type.bit_width() < 8) {
    const std::uint64_t per_byte = type.packing_factor();
    return count / per_byte + (count % per_byte != 0 ? 1 : 0);
  }
  // Wider elements are padded to whole bytes one by one: 12 bits take 2 bytes each, so 3 elements
  // take 6.
  const std::uint64_t element_bytes = type.bit_width() / 8 + (type.bit_width() % 8 != 0 ? 1 : 0);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, element_bytes, &bytes)) return std::nullopt;
  return bytes;
}

}  // namespace velmir::core
