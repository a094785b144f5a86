#pragma once
// Argument conversions the layout classes need beyond binding/convert.hpp:
// sequences, bools and byte strings, and the shape argument.

#include <cstdint>
#include <optional>
#include <vector>

#include "binding/convert.hpp"

namespace velmir::py {

// Any sequence except str, each item converted by `convert` (whose failure is kept).
template <class Item>
std::vector<Item> py_to_vector(PyObject* object, Item (*convert)(PyObject*));

// True, False or a NumPy bool scalar; TypeError for anything else, ints included.
bool py_to_bool(PyObject* object);

// bytes, bytearray or any sequence of ints in 0-255 (not str).
std::vector<std::uint8_t> py_to_byte_vector(PyObject* object);

// An int, or None as absent.
std::optional<std::int64_t> py_to_optional_i64(PyObject* object);

// A shape of optional dimensions as core dimensions: None is DYNAMIC; a negative
// dimension and a rank above 64 raise InvalidDescriptorError.
std::vector<std::uint64_t> parse_shape(const std::vector<std::optional<std::int64_t>>& shape);

// Implementation.

void raise_not_sequence(PyObject* object);

template <class Item>
std::vector<Item> py_to_vector(PyObject* object, Item (*convert)(PyObject*)) {
  if (PyUnicode_Check(object) || !PySequence_Check(object)) raise_not_sequence(object);
  const Py_ssize_t size = PySequence_Size(object);
  if (size < 0) throw PythonError{};
  std::vector<Item> items;
  // A list or tuple reports its true length; another sequence's __len__ is only a claim.
  if (PyList_Check(object) || PyTuple_Check(object)) items.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    Ref item = checked(PySequence_GetItem(object, i));
    items.push_back(convert(item.get()));
  }
  return items;
}

}  // namespace velmir::py
