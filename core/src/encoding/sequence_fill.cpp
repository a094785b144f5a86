/*
 * Writes arithmetic sequences and diagonals into a caller's byte buffer. The caller sizes the
 * buffer for the count or matrix; nothing here checks its length. Values are computed as doubles
 * and encoded element by element, while Bool diagonals are set as single bits.
 */
#include "velmir/core/sequence_fill.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "velmir/core/element_encoding.hpp"

namespace velmir::core {
namespace {

// 2^64, exact as a double: every double below it converts to a u64.
constexpr double kTwoTo64 = 18446744073709551616.0;

void put(std::span<std::uint8_t> out, ElementType type, std::uint64_t index, double value) {
  // The optional is dereferenced unchecked, so the type must be one that f64_to_bytes encodes;
  // Bool and the sub-byte types are not.
  const ElementBytes element = *f64_to_bytes(type, value);
  std::memcpy(out.data() + index * element.size, element.storage.data(), element.size);
}

// Two roundings: the build forbids fusing them into one (-ffp-contract=off).
double range_value(std::uint64_t index, double step, double start) {
  const double product = static_cast<double>(index) * step;
  return product + start;
}

}  // namespace

std::optional<std::uint64_t> range_count(double start, double stop, double step) {
  // The stop is exclusive: 0 to 1 by 0.3 gives ceil(3.33) = 4 elements.
  const double count = std::ceil((stop - start) / step);
  // The negated form also catches NaN, as from 0 / 0 when start equals stop and step is zero.
  if (!(count > 0)) return 0;
  // Infinity ends here, for example a zero step with stop above start.
  if (!(count < kTwoTo64)) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

void fill_range(std::span<std::uint8_t> out, ElementType type, std::uint64_t count, double start, double step) {
  for (std::uint64_t i = 0; i < count; ++i) put(out, type, i, range_value(i, step, start));
}

void fill_linspace(std::span<std::uint8_t> out, ElementType type, std::uint64_t count, double start, double stop,
                   bool endpoint) {
  if (count == 0) return;
  // With endpoint set, one element would mean zero intervals and a division by zero.
  if (count == 1) {
    put(out, type, 0, start);
    return;
  }
  const double intervals = static_cast<double>(endpoint ? count - 1 : count);
  fill_range(out, type, count, start, (stop - start) / intervals);
  // Rounding can leave the computed last value slightly off, so stop itself is written over it.
  if (endpoint) put(out, type, count - 1, stop);
}

void fill_diagonal(std::span<std::uint8_t> out, ElementType type, std::uint64_t rows, std::uint64_t cols,
                   std::int64_t k) {
  // Row i holds column i + k for i in [first_row, end_row); computed in unsigned
  // arithmetic on magnitudes so that i + k never overflows.
  const std::uint64_t shift = k < 0 ? 0 - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
  std::uint64_t first_row = 0;
  std::uint64_t end_row = 0;
  if (k < 0) {
    first_row = shift;
    // Example: k = -2 with 5 rows and 2 columns gives rows 2 and 3, at positions 4 and 7. The sum
    // is capped so that it cannot wrap.
    end_row = shift >= rows ? shift : std::min(rows, cols > UINT64_MAX - shift ? UINT64_MAX : cols + shift);
  } else {
    end_row = shift >= cols ? 0 : std::min(rows, cols - shift);
  }
  if (type.kind() == ElementType::Kind::Bool) {
    for (std::uint64_t i = first_row; i < end_row; ++i) {
      const std::uint64_t position = i * cols + (k < 0 ? i - shift : i + shift);
      // Bits count from the least significant end. Other bits keep their earlier contents, so the
      // caller must clear the buffer beforehand.
      out[position / 8] = static_cast<std::uint8_t>(out[position / 8] | 1u << (position % 8));
    }
    return;
  }
  const ElementBytes one = *f64_to_bytes(type, 1.0);
  for (std::uint64_t i = first_row; i < end_row; ++i) {
    const std::uint64_t position = i * cols + (k < 0 ? i - shift : i + shift);
    std::memcpy(out.data() + position * one.size, one.storage.data(), one.size);
  }
}

}  // namespace velmir::core
