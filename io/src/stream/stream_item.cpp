/*
 * Gives a composite stream item its construction, moves and destruction. Since members can be
 * composites themselves, assignment and destruction pass the old members to tear_down, along with
 * members_of to find the children.
 */
#include "velmir/io/stream/stream_item.hpp"

#include "stream/tree_teardown.hpp"

namespace velmir::io {

namespace {
// Null for an item that isn't a composite.
std::vector<StreamItem>* members_of(StreamItem& item) {
  auto* composite = item.get_if<StreamComposite>();
  return composite ? &composite->members : nullptr;
}
}  // namespace

StreamComposite::StreamComposite(core::TensorDescriptor head, std::vector<StreamItem> members)
    : head(std::move(head)), members(std::move(members)) {}

StreamComposite::StreamComposite(StreamComposite&&) noexcept = default;

StreamComposite& StreamComposite::operator=(StreamComposite&& other) noexcept {
  if (this != &other) {
    detail::tear_down(members, members_of);
    head = std::move(other.head);
    members = std::move(other.members);
  }
  return *this;
}

StreamComposite::~StreamComposite() { detail::tear_down(members, members_of); }

}  // namespace velmir::io
