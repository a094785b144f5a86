/*
 * Checks how one tensor element is turned into bytes, and how those bytes or bits are then spread
 * over a buffer. The encoder tests pass an optional result through the `encoded` helpers, which
 * give either upper-case hex or the word "none", so a refusal and a wrong byte show up in the same
 * string comparison. Conversion from a double rounds or saturates, while conversion from an
 * integer refuses whatever does not fit. The fill tests start from buffers holding a marker
 * pattern, so a byte that was skipped stays visible.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex_bytes.hpp"
#include "velmir/core/element_encoding.hpp"
#include "velmir/core/fill.hpp"

namespace velmir::core {
namespace {

using testing::hex;
using testing::to_hex;
using Kind = ElementType::Kind;

// An absent result becomes "none", which cannot collide with real output because hex text has no
// letter "n" or "o".
std::string encoded(const std::optional<ElementBytes>& element) {
  if (!element) return "none";
  const auto bytes = element->bytes();
  return to_hex({bytes.begin(), bytes.end()});
}

// Covers named types only; an extension type has no Kind, so such a test calls `f64_to_bytes`
// itself and uses the other overload.
std::string encoded(Kind kind, double value) { return encoded(f64_to_bytes(ElementType::named(kind), value)); }

TEST(F64ToBytes, EncodingOfOne) {
  // The expected bytes are little-endian: 1.0 as binary16 is 0x3C00, so the low byte comes first
  // and the text reads "003C". Complex types put the real part first and leave the imaginary part
  // zero.
  const std::pair<Kind, const char*> cases[] = {
      {Kind::Float16, "003C"},
      {Kind::BFloat16, "803F"},
      {Kind::Float32, "0000803F"},
      {Kind::Float64, "000000000000F03F"},
      {Kind::Int8, "01"},
      {Kind::Uint8, "01"},
      {Kind::Int16, "0100"},
      {Kind::Uint16, "0100"},
      {Kind::Int32, "01000000"},
      {Kind::Uint32, "01000000"},
      {Kind::Int64, "0100000000000000"},
      {Kind::Uint64, "0100000000000000"},
      {Kind::Complex64, "0000803F00000000"},
      {Kind::Complex128, "000000000000F03F0000000000000000"},
      // Bools are bits (fill_bool_ones); the other types are not constructed.
      {Kind::Bool, "none"},
      {Kind::Float8E4M3, "none"},
      {Kind::Int4, "none"},
      {Kind::Float128, "none"},
  };
  for (const auto& [kind, bytes] : cases) EXPECT_EQ(encoded(kind, 1.0), bytes) << ElementType::named(kind).name();
  EXPECT_EQ(encoded(f64_to_bytes(ElementType::extension(0xF2), 1.0)), "none");
}

// Floating-point targets round to nearest and overflow to infinity; integer targets truncate
// toward zero, clamp to their range and turn NaN into 0. For example, -5.7 becomes -5 as Int8,
// which is 0xFB, but clamps to 0 as Uint8. The first two rows lie just above a tie: binary16
// values near 1 are 2^-10 apart, so 2^-11 is exactly half a step and the added 2^-40 forces
// rounding up to 0x3C01.
TEST(F64ToBytes, RoundsSaturatesAndTruncates) {
  const struct {
    Kind kind;
    double value;
    const char* bytes;
  } cases[] = {
      {Kind::Float16, 1 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40), "013C"},
      {Kind::BFloat16, 1 + std::ldexp(1.0, -8) + std::ldexp(1.0, -40), "813F"},
      {Kind::Float32, 1e40, "0000807F"},
      {Kind::Float16, -1e10, "00FC"},
      {Kind::Int16, 1e30, "FF7F"},
      {Kind::Uint8, -5.7, "00"},
      {Kind::Int8, -5.7, "FB"},
      {Kind::Int32, std::numeric_limits<double>::quiet_NaN(), "00000000"},
      {Kind::Uint64, 1e300, "FFFFFFFFFFFFFFFF"},
      {Kind::Int64, -1e300, "0000000000000080"},
      {Kind::Complex64, -2.5, "000020C000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.kind, c.value), c.bytes) << ElementType::named(c.kind).name();
}

// Each part is converted on its own, so 1e40 overflows to infinity in the imaginary half while the
// real half stays 1.0. A type that is not complex is refused even when the imaginary part is zero.
TEST(ComplexToBytes, RealThenImaginary) {
  const auto complex128 = ElementType::named(Kind::Complex128);
  const auto complex64 = ElementType::named(Kind::Complex64);
  EXPECT_EQ(encoded(complex_to_bytes(complex128, 1.0, 2.0)), "000000000000F03F0000000000000040");
  EXPECT_EQ(encoded(complex_to_bytes(complex64, 1.0, 1e40)), "0000803F0000807F");
  EXPECT_EQ(encoded(complex_to_bytes(ElementType::named(Kind::Float64), 1.0, 0.0)), "none");
}

// Integers are never clamped here, unlike the double path: 300 as Uint8 gives nothing rather than
// 255. The rows sit on the edges, such as 255 for Uint8 and 4294967296, which is one more than
// Uint32 can hold. Float and Bool targets are refused even for the value 1.
TEST(IntegerToBytes, ExactWithinRangeOnly) {
  const auto type = [](Kind kind) { return ElementType::named(kind); };
  EXPECT_EQ(encoded(signed_to_bytes(type(Kind::Uint8), 300)), "none");
  EXPECT_EQ(encoded(signed_to_bytes(type(Kind::Uint8), -1)), "none");
  EXPECT_EQ(encoded(signed_to_bytes(type(Kind::Uint8), 255)), "FF");
  EXPECT_EQ(encoded(signed_to_bytes(type(Kind::Int8), -128)), "80");
  EXPECT_EQ(encoded(signed_to_bytes(type(Kind::Int16), -2)), "FEFF");
  EXPECT_EQ(encoded(signed_to_bytes(type(Kind::Uint32), 4294967296)), "none");
  EXPECT_EQ(encoded(signed_to_bytes(type(Kind::Int64), INT64_MIN)), "0000000000000080");
  EXPECT_EQ(encoded(signed_to_bytes(type(Kind::Uint64), -1)), "none");
  EXPECT_EQ(encoded(unsigned_to_bytes(type(Kind::Uint64), UINT64_MAX)), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(encoded(unsigned_to_bytes(type(Kind::Int64), std::uint64_t{1} << 63)), "none");
  EXPECT_EQ(encoded(signed_to_bytes(type(Kind::Float32), 1)), "none");
  EXPECT_EQ(encoded(signed_to_bytes(type(Kind::Bool), 1)), "none");
}

TEST(FillRepeated, DoublesTheElementAcrossTheBuffer) {
  const std::vector<std::uint8_t> element = hex("01 02 03");
  // Sizes that are not multiples of 3 make the last copy a partial one: 1000 leaves one byte over
  // and 65537 leaves two. Sizes 1 and 2 are shorter than the element itself.
  for (const std::size_t size : {0u, 1u, 2u, 3u, 5u, 6u, 9u, 24u, 1000u, 65537u}) {
    std::vector<std::uint8_t> out(size, 0xEE);
    fill_repeated(out, element);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(out[i], element[i % 3]) << "size " << size << " at " << i;
  }
  // An empty element has nothing to repeat, so the buffer must keep its old contents.
  std::vector<std::uint8_t> untouched(4, 0xEE);
  fill_repeated(untouched, {});
  EXPECT_EQ(to_hex(untouched), "EEEEEEEE");
}

// Bits are set from the least significant end of each byte, so 9 bits in two bytes give FF 01. A
// count larger than the buffer stops at its end: 1000 bits in two bytes give FFFF.
TEST(FillBoolOnes, SetsTheFirstBitsAndClearsTheRest) {
  const struct {
    std::size_t bytes;
    std::uint64_t count;
    const char* expected;
  } cases[] = {
      {1, 3, "07"},         {2, 9, "FF01"},     {1, 8, "FF"},       {3, 16, "FFFF00"},
      {2, 0, "0000"},       {2, 1000, "FFFF"},  {0, 5, ""},         {4, 17, "FFFF0100"},
  };
  for (const auto& c : cases) {
    // 0xAA has both set and clear bits, so a bit that should be set and a bit that should be
    // cleared are both noticed if left alone.
    std::vector<std::uint8_t> out(c.bytes, 0xAA);
    fill_bool_ones(out, c.count);
    EXPECT_EQ(to_hex(out), c.expected) << c.count << " in " << c.bytes;
  }
}

}  // namespace
}  // namespace velmir::core
