/*
 * Gives a layout's strides in elements and, separately, finds the first dimension whose size or
 * byte stride leaves the signed 64-bit range. The two differ in unit: signed_extent_fault
 * multiplies by the element's unit size, element_strides does not.
 */
#include "velmir/core/element_strides.hpp"

#include <limits>

namespace velmir::core {
namespace {

constexpr std::uint64_t kSignedMax = std::numeric_limits<std::int64_t>::max();

// `a * b` when it stays within the signed 64-bit range.
std::optional<std::uint64_t> signed_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  // The second test matters where the product fits unsigned but not signed, as 2^62 * 2 = 2^63
  // does.
  if (__builtin_mul_overflow(a, b, &product) || product > kSignedMax) return std::nullopt;
  return product;
}

// The first compact stride in bytes beyond the signed range, walking from the
// fastest dimension (the last in row-major order, the first in column-major).
std::optional<SignedExtentFault> compact_fault(std::span<const std::uint64_t> shape, std::uint64_t unit,
                                               bool row_major, bool zero_counts_as_one) {
  std::uint64_t step = unit;  // a few bytes: the fastest stride always fits
  // Stops one short of the rank, because the slowest dimension's size enters no stride. Row-major
  // {2, 2^62, 4} with unit 8 steps 8, then 32, then overflows at 32 * 2^62, so dimension 0 is
  // reported.
  for (std::size_t k = 0; k + 1 < shape.size(); ++k) {
    const std::size_t dim = row_major ? shape.size() - 1 - k : k;
    const std::size_t next = row_major ? dim - 1 : dim + 1;
    const std::uint64_t size = zero_counts_as_one && shape[dim] == 0 ? 1 : shape[dim];
    const auto product = signed_product(step, size);
    if (!product) return SignedExtentFault{SignedExtentFault::Kind::Stride, next};
    step = *product;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::int64_t>> element_strides(const LayoutDescriptor& layout,
                                                         std::span<const std::uint64_t> shape) {
  switch (layout.kind()) {
    case LayoutKind::RowMajor:
      // An empty list stands for row-major order at any rank; no value means that strides cannot
      // express the layout.
      return std::vector<std::int64_t>{};
    case LayoutKind::ColMajor: {
      std::vector<std::int64_t> strides(shape.size());
      std::uint64_t step = 1;
      for (std::size_t k = 0; k < shape.size(); ++k) {
        // Stored before multiplying, so shape {3, 4, 5} gives 1, 3, 12.
        strides[k] = static_cast<std::int64_t>(step);
        step *= shape[k];
      }
      return strides;
    }
    case LayoutKind::Strided:
      return layout.get_if<StridedLayout>()->strides;
    case LayoutKind::Tiled:
    case LayoutKind::Morton:
    case LayoutKind::Hilbert:
      // At rank 0 there is a single element and no order to describe.
      if (shape.empty()) return std::vector<std::int64_t>{};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<SignedExtentFault> signed_extent_fault(const LayoutDescriptor& layout,
                                                     std::span<const std::uint64_t> shape, std::uint64_t unit) {
  // Sizes are tested first and for every layout, so an oversized dimension is reported ahead of
  // any stride.
  for (std::size_t k = 0; k < shape.size(); ++k)
    if (shape[k] > kSignedMax) return SignedExtentFault{SignedExtentFault::Kind::Dimension, k};
  if (shape.empty()) return std::nullopt;
  switch (layout.kind()) {
    case LayoutKind::RowMajor:
      return compact_fault(shape, unit, true, true);
    case LayoutKind::ColMajor:
      // A zero size counts as zero here, making the later strides 0 just as element_strides does.
      return compact_fault(shape, unit, false, false);
    case LayoutKind::Strided: {
      const std::vector<std::int64_t>& strides = layout.get_if<StridedLayout>()->strides;
      for (std::size_t k = 0; k < strides.size(); ++k) {
        // Negating in unsigned arithmetic also handles the smallest int64, whose magnitude 2^63
        // has no signed form and is then reported as a fault.
        const std::uint64_t magnitude =
            strides[k] < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(strides[k]) : static_cast<std::uint64_t>(strides[k]);
        if (!signed_product(magnitude, unit)) return SignedExtentFault{SignedExtentFault::Kind::Stride, k};
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace velmir::core
