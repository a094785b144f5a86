#pragma once
// A paged key/value cache: shape (pages, heads, head dimension), pages on axis 0.
// Its two index buffers are seq_ptr (num_seqs + 1 offsets into block_table) and
// block_table (page numbers). The fields are filled by its users; the checks
// below relate them to index buffers and to a quantization scheme.

#include <cstdint>
#include <optional>
#include <span>

#include "velmir/core/error.hpp"

namespace velmir::core {

enum class KvRole : std::uint8_t { Key = 0, Value = 1, Fused = 2 };
enum class BlockTableIndexType : std::uint8_t { Uint32 = 0, Uint64 = 1 };

// The wire byte of each enumeration is its value; other bytes have no value.
constexpr std::optional<KvRole> kv_role_from_byte(std::uint8_t byte) {
  return byte <= 2 ? std::optional<KvRole>(static_cast<KvRole>(byte)) : std::nullopt;
}
constexpr std::optional<BlockTableIndexType> block_table_index_type_from_byte(std::uint8_t byte) {
  return byte <= 1 ? std::optional<BlockTableIndexType>(static_cast<BlockTableIndexType>(byte)) : std::nullopt;
}
constexpr std::uint8_t kv_role_byte(KvRole role) { return static_cast<std::uint8_t>(role); }
constexpr std::uint8_t block_table_index_type_byte(BlockTableIndexType type) {
  return static_cast<std::uint8_t>(type);
}

struct BlockPagedLayout {
  std::uint32_t page_size = 0;  // positions per page
  std::uint64_t num_pages = 0;  // pages in the pool
  std::uint32_t paged_axis = 0;
  std::uint32_t num_seqs = 0;   // sequences sharing the pool
  KvRole kv_role = KvRole::Key;
  std::optional<std::uint32_t> layer_index;  // absent is 0xFFFFFFFF on the wire
  BlockTableIndexType block_table_index_type = BlockTableIndexType::Uint32;

  // Per-channel scales must not vary along the paged axis; per-block-affine
  // blocks must be exactly the pages. `block_size` is 0 where the scheme has none.
  static Result<void> validate_quantization_compatibility(const BlockPagedLayout& layout, std::uint8_t scheme_tag,
                                                          std::uint32_t axis, std::uint32_t block_size);

  friend bool operator==(const BlockPagedLayout&, const BlockPagedLayout&) = default;
};

// The storage invariants of the two index buffers, in order: seq_ptr length,
// seq_ptr[0] = 0, non-decreasing seq_ptr, seq_ptr[num_seqs] = block_table
// length, every page number below num_pages.
Result<void> validate_index_buffers_u64(std::uint64_t num_pages, std::uint32_t num_seqs,
                                        std::span<const std::uint64_t> seq_ptr,
                                        std::span<const std::uint64_t> block_table);

}  // namespace velmir::core
