/*
 * Turns a double into text that Python can evaluate. Special values return early; the rest pass
 * through std::to_chars, then get a shorter exponent or an added ".0".
 */
#include "model/metadata/float_repr.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace velmir::py {
namespace {

// The returned view points into buffer, so the buffer has to outlive it.
std::string_view shortest(std::array<char, 64>& buffer, double value, std::chars_format format) {
  const auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format);
  return {buffer.data(), static_cast<std::size_t>(done.ptr - buffer.data())};
}

// "2.5e+20" as "2.5e20", "1e-05" as "1e-5".
std::string compact_exponent(std::string_view text) {
  // The text must contain an 'e', as scientific output does.
  const std::size_t e = text.find('e');
  std::string out(text.substr(0, e + 1));
  std::size_t digits = e + 1;
  if (text[digits] == '-') out += '-';
  if (text[digits] == '-' || text[digits] == '+') ++digits;
  while (digits + 1 < text.size() && text[digits] == '0') ++digits;
  out += text.substr(digits);
  return out;
}

}  // namespace

std::string float_repr(double value) {
  if (std::isnan(value)) return "float('nan')";
  if (std::isinf(value)) return value > 0 ? "float('inf')" : "float('-inf')";
  std::array<char, 64> buffer;
  const double magnitude = std::fabs(value);
  if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
    return compact_exponent(shortest(buffer, value, std::chars_format::scientific));
  }
  std::string out(shortest(buffer, value, std::chars_format::fixed));
  // Without the point, 1.0 would read back as an int; negative zero becomes "-0.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace velmir::py
