/*
 * Opens a container by reading its header, the trailer at its very end and the index the trailer
 * points to, then serves tensors and composites by name or in batches. Reading has two phases: the
 * planning methods decode descriptors, check ranges, allocate buffers and queue reads in a
 * ReadPlan, and complete() then performs those reads. The window, the arena and the budget pointer
 * are members shared by the planning methods, so the public calls prepare them first. A
 * composite's members are found by position: they are the rows that follow its head in
 * descriptor-offset order.
 */
#include "velmir/io/file/reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "allocation_guard.hpp"
#include "velmir/core/composite_depth.hpp"
#include "velmir/core/composite_validator.hpp"
#include "velmir/io/crc32c.hpp"
#include "velmir/io/file/format.hpp"
#include "velmir/io/file/index_section.hpp"
#include "velmir/io/file/kv_section.hpp"
#include "velmir/io/positioned_source.hpp"

namespace velmir::io {
namespace {

// Reads exactly out.size() bytes; a short read is UnexpectedEof.
Result<void> read_exact(ByteSource& source, std::span<std::uint8_t> out) {
  return eof_to_unexpected(source.read_exact(out));
}

// `length` bytes from `offset`, after the caller has checked the range.
Result<std::vector<std::uint8_t>> read_section(SeekableSource& source, std::uint64_t offset, std::uint64_t length) {
  VELMIR_CHECK(source.seek(offset));
  // The buffer is sized from a number found in the file before a byte is read, which is why the
  // range check has to come first.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  VELMIR_CHECK(read_exact(source, bytes));
  return bytes;
}

}  // namespace

FileReader::FileReader(std::unique_ptr<SeekableSource> source, std::uint64_t file_length,
                       std::uint64_t record_bytes, std::uint64_t alignment, IndexTable index, KvSection kv)
    : source_(std::move(source)), file_length_(file_length), record_bytes_(record_bytes),
      data_buffer_alignment_(alignment),
      index_(std::move(index)), kv_(std::move(kv)) {}

// The table is built on the first lookup and then kept; it can't go stale because the index is not
// changed after opening.
const detail::NameTable& FileReader::by_name() const {
  if (!by_name_) {
    // parse_index refused repeated names, so every insertion succeeds.
    detail::NameTable table(index_.size());
    for (std::size_t i = 0; i < index_.size(); ++i) table.insert(index_.name(i), i);
    by_name_.emplace(std::move(table));
  }
  return *by_name_;
}

Result<FileReader> FileReader::open(std::unique_ptr<SeekableSource> source) {
  return detail::catching_bad_alloc([&]() -> Result<FileReader> {
    std::array<std::uint8_t, kHeaderSize> header_bytes;
    VELMIR_CHECK(source->seek(0));
    VELMIR_CHECK(read_exact(*source, header_bytes));
    VELMIR_TRY(const FileHeader header, parse_header(header_bytes));
    // Never written; it would leave the padding between buffers undefined.
    if (header.data_buffer_alignment == 0)
      return std::unexpected(Error::invalid_frame_header("data_buffer_alignment must not be 0"));

    VELMIR_TRY(const std::uint64_t length, source->seek_end());
    if (length < kHeaderSize + kTrailerSize)
      return std::unexpected(Error::invalid_frame_header("file too small to contain a valid trailer"));
    // The size check above keeps this subtraction from wrapping.
    const std::uint64_t trailer_at = length - kTrailerSize;
    std::array<std::uint8_t, kTrailerSize> trailer_bytes;
    VELMIR_CHECK(source->seek(trailer_at));
    VELMIR_CHECK(read_exact(*source, trailer_bytes));
    VELMIR_TRY(const FileTrailer trailer, parse_trailer(trailer_bytes));
    // The length is compared with the room left after the offset, since their sum could wrap. With
    // trailer_at 1000 and an offset of 900, a length of 100 passes and 101 is refused. The offset
    // test must stay first, or the subtraction itself would wrap.
    if (trailer.index_offset > trailer_at || trailer.index_length > trailer_at - trailer.index_offset)
      return std::unexpected(Error::index_overruns_trailer());

    VELMIR_TRY(const auto index_bytes, read_section(*source, trailer.index_offset, trailer.index_length));
    // The checksum covers the raw index bytes and is compared before parsing, so damage shows up
    // as a mismatch and not as some parse error it happens to cause.
    if (header.flags & kFlagIndexCrc32c) {
      const std::uint32_t computed = crc32c(index_bytes);
      if (computed != trailer.index_crc32c)
        return std::unexpected(Error::index_crc_mismatch(trailer.index_crc32c, computed));
    }
    VELMIR_TRY(auto index, parse_index(index_bytes));

    KvSection kv;
    // A zero in either field means there is no key/value section, and kv stays as constructed.
    if (trailer.kv_offset != 0 && trailer.kv_length != 0) {
      if (trailer.kv_offset > length || trailer.kv_length > length - trailer.kv_offset)
        return std::unexpected(Error::unexpected_eof());
      VELMIR_TRY(auto kv_bytes, read_section(*source, trailer.kv_offset, trailer.kv_length));
      VELMIR_TRY(kv, KvSection::parse(std::move(kv_bytes)));
    }
    // Everything between the header and the index counts as records and becomes the budget of a
    // read call. The writer puts the key/value section in that span too, so the figure is an upper
    // bound. An index that starts inside the header gives 0 instead of a wrapped difference.
    const std::uint64_t record_bytes = trailer.index_offset > kHeaderSize ? trailer.index_offset - kHeaderSize : 0;
    return FileReader(std::move(source), length, record_bytes, header.data_buffer_alignment, std::move(index),
                      std::move(kv));
  });
}

std::vector<std::string> FileReader::tensor_names() const {
  std::vector<std::string> names;
  names.reserve(index_.size());
  for (const auto& row : index_) names.emplace_back(index_.name(row));
  return names;
}

Result<const FileReader::Row*> FileReader::find(std::string_view name) const {
  const auto row = by_name().find(name);
  if (!row) return std::unexpected(Error::tensor_not_found(std::string(name)));
  // The pointer must lead into index_ itself, not to a copy: callers subtract the address of the
  // first row from it to get the row number.
  return &index_[*row];
}

Result<void> FileReader::check_range(std::uint64_t offset, std::uint64_t length) const {
  // In a file of 100 bytes, offset 100 with length 0 passes, while offset 90 with length 11 fails,
  // again without forming a sum that could wrap.
  if (offset > file_length_ || length > file_length_ - offset) return std::unexpected(Error::unexpected_eof());
  return {};
}

namespace {

// Points the reader at the budget of one read call for as long as it runs.
class BudgetScope {
 public:
  BudgetScope(RecordBudget*& slot, RecordBudget& budget) : slot_(slot) { slot_ = &budget; }
  // Clearing the slot here covers the early error returns as well; a pointer left behind would
  // outlive the budget. Scopes must not nest, because the end stores null and not the earlier
  // value, so code running under a scope calls the plan methods and not read_tensor or
  // read_composite.
  ~BudgetScope() { slot_ = nullptr; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  RecordBudget*& slot_;
};

}  // namespace

Result<void> FileReader::seek(std::uint64_t offset) {
  VELMIR_CHECK(source_->seek(offset));
  return {};
}

Result<core::TensorDescriptor> FileReader::read_row_descriptor(const Row& row) {
  VELMIR_CHECK(check_range(row.descriptor_offset, row.descriptor_length));
  // A source without positioned reads takes the seek-and-read path and leaves the window unused.
  const PositionedSource* positioned = source_->positioned();
  if (positioned == nullptr) {
    VELMIR_TRY(const auto bytes, read_section(*source_, row.descriptor_offset, row.descriptor_length));
    return core::TensorDescriptor::decode(bytes);
  }
  // An earlier row's fill may already cover this descriptor. Otherwise the limits below keep
  // descriptor and data to at most three quarters of a new window, which leaves room for padding
  // and the records that follow.
  auto held = window_.find(row.descriptor_offset, row.descriptor_length);
  // A small tensor's descriptor and buffers, and its neighbours', come in one read.
  if (!held && row.data_length <= detail::ReadWindow::kSize / 2 &&
      row.descriptor_length <= detail::ReadWindow::kSize / 4 &&
      window_.fill(*positioned, row.descriptor_offset, file_length_))
    held = window_.find(row.descriptor_offset, row.descriptor_length);
  if (held) return core::TensorDescriptor::decode(*held);
  // One call instead of a seek and a read; most descriptors fit on the stack.
  std::array<std::uint8_t, 1024> small;
  std::vector<std::uint8_t> large;
  std::span<std::uint8_t> bytes(small.data(), row.descriptor_length);
  // A descriptor of 1024 bytes still uses the array; one of 1025 goes to the heap.
  if (row.descriptor_length > small.size()) {
    large.resize(row.descriptor_length);
    bytes = large;
  }
  VELMIR_CHECK(eof_to_unexpected(positioned->read_exact_at(bytes, row.descriptor_offset)));
  return core::TensorDescriptor::decode(bytes);
}

Result<FileTensor> FileReader::plan_row_tensor(const Row& row, core::TensorDescriptor descriptor,
                                               ReadPlan& plan) {
  descriptor = arrays_pool_.share(std::move(descriptor));
  // An offset the file system refuses fails here, before any range check,
  // whichever way the data is read; one inside a regular file always seeks.
  if (row.data_offset > file_length_ || source_->positioned() == nullptr) VELMIR_CHECK(seek(row.data_offset));
  const auto table = descriptor.buffers();
  // The row number comes from the row's address, so `row` has to be an element of index_. When the
  // row is not to be charged, the budget is left alone but the range checks below still run.
  const bool charged = budget_->first_charge(static_cast<std::size_t>(&row - index_.rows().data()));
  if (charged) VELMIR_CHECK(budget_->take(row.descriptor_length));
  std::vector<SharedBytes> buffers;
  buffers.reserve(table.size());
  std::uint64_t position = row.data_offset;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::uint64_t size = table[i].byte_size();
    // Checked against the length first, so a declared size never allocates
    // beyond what the file holds, nor all rows together beyond its records.
    VELMIR_CHECK(check_range(position, size));
    if (charged) VELMIR_CHECK(budget_->take(size));
    VELMIR_TRY(auto bytes, arena_.allocate(static_cast<std::size_t>(size)));
    // Bytes already in the window are copied out now, because a later row may refill it.
    if (const auto held = window_.find(position, size)) {
      // An empty span may carry a null pointer, which memcpy must not be given even for zero
      // bytes.
      if (!held->empty()) std::memcpy(bytes.bytes().data(), held->data(), held->size());
      buffers.push_back(std::move(bytes).share());
    } else {
      // The handle refers to memory that is filled only when the plan runs, so the tensor must
      // pass through complete() before it reaches a caller.
      buffers.push_back(plan.add(position, std::move(bytes)));
    }
    position += size;
    if (i + 1 < table.size()) {
      // With alignment 64 and data at 4096, a first buffer of 100 bytes ends at 4196, 28 bytes of
      // padding follow, and the second starts at 4224. Nothing is skipped after the last buffer.
      // This has to mirror the layout in write_tensor, since buffer offsets are not stored.
      const std::uint64_t pad = padding_to(position, data_buffer_alignment_);
      if (pad > 0) {
        VELMIR_CHECK(check_range(position, pad));
        position += pad;
      }
    }
  }
  return FileTensor{std::string(index_.name(row)), std::move(descriptor), std::move(buffers)};
}

Result<core::TensorDescriptor> FileReader::read_descriptor(std::string_view name) {
  return detail::catching_bad_alloc([&]() -> Result<core::TensorDescriptor> {
    // No budget is set up here, because reading a descriptor alone charges nothing.
    window_.forget();
    arena_.reset();
    VELMIR_TRY(const Row* row, find(name));
    return read_row_descriptor(*row);
  });
}

template <class T>
Result<T> FileReader::complete(const ReadPlan& plan, Result<T> planned) {
  // The queued reads run even when planning stopped with an error, and a failure among them is
  // returned first. A bad read of an earlier tensor is thus reported ahead of a bad descriptor
  // further on.
  VELMIR_CHECK(plan.run(*source_, parallel_));
  return planned;
}

Result<FileTensor> FileReader::plan_tensor(std::string_view name, ReadPlan& plan) {
  VELMIR_TRY(const Row* row, find(name));
  VELMIR_TRY(auto descriptor, read_row_descriptor(*row));
  return plan_row_tensor(*row, std::move(descriptor), plan);
}

Result<FileTensor> FileReader::read_tensor(std::string_view name) {
  return detail::catching_bad_alloc([&]() -> Result<FileTensor> {
    window_.forget();
    arena_.reset();
    RecordBudget budget(record_bytes_);
    const BudgetScope scope(budget_, budget);
    ReadPlan plan;
    return complete(plan, plan_tensor(name, plan));
  });
}

// The index may be sorted by name, but composites are walked in file order, so that order is
// worked out once, when a composite is first asked for.
void FileReader::order_by_offset() {
  if (ordered_) return;
  ordered_ = true;
  rows_by_offset_.resize(index_.size());
  std::iota(rows_by_offset_.begin(), rows_by_offset_.end(), std::size_t{0});
  const auto by_offset = [&](std::size_t a, std::size_t b) {
    return index_[a].descriptor_offset < index_[b].descriptor_offset;
  };
  // Written files are already in this order; rows sharing an offset keep index order.
  if (!std::is_sorted(rows_by_offset_.begin(), rows_by_offset_.end(), by_offset))
    std::stable_sort(rows_by_offset_.begin(), rows_by_offset_.end(), by_offset);
  // This is the inverse of the order above. Rows with offsets 300, 100 and 200 give
  // rows_by_offset_ 1, 2, 0 and place_by_row_ 2, 0, 1.
  place_by_row_.resize(index_.size());
  for (std::size_t place = 0; place < rows_by_offset_.size(); ++place) place_by_row_[rows_by_offset_[place]] = place;
}

// The cursor is shared by the whole recursion and ends just past the item's last descendant. For
// rows A, B, b, C, where A holds B and C and B holds b, reading B moves it from 1 to 3, so C comes
// next.
Result<FileItem> FileReader::consume_item(std::size_t& cursor, std::size_t depth, ReadPlan& plan) {
  const Row& row = index_[rows_by_offset_[cursor++]];
  VELMIR_TRY(auto descriptor, read_row_descriptor(row));
  const core::CompositeLayout* composite = descriptor.composite_layout();
  if (composite == nullptr) {
    VELMIR_TRY(auto tensor, plan_row_tensor(row, std::move(descriptor), plan));
    return FileItem{std::move(tensor)};
  }
  // The depth bound also bounds this recursion.
  if (depth >= core::kMaxCompositeDepth) return std::unexpected(Error::composite_too_deep(core::kMaxCompositeDepth));
  VELMIR_TRY(auto validator, core::CompositeValidator::create(descriptor));
  const std::uint32_t member_count = composite->member_count;
  std::vector<FileItem> members;  // grows as members are read
  for (std::uint32_t i = 0; i < member_count; ++i) {
    // The member count is the file's claim. If a head declares 5 members and only 3 rows follow,
    // the pass with i = 3 stops here.
    if (cursor == rows_by_offset_.size()) return std::unexpected(Error::torn_composite(member_count, i));
    VELMIR_TRY(auto member, consume_item(cursor, depth + 1, plan));
    // This reference points into `member`, so the validator must see it before the member is moved
    // into the list.
    const auto& member_descriptor = std::holds_alternative<FileTensor>(member.item)
                                        ? std::get<FileTensor>(member.item).descriptor
                                        : std::get<FileComposite>(member.item).descriptor;
    VELMIR_CHECK(validator.push_member(member_descriptor));
    members.push_back(std::move(member));
  }
  VELMIR_CHECK(std::move(validator).finish());
  return FileItem{FileComposite{std::string(index_.name(row)), std::move(descriptor), std::move(members)}};
}

Result<FileItem> FileReader::plan_composite(std::string_view name, ReadPlan& plan) {
  VELMIR_TRY(const Row* row, find(name));
  order_by_offset();
  // For a plain tensor the walk takes just its one row, and callers tell the two cases apart by
  // what the item holds.
  std::size_t cursor = place_by_row_[static_cast<std::size_t>(row - index_.rows().data())];
  return consume_item(cursor, 0, plan);
}

Result<FileComposite> FileReader::read_composite(std::string_view name) {
  return detail::catching_bad_alloc([&]() -> Result<FileComposite> {
    window_.forget();
    arena_.reset();
    RecordBudget budget(record_bytes_);
    const BudgetScope scope(budget_, budget);
    ReadPlan plan;
    // A plain tensor is read completely first, so a failure reading it comes first.
    VELMIR_TRY(auto item, complete(plan, plan_composite(name, plan)));
    if (auto* composite = std::get_if<FileComposite>(&item.item)) return std::move(*composite);
    return std::unexpected(Error::not_composite_head(std::string(name)));
  });
}

namespace {

void mark_consumed(const FileItem& item, const detail::NameTable& by_name, std::vector<bool>& consumed) {
  // The names were copied from index rows, so the lookup finds them and its result is used
  // untested.
  const auto mark = [&](const std::string& name) { consumed[*by_name.find(name)] = true; };
  if (const auto* tensor = std::get_if<FileTensor>(&item.item)) {
    mark(tensor->name);
    return;
  }
  const auto& composite = std::get<FileComposite>(item.item);
  mark(composite.name);
  for (const auto& member : composite.members) mark_consumed(member, by_name, consumed);
}

}  // namespace

// Estimates the arena space for the rows of a selection, rounding each length up: with an
// alignment of 64, 100 bytes count as 128. Rows above kMaxCarved are left out, and a name that is
// not found is skipped here because the read loop reports it.
template <class RowOf>
std::size_t FileReader::carved_bytes(std::size_t count, RowOf row_of) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto row = row_of(i);
    if (!row || (*row)->data_length > BufferArena::kMaxCarved) continue;
    total += static_cast<std::size_t>(((*row)->data_length + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment);
  }
  return total;
}

template <class RowOf>
Result<std::vector<FileItem>> FileReader::select(SelectionCursor& cursor, std::size_t count, std::size_t max_items,
                                                 RowOf row_of) {
  auto batch = detail::catching_bad_alloc([&]() -> Result<std::vector<FileItem>> {
    // This runs for the first batch only. The marks and the budget live in the cursor, so they
    // span all batches of the selection.
    if (!cursor.started_) {
      window_.forget();
      arena_.reset();
      arena_.expect(carved_bytes(count, row_of));
      cursor.consumed_.assign(index_.size(), false);
      cursor.budget_ = RecordBudget(record_bytes_);
      cursor.budget_.charge_rows_once(index_.size());
      cursor.started_ = true;
    }
    const BudgetScope scope(budget_, cursor.budget_);
    // A limit of 0 would return an empty batch without moving the cursor, so it counts as 1.
    max_items = std::max<std::size_t>(max_items, 1);
    ReadPlan plan;
    const auto planned = [&]() -> Result<std::vector<FileItem>> {
      std::vector<FileItem> items;
      // The inner minimum keeps the subtraction from wrapping, and the outer one keeps a limit of
      // SIZE_MAX from reserving more than the rows left.
      items.reserve(std::min(count - std::min(cursor.next_, count), max_items));
      std::vector<bool>& consumed = cursor.consumed_;
      for (; cursor.next_ < count && items.size() < max_items; ++cursor.next_) {
        VELMIR_TRY(const Row* row, row_of(cursor.next_));
        const auto row_number = static_cast<std::size_t>(row - index_.rows().data());
        // Skips repeated names and members already returned inside their composite. A member
        // listed before its composite is returned twice, once alone and once inside it.
        if (consumed[row_number]) continue;
        VELMIR_TRY(auto descriptor, read_row_descriptor(*row));
        if (descriptor.composite_layout() != nullptr) {
          // The composite's own walk decodes its head again.
          VELMIR_TRY(auto item, plan_composite(index_.name(*row), plan));
          items.push_back(std::move(item));
        } else {
          VELMIR_TRY(auto tensor, plan_row_tensor(*row, std::move(descriptor), plan));
          items.push_back(FileItem{std::move(tensor)});
        }
        // A plain tensor is marked by row number, so reading a whole file without composites does
        // not build the name table.
        if (std::holds_alternative<FileTensor>(items.back().item))
          consumed[row_number] = true;
        else
          mark_consumed(items.back(), by_name(), consumed);
      }
      return items;
    };
    return complete(plan, planned());
  });
  if (!batch) cursor.next_ = count;  // a failure ends the selection
  if (cursor.next_ >= count) {
    // Done: the last slab goes with the buffers carved from it.
    window_.forget();
    arena_.reset();
  }
  return batch;
}

Result<std::vector<FileItem>> FileReader::read_batch(SelectionCursor& cursor, std::size_t max_items) {
  if (cursor.names_) {
    const auto names = *cursor.names_;
    // A name is looked up when its turn comes, so batches before a missing one have already been
    // delivered.
    return select(cursor, names.size(), max_items, [&](std::size_t i) { return find(names[i]); });
  }
  return select(cursor, index_.size(), max_items,
                [&](std::size_t i) -> Result<const Row*> { return &index_[i]; });
}

Result<std::vector<FileItem>> FileReader::read_selection(std::span<const std::string> names) {
  auto cursor = SelectionCursor::of(names);
  return read_batch(cursor, SIZE_MAX);
}

Result<std::vector<FileItem>> FileReader::read_all() {
  auto cursor = SelectionCursor::all();
  return read_batch(cursor, SIZE_MAX);
}

}  // namespace velmir::io
