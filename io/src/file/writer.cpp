/*
 * Writes a container front to back without seeking: the header on creation, then the records, and
 * at the end an optional key/value section, the index and the trailer. position_ counts the bytes
 * accepted so far, including those still in stage_, and the offsets in the index and trailer come
 * from it. Small records gather in the stage, and a direct write flushes the stage first so that
 * bytes stay in order. finish() must come last, since a reader finds the records only through the
 * index and trailer it writes.
 */
#include "velmir/io/file/writer.hpp"

#include <algorithm>
#include <array>

#include "allocation_guard.hpp"
#include "stream/tree_teardown.hpp"
#include "u32_field.hpp"
#include "utf8.hpp"
#include "velmir/core/composite_validator.hpp"
#include "velmir/io/crc32c.hpp"
#include "velmir/io/file/format.hpp"
#include "velmir/io/file/index_section.hpp"
#include "velmir/io/file/kv_section.hpp"

namespace velmir::io {
namespace {

constexpr std::size_t kZeroBlockSize = 4096;
constexpr std::array<std::uint8_t, kZeroBlockSize> kZeros{};

using Node = FileCompositeNode;

const core::TensorDescriptor& descriptor_of(const Node& node) {
  if (const auto* t = std::get_if<Node::Tensor>(&node.node)) return t->descriptor;
  return std::get<Node::Composite>(node.node).head;
}

// One composite's own rule check: its head against its direct members.
Result<void> validate_one(const core::TensorDescriptor& head, std::span<const Node> members) {
  VELMIR_TRY(auto validator, core::CompositeValidator::create(head));
  for (const auto& member : members) VELMIR_CHECK(validator.push_member(descriptor_of(member)));
  VELMIR_CHECK(std::move(validator).finish());
  return {};
}

// Every composite of the tree in pre-order, its own check before its members',
// with an explicit stack; heads nested too deep to be read back are refused
// before anything is written.
Result<void> validate_tree(const core::TensorDescriptor& head, std::span<const Node> members) {
  struct Pending {
    const core::TensorDescriptor* head;
    std::span<const Node> members;
    std::size_t depth;
  };
  std::vector<Pending> stack = {{&head, members, 0}};
  while (!stack.empty()) {
    // Taken by value, because the pushes below may reallocate the stack.
    const Pending item = stack.back();
    stack.pop_back();
    // The outermost head has depth 0, as in the reader's consume_item, so both sides refuse the
    // same nesting.
    if (item.depth >= core::kMaxCompositeDepth)
      return std::unexpected(Error::composite_too_deep(core::kMaxCompositeDepth));
    VELMIR_CHECK(validate_one(*item.head, item.members));
    // Pushed in reverse so that the first nested composite is popped, and its errors reported,
    // first.
    for (auto it = item.members.rbegin(); it != item.members.rend(); ++it)
      if (const auto* c = std::get_if<Node::Composite>(&it->node)) stack.push_back({&c->head, c->members, item.depth + 1});
  }
  return {};
}

std::vector<Node>* members_of(Node& node) {
  auto* composite = std::get_if<Node::Composite>(&node.node);
  return composite ? &composite->members : nullptr;
}

void tear_down(Node& node) {
  if (auto* members = members_of(node)) detail::tear_down(*members, members_of);
}

}  // namespace

FileCompositeNode& FileCompositeNode::operator=(const FileCompositeNode& other) {
  // The copy is finished before this node changes, so a copy that throws leaves the node as it
  // was.
  if (this != &other) *this = FileCompositeNode(other);
  return *this;
}

FileCompositeNode& FileCompositeNode::operator=(FileCompositeNode&& other) noexcept {
  if (this != &other) {
    tear_down(*this);
    node = std::move(other.node);
  }
  return *this;
}

FileCompositeNode::~FileCompositeNode() { tear_down(*this); }

Result<FileWriter> FileWriter::create(std::unique_ptr<ByteSink> sink) {
  return with_options(std::move(sink), FileWriterOptions{});
}

Result<FileWriter> FileWriter::with_options(std::unique_ptr<ByteSink> sink, FileWriterOptions options) {
  if (auto valid = options.validate(); !valid) return std::unexpected(Error::invalid_frame_header(valid.error()));
  FileWriter writer(std::move(sink), options);
  FileHeader header;
  header.flags = kFlagIndexCrc32c | (options.sorted_index ? kFlagSortedIndex : 0);
  header.data_buffer_alignment = options.data_buffer_alignment;
  const auto bytes = encode_header(header);
  const ByteView piece[] = {bytes};
  // The header goes straight to the sink and not into the stage, so a sink that can't be written
  // to fails here, at creation.
  VELMIR_CHECK(writer.write_pieces(piece));
  return writer;
}

void FileWriter::add_padding(std::vector<ByteView>& pieces, std::uint64_t count) {
  // The pieces are views of one static block, so padding takes no memory of its own: 10000 bytes
  // become pieces of 4096, 4096 and 1808.
  for (; count > 0; count -= std::min<std::uint64_t>(count, kZeroBlockSize))
    pieces.push_back(ByteView(kZeros).first(static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeroBlockSize))));
}

Result<void> FileWriter::stage_pieces(std::span<const ByteView> pieces) {
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece.size();
  // Flushing before the copy keeps a record from being split between two flushes.
  if (stage_.size() + size > kStageCapacity) VELMIR_CHECK(flush_stage());
  if (stage_.capacity() < kStageCapacity) stage_.reserve(kStageCapacity);
  for (const auto& piece : pieces) stage_.insert(stage_.end(), piece.begin(), piece.end());
  // Staged bytes count as written, so the next record's offset is right before the stage reaches
  // the sink.
  position_ += size;
  return {};
}

Result<void> FileWriter::flush_stage() {
  if (stage_.empty()) return {};
  const ByteView staged[] = {stage_};
  const auto written = sink_->write_all_vectored(staged);
  // The stage is emptied even when the write failed. Part of it may already be out, and a later
  // flush would send those bytes twice.
  stage_.clear();
  VELMIR_CHECK(written);
  return {};
}

Result<void> FileWriter::write_pieces(std::span<const ByteView> pieces) {
  VELMIR_CHECK(flush_stage());
  VELMIR_CHECK(sink_->write_all_vectored(pieces));
  for (const auto& piece : pieces) position_ += piece.size();
  return {};
}

Result<void> FileWriter::write_tensor(std::string_view name, const core::TensorDescriptor& descriptor,
                                      std::span<const ByteView> buffers) {
  return detail::catching_bad_alloc([&]() -> Result<void> {
    if (name.empty()) return std::unexpected(Error::empty_tensor_name());
    if (name.size() > kMaxNameLength) return std::unexpected(Error::tensor_name_too_long(name.size()));
    if (!detail::is_valid_utf8(name))
      return std::unexpected(Error::invalid_frame_header(std::string(kTensorNameNotUtf8)));
    if (!names_.emplace(name).second) return std::unexpected(Error::duplicate_tensor_name(std::string(name)));
    const auto table = descriptor.buffers();
    if (buffers.size() != table.size()) return std::unexpected(Error::buffer_count_mismatch(table.size(), buffers.size()));
    // The reader works out buffer positions from the sizes in the descriptor, so a buffer of
    // another length would shift all that follow it.
    for (std::size_t i = 0; i < buffers.size(); ++i)
      if (buffers[i].size() != table[i].byte_size())
        return std::unexpected(Error::buffer_size_mismatch(i, table[i].byte_size(), buffers[i].size()));
    VELMIR_TRY(const auto encoded, descriptor.encode());
    if (encoded.size() > detail::kU32Max)
      return std::unexpected(Error::frame_too_large("descriptor", encoded.size(), detail::kU32Max));

    // The whole record goes out as one vectored write: descriptor, padding to the
    // data alignment, buffers with padding between them, padding to 8.
    IndexEntry row{std::string(name), position_, 0, 0, static_cast<std::uint32_t>(encoded.size())};
    // The vector is kept for its capacity. Its views from the previous call may point to freed
    // memory, so it has to be cleared before use.
    pieces_.clear();
    pieces_.push_back(encoded);
    std::uint64_t at = position_ + encoded.size();
    const auto pad = [&](std::uint64_t alignment) {
      const std::uint64_t n = padding_to(at, alignment);
      add_padding(pieces_, n);
      at += n;
    };
    // With alignment 64, a 90-byte descriptor at 1000 ends at 1090 and the data starts at 1152.
    // Buffers of 100 and 41 bytes then take 1152 to 1252 and 1280 to 1321.
    pad(alignment_);
    row.data_offset = at;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      if (!buffers[i].empty()) pieces_.push_back(buffers[i]);
      at += buffers[i].size();
      if (i + 1 < buffers.size()) pad(alignment_);
    }
    // Counts the padding between buffers but not the padding after the last one: 169 in the
    // example above, where the record itself is then padded to 1328.
    row.data_length = at - row.data_offset;
    pad(kRecordAlignment);
    // The staged path copies the pieces, while a larger record is written straight from the
    // caller's memory. Either way the buffers are no longer needed after the return.
    VELMIR_CHECK(at - position_ <= kMaxStagedRecord ? stage_pieces(pieces_) : write_pieces(pieces_));
    // Added only once the record was accepted, so the index does not list a record whose write
    // failed.
    entries_.push_back(std::move(row));
    return {};
  });
}

Result<void> FileWriter::write_composite(std::string_view name, const core::TensorDescriptor& head,
                                         std::span<const FileCompositeNode> members) {
  return detail::catching_bad_alloc([&]() -> Result<void> {
    // Only the composite rules and the nesting depth are checked up front; names and buffer sizes
    // are checked as each row is written.
    VELMIR_CHECK(validate_tree(head, members));
    VELMIR_CHECK(write_tensor(name, head, {}));
    // Members in pre-order; each frame is a member list and the next one to write.
    struct Frame {
      std::span<const Node> members;
      std::size_t next;
    };
    std::vector<Frame> stack = {{members, 0}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.members.size()) {
        stack.pop_back();
        continue;
      }
      // `next` moves on before a nested list is pushed, so this list resumes at the following
      // sibling. A head H with members A, C (holding b) and D is written as H, A, C, b, D, the
      // order in which the reader walks it.
      const Node& node = frame.members[frame.next++];
      if (const auto* t = std::get_if<Node::Tensor>(&node.node)) {
        VELMIR_CHECK(write_tensor(t->name, t->descriptor, t->buffers));
      } else {
        const auto& c = std::get<Node::Composite>(node.node);
        VELMIR_CHECK(write_tensor(c.name, c.head, {}));
        stack.push_back({c.members, 0});  // `frame` is not used past this point
      }
    }
    return {};
  });
}

Result<std::unique_ptr<ByteSink>> FileWriter::finish(std::span<const KvEntry> kv) && {
  return detail::catching_bad_alloc([&]() -> Result<std::unique_ptr<ByteSink>> {
    VELMIR_CHECK(validate_kv_keys(kv));
    FileTrailer trailer;
    if (!kv.empty()) {
      VELMIR_TRY(const auto section, encode_kv_section(kv));
      trailer.kv_offset = position_;
      trailer.kv_length = static_cast<std::uint32_t>(section.size());  // encode_kv_section bounds it
      pieces_.clear();
      pieces_.push_back(section);
      // The padding is not part of kv_length; it only brings the index to an aligned offset.
      add_padding(pieces_, padding_to(position_ + section.size(), kRecordAlignment));
      VELMIR_CHECK(write_pieces(pieces_));
    }
    // Sorting moves the index rows and not the records, whose offsets travel with the rows.
    if (sorted_index_ && entries_.size() >= 2)
      std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    const auto index = encode_index_section(entries_);
    trailer.index_offset = position_;
    trailer.index_length = index.size();
    trailer.index_crc32c = crc32c(index);
    const auto trailer_bytes = encode_trailer(trailer);
    // The trailer has to be the last thing written, because the reader looks for it at a fixed
    // distance from the end.
    const ByteView tail[] = {index, trailer_bytes};
    VELMIR_CHECK(write_pieces(tail));
    VELMIR_CHECK(sink_->flush());
    VELMIR_CHECK(sink_->shutdown());
    return std::move(sink_);
  });
}

}  // namespace velmir::io
