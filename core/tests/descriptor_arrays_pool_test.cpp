#include "velmir/core/descriptor_arrays_pool.hpp"

#include <gtest/gtest.h>

#include <random>

#include "descriptor_test_support.hpp"

namespace velmir::core {
namespace {

using testing::Shape;

TensorDescriptor plain(Shape shape, std::uint64_t byte_size, ElementType type = testing::kFloat32) {
  return TensorDescriptor::create({.element_type = type,
                                   .shape = std::move(shape),
                                   .layout = RowMajorLayout{},
                                   .buffers = {testing::cpu_buffer(byte_size)}})
      .value();
}

TEST(DescriptorArraysPool, EqualArraysAreSharedAndEverythingElseKept) {
  DescriptorArraysPool pool;
  const TensorDescriptor first = pool.share(plain({4, 16}, 256));
  // Same arrays under another element type: only the arrays are taken over.
  const TensorDescriptor int8 = plain({4, 16}, 256, testing::kInt8);
  const TensorDescriptor second = pool.share(int8);
  EXPECT_EQ(second, int8);
  EXPECT_EQ(second.element_type(), testing::kInt8);
  EXPECT_EQ(second.shape().data(), first.shape().data());
  EXPECT_EQ(second.buffers().data(), first.buffers().data());
}

TEST(DescriptorArraysPool, ArraysDifferingInAnyValueAreNotShared) {
  const TensorDescriptor base = plain({4, 16}, 256);
  // The last entry has the same shape and another buffer size, yet its shape must not be shared
  // either: the arrays are taken over together or not at all.
  const TensorDescriptor others[] = {plain({4, 17}, 256), plain({16, 4}, 256), plain({4, 16, 1}, 256),
                                     plain({4, 16}, 320)};
  for (const TensorDescriptor& other : others) {
    // A fresh pool per case keeps the arrays of earlier cases from being found.
    DescriptorArraysPool pool;
    const TensorDescriptor kept = pool.share(base);
    const TensorDescriptor shown = pool.share(other);
    EXPECT_EQ(shown, other);
    EXPECT_NE(shown.shape().data(), kept.shape().data());
  }
}

TEST(DescriptorArraysPool, ManyShapesThroughFewSlotsKeepEveryValue) {
  // Three times as many distinct arrays as slots: slots are overwritten, values
  // never change, and repeats still find arrays to share.
  DescriptorArraysPool pool;
  std::mt19937_64 random(7);
  std::vector<TensorDescriptor> kept;
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t rows = random() % (3 * DescriptorArraysPool::kSlots);
    // The byte size grows with rows, so both arrays differ between any two row counts, and it
    // stays above 0 when rows is 0.
    const TensorDescriptor shown = plain({rows, 8}, 64 * (rows + 1));
    kept.push_back(pool.share(shown));
    ASSERT_EQ(kept.back(), shown);
  }
  // Counts descriptors whose shape storage is that of the one before or of the very first; a
  // single one is enough, as the draws decide how often that happens.
  std::size_t sharing = 0;
  for (std::size_t i = 1; i < kept.size(); ++i)
    sharing += kept[i].shape().data() == kept[i - 1].shape().data() || kept[i].shape().data() == kept.front().shape().data();
  EXPECT_GT(sharing, 0u);
}

}  // namespace
}  // namespace velmir::core
