/*
 * Converts between Python objects and C++ values, leaving by exception on failure. Sequences take
 * two steps: py_to_sequence makes a tuple, and sequence_items converts its elements in order.
 */
#pragma once
// Converters this branch needs before the binding layer offers them; same names
// and behaviour as there, so switching is deleting this header.

#include <optional>
#include <type_traits>
#include <vector>

#include "binding/convert.hpp"

namespace velmir::py {

// Compares identity, so 1, 0 and other truthy or falsy objects are refused.
inline bool py_to_bool_strict(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  raise_not_instance(object, "bool");
}

inline double py_to_real(PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  // -1.0 is both a valid result and the error signal; only a pending exception tells them apart.
  if (value == -1.0 && PyErr_Occurred() != nullptr) throw PythonError{};
  return value;
}

// A str is itself a sequence of characters, so it needs its own refusal.
inline Ref py_to_sequence(PyObject* object) {
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    raise(PyExc_TypeError, "'" + type_name(object) + "' object is not a sequence");
  }
  return checked(PySequence_Tuple(object));
}

template <class Convert>
auto sequence_items(PyObject* tuple, Convert&& convert) {
  using Item = std::invoke_result_t<Convert, PyObject*>;
  // Elements are borrowed from the tuple, so the caller must keep it alive throughout.
  std::vector<Item> items;
  const Py_ssize_t count = PyTuple_Size(tuple);
  if (count < 0) throw PythonError{};
  items.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) items.push_back(convert(PyTuple_GetItem(tuple, i)));
  return items;
}

template <auto convert>
auto py_to_optional(PyObject* object) -> std::optional<std::invoke_result_t<decltype(convert), PyObject*>> {
  if (object == Py_None) return std::nullopt;
  return convert(object);
}

inline Ref real_to_py(double value) { return checked(PyFloat_FromDouble(value)); }

}  // namespace velmir::py
