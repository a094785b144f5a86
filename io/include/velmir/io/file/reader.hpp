#pragma once
// Opens a "VLMRFILE" container, checks header, trailer and index once, and then
// reads tensors or whole composites by name. Each read first decodes what it
// selects and plans the byte ranges of its buffers, then reads them all at once
// (large plans from several threads, see ReadPlan), straight into the buffers
// handed out. Errors come in the order a read buffer by buffer would meet them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmir/core/descriptor_arrays_pool.hpp"
#include "velmir/core/tensor_descriptor.hpp"
#include "velmir/io/byte_source.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/file/index_table.hpp"
#include "velmir/io/file/kv_section.hpp"
#include "velmir/io/file/name_table.hpp"
#include "velmir/io/file/read_window.hpp"
#include "velmir/io/file/record_budget.hpp"
#include "velmir/io/file/types.hpp"
#include "velmir/io/read_plan.hpp"
#include "velmir/io/shared_bytes.hpp"

namespace velmir::io {

struct FileTensor {
  std::string name;
  core::TensorDescriptor descriptor;
  // One per buffer-table entry, in table order, each exactly byte_size long.
  std::vector<SharedBytes> buffers;
};

struct FileItem;

struct FileComposite {
  std::string name;
  core::TensorDescriptor descriptor;  // the head
  std::vector<FileItem> members;      // in file order
};

struct FileItem {
  std::variant<FileTensor, FileComposite> item;
};

// How far a selection read in batches (FileReader::read_batch) has got: its
// names, or every row in index order, the next one to consider and the rows
// read so far, at top level or as members.
class SelectionCursor {
 public:
  // Every name in index order.
  static SelectionCursor all() { return SelectionCursor(std::nullopt); }
  // `names` in order; they must outlive the cursor.
  static SelectionCursor of(std::span<const std::string> names) { return SelectionCursor(names); }

 private:
  friend class FileReader;
  explicit SelectionCursor(std::optional<std::span<const std::string>> names) : names_(names) {}
  std::optional<std::span<const std::string>> names_;
  std::size_t next_ = 0;
  std::vector<bool> consumed_;  // by row; sized by the first batch
  RecordBudget budget_;         // set by the first batch
  bool started_ = false;
};

class FileReader {
 public:
  // Checks in order: header magic, major version, reserved flags, a zero
  // data_buffer_alignment, file length, trailer magic, index range, index CRC
  // (when flagged), index rows, key/value section.
  static Result<FileReader> open(std::unique_ptr<SeekableSource> source);

  // Every name in index order.
  std::vector<std::string> tensor_names() const;
  const IndexTable& index() const { return index_; }
  const KvSection& kv() const { return kv_; }
  std::uint64_t data_buffer_alignment() const { return data_buffer_alignment_; }
  std::uint64_t file_length() const { return file_length_; }

  Result<core::TensorDescriptor> read_descriptor(std::string_view name);
  // The descriptor and every buffer, read straight into the buffers handed out.
  Result<FileTensor> read_tensor(std::string_view name);
  // The head and its members: the rows that follow it in descriptor_offset order,
  // taken depth-first by each head's member_count. A plain tensor's name is
  // NotCompositeHead (after it was read).
  Result<FileComposite> read_composite(std::string_view name);
  // What a load of `names` reads, planned together: for each name in order,
  // unless it was read already (at top level or as a member at any depth), the
  // composite it heads or else the tensor. Items in the order read; the first
  // failure (an unknown name included) ends it and nothing is returned.
  Result<std::vector<FileItem>> read_selection(std::span<const std::string> names);
  // read_selection of every name in index order, without looking each one up.
  Result<std::vector<FileItem>> read_all();
  // The next items of `cursor`'s selection, at most max_items (at least 1) of
  // them: one batch is planned and read at once. Batch after batch yields the
  // items read_selection (or read_all) returns, in order, and the same first
  // failure, which ends the selection; an empty batch means it is done. A
  // caller converting each batch before the next never holds every item at
  // once. Small buffers of one selection share slabs across its batches.
  Result<std::vector<FileItem>> read_batch(SelectionCursor& cursor, std::size_t max_items);

  // How the buffer reads may leave the calling thread; the defaults suit loads.
  void set_parallel_reads(ParallelReads parallel) { parallel_ = parallel; }

 private:
  FileReader(std::unique_ptr<SeekableSource> source, std::uint64_t file_length, std::uint64_t record_bytes,
             std::uint64_t alignment, IndexTable index, KvSection kv);

  using Row = IndexTable::Row;

  Result<const Row*> find(std::string_view name) const;
  Result<core::TensorDescriptor> read_row_descriptor(const Row& row);
  // Allocates the buffers of `descriptor`, the row's decoded descriptor, and adds
  // their ranges to `plan`.
  Result<FileTensor> plan_row_tensor(const Row& row, core::TensorDescriptor descriptor, ReadPlan& plan);
  // Plans the item at rows_by_offset_[cursor], advancing past it and its members.
  Result<FileItem> consume_item(std::size_t& cursor, std::size_t depth, ReadPlan& plan);
  Result<FileTensor> plan_tensor(std::string_view name, ReadPlan& plan);
  Result<FileItem> plan_composite(std::string_view name, ReadPlan& plan);
  // A guess at what the small buffers of rows row_of(0), ..., row_of(count - 1)
  // take in slabs, from each small row's data length: a plain tensor's exactly,
  // more where padding lies between buffers; a composite's members are missed.
  template <class RowOf>
  std::size_t carved_bytes(std::size_t count, RowOf row_of);
  // The next batch of the selection of rows row_of(0), ..., row_of(count - 1).
  template <class RowOf>
  Result<std::vector<FileItem>> select(SelectionCursor& cursor, std::size_t count, std::size_t max_items,
                                       RowOf row_of);
  // Runs the reads planned before `planned` was reached: a failure among them
  // came first, so it wins over a failure of `planned`.
  template <class T>
  Result<T> complete(const ReadPlan& plan, Result<T> planned);
  // Fails with UnexpectedEof when [offset, offset + length) leaves the file.
  Result<void> check_range(std::uint64_t offset, std::uint64_t length) const;
  Result<void> seek(std::uint64_t offset);
  void order_by_offset();

  std::unique_ptr<SeekableSource> source_;
  std::uint64_t file_length_;
  std::uint64_t record_bytes_;  // between the header and the index
  // The budget of the read call under way, which every tensor row read charges.
  RecordBudget* budget_ = nullptr;
  std::uint64_t data_buffer_alignment_;
  IndexTable index_;
  KvSection kv_;
  ParallelReads parallel_;
  // Built at the first lookup by name, which a read of every row in order may
  // never need: name → row. Keys view the names inside `index_`.
  const detail::NameTable& by_name() const;
  mutable std::optional<detail::NameTable> by_name_;
  // Built at the first read_composite: row numbers by descriptor_offset, and each
  // row's place in that order.
  std::vector<std::size_t> rows_by_offset_;
  std::vector<std::size_t> place_by_row_;
  bool ordered_ = false;
  detail::ReadWindow window_;
  BufferArena arena_;  // small buffers of one read call
  core::DescriptorArraysPool arrays_pool_;  // what the tensors read share of their descriptors
};

}  // namespace velmir::io
