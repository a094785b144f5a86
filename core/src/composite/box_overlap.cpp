#include "composite/box_overlap.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "composite/box_intervals.hpp"
#include "composite/box_tiling.hpp"
#include "composite/overlap_marks.hpp"
#include "composite/radix_sort.hpp"

namespace velmir::core {
namespace {

template <typename P, std::size_t Fields>
class Sweep {
 public:
  Sweep(std::size_t count, const std::vector<Intervals>& dims) : count_(count) {
    const std::size_t index_dim = dims.size() > 1 ? 1 : 0;
    const std::size_t further = dims.size() > 2 ? dims.size() - 2 : 0;
    fields_ = 1 + 2 * further;

    // Leaves by (start in the index dimension, start in the next, box), sorted
    // as packed keys: every position is below 2^32 unless there are more than
    // a billion boxes, which then sort by the first start alone.
    const Intervals& index = dims[index_dim];
    const Intervals* next = further > 0 ? &dims[2] : nullptr;
    const bool packed = next != nullptr && 3 * count_ + 2 < (std::uint64_t{1} << 32);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(count_);
    for (std::size_t i = 0; i < count_; ++i)
      keys[i] = {packed ? (index.lo[i] << 32) | next->lo[i] : index.lo[i], static_cast<std::uint32_t>(i)};
    radix_sort(keys, [](const auto& key) { return key.first; });
    box_at_leaf_.resize(count_);
    leaf_start_.resize(count_);
    leaf_bounds_.resize(count_ * fields());
    for (std::size_t leaf = 0; leaf < count_; ++leaf) {
      const std::uint32_t box = keys[leaf].second;
      box_at_leaf_[leaf] = box;
      leaf_start_[leaf] = static_cast<P>(index.lo[box]);
      P* b = &leaf_bounds_[leaf * fields()];
      b[0] = static_cast<P>(index.hi[box]);
      for (std::size_t d = 2; d < dims.size(); ++d) {
        b[2 * (d - 2) + 1] = static_cast<P>(dims[d].lo[box]);
        b[2 * (d - 2) + 2] = static_cast<P>(dims[d].hi[box]);
      }
    }

    // Per leaf, the leaves that start before its box ends in the index
    // dimension, [0, before): a merge of the ends in order with the starts,
    // where a search per box missed the cache at every step.
    {
      std::vector<std::pair<P, std::uint32_t>> ends(count_);
      for (std::size_t leaf = 0; leaf < count_; ++leaf)
        ends[leaf] = {leaf_bounds_[leaf * fields()], static_cast<std::uint32_t>(leaf)};
      radix_sort(ends, [](const auto& end) { return std::uint64_t{end.first}; });
      before_.resize(count_);
      std::size_t starting = 0;
      for (const auto& [end, leaf] : ends) {
        while (starting < count_ && leaf_start_[starting] < end) ++starting;
        before_[leaf] = static_cast<std::uint32_t>(starting);
      }
    }

    const Intervals& sweep = dims[0];
    events_.reserve(2 * count_);
    for (std::size_t leaf = 0; leaf < count_; ++leaf) {
      const std::uint32_t box = box_at_leaf_[leaf];
      events_.push_back({static_cast<P>(sweep.lo[box]), static_cast<std::uint32_t>(leaf), true});
      events_.push_back({static_cast<P>(sweep.hi[box]), static_cast<std::uint32_t>(leaf), false});
    }
    // At one position the boxes leaving go first: open intervals that only
    // touch do not meet. Then in leaf order (as laid out), so that neighbouring
    // updates walk the same tree paths while they are still in cache.
    radix_sort(events_, [](const Event& e) { return (std::uint64_t{e.at} << 1) | (e.enters ? 1 : 0); });
    buckets_ = (count_ + kBucket - 1) / kBucket;
    leaves_ = std::bit_ceil(buckets_);
    bounds_.resize(2 * leaves_ * kSets * fields());
    for (std::size_t node = 0; node < 2 * leaves_; ++node)
      for (std::size_t set = 0; set < kSets; ++set) clear_bounds(bounds(node, set));
    active_.resize(buckets_ * kSets);
  }

  // Every box overlapping another, or nullopt once the looks have visited
  // more than `budget` nodes and leaves.
  std::optional<std::vector<bool>> mark(std::size_t budget) {
    std::vector<bool> marked(count_, false);
    std::size_t visits = 0;
    for (const Event& event : events_) {
      if (!event.enters) {
        set_leaf(event.leaf, false, false);
        continue;
      }
      const std::size_t leaf = event.leaf;
      const std::size_t before = before_[leaf];
      // Most boxes meet none: one look settles them.
      const bool met = find_active(leaf, before, kAll, visits).has_value();
      if (met) {
        for (std::optional<std::size_t> other; (other = find_active(leaf, before, kUnmarked, visits));) {
          marked[box_at_leaf_[*other]] = true;
          set_leaf(*other, true, false);
        }
      }
      if (visits > budget) return std::nullopt;
      if (met) marked[box_at_leaf_[leaf]] = true;
      set_leaf(leaf, true, !met);
    }
    return marked;
  }

 private:
  static constexpr P kBelowAll = 0;  // every position is 1 or more
  static constexpr P kAboveAll = std::numeric_limits<P>::max();
  struct Event {
    P at;
    std::uint32_t leaf;
    bool enters;
  };
  static constexpr std::size_t kSets = 2;
  static constexpr std::size_t kAll = 0;
  static constexpr std::size_t kUnmarked = 1;
  static constexpr std::size_t kBucket = 16;
  using Mask = std::uint16_t;  // the active leaves of a bucket, one bit each

  // Field 0 is the largest end in the index dimension; then, per further
  // dimension, the smallest start and the largest end.
  static bool is_min_field(std::size_t field) { return field % 2 == 1; }
  std::size_t fields() const { return Fields != 0 ? Fields : fields_; }

  P* bounds(std::size_t node, std::size_t set) { return &bounds_[(node * kSets + set) * fields()]; }
  const P* leaf_bounds(std::size_t leaf) const { return &leaf_bounds_[leaf * fields()]; }

  void clear_bounds(P* b) const {
    for (std::size_t f = 0; f < fields(); ++f) b[f] = is_min_field(f) ? kAboveAll : kBelowAll;
  }

  Mask& active(std::size_t bucket, std::size_t set) { return active_[bucket * kSets + set]; }

  void set_leaf(std::size_t leaf, bool active_now, bool unmarked) {
    const std::size_t bucket = leaf / kBucket;
    const auto bit = static_cast<Mask>(1u << (leaf % kBucket));
    std::size_t node = leaves_ + bucket;
    for (std::size_t set = 0; set < kSets; ++set) {
      Mask& mask = active(bucket, set);
      mask = active_now && (set == kAll || unmarked) ? mask | bit : mask & ~bit;
      P* b = bounds(node, set);
      clear_bounds(b);
      for (unsigned m = mask; m != 0; m &= m - 1) {
        const P* l = leaf_bounds(bucket * kBucket + std::countr_zero(m));
        for (std::size_t f = 0; f < fields(); ++f) b[f] = is_min_field(f) ? std::min(b[f], l[f]) : std::max(b[f], l[f]);
      }
    }
    // Up to the first node whose bounds do not change.
    for (node /= 2; node >= 1; node /= 2) {
      bool changed = false;
      for (std::size_t set = 0; set < kSets; ++set) {
        P* b = bounds(node, set);
        const P* l = bounds(2 * node, set);
        const P* r = bounds(2 * node + 1, set);
        for (std::size_t f = 0; f < fields(); ++f) {
          const P v = is_min_field(f) ? std::min(l[f], r[f]) : std::max(l[f], r[f]);
          changed |= v != b[f];
          b[f] = v;
        }
      }
      if (!changed) break;
    }
  }

  // Whether bounds `b` may hold a box meeting the box at `leaf` (known to start
  // before it ends in the index dimension).
  bool admits(const P* b, std::size_t leaf) const {
    const P* q = leaf_bounds(leaf);
    if (b[0] <= leaf_start_[leaf]) return false;
    for (std::size_t f = 1; f < fields(); f += 2)
      if (b[f] >= q[f + 1] || b[f + 1] <= q[f]) return false;
    return true;
  }

  // An active leaf of `set` among [0, before) whose box overlaps the box at `leaf`.
  std::optional<std::size_t> find_active(std::size_t leaf, std::size_t before, std::size_t set, std::size_t& visits) {
    struct Visit {
      std::size_t node;
      std::size_t first_bucket;
      std::size_t width;
    };
    Visit stack[2 * 64];
    std::size_t depth = 0;
    if (before > 0) stack[depth++] = {1, 0, leaves_};
    while (depth > 0) {
      const Visit v = stack[--depth];
      ++visits;
      if (v.first_bucket * kBucket >= before || !admits(bounds(v.node, set), leaf)) continue;
      if (v.width == 1) {
        for (unsigned m = active(v.first_bucket, set); m != 0; m &= m - 1) {
          const std::size_t other = v.first_bucket * kBucket + std::countr_zero(m);
          ++visits;
          if (other < before && admits(leaf_bounds(other), leaf)) return other;
        }
        continue;
      }
      const std::size_t half = v.width / 2;
      stack[depth++] = {2 * v.node + 1, v.first_bucket + half, half};
      stack[depth++] = {2 * v.node, v.first_bucket, half};
    }
    return std::nullopt;
  }

  std::size_t count_;
  std::size_t fields_;
  std::vector<std::uint32_t> box_at_leaf_;
  std::vector<P> leaf_start_;   // in the index dimension, ascending
  std::vector<std::uint32_t> before_;
  std::vector<P> leaf_bounds_;  // the fields of each leaf's own box
  std::vector<Event> events_;
  std::size_t buckets_;
  std::size_t leaves_;  // of the tree: buckets, rounded up to a power of two
  std::vector<P> bounds_;
  std::vector<Mask> active_;
};

// The first b for the first a, which overlaps some later box.
BoxPair pair_from(const Boxes& boxes, std::size_t a) {
  std::size_t b = a + 1;
  while (!boxes.overlap(a, b)) ++b;
  return {a, b};
}

std::optional<BoxPair> first_pair_from(const Boxes& boxes, const std::vector<bool>& marked) {
  const auto a = std::find(marked.begin(), marked.end(), true);
  if (a == marked.end()) return std::nullopt;
  return pair_from(boxes, static_cast<std::size_t>(a - marked.begin()));
}

template <typename P>
std::optional<std::vector<bool>> mark_by_sweep(const Boxes& boxes, const std::vector<Intervals>& dims, std::size_t budget) {
  const auto marks = [&](auto sweep) { return sweep.mark(budget); };
  switch (dims.size()) {
    case 1:
    case 2: return marks(Sweep<P, 1>(boxes.count, dims));
    case 3: return marks(Sweep<P, 3>(boxes.count, dims));
    default: return marks(Sweep<P, 0>(boxes.count, dims));
  }
}

// The dimensions that separate some boxes, and the boxes' intervals in each.
struct SeparatingDims {
  std::vector<std::size_t> which;
  std::vector<Intervals> intervals;
};

SeparatingDims separating_dims(const Boxes& boxes) {
  // Dimensions in which every pair overlaps decide nothing.
  SeparatingDims dims;
  for (std::size_t d = 0; d < boxes.rank; ++d) {
    if (all_meet(boxes, d)) continue;
    Intervals intervals = place(boxes, d);
    if (all_meet(intervals)) continue;
    dims.which.push_back(d);
    dims.intervals.push_back(std::move(intervals));
  }
  return dims;
}

}  // namespace

std::optional<BoxPair> first_overlapping_pair(std::size_t count, std::size_t rank,
                                              std::span<const std::uint64_t> offsets,
                                              std::span<const std::uint64_t> extents,
                                              std::size_t sweep_visits_per_box_and_level) {
  if (count < 2) return std::nullopt;
  const Boxes boxes{count, rank, offsets, extents};
  SeparatingDims separating = separating_dims(boxes);
  std::vector<Intervals>& dims = separating.intervals;
  if (dims.empty()) return BoxPair{0, 1};

  if (sweep_visits_per_box_and_level != 0) {
    // With two separating dimensions or fewer the sweep's cost is bounded.
    if (dims.size() > 2 && tile_their_bounds(boxes, separating.which, dims)) return std::nullopt;
    const std::size_t budget = sweep_visits_per_box_and_level * count * std::bit_width(count);
    // The sweep runs along dims[0] with its tree in the order of dims[1]. A
    // layout that misleads one order (as the walls around a gap do) is swept
    // by another in O(n log n): with three or more dimensions, it tries three.
    const std::size_t attempts = dims.size() > 2 ? 3 : 1;
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
      if (attempt == 1) std::swap(dims[1], dims[2]);  // sweep 0, index 2
      if (attempt == 2) std::swap(dims[0], dims[2]);  // sweep 1, index 2
      // Positions run up to 3 * count + 1.
      const auto marked = 3 * count + 2 >= (std::uint64_t{1} << 32) ? mark_by_sweep<Position>(boxes, dims, budget)
                                                                   : mark_by_sweep<std::uint32_t>(boxes, dims, budget);
      if (marked) return first_pair_from(boxes, *marked);
    }
  }
  return first_pair_from(boxes, boxes_overlapping_another(count, dims));
}

}  // namespace velmir::core
