#include "velmir/core/packed_size.hpp"

#include "velmir/core/element_storage.hpp"

namespace velmir::core {

std::optional<std::uint64_t> packed_byte_size(ElementType type, std::uint64_t count) {
  if (type.is_extension()) return std::nullopt;
  return element_storage(type, std::nullopt)->bytes_for(count);
}

std::optional<std::uint64_t> extension_byte_size(const ExtensionTypeDescriptor& type, std::uint64_t count) {
  // Every private tag takes its width from the section alone.
  return element_storage(ElementType::extension(0xF0), type)->bytes_for(count);
}

}  // namespace velmir::core
