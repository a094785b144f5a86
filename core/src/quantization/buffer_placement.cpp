#include <algorithm>

#include "velmir/core/quantization.hpp"

namespace velmir::core {

QuantizationParameterIndices quantization_parameter_indices(const QuantizationDescriptor& quantization) {
  QuantizationParameterIndices out;
  std::visit(
      [&out](const auto& scheme) {
        if constexpr (requires { scheme.scale_buffer_index(); }) out.add(scheme.scale_buffer_index());
        if constexpr (requires { scheme.zero_point_buffer_index(); }) {
          if (const auto zero_point = scheme.zero_point_buffer_index()) out.add(*zero_point);
        }
      },
      quantization.scheme());
  return out;
}

// Every index is compared with the table's length before the table is touched:
// a decoded per-block scheme may carry 0xFFFFFFFF as a present zero-point index.
Result<void> validate_buffer_placement(const QuantizationDescriptor& quantization,
                                       std::span<const BufferHandle> buffers, std::uint32_t data_buffer_index) {
  // The error field is 32 bits wide; a longer table saturates there.
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(buffers.size(), UINT32_MAX));
  if (data_buffer_index >= buffers.size()) {
    return std::unexpected(Error::quantization_buffer_index_out_of_range(data_buffer_index, count));
  }
  const DeviceTag data_device = buffers[data_buffer_index].device();
  const QuantizationParameterIndices parameters = quantization_parameter_indices(quantization);
  for (const std::uint32_t index : parameters.view()) {
    if (index >= buffers.size()) return std::unexpected(Error::quantization_buffer_index_out_of_range(index, count));
    if (index == data_buffer_index) return std::unexpected(Error::quantization_buffer_aliases_data(index));
    const DeviceTag device = buffers[index].device();
    if (device != data_device) return std::unexpected(Error::device_tag_mismatch(data_device.byte(), device.byte()));
  }
  return {};
}

}  // namespace velmir::core
