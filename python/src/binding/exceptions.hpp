#pragma once
// The module's seven exception classes: process-wide, each created on first use.

#include <string_view>

#include "binding/python.hpp"

namespace velmir::py {

enum class ExceptionClass : unsigned char {
  InvalidDescriptorError,
  BufferError,
  CopyRequiredError,
  UnsupportedError,
  InternalError,
  FileError,
  StreamError,
};

// The class object (borrowed); an internal failure if the interpreter refuses to make it.
PyObject* exception_class(ExceptionClass which);

// Raises `which` with `message` as its only argument.
[[noreturn]] void raise(ExceptionClass which, std::string_view message);

// Registration: adds the seven classes to the module in their declaration order.
void register_exceptions(PyObject* module);

}  // namespace velmir::py
