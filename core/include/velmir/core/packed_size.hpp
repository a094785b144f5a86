#pragma once
// Bytes that a run of packed elements occupies: whole storage units, none shared.

#include <cstdint>
#include <optional>

#include "velmir/core/element_type.hpp"
#include "velmir/core/extension_type_descriptor.hpp"

namespace velmir::core {

// Bytes for `count` elements of a named type: count rounded up to whole storage units,
// times the unit size. Empty for an extension type (its width lives elsewhere) and for
// a byte count above 2^64 - 1. Constant time.
std::optional<std::uint64_t> packed_byte_size(ElementType type, std::uint64_t count);

// Bytes for `count` elements of a private type: below 8 bits, count rounded up to
// whole bytes of packing_factor elements; from 8 bits, count times the width in
// bytes rounded up (a 12-bit element takes 2). Empty above 2^64 - 1.
std::optional<std::uint64_t> extension_byte_size(const ExtensionTypeDescriptor& type, std::uint64_t count);

}  // namespace velmir::core
