/*
 * Converts layout descriptors to and from their little-endian payload bytes. The encoder visits
 * the active alternative and appends its fields; the decoder classifies a tag byte supplied by the
 * caller, then reads the same fields in the same order from a cursor. The tag and the rank are not
 * part of the payload, so both sides must be given the same rank or sequence lengths will
 * disagree. Tiled layouts recurse on each side, one level per call, under a depth limit. Reserved
 * bytes are written as zeros and consumed on reading, so any change to a field must be made in
 * both directions.
 */
#include "velmir/core/layout_payload.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "velmir/core/descriptor_format.hpp"

namespace velmir::core {
namespace {

// The reader's permutation rule; the writer applies it too, so that nothing it
// writes is refused when read back. Both admit rank 64 at most, so one 64-bit
// mask holds every axis seen.
Result<void> check_csf_mode_order(std::span<const std::uint32_t> mode_order, std::size_t rank) {
  // Must come before the loop, because the shift below is only defined while axis stays under 64.
  // The clamp keeps an oversized rank from wrapping when it is narrowed to 32 bits for the error.
  if (rank > kDescriptorMaxRank) {
    return std::unexpected(Error::rank_exceeds_maximum(static_cast<std::uint32_t>(std::min<std::size_t>(rank, UINT32_MAX)),
                                                       kDescriptorMaxRank));
  }
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < mode_order.size(); ++i) {
    const std::uint32_t axis = mode_order[i];
    if (axis >= rank) {
      return std::unexpected(
          Error::invalid_layout(fmt::format("csf: mode_order[{}]={} out of range [0, {})", i, axis, rank)));
    }
    // One bit per axis: with rank 3 and mode_order {2, 0, 2}, the mask goes 0b100, 0b101, and the
    // third entry finds its bit already set. The length is not checked here; callers make sure
    // there are exactly rank entries, and then in-range values without duplicates form a
    // permutation.
    const std::uint64_t bit = std::uint64_t{1} << axis;
    if (seen & bit) {
      return std::unexpected(Error::invalid_layout(fmt::format("csf: mode_order contains duplicate value {}", axis)));
    }
    seen |= bit;
  }
  return {};
}

// Wire value for a missing layer index. The field always takes four bytes, so absence needs a
// value of its own, which the encoder refuses for a present index.
constexpr std::uint32_t kAbsentLayerIndex = 0xFFFFFFFF;

// Where each byte falls in the layout tag space and, for a named tag, its kind:
// the tag table looked up once per byte at compile time instead of per payload.
struct TagClass {
  LayoutTagKind space;
  LayoutKind kind;  // meaningful for a named tag only
};
// Indexed directly by the tag byte, so 256 entries cover every possible value and no bounds check
// is needed. A tag without a named kind gets Unknown, which the decoder does not reach for such
// tags because it looks at the space first.
constexpr std::array<TagClass, 256> kTagClasses = [] {
  std::array<TagClass, 256> classes{};
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const auto tag = static_cast<std::uint8_t>(i);
    classes[i] = {layout_tag_kind(tag), named_layout_kind(tag).value_or(LayoutKind::Unknown)};
  }
  return classes;
}();

// Merges the lambdas into one visitor by inheriting each call operator. A layout alternative that
// no lambda accepts makes std::visit fail to compile, so a new layout cannot be forgotten in the
// encoder.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The reader takes exactly `rank` entries of every per-dimension sequence, so a
// sequence of any other length would be read back as different values.
template <class T>
Result<void> write_rank_sequence(ByteWriter& out, std::span<const T> values, std::size_t rank,
                                 std::string_view what) {
  if (values.size() != rank) {
    return std::unexpected(Error::invalid_layout(fmt::format("{}.len() ({}) != rank ({})", what, values.size(), rank)));
  }
  out.le_sequence(values);
  return {};
}

// Tests for absence before dereferencing, then leaves the length check to write_rank_sequence. The
// depth goes into the message so that a bad nested level can be located.
Result<void> write_tiled_strides(ByteWriter& out, const std::optional<std::vector<std::int64_t>>& strides,
                                 std::size_t rank, std::size_t depth, std::string_view name,
                                 std::string_view absent_text) {
  if (!strides) return std::unexpected(Error::invalid_layout(std::string(absent_text)));
  return write_rank_sequence<std::int64_t>(out, *strides, rank, fmt::format("tiled encode: depth {} {}", depth, name));
}

}  // namespace

// Writes one level and then calls itself for the nested one, which follows directly with the same
// rank. A level without strides takes 8 * rank + 4 bytes, so 20 bytes at rank 2. A failure can
// come after part of the level has been appended, so on error the contents of out must not be used
// as a payload.
Result<void> encode_tiled(const TiledLayout& level, std::size_t rank, ByteWriter& out, std::size_t depth) {
  if (depth > kTiledMaxDepth) return std::unexpected(Error::subpaving_nesting_too_deep());
  VELMIR_CHECK(write_rank_sequence(out, level.tile_shape(), rank, fmt::format("tiled encode: depth {} tile_shape", depth)));
  out.u8(level.outer_layout());
  out.u8(level.inner_layout());
  out.zeros(2);
  // A level whose byte announces strides or a nested level must carry them:
  // leaving them out would make the reader take the following bytes for them.
  if (level.outer_layout() == kTiledOrderStrided) {
    VELMIR_CHECK(write_tiled_strides(out, level.outer_strides(), rank, depth, "outer_strides",
                                     "outer_strides must be present when outer_layout is 0x03 (strided)"));
  }
  if (level.inner_layout() == kTiledOrderStrided) {
    VELMIR_CHECK(write_tiled_strides(out, level.inner_strides(), rank, depth, "inner_strides",
                                     "inner_strides must be present when inner_layout is 0x03 (strided)"));
  }
  if (level.inner_layout() == kTiledOrderTiled) {
    if (level.inner_tiled() == nullptr) {
      return std::unexpected(Error::invalid_layout("inner_tiled must be present when inner_layout is 0x04 (tiled)"));
    }
    return encode_tiled(*level.inner_tiled(), rank, out, depth + 1);
  }
  return {};
}

// The tag byte is not written here, although decode_layout_payload needs it to choose a format. As
// with encode_tiled, an error can leave earlier bytes in out.
Result<void> encode_layout_payload(const LayoutDescriptor& layout, std::size_t rank, ByteWriter& out) {
  return std::visit(
      Overloaded{
          [](const RowMajorLayout&) -> Result<void> { return {}; },
          [](const ColMajorLayout&) -> Result<void> { return {}; },
          [&](const StridedLayout& l) -> Result<void> {
            return write_rank_sequence<std::int64_t>(out, l.strides, rank, "strided encode: strides");
          },
          [&](const TiledLayout& l) { return encode_tiled(l, rank, out, 0); },
          [&](const MortonLayout& l) {
            return write_rank_sequence(out, l.morton_bits(), rank, "morton encode: morton_bits");
          },
          [&](const CooLayout& l) -> Result<void> {
            out.u64_le(l.nnz);
            out.u8(l.is_sorted ? 1 : 0);
            // Pads the flag to eight bytes, so a COO payload is 8 + 1 + 7 = 16 bytes, the same
            // size as the CSR and CSC ones.
            out.zeros(7);
            return {};
          },
          [&](const CsrLayout& l) -> Result<void> {
            out.u64_le(l.nnz);
            out.zeros(8);
            return {};
          },
          [&](const CscLayout& l) -> Result<void> {
            out.u64_le(l.nnz);
            out.zeros(8);
            return {};
          },
          [&](const CsfLayout& l) -> Result<void> {
            // The length has to be settled first, since check_csf_mode_order only looks at the
            // entries it is given: {0, 1} at rank 3 would pass it, yet the reader would take three
            // entries.
            if (l.mode_order.size() != rank) {
              return std::unexpected(Error::invalid_layout(fmt::format(
                  "csf encode: mode_order.len() ({}) != rank ({}); call validate_against_shape before encoding",
                  l.mode_order.size(), rank)));
            }
            VELMIR_CHECK(check_csf_mode_order(l.mode_order, rank));
            out.u64_le(l.nnz);
            out.le_sequence<std::uint32_t>(l.mode_order);
            // The reserved bytes come after the variable part, so a rank 3 payload is 8 + 12 + 8 =
            // 28 bytes.
            out.zeros(8);
            return {};
          },
          [&](const BlockPagedLayout& l) -> Result<void> {
            // The absent marker written for a present index would read back as absent.
            if (l.layer_index == kAbsentLayerIndex) {
              return std::unexpected(Error::invalid_layout(
                  "block-paged encode: a present layer_index must not be 0xFFFFFFFF (the absent marker)"));
            }
            // The fields are packed without alignment padding between them: 4 + 8 + 4 + 4 + 1 + 4
            // + 1 bytes, and six reserved bytes bring the payload to 32. decode_block_paged
            // depends on this exact order.
            out.u32_le(l.page_size);
            out.u64_le(l.num_pages);
            out.u32_le(l.paged_axis);
            out.u32_le(l.num_seqs);
            out.u8(kv_role_byte(l.kv_role));
            out.u32_le(l.layer_index.value_or(kAbsentLayerIndex));
            out.u8(block_table_index_type_byte(l.block_table_index_type));
            out.zeros(6);
            return {};
          },
          [&](const CompositeLayout& l) -> Result<void> {
            // The reader refuses an open composite, so it is never written.
            if (l.member_count == kOpenCompositeMemberCount) return std::unexpected(Error::open_composite_reserved());
            out.u8(l.composition_rule.rule_byte());
            out.u8(l.composition_rule.combine_op_byte());
            out.zeros(2);
            out.u32_le(l.member_count);
            return {};
          },
          [&](const HilbertLayout& l) -> Result<void> {
            // The curve's own rank is stored rather than the rank argument, and the two are not
            // compared here; the shape check does that.
            out.u32_le(l.hilbert_order());
            out.u32_le(l.hilbert_rank());
            return {};
          },
          [&](const PrivateExtensionLayout& l) -> Result<void> {
            const auto data = l.extension_data();
            // Data beyond 4 GiB makes the whole descriptor too long, which the
            // descriptor writer refuses before these bytes are returned.
            out.u64_le(l.extension_layout_id());
            out.u32_le(static_cast<std::uint32_t>(data.size()));
            out.bytes(data);
            return {};
          },
          [](const UnknownLayout& l) -> Result<void> { return std::unexpected(Error::unknown_layout_tag(l.tag())); },
      },
      layout.value());
}

// The length prefix decides how many bytes are taken, and they are copied into a vector that the
// layout owns. The tag range is judged by create, after the bytes have been consumed.
Result<PrivateExtensionLayout> decode_private_extension(std::uint8_t tag, ByteCursor& cursor) {
  VELMIR_TRY(const std::uint64_t id, cursor.read_u64_le());
  VELMIR_TRY(const std::uint32_t length, cursor.read_u32_le());
  VELMIR_TRY(const auto data, cursor.read_bytes(length));
  return PrivateExtensionLayout::create(tag, id, std::vector<std::uint8_t>(data.begin(), data.end()));
}

// Mirrors encode_tiled. The depth is tested before anything is read, so deeply nested input stops
// the recursion at the limit instead of using up the stack.
Result<TiledLayout> decode_tiled(ByteCursor& cursor, std::uint32_t rank, std::size_t depth) {
  if (depth > kTiledMaxDepth) return std::unexpected(Error::subpaving_nesting_too_deep());
  VELMIR_TRY(auto tile_shape, cursor.read_le_sequence<std::uint64_t>(rank));
  VELMIR_TRY(const std::uint8_t outer_layout, cursor.read_u8());
  VELMIR_TRY(const std::uint8_t inner_layout, cursor.read_u8());
  VELMIR_CHECK(cursor.read_reserved(2, "tiled._reserved"));
  std::optional<std::vector<std::int64_t>> outer_strides;
  std::optional<std::vector<std::int64_t>> inner_strides;
  std::optional<TiledLayout> inner_tiled;
  // The two order bytes alone decide which optional parts follow. Outer strides precede inner
  // strides, and since inner_layout holds a single value, a level carries either inner strides or
  // a nested level, not both.
  if (outer_layout == kTiledOrderStrided) {
    VELMIR_TRY(outer_strides, cursor.read_le_sequence<std::int64_t>(rank));
  }
  if (inner_layout == kTiledOrderStrided) {
    VELMIR_TRY(inner_strides, cursor.read_le_sequence<std::int64_t>(rank));
  }
  if (inner_layout == kTiledOrderTiled) {
    VELMIR_TRY(inner_tiled, decode_tiled(cursor, rank, depth + 1));
  }
  // The constructor judges the order bytes, so an unknown byte gets its text.
  return TiledLayout::new_at_depth(std::move(tile_shape), outer_layout, inner_layout, std::move(outer_strides),
                                   std::move(inner_strides), std::move(inner_tiled), depth);
}

namespace {

// Exactly rank entries are read, so unlike the encoder this needs no length comparison before the
// permutation check.
Result<LayoutDescriptor> decode_csf(ByteCursor& cursor, std::uint32_t rank) {
  VELMIR_TRY(const std::uint64_t nnz, cursor.read_u64_le());
  VELMIR_TRY(auto mode_order, cursor.read_le_sequence<std::uint32_t>(rank));
  VELMIR_CHECK(cursor.read_reserved(8, "csf._reserved"));
  VELMIR_CHECK(check_csf_mode_order(mode_order, rank));
  return CsfLayout{nnz, std::move(mode_order)};
}

Result<LayoutDescriptor> decode_block_paged(ByteCursor& cursor) {
  BlockPagedLayout l;
  VELMIR_TRY(l.page_size, cursor.read_u32_le());
  VELMIR_TRY(l.num_pages, cursor.read_u64_le());
  VELMIR_TRY(l.paged_axis, cursor.read_u32_le());
  VELMIR_TRY(l.num_seqs, cursor.read_u32_le());
  VELMIR_TRY(const std::uint8_t role, cursor.read_u8());
  // An unknown byte is refused rather than cast, so the enum only ever holds a value the lookup
  // recognises; the index type below is handled the same way.
  const auto kv_role = kv_role_from_byte(role);
  if (!kv_role) {
    return std::unexpected(Error::invalid_layout(fmt::format("block-paged: unknown kv_role byte 0x{:02X}", role)));
  }
  l.kv_role = *kv_role;
  VELMIR_TRY(const std::uint32_t layer_index, cursor.read_u32_le());
  // The marker leaves layer_index empty, so 0xFFFFFFFF reads back as absent while 0 is a real
  // index.
  if (layer_index != kAbsentLayerIndex) l.layer_index = layer_index;
  VELMIR_TRY(const std::uint8_t index_type_byte, cursor.read_u8());
  const auto index_type = block_table_index_type_from_byte(index_type_byte);
  if (!index_type) {
    return std::unexpected(Error::invalid_layout(
        fmt::format("block-paged: unknown block_table_index_type byte 0x{:02X}", index_type_byte)));
  }
  l.block_table_index_type = *index_type;
  VELMIR_CHECK(cursor.read_reserved(6, "block_paged._reserved"));
  return l;
}

Result<LayoutDescriptor> decode_composite(ByteCursor& cursor) {
  VELMIR_TRY(const std::uint8_t rule, cursor.read_u8());
  VELMIR_TRY(const std::uint8_t combine_op, cursor.read_u8());
  VELMIR_CHECK(cursor.read_reserved(2, "composite._reserved"));
  VELMIR_TRY(const std::uint32_t member_count, cursor.read_u32_le());
  // The rule and combine bytes are judged as a pair, and only after all eight payload bytes have
  // been consumed.
  VELMIR_TRY(const auto composition_rule, CompositionRule::from_wire(rule, combine_op));
  if (member_count == kOpenCompositeMemberCount) return std::unexpected(Error::open_composite_reserved());
  return CompositeLayout{composition_rule, member_count};
}

// The three formats share a leading nnz and differ in the eight bytes after it. The final branch
// assumes CSC, so callers must pass no kind other than these three.
Result<LayoutDescriptor> decode_sparse_nnz(ByteCursor& cursor, LayoutKind kind) {
  VELMIR_TRY(const std::uint64_t nnz, cursor.read_u64_le());
  if (kind == LayoutKind::Coo) {
    VELMIR_TRY(const std::uint8_t is_sorted, cursor.read_u8());
    VELMIR_CHECK(cursor.read_reserved(7, "coo._reserved"));
    // Any nonzero byte counts as sorted, so a payload holding 2 is accepted and would be written
    // back as 1.
    return CooLayout{nnz, is_sorted != 0};
  }
  if (kind == LayoutKind::Csr) {
    VELMIR_CHECK(cursor.read_reserved(8, "csr._reserved"));
    return CsrLayout{nnz};
  }
  VELMIR_CHECK(cursor.read_reserved(8, "csc._reserved"));
  return CscLayout{nnz};
}

// Moves a concrete layout into a LayoutDescriptor, or passes its error on unchanged, so the switch
// below can return the result of a typed create or decode call directly.
template <class T>
Result<LayoutDescriptor> as_layout(Result<T> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return LayoutDescriptor(std::move(r).value());
}

}  // namespace

// Reads only the payload, starting at the cursor's current position; the caller has already taken
// the tag and the rank. The depth is the level at which a tiled layout would start, and it is
// checked for every tag, not just the tiled one.
Result<LayoutDescriptor> decode_layout_payload(std::uint8_t tag, std::uint32_t rank, ByteCursor& cursor,
                                               std::size_t depth) {
  if (depth >= kTiledMaxLevels) return std::unexpected(Error::subpaving_nesting_too_deep());
  const TagClass tag_class = kTagClasses[tag];
  // The space is settled first because kind is meaningful for named tags only. Invalid and
  // reserved tags fail without touching the cursor, and private tags share one format whatever
  // their value.
  switch (tag_class.space) {
    case LayoutTagKind::Invalid: return std::unexpected(Error::invalid_layout_tag(tag));
    case LayoutTagKind::Reserved: return std::unexpected(Error::reserved_layout_tag(tag));
    case LayoutTagKind::Private: return as_layout(decode_private_extension(tag, cursor));
    case LayoutTagKind::Named: break;
  }
  switch (tag_class.kind) {
    case LayoutKind::RowMajor: return RowMajorLayout{};
    case LayoutKind::ColMajor: return ColMajorLayout{};
    case LayoutKind::Strided: {
      VELMIR_TRY(auto strides, cursor.read_le_sequence<std::int64_t>(rank));
      return StridedLayout{std::move(strides)};
    }
    case LayoutKind::Tiled: return as_layout(decode_tiled(cursor, rank, depth));
    case LayoutKind::Morton: {
      VELMIR_TRY(auto bits, cursor.read_le_sequence<std::uint32_t>(rank));
      // The cursor guarantees only the number of entries; create decides whether the values are
      // acceptable, as it does for Hilbert below.
      return as_layout(MortonLayout::create(std::move(bits)));
    }
    case LayoutKind::Coo:
    case LayoutKind::Csr:
    case LayoutKind::Csc: return decode_sparse_nnz(cursor, tag_class.kind);
    case LayoutKind::Csf: return decode_csf(cursor, rank);
    case LayoutKind::BlockPaged: return decode_block_paged(cursor);
    case LayoutKind::Composite: return decode_composite(cursor);
    case LayoutKind::Hilbert: {
      VELMIR_TRY(const std::uint32_t order, cursor.read_u32_le());
      VELMIR_TRY(const std::uint32_t hilbert_rank, cursor.read_u32_le());
      return as_layout(HilbertLayout::create(order, hilbert_rank));
    }
    case LayoutKind::PrivateExtension:
    case LayoutKind::Unknown: break;  // never named by a tag
  }
  // Reached only by the kinds that break out of the switch, or by a value no case lists.
  return std::unexpected(Error::unknown_layout_tag(tag));
}

}  // namespace velmir::core
