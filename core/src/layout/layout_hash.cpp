/*
 * Turns a layout descriptor into a 64-bit hash by feeding its kind, then the fields of its active
 * alternative, into one SipHash state. The visitor owns that state, so the order and width of the
 * writes are part of the result: changing either changes the hash of existing layouts. Sequences
 * and byte blocks are preceded by their length, and optional strides and layer indexes by a
 * presence word, so field boundaries are hashed too.
 */
#include "velmir/core/layout_hash.hpp"

#include <optional>
#include <span>
#include <vector>

#include "velmir/core/siphash.hpp"

namespace velmir::core {
namespace {

class Feed {
 public:
  void u8(std::uint8_t value) { hasher_.write_u8(value); }
  void u32(std::uint32_t value) { hasher_.write_u32(value); }
  void u64(std::uint64_t value) { hasher_.write_u64(value); }
  void count(std::size_t size) { u64(static_cast<std::uint64_t>(size)); }
  void presence(bool present) { u64(present ? 1 : 0); }

  // Four-byte elements are fed as 32 bits and the others as 64. The cast keeps the bit pattern of
  // signed values, so a stride of -1 goes in as 0xFFFFFFFFFFFFFFFF.
  template <class T>
  void sequence(std::span<const T> values) {
    count(values.size());
    for (const T value : values) {
      if constexpr (sizeof(T) == 4) {
        u32(static_cast<std::uint32_t>(value));
      } else {
        u64(static_cast<std::uint64_t>(value));
      }
    }
  }

  void bytes(std::span<const std::uint8_t> data) {
    count(data.size());
    hasher_.write(std::as_bytes(data));
  }

  void optional_sequence(const std::optional<std::vector<std::int64_t>>& values) {
    presence(values.has_value());
    if (values) sequence(std::span<const std::int64_t>(*values));
  }

  void operator()(const RowMajorLayout&) {}
  void operator()(const ColMajorLayout&) {}
  void operator()(const StridedLayout& l) { sequence(std::span<const std::int64_t>(l.strides)); }

  // Nested levels are walked in a loop, outermost first. The closing presence word says whether
  // another level follows, so a two-level layout feeds 1 after its first level and 0 after its
  // second.
  void operator()(const TiledLayout& outermost) {
    for (const TiledLayout* level = &outermost; level != nullptr; level = level->inner_tiled()) {
      sequence(level->tile_shape());
      u8(level->outer_layout());
      u8(level->inner_layout());
      optional_sequence(level->outer_strides());
      optional_sequence(level->inner_strides());
      presence(level->inner_tiled() != nullptr);
    }
  }

  void operator()(const MortonLayout& l) { sequence(l.morton_bits()); }
  void operator()(const CooLayout& l) {
    u64(l.nnz);
    u8(l.is_sorted ? 1 : 0);
  }
  void operator()(const CsrLayout& l) { u64(l.nnz); }
  void operator()(const CscLayout& l) { u64(l.nnz); }
  void operator()(const CsfLayout& l) {
    u64(l.nnz);
    sequence(std::span<const std::uint32_t>(l.mode_order));
  }

  void operator()(const BlockPagedLayout& l) {
    u32(l.page_size);
    u64(l.num_pages);
    u32(l.paged_axis);
    u32(l.num_seqs);
    u64(kv_role_byte(l.kv_role));
    presence(l.layer_index.has_value());
    if (l.layer_index) u32(*l.layer_index);
    u64(block_table_index_type_byte(l.block_table_index_type));
  }

  void operator()(const CompositeLayout& l) {
    u64(static_cast<std::uint64_t>(l.composition_rule.kind()));
    if (const auto op = l.composition_rule.combine_op()) u64(static_cast<std::uint64_t>(*op));
    u32(l.member_count);
  }

  void operator()(const HilbertLayout& l) {
    u32(l.hilbert_order());
    u32(l.hilbert_rank());
  }

  void operator()(const PrivateExtensionLayout& l) {
    u8(l.tag());
    u64(l.extension_layout_id());
    bytes(l.extension_data());
  }

  void operator()(const UnknownLayout& l) {
    u8(l.tag());
    bytes(l.payload());
  }

  std::uint64_t finish() const { return hasher_.finish(); }

 private:
  SipHasher13 hasher_;
};

}  // namespace

std::uint64_t layout_hash(const LayoutDescriptor& layout) {
  Feed feed;
  // Row-major and column-major layouts feed no fields, so the kind alone tells them apart.
  feed.u64(static_cast<std::uint64_t>(layout.kind()));
  // The feed is passed as an lvalue, so the overloads update the same hasher that finish() reads.
  std::visit(feed, layout.value());
  return feed.finish();
}

}  // namespace velmir::core
