#pragma once
// What a layout asks of the buffers that carry it: how many it owns, the role of
// each, and the least bytes each needs for a shape and element type. Sizes never
// wrap: a size past 2^64 - 1 is taken as 2^64 - 1, which no buffer reaches.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmir/core/element_type.hpp"
#include "velmir/core/layout.hpp"
#include "velmir/core/quantization.hpp"

namespace velmir::core {

// Buffers the layout owns, data buffer included; none counted for composite,
// private and unknown layouts. CSF owns 2 x levels + 1, capped at 255.
std::optional<std::uint32_t> layout_own_buffer_count(const LayoutDescriptor& layout);

// "data", "values", "row_ptr", ...: the role of buffer `index`; "data" past the
// layout's roles.
std::string_view layout_buffer_role(const LayoutDescriptor& layout, std::size_t index);

struct BufferMinimum {
  std::size_t index;
  std::uint64_t bytes;
  // False where a DYNAMIC dimension would decide the size, or the format leaves it open.
  bool checked;

  friend bool operator==(const BufferMinimum&, const BufferMinimum&) = default;
};

// The minimums in buffer order; empty for composite, private and unknown layouts.
// Elements of an extension type count 0 bytes here: their width lives elsewhere.
std::vector<BufferMinimum> layout_buffer_minimums(const LayoutDescriptor& layout,
                                                  std::span<const std::uint64_t> shape, ElementType element_type);

// The first checked minimum that its supplied buffer falls short of; minimums
// of buffers not supplied are skipped.
std::optional<BufferMinimum> first_undersized_buffer(const LayoutDescriptor& layout,
                                                     std::span<const std::uint64_t> shape, ElementType element_type,
                                                     std::span<const std::uint64_t> buffer_sizes);

// The first parameter buffer index of `quantization` (scale, then zero point)
// that falls among the layout's own buffers; parameters must follow them.
// Composite, private and unknown layouts own none here.
std::optional<std::uint32_t> first_parameter_index_in_own_buffers(const LayoutDescriptor& layout,
                                                                  const QuantizationDescriptor& quantization);

}  // namespace velmir::core
