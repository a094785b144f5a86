#pragma once
// The exact number of elements of a box, however many bits it needs: a product
// of rank 64-bit extents can need 64 x rank bits, so no fixed width is enough.

#include <cstdint>
#include <span>
#include <vector>

namespace velmir::core {

class ExactVolume {
 public:
  // The product of the extents (1 for no extents). Costs O(rank^2) word steps.
  static ExactVolume of(std::span<const std::uint64_t> extents);

  void add(const ExactVolume& other);

  friend bool operator==(const ExactVolume&, const ExactVolume&) = default;

 private:
  // Little-endian 64-bit words, no leading zero word: zero is the empty sequence.
  std::vector<std::uint64_t> words_;
};

}  // namespace velmir::core
