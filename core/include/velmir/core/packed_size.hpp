#pragma once
// Bytes that a run of packed elements occupies: whole storage units, none shared.

#include <cstdint>
#include <optional>

#include "velmir/core/element_type.hpp"

namespace velmir::core {

// Bytes for `count` elements of a named type: count rounded up to whole storage units,
// times the unit size. Empty for an extension type (its width lives elsewhere) and for
// a byte count above 2^64 - 1. Constant time.
std::optional<std::uint64_t> packed_byte_size(ElementType type, std::uint64_t count);

}  // namespace velmir::core
