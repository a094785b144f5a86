#pragma once
// Typed conversions of argument values, named by direction. Each failure keeps the
// exception the conversion gives: TypeError for a wrong kind of object, OverflowError
// for an integer outside the target's range.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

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

// True or False only: no truth testing of other objects (TypeError naming bool).
bool py_to_bool_strict(PyObject* object);

// True, False, or a NumPy bool scalar by its truth value (recognised without
// importing NumPy); TypeError naming bool for anything else, ints included.
bool py_to_bool(PyObject* object);

// A real number: float, int, or any object with `__float__` or `__index__`; the
// interpreter's TypeError otherwise (a str included).
double py_to_real(PyObject* object);

// Any sequence except str, as a tuple (a tuple itself is shared, not copied).
// TypeError "'{}' object is not a sequence" for str and non-sequences.
Ref py_to_sequence(PyObject* object);

// The items of a tuple made by py_to_sequence, converted by `convert`.
template <class Convert>
auto sequence_items(PyObject* tuple, Convert&& convert) {
  using Item = std::invoke_result_t<Convert, PyObject*>;
  std::vector<Item> items;
  const Py_ssize_t count = PyTuple_Size(tuple);
  if (count < 0) throw PythonError{};
  items.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) items.push_back(convert(PyTuple_GetItem(tuple, i)));
  return items;
}

// `convert`, except that None gives nullopt: `py_to_optional<py_to_int<std::int64_t>>`.
template <auto convert>
auto py_to_optional(PyObject* object) -> std::optional<std::invoke_result_t<decltype(convert), PyObject*>> {
  if (object == Py_None) return std::nullopt;
  return convert(object);
}

// New references to Python values.
Ref int_to_py(std::int64_t value);
Ref uint_to_py(std::uint64_t value);
Ref bool_to_py(bool value);
Ref str_to_py(std::string_view text);
Ref real_to_py(double value);

}  // namespace velmir::py
