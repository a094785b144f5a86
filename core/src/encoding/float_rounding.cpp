#include "velmir/core/float_rounding.hpp"

#include <algorithm>
#include <bit>

namespace velmir::core {
namespace {

constexpr int kDoubleFractionBits = 52;
constexpr std::uint64_t kDoubleFractionMask = (std::uint64_t{1} << kDoubleFractionBits) - 1;

// The pattern of `value` in a format of `E` exponent and `M` fraction bits.
template <int E, int M>
std::uint64_t round_to_format(double value) {
  constexpr int bias = (1 << (E - 1)) - 1;
  constexpr int min_exponent = 1 - bias;
  constexpr std::uint64_t infinity = ((std::uint64_t{1} << E) - 1) << M;

  const auto bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t sign = (bits >> 63) << (E + M);
  const int exponent_field = static_cast<int>((bits >> kDoubleFractionBits) & 0x7FF);
  const std::uint64_t fraction = bits & kDoubleFractionMask;

  if (exponent_field == 0x7FF) {
    if (fraction == 0) return sign | infinity;
    return sign | infinity | (std::uint64_t{1} << (M - 1)) | (fraction >> (kDoubleFractionBits - M));
  }
  if (exponent_field == 0 && fraction == 0) return sign;

  // value = significand x 2^exponent, exactly.
  const bool subnormal = exponent_field == 0;
  const std::uint64_t significand = subnormal ? fraction : fraction | (std::uint64_t{1} << kDoubleFractionBits);
  const int exponent = subnormal ? -1074 : exponent_field - 1075;
  const int log2_floor = exponent + (63 - std::countl_zero(significand));
  if (log2_floor > bias) return sign | infinity;

  // The target's last place is 2^(scale - M); every double is finer than that
  // for these formats, so the shift is positive.
  const int scale = std::max(log2_floor, min_exponent);
  const int shift = scale - M - exponent;
  // A significand below 2^53 is then under half the last place.
  if (shift >= 54) return sign;
  std::uint64_t kept = significand >> shift;
  const std::uint64_t rest = significand & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  // A carry out of the fraction lands in the exponent, which is what rounding up
  // to the next binade (or from the largest subnormal to the smallest normal) means.
  const std::uint64_t magnitude = (static_cast<std::uint64_t>(scale + bias - 1) << M) + kept;
  return sign | std::min(magnitude, infinity);
}

}  // namespace

std::uint16_t binary16_bits(double value) { return static_cast<std::uint16_t>(round_to_format<5, 10>(value)); }
std::uint16_t bfloat16_bits(double value) { return static_cast<std::uint16_t>(round_to_format<8, 7>(value)); }
std::uint32_t binary32_bits(double value) { return static_cast<std::uint32_t>(round_to_format<8, 23>(value)); }

}  // namespace velmir::core
