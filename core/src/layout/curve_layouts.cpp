/*
 * Validates the parameters of Morton and Hilbert layouts before building them, so create never
 * returns one with an empty bit list, a zero bit count, a zero order or a rank below 2. The first
 * bad value is reported.
 */
#include "layout/layout_error.hpp"
#include "velmir/core/hilbert_layout.hpp"
#include "velmir/core/morton_layout.hpp"

namespace velmir::core {

Result<MortonLayout> MortonLayout::create(std::vector<std::uint32_t> morton_bits) {
  if (morton_bits.empty()) return layout_error("morton_bits must not be empty");
  for (std::size_t i = 0; i < morton_bits.size(); ++i) {
    if (morton_bits[i] == 0) return layout_error("morton_bits[{}] must be > 0, got 0", i);
  }
  return MortonLayout(std::move(morton_bits));
}

Result<HilbertLayout> HilbertLayout::create(std::uint32_t hilbert_order, std::uint32_t hilbert_rank) {
  if (hilbert_order == 0) return layout_error("hilbert_order must be > 0");
  if (hilbert_rank < 2) return layout_error("hilbert_rank must be >= 2, got {}", hilbert_rank);
  return HilbertLayout(hilbert_order, hilbert_rank);
}

}  // namespace velmir::core
