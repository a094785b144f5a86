#pragma once
// Elements ordered along a Morton (Z-order) curve with a number of curve bits
// per dimension.

#include <cstdint>
#include <span>
#include <vector>

#include "velmir/core/error.hpp"

namespace velmir::core {

class MortonLayout {
 public:
  // Not empty, every entry at least 1; no upper bound.
  static Result<MortonLayout> create(std::vector<std::uint32_t> morton_bits);

  std::span<const std::uint32_t> morton_bits() const { return morton_bits_; }

  friend bool operator==(const MortonLayout&, const MortonLayout&) = default;

 private:
  explicit MortonLayout(std::vector<std::uint32_t> morton_bits) : morton_bits_(std::move(morton_bits)) {}
  std::vector<std::uint32_t> morton_bits_;
};

}  // namespace velmir::core
