/*
 * Turns element counts into bytes through storage units, each a number of bytes holding a number
 * of elements, so packed sub-byte types and whole-byte types share one formula.
 */
#include "velmir/core/element_storage.hpp"

namespace velmir::core {

std::optional<std::uint64_t> ElementStorage::bytes_for(std::uint64_t count) const {
  const WideSize bytes = wide_bytes_for(count);
  if (bytes > WideSize{UINT64_MAX}) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

// A partly filled unit counts in full: 5 elements at 2 per unit take 3 units.
WideSize ElementStorage::wide_bytes_for(WideSize count) const {
  // Up to 2^64 units of below 2^32 bytes: the product stays below 2^128.
  const WideSize units = count / unit_elements + (count % unit_elements != 0 ? 1 : 0);
  return units * unit_bytes;
}

std::optional<ElementStorage> named_storage(ElementType type) {
  if (type.is_extension()) return std::nullopt;
  const std::uint64_t unit = type.unit_size();
  // A 4-bit type in a 1-byte unit gives 8 / 4 = 2 elements per unit.
  return ElementStorage{unit, unit * 8 / type.bit_width()};
}

ElementStorage extension_storage(const ExtensionTypeDescriptor& extension_type) {
  const std::uint32_t bits = extension_type.bit_width();
  // Sub-byte widths always come with their packing factor (the section's own rule).
  if (bits < 8) return ElementStorage{1, extension_type.packing_factor()};
  // Rounds up to whole bytes: 12 bits take 19 / 8 = 2. Widening first keeps the + 7 from wrapping.
  return ElementStorage{(std::uint64_t{bits} + 7) / 8, 1};
}

std::optional<ElementStorage> element_storage(ElementType type,
                                              const std::optional<ExtensionTypeDescriptor>& extension_type) {
  if (!type.is_extension()) return named_storage(type);
  if (!extension_type) return std::nullopt;
  return extension_storage(*extension_type);
}

}  // namespace velmir::core
