#pragma once
// The first pair of overlapping boxes in the order a scan over all pairs (a, b),
// a < b, meets them, found without comparing every pair.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velmir::core {

struct BoxPair {
  std::size_t a;
  std::size_t b;
  friend bool operator==(const BoxPair&, const BoxPair&) = default;
};

// `offsets` and `extents` hold one row of `rank` entries for each of `count`
// boxes (fewer than 2^32). Box i spans
// [offset, offset + extent) in each dimension (the end saturating at 2^64 - 1),
// and two boxes overlap when every dimension has o_a < end_b and o_b < end_a:
// boxes of rank 0 always overlap, and a box empty in a dimension overlaps one
// that strictly contains its offset there.
//
// The answer is the smallest a overlapping any other box, with the smallest
// b > a overlapping it. Cost: a linear-time sort per dimension that separates
// some boxes, then a sweep with a tree over the active boxes, O(n log n) when
// at most two dimensions separate boxes; a found overlap takes O(log n) more
// sweeps to pin down the first pair. With three or more a look through the
// tree can be misled by bounds that admit a box no active box overlaps: regular
// grids stay near O(log n) a look, but crafted layouts reach O(n) a look,
// O(n^2) in all (boxes alternating below and above a gap in the third
// dimension while one after another box passes through that gap).
std::optional<BoxPair> first_overlapping_pair(std::size_t count, std::size_t rank,
                                              std::span<const std::uint64_t> offsets,
                                              std::span<const std::uint64_t> extents);

}  // namespace velmir::core
