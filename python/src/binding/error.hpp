#pragma once
// How failures travel inside the binding layer. A function that leaves a Python
// exception set throws PythonError; any other C++ exception is an internal failure.
// The entry wrapper (entry.hpp) turns both into the interpreter's protocol.

#include <stdexcept>
#include <string>
#include <string_view>

#include "binding/ref.hpp"

namespace velmir::py {

// A Python exception is set in the current thread.
struct PythonError {};

// A broken invariant; reaches Python as the internal-failure exception.
class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new reference, or PythonError if the interpreter returned nothing.
Ref checked(PyObject* result);
// Throws PythonError for the interpreter's -1 status.
void checked(int status);

// Sets `type` with `message` as its only argument and throws PythonError.
[[noreturn]] void raise(PyObject* type, std::string_view message);

// TypeError "'{}' object is not an instance of '{}'".
[[noreturn]] void raise_not_instance(PyObject* object, std::string_view expected);

// The name of an object's type, as `type(object).__name__` gives it.
std::string type_name(PyObject* object);

// The qualified name of an object's type: `__qualname__`, after `__module__` and
// a dot unless the type is built in ("numpy.bool", "bytearray").
std::string qualified_type_name(PyObject* object);

// Attaches `note` to the pending exception (PEP 678); the exception stays pending.
void add_note_to_pending(const std::string& note);

// The note "while processing '{argument}' key {repr of key}" on the pending
// exception, for a failure converting one item of a dict argument.
void add_key_note_to_pending(std::string_view argument, PyObject* key);

// The internal-failure class: derived from BaseException so that no `except Exception`
// swallows a bug; not exported from the module.
PyObject* internal_failure_class();

// Sets the internal-failure exception with `message` (nothing is thrown).
void set_internal_failure(const char* message) noexcept;

// Inside a catch block: sets the Python exception for the exception being handled
// (PythonError: already set; std::bad_alloc: MemoryError; anything else: the
// internal failure with its text).
void set_exception_of_failure() noexcept;

}  // namespace velmir::py
