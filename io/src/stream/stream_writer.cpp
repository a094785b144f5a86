#include "velmir/io/stream/stream_writer.hpp"

#include <vector>

#include "velmir/core/composite_validator.hpp"

namespace velmir::io {

namespace {

// write_tensor's checks, in order: the count, then per buffer its size and its
// sync mode.
Result<void> check_buffers(const core::TensorDescriptor& descriptor, std::span<const ByteView> buffers,
                           bool cross_machine) {
  const auto table = descriptor.buffers();
  if (buffers.size() != table.size()) return std::unexpected(Error::buffer_count_mismatch(table.size(), buffers.size()));
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (buffers[i].size() != table[i].byte_size())
      return std::unexpected(Error::buffer_size_mismatch(i, table[i].byte_size(), buffers[i].size()));
    if (cross_machine && table[i].sync_mode() != core::SyncMode::ProducerSynced)
      return std::unexpected(Error::invalid_sync_mode(i, core::sync_mode_byte(table[i].sync_mode())));
  }
  return {};
}

// Everything one call writes, checked and encoded before its first byte: the
// encoded descriptors in one vector, the caller's buffers as views.
class ItemPlan {
 public:
  explicit ItemPlan(bool cross_machine) : cross_machine_(cross_machine) {}

  Result<void> add(const core::TensorDescriptor& descriptor, std::span<const ByteView> buffers) {
    VELMIR_CHECK(check_buffers(descriptor, buffers, cross_machine_));
    VELMIR_TRY(const auto bytes, descriptor.encode());
    // Descriptors that follow each other (a head and its first member) share a piece.
    const std::size_t at = encoded_.size();
    encoded_.insert(encoded_.end(), bytes.begin(), bytes.end());
    if (!pieces_.empty() && pieces_.back().encoded && pieces_.back().offset + pieces_.back().size == at)
      pieces_.back().size += bytes.size();
    else
      pieces_.push_back({true, at, bytes.size(), {}});
    // An empty buffer adds nothing, so no zero-length write is ever issued.
    for (const ByteView buffer : buffers)
      if (!buffer.empty()) pieces_.push_back({false, 0, 0, buffer});
    return {};
  }

  Result<void> write_to(ByteSink& sink) const {
    std::vector<ByteView> views;
    views.reserve(pieces_.size());
    for (const Piece& piece : pieces_)
      views.push_back(piece.encoded ? ByteView(encoded_).subspan(piece.offset, piece.size) : piece.buffer);
    VELMIR_CHECK(sink.write_all_vectored(views));
    return {};
  }

 private:
  // A range of encoded_ (which may still move while the plan grows), or a buffer.
  struct Piece {
    bool encoded;
    std::size_t offset, size;
    ByteView buffer;
  };

  bool cross_machine_;
  std::vector<std::uint8_t> encoded_;
  std::vector<Piece> pieces_;
};

// The composite rules for every composite of the tree, each head with its own
// members, in the order a depth-first walk meets the heads.
Result<void> validate_composite_node(const core::TensorDescriptor& head, std::span<const CompositeNode> members) {
  struct Pending {
    const core::TensorDescriptor* head;
    std::span<const CompositeNode> members;
  };
  std::vector<Pending> pending{{&head, members}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    VELMIR_TRY(auto validator, core::CompositeValidator::create(*next.head));
    for (const CompositeNode& member : next.members) VELMIR_CHECK(validator.push_member(member.descriptor()));
    VELMIR_CHECK(std::move(validator).finish());
    for (auto it = next.members.rbegin(); it != next.members.rend(); ++it)
      if (it->is_composite()) pending.push_back({&it->descriptor(), it->members()});
  }
  return {};
}

}  // namespace

Result<void> StreamWriter::write_tensor(const core::TensorDescriptor& descriptor, std::span<const ByteView> buffers) {
  ItemPlan plan(cross_machine_);
  VELMIR_CHECK(plan.add(descriptor, buffers));
  return plan.write_to(*sink_);
}

Result<void> StreamWriter::write_composite(const core::TensorDescriptor& head, std::span<const CompositeNode> members) {
  VELMIR_CHECK(validate_composite_node(head, members));
  return write_composite_unchecked(head, members);
}

Result<void> StreamWriter::write_composite_unchecked(const core::TensorDescriptor& head,
                                                     std::span<const CompositeNode> members) {
  ItemPlan plan(cross_machine_);
  VELMIR_CHECK(plan.add(head, {}));
  // The members still to plan at each open level, innermost last.
  std::vector<std::span<const CompositeNode>> levels{members};
  while (!levels.empty()) {
    std::span<const CompositeNode>& rest = levels.back();
    if (rest.empty()) {
      levels.pop_back();
      continue;
    }
    const CompositeNode& node = rest.front();
    rest = rest.subspan(1);
    VELMIR_CHECK(plan.add(node.descriptor(), node.buffers()));
    if (node.is_composite()) levels.push_back(node.members());
  }
  return plan.write_to(*sink_);
}

Result<std::unique_ptr<ByteSink>> StreamWriter::finish() && {
  std::unique_ptr<ByteSink> sink = std::move(sink_);
  VELMIR_CHECK(sink->flush());
  return sink;
}

}  // namespace velmir::io
