#pragma once
// The constructor's check that a dense tensor's data buffer holds all its elements.

#include <cstdint>
#include <optional>
#include <span>

#include "velmir/core/element_type.hpp"
#include "velmir/core/extension_type_descriptor.hpp"
#include "velmir/core/layout.hpp"

namespace velmir::py {

// Nothing for a non-dense layout or a shape with a DYNAMIC dimension; otherwise the
// module's BufferError "buffer too small: ..." when `buffer_length` is below the
// packed size of the elements (a private type counted by its section, which the
// caller has checked is present).
void check_data_buffer_need(const core::LayoutDescriptor& layout, std::span<const std::uint64_t> shape,
                            core::ElementType element_type,
                            const std::optional<core::ExtensionTypeDescriptor>& extension_type,
                            std::uint64_t buffer_length);

}  // namespace velmir::py
