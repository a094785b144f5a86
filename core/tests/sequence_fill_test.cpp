/*
 * Checks the functions that count and fill ranges, evenly spaced sequences and matrix diagonals.
 * The fills write encoded elements into a byte buffer that the caller has sized beforehand. Most
 * results are compared as hex, so conversion and little-endian byte order are tested along with
 * the arithmetic, while the floating-point cases compare doubles to catch rounding differences.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "hex_bytes.hpp"
#include "velmir/core/sequence_fill.hpp"

namespace velmir::core {
namespace {

using testing::to_hex;
using Kind = ElementType::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The span divided by the step is rounded up: from 5 to 0 by -2 gives 2.5, hence 3 elements. A
// negative or NaN quotient means an empty range, and 2^64 or more gives nullopt, because
// converting such a double to a 64-bit integer would be undefined.
TEST(RangeCount, CeilingOfTheSpanOverTheStep) {
  const struct {
    double start, stop, step;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {0, 5, 1, 5},
      {0, 1, 0.25, 4},
      {0, 2.5, 1, 3},
      {0.5, 3, 1, 3},
      {5, 0, 1, 0},
      {0, 5, -1, 0},
      {5, 0, -2, 3},
      {0, 1, kNaN, 0},
      {kInf, kInf, 1, 0},  // NaN span
      {0, 0x1p63, 1, std::uint64_t{1} << 63},
      {0, 0x1p64 - 0x1p11, 1, ~std::uint64_t{0} - 2047},  // the largest double below 2^64
      {0, 0x1p64, 1, std::nullopt},
      {0, 1e300, 1, std::nullopt},
      {0, kInf, 1, std::nullopt},
      {0, 1, 1e-320, std::nullopt},  // the quotient overflows to infinity
      {-kInf, 0, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(range_count(c.start, c.stop, c.step), c.count) << c.start << " " << c.stop << " " << c.step;
  }
}

// Sizes the buffer at one unit per element, which fits the whole-byte kinds used with it.
std::string range_hex(Kind kind, std::uint64_t count, double start, double step) {
  const ElementType type = ElementType::named(kind);
  std::vector<std::uint8_t> out(count * type.unit_size());
  fill_range(out, type, count, start, step);
  return to_hex(out);
}

TEST(FillRange, ValuesAreEncodedOneByOne) {
  EXPECT_EQ(range_hex(Kind::Int64, 3, 0, 1), "000000000000000001000000000000000200000000000000");
  // Negative values saturate to 0, fractions truncate toward zero.
  EXPECT_EQ(range_hex(Kind::Uint8, 6, -3, 1), "000000000102");
  // The values 0.5, 1.5 and 2.5 are computed as doubles and only then truncated. Truncating the
  // start first would hide the difference here, but not with a fractional step.
  EXPECT_EQ(range_hex(Kind::Int64, 3, 0.5, 1), "000000000000000001000000000000000200000000000000");
  EXPECT_EQ(range_hex(Kind::Int8, 3, -5.7, 2), "FBFDFF");  // -5.7, -3.7, -1.7
  EXPECT_EQ(range_hex(Kind::Float16, 2, 0, 0.5), "0000" "0038");
  // A complex element takes the value as its real part and 0 as its imaginary part.
  EXPECT_EQ(range_hex(Kind::Complex64, 1, 1, 1), "0000803F00000000");
}

TEST(FillRange, ProductAndSumAreRoundedSeparately) {
  // 3 * 0.1 - 0.3 in two roundings is not what one fused rounding gives.
  const ElementType type = ElementType::named(Kind::Float64);
  // Element 3 starts at byte 24, and it is the one whose product 3 * 0.1 is inexact.
  std::vector<std::uint8_t> out(4 * 8);
  fill_range(out, type, 4, -0.3, 0.1);
  double last = 0;
  std::memcpy(&last, out.data() + 24, 8);
  const double product = 3 * 0.1;
  EXPECT_EQ(last, product + -0.3);
  // Confirms that these inputs do tell the two ways of rounding apart, as otherwise the check
  // above would prove nothing.
  EXPECT_NE(last, std::fma(3.0, 0.1, -0.3));
}

// Fills the vector's own storage as bytes, so the results can be compared as doubles.
std::vector<double> linspace(std::uint64_t count, double start, double stop, bool endpoint) {
  std::vector<double> values(count);
  fill_linspace({reinterpret_cast<std::uint8_t*>(values.data()), count * 8}, ElementType::named(Kind::Float64), count,
                start, stop, endpoint);
  return values;
}

TEST(FillLinspace, ClosedAndHalfOpenIntervals) {
  // The closed form divides by count - 1, so 1 / 4 gives steps of 0.25; the half-open form divides
  // by count, so 8 / 4 gives 2. A single element is just the start, since count - 1 would be zero.
  EXPECT_EQ(linspace(5, 0, 1, true), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(linspace(4, 0, 8, false), (std::vector<double>{0, 2, 4, 6}));
  EXPECT_EQ(linspace(1, 3, 9, true), (std::vector<double>{3}));
  EXPECT_EQ(linspace(1, 3, 9, false), (std::vector<double>{3}));
  EXPECT_TRUE(linspace(0, 0, 1, true).empty());
  // The last element is stop exactly, whatever the steps add up to.
  EXPECT_EQ(linspace(3, 0.1, 0.7, true).back(), 0.7);

  // The steps are 10 / 3 wide, so 3.33 and 6.67 truncate to 3 and 6.
  std::vector<std::uint8_t> out(16);
  fill_linspace(out, ElementType::named(Kind::Int32), 4, 0, 10, true);
  EXPECT_EQ(to_hex(out), "00000000" "03000000" "06000000" "0A000000");
}

// The caller gives the byte count, because packed kinds need fewer bytes than elements: nine Bool
// elements fit in 2.
std::string diagonal_hex(Kind kind, std::uint64_t rows, std::uint64_t cols, std::int64_t k, std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  fill_diagonal(out, ElementType::named(kind), rows, cols, k);
  return to_hex(out);
}

// A positive k moves the diagonal to the right and a negative one moves it down.
TEST(FillDiagonal, OnesWhereTheDiagonalMeetsTheMatrix) {
  EXPECT_EQ(diagonal_hex(Kind::Uint8, 3, 3, 0, 9), "010000" "000100" "000001");
  EXPECT_EQ(diagonal_hex(Kind::Uint8, 2, 3, 1, 6), "000100" "000001");
  EXPECT_EQ(diagonal_hex(Kind::Uint8, 3, 3, -1, 9), "000000" "010000" "000100");
  EXPECT_EQ(diagonal_hex(Kind::Uint8, 3, 2, -1, 6), "0000" "0100" "0001");
  EXPECT_EQ(diagonal_hex(Kind::Uint8, 2, 4, 3, 8), "00000001" "00000000");
  EXPECT_EQ(diagonal_hex(Kind::Float16, 2, 2, 0, 8), "003C0000" "0000003C");
  // Positions 0, 4 and 8 are set, lowest bit first, giving 0x11 and then 0x01.
  EXPECT_EQ(diagonal_hex(Kind::Bool, 3, 3, 0, 2), "1101");
  EXPECT_EQ(diagonal_hex(Kind::Bool, 3, 3, 1, 2), "2200");  // positions 1 and 5
}

TEST(FillDiagonal, DiagonalsBeyondTheMatrixSetNothing) {
  // With three rows and columns, 3 and -3 are the first offsets outside. The lowest 64-bit value
  // has no positive counterpart, so negating k in signed arithmetic would overflow.
  const std::int64_t ks[] = {3, 5, -3, -7, std::numeric_limits<std::int64_t>::max(),
                             std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t k : ks) EXPECT_EQ(diagonal_hex(Kind::Uint8, 3, 3, k, 9), "000000000000000000") << k;
  // An empty matrix comes with an empty buffer, so nothing may be written even for k = 0.
  EXPECT_EQ(diagonal_hex(Kind::Uint8, 0, 3, 0, 0), "");
  EXPECT_EQ(diagonal_hex(Kind::Uint8, 3, 0, -1, 0), "");
}

}  // namespace
}  // namespace velmir::core
