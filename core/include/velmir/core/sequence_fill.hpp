#pragma once
// The data of the sequence constructors: evenly spaced values computed in double
// precision and encoded one element at a time as f64_to_bytes encodes them, and
// the ones of a single diagonal in zeroed data.

#include <cstdint>
#include <optional>
#include <span>

#include "velmir/core/element_type.hpp"

namespace velmir::core {

// The element count of the range from `start` towards `stop` (excluded) in steps
// of `step`: ceil((stop - start) / step) in double precision, 0 when that is not
// positive or is NaN. Empty when it is infinite or above 2^64 - 1: the double is
// converted only once it is known to fit.
std::optional<std::uint64_t> range_count(double start, double stop, double step);

// `count` elements of `type` (a type f64_to_bytes encodes; not bool) into `out`,
// which holds exactly that many: element i is i * step + start, the product and
// the sum each rounded on its own.
void fill_range(std::span<std::uint8_t> out, ElementType type, std::uint64_t count, double start, double step);

// `count` elements from `start` to `stop` as fill_range writes them, with the step
// (stop - start) / (count - 1), or / count when `endpoint` is false. With
// `endpoint` the last element is `stop` itself; a single element is `start`.
void fill_linspace(std::span<std::uint8_t> out, ElementType type, std::uint64_t count, double start, double stop,
                   bool endpoint);

// Sets element (i, i + k) of a row-major rows x cols matrix to one (a set bit for
// bool) wherever that column exists; `out` holds the matrix's data, already zeroed,
// and rows x cols fits in 64 bits. A diagonal outside the matrix sets nothing.
void fill_diagonal(std::span<std::uint8_t> out, ElementType type, std::uint64_t rows, std::uint64_t cols,
                   std::int64_t k);

}  // namespace velmir::core
