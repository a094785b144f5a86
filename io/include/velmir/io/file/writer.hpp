#pragma once
// Writes one "VLMRFILE" container in a single forward pass: header, one record
// per name as they are handed over, then key/value section, index and trailer.
// It never seeks, so pipes and special files serve as sinks.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "velmir/core/composite_depth.hpp"
#include "velmir/core/tensor_descriptor.hpp"
#include "velmir/io/byte_sink.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/file/name_hash.hpp"
#include "velmir/io/file/types.hpp"

namespace velmir::io {

// The composite tree handed to write_composite. Buffers are views borrowed for
// the duration of the call. A tree of any depth is freed without recursion.
struct FileCompositeNode {
  struct Tensor {
    std::string name;
    core::TensorDescriptor descriptor;
    std::vector<ByteView> buffers;
  };
  struct Composite {
    std::string name;
    core::TensorDescriptor head;
    std::vector<FileCompositeNode> members;
  };

  FileCompositeNode(Tensor tensor) : node(std::move(tensor)) {}  // implicit: trees read like literals
  FileCompositeNode(Composite composite) : node(std::move(composite)) {}
  FileCompositeNode(const FileCompositeNode&) = default;
  FileCompositeNode(FileCompositeNode&&) noexcept = default;
  FileCompositeNode& operator=(const FileCompositeNode& other);
  FileCompositeNode& operator=(FileCompositeNode&& other) noexcept;
  ~FileCompositeNode();

  std::variant<Tensor, Composite> node;
};

class FileWriter {
 public:
  // Default options. The sink must be empty.
  static Result<FileWriter> create(std::unique_ptr<ByteSink> sink);
  // Validates the options, writes the header.
  static Result<FileWriter> with_options(std::unique_ptr<ByteSink> sink, FileWriterOptions options);

  // Checks in order (nothing written on failure): empty name, name over 65535
  // bytes, a name that is not UTF-8, a name used before (the name is recorded even if a later check
  // fails), buffer count, each buffer's size, descriptor encoding. A small
  // record is copied and held back to go out with its neighbours in one write,
  // so a failure to write it is reported by a later call or by finish.
  Result<void> write_tensor(std::string_view name, const core::TensorDescriptor& descriptor,
                            std::span<const ByteView> buffers);
  // Checks the whole tree against the composite rules first, then writes the head
  // and every member depth-first.
  Result<void> write_composite(std::string_view name, const core::TensorDescriptor& head,
                               std::span<const FileCompositeNode> members);
  // Key/value section, index, trailer; then flushes and closes the sink, whose
  // failures are Io. The sink is handed back (closed).
  Result<std::unique_ptr<ByteSink>> finish(std::span<const KvEntry> kv) &&;

  std::uint64_t position() const { return position_; }

 private:
  FileWriter(std::unique_ptr<ByteSink> sink, FileWriterOptions options)
      : sink_(std::move(sink)), alignment_(options.data_buffer_alignment), sorted_index_(options.sorted_index) {}

  // Appends the padding for `count` zero bytes to `pieces`, in views of the zero block.
  static void add_padding(std::vector<ByteView>& pieces, std::uint64_t count);
  // Writes what is held back, then `pieces`.
  Result<void> write_pieces(std::span<const ByteView> pieces);
  // Holds a small record back; the held bytes go out when they would pass the capacity.
  Result<void> stage_pieces(std::span<const ByteView> pieces);
  Result<void> flush_stage();

  // A system call costs about what copying this many bytes does.
  static constexpr std::uint64_t kMaxStagedRecord = 64 << 10;
  static constexpr std::size_t kStageCapacity = 256 << 10;

  std::unique_ptr<ByteSink> sink_;
  std::uint64_t alignment_;
  bool sorted_index_;
  std::uint64_t position_ = 0;
  std::vector<IndexEntry> entries_;
  std::unordered_set<std::string, detail::NameHash, std::equal_to<>> names_;
  std::vector<ByteView> pieces_;  // one record's pieces, reused
  std::vector<std::uint8_t> stage_;  // small records not written yet
};

}  // namespace velmir::io
