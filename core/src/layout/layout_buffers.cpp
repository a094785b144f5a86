#include "velmir/core/layout_buffers.hpp"

#include <algorithm>
#include <array>

#include "saturating.hpp"
#include "velmir/core/layout_traits.hpp"
#include "velmir/core/packed_size.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::core {
namespace {

using Shape = std::span<const std::uint64_t>;
using Minimums = std::vector<BufferMinimum>;

constexpr std::uint64_t kIndexBytes = 8;  // every sparse index is a u64
constexpr std::uint64_t kCsfPosBytes = 16;
constexpr std::uint32_t kMaxOwnBuffers = 255;
constexpr std::string_view kData = "data";

// Bytes of `count` elements; an extension type counts nothing here.
std::uint64_t packed_minimum(ElementType type, std::uint64_t count) {
  if (type.is_extension()) return 0;
  // When packed_byte_size gives no size, the maximum is used, so a smaller buffer is reported as
  // undersized.
  return packed_byte_size(type, count).value_or(UINT64_MAX);
}

// One values buffer plus a pos and a crd per level: 3 levels give 7. The cap is tested before
// multiplying, so a huge level count cannot overflow the narrowing cast; 127 levels give 255
// either way.
std::uint32_t csf_own_count(const CsfLayout& layout) {
  const std::size_t levels = layout.mode_order.size();
  return levels >= kMaxOwnBuffers / 2 ? kMaxOwnBuffers : static_cast<std::uint32_t>(2 * levels + 1);
}

// Roles of the layouts with a fixed set of buffers, by kind; empty for the rest.
std::span<const std::string_view> fixed_roles(LayoutKind kind) {
  static constexpr std::array<std::string_view, 1> kDense{kData};
  static constexpr std::array<std::string_view, 2> kCoo{"values", "indices"};
  static constexpr std::array<std::string_view, 3> kCsr{"values", "col_indices", "row_ptr"};
  static constexpr std::array<std::string_view, 3> kCsc{"values", "row_indices", "col_ptr"};
  static constexpr std::array<std::string_view, 3> kBlockPaged{"page_pool", "block_table", "seq_ptr"};
  if (is_dense_layout(kind)) return kDense;
  switch (kind) {
    case LayoutKind::Coo: return kCoo;
    case LayoutKind::Csr: return kCsr;
    case LayoutKind::Csc: return kCsc;
    case LayoutKind::BlockPaged: return kBlockPaged;
    default: return {};
  }
}

Minimums dense(Shape shape, ElementType type) {
  const bool checked = std::ranges::none_of(shape, is_dynamic);
  return {{0, packed_minimum(type, element_count(shape).value_or(UINT64_MAX)), checked}};
}

// indices holds one index per dimension for each stored element: nnz 10 in a rank-3 tensor needs
// 10 x 3 x 8 = 240 bytes.
Minimums minimums(const CooLayout& layout, Shape shape, ElementType type) {
  return {{0, packed_minimum(type, layout.nnz), true},
          {1, saturating_mul(saturating_mul(layout.nnz, shape.size()), kIndexBytes), true}};
}

// CSR's row_ptr follows dimension 0, CSC's col_ptr dimension 1.
Minimums compressed(std::uint64_t nnz, Shape shape, std::size_t pointer_axis, ElementType type) {
  // The pointer array has one entry more than its axis is long: a 4 x 6 shape needs 5 x 8 = 40
  // bytes for CSR and 7 x 8 = 56 for CSC. A missing or DYNAMIC axis leaves it unchecked.
  const bool known = pointer_axis < shape.size() && !is_dynamic(shape[pointer_axis]);
  const std::uint64_t pointers = known ? saturating_add(shape[pointer_axis], 1) : 0;
  return {{0, packed_minimum(type, nnz), true},
          {1, saturating_mul(nnz, kIndexBytes), true},
          {2, saturating_mul(pointers, kIndexBytes), known}};
}

Minimums minimums(const CsrLayout& layout, Shape shape, ElementType type) {
  return compressed(layout.nnz, shape, 0, type);
}
Minimums minimums(const CscLayout& layout, Shape shape, ElementType type) {
  return compressed(layout.nnz, shape, 1, type);
}

// Only the first level's pos and the last level's crd have a size that the
// descriptor fixes.
Minimums minimums(const CsfLayout& layout, Shape, ElementType type) {
  const std::size_t levels = layout.mode_order.size();
  Minimums out;
  out.reserve(2 * levels + 1);
  out.push_back({0, packed_minimum(type, layout.nnz), true});
  for (std::size_t level = 0; level < levels; ++level) {
    // Level k uses buffer 1 + 2k for pos and 2 + 2k for crd, the numbering that layout_buffer_role
    // reads back by parity.
    out.push_back({1 + 2 * level, kCsfPosBytes, level == 0});
    out.push_back({2 + 2 * level, saturating_mul(layout.nnz, kIndexBytes), level + 1 == levels});
  }
  return out;
}

// The pool holds num_pages x page_size positions of every other dimension. A
// DYNAMIC dimension off the paged axis leaves the pool unchecked, as for dense
// layouts.
Minimums minimums(const BlockPagedLayout& layout, Shape shape, ElementType type) {
  // Shape {DYNAMIC, 8, 64} paged on axis 0 with 10 pages of 16 positions needs 10 x 16 x 8 x 64 =
  // 81920 elements; the paged axis itself is skipped, so it may be DYNAMIC.
  std::uint64_t positions = saturating_mul(layout.num_pages, layout.page_size);
  bool known = true;
  for (std::size_t axis = 0; axis < shape.size(); ++axis) {
    if (axis == layout.paged_axis) continue;
    known = known && !is_dynamic(shape[axis]);
    positions = saturating_mul(positions, shape[axis]);
  }
  const std::uint64_t offset_bytes = layout.block_table_index_type == BlockTableIndexType::Uint32 ? 4 : 8;
  // block_table gets no minimum, because its length is tied to the last seq_ptr entry, which is
  // buffer content.
  return {{0, packed_minimum(type, positions), known},
          {1, 0, false},
          {2, saturating_mul(saturating_add(layout.num_seqs, 1), offset_bytes), true}};
}

// Dense layouts are answered before the payload is visited; composite, private
// and unknown layouts list no minimums.
template <class Payload>
Minimums minimums(const Payload&, Shape, ElementType) {
  return {};
}

}  // namespace

std::optional<std::uint32_t> layout_own_buffer_count(const LayoutDescriptor& layout) {
  if (const auto* csf = layout.get_if<CsfLayout>()) return csf_own_count(*csf);
  const auto roles = fixed_roles(layout.kind());
  if (roles.empty()) return std::nullopt;
  return static_cast<std::uint32_t>(roles.size());
}

std::string_view layout_buffer_role(const LayoutDescriptor& layout, std::size_t index) {
  if (const auto* csf = layout.get_if<CsfLayout>()) {
    if (index == 0) return "values";
    if (index > 2 * csf->mode_order.size()) return kData;
    return index % 2 == 1 ? "pos" : "crd";
  }
  const auto roles = fixed_roles(layout.kind());
  return index < roles.size() ? roles[index] : kData;
}

std::vector<BufferMinimum> layout_buffer_minimums(const LayoutDescriptor& layout, Shape shape,
                                                  ElementType element_type) {
  if (is_dense_layout(layout.kind())) return dense(shape, element_type);
  return std::visit([&](const auto& payload) { return minimums(payload, shape, element_type); }, layout.value());
}

std::optional<BufferMinimum> first_undersized_buffer(const LayoutDescriptor& layout, Shape shape,
                                                     ElementType element_type,
                                                     std::span<const std::uint64_t> buffer_sizes) {
  for (const BufferMinimum& minimum : layout_buffer_minimums(layout, shape, element_type)) {
    // An index beyond buffer_sizes is skipped, so a nullopt result says nothing about missing
    // buffers.
    if (minimum.index >= buffer_sizes.size() || !minimum.checked) continue;
    if (buffer_sizes[minimum.index] < minimum.bytes) return minimum;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> first_parameter_index_in_own_buffers(const LayoutDescriptor& layout,
                                                                  const QuantizationDescriptor& quantization) {
  const std::optional<std::uint32_t> own = layout_own_buffer_count(layout);
  // nullopt also covers a layout whose own count is unknown, so it does not prove that there is no
  // clash.
  if (!own) return std::nullopt;
  const QuantizationParameterIndices parameters = quantization_parameter_indices(quantization);
  // Own buffers occupy indices 0 to own - 1, so a smaller parameter index collides with one of
  // them: CSR owns 3, so index 2 is returned and index 3 is not.
  for (const std::uint32_t index : parameters.view()) {
    if (index < *own) return index;
  }
  return std::nullopt;
}

}  // namespace velmir::core
