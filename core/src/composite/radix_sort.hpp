#pragma once
// A stable sort by an unsigned 64-bit key, in linear time: the box sweep sorts
// millions of coordinates and positions, where a comparison sort dominated.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmir::core {

// Sorts `items` by `key_of(item)` ascending, keeping the input order of equal
// keys. Digits of 11 bits; a digit equal in every key costs no pass, so small
// keys (positions below 2^22, say) take two passes whatever their type.
template <typename T, typename KeyOf>
void radix_sort(std::vector<T>& items, KeyOf key_of) {
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  constexpr unsigned kDigits = (64 + kBits - 1) / kBits;
  if (items.size() < 2) return;

  std::vector<std::array<std::size_t, kBuckets>> counts(kDigits);
  for (auto& c : counts) c.fill(0);
  for (const T& item : items) {
    const std::uint64_t key = key_of(item);
    for (unsigned d = 0; d < kDigits; ++d) ++counts[d][(key >> (d * kBits)) & (kBuckets - 1)];
  }

  std::vector<T> scratch(items.size());
  for (unsigned d = 0; d < kDigits; ++d) {
    auto& count = counts[d];
    const std::uint64_t first_digit = (key_of(items.front()) >> (d * kBits)) & (kBuckets - 1);
    if (count[first_digit] == items.size()) continue;
    std::size_t start = 0;
    for (auto& c : count) {
      const std::size_t n = c;
      c = start;
      start += n;
    }
    for (const T& item : items) scratch[count[(key_of(item) >> (d * kBits)) & (kBuckets - 1)]++] = item;
    items.swap(scratch);
  }
}

}  // namespace velmir::core
