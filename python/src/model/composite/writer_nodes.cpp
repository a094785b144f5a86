/*
 * Flattens composite records into node trees for the file and stream writers, in two stages. The
 * first recurses through the Python-side records and collects descriptors and byte views; the
 * second rebuilds that tree in the writer's own node types without touching a Python object. Named
 * nodes point at descriptors inside the records, while owned nodes carry copies.
 */
#include "model/composite/writer_nodes.hpp"

#include <fmt/format.h>

#include "model/composite/composite_class.hpp"
#include "model/tensor/host_memory.hpp"
#include "model/tensor/tensor_class.hpp"

namespace velmir::py {

// Every walk below recurses once per nesting level only; the Composite
// constructor bounds those at the writers' limit.

std::vector<SendSlice> send_slices(PyObject* tensor) {
  const TensorRecord& record = tensor_record(tensor);
  std::vector<SendSlice> slices;
  slices.reserve(record.buffer_count());
  // Files and streams copy the bytes on the host, so device memory stops here,
  // before anything is written.
  require_host_memory(record, "writing");
  for (std::size_t i = 0; i < record.buffer_count(); ++i) slices.push_back(record.store(i)->bytes());
  return slices;
}

std::vector<NamedNode> named_tree(const CompositeRecord& composite, const std::string& name) {
  std::vector<NamedNode> nodes;
  nodes.reserve(composite.members.size());
  // Passes the descriptor held by the composite, not the member's own, so roles assigned in an
  // overlay reach the writer.
  for (std::size_t i = 0; i < composite.members.size(); ++i)
    nodes.push_back(named_node(composite.members[i], composite.member_descriptors[i], fmt::format("{}.{}", name, i)));
  return nodes;
}

NamedNode named_node(const Member& member, const core::TensorDescriptor& descriptor, std::string name) {
  if (!member.composite) return {std::move(name), &descriptor, send_slices(member.object.get()), {}, false};
  // The children are named before the name is moved into the node; the other way round they would
  // be built from a moved-from string. A composite named "w.1" gives its first member the name
  // "w.1.0".
  auto children = named_tree(composite_record(member.object.get()), name);
  return {std::move(name), &descriptor, {}, std::move(children), true};
}

std::vector<OwnedNode> owned_tree(const CompositeRecord& composite) {
  std::vector<OwnedNode> nodes;
  nodes.reserve(composite.members.size());
  for (std::size_t i = 0; i < composite.members.size(); ++i)
    nodes.push_back(owned_node(composite.members[i], composite.member_descriptors[i]));
  return nodes;
}

OwnedNode owned_node(const Member& member, const core::TensorDescriptor& descriptor) {
  // A tensor node has slices and no children, a composite node the reverse, and the flag tells the
  // second stage which to read.
  if (!member.composite) return {descriptor, send_slices(member.object.get()), {}, false};
  return {descriptor, {}, owned_tree(composite_record(member.object.get())), true};
}

// Recursion follows the children, so nesting and member order carry over unchanged, and no nodes
// give an empty list.
std::vector<io::FileCompositeNode> file_nodes(std::span<const NamedNode> nodes) {
  std::vector<io::FileCompositeNode> list;
  list.reserve(nodes.size());
  for (const NamedNode& node : nodes) {
    if (node.composite) {
      list.push_back({io::FileCompositeNode::Composite{node.name, *node.descriptor, file_nodes(node.children)}});
    } else {
      list.push_back({io::FileCompositeNode::Tensor{node.name, *node.descriptor, node.slices}});
    }
  }
  return list;
}

std::vector<io::CompositeNode> stream_nodes(std::span<const OwnedNode> nodes) {
  std::vector<io::CompositeNode> list;
  list.reserve(nodes.size());
  for (const OwnedNode& node : nodes) {
    list.push_back(node.composite ? io::CompositeNode::composite(node.descriptor, stream_nodes(node.children))
                                  : io::CompositeNode::tensor(node.descriptor, node.slices));
  }
  return list;
}

}  // namespace velmir::py
