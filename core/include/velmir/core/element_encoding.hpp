#pragma once
// The bytes of one element of the types tensors are built with (float16 to
// uint64, bool, complex64 and complex128), little-endian, complex as the real
// part followed by the imaginary part. Bool elements are bits, written by the
// fills (fill.hpp), never one element at a time.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "velmir/core/element_type.hpp"

namespace velmir::core {

struct ElementBytes {
  std::array<std::uint8_t, 16> storage{};
  std::uint8_t size = 0;

  std::span<const std::uint8_t> bytes() const { return {storage.data(), size}; }

  friend bool operator==(const ElementBytes& a, const ElementBytes& b) {
    return std::ranges::equal(a.bytes(), b.bytes());
  }
};

// One element from a double: binary16, bfloat16 and binary32 correctly rounded
// (float_rounding.hpp), float64 unchanged, integers by saturating_cast, complex
// types as (value, 0). Empty for bool and for every type outside that set.
// f64_to_bytes(type, 1.0) is the encoding of one.
std::optional<ElementBytes> f64_to_bytes(ElementType type, double value);

// One complex element, each part as f64_to_bytes encodes a float of the part's
// width. Empty unless the type is complex64 or complex128.
std::optional<ElementBytes> complex_to_bytes(ElementType type, double real, double imaginary);

// One integer element of an integer type, exactly. Empty when the value lies
// outside the type's range or the type is not an integer type.
std::optional<ElementBytes> signed_to_bytes(ElementType type, std::int64_t value);
std::optional<ElementBytes> unsigned_to_bytes(ElementType type, std::uint64_t value);

}  // namespace velmir::core
