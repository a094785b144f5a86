/*
 * Checks what a block-paged layout demands of its index buffers and of the quantization applied to
 * it. Consecutive seq_ptr entries delimit each sequence's slice of block_table, whose entries are
 * page numbers. The index checks run in an order that lets later ones rely on earlier ones, and
 * the first failure is returned.
 */
#include "velmir/core/block_paged_layout.hpp"

#include <fmt/format.h>

#include "layout/layout_error.hpp"
#include "velmir/core/quantization_schemes.hpp"

namespace velmir::core {

// With num_seqs 2 and num_pages 5, seq_ptr {0, 2, 3} and block_table {4, 0, 4} pass: the slices
// are {4, 0} and {4}. Equal neighbours in seq_ptr are accepted as an empty sequence, and a page
// may be listed more than once.
Result<void> validate_index_buffers_u64(std::uint64_t num_pages, std::uint32_t num_seqs,
                                        std::span<const std::uint64_t> seq_ptr,
                                        std::span<const std::uint64_t> block_table) {
  // In 64 bits: num_seqs + 1 does not wrap for num_seqs = 0xFFFFFFFF.
  const std::uint64_t offsets = std::uint64_t{num_seqs} + 1;
  if (seq_ptr.size() != offsets) {
    return layout_error("block-paged: seq_ptr length {} does not equal num_seqs + 1 = {}", seq_ptr.size(), offsets);
  }
  // The length check guarantees at least one entry, even for num_seqs 0.
  if (seq_ptr[0] != 0) return layout_error("block-paged: seq_ptr[0] must be 0, got {}", seq_ptr[0]);
  for (std::size_t i = 1; i < seq_ptr.size(); ++i) {
    if (seq_ptr[i - 1] > seq_ptr[i]) {
      return layout_error("block-paged: seq_ptr is not non-decreasing at index {}: seq_ptr[{}]={} > seq_ptr[{}]={}",
                          i - 1, i - 1, seq_ptr[i - 1], i, seq_ptr[i]);
    }
  }
  // With a start of 0 and no decrease, this last equality keeps each slice inside block_table.
  if (seq_ptr.back() != block_table.size()) {
    return layout_error("block-paged: seq_ptr[num_seqs]={} does not equal block_table.len()={}", seq_ptr.back(),
                        block_table.size());
  }
  for (std::size_t j = 0; j < block_table.size(); ++j) {
    if (block_table[j] >= num_pages) {
      return layout_error("block-paged: block_table[{}]={} >= num_pages={}", j, block_table[j], num_pages);
    }
  }
  return {};
}

// Schemes other than these two pass unchecked, as does per-channel on an axis other than 0.
Result<void> BlockPagedLayout::validate_quantization_compatibility(const BlockPagedLayout& layout,
                                                                   std::uint8_t scheme_tag, std::uint32_t axis,
                                                                   std::uint32_t block_size) {
  if (scheme_tag == PerChannelAffine::kTag && axis == 0) {
    return std::unexpected(Error::invalid_quantization(
        "block-paged: per-channel quantization (scheme 0x02) MUST NOT be applied to the paged axis (axis 0); "
        "use axis 1 (num_heads) or axis 2 (head_dim)"));
  }
  if (scheme_tag == PerBlockAffine::kTag) {
    if (axis != 0) {
      return std::unexpected(Error::invalid_quantization(fmt::format(
          "block-paged: per-block-affine quantization (scheme 0x03) requires axis = 0, got axis = {}", axis)));
    }
    if (block_size != layout.page_size) {
      return std::unexpected(Error::invalid_quantization(
          fmt::format("block-paged: per-block-affine quantization (scheme 0x03) requires block_size == page_size "
                      "({}), got block_size = {}",
                      layout.page_size, block_size)));
    }
  }
  return {};
}

}  // namespace velmir::core
