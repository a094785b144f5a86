/*
 * Checks the printing of float32 values as plain decimal text and the rounding of doubles to
 * float32. The text must use as few digits as still identify the value, must not use exponent
 * notation, and must read back as the same float. The rounding cases concentrate on ties and on
 * the edge of overflow.
 */
#include "velmir/core/float32_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace velmir::core {
namespace {

// Only the digits needed to tell the float from its neighbours are printed, and zeros fill the
// remaining places. The smallest denormal is about 1.4e-45, yet a single 1 in the 45th decimal
// place is enough to identify it.
TEST(Float32Text, ShortestPositionalDigits) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.5f, "0.5"},
      {0.02f, "0.02"},
      {2.0f, "2"},
      {-1.5f, "-1.5"},
      {128.0f, "128"},
      {1e-7f, "0.0000001"},
      {1.25e-10f, "0.000000000125"},
      {1e10f, "10000000000"},
      {3.4028235e38f, "340282350000000000000000000000000000000"},
      {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
      {16777216.0f, "16777216"},
      {123.456f, "123.456"},
      {0.1f, "0.1"},
      {-0.0f, "-0"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(float32_positional_text(c.value), c.text) << c.text;
}

// The step is a little less than 0x00800000, the span of one exponent, so no exponent is skipped
// and the fraction bits change from step to step. The loop ends before 0x7F800000, the pattern of
// infinity.
TEST(Float32Text, ReadsBackAsTheSameFloat) {
  // A spread of bit patterns over every binade.
  for (std::uint32_t bits = 0x00000001; bits < 0x7F800000; bits += 0x00731F3D) {
    const float value = std::bit_cast<float>(bits);
    const std::string text = float32_positional_text(value);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
  }
}

TEST(Float32Text, RoundsToNearestFloat32) {
  const float max = std::numeric_limits<float>::max();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(round_to_float32(0.02), 0.02f);
  // Widening a float to double is exact, so this shows the rounded value itself, not the 0.02 that
  // went in.
  EXPECT_EQ(static_cast<double>(round_to_float32(0.02)), 0.019999999552965164);
  EXPECT_EQ(round_to_float32(1e39), inf);
  EXPECT_EQ(round_to_float32(-1e39), -inf);
  // The largest float is 2^128 - 2^104, so 2^128 - 2^103 lies exactly halfway between it and
  // 2^128.
  EXPECT_EQ(round_to_float32(0x1p128 - 0x1p103), inf);               // the tie goes to even: infinity
  EXPECT_EQ(round_to_float32(0x1p128 - 0x1p103 - 0x1p75), max);      // just below the tie
  EXPECT_EQ(round_to_float32(static_cast<double>(max)), max);
  // 1e-50 is far below half of the smallest denormal, so it rounds to zero.
  EXPECT_EQ(round_to_float32(1e-50), 0.0f);
  EXPECT_TRUE(std::isnan(round_to_float32(std::nan(""))));
  EXPECT_EQ(round_to_float32(1.0 + 0x1p-24), 1.0f);                  // a tie to even, downwards
  EXPECT_EQ(round_to_float32(1.0 + 0x1p-23 + 0x1p-24), 1.0f + 0x1p-22f);  // a tie to even, upwards
}

}  // namespace
}  // namespace velmir::core
