/*
 * Reports the bytes a dense tensor of fully known shape needs when its buffer is too short; other
 * layouts and dynamic shapes give no result.
 */
#include "velmir/core/data_buffer_need.hpp"

#include <algorithm>

#include "velmir/core/layout_traits.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::core {

std::optional<DataBufferShortfall> data_buffer_shortfall(LayoutKind layout, std::span<const std::uint64_t> shape,
                                                         const ElementStorage& storage, std::uint64_t buffer_length) {
  if (!is_dense_layout(layout) || std::ranges::any_of(shape, is_dynamic)) return std::nullopt;
  const std::optional<std::uint64_t> count = element_count(shape);
  // Without a 64-bit count, 2^64 elements stand in, and a shortfall is always reported.
  const WideSize need = storage.wide_bytes_for(count ? WideSize{*count} : WideSize{1} << 64);
  if (count && need <= WideSize{buffer_length}) return std::nullopt;
  return DataBufferShortfall{count, need};
}

}  // namespace velmir::core
