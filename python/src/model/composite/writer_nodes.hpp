#pragma once
// Composites as the writers take them. The writers run with the interpreter lock
// released, so these trees call nothing of the interpreter: they hold views of the
// member tensors' stores and descriptors, valid while the caller keeps the
// composite (and through it every member) alive, which it does with a reference
// taken and dropped with the lock held. Members never change, so the views stay
// true. Both trees are built with the lock held and walked without it.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/composite/composite_record.hpp"
#include "velmir/io/file/writer.hpp"
#include "velmir/io/stream/composite_node.hpp"

namespace velmir::py {

// A view of one store's bytes.
using SendSlice = io::ByteView;

struct NamedNode {
  std::string name;
  const core::TensorDescriptor* descriptor;  // as the composite holds it for this member
  std::vector<SendSlice> slices;             // tensor: data first, then the auxiliary buffers
  std::vector<NamedNode> children;           // composite: in member order
  bool composite;
};

struct OwnedNode {
  core::TensorDescriptor descriptor;
  std::vector<SendSlice> slices;   // tensor
  std::vector<OwnedNode> children; // composite
  bool composite;
};

// Views of a tensor's stores, data first.
std::vector<SendSlice> send_slices(PyObject* tensor);

// The members of `composite` as named nodes: member i of a composite named n is
// named "n.i", and a nested composite names its own members from its name.
std::vector<NamedNode> named_tree(const CompositeRecord& composite, const std::string& name);
NamedNode named_node(const Member& member, const core::TensorDescriptor& descriptor, std::string name);

// The members of `composite` as stream nodes.
std::vector<OwnedNode> owned_tree(const CompositeRecord& composite);
OwnedNode owned_node(const Member& member, const core::TensorDescriptor& descriptor);

// The container writer's node list for `nodes` (descriptors copied, as the writer's
// node type holds them), handed to `step`, whose result is returned.
std::vector<io::FileCompositeNode> file_nodes(std::span<const NamedNode> nodes);
template <class Step>
auto with_file_nodes(std::span<const NamedNode> nodes, Step&& step) {
  const std::vector<io::FileCompositeNode> list = file_nodes(nodes);
  return std::forward<Step>(step)(std::span<const io::FileCompositeNode>(list));
}

// The stream writer's node list for `nodes`, which refers to their descriptors
// and views, handed to `step`.
std::vector<io::CompositeNode> stream_nodes(std::span<const OwnedNode> nodes);
template <class Step>
auto with_stream_nodes(std::span<const OwnedNode> nodes, Step&& step) {
  const std::vector<io::CompositeNode> list = stream_nodes(nodes);
  return std::forward<Step>(step)(std::span<const io::CompositeNode>(list));
}

}  // namespace velmir::py
