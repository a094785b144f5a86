/*
 * Ties an extension type's bit width to its packing factor and builds descriptors whose fields
 * agree with each other. The packing check is shared by create and decode_from, while the rules on
 * float and integer fields apply in create alone.
 */
#include "velmir/core/extension_type_descriptor.hpp"

namespace velmir::core {

// Elements per byte for widths that divide a byte evenly, so 2 bits give 4. Widths of 8 and above
// give 1, even 12; 0, 3, 5, 6 and 7 have no factor.
std::optional<std::uint8_t> ExtensionTypeDescriptor::packing_factor_for(std::uint32_t bit_width) {
  switch (bit_width) {
    case 1: return 8;
    case 2: return 4;
    case 4: return 2;
    default: break;
  }
  if (bit_width >= 8) return 1;
  return std::nullopt;
}

Result<void> ExtensionTypeDescriptor::check_packing(std::uint32_t bit_width, std::uint8_t packing_factor) {
  // An empty optional differs from every number, so a width of 3 is refused whatever factor comes
  // with it.
  if (packing_factor_for(bit_width) != packing_factor) {
    return std::unexpected(Error::extension_type_packing_invalid(bit_width, packing_factor));
  }
  return {};
}

Result<ExtensionTypeDescriptor> ExtensionTypeDescriptor::create(std::uint32_t bit_width, std::uint8_t packing_factor,
                                                                bool is_float, bool is_signed, std::uint8_t sign_bits,
                                                                std::uint8_t exponent_bits, std::uint8_t mantissa_bits,
                                                                std::uint32_t exponent_bias, bool has_nan,
                                                                bool has_inf) {
  VELMIR_CHECK(check_packing(bit_width, packing_factor));
  if (sign_bits > 1) return std::unexpected(Error::extension_type_field_invalid("sign_bits must be 0 or 1"));
  if (is_float && is_signed) {
    return std::unexpected(Error::extension_type_field_invalid(
        "is_signed must be false for float types; a float's sign is carried by sign_bits"));
  }
  // Integers carry their sign in is_signed, so the float-only fields must stay zero.
  if (!is_float && (sign_bits != 0 || exponent_bits != 0 || mantissa_bits != 0 || exponent_bias != 0)) {
    return std::unexpected(Error::extension_type_field_invalid(
        "sign_bits, exponent_bits, mantissa_bits and exponent_bias must be 0 for integer types"));
  }
  return ExtensionTypeDescriptor(bit_width, packing_factor, is_float, is_signed, sign_bits, exponent_bits,
                                 mantissa_bits, exponent_bias, has_nan, has_inf);
}

}  // namespace velmir::core
