/*
 * Creates the module's exception classes from a constant table and raises them. An enum value is
 * the index of both a table row and a write-once cell, so every raise and the registration share
 * one class object per row. Registration walks the table in order, which creates any class not yet
 * made and fixes the order of the names in `__all__`.
 */
#include "binding/exceptions.hpp"

#include <array>

#include "binding/error.hpp"
#include "binding/module.hpp"
#include "binding/once.hpp"

namespace velmir::py {
namespace {

struct ExceptionRow {
  const char* qualified_name;
  PyObject* const* base;  // the interpreter's classes are not constants
  const char* doc;
};

// Rows follow the declaration order of ExceptionClass, which indexes them unchecked: FileError has
// the value 5 and takes the sixth row. Reordering one without the other would raise the wrong
// class.
const std::array<ExceptionRow, 7> kExceptions{{
    {"velmir.InvalidDescriptorError", &PyExc_ValueError,
     "Raised when a Velmir tensor descriptor fails validation. A subclass of ValueError."},
    {"velmir.BufferError", &PyExc_ValueError,
     "Raised for buffer size or alignment errors. A subclass of ValueError.\n\n"
     "This is velmir's own class, distinct from the built-in BufferError, which the\n"
     "DLPack export raises for element types that DLPack cannot represent."},
    {"velmir.CopyRequiredError", &PyExc_ValueError,
     "Raised when copy=False is passed to __array__ but the conversion needs a copy,\n"
     "for example an element-type cast: zero-copy was asked for and cannot be honoured."},
    {"velmir.UnsupportedError", &PyExc_NotImplementedError,
     "Raised when an element type, memory layout, device combination or platform\n"
     "capability is not supported by this version of velmir."},
    {"velmir.InternalError", &PyExc_RuntimeError,
     "Reserved for an unexpected internal failure caught at the binding boundary.\n"
     "If you see it, please file a bug report."},
    {"velmir.FileError", &PyExc_OSError,
     "Raised by load and save for file-level errors: file not found, permission denied,\n"
     "a corrupt VLMRFILE container, an unexpected end of file."},
    {"velmir.StreamError", &PyExc_OSError,
     "Raised by the stream reader and writer for framing errors: corruption in the\n"
     "middle of a stream, an unexpected end of the stream."},
}};

std::array<OnceCell, kExceptions.size()> cells;

}  // namespace

PyObject* exception_class(ExceptionClass which) {
  const auto index = static_cast<std::size_t>(which);
  const ExceptionRow& row = kExceptions[index];
  return cells[index].get([&row] {
    // The base is read through its pointer only here, at first use, not when the table is
    // initialised.
    PyObject* made = PyErr_NewExceptionWithDoc(row.qualified_name, row.doc, *row.base, nullptr);
    if (made == nullptr) {
      // The Python exception is dropped for a C++ one, which the entry wrapper reports as an
      // internal failure. The cell stays empty, so a later call tries again.
      PyErr_Clear();
      throw InternalFailure(std::string("could not create the exception class ") + row.qualified_name);
    }
    return Ref::steal(made);
  });
}

void raise(ExceptionClass which, std::string_view message) { raise(exception_class(which), message); }

void register_exceptions(PyObject* module) {
  for (std::size_t i = 0; i < kExceptions.size(); ++i) {
    const std::string_view qualified = kExceptions[i].qualified_name;
    // Keeps what follows the last dot: in "velmir.FileError" it is at position 6, so the name
    // starts at 7.
    add_public(module, qualified.substr(qualified.rfind('.') + 1), exception_class(static_cast<ExceptionClass>(i)));
  }
}

}  // namespace velmir::py
