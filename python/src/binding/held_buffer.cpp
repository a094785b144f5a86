/*
 * Acquires buffer exports through one shared helper with two policies on refusal: acquire throws
 * whatever the helper left pending, while acquire_if_contiguous turns the ordinary refusals into
 * an empty result.
 */
#include "binding/held_buffer.hpp"

namespace velmir::py {
namespace {

// Fills `view` with a contiguous export; false with the exporter's exception set.
bool export_contiguous(PyObject* object, Py_buffer& view) {
  if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) return false;
  if (PyBuffer_IsContiguous(&view, 'C') != 0) return true;
  // The export has already succeeded, so it must be released here: callers set held_ only on true,
  // and the destructor skips a view that is not held.
  PyBuffer_Release(&view);
  PyErr_SetString(PyExc_BufferError, "the object's buffer is not contiguous");
  return false;
}

}  // namespace

HeldBuffer HeldBuffer::acquire(PyObject* object) {
  HeldBuffer held;
  if (!export_contiguous(object, held.view_)) throw PythonError{};
  held.held_ = true;
  return held;
}

std::optional<HeldBuffer> HeldBuffer::acquire_if_contiguous(PyObject* object) {
  if (!PyObject_CheckBuffer(object)) return std::nullopt;
  HeldBuffer held;
  if (!export_contiguous(object, held.view_)) {
    if (PyErr_ExceptionMatches(PyExc_BufferError) == 0 && PyErr_ExceptionMatches(PyExc_TypeError) == 0) {
      throw PythonError{};
    }
    PyErr_Clear();
    return std::nullopt;
  }
  held.held_ = true;
  return held;
}

}  // namespace velmir::py
