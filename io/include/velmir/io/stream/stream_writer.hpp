#pragma once
// Appends tensors and composites to a byte sink as a plain sequence of items:
// each descriptor in its binary form, followed by its buffers' bytes.

#include <memory>
#include <span>

#include "velmir/core/tensor_descriptor.hpp"
#include "velmir/io/byte_sink.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/stream/composite_node.hpp"

namespace velmir::io {

class StreamWriter {
 public:
  // Writes nothing yet.
  StreamWriter(std::unique_ptr<ByteSink> sink, bool cross_machine)
      : sink_(std::move(sink)), cross_machine_(cross_machine) {}

  // The buffer count, each buffer's size and (with cross_machine) its sync mode
  // are checked and the descriptor encoded before any byte is written; then the
  // descriptor and the caller's buffers go to the sink uncopied. No flush.
  Result<void> write_tensor(const core::TensorDescriptor& descriptor, std::span<const ByteView> buffers);

  // The composite rules over the whole tree, then write_composite_unchecked.
  Result<void> write_composite(const core::TensorDescriptor& head, std::span<const CompositeNode> members);

  // Head and members depth-first, without the composite rules. Every node's
  // buffer checks and encoding still come before the head's first byte, so a
  // refused tree leaves nothing in the sink; only a failing sink can cut a
  // composite short. Trees of any depth are walked without recursion.
  Result<void> write_composite_unchecked(const core::TensorDescriptor& head, std::span<const CompositeNode> members);

  // Flushes and hands the sink back; writes nothing. A failed flush releases the
  // sink and is Io.
  Result<std::unique_ptr<ByteSink>> finish() &&;

  bool cross_machine() const { return cross_machine_; }

 private:
  std::unique_ptr<ByteSink> sink_;
  bool cross_machine_;
};

}  // namespace velmir::io
