/*
 * Compares a data buffer's length with what the layout, shape and element type need, and raises
 * BufferError when it is too short. The arithmetic is the core's; the code here words the result.
 */
#include "model/tensor/data_buffer_need.hpp"

#include <string>

#include <fmt/format.h>

#include "binding/error.hpp"
#include "binding/exceptions.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "velmir/core/data_buffer_need.hpp"
#include "velmir/core/element_storage.hpp"

namespace velmir::py {

void check_data_buffer_need(const core::LayoutDescriptor& layout, std::span<const std::uint64_t> shape,
                            core::ElementType element_type,
                            const std::optional<core::ExtensionTypeDescriptor>& extension_type,
                            std::uint64_t buffer_length) {
  const std::optional<core::ElementStorage> storage = core::element_storage(element_type, extension_type);
  // Callers must pass the section along with a private type, since its storage size cannot be
  // found otherwise. Breaking that is reported as an internal failure, not as a BufferError.
  if (!storage) throw InternalFailure("a private element type reached the size check without its section");
  const auto shortfall = core::data_buffer_shortfall(layout.kind(), shape, *storage, buffer_length);
  if (!shortfall) return;
  // The count is absent when it does not fit in 64 bits: a shape of {4294967296, 4294967296} has
  // 2^64 elements, one more than the number in the text.
  const std::string count_text =
      shortfall->count ? fmt::format("{}", *shortfall->count) : std::string("more than 18446744073709551615");
  raise(ExceptionClass::BufferError, fmt::format("buffer too small: need at least {} bytes for {} elements of {}, got {}",
                                                 shortfall->need, count_text, element_type_name(element_type),
                                                 buffer_length));
}

}  // namespace velmir::py
