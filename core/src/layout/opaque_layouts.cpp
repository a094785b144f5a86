/*
 * Builds the two layouts whose contents are carried as raw bytes. Each create checks the tag
 * against the tag space before calling the constructor, so an object made here holds a tag of its
 * own class; the bytes themselves are not inspected.
 */
#include "layout/layout_error.hpp"
#include "velmir/core/layout_tag.hpp"
#include "velmir/core/private_extension_layout.hpp"
#include "velmir/core/unknown_layout.hpp"

namespace velmir::core {

Result<PrivateExtensionLayout> PrivateExtensionLayout::create(std::uint8_t tag, std::uint64_t extension_layout_id,
                                                              std::vector<std::uint8_t> extension_data) {
  if (!is_private_tag(tag)) {
    return layout_error("private extension layout tag 0x{:02X} is outside the valid range 0x{:02X}\u20130x{:02X}",
                        tag, kPrivateTagFirst, kPrivateTagLast);
  }
  return PrivateExtensionLayout(tag, extension_layout_id, std::move(extension_data));
}

// Only reserved tags are accepted. Each of the other classes gets its own error, so a caller can
// tell a named or private tag from an invalid one.
Result<UnknownLayout> UnknownLayout::create(std::uint8_t tag, std::vector<std::uint8_t> payload) {
  switch (layout_tag_kind(tag)) {
    case LayoutTagKind::Invalid: return std::unexpected(Error::invalid_layout_tag(tag));
    case LayoutTagKind::Named: return std::unexpected(Error::named_layout_tag(tag));
    case LayoutTagKind::Private: return std::unexpected(Error::private_layout_tag(tag));
    case LayoutTagKind::Reserved: break;
  }
  return UnknownLayout(tag, std::move(payload));
}

}  // namespace velmir::core
