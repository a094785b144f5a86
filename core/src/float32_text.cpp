/*
 * Narrows doubles to float32 and prints float32 values in plain positional notation, without an
 * exponent. The text comes from the shortest round-trip scientific form, whose digits are kept
 * while the decimal point is moved.
 */
#include "velmir/core/float32_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace velmir::core {

float round_to_float32(double value) {
  constexpr double kMaxFinite = std::numeric_limits<float>::max();
  // Halfway between the largest finite float and 2^128; a tie goes to the even
  // neighbour, which is the infinity.
  constexpr double kOverflowThreshold = 0x1p128 - 0x1p103;
  // Finite values beyond the float range skip the cast, because converting an out-of-range double
  // is undefined in C++. NaN and magnitudes up to the largest finite float can take it.
  if (std::isnan(value) || std::fabs(value) <= kMaxFinite) return static_cast<float>(value);
  const float sign = value < 0 ? -1.0f : 1.0f;
  return std::fabs(value) >= kOverflowThreshold ? sign * std::numeric_limits<float>::infinity()
                                                : sign * std::numeric_limits<float>::max();
}

std::string float32_positional_text(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0f) return std::signbit(value) ? "-0" : "0";
  // Shortest round-trip digits as d.ddde+XX, then moved into place.
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);

  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // The value is 0.d1d2... x 10^(exponent + 1).
  const int point = exponent + 1;
  // 1.5e-05 has digits 15 and point -4, giving 0.000015; 1e+20 has point 21 and gets 20 zeros;
  // 1.2345e+03 has point 4 and is split into 1234.5.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace velmir::core
