#pragma once
// How deep composites nest: the one limit that writers, readers and the object
// model share.

#include <cstddef>

namespace velmir::core {

// Composite heads at this depth or deeper (the top level being 0) are refused,
// so a tree holds at most this many levels of heads and every walk over it may
// recurse.
inline constexpr std::size_t kMaxCompositeDepth = 64;

}  // namespace velmir::core
