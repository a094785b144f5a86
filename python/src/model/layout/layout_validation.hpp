#pragma once
// The checks the Tensor constructor runs on the caller's buffers before it builds
// a descriptor: they read sizes only, never bytes. Each raises (throws
// PythonError with the exception set) on the first failure.

#include <cstdint>
#include <span>

#include "velmir/core/element_type.hpp"
#include "velmir/core/layout.hpp"
#include "velmir/core/quantization.hpp"

namespace velmir::py {

// The layout against the shape, then the number of buffers the layout owns,
// then each buffer's minimum size. `buffer_sizes` are the byte lengths of all
// supplied buffers in descriptor order, data buffer first; extra buffers are
// accepted. InvalidDescriptorError for the shape and the count, the module's
// BufferError for a size.
void validate_layout(const core::LayoutDescriptor& layout, std::span<const std::uint64_t> shape,
                     core::ElementType element_type, std::span<const std::uint64_t> buffer_sizes);

// The scheme's parameter buffers must follow the layout's own buffers;
// InvalidDescriptorError otherwise.
void validate_quantization_indices(const core::LayoutDescriptor& layout,
                                   const core::QuantizationDescriptor& quantization);

}  // namespace velmir::py
