#pragma once
// Boxes as rows of offsets and extents, and one dimension of them recast as
// open intervals of small positions that meet exactly when the boxes overlap
// there: the form both overlap searches work on.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "saturating.hpp"

namespace velmir::core {

using Position = std::uint64_t;  // every position is 1 or more, up to 3 * count + 1

struct Boxes {
  std::size_t count;
  std::size_t rank;
  std::span<const std::uint64_t> offsets;
  std::span<const std::uint64_t> extents;

  std::uint64_t begin(std::size_t box, std::size_t dim) const { return offsets[box * rank + dim]; }
  std::uint64_t end(std::size_t box, std::size_t dim) const {
    return saturating_add(offsets[box * rank + dim], extents[box * rank + dim]);
  }
  // The rule itself, one pair at a time.
  bool overlap(std::size_t a, std::size_t b) const {
    for (std::size_t d = 0; d < rank; ++d)
      if (begin(a, d) >= end(b, d) || begin(b, d) >= end(a, d)) return false;
    return true;
  }
};

// One dimension of every box as an open interval (lo, hi), lo < hi: boxes a
// and b overlap there exactly when lo_a < hi_b and lo_b < hi_a.
struct Intervals {
  std::vector<Position> lo;
  std::vector<Position> hi;
};

// Linear time (a radix sort of the coordinates).
Intervals place(const Boxes& boxes, std::size_t dim);

// Every pair overlaps in `dim` when all boxes are non-empty there and share a
// point (checked on the coordinates, before any sorting).
bool all_meet(const Boxes& boxes, std::size_t dim);

// Open intervals meet pairwise exactly when they share a point.
bool all_meet(const Intervals& intervals);

}  // namespace velmir::core
