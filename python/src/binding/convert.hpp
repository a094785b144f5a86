#pragma once
// Typed conversions of argument values, named by direction. Each failure keeps the
// exception the conversion gives: TypeError for a wrong kind of object, OverflowError
// for an integer outside the target's range.

#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>

#include "binding/error.hpp"

namespace velmir::py {

// Any object with an integer conversion (`__index__`; True counts as 1) within the bounds.
std::int64_t py_to_i64_within(PyObject* object, std::int64_t min, std::int64_t max);
std::uint64_t py_to_u64_within(PyObject* object, std::uint64_t max);

template <std::integral T>
T py_to_int(PyObject* object) {
  using limits = std::numeric_limits<T>;
  if constexpr (std::is_signed_v<T>) {
    return static_cast<T>(py_to_i64_within(object, limits::min(), limits::max()));
  } else {
    return static_cast<T>(py_to_u64_within(object, limits::max()));
  }
}

// A str (or subclass) as UTF-8, valid while the object lives.
std::string_view py_to_str(PyObject* object);

// New references to Python values.
Ref int_to_py(std::int64_t value);
Ref uint_to_py(std::uint64_t value);
Ref bool_to_py(bool value);
Ref str_to_py(std::string_view text);

}  // namespace velmir::py
