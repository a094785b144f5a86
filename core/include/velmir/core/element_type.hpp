#pragma once
// The element type of a tensor: 26 named types plus the private extension tags.

#include <cstdint>
#include <string>
#include <string_view>

#include "velmir/core/error.hpp"

namespace velmir::core {

class ElementType {
 public:
  // Declaration order is the type's index.
  enum class Kind : std::uint8_t {
    Float16, BFloat16, Float32, Float64,
    Int8, Uint8, Int16, Uint16, Int32, Uint32, Int64, Uint64,
    Bool,
    Float8E4M3, Float8E5M2, Float8E8M0, Float4E2M1, Float6E2M3, Float6E3M2, Float128,
    Int4, Uint4, Int2, Uint2,
    Complex64, Complex128,
    Extension,
  };
  static constexpr std::size_t kNamedCount = 26;

  static Result<ElementType> from_tag(std::uint8_t tag);
  // A named type; `kind` must not be Extension.
  static constexpr ElementType named(Kind kind) { return ElementType(kind, 0); }
  // An extension type; the caller guarantees tag is in 0xF0-0xFE.
  static constexpr ElementType extension(std::uint8_t tag) { return ElementType(Kind::Extension, tag); }

  Kind kind() const { return kind_; }
  std::uint8_t index() const { return static_cast<std::uint8_t>(kind_); }
  bool is_extension() const { return kind_ == Kind::Extension; }
  std::uint8_t tag() const;
  std::uint32_t bit_width() const;
  std::uint64_t unit_size() const;
  // "Float32", or "Extension(242)".
  std::string name() const;

  friend bool operator==(const ElementType&, const ElementType&) = default;

 private:
  constexpr ElementType(Kind kind, std::uint8_t extension_tag) : kind_(kind), extension_tag_(extension_tag) {}
  Kind kind_;
  std::uint8_t extension_tag_;  // meaningful for Extension only; 0 otherwise
};

// Bytes of one storage unit (0 for an extension type).
std::uint64_t buffer_size_bytes(ElementType type);

}  // namespace velmir::core
