/*
 * Checks that a ShardDescriptor is created only from a parent shape and offset of equal length,
 * and that validate_against_shape compares it with a tensor's shape. Creation looks at lengths
 * alone; bounds are tested in the second step, once the shape is known.
 */
#include <string>

#include <gtest/gtest.h>

#include "descriptor_test_support.hpp"
#include "layout_test_support.hpp"
#include "velmir/core/shape.hpp"
#include "velmir/core/shard_descriptor.hpp"

namespace velmir::core {
namespace {

using testing::outcome;
using testing::Shape;

TEST(ShardDescriptorCreate, RefusesSequencesOfDifferentLengths) {
  EXPECT_EQ(outcome(ShardDescriptor::create({2, 3}, {0})),
            "invalid shape or stride: shard: parent_shape.len() (2) != shard_offset.len() (1)");
  const auto made = ShardDescriptor::create({1024, 512}, {512, 0});
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(Shape(made->parent_shape().begin(), made->parent_shape().end()), (Shape{1024, 512}));
  EXPECT_EQ(Shape(made->shard_offset().begin(), made->shard_offset().end()), (Shape{512, 0}));
}

// An empty expected string means the shard is accepted; otherwise it is the exact refusal text.
struct BoundsCase {
  const char* name;
  Shape parent;
  Shape offset;
  Shape shape;
  std::string expected;
};

// Ranks are compared first, then offset + size against the parent from dimension 0 upwards,
// stopping at the first failure. A sum equal to the parent passes: 2 + 3 fits in 5 but not in 4. A
// dynamic size is accepted when the parent is dynamic too, whatever the offset, yet against a
// parent of 7 it is refused as a plain number. A dynamic parent with a fixed size still has its
// sum checked.
TEST(ShardDescriptorValidate, ChecksEachDimensionInOrder) {
  const BoundsCase cases[] = {
      {"fits exactly", {5}, {2}, {3}, ""},
      {"one past the parent", {4}, {2}, {3}, "shard out of bounds on dim 0: offset 2 + size 3 > parent 4"},
      {"second dimension", {8, 4}, {0, 2}, {8, 3}, "shard out of bounds on dim 1: offset 2 + size 3 > parent 4"},
      {"first failing dimension wins", {1, 1}, {1, 1}, {1, 1},
       "shard out of bounds on dim 0: offset 1 + size 1 > parent 1"},
      {"saturated sum", {10}, {kDynamic}, {1},
       "shard out of bounds on dim 0: offset 18446744073709551615 + size 1 > parent 10"},
      // The sum is exact: it may not pass the parent by wrapping or by being capped.
      {"sum past 2^64 - 1", {kDynamic}, {kDynamic}, {1},
       "shard out of bounds on dim 0: offset 18446744073709551615 + size 1 > parent 18446744073709551615"},
      {"sum of two large values", {kDynamic}, {kDynamic - 1}, {2},
       "shard out of bounds on dim 0: offset 18446744073709551614 + size 2 > parent 18446744073709551615"},
      {"sum reaching 2^64 - 1", {kDynamic}, {kDynamic - 2}, {2}, ""},
      {"dynamic size", {7}, {0}, {kDynamic}, "shard out of bounds on dim 0: offset 0 + size 18446744073709551615 > parent 7"},
      {"dynamic size under a dynamic parent", {kDynamic}, {5}, {kDynamic}, ""},
      {"rank 0", {}, {}, {}, ""},
      // The shape is never read past its end.
      {"shorter shape", {4, 4}, {0, 0}, {4}, "invalid shape or stride: shard.parent_shape.len() (2) != shape.rank() (1)"},
      {"longer shape", {4}, {0}, {4, 4}, "invalid shape or stride: shard.parent_shape.len() (1) != shape.rank() (2)"},
  };
  for (const auto& c : cases) {
    // The shard has to be constructible for all rows, so parent and offset have equal lengths;
    // only the tensor's shape differs in rank.
    const ShardDescriptor shard = testing::shard(c.parent, c.offset);
    EXPECT_EQ(outcome(shard.validate_against_shape(c.shape)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmir::core
