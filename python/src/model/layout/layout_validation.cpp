/*
 * Checks a layout against the tensor it is to describe: its shape, the sizes of the supplied
 * buffers and the buffer indices used by quantization. Both functions depend on the core's count
 * of the layout's own buffers, return nothing on success and raise on the first problem.
 */
#include "model/layout/layout_validation.hpp"

#include <fmt/format.h>

#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "velmir/core/layout_buffers.hpp"

namespace velmir::py {

void validate_layout(const core::LayoutDescriptor& layout, std::span<const std::uint64_t> shape,
                     core::ElementType element_type, std::span<const std::uint64_t> buffer_sizes) {
  core_value_or_raise(layout.validate_against_shape(shape), "layout does not match this tensor's shape");
  const std::optional<std::uint32_t> own = core::layout_own_buffer_count(layout);
  // Without a known count the buffers cannot be judged, so only the shape has been checked.
  if (!own) return;
  // Surplus buffers are accepted: with 3 needed, 2 raise and 4 pass.
  if (buffer_sizes.size() < *own) {
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("a {} layout needs {} buffer(s), but {} were supplied; pass the rest via aux_buffers=[...]",
                      layout.name(), *own, buffer_sizes.size()));
  }
  if (const auto short_buffer = core::first_undersized_buffer(layout, shape, element_type, buffer_sizes)) {
    raise(ExceptionClass::BufferError,
          fmt::format("buffer {} ({}) is {} bytes, but this {} layout implies at least {}", short_buffer->index,
                      core::layout_buffer_role(layout, short_buffer->index), buffer_sizes[short_buffer->index],
                      layout.name(), short_buffer->bytes));
  }
}

// With 3 own buffers, index 2 is refused and 3 is accepted. An index found inside implies a count
// of at least 1, which the message relies on when it subtracts 1.
void validate_quantization_indices(const core::LayoutDescriptor& layout,
                                   const core::QuantizationDescriptor& quantization) {
  const auto inside = core::first_parameter_index_in_own_buffers(layout, quantization);
  if (!inside) return;
  raise(ExceptionClass::InvalidDescriptorError,
        fmt::format("quantization buffer index {} is inside the {} layout's own buffers (indices 0..{}); "
                    "quantization parameters must come after them",
                    *inside, layout.name(), *core::layout_own_buffer_count(layout) - 1));
}

}  // namespace velmir::py
