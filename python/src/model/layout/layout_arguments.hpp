#pragma once
// Argument conversions of the layout constructors beyond binding/convert.hpp.

#include <cstdint>
#include <optional>
#include <vector>

#include "binding/convert.hpp"

namespace velmir::py {

// Any sequence except str, each item an int within T's range.
template <std::integral T>
std::vector<T> py_to_ints(PyObject* object) {
  return sequence_items(py_to_sequence(object).get(), py_to_int<T>);
}

// bytes, bytearray or any other sequence of ints in 0-255 (not str).
std::vector<std::uint8_t> py_to_byte_vector(PyObject* object);

}  // namespace velmir::py
