#pragma once
// How to read a private element type (tags 0xF0-0xFE).

#include <cstdint>
#include <optional>

#include "velmir/core/byte_cursor.hpp"
#include "velmir/core/error.hpp"

namespace velmir::core {

class ExtensionTypeDescriptor {
 public:
  // Checks in order: packing matches the width, sign_bits 0 or 1, a float is not
  // signed, an integer has no sign, exponent, mantissa or bias.
  static Result<ExtensionTypeDescriptor> create(std::uint32_t bit_width, std::uint8_t packing_factor, bool is_float,
                                                bool is_signed, std::uint8_t sign_bits, std::uint8_t exponent_bits,
                                                std::uint8_t mantissa_bits, std::uint32_t exponent_bias,
                                                bool has_nan, bool has_inf);
  // The 20-byte section; applies the packing rule and the reserved-byte rules only.
  static Result<ExtensionTypeDescriptor> decode_from(ByteCursor& cursor);
  void encode_into(ByteWriter& out) const;

  // Elements per byte for a width: 8, 4, 2 for widths 1, 2, 4; 1 from 8 up;
  // none for 0, 3, 5, 6 and 7.
  static std::optional<std::uint8_t> packing_factor_for(std::uint32_t bit_width);
  // ExtensionTypePackingInvalid unless packing_factor is the width's.
  static Result<void> check_packing(std::uint32_t bit_width, std::uint8_t packing_factor);

  std::uint32_t bit_width() const { return bit_width_; }
  std::uint8_t packing_factor() const { return packing_factor_; }
  bool is_float() const { return is_float_; }
  bool is_signed() const { return is_signed_; }
  std::uint8_t sign_bits() const { return sign_bits_; }
  std::uint8_t exponent_bits() const { return exponent_bits_; }
  std::uint8_t mantissa_bits() const { return mantissa_bits_; }
  std::uint32_t exponent_bias() const { return exponent_bias_; }
  bool has_nan() const { return has_nan_; }
  bool has_inf() const { return has_inf_; }

  friend bool operator==(const ExtensionTypeDescriptor&, const ExtensionTypeDescriptor&) = default;

 private:
  ExtensionTypeDescriptor(std::uint32_t bit_width, std::uint8_t packing_factor, bool is_float, bool is_signed,
                          std::uint8_t sign_bits, std::uint8_t exponent_bits, std::uint8_t mantissa_bits,
                          std::uint32_t exponent_bias, bool has_nan, bool has_inf)
      : bit_width_(bit_width), packing_factor_(packing_factor), is_float_(is_float), is_signed_(is_signed),
        sign_bits_(sign_bits), exponent_bits_(exponent_bits), mantissa_bits_(mantissa_bits),
        exponent_bias_(exponent_bias), has_nan_(has_nan), has_inf_(has_inf) {}

  std::uint32_t bit_width_;
  std::uint8_t packing_factor_;
  bool is_float_;
  bool is_signed_;
  std::uint8_t sign_bits_;
  std::uint8_t exponent_bits_;
  std::uint8_t mantissa_bits_;
  std::uint32_t exponent_bias_;
  bool has_nan_;
  bool has_inf_;
};

}  // namespace velmir::core
