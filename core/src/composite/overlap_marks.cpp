#include "composite/overlap_marks.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <utility>

namespace velmir::core {
namespace {

using Ids = std::vector<std::uint32_t>;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Sorts `items` by (key, item). Where both fit 32 bits, as one word each: a
// sort of plain integers, several times faster than through a comparison.
template <typename Item, typename KeyOf>
void sort_by(std::vector<Item>& items, KeyOf key_of) {
  constexpr std::uint64_t kWord = std::uint64_t{1} << 32;
  bool fits = true;
  for (const Item item : items) fits &= key_of(item) < kWord && item < kWord;
  if (!fits) {
    std::sort(items.begin(), items.end(), [&](Item x, Item y) {
      const Position kx = key_of(x), ky = key_of(y);
      return kx != ky ? kx < ky : x < y;
    });
    return;
  }
  std::vector<std::uint64_t> packed(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) packed[i] = (std::uint64_t{key_of(items[i])} << 32) | items[i];
  std::sort(packed.begin(), packed.end());
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<Item>(packed[i] & (kWord - 1));
}

// The largest value over a prefix of leaves, 0 where none is stored (every
// position is 1 or more).
class MaxTree {
 public:
  explicit MaxTree(std::size_t leaves) : size_(std::bit_ceil(std::max<std::size_t>(leaves, 1))), v_(2 * size_, 0) {}

  void set(std::size_t leaf, Position value) {
    std::size_t node = size_ + leaf;
    v_[node] = value;
    for (node /= 2; node >= 1; node /= 2) {
      const Position joined = std::max(v_[2 * node], v_[2 * node + 1]);
      if (v_[node] == joined) break;
      v_[node] = joined;
    }
  }

  // Over leaves [0, end).
  Position max_before(std::size_t end) const {
    Position best = 0;
    for (std::size_t l = size_, r = size_ + end; l < r; l /= 2, r /= 2) {
      if (l & 1) best = std::max(best, v_[l++]);
      if (r & 1) best = std::max(best, v_[--r]);
    }
    return best;
  }

  // The first leaf below `end` holding more than `floor`, or kNone. A node
  // wholly below `end` that holds more leads straight down to such a leaf, so
  // this costs O(log n).
  std::size_t first_above(std::size_t end, Position floor) const { return first_above(1, 0, size_, end, floor); }

 private:
  std::size_t first_above(std::size_t node, std::size_t from, std::size_t width, std::size_t end,
                          Position floor) const {
    if (from >= end || v_[node] <= floor) return kNone;
    if (width == 1) return from;
    const std::size_t half = width / 2;
    const std::size_t left = first_above(2 * node, from, half, end, floor);
    return left != kNone ? left : first_above(2 * node + 1, from + half, half, end, floor);
  }

  std::size_t size_;
  std::vector<Position> v_;
};

class Marker {
 public:
  Marker(std::size_t count, const std::vector<Intervals>& dims) : dims_(dims), marked_(count, false) {}

  std::vector<bool> run() && {
    Ids all(marked_.size());
    std::iota(all.begin(), all.end(), 0u);
    split(all, all, 0);
    return std::move(marked_);
  }

 private:
  struct Span {
    std::uint32_t box;
    std::uint32_t first;  // of the points inside its interval, by position
    std::uint32_t end;
  };

  // Every pair of an interval from `intervals` and a box of `points` whose
  // start lies inside it (the interval's own box coming first by (start,
  // box)) meets in `dim`; every pair meeting there is one such, one way round.
  // A segment tree over the points in order groups these pairs, each exactly
  // once: the intervals spanning a node with the points below it. A box's
  // interval spans at most two nodes a level, so the groups hold O(n log n)
  // entries in all.
  void split(const Ids& intervals, Ids points, std::size_t dim) {
    const Intervals& d = dims_[dim];
    const auto before = [&](std::uint32_t x, std::uint32_t y) { return d.lo[x] != d.lo[y] ? d.lo[x] < d.lo[y] : x < y; };
    sort_by(points, [&](std::uint32_t box) { return d.lo[box]; });
    std::vector<Position> starts(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) starts[i] = d.lo[points[i]];
    std::vector<Span> spans;
    for (const std::uint32_t box : intervals) {
      const auto first = std::partition_point(points.begin(), points.end(),
                                              [&](std::uint32_t p) { return p == box || before(p, box); }) -
                         points.begin();
      const auto end = std::lower_bound(starts.begin(), starts.end(), d.hi[box]) - starts.begin();
      if (first < end) spans.push_back({box, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)});
    }
    starts = {};
    descend(0, points.size(), std::move(spans), points, dim);
  }

  // `spans` meet the points [from, to) and span none of its ancestors.
  void descend(std::size_t from, std::size_t to, std::vector<Span> spans, const Ids& points, std::size_t dim) {
    Ids spanning;
    std::vector<Span> rest;
    for (const Span& s : spans) {
      if (s.first <= from && s.end >= to) spanning.push_back(s.box);
      else rest.push_back(s);
    }
    spans = {};
    if (!spanning.empty()) {
      const Ids inside(points.begin() + static_cast<std::ptrdiff_t>(from), points.begin() + static_cast<std::ptrdiff_t>(to));
      meet(spanning, inside, dim + 1);
    }
    if (rest.empty()) return;  // a single point is spanned by all that meet it
    const std::size_t mid = from + (to - from) / 2;
    std::vector<Span> left;
    std::vector<Span> right;
    for (const Span& s : rest) {
      if (s.first < mid) left.push_back(s);
      if (s.end > mid) right.push_back(s);
    }
    rest = {};
    if (!left.empty()) descend(from, mid, std::move(left), points, dim);
    if (!right.empty()) descend(mid, to, std::move(right), points, dim);
  }

  // Marks each of `reds` meeting one of `blues` in every dimension from `dim`
  // on, and each of `blues` meeting one of `reds`; the two share no box.
  void meet(const Ids& reds, const Ids& blues, std::size_t dim) {
    const auto is_marked = [&](std::uint32_t box) { return marked_[box]; };
    if (std::all_of(reds.begin(), reds.end(), is_marked) && std::all_of(blues.begin(), blues.end(), is_marked)) return;
    if (dim == dims_.size()) {
      // Nothing left to separate them: every pair meets, and neither side is empty.
      for (const std::uint32_t box : reds) marked_[box] = true;
      for (const std::uint32_t box : blues) marked_[box] = true;
      return;
    }
    if (dims_.size() - dim <= 2) return sweep(reds, blues, dim);
    split(reds, blues, dim);
    split(blues, reds, dim);
  }

  // Along `dim`, with the boxes entered and not yet left in trees over their
  // starts in the next dimension, one pair of trees per colour: all of them,
  // and those not yet marked. A box entering is marked when a tree of the
  // other colour holds one that meets it, and takes out of the other's
  // unmarked tree, marking them, all that meet it: each box is taken out at
  // most once, so the sweep costs O(m log m) for m boxes.
  void sweep(const Ids& reds, const Ids& blues, std::size_t dim) {
    const Intervals& along = dims_[dim];
    // With two dimensions left in all, the second is met by every pair.
    const Intervals* across = dim + 1 < dims_.size() ? &dims_[dim + 1] : nullptr;
    const auto lo = [&](std::uint32_t box) { return across != nullptr ? across->lo[box] : Position{1}; };
    const auto hi = [&](std::uint32_t box) { return across != nullptr ? across->hi[box] : Position{2}; };

    const std::size_t m = reds.size() + blues.size();
    Ids box_at_leaf(reds);
    box_at_leaf.insert(box_at_leaf.end(), blues.begin(), blues.end());
    std::vector<std::uint8_t> colour_at_leaf(m);
    std::vector<std::uint32_t> leaves(m);
    std::iota(leaves.begin(), leaves.end(), 0u);
    sort_by(leaves, [&](std::uint32_t x) { return lo(box_at_leaf[x]); });
    {
      Ids boxes(m);
      for (std::size_t leaf = 0; leaf < m; ++leaf) {
        boxes[leaf] = box_at_leaf[leaves[leaf]];
        colour_at_leaf[leaf] = leaves[leaf] < reds.size() ? 0 : 1;
      }
      box_at_leaf = std::move(boxes);
    }
    std::vector<Position> starts(m);
    for (std::size_t leaf = 0; leaf < m; ++leaf) starts[leaf] = lo(box_at_leaf[leaf]);

    // An event is 2 * leaf + 1 for the box entering, 2 * leaf for it leaving.
    std::vector<std::uint64_t> events(2 * m);
    std::iota(events.begin(), events.end(), std::uint64_t{0});
    // Boxes leaving go first: open intervals that only touch do not meet.
    sort_by(events, [&](std::uint64_t e) {
      const std::uint32_t box = box_at_leaf[e / 2];
      return (e % 2 == 1 ? along.lo[box] : along.hi[box]) * 2 + e % 2;
    });

    MaxTree all[2] = {MaxTree(m), MaxTree(m)};
    MaxTree unmarked[2] = {MaxTree(m), MaxTree(m)};
    for (const std::uint64_t event : events) {
      const std::size_t leaf = event / 2;
      const std::uint8_t colour = colour_at_leaf[leaf];
      if (event % 2 == 0) {
        all[colour].set(leaf, 0);
        unmarked[colour].set(leaf, 0);
        continue;
      }
      const std::uint32_t box = box_at_leaf[leaf];
      const std::size_t end = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), hi(box)) - starts.begin());
      MaxTree& others_unmarked = unmarked[1 - colour];
      for (std::size_t other; (other = others_unmarked.first_above(end, lo(box))) != kNone;) {
        marked_[box_at_leaf[other]] = true;
        others_unmarked.set(other, 0);
        marked_[box] = true;
      }
      if (!marked_[box] && all[1 - colour].max_before(end) > lo(box)) marked_[box] = true;
      all[colour].set(leaf, hi(box));
      if (!marked_[box]) unmarked[colour].set(leaf, hi(box));
    }
  }

  const std::vector<Intervals>& dims_;
  std::vector<bool> marked_;
};

}  // namespace

std::vector<bool> boxes_overlapping_another(std::size_t count, const std::vector<Intervals>& dims) {
  return Marker(count, dims).run();
}

}  // namespace velmir::core
