#pragma once
// The composite tree handed to the stream writer. Descriptors and buffer bytes
// are borrowed from the caller for the call; only the tree's shape is owned.

#include <span>
#include <vector>

#include "velmir/core/tensor_descriptor.hpp"
#include "velmir/io/byte_sink.hpp"

namespace velmir::io {

class CompositeNode {
 public:
  // A tensor member: its descriptor and one view per buffer-table entry, in order.
  static CompositeNode tensor(const core::TensorDescriptor& descriptor, std::vector<ByteView> buffers) {
    return CompositeNode(descriptor, std::move(buffers), {}, false);
  }
  // A nested composite: its head and its member nodes, in order.
  static CompositeNode composite(const core::TensorDescriptor& head, std::vector<CompositeNode> members) {
    return CompositeNode(head, {}, std::move(members), true);
  }

  CompositeNode(CompositeNode&&) noexcept;
  CompositeNode& operator=(CompositeNode&&) noexcept;
  // Does not recurse, however deep the tree.
  ~CompositeNode();

  bool is_composite() const { return composite_; }
  // The tensor's descriptor, or the composite's head.
  const core::TensorDescriptor& descriptor() const { return *descriptor_; }
  // Empty for a composite.
  std::span<const ByteView> buffers() const { return buffers_; }
  // Empty for a tensor.
  std::span<const CompositeNode> members() const { return members_; }

 private:
  CompositeNode(const core::TensorDescriptor& descriptor, std::vector<ByteView> buffers,
                std::vector<CompositeNode> members, bool composite)
      : descriptor_(&descriptor), buffers_(std::move(buffers)), members_(std::move(members)),
        composite_(composite) {}
  static std::vector<CompositeNode>* members_of(CompositeNode& node) { return &node.members_; }

  const core::TensorDescriptor* descriptor_;
  std::vector<ByteView> buffers_;
  std::vector<CompositeNode> members_;
  bool composite_;
};

}  // namespace velmir::io
