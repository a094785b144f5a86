/*
 * Fuzzes the stream reader and holds it against the writer, one item at a time. Each item read
 * from the input becomes a node tree, goes through a fresh writer into memory, is read back under
 * the same limits and is compared recursively with the first. Input the reader rejects just ends
 * the run, while a failed write, a difference or anything after the rewritten item aborts, which
 * libFuzzer records as a crash.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "processing_budget.hpp"
#include "velmir/io/memory_transport.hpp"
#include "velmir/io/stream/shared_buffer.hpp"
#include "velmir/io/stream/stream_reader.hpp"
#include "velmir/io/stream/stream_writer.hpp"

// The first byte picks the reader's limits, the rest is the stream. Whatever
// the reader accepts, the writer accepts too (the same composite rules), and
// reading what it wrote gives the same items back.

namespace {

using namespace velmir::io;

// Nesting here is bounded by the reader's depth limit, at most 63.
CompositeNode node_of(const StreamItem& item) {
  if (const auto* composite = item.get_if<StreamComposite>()) {
    std::vector<CompositeNode> members;
    for (const StreamItem& member : composite->members) members.push_back(node_of(member));
    return CompositeNode::composite(composite->head, std::move(members));
  }
  const auto& tensor = *item.get_if<StreamTensor>();
  // These are views of the item's own buffers, so the item has to outlive the node.
  std::vector<ByteView> views;
  for (const SharedBytes& buffer : tensor.buffers) views.push_back(buffer.bytes());
  return CompositeNode::tensor(tensor.descriptor, std::move(views));
}

bool same(const StreamItem& a, const StreamItem& b) {
  // Once both sides are known to be of the same form, the unchecked get_if results on b below
  // can't be null.
  if (!(a.descriptor() == b.descriptor()) || a.is_composite() != b.is_composite()) return false;
  if (const auto* composite = a.get_if<StreamComposite>()) {
    const auto& other = b.get_if<StreamComposite>()->members;
    // Sizes first, since the loop indexes both lists by the same i.
    if (composite->members.size() != other.size()) return false;
    for (std::size_t i = 0; i < other.size(); ++i)
      if (!same(composite->members[i], other[i])) return false;
    return true;
  }
  const auto& x = a.get_if<StreamTensor>()->buffers;
  const auto& y = b.get_if<StreamTensor>()->buffers;
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!std::ranges::equal(x[i].bytes(), y[i].bytes())) return false;
  return true;
}

Result<void> write_item(StreamWriter& writer, const StreamItem& item) {
  const CompositeNode node = node_of(item);
  if (node.is_composite()) return writer.write_composite(node.descriptor(), node.members());
  return writer.write_tensor(node.descriptor(), node.buffers());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const velmir::fuzz::ProcessingBudget budget;
  // Without an options byte, data[0] would be out of bounds and size - 1 would wrap.
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  StreamReaderLimits limits;
  limits.cross_machine = (options & 0x01) != 0;
  // Bits 1 to 6: options 0x85 gives cross_machine on, depth 2 and, from the top bit, the 100-byte
  // buffer limit.
  limits.max_composite_depth = (options >> 1) & 0x3F;
  if (options & 0x80) limits.max_buffer_bytes = 100;
  limits.max_descriptor_bytes = 4096;
  StreamReader reader(std::make_unique<MemorySource>(std::span(data + 1, size - 1)), limits);

  for (int items = 0; items < 64; ++items) {
    auto item = reader.next_item();
    if (!item) {
      (void)item.error().display();
      return 0;
    }
    if (!*item) return 0;

    SharedBuffer memory;
    // The writer gets a copy of the handle; the written bytes are read through `memory` below, as
    // both share one storage.
    StreamWriter writer(std::make_unique<SharedBuffer>(memory), limits.cross_machine);
    if (!write_item(writer, **item)) std::abort();
    auto bytes = memory.with_bytes([](ByteView b) { return std::vector<std::uint8_t>(b.begin(), b.end()); });
    StreamReader again(std::make_unique<MemorySource>(std::move(bytes)), limits);
    auto back = again.next_item();
    if (!back || !*back || !same(**item, **back)) std::abort();
    // A clean end must follow: a second item or an error means the writer left extra bytes.
    auto end = again.next_item();
    if (!end || *end) std::abort();
  }
  return 0;
}
