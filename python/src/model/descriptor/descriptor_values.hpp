#pragma once
// Python values of descriptor fields that Tensor and Descriptor report alike. Each
// builds a new object on every call.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "binding/ref.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::py {

// A tuple of ints, None for a DYNAMIC dimension.
Ref shape_to_py(std::span<const std::uint64_t> shape);

// The product of the dimensions read left to right, or None (core::element_count).
Ref shape_size_to_py(std::span<const std::uint64_t> shape);

// None without a block; otherwise a new scheme object of the decoded block, or
// InvalidDescriptorError "failed to decode quantization: {}".
Ref quantization_block_to_py(const std::optional<std::vector<std::uint8_t>>& block);

// None, or a new object holding a copy of the section.
Ref statistics_section_to_py(const core::TensorDescriptor& descriptor);
Ref shard_section_to_py(const core::TensorDescriptor& descriptor);
Ref extension_type_section_to_py(const core::TensorDescriptor& descriptor);

}  // namespace velmir::py
