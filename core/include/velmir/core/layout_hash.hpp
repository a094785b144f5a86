#pragma once
// The hash of a layout: SipHash-1-3 under a zero key over the variant index and
// the variant's fields, integers little-endian, sequences preceded by their
// count and optional values by a presence word. Equal layouts hash equal.

#include <cstdint>

#include "velmir/core/layout.hpp"

namespace velmir::core {

// Walks a tiled chain level by level, without recursion. Costs one pass over the
// fields; allocates nothing.
std::uint64_t layout_hash(const LayoutDescriptor& layout);

}  // namespace velmir::core
