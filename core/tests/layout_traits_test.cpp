/*
 * Checks facts derived from a layout alone, without a shape: how many buffers it needs, and
 * whether its kind is dense or virtual. The buffer count depends on the kind and, for CSF, on the
 * number of levels.
 */
#include "velmir/core/layout_traits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmir::core {
namespace {

// The all-zero order is no valid permutation, but the count uses only its length.
CsfLayout csf_levels(std::size_t levels) { return CsfLayout{5, std::vector<std::uint32_t>(levels, 0)}; }

TEST(LayoutBufferCount, ByKind) {
  struct Case {
    const char* name;
    LayoutDescriptor layout;
    std::optional<std::uint32_t> expected;
  };
  // CSF needs 2 * levels + 1 buffers, capped at 255: 3 levels give 7, 127 give 255, and 200 would
  // give 401 but stay at 255. An extension has no known count, which differs from the composite's
  // 0.
  const std::vector<Case> cases = {
      {"row-major", RowMajorLayout{}, 1},
      {"strided", StridedLayout{{1}}, 1},
      {"hilbert", *HilbertLayout::create(1, 2), 1},
      {"coo", CooLayout{}, 2},
      {"csr", CsrLayout{}, 3},
      {"csc", CscLayout{}, 3},
      {"block-paged", BlockPagedLayout{}, 3},
      {"composite", CompositeLayout{}, 0},
      {"csf of 0 levels", csf_levels(0), 1},
      {"csf of 3 levels", csf_levels(3), 7},
      {"csf of 126 levels", csf_levels(126), 253},
      {"csf of 127 levels", csf_levels(127), 255},
      {"csf of 200 levels", csf_levels(200), 255},
      {"private", *PrivateExtensionLayout::create(0xF0, 0, {}), std::nullopt},
      {"unknown", *UnknownLayout::create(0x0C, {}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(layout_buffer_count(c.layout), c.expected) << c.name;
}

TEST(LayoutKindTraits, DenseAndVirtual) {
  std::vector<LayoutKind> dense;
  std::vector<LayoutKind> virtual_kinds;
  // Collects in table order, so the expected lists must follow it too.
  for (const auto& row : kLayoutKinds) {
    if (is_dense_layout(row.kind)) dense.push_back(row.kind);
    if (is_virtual_layout(row.kind)) virtual_kinds.push_back(row.kind);
  }
  EXPECT_EQ(dense, (std::vector{LayoutKind::RowMajor, LayoutKind::ColMajor, LayoutKind::Strided, LayoutKind::Tiled,
                                LayoutKind::Morton, LayoutKind::Hilbert}));
  EXPECT_EQ(virtual_kinds, std::vector{LayoutKind::Composite});
}

}  // namespace
}  // namespace velmir::core
