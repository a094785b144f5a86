/*
 * Moves and destroys a composite node, passing members that are about to be lost to tear_down
 * first.
 */
#include "velmir/io/stream/composite_node.hpp"

#include "stream/tree_teardown.hpp"

namespace velmir::io {

CompositeNode::CompositeNode(CompositeNode&&) noexcept = default;

CompositeNode& CompositeNode::operator=(CompositeNode&& other) noexcept {
  // Without this check, self-assignment would tear down the members it should keep.
  if (this != &other) {
    detail::tear_down(members_, members_of);
    descriptor_ = other.descriptor_;
    buffers_ = std::move(other.buffers_);
    members_ = std::move(other.members_);
    composite_ = other.composite_;
  }
  return *this;
}

CompositeNode::~CompositeNode() { detail::tear_down(members_, members_of); }

}  // namespace velmir::io
