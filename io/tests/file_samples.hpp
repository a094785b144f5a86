/*
 * Builds valid descriptors and wraps them into the node trees that the composite writer takes.
 * dense and head fill a spec and build it, rows_of_4x4 combines dense with shard, and the node
 * helpers add a name and buffers or members. Nodes hold views, so the caller keeps the bytes alive
 * until they are written.
 */
#pragma once
// Descriptors and composite trees for the container tests.

#include <string>
#include <vector>

#include "../../core/tests/descriptor_samples.hpp"
#include "velmir/io/file/writer.hpp"

namespace velmir::io::testing_support {

using core::CompositeLayout;
using core::CompositionRule;
using core::TensorDescriptor;
namespace ct = core::testing;

// A float32 row-major tensor of `shape` with one buffer per size.
inline TensorDescriptor dense(std::vector<std::uint64_t> shape, std::vector<std::uint64_t> buffer_sizes,
                              std::optional<core::ShardDescriptor> shard = std::nullopt,
                              std::optional<core::CompositeMemberDescriptor> member = std::nullopt) {
  ct::DescriptorSpec s;
  s.shape = std::move(shape);
  // Clears whatever buffers the spec starts with, so that only the sizes given here remain.
  s.buffers.clear();
  for (auto size : buffer_sizes) s.buffers.push_back(ct::buffer(size, size == 0 ? 1 : 64));
  s.shard = std::move(shard);
  s.composite_member = member;
  return ct::build(std::move(s));
}

inline TensorDescriptor head(CompositionRule rule, std::uint32_t members, std::vector<std::uint64_t> shape = {4, 4}) {
  ct::DescriptorSpec s;
  // The default 4x4 shape matches the parent used by rows_of_4x4.
  s.shape = std::move(shape);
  s.layout = CompositeLayout{rule, members};
  // A head has no data of its own; the bytes belong to its members.
  s.buffers.clear();
  return ct::build(std::move(s));
}

inline core::ShardDescriptor shard(std::vector<std::uint64_t> parent, std::vector<std::uint64_t> offset) {
  return core::ShardDescriptor::create(std::move(parent), std::move(offset)).value();
}

// A 4x4 float32 piece of a 4x4 parent at `row`, `rows` high.
inline TensorDescriptor rows_of_4x4(std::uint64_t row, std::uint64_t rows,
                                    std::optional<core::CompositeMemberDescriptor> member = std::nullopt) {
  // Four float32 columns make 16 bytes a row, so two rows need a 32-byte buffer.
  return dense({rows, 4}, {rows * 16}, shard({4, 4}, {row, 0}), member);
}

inline FileCompositeNode tensor_node(std::string name, TensorDescriptor d, std::vector<ByteView> buffers) {
  return {FileCompositeNode::Tensor{std::move(name), std::move(d), std::move(buffers)}};
}

inline FileCompositeNode composite_node(std::string name, TensorDescriptor h, std::vector<FileCompositeNode> members) {
  return {FileCompositeNode::Composite{std::move(name), std::move(h), std::move(members)}};
}

}  // namespace velmir::io::testing_support
