#include "model/tensor/data_buffer_need.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "binding/error.hpp"
#include "binding/exceptions.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "velmir/core/element_storage.hpp"
#include "velmir/core/layout_traits.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::py {
namespace {

using Wide = unsigned __int128;

// The figures of the refusal when the count or the need passes 2^64 - 1: the exact
// need of a count that fits, and for a count that does not, the need of 2^64
// elements, which the true need is at least.
[[noreturn]] void refuse(std::optional<std::uint64_t> count, const core::ElementStorage& storage,
                         std::string_view type_name, std::uint64_t buffer_length) {
  const Wide elements = count ? Wide{*count} : Wide{1} << 64;
  const Wide need = (elements / storage.unit_elements + (elements % storage.unit_elements != 0)) * storage.unit_bytes;
  const std::string count_text = count ? fmt::format("{}", *count) : std::string("more than 18446744073709551615");
  raise(ExceptionClass::BufferError, fmt::format("buffer too small: need at least {} bytes for {} elements of {}, got {}",
                                                 need, count_text, type_name, buffer_length));
}

}  // namespace

void check_data_buffer_need(const core::LayoutDescriptor& layout, std::span<const std::uint64_t> shape,
                            core::ElementType element_type,
                            const std::optional<core::ExtensionTypeDescriptor>& extension_type,
                            std::uint64_t buffer_length) {
  if (!core::is_dense_layout(layout.kind()) || std::ranges::any_of(shape, core::is_dynamic)) return;
  const std::optional<core::ElementStorage> storage = core::element_storage(element_type, extension_type);
  if (!storage) throw InternalFailure("a private element type reached the size check without its section");
  const std::optional<std::uint64_t> count = core::element_count(shape);
  const std::optional<std::uint64_t> need = count ? storage->bytes_for(*count) : std::nullopt;
  if (need && buffer_length >= *need) return;
  refuse(count, *storage, element_type_name(element_type), buffer_length);
}

}  // namespace velmir::py
