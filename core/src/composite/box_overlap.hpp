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
// b > a overlapping it.
//
// With three or more separating dimensions, the search first tries to prove
// that the boxes tile their bounding box (box_tiling.hpp), which every valid
// partition does: O(n log n), and no overlap when it holds. Otherwise it
// sweeps along one dimension with a tree over the boxes active in it (a
// linear-time sort per separating dimension first), marking every box that
// overlaps another; the first marked box is a, and one scan finds b. With at
// most two separating dimensions each look through the tree costs O(log n),
// O(n log n) in all. With three or more, bounds kept per dimension can admit
// a box that no active box overlaps: regular grids stay near O(log n) a look,
// but crafted layouts reach O(n) a look (walls alternating below and above a
// gap in a third dimension, with boxes passing one after another through that
// gap). The sweep therefore tries up to three orders of the dimensions (which
// one it runs along, which one orders its tree), each of which sweeps some
// such layout in O(n log n), and each may visit at most
// `sweep_visits_per_box_and_level` * n * log2 n tree nodes and leaves (a
// shuffled grid of three dimensions takes 1.3); past that the search turns to
// marking by segment trees over the dimensions (see overlap_marks.hpp),
// O(n log^2 n) with three separating dimensions and one more log n for each
// further one.
// 0 turns to that marking at once, without the proof or the sweep.
// Worst case in all: O(n log n) for a valid partition of non-empty boxes in up
// to four separating dimensions, else O(n log^2 n) for rank 3 or less and
// O(n log^(d-1) n) for d separating dimensions above 3.
std::optional<BoxPair> first_overlapping_pair(std::size_t count, std::size_t rank,
                                              std::span<const std::uint64_t> offsets,
                                              std::span<const std::uint64_t> extents,
                                              std::size_t sweep_visits_per_box_and_level = 2);

}  // namespace velmir::core
