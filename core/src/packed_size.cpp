#include "velmir/core/packed_size.hpp"

#include "velmir/core/element_storage.hpp"

namespace velmir::core {

std::optional<std::uint64_t> packed_byte_size(ElementType type, std::uint64_t count) {
  const std::optional<ElementStorage> storage = named_storage(type);
  return storage ? storage->bytes_for(count) : std::nullopt;
}

std::optional<std::uint64_t> extension_byte_size(const ExtensionTypeDescriptor& type, std::uint64_t count) {
  return extension_storage(type).bytes_for(count);
}

}  // namespace velmir::core
