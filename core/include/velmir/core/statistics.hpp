#pragma once
// Precomputed facts about a tensor's values. Every field is always stored;
// computed_mask says which groups are meaningful.

#include <bit>
#include <cstdint>

#include "velmir/core/byte_cursor.hpp"
#include "velmir/core/error.hpp"

namespace velmir::core {

struct Statistics {
  // Validity bits of computed_mask, one per group of fields.
  static constexpr std::uint32_t kNnz = 0x01;
  static constexpr std::uint32_t kSparsityRatio = 0x02;
  static constexpr std::uint32_t kValueRange = 0x04;  // value_min, value_max, value_abs_max
  static constexpr std::uint32_t kValueMoments = 0x08;  // value_mean, value_stddev
  static constexpr std::uint32_t kNmSparsity = 0x10;  // nm_n, nm_m
  static constexpr std::uint32_t kNonFinite = 0x20;  // has_nan, has_inf
  static constexpr std::uint32_t kKnownMask = 0x3F;

  // The one-byte fields sit beside the mask so that the struct has no tail
  // padding: libc++ 16 keeps std::expected's flag in a value's tail padding, and
  // copying a Statistics into a Result would overwrite it.
  std::uint32_t computed_mask = 0;
  std::uint8_t nm_n = 0;
  std::uint8_t nm_m = 0;
  bool has_nan = false;
  bool has_inf = false;
  std::uint64_t nnz = 0;
  double sparsity_ratio = 0.0;
  double value_min = 0.0;
  double value_max = 0.0;
  double value_abs_max = 0.0;
  double value_mean = 0.0;
  double value_stddev = 0.0;

  // The 72-byte section; refuses reserved mask bits and non-zero reserved bytes.
  static Result<Statistics> decode_from(ByteCursor& cursor);

  // Equal masks and equal fields in every group the mask makes valid, floats
  // compared by their bits: a value always equals itself (NaN included), and
  // values with equal encodings are equal.
  friend bool operator==(const Statistics& a, const Statistics& b) {
    const auto same = [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); };
    const auto valid = [&](std::uint32_t bit) { return (a.computed_mask & bit) != 0; };
    return a.computed_mask == b.computed_mask && (!valid(kNnz) || a.nnz == b.nnz) &&
           (!valid(kSparsityRatio) || same(a.sparsity_ratio, b.sparsity_ratio)) &&
           (!valid(kValueRange) || (same(a.value_min, b.value_min) && same(a.value_max, b.value_max) &&
                                    same(a.value_abs_max, b.value_abs_max))) &&
           (!valid(kValueMoments) || (same(a.value_mean, b.value_mean) && same(a.value_stddev, b.value_stddev))) &&
           (!valid(kNmSparsity) || (a.nm_n == b.nm_n && a.nm_m == b.nm_m)) &&
           (!valid(kNonFinite) || (a.has_nan == b.has_nan && a.has_inf == b.has_inf));
  }
};
static_assert(sizeof(Statistics) == 64, "no padding anywhere in Statistics");

}  // namespace velmir::core
