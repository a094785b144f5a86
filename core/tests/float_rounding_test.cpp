/*
 * Checks the narrowing of doubles to 16-bit and 32-bit float formats, and the clamping conversion
 * to integers. Float results are compared as raw bit patterns, which tells apart signed zeros and
 * NaN payloads that a floating-point comparison would not. A shared table of vectors is followed
 * by hand-picked cases for ties, NaNs and range limits.
 */
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "float_rounding_vectors.hpp"
#include "velmir/core/float_rounding.hpp"
#include "velmir/core/saturating_cast.hpp"

namespace velmir::core {
namespace {

TEST(FloatRounding, MatchesExactRationalRounding) {
  for (const auto& v : testing::kRoundingVectors) {
    const double x = std::bit_cast<double>(v.input);
    // Prints the input as hex bits when a check fails, since a decimal value could hide which
    // pattern was used.
    SCOPED_TRACE(::testing::Message() << std::hex << "input 0x" << v.input);
    EXPECT_EQ(binary16_bits(x), v.binary16);
    EXPECT_EQ(bfloat16_bits(x), v.bfloat16);
    EXPECT_EQ(binary32_bits(x), v.binary32);
  }
}

TEST(FloatRounding, NoDoubleRoundingThroughBinary32) {
  // Each is a tie after rounding to binary32 first, but lies above the tie.
  EXPECT_EQ(binary16_bits(1 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40)), 0x3C01);
  EXPECT_EQ(bfloat16_bits(1 + std::ldexp(1.0, -8) + std::ldexp(1.0, -40)), 0x3F81);
  // Exact ties go to even.
  EXPECT_EQ(binary16_bits(1 + std::ldexp(1.0, -11)), 0x3C00);
  // This is 1 plus one and a half bfloat16 steps, halfway between 0x3F81 and 0x3F82; the even
  // pattern is the upper one, so this tie goes up.
  EXPECT_EQ(bfloat16_bits(1 + std::ldexp(3.0, -8)), 0x3F82);
}

TEST(FloatRounding, NaNKeepsSignAndTopPayloadAndIsQuiet) {
  // This NaN is negative, has its quiet bit clear, and has only the tenth fraction bit set.
  // Binary16 keeps ten fraction bits, so that bit survives as the final 1 of 0xFE01. Bfloat16
  // keeps seven and loses it, leaving just the sign and the added quiet bit in 0xFFC0.
  const double signaling = std::bit_cast<double>(std::uint64_t{0xFFF0040000000000});
  EXPECT_EQ(binary16_bits(signaling), 0xFE01);
  EXPECT_EQ(bfloat16_bits(signaling), 0xFFC0);
  EXPECT_EQ(binary32_bits(signaling), 0xFFC02000u);
  EXPECT_EQ(bfloat16_bits(std::numeric_limits<double>::quiet_NaN()), 0x7FC0);
}

// A plain C++ cast of an out-of-range double or NaN to an integer is undefined, so these inputs
// need defined results. Truncation comes before the limit matters: -128.9 is a valid Int8 value,
// -128, without clamping. `INT64_MAX` has no exact double, so the test uses 2^63, which must
// clamp, and the next double below it, 2^63 - 1024, which must convert exactly.
TEST(SaturatingCast, TruncatesClampsAndMapsNaNToZero) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturating_cast<std::int16_t>(1e30), 32767);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-5.7), 0);
  EXPECT_EQ(saturating_cast<std::int8_t>(-5.7), -5);
  EXPECT_EQ(saturating_cast<std::int32_t>(nan), 0);
  EXPECT_EQ(saturating_cast<std::uint64_t>(nan), 0u);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(256.0), 255);
  EXPECT_EQ(saturating_cast<std::int8_t>(-128.9), -128);
  EXPECT_EQ(saturating_cast<std::int8_t>(-129.0), -128);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-0.5), 0u);
  EXPECT_EQ(saturating_cast<std::int64_t>(inf), INT64_MAX);
  EXPECT_EQ(saturating_cast<std::int64_t>(-inf), INT64_MIN);
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854775808.0), INT64_MAX);
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(saturating_cast<std::int64_t>(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0), UINT64_MAX);
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709549568.0), 18446744073709549568u);
}

}  // namespace
}  // namespace velmir::core
