// LayoutDescriptor::validate_against_shape: one rule set per layout. DYNAMIC
// dimensions are skipped wherever a dimension's value is compared.

#include <algorithm>
#include <vector>

#include "layout/layout_error.hpp"
#include "velmir/core/layout.hpp"

namespace velmir::core {
namespace {

using Shape = std::span<const std::uint64_t>;

// Width of the values that hold 2^n below; a shift by this amount or more would be undefined.
constexpr std::uint64_t kU64Bits = 64;

// These four layouts accept any shape, rank 0 included. For the last two there is nothing to
// compare, since their contents are opaque bytes.
Result<void> check(const RowMajorLayout&, Shape) { return {}; }
Result<void> check(const ColMajorLayout&, Shape) { return {}; }
Result<void> check(const PrivateExtensionLayout&, Shape) { return {}; }
Result<void> check(const UnknownLayout&, Shape) { return {}; }

Result<void> check(const StridedLayout& layout, Shape shape) {
  if (layout.strides.size() != shape.size()) {
    return layout_error("strided layout: strides.len() ({}) != shape.rank() ({})", layout.strides.size(),
                        shape.size());
  }
  // Rank 0 with empty strides passes the length comparison, so it needs a refusal of its own.
  if (shape.empty()) return layout_error("strided layout cannot be used for rank-0 (scalar) tensors");
  return {};
}

// Only the outermost tile_shape is compared here; encode_tiled checks the length at every nested
// level when the layout is written.
Result<void> check(const TiledLayout& layout, Shape shape) {
  if (layout.tile_shape().size() != shape.size()) {
    return layout_error("tiled layout: tile_shape.len() ({}) != shape.rank() ({})", layout.tile_shape().size(),
                        shape.size());
  }
  if (shape.empty()) return layout_error("tiled layout cannot be used for rank-0 (scalar) tensors");
  return {};
}

Result<void> check(const MortonLayout& layout, Shape shape) {
  const auto bits = layout.morton_bits();
  if (bits.size() != shape.size()) {
    return layout_error("Morton layout: morton_bits.len() ({}) != shape.rank() ({})", bits.size(), shape.size());
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // 2^64 and beyond exceed every dimension; the shift is only taken below 64.
    if (is_dynamic(shape[i]) || bits[i] >= kU64Bits) continue;
    // The limit is inclusive and need not be reached: with 3 bits it is 8, so dimensions 5 and 8
    // pass and 9 is refused.
    const std::uint64_t limit = std::uint64_t{1} << bits[i];
    if (shape[i] > limit) {
      return layout_error("Morton layout: shape[{}] ({}) > 2^morton_bits[{}] ({})", i, shape[i], i, limit);
    }
  }
  return {};
}

Result<void> check(const CooLayout&, Shape shape) {
  if (shape.empty()) return layout_error("COO layout cannot be used for rank-0 (scalar) tensors");
  return {};
}

Result<void> check(const CsrLayout&, Shape shape) {
  if (shape.size() != 2) return layout_error("CSR layout requires rank 2, got rank {}", shape.size());
  return {};
}

Result<void> check(const CscLayout&, Shape shape) {
  if (shape.size() != 2) return layout_error("CSC layout requires rank 2, got rank {}", shape.size());
  return {};
}

// Whether mode_order is a permutation of [0, rank). A 64-bit mask of seen
// values serves every rank the readers admit; a larger rank (possible only for
// a caller's own shape) uses a bit vector, so no shift ever reaches 64.
Result<void> check_mode_order(std::span<const std::uint32_t> mode_order, std::size_t rank) {
  std::uint64_t seen_mask = 0;
  // An empty vector selects the mask, so rank 64 still uses the mask and rank 65 switches to the
  // vector. Rank 0 also leaves it empty, but then every value fails the range check before any
  // shift.
  std::vector<bool> seen_wide(rank > kU64Bits ? rank : 0);
  for (std::size_t i = 0; i < mode_order.size(); ++i) {
    const std::uint32_t value = mode_order[i];
    if (value >= rank) return layout_error("CSF layout: mode_order[{}]={} out of range [0, {})", i, value, rank);
    bool already;
    if (seen_wide.empty()) {
      const std::uint64_t bit = std::uint64_t{1} << value;
      already = (seen_mask & bit) != 0;
      seen_mask |= bit;
    } else {
      already = seen_wide[value];
      seen_wide[value] = true;
    }
    if (already) return layout_error("CSF layout: mode_order contains duplicate value {}", value);
  }
  return {};
}

// The length comparison must precede check_mode_order, which sees only the entries present and
// would accept {0, 1} for rank 3.
Result<void> check(const CsfLayout& layout, Shape shape) {
  if (shape.size() < 3) return layout_error("CSF layout requires rank >= 3, got rank {}", shape.size());
  if (layout.mode_order.size() != shape.size()) {
    return layout_error("CSF layout: mode_order.len() ({}) != shape.rank() ({})", layout.mode_order.size(),
                        shape.size());
  }
  return check_mode_order(layout.mode_order, shape.size());
}

// Looks only at the rank, the axis and the page size. Page and sequence counts are not compared
// with the dimensions.
Result<void> check(const BlockPagedLayout& layout, Shape shape) {
  if (shape.size() != 3) return layout_error("block-paged layout requires rank 3, got rank {}", shape.size());
  if (layout.paged_axis != 0) return layout_error("block-paged layout: paged_axis must be 0, got {}", layout.paged_axis);
  if (layout.page_size == 0) return layout_error("block-paged layout: page_size must be >= 1");
  return {};
}

// A group accepts any shape. For the other rules a DYNAMIC dimension is an error rather than
// something to skip, unlike in the Morton and Hilbert checks.
Result<void> check(const CompositeLayout& layout, Shape shape) {
  if (layout.composition_rule.kind() == CompositionRule::Kind::Group) return {};
  if (std::ranges::any_of(shape, is_dynamic)) {
    return layout_error(
        "composite head: partition/overlay composition requires a fully static shape (no DYNAMIC dimension)");
  }
  return {};
}

Result<void> check(const HilbertLayout& layout, Shape shape) {
  if (layout.hilbert_rank() != shape.size()) {
    return layout_error("Hilbert layout: hilbert_rank ({}) != shape.rank() ({})", layout.hilbert_rank(),
                        shape.size());
  }
  // Refused before 2^order is formed, so the shift stays below 64.
  if (layout.hilbert_order() >= kU64Bits) {
    return layout_error("Hilbert layout: hilbert_order ({}) would require dimension > u64::MAX",
                        layout.hilbert_order());
  }
  // Every static dimension must equal the side exactly: order 3 gives 8, so 8 passes while 4 and 9
  // fail. Order 0 gives a side of 1.
  const std::uint64_t side = std::uint64_t{1} << layout.hilbert_order();
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (!is_dynamic(shape[i]) && shape[i] != side) {
      return layout_error("Hilbert layout: shape[{}] ({}) != 2^hilbert_order ({})", i, shape[i], side);
    }
  }
  return {};
}

}  // namespace

// Private and unknown layouts each cover a range of tags under one kind, so the byte has to come
// from the object; for the rest the kind determines it.
std::uint8_t LayoutDescriptor::tag() const {
  if (const auto* p = get_if<PrivateExtensionLayout>()) return p->tag();
  if (const auto* u = get_if<UnknownLayout>()) return u->tag();
  return layout_tag(kind());
}

// Overload resolution picks the check for the active alternative, so a new layout type needs its
// own overload above or this will not compile. The span is captured by value, which copies the
// view and not the dimensions.
Result<void> LayoutDescriptor::validate_against_shape(std::span<const std::uint64_t> shape) const {
  return std::visit([shape](const auto& layout) { return check(layout, shape); }, value_);
}

}  // namespace velmir::core
