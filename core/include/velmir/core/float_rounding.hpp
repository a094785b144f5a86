#pragma once
// Narrower IEEE formats from a double, each correctly rounded from the full
// 64-bit value: round to nearest, ties to even, no intermediate format (rounding
// to binary32 first would round twice). Magnitudes past the largest finite value
// become infinity with the sign, tiny ones a subnormal or signed zero, and a NaN
// a quiet NaN with the sign and the top fraction bits of its payload.

#include <cstdint>

namespace velmir::core {

std::uint16_t binary16_bits(double value);
std::uint16_t bfloat16_bits(double value);
std::uint32_t binary32_bits(double value);

}  // namespace velmir::core
