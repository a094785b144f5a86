#pragma once
// A proof that no two boxes overlap, found in O(n log n) whenever the boxes
// tile the box that bounds them, as the members of every valid partition do:
// the overlap search tries it first where its sweep has no bound on its cost.
//
// Counted modulo 2, a box is the sum of the orthants at its 2^k corners, so
// boxes whose corners of odd multiplicity are exactly the 2^k corners of
// their bounding box B cover every point of B an odd number of times and
// every point outside an even number of times. If their volumes also add up
// to that of B, no point can be covered more than once: they are disjoint.

#include <cstddef>
#include <span>
#include <vector>

#include "composite/box_intervals.hpp"

namespace velmir::core {

// Up to this many dimensions (2^4 corners a box) the proof is tried.
inline constexpr std::size_t kMaxTilingDims = 4;

// True when the boxes are shown to tile their bounding box in the dimensions
// `which`, with `dims` their intervals there as `place` makes them; then no two
// overlap in those dimensions. False proves nothing: a box empty in one of
// them, more than kMaxTilingDims of them, or a layout with a gap or overlap.
bool tile_their_bounds(const Boxes& boxes, std::span<const std::size_t> which, const std::vector<Intervals>& dims);

}  // namespace velmir::core
