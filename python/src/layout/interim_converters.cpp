/*
 * Turns Python arguments into plain C++ values for layouts: bools, byte strings, optional ints and
 * shapes. A converter either returns a finished value or leaves by raising a Python error. Byte
 * strings are copied in one go when the object is bytes or bytearray and item by item through
 * py_to_vector otherwise. A shape takes two steps: its items become optional ints, with None as
 * absent, and parse_shape then maps them to core dimensions.
 */
#include "layout/interim_converters.hpp"

#include <fmt/format.h>

#include "exceptions.hpp"
#include "velmir/core/error.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::py {
namespace {

constexpr std::size_t kMaxRank = 64;

// Compares the type's module and name as text, so NumPy need not be imported. Both names are
// accepted because NumPy releases differ in what they call the scalar. __module__ can be any
// object, hence the string check first.
bool is_numpy_bool(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  Ref module = checked(PyObject_GetAttrString(type, "__module__"));
  if (!PyUnicode_Check(module.get()) || py_to_str(module.get()) != "numpy") return false;
  const std::string name = type_name(object);
  return name == "bool" || name == "bool_";
}

std::uint8_t py_to_u8(PyObject* object) { return py_to_int<std::uint8_t>(object); }

}  // namespace

void raise_not_sequence(PyObject* object) {
  raise(PyExc_TypeError, fmt::format("expected a sequence, got '{}'", type_name(object)));
}

bool py_to_bool(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  if (!is_numpy_bool(object)) raise(PyExc_TypeError, fmt::format("expected a bool, got '{}'", type_name(object)));
  // PyObject_IsTrue gives -1 on failure, which must be caught before the comparison or an error
  // would read as False.
  const int truth = PyObject_IsTrue(object);
  checked(truth);
  return truth == 1;
}

std::vector<std::uint8_t> py_to_byte_vector(PyObject* object) {
  if (PyBytes_Check(object)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    checked(PyBytes_AsStringAndSize(object, &data, &size));
    // The length comes from the object, so zero bytes inside the data are kept.
    return {reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + size};
  }
  if (PyByteArray_Check(object)) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(object));
    return {data, data + PyByteArray_Size(object)};
  }
  return py_to_vector(object, py_to_u8);
}

std::optional<std::int64_t> py_to_optional_i64(PyObject* object) {
  if (object == Py_None) return std::nullopt;
  return py_to_int<std::int64_t>(object);
}

std::vector<std::uint64_t> parse_shape(const std::vector<std::optional<std::int64_t>>& shape) {
  std::vector<std::uint64_t> dims;
  dims.reserve(shape.size());
  for (const auto& dim : shape) {
    // The sign is tested before the cast, which would turn -1 into 2 ** 64 - 1. A shape of (2,
    // None, 0) passes and becomes 2, kDynamic, 0.
    if (dim && *dim < 0) {
      raise(ExceptionClass::InvalidDescriptorError,
            fmt::format("shape dimensions must be non-negative, got {}; use None for a dynamic dimension", *dim));
    }
    dims.push_back(dim ? static_cast<std::uint64_t>(*dim) : core::kDynamic);
  }
  if (dims.size() > kMaxRank) {
    // The error takes a 32-bit rank, so a larger one is capped; a plain cast would report 2 ** 32
    // + 1 dimensions as 1.
    const auto rank = dims.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(dims.size());
    raise(ExceptionClass::InvalidDescriptorError,
          "invalid shape: " + core::Error::rank_exceeds_maximum(rank, kMaxRank).display());
  }
  return dims;
}

}  // namespace velmir::py
