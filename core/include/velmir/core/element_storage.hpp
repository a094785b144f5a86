#pragma once
// How many bytes hold how many elements: a named type by its table, a private
// type by its extension-type section (a 12-bit type takes 2 bytes, a 4-bit one
// shares each byte with one more element).

#include <cstdint>
#include <optional>

#include "velmir/core/element_type.hpp"
#include "velmir/core/extension_type_descriptor.hpp"

namespace velmir::core {

// Counts and sizes past 2^64 - 1, as a refusal reports them. Exact for counts up
// to 2^64 and the units they fill.
using WideSize = unsigned __int128;

struct ElementStorage {
  std::uint64_t unit_bytes;     // bytes of one storage unit, at least 1
  std::uint64_t unit_elements;  // elements one unit holds, at least 1

  // Bytes of `count` elements as whole units; empty above 2^64 - 1. Constant time.
  std::optional<std::uint64_t> bytes_for(std::uint64_t count) const;
  // The same without a ceiling, for `count` up to 2^64. Constant time.
  WideSize wide_bytes_for(WideSize count) const;

  friend bool operator==(const ElementStorage&, const ElementStorage&) = default;
};

// A named type's storage, by its table; an extension type has none without its section.
std::optional<ElementStorage> named_storage(ElementType type);

// A private type's storage, from its extension-type section alone.
ElementStorage extension_storage(const ExtensionTypeDescriptor& extension_type);

// Either of the two; empty for an extension type given no section.
std::optional<ElementStorage> element_storage(ElementType type,
                                              const std::optional<ExtensionTypeDescriptor>& extension_type);

}  // namespace velmir::core
