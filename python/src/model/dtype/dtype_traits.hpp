#pragma once
// What the Python layer says about an element type beyond the core's tag and widths:
// its canonical lower-case name, alignment, classification flags and tier.

#include <cstdint>
#include <string>
#include <string_view>

#include "velmir/core/element_type.hpp"

namespace velmir::py {

struct DtypeTraits {
  std::string_view name;  // "float32"; "extension" for a private type
  std::uint8_t element_alignment;
  bool is_float;
  bool is_signed;
  bool is_integer;
};

const DtypeTraits& dtype_traits(core::ElementType type);

inline std::string_view element_type_name(core::ElementType type) { return dtype_traits(type).name; }

// Fewer than 8 bits per element; never an extension type.
inline bool is_sub_byte(core::ElementType type) { return !type.is_extension() && type.bit_width() < 8; }

// 1 for the types below wire tag 0x40 (the array-API set), 2 for every other.
inline int dtype_tier(core::ElementType type) { return type.tag() < 0x40 ? 1 : 2; }

// The expression that reaches the shared object: "velmir.float32",
// "velmir.dtype.int4", "velmir.Dtype.from_tag(0xF2)".
std::string dtype_expr(core::ElementType type);

}  // namespace velmir::py
