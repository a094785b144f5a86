#pragma once
// Elements ordered along a Hilbert curve; every dimension spans 2^hilbert_order.

#include <cstdint>

#include "velmir/core/error.hpp"

namespace velmir::core {

class HilbertLayout {
 public:
  // Order at least 1 (no upper bound here), rank at least 2.
  static Result<HilbertLayout> create(std::uint32_t hilbert_order, std::uint32_t hilbert_rank);

  std::uint32_t hilbert_order() const { return hilbert_order_; }
  std::uint32_t hilbert_rank() const { return hilbert_rank_; }

  friend bool operator==(const HilbertLayout&, const HilbertLayout&) = default;

 private:
  HilbertLayout(std::uint32_t order, std::uint32_t rank) : hilbert_order_(order), hilbert_rank_(rank) {}
  std::uint32_t hilbert_order_;
  std::uint32_t hilbert_rank_;
};

}  // namespace velmir::core
