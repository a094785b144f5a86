/*
 * Converts one fill value to the bytes, or for bool the single bit, of an element, and spreads
 * that element over a buffer. The conversion is chosen by element kind, and a value that does not
 * fit raises a Python exception before any buffer exists. repeated_data then decides between
 * zeroed memory and an explicit fill.
 */
#include "ingest/creation/fill_value.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "binding/convert.hpp"
#include "ingest/creation/owned_tensor.hpp"
#include "velmir/core/fill.hpp"

namespace velmir::py {
namespace {

using Kind = core::ElementType::Kind;

[[noreturn]] void raise_out_of_range() { raise(PyExc_OverflowError, "out of range integral type conversion attempted"); }

// The result is dereferenced unchecked, so callers may pass only types that f64_to_bytes can
// encode.
core::ElementBytes f64_element(core::ElementType type, double value) { return *core::f64_to_bytes(type, value); }

// Python's int and float have real and imag too, so a fill value of 3 gives a complex element 3 +
// 0j.
double attribute_real(PyObject* value, const char* name) {
  const Ref part = checked(PyObject_GetAttrString(value, name));
  return py_to_real(part.get());
}

}  // namespace

FillElement one_element(core::ElementType type) {
  if (type.kind() == Kind::Bool) return {{}, true};
  return {f64_element(type, 1.0)};
}

FillElement fill_element(core::ElementType type, PyObject* value) {
  switch (type.kind()) {
    case Kind::Bool: return {{}, py_to_bool(value)};
    case Kind::Float16:
    case Kind::BFloat16:
    case Kind::Float32:
    case Kind::Float64: return {f64_element(type, py_to_real(value))};
    case Kind::Int8:
    case Kind::Uint8:
    case Kind::Int16:
    case Kind::Uint16:
    case Kind::Int32:
    case Kind::Uint32: {
      // Narrow integers are read as 64-bit first and range-checked by the encoder: 300 for uint8
      // converts here, gets no encoding and raises OverflowError.
      const std::int64_t integer = py_to_int<std::int64_t>(value);
      const auto element = core::signed_to_bytes(type, integer);
      if (!element) raise_out_of_range();
      return {*element};
    }
    case Kind::Int64: return {*core::signed_to_bytes(type, py_to_int<std::int64_t>(value))};
    // Read as unsigned, since values from 2**63 up do not fit the signed path.
    case Kind::Uint64: return {*core::unsigned_to_bytes(type, py_to_int<std::uint64_t>(value))};
    case Kind::Complex64:
    case Kind::Complex128: {
      const double real = attribute_real(value, "real");
      const double imaginary = attribute_real(value, "imag");
      return {*core::complex_to_bytes(type, real, imaginary)};
    }
    default: break;
  }
  throw InternalFailure("fill value for an element type the construction functions do not make");
}

OwnedBytes repeated_data(core::ElementType type, const FillElement& element, std::uint64_t count,
                         std::size_t length) {
  const auto element_bytes = element.bytes.bytes();
  // The test is on bytes, not on the value: -0.0 has its sign bit set, so it is written out rather
  // than taken from zeroed memory.
  const bool zero = type.kind() == Kind::Bool
                        ? !element.bit
                        : std::ranges::all_of(element_bytes, [](std::uint8_t byte) { return byte == 0; });
  if (zero) return allocate_zeroed_data(length);
  OwnedBytes data = allocate_data(length);
  if (type.kind() == Kind::Bool) {
    // Bools are packed eight to a byte, so the count is needed besides the length: 10 and 16
    // elements both take 2 bytes.
    core::fill_bool_ones(data.bytes(), count);
  } else {
    core::fill_repeated(data.bytes(), element_bytes);
  }
  return data;
}

}  // namespace velmir::py
