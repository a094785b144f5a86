#include "composite/box_tiling.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "composite/exact_volume.hpp"
#include "composite/radix_sort.hpp"

namespace velmir::core {
namespace {

// A corner as `Words` 64-bit words, the most significant first: its position
// in each dimension packed in as many bits as that dimension needs, dimension
// 0 the most significant, so that fewer bits take fewer passes of the sort.
template <std::size_t Words>
using Corner = std::array<std::uint64_t, Words>;

template <std::size_t Words>
bool equal(const Corner<Words>& x, const Corner<Words>& y) {
  for (std::size_t w = 0; w < Words; ++w)
    if (x[w] != y[w]) return false;
  return true;
}

template <std::size_t Words>
bool corners_have_odd_parity_at_bounds_only(const Boxes& boxes, const std::vector<Intervals>& dims,
                                            std::span<const unsigned> shift) {
  const std::size_t k = dims.size();
  const std::size_t per_box = std::size_t{1} << k;
  const auto pack = [&](Corner<Words>& corner, std::size_t d, Position position) {
    const std::size_t bit = shift[d];  // from the least significant end
    corner[Words - 1 - bit / 64] |= position << (bit % 64);
    if constexpr (Words > 1)
      if (bit % 64 != 0 && (position >> (64 - bit % 64)) != 0) corner[Words - 2 - bit / 64] |= position >> (64 - bit % 64);
  };
  std::vector<Corner<Words>> corners(boxes.count * per_box, Corner<Words>{});
  for (std::size_t box = 0; box < boxes.count; ++box)
    for (std::size_t mask = 0; mask < per_box; ++mask)
      for (std::size_t d = 0; d < k; ++d)
        pack(corners[box * per_box + mask], d, (mask >> d) & 1 ? dims[d].hi[box] : dims[d].lo[box]);
  // Least significant word first: each pass is stable, so the result is in
  // the order of the whole corner.
  for (std::size_t w = Words; w-- > 0;) radix_sort(corners, [w](const Corner<Words>& c) { return c[w]; });

  std::vector<Position> low(k), high(k);
  for (std::size_t d = 0; d < k; ++d) {
    low[d] = *std::min_element(dims[d].lo.begin(), dims[d].lo.end());
    high[d] = *std::max_element(dims[d].hi.begin(), dims[d].hi.end());
  }
  std::vector<Corner<Words>> bounds(per_box, Corner<Words>{});
  for (std::size_t mask = 0; mask < per_box; ++mask)
    for (std::size_t d = 0; d < k; ++d) pack(bounds[mask], d, (mask >> d) & 1 ? high[d] : low[d]);
  std::sort(bounds.begin(), bounds.end());

  // The corners of odd multiplicity, in order, must be those of the bounds.
  std::size_t odd = 0;
  for (std::size_t i = 0; i < corners.size();) {
    std::size_t j = i + 1;
    while (j < corners.size() && equal(corners[j], corners[i])) ++j;
    if ((j - i) % 2 == 1) {
      if (odd == per_box || !equal(corners[i], bounds[odd])) return false;
      ++odd;
    }
    i = j;
  }
  return odd == per_box;
}

// Whether the volumes of the boxes, in the dimensions `which`, add up to that
// of their bounding box.
bool volumes_add_up(const Boxes& boxes, std::span<const std::size_t> which) {
  ExactVolume covered;
  std::vector<std::uint64_t> extent(which.size());
  for (std::size_t box = 0; box < boxes.count; ++box) {
    for (std::size_t i = 0; i < which.size(); ++i) extent[i] = boxes.end(box, which[i]) - boxes.begin(box, which[i]);
    covered.add(ExactVolume::of(extent));
  }
  for (std::size_t i = 0; i < which.size(); ++i) {
    std::uint64_t first = boxes.begin(0, which[i]);
    std::uint64_t last = boxes.end(0, which[i]);
    for (std::size_t box = 1; box < boxes.count; ++box) {
      first = std::min(first, boxes.begin(box, which[i]));
      last = std::max(last, boxes.end(box, which[i]));
    }
    extent[i] = last - first;
  }
  return covered == ExactVolume::of(extent);
}

}  // namespace

bool tile_their_bounds(const Boxes& boxes, std::span<const std::size_t> which, const std::vector<Intervals>& dims) {
  const std::size_t k = which.size();
  if (k == 0 || k > kMaxTilingDims || boxes.count == 0) return false;
  for (std::size_t box = 0; box < boxes.count; ++box)
    for (const std::size_t d : which)
      if (boxes.begin(box, d) == boxes.end(box, d)) return false;
  // The cheaper half first: a member grown or left out changes the volume.
  if (!volumes_add_up(boxes, which)) return false;

  // Dimension k - 1 in the lowest bits.
  std::vector<unsigned> shift(k);
  unsigned bits = 0;
  for (std::size_t d = k; d-- > 0;) {
    shift[d] = bits;
    bits += static_cast<unsigned>(std::bit_width(*std::max_element(dims[d].hi.begin(), dims[d].hi.end())));
  }
  return bits <= 64    ? corners_have_odd_parity_at_bounds_only<1>(boxes, dims, shift)
         : bits <= 128 ? corners_have_odd_parity_at_bounds_only<2>(boxes, dims, shift)
                       : false;
}

}  // namespace velmir::core
