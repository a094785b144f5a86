#pragma once
// Which boxes overlap some other box, in a time bounded for every input: the
// overlap search falls back on it where its sweep meets a layout that misleads
// its tree.

#include <cstddef>
#include <vector>

#include "composite/box_intervals.hpp"

namespace velmir::core {

// `dims` holds the intervals of the `count` boxes in each dimension that
// separates some of them (at least one). Cost: O(n log^2 n) for up to three
// such dimensions, one more factor of log n for each further one, with memory
// O(n log n) at most.
std::vector<bool> boxes_overlapping_another(std::size_t count, const std::vector<Intervals>& dims);

}  // namespace velmir::core
