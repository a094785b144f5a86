/*
 * Turns one numeric value into the little-endian bytes of an element type. Floating-point input is
 * rounded or clamped to the target, whereas integer input must fit exactly or yields nullopt. Both
 * paths end in little_endian, which writes bytes by shifting and so does not depend on the host's
 * byte order. Types without a whole-byte encoding here, such as Bool and Int4, give nullopt.
 */
#include "velmir/core/element_encoding.hpp"

#include <bit>
#include <algorithm>
#include <utility>

#include "velmir/core/float_rounding.hpp"
#include "velmir/core/saturating_cast.hpp"

namespace velmir::core {
namespace {

using Kind = ElementType::Kind;

ElementBytes little_endian(std::uint64_t value, std::uint8_t width) {
  ElementBytes out;
  out.size = width;
  // Width must not exceed 8, because a shift by 64 is undefined. Wider elements are joined from
  // two parts. For example, 0x0102 with width 2 becomes 02 01.
  for (std::uint8_t i = 0; i < width; ++i) out.storage[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

template <class Int>
ElementBytes integer_bytes(Int value) {
  // Negative values are sign-extended to 64 bits, but only the low sizeof(Int) bytes are written:
  // an int8_t of -1 gives the single byte FF.
  return little_endian(static_cast<std::uint64_t>(value), sizeof(Int));
}

ElementBytes complex_bytes(std::uint64_t real_bits, std::uint64_t imaginary_bits, std::uint8_t part_width) {
  ElementBytes out = little_endian(real_bits, part_width);
  const ElementBytes imaginary = little_endian(imaginary_bits, part_width);
  // The imaginary part follows the real one directly, so Complex64 has its parts at bytes 0 and 4,
  // and Complex128 at 0 and 8.
  std::copy_n(imaginary.storage.begin(), part_width, out.storage.begin() + part_width);
  out.size = static_cast<std::uint8_t>(2 * part_width);
  return out;
}

template <class Int, class Value>
std::optional<ElementBytes> exact_integer(Value value) {
  // in_range compares by mathematical value even across signedness, so -1 is refused for Uint64
  // and 200 for Int8, where a cast would wrap.
  if (!std::in_range<Int>(value)) return std::nullopt;
  return integer_bytes(static_cast<Int>(value));
}

template <class Value>
std::optional<ElementBytes> integer_to_bytes(ElementType type, Value value) {
  switch (type.kind()) {
    case Kind::Int8: return exact_integer<std::int8_t>(value);
    case Kind::Uint8: return exact_integer<std::uint8_t>(value);
    case Kind::Int16: return exact_integer<std::int16_t>(value);
    case Kind::Uint16: return exact_integer<std::uint16_t>(value);
    case Kind::Int32: return exact_integer<std::int32_t>(value);
    case Kind::Uint32: return exact_integer<std::uint32_t>(value);
    case Kind::Int64: return exact_integer<std::int64_t>(value);
    case Kind::Uint64: return exact_integer<std::uint64_t>(value);
    // Floating-point and complex targets end here too, even when the integer would be exactly
    // representable.
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<ElementBytes> f64_to_bytes(ElementType type, double value) {
  switch (type.kind()) {
    case Kind::Float16: return integer_bytes(binary16_bits(value));
    case Kind::BFloat16: return integer_bytes(bfloat16_bits(value));
    case Kind::Float32: return integer_bytes(binary32_bits(value));
    case Kind::Float64: return integer_bytes(std::bit_cast<std::uint64_t>(value));
    // Integer targets clamp: 300 becomes 255 for Uint8, while unsigned_to_bytes would return
    // nullopt for the same number.
    case Kind::Int8: return integer_bytes(saturating_cast<std::int8_t>(value));
    case Kind::Uint8: return integer_bytes(saturating_cast<std::uint8_t>(value));
    case Kind::Int16: return integer_bytes(saturating_cast<std::int16_t>(value));
    case Kind::Uint16: return integer_bytes(saturating_cast<std::uint16_t>(value));
    case Kind::Int32: return integer_bytes(saturating_cast<std::int32_t>(value));
    case Kind::Uint32: return integer_bytes(saturating_cast<std::uint32_t>(value));
    case Kind::Int64: return integer_bytes(saturating_cast<std::int64_t>(value));
    case Kind::Uint64: return integer_bytes(saturating_cast<std::uint64_t>(value));
    case Kind::Complex64:
    // A real number is stored as a complex one with a positive zero imaginary part.
    case Kind::Complex128: return complex_to_bytes(type, value, 0.0);
    default: return std::nullopt;
  }
}

std::optional<ElementBytes> complex_to_bytes(ElementType type, double real, double imaginary) {
  switch (type.kind()) {
    case Kind::Complex64: return complex_bytes(binary32_bits(real), binary32_bits(imaginary), 4);
    case Kind::Complex128:
      return complex_bytes(std::bit_cast<std::uint64_t>(real), std::bit_cast<std::uint64_t>(imaginary), 8);
    // Real types are refused even if the imaginary part is zero.
    default: return std::nullopt;
  }
}

std::optional<ElementBytes> signed_to_bytes(ElementType type, std::int64_t value) {
  return integer_to_bytes(type, value);
}

std::optional<ElementBytes> unsigned_to_bytes(ElementType type, std::uint64_t value) {
  return integer_to_bytes(type, value);
}

}  // namespace velmir::core
