#include "composite/overlap_marks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <utility>

#include "composite/radix_sort.hpp"

namespace velmir::core {
namespace {

using Ids = std::vector<std::uint32_t>;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Sorts `items` by (key, item). Where both fit 32 bits, as one word each: a
// sort of plain integers, several times faster than through a comparison, and
// for many items a radix sort, faster again.
template <typename Item, typename KeyOf>
void sort_by(std::vector<Item>& items, KeyOf key_of) {
  constexpr std::uint64_t kWord = std::uint64_t{1} << 32;
  constexpr std::size_t kRadixFrom = 2048;  // below it the radix sort's counting costs more than it saves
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
  if (packed.size() >= kRadixFrom) radix_sort(packed, [](std::uint64_t word) { return word; });
  else std::sort(packed.begin(), packed.end());
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<Item>(packed[i] & (kWord - 1));
}

// The boxes of one colour in a sweep, at leaves in order of their start across,
// each with two values: its end across while it is active (`all`), and the
// same while it is also unmarked (`unmarked`); 0 where none is held (every
// position is 1 or more). Queries look at a prefix of leaves. The lowest nodes
// stand for buckets of kBucket leaves and the two values of a node lie side by
// side: over millions of leaves, a tree per value and leaf spent its time on
// cache misses.
template <typename P>
class ColourTree {
 public:
  enum Value : std::size_t { All = 0, Unmarked = 1 };

  explicit ColourTree(std::size_t leaves)
      : leaf_(std::max<std::size_t>(leaves, 1), {0, 0}),
        size_(std::bit_ceil((leaf_.size() + kBucket - 1) / kBucket)),
        node_(2 * size_, {0, 0}) {}

  void set(std::size_t leaf, P all, P unmarked) {
    leaf_[leaf] = {all, unmarked};
    const std::size_t bucket = leaf / kBucket;
    Pair joined{0, 0};
    const std::size_t last = std::min(leaf_.size(), (bucket + 1) * kBucket);
    for (std::size_t l = bucket * kBucket; l < last; ++l) joined = join(joined, leaf_[l]);
    std::size_t node = size_ + bucket;
    node_[node] = joined;
    for (node /= 2; node >= 1; node /= 2) {
      joined = join(node_[2 * node], node_[2 * node + 1]);
      if (node_[node][All] == joined[All] && node_[node][Unmarked] == joined[Unmarked]) break;
      node_[node] = joined;
    }
  }
  void take_out_of_unmarked(std::size_t leaf) { set(leaf, leaf_[leaf][All], 0); }

  // The largest `all` over leaves [0, end).
  P max_before(std::size_t end) const {
    P best = 0;
    const std::size_t whole = end / kBucket;
    for (std::size_t l = size_, r = size_ + whole; l < r; l /= 2, r /= 2) {
      if (l & 1) best = std::max(best, node_[l++][All]);
      if (r & 1) best = std::max(best, node_[--r][All]);
    }
    for (std::size_t l = whole * kBucket; l < end; ++l) best = std::max(best, leaf_[l][All]);
    return best;
  }

  // The first leaf below `end` whose `unmarked` is above `floor`, or kNone. A
  // node wholly below `end` that holds more leads straight down to such a
  // leaf; only the bucket `end` cuts may be searched in vain, so this costs
  // O(log n + kBucket).
  std::size_t first_unmarked_above(std::size_t end, P floor) const { return first_above(1, 0, size_, end, floor); }

 private:
  static constexpr std::size_t kBucket = 16;
  using Pair = std::array<P, 2>;
  static Pair join(const Pair& x, const Pair& y) { return {std::max(x[0], y[0]), std::max(x[1], y[1])}; }

  std::size_t first_above(std::size_t node, std::size_t first_bucket, std::size_t width, std::size_t end,
                          P floor) const {
    if (first_bucket * kBucket >= end || node_[node][Unmarked] <= floor) return kNone;
    if (width == 1) {
      const std::size_t last = std::min(end, (first_bucket + 1) * kBucket);
      for (std::size_t l = first_bucket * kBucket; l < last; ++l)
        if (leaf_[l][Unmarked] > floor) return l;
      return kNone;
    }
    const std::size_t half = width / 2;
    const std::size_t left = first_above(2 * node, first_bucket, half, end, floor);
    return left != kNone ? left : first_above(2 * node + 1, first_bucket + half, half, end, floor);
  }

  std::vector<Pair> leaf_;
  std::size_t size_;  // buckets, rounded up to a power of two
  std::vector<Pair> node_;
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
    sort_by(points, [&](std::uint32_t box) { return d.lo[box]; });
    // The points' (start, box) in order, gathered once so that the searches
    // below read them in place rather than through the box numbers.
    std::vector<std::pair<Position, std::uint32_t>> keys(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) keys[i] = {d.lo[points[i]], points[i]};
    std::vector<Span> spans;
    for (const std::uint32_t box : intervals) {
      const auto first = std::upper_bound(keys.begin(), keys.end(), std::pair{d.lo[box], box}) - keys.begin();
      const auto end = std::lower_bound(keys.begin(), keys.end(), std::pair{d.hi[box], std::uint32_t{0}}) - keys.begin();
      if (first < end) spans.push_back({box, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)});
    }
    keys = {};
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
    if (std::min(reds.size(), blues.size()) <= kPairwiseUpTo)
      return reds.size() <= blues.size() ? meet_pairwise(reds, blues, dim) : meet_pairwise(blues, reds, dim);
    if (dims_.size() - dim <= 2) return sweep(reds, blues, dim);
    split(reds, blues, dim);
    split(blues, reds, dim);
  }

  // Each of `many` against every one of `few`, in the dimensions from `dim` on.
  // Most groups the trees above form have only a few boxes on one side, where
  // this costs less than the sorts of a sweep, however many the other side has.
  static constexpr std::size_t kPairwiseUpTo = 16;
  void meet_pairwise(const Ids& few, const Ids& many, std::size_t dim) {
    const std::size_t width = dims_.size() - dim;
    // Per box of `few`, per dimension: start, end.
    std::vector<Position> near(few.size() * 2 * width);
    for (std::size_t i = 0; i < few.size(); ++i)
      for (std::size_t d = 0; d < width; ++d) {
        near[(i * width + d) * 2] = dims_[dim + d].lo[few[i]];
        near[(i * width + d) * 2 + 1] = dims_[dim + d].hi[few[i]];
      }
    std::vector<std::uint8_t> few_marked(few.size(), 0);
    std::vector<Position> box_bounds(2 * width);
    for (const std::uint32_t box : many) {
      for (std::size_t d = 0; d < width; ++d) {
        box_bounds[2 * d] = dims_[dim + d].lo[box];
        box_bounds[2 * d + 1] = dims_[dim + d].hi[box];
      }
      bool met = false;
      for (std::size_t i = 0; i < few.size(); ++i) {
        const Position* other = &near[i * width * 2];
        bool meets = true;
        for (std::size_t d = 0; d < width && meets; ++d)
          meets = other[2 * d] < box_bounds[2 * d + 1] && box_bounds[2 * d] < other[2 * d + 1];
        if (meets) few_marked[i] = 1;
        met |= meets;
      }
      if (met) marked_[box] = true;
    }
    for (std::size_t i = 0; i < few.size(); ++i)
      if (few_marked[i] != 0) marked_[few[i]] = true;
  }

  // Along `dim`, with the boxes entered and not yet left in a tree per colour
  // over their starts in the next dimension, which tells apart those not yet
  // marked. A box entering is marked when the other colour's tree holds one
  // that meets it, and takes out of that tree's unmarked ones, marking them,
  // all that meet it: each box is taken out at most once, so the sweep costs
  // O(m log m) for m boxes.
  void sweep(const Ids& reds, const Ids& blues, std::size_t dim) {
    // Positions run up to 3 * count + 1.
    if (3 * marked_.size() + 2 < (std::uint64_t{1} << 32)) sweep_as<std::uint32_t>(reds, blues, dim);
    else sweep_as<Position>(reds, blues, dim);
  }

  template <typename P>
  void sweep_as(const Ids& reds, const Ids& blues, std::size_t dim) {
    const Intervals& along = dims_[dim];
    // With two dimensions left in all, the second is met by every pair.
    const Intervals* across = dim + 1 < dims_.size() ? &dims_[dim + 1] : nullptr;

    // Each box's coordinates gathered once, its leaf's row in order of its
    // start across: the loops below then read rows in place, where looking
    // each up by box number missed the cache at every step.
    struct Row {
      P along_lo;
      P along_hi;
      P lo;  // across
      P hi;
      std::uint32_t box;
      std::uint8_t colour;
      bool marked;
    };
    const std::size_t m = reds.size() + blues.size();
    std::vector<Row> gathered(m);
    for (std::size_t i = 0; i < m; ++i) {
      const bool red = i < reds.size();
      const std::uint32_t box = red ? reds[i] : blues[i - reds.size()];
      gathered[i] = {static_cast<P>(along.lo[box]), static_cast<P>(along.hi[box]),
                     static_cast<P>(across != nullptr ? across->lo[box] : 1),
                     static_cast<P>(across != nullptr ? across->hi[box] : 2), box,
                     static_cast<std::uint8_t>(red ? 0 : 1), static_cast<bool>(marked_[box])};
    }
    std::vector<std::uint32_t> order(m);
    std::iota(order.begin(), order.end(), 0u);
    sort_by(order, [&](std::uint32_t i) { return gathered[i].lo; });
    std::vector<Row> rows(m);
    std::vector<P> starts(m);
    for (std::size_t leaf = 0; leaf < m; ++leaf) {
      rows[leaf] = gathered[order[leaf]];
      starts[leaf] = rows[leaf].lo;
    }
    gathered = {};
    order = {};

    // An event is 2 * leaf + 1 for the box entering, 2 * leaf for it leaving.
    std::vector<std::uint64_t> events(2 * m);
    std::iota(events.begin(), events.end(), std::uint64_t{0});
    // Boxes leaving go first: open intervals that only touch do not meet.
    sort_by(events, [&](std::uint64_t e) {
      const Row& row = rows[e / 2];
      return Position{e % 2 == 1 ? row.along_lo : row.along_hi} * 2 + e % 2;
    });

    ColourTree<P> trees[2] = {ColourTree<P>(m), ColourTree<P>(m)};
    for (const std::uint64_t event : events) {
      const std::size_t leaf = event / 2;
      Row& row = rows[leaf];
      if (event % 2 == 0) {
        trees[row.colour].set(leaf, 0, 0);
        continue;
      }
      const std::size_t end = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), row.hi) - starts.begin());
      ColourTree<P>& others = trees[1 - row.colour];
      for (std::size_t other; (other = others.first_unmarked_above(end, row.lo)) != kNone;) {
        rows[other].marked = true;
        others.take_out_of_unmarked(other);
        row.marked = true;
      }
      if (!row.marked && others.max_before(end) > row.lo) row.marked = true;
      trees[row.colour].set(leaf, row.hi, row.marked ? 0 : row.hi);
    }
    for (const Row& row : rows)
      if (row.marked) marked_[row.box] = true;
  }

  const std::vector<Intervals>& dims_;
  std::vector<bool> marked_;
};

}  // namespace

std::vector<bool> boxes_overlapping_another(std::size_t count, const std::vector<Intervals>& dims) {
  return Marker(count, dims).run();
}

}  // namespace velmir::core
