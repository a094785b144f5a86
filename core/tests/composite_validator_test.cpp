/*
 * Runs heads and members through the composite validator and compares the whole error text, with
 * an empty string standing for acceptance. Hand-written tables go through run() and validate(),
 * which hand them to CompositeTensor::create. For partitions, a plain pairwise scan and a volume
 * sum predict the outcome; the validator and a direct call of the overlap search must both agree
 * with it over random boxes, random tilings and layouts built to be hard for the sweep. The last
 * tests push members one at a time to see what a refused member leaves behind, and check that
 * order is kept.
 */
#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "composite/box_overlap.hpp"
#include "descriptor_test_support.hpp"
#include "layout_test_support.hpp"
#include "velmir/core/composite_tensor.hpp"
#include "velmir/core/composite_validator.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::core {
namespace {

using testing::dense;
using testing::head;
using testing::kBase;
using testing::kCorrection;
using testing::kInt8;
using testing::outcome;
using testing::Shape;
using testing::shard;

const CompositionRule kPartition = CompositionRule::partition();
const CompositionRule kReplace = CompositionRule::overlay(CombineOp::Replace);
const CompositionRule kAdd = CompositionRule::overlay(CombineOp::Add);
const CompositionRule kGroup = CompositionRule::group();

// A Float32 member of shape `extent` at `offset` inside `parent`.
TensorDescriptor box(Shape parent, Shape offset, Shape extent, std::optional<CompositeMemberDescriptor> member = {}) {
  // The element type is left unset here, so the default of dense() has to stay equal to the type
  // the heads declare, or the type rule would fail before the coverage rules are reached.
  return dense({.shape = std::move(extent), .shard = shard(std::move(parent), std::move(offset)), .member = member});
}

// CompositeValidator over the head and members, in order: the first failure's text, or "".
std::string validate(const TensorDescriptor& composite_head, const std::vector<TensorDescriptor>& members) {
  return outcome(CompositeTensor::create(composite_head, members));
}

// One row of a table: a head, its members in push order, and the full text expected, empty when
// the composite is accepted.
struct CompositeCase {
  const char* name;
  TensorDescriptor head;
  std::vector<TensorDescriptor> members;
  std::string expected;
};

void run(std::span<const CompositeCase> cases) {
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(validate(c.head, c.members), c.expected) << c.name;
}

// pairwise_outcome returns this same text, so generated layouts and hand-written rows are held to
// one wording.
constexpr const char* kGap =
    "partition composite: member boxes do not exactly cover the head's index space (gap detected)";
constexpr const char* kBaseNotFirst =
    "overlay composite: the base member (member_role = 0x01) MUST be first, and only the first member may be the base";
constexpr const char* kBaseNotSpanning =
    "overlay composite: the base member MUST span the whole index space (zero shard_offset, shape == head shape)";

TEST(CompositeValidatorCreate, NeedsACompositeHeadWithAStaticShapeForCoverageRules) {
  // The group head with a dynamic dimension passes, since a group has no coverage to compute; the
  // other two rules need a volume and refuse it.
  const CompositeCase cases[] = {
      {"not a composite head", dense({.shape = {4}}), {},
       "invalid layout descriptor: composite head's layout_tag must be 0x0B (Composite), got 0x01"},
      {"dynamic partition head", head(kPartition, 0, {4, kDynamic}), {},
       "invalid layout descriptor: partition/overlay composite head shape MUST NOT contain a DYNAMIC dimension "
       "(coverage/volume math requires a fully static shape)"},
      {"dynamic overlay head", head(kAdd, 0, {kDynamic}), {},
       "invalid layout descriptor: partition/overlay composite head shape MUST NOT contain a DYNAMIC dimension "
       "(coverage/volume math requires a fully static shape)"},
      {"dynamic group head", head(kGroup, 0, {kDynamic}), {}, ""},
  };
  run(cases);
}

TEST(CompositePartition, TilesTheHeadWithDisjointBoxes) {
  const Shape p{4, 4};
  // Boxes are half-open, so rows 0 to 2 and a second box on row 1 overlap although their volumes,
  // 12 + 4, add up to the head's 16. The empty box at {1, 1} overlaps because 1 < 0 + 4 and 0 < 1
  // + 0 both hold in dimension 0; moved to offset 4 it is clear, as 4 >= 0 + 4. Two scalars have
  // no dimension that could separate them, and one scalar has volume 1.
  const CompositeCase cases[] = {
      {"two halves", head(kPartition, 2, p), {box(p, {0, 0}, {2, 4}), box(p, {2, 0}, {2, 4})}, ""},
      {"four quarters in any order", head(kPartition, 4, p),
       {box(p, {2, 2}, {2, 2}), box(p, {0, 0}, {2, 2}), box(p, {0, 2}, {2, 2}), box(p, {2, 0}, {2, 2})}, ""},
      {"overlapping halves", head(kPartition, 2, p), {box(p, {0, 0}, {2, 4}), box(p, {1, 0}, {2, 4})},
       "partition composite: member 0 and member 1 boxes overlap"},
      {"touching corners do not overlap", head(kPartition, 2, p), {box(p, {0, 0}, {2, 2}), box(p, {2, 2}, {2, 2})}, kGap},
      {"one half", head(kPartition, 1, p), {box(p, {0, 0}, {2, 4})}, kGap},
      {"gap with equal volume is an overlap", head(kPartition, 2, p), {box(p, {0, 0}, {3, 4}), box(p, {1, 0}, {1, 4})},
       "partition composite: member 0 and member 1 boxes overlap"},
      {"first pair by a, then b", head(kPartition, 3, p),
       {box(p, {0, 0}, {1, 4}), box(p, {1, 0}, {2, 4}), box(p, {0, 0}, {4, 4})},
       "partition composite: member 0 and member 2 boxes overlap"},
      {"later pair", head(kPartition, 3, p), {box(p, {0, 0}, {1, 4}), box(p, {1, 0}, {2, 4}), box(p, {2, 0}, {2, 4})},
       "partition composite: member 1 and member 2 boxes overlap"},
      // Extents are compared, not volumes: an empty box inside another overlaps it.
      {"empty box inside another", head(kPartition, 2, p), {box(p, {0, 0}, {4, 4}), box(p, {1, 1}, {0, 2})},
       "partition composite: member 0 and member 1 boxes overlap"},
      {"empty box on the edge", head(kPartition, 2, p), {box(p, {0, 0}, {4, 4}), box(p, {4, 1}, {0, 2})}, ""},
      {"two scalars overlap", head(kPartition, 2, {}), {box({}, {}, {}), box({}, {}, {})},
       "partition composite: member 0 and member 1 boxes overlap"},
      {"one scalar covers a scalar", head(kPartition, 1, {}), {box({}, {}, {})}, ""},
      {"no members, zero volume", head(kPartition, 0, {2, 0}), {}, ""},
      {"no members", head(kPartition, 0, {2, 3}), {}, kGap},
      {"count before overlap", head(kPartition, 3, p), {box(p, {0, 0}, {2, 4}), box(p, {0, 0}, {2, 4})},
       "composite member_count mismatch: head declared 3, but 2 member(s) were supplied"},
      {"too many members", head(kPartition, 1, p), {box(p, {0, 0}, {2, 4}), box(p, {2, 0}, {2, 4})},
       "composite member_count mismatch: head declared 1, but 2 member(s) were supplied"},
  };
  run(cases);
}

TEST(CompositePartition, CoverageIsExactBeyondAnyFixedWidth) {
  constexpr std::uint64_t k62 = std::uint64_t{1} << 62;
  constexpr std::uint64_t k61 = std::uint64_t{1} << 61;
  constexpr std::uint64_t k40 = std::uint64_t{1} << 40;
  // Taken modulo 2^64, the volumes of both the wide and the huge head are 0. The slab missing from
  // the huge head holds 2^124 elements, also 0 in that arithmetic, so a 64-bit sum would accept
  // the gap.
  const Shape wide{k40, k40};                // 2^80 elements
  const Shape huge{k62, k62, k62};           // 2^186 elements
  // UINT64_MAX itself means a dynamic dimension, which makes UINT64_MAX - 1 the largest static
  // extent. In the last row the second box leaves out index 0 of dimension 1 and the third leaves
  // out index 0 of dimension 0, so the one element not covered is {0, 0, 2}.
  const Shape odd{UINT64_MAX - 1, UINT64_MAX - 1, 3};
  const CompositeCase cases[] = {
      {"2^80, covered", head(kPartition, 2, wide), {box(wide, {0, 0}, {k40, k40 - 1}), box(wide, {0, k40 - 1}, {k40, 1})},
       ""},
      {"2^80, one column missing", head(kPartition, 2, wide),
       {box(wide, {0, 0}, {k40, k40 - 2}), box(wide, {0, k40 - 1}, {k40, 1})}, kGap},
      {"2^186, covered", head(kPartition, 2, huge), {box(huge, {0, 0, 0}, {k62, k62, k61}), box(huge, {0, 0, k61}, {k62, k62, k61})},
       ""},
      {"2^186, one slab missing", head(kPartition, 2, huge),
       {box(huge, {0, 0, 0}, {k62, k62, k61}), box(huge, {0, 0, k61}, {k62, k62, k61 - 1})}, kGap},
      {"largest static extents, covered", head(kPartition, 3, odd),
       {box(odd, {0, 0, 0}, {UINT64_MAX - 1, UINT64_MAX - 1, 1}), box(odd, {0, 0, 1}, {UINT64_MAX - 1, UINT64_MAX - 1, 1}),
        box(odd, {0, 0, 2}, {UINT64_MAX - 1, UINT64_MAX - 1, 1})},
       ""},
      {"largest static extents, one element missing", head(kPartition, 3, odd),
       {box(odd, {0, 0, 0}, {UINT64_MAX - 1, UINT64_MAX - 1, 2}), box(odd, {0, 1, 2}, {UINT64_MAX - 1, UINT64_MAX - 2, 1}),
        box(odd, {1, 0, 2}, {UINT64_MAX - 2, 1, 1})},
       kGap},
  };
  run(cases);
}

// The pairwise scan the overlap search must agree with: the first
// overlapping pair by (a, b).
std::optional<BoxPair> pairwise_first_pair(const std::vector<Shape>& offsets, const std::vector<Shape>& extents) {
  // Two boxes are apart as soon as one dimension separates them. At rank 0 the loop never runs, so
  // two scalars overlap, as the validator reports too. The plain additions need offsets and
  // extents small enough not to wrap, which holds for the layouts passed in here.
  const auto overlap = [&](std::size_t a, std::size_t b) {
    for (std::size_t d = 0; d < offsets[a].size(); ++d)
      if (offsets[a][d] >= offsets[b][d] + extents[b][d] || offsets[b][d] >= offsets[a][d] + extents[a][d]) return false;
    return true;
  };
  // With a in the outer loop and b starting above it, the first hit is the smallest a and, for
  // that a, the smallest b. This is the pair whose numbers must appear in the error text.
  for (std::size_t a = 0; a < offsets.size(); ++a)
    for (std::size_t b = a + 1; b < offsets.size(); ++b)
      if (overlap(a, b)) return BoxPair{a, b};
  return std::nullopt;
}

// The validator's outcome by the pairwise scan: the first overlapping pair,
// or the gap and coverage outcome.
std::string pairwise_outcome(const Shape& parent, const std::vector<Shape>& offsets, const std::vector<Shape>& extents) {
  if (const auto pair = pairwise_first_pair(offsets, extents))
    return fmt::format("partition composite: member {} and member {} boxes overlap", pair->a, pair->b);
  // Reached when no two boxes overlap, so for boxes inside the parent equal volumes mean there is
  // no gap. 64 bits are enough because the heads compared this way are small, at most 600 x 300 x
  // 300.
  std::uint64_t covered = 0, volume = 1;
  for (const auto& extent : extents) {
    std::uint64_t v = 1;
    for (const auto e : extent) v *= e;
    covered += v;
  }
  for (const auto e : parent) volume *= e;
  return covered == volume ? "" : kGap;
}

// The overlap search with a sweep budget of 0, which skips the sweep.
std::optional<BoxPair> marking_first_pair(const std::vector<Shape>& offsets, const std::vector<Shape>& extents) {
  // The rank is read from the first box, and with no boxes it falls back to 0 with both flat
  // arrays empty.
  const std::size_t rank = offsets.empty() ? 0 : offsets[0].size();
  // The search takes one flat array per side, box after box: dimension d of box i ends up at i *
  // rank + d.
  std::vector<std::uint64_t> flat_offsets, flat_extents;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    flat_offsets.insert(flat_offsets.end(), offsets[i].begin(), offsets[i].end());
    flat_extents.insert(flat_extents.end(), extents[i].begin(), extents[i].end());
  }
  return first_overlapping_pair(offsets.size(), rank, flat_offsets, flat_extents, 0);
}

// Random boxes in small heads (empty boxes, touching faces, repeats and rank 0
// included), and random tilings of larger ones with a few boxes moved, so that
// the search runs over trees of many leaves.
TEST(CompositePartition, ReportsThePairThePairwiseScanFindsFirst) {
  // A fixed seed makes each run repeat the same rounds, so the round number in a failure is enough
  // to find the case again.
  std::mt19937_64 random(12);
  // Gives a value from 0 to n - 1, and 0 for n == 0, where the modulo would divide by zero.
  const auto below = [&](std::uint64_t n) { return n == 0 ? 0 : random() % n; };
  for (int round = 0; round < 4000; ++round) {
    // Every fourth round is a tiling, of rank 1 to 4 with dimensions of 2 to 13. The others
    // scatter boxes in heads of rank 0 to 4 with dimensions of 0 to 4, where overlaps, empty boxes
    // and zero volumes are frequent.
    const bool tiled = round % 4 == 3;
    const std::size_t rank = tiled ? 1 + below(4) : below(5);
    Shape parent(rank);
    for (auto& dim : parent) dim = tiled ? 2 + below(12) : below(5);
    std::vector<Shape> offsets, extents;
    if (tiled) {
      // A grid of cells split at random cuts, then a few of them shifted or grown.
      std::vector<std::vector<std::uint64_t>> cuts(rank);
      // Both ends are always cut and an inner position about half the time, so a dimension has at
      // least two cuts and therefore at least one cell, and no cell is empty.
      for (std::size_t d = 0; d < rank; ++d) {
        for (std::uint64_t c = 0; c <= parent[d]; ++c)
          if (c == 0 || c == parent[d] || below(2) == 0) cuts[d].push_back(c);
      }
      std::vector<std::size_t> at(rank, 0);
      // Counts through the cells like an odometer, with dimension 0 turning fastest; the loop ends
      // when every dimension has wrapped to 0.
      for (bool more = true; more;) {
        Shape offset(rank), extent(rank);
        for (std::size_t d = 0; d < rank; ++d) {
          offset[d] = cuts[d][at[d]];
          extent[d] = cuts[d][at[d] + 1] - cuts[d][at[d]];
        }
        offsets.push_back(offset);
        extents.push_back(extent);
        more = false;
        for (std::size_t d = 0; d < rank && !more; ++d) {
          // A cell needs the cut after it as its end. With cuts {0, 2, 5}, index 0 is the cell
          // from 0 to 2 and index 1 the cell from 2 to 5; index 2 has no end, so it returns to 0
          // and the next dimension advances.
          if (++at[d] + 1 < cuts[d].size()) more = true;
          else at[d] = 0;
        }
      }
      // Shuffles the members so that their order says nothing about their position. Offsets and
      // extents must be swapped together, or boxes would get each other's sizes.
      for (std::size_t i = offsets.size(); i-- > 1;) {
        const std::size_t j = below(i + 1);
        std::swap(offsets[i], offsets[j]);
        std::swap(extents[i], extents[j]);
      }
      // Up to two boxes are changed, so some tilings stay whole and must be accepted.
      for (std::uint64_t moves = below(3); moves-- > 0;) {
        const std::size_t i = below(offsets.size());
        const std::size_t d = below(rank);
        // Growing downwards moves the start and keeps the end; otherwise the end moves up if the
        // head has room. The box stays inside the head either way, since a box out of bounds would
        // fail an earlier rule than the overlap under test.
        if (offsets[i][d] > 0 && below(2) == 0) --offsets[i][d], ++extents[i][d];
        else if (offsets[i][d] + extents[i][d] < parent[d]) ++extents[i][d];
      }
    } else {
      for (std::uint64_t n = below(9); n-- > 0;) {
        Shape offset(rank), extent(rank);
        for (std::size_t d = 0; d < rank; ++d) {
          // The offset may equal the dimension, which leaves an extent of 0, an empty box on the
          // far edge. The extent is drawn from what remains, so the box never leaves the head.
          offset[d] = below(parent[d] + 1);
          extent[d] = below(parent[d] - offset[d] + 1);
        }
        offsets.push_back(offset);
        extents.push_back(extent);
      }
    }
    std::vector<TensorDescriptor> members;
    for (std::size_t i = 0; i < offsets.size(); ++i) members.push_back(box(parent, offsets[i], extents[i]));
    const auto composite = head(kPartition, static_cast<std::uint32_t>(members.size()), parent);
    // ASSERT stops at the first bad round, as thousands more would only repeat it.
    ASSERT_EQ(validate(composite, members), pairwise_outcome(parent, offsets, extents)) << "round " << round;
    // The same without the sweep, by the method it turns to when its budget runs out.
    ASSERT_EQ(marking_first_pair(offsets, extents), pairwise_first_pair(offsets, extents)) << "round " << round;
  }
}

// Walls along dimension 0, two to each step of dimension 1, alternating below
// and above a gap in dimension 2, then one box after another along dimension 0
// filling that gap: the layout that misleads the sweep's tree. Planted, one of
// those boxes in the middle is grown onto the next; missing, it is left out.
struct Layout {
  Shape parent;
  std::vector<Shape> offsets;
  std::vector<Shape> extents;
};
enum class Filler { AllThere, Planted, Missing };
// With steps 4, eight walls of 4 elements and four fillers of 4 make 48, the volume of the 4 x 4 x
// 3 head. The walls come first as members 0 to 7. Planted grows filler 1, member 9, over filler 2,
// member 10, so the pair to find is 9 and 10.
Layout walls_and_gap(std::uint64_t steps, Filler filler) {
  Layout l{{steps, steps, 3}, {}, {}};
  for (std::uint64_t j = 0; j < steps; ++j) {
    for (const std::uint64_t z : {0, 2}) {
      l.offsets.push_back({0, j, z});
      l.extents.push_back({steps, 1, 1});
    }
  }
  // Rounded down from steps - 1 so that a next box exists for the planted one to grow onto, and it
  // stays inside the head: 2 steps give 0, 4 steps give 1.
  const std::uint64_t middle = (steps - 1) / 2;
  for (std::uint64_t i = 0; i < steps; ++i) {
    if (filler == Filler::Missing && i == middle) continue;
    l.offsets.push_back({i, 0, 1});
    l.extents.push_back({filler == Filler::Planted && i == middle ? std::uint64_t{2} : std::uint64_t{1}, steps, 1});
  }
  return l;
}

// Declares exactly as many members as the layout has, so the count rule cannot hide the geometric
// outcome.
std::string validate(const Layout& l) {
  std::vector<TensorDescriptor> members;
  for (std::size_t i = 0; i < l.offsets.size(); ++i) members.push_back(box(l.parent, l.offsets[i], l.extents[i]));
  return validate(head(kPartition, static_cast<std::uint32_t>(members.size()), l.parent), members);
}

// Two of those side by side along dimension 0, each filled out to a cube, the
// second with dimensions 1 and 2 exchanged and `filler` applied to it: each
// misleads a different order of the sweep.
Layout walls_two_ways(std::uint64_t steps, Filler filler) {
  Layout l{{2 * steps, steps, steps}, {}, {}};
  // The first half is always complete, so a planted overlap or a missing box lies in the second
  // half and is found after the whole first one has been gone through.
  for (const bool exchanged : {false, true}) {
    const Layout one = walls_and_gap(steps, exchanged ? filler : Filler::AllThere);
    // Runs one past the last box on purpose; that extra turn adds the block filling dimension 2
    // from 3 up to steps. The subtraction steps - 3 is unsigned, so steps must be at least 3, and
    // below 4 the block would be empty.
    for (std::size_t i = 0; i <= one.offsets.size(); ++i) {
      // Last, the rest of the cube above the walls.
      Shape offset = i < one.offsets.size() ? one.offsets[i] : Shape{0, 0, 3};
      Shape extent = i < one.offsets.size() ? one.extents[i] : Shape{steps, steps, steps - 3};
      // Dimensions 1 and 2 both measure steps in this head, so the exchanged half still fits.
      // Dimension 0 takes no part in the exchange and carries the shift that puts the halves side
      // by side.
      if (exchanged) {
        std::swap(offset[1], offset[2]);
        std::swap(extent[1], extent[2]);
        offset[0] += steps;
      }
      l.offsets.push_back(offset);
      l.extents.push_back(extent);
    }
  }
  return l;
}

TEST(CompositePartition, WallsAroundAGapGiveThePairThePairwiseScanFindsFirst) {
  // 300 steps run the sweep's first order past its budget, and laid out two
  // ways its second order too.
  for (const std::uint64_t steps : {2, 3, 4, 17, 300}) {
    for (const Filler filler : {Filler::AllThere, Filler::Planted, Filler::Missing}) {
      for (const bool two_ways : {false, true}) {
        // Two or three steps leave no room above the walls for the block that completes the cube.
        if (two_ways && steps < 4) continue;
        const Layout l = two_ways ? walls_two_ways(steps, filler) : walls_and_gap(steps, filler);
        const std::string expected = pairwise_outcome(l.parent, l.offsets, l.extents);
        // Checks the layout itself before it is used: a planted box must give an overlap, a
        // missing one the gap, and a complete one nothing. Otherwise the comparison below could
        // agree on a layout that tests something else.
        if (filler == Filler::Planted) EXPECT_NE(expected, "") << steps;
        else EXPECT_EQ(expected, filler == Filler::AllThere ? "" : kGap) << steps;
        EXPECT_EQ(validate(l), expected) << steps << " " << static_cast<int>(filler) << " " << two_ways;
        // Calls the fallback directly as well, because the smaller layouts may never make the
        // validator turn to it.
        EXPECT_EQ(marking_first_pair(l.offsets, l.extents), pairwise_first_pair(l.offsets, l.extents))
            << steps << " " << static_cast<int>(filler) << " " << two_ways;
      }
    }
  }
}

// A tiling is proven by its corners, each of odd multiplicity exactly at the
// corners of the whole, together with its volume; neither alone proves it, and
// an empty box, invisible to both, may still overlap.
TEST(CompositePartition, ATilingNeedsBothCornersAndVolume) {
  // The eight cells of a 2 x 4 x 2 head, two wide in dimension 1.
  Layout cells{{2, 4, 2}, {}, {}};
  // Dimension 2 turns fastest, so cell 0 sits at {0, 0, 0} and cell 7 at {1, 2, 1}. The expected
  // member numbers below rely on this order.
  for (std::uint64_t x = 0; x < 2; ++x)
    for (std::uint64_t y = 0; y < 4; y += 2)
      for (std::uint64_t z = 0; z < 2; ++z) {
        cells.offsets.push_back({x, y, z});
        cells.extents.push_back({1, 2, 1});
      }
  // Kept cells come first, then the repeats, then the empty box. Dropping cell 7 and repeating
  // cell 0 therefore makes the copy member 7, while without a drop the first added box is member
  // 8.
  const auto with = [&](std::vector<std::size_t> drop, std::vector<std::size_t> repeat, std::optional<Shape> empty_at) {
    Layout l{cells.parent, {}, {}};
    for (std::size_t i = 0; i < cells.offsets.size(); ++i) {
      if (std::find(drop.begin(), drop.end(), i) != drop.end()) continue;
      l.offsets.push_back(cells.offsets[i]);
      l.extents.push_back(cells.extents[i]);
    }
    for (const std::size_t i : repeat) {
      l.offsets.push_back(cells.offsets[i]);
      l.extents.push_back(cells.extents[i]);
    }
    if (empty_at) {
      l.offsets.push_back(*empty_at);
      l.extents.push_back({1, 0, 1});
    }
    return l;
  };
  const auto overlap = [](std::size_t a, std::size_t b) {
    return fmt::format("partition composite: member {} and member {} boxes overlap", a, b);
  };
  // Cell 0 three times over leaves its corners as odd as once, but the volume is 20 against 16.
  // Dropping cell 7 for a second cell 0 keeps the volume at 16, while the copies cancel at the
  // corners. The empty box overlaps at 1 in dimension 1, strictly inside cell 0, and not at 2,
  // where two cells meet.
  const struct {
    const char* name;
    Layout layout;
    std::string expected;
  } cases[] = {
      {"the cells", with({}, {}, {}), ""},
      {"corners as a tiling's, volume too large", with({}, {0, 0}, {}), overlap(0, 8)},
      {"volume as a tiling's, corners not", with({7}, {0}, {}), overlap(0, 7)},
      {"an empty box on a face between cells", with({}, {}, Shape{0, 2, 0}), ""},
      {"an empty box inside a cell", with({}, {}, Shape{0, 1, 0}), overlap(0, 8)},
  };
  for (const auto& c : cases) {
    // The pairwise scan must reach the written expectation too, so an error in the table is not
    // taken for one in the validator.
    EXPECT_EQ(pairwise_outcome(c.layout.parent, c.layout.offsets, c.layout.extents), c.expected) << c.name;
    EXPECT_EQ(validate(c.layout), c.expected) << c.name;
  }
}

TEST(CompositeMembers, ShardTypeAndFlagRulesInOrder) {
  const Shape p{4, 4};
  // An engaged but empty quantization section is enough for this Int8 member to pass under a
  // Float32 head; plain_int8 is the same member without it and is refused.
  const TensorDescriptor quantized_int8 =
      dense({.shape = {4, 4}, .shard = shard(p, {0, 0}), .element_type = kInt8, .quantization = std::vector<std::uint8_t>{}});
  const TensorDescriptor plain_int8 = dense({.shape = {4, 4}, .shard = shard(p, {0, 0}), .element_type = kInt8});
  // Several rows break two rules at once, and the text shows which is checked first: shard
  // presence, then bounds, then type, then the member section. In the bounds row, offset 3 + size
  // 4 is 7, past the parent's 4. A dynamic dimension enters that check as its raw value, the
  // largest 64-bit number, and so fails as a size.
  const CompositeCase cases[] = {
      {"no shard before the type", head(kPartition, 1, p), {dense({.shape = {4, 4}, .element_type = kInt8})},
       "composite member 0 is missing a shard section (partition/overlay members MUST carry HAS_SHARD)"},
      {"index of the member", head(kPartition, 2, p), {box(p, {0, 0}, {2, 4}), dense({.shape = {2, 4}})},
       "composite member 1 is missing a shard section (partition/overlay members MUST carry HAS_SHARD)"},
      {"parent shape value", head(kPartition, 1, p), {box({4, 5}, {0, 0}, {4, 4})},
       "composite member 0: shard parent_shape does not equal the head's shape"},
      {"parent shape length", head(kAdd, 1, p), {box({4, 4, 1}, {0, 0, 0}, {4, 4, 1}, kBase)},
       "composite member 0: shard parent_shape does not equal the head's shape"},
      {"bounds before the type", head(kPartition, 1, p),
       {dense({.shape = {2, 4}, .shard = shard(p, {0, 3}), .element_type = kInt8})},
       "shard out of bounds on dim 1: offset 3 + size 4 > parent 4"},
      {"a dynamic member dimension is out of bounds", head(kPartition, 1, p), {box(p, {0, 0}, {kDynamic, 4})},
       "shard out of bounds on dim 0: offset 0 + size 18446744073709551615 > parent 4"},
      {"type before the flag", head(kPartition, 1, p),
       {dense({.shape = {4, 4}, .shard = shard(p, {0, 0}), .element_type = kInt8, .member = kBase})},
       "composite member 0: decoded type 0x10 does not equal head type_tag 0x03"},
      {"unquantized Int8 under Float32", head(kPartition, 1, p), {plain_int8},
       "composite member 0: decoded type 0x10 does not equal head type_tag 0x03"},
      {"quantized Int8 under Float32", head(kPartition, 1, p), {quantized_int8}, ""},
      {"partition member with a section", head(kPartition, 1, p), {box(p, {0, 0}, {4, 4}, kCorrection)},
       "composite member HAS_COMPOSITE_MEMBER presence (true) disagrees with composition rule 0x01"},
      {"overlay member without a section", head(kReplace, 1, p), {box(p, {0, 0}, {4, 4})},
       "composite member HAS_COMPOSITE_MEMBER presence (false) disagrees with composition rule 0x02"},
      {"overlay members follow the shard rules", head(kReplace, 1, p), {dense({.shape = {4, 4}, .member = kBase})},
       "composite member 0 is missing a shard section (partition/overlay members MUST carry HAS_SHARD)"},
  };
  run(cases);
}

TEST(CompositeOverlay, StartsFromOneSpanningBase) {
  const Shape p{4, 4};
  // Spans the head from the origin, as the base must. The corrections in the first row overlap it
  // and each other and are still accepted: overlay members need not be disjoint.
  const TensorDescriptor base = box(p, {0, 0}, {4, 4}, kBase);
  const CompositeCase cases[] = {
      {"base and corrections", head(kReplace, 3, p),
       {base, box(p, {1, 1}, {2, 2}, kCorrection), box(p, {0, 0}, {4, 4}, kCorrection)}, ""},
      {"add", head(kAdd, 1, p), {base}, ""},
      {"correction first", head(kAdd, 2, p), {box(p, {0, 0}, {4, 4}, kCorrection), base}, kBaseNotFirst},
      {"second base", head(kAdd, 2, p), {base, base}, kBaseNotFirst},
      {"base off the origin", head(kAdd, 1, p), {box(p, {0, 1}, {4, 3}, kBase)}, kBaseNotSpanning},
      {"base smaller than the head", head(kAdd, 1, p), {box(p, {0, 0}, {4, 3}, kBase)}, kBaseNotSpanning},
      {"no members", head(kAdd, 0, p), {},
       "overlay composite MUST have at least one member (the base); member_count = 0 is rejected"},
      {"count before emptiness", head(kAdd, 1, p), {},
       "composite member_count mismatch: head declared 1, but 0 member(s) were supplied"},
  };
  run(cases);
}

TEST(CompositeGroup, CollectsAnyMembersWithoutASection) {
  // The first row mixes an Int8 member, a nested composite head, and a shard at offset 7 in a
  // parent of 2. All pass because a group applies neither the type rule nor the shard rules to its
  // members.
  const CompositeCase cases[] = {
      {"mixed members", head(kGroup, 3, {4}),
       {dense({.shape = {9}, .element_type = kInt8}), head(kPartition, 0, {0}), box({2}, {7}, {9})}, ""},
      {"member with a section", head(kGroup, 2, {4}), {dense({.shape = {1}}), dense({.shape = {1}, .member = kBase})},
       "composite member HAS_COMPOSITE_MEMBER presence (true) disagrees with composition rule 0x03"},
      {"count", head(kGroup, 3, {4}), {dense({.shape = {1}}), dense({.shape = {1}})},
       "composite member_count mismatch: head declared 3, but 2 member(s) were supplied"},
      {"no members", head(kGroup, 0, {4}), {}, ""},
  };
  run(cases);
}

TEST(CompositeValidator, AFailedPushCountsNothing) {
  const Shape p{4, 4};
  auto validator = CompositeValidator::create(head(kPartition, 2, p)).value();
  ASSERT_TRUE(validator.push_member(box(p, {0, 0}, {2, 4})).has_value());
  // This box would complete the partition, but its member section is refused. Its geometry is
  // right, so the same box without the section can be pushed again below.
  EXPECT_EQ(outcome(validator.push_member(box(p, {2, 0}, {2, 4}, kBase))),
            "composite member HAS_COMPOSITE_MEMBER presence (true) disagrees with composition rule 0x01");
  EXPECT_EQ(validator.members_accepted(), 1u);
  // The refused member left no box behind, so the retry at index 1 covers the head.
  ASSERT_TRUE(validator.push_member(box(p, {2, 0}, {2, 4})).has_value());
  // finish() is called on an rvalue and ends the validator's use. Success means that the two
  // accepted boxes cover the head and match the declared count of 2.
  EXPECT_TRUE(std::move(validator).finish().has_value());
}

TEST(CompositeValidator, ReservesNothingForTheDeclaredCount) {
  // An open count is refused by the payload reader, not here; the validator
  // must survive it without sizing anything by it.
  for (const CompositionRule rule : {kPartition, kGroup}) {
    // The count is the largest 32-bit value; reserving room for that many members here would
    // exhaust memory long before finish() compares the counts.
    auto validator = CompositeValidator::create(head(rule, 0xFFFFFFFF, {4})).value();
    ASSERT_TRUE(validator.push_member(box({4}, {0}, {4})).has_value());
    EXPECT_EQ(outcome(std::move(validator).finish()),
              "composite member_count mismatch: head declared 4294967295, but 1 member(s) were supplied");
  }
}

TEST(CompositeTensorCreate, KeepsHeadAndMembersInOrder) {
  const Shape p{4, 4};
  // Listed with the later offset first, so a result sorted by position would fail the comparisons
  // below.
  const std::vector<TensorDescriptor> members{box(p, {2, 0}, {2, 4}), box(p, {0, 0}, {2, 4})};
  const auto made = CompositeTensor::create(head(kPartition, 2, p), members).value();
  EXPECT_EQ(made.head(), head(kPartition, 2, p));
  ASSERT_EQ(made.members().size(), 2u);
  EXPECT_EQ(made.members()[0], members[0]);
  EXPECT_EQ(made.members()[1], members[1]);
}

}  // namespace
}  // namespace velmir::core
