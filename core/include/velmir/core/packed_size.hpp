#pragma once
// Bytes that a run of packed elements occupies: whole storage units, none shared.

#include <cstdint>
#include <optional>
#include <span>

#include "velmir/core/element_type.hpp"

namespace velmir::core {

// Bytes for `count` elements of a named type: count rounded up to whole storage units,
// times the unit size. Empty for an extension type (its width lives elsewhere) and for
// a byte count above 2^64 - 1. Constant time.
std::optional<std::uint64_t> packed_byte_size(ElementType type, std::uint64_t count);

// Bytes for `count` elements of an extension type as its section describes it:
// ceil(count / packing_factor) below 8 bits, else count times whole bytes per element
// (a 12-bit type counts 1 byte). Empty for a product above 2^64 - 1 or a packing
// factor of 0 below 8 bits.
std::optional<std::uint64_t> extension_byte_size(std::uint32_t bit_width, std::uint8_t packing_factor,
                                                 std::uint64_t count);

// Elements of a shape whose dimensions are all known: their product, 1 for rank 0,
// 0 when any dimension is 0 whatever the others. Empty for a product above
// 2^64 - 1. DYNAMIC counts as an ordinary value: callers skip dynamic shapes.
std::optional<std::uint64_t> element_count(std::span<const std::uint64_t> shape);

}  // namespace velmir::core
