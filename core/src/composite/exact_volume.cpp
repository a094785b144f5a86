/*
 * Multiplies and adds integers of any length word by word from the least significant end, carrying
 * into a new top word only when it is nonzero, so that comparing the words compares the values.
 */
#include "composite/exact_volume.hpp"

namespace velmir::core {

using Wide = unsigned __int128;

ExactVolume ExactVolume::of(std::span<const std::uint64_t> extents) {
  ExactVolume volume;
  volume.words_.push_back(1);
  for (const std::uint64_t extent : extents) {
    if (extent == 0) return ExactVolume();
    std::uint64_t carry = 0;
    for (std::uint64_t& word : volume.words_) {
      // At most (2^64 - 1)^2 + (2^64 - 1) = 2^64 * (2^64 - 1), so the product fits 128 bits and
      // its carry one word.
      const Wide product = static_cast<Wide>(word) * extent + carry;
      word = static_cast<std::uint64_t>(product);
      carry = static_cast<std::uint64_t>(product >> 64);
    }
    if (carry != 0) volume.words_.push_back(carry);
  }
  return volume;
}

void ExactVolume::add(const ExactVolume& other) {
  if (other.words_.size() > words_.size()) words_.resize(other.words_.size(), 0);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const Wide sum = static_cast<Wide>(words_[i]) + (i < other.words_.size() ? other.words_[i] : 0) + carry;
    words_[i] = static_cast<std::uint64_t>(sum);
    carry = static_cast<std::uint64_t>(sum >> 64);
  }
  if (carry != 0) words_.push_back(carry);
}

}  // namespace velmir::core
