/*
 * Carries failures between the interpreter's pending exception and C++ exceptions, in both
 * directions. The checks on interpreter results throw an empty PythonError while the real
 * exception stays pending, and at the entry boundary the handler makes a pending exception of
 * whatever else was thrown. In between, the note functions take the pending exception out, call
 * into the interpreter and put it back.
 */
#include "binding/error.hpp"

#include <fmt/format.h>

#include "binding/convert.hpp"
#include "binding/once.hpp"

namespace velmir::py {

Ref checked(PyObject* result) {
  if (result == nullptr) throw PythonError{};
  return Ref::steal(result);
}

void checked(int status) {
  if (status < 0) throw PythonError{};
}

void raise(PyObject* type, std::string_view message) {
  PyErr_SetObject(type, str_to_py(message).get());
  throw PythonError{};
}

std::string type_name(PyObject* object) {
  Ref name = checked(PyType_GetName(Py_TYPE(object)));
  return std::string(py_to_str(name.get()));
}

std::string qualified_type_name(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  Ref qualname = checked(PyType_GetQualName(type));
  std::string name(py_to_str(qualname.get()));
  Ref module = checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  // A class can set `__module__` to any object; the bare name has to do when it is not a str.
  if (!PyUnicode_Check(module.get())) return name;
  const std::string_view module_name = py_to_str(module.get());
  return module_name == "builtins" ? name : fmt::format("{}.{}", module_name, name);
}

void raise_not_instance(PyObject* object, std::string_view expected) {
  raise(PyExc_TypeError, fmt::format("'{}' object is not an instance of '{}'", type_name(object), expected));
}

void add_note_to_pending(const std::string& note) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // add_note needs an exception instance, which normalizing provides; value stays null when
  // nothing was pending.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    PyObject* done = PyObject_CallMethod(value, "add_note", "s#", note.data(), static_cast<Py_ssize_t>(note.size()));
    // A refused note must not replace the exception it was meant for.
    if (done == nullptr) PyErr_Clear();
    Py_XDECREF(done);
  }
  PyErr_Restore(type, value, traceback);
}

void add_key_note_to_pending(std::string_view argument, PyObject* key) {
  // The repr of a str escapes what UTF-8 cannot carry (a lone surrogate).
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // The exception is set aside first because the key's repr can run Python code, which must not
  // start with one pending.
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* repr = PyObject_Repr(key);
  const char* text = repr != nullptr ? PyUnicode_AsUTF8AndSize(repr, nullptr) : nullptr;
  // `text` points into the repr's own storage, so the note is built before that reference is
  // dropped.
  std::string note = fmt::format("while processing '{}' key {}", argument, text != nullptr ? text : "?");
  Py_XDECREF(repr);
  // A key that cannot be shown must not replace the exception the note is for.
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
  add_note_to_pending(note);
}

namespace {
OnceCell internal_failure_cell;
}

PyObject* internal_failure_class() {
  // When creation throws, the cell stays empty and the next call tries again.
  return internal_failure_cell.get([] {
    return checked(PyErr_NewExceptionWithDoc(
        "velmir.UnexpectedFailure",
        "A broken invariant inside velmir. This is a bug: please report it with the message.",
        PyExc_BaseException, nullptr));
  });
}

void set_exception_of_failure() noexcept {
  try {
    // Rethrown to be sorted by type, so a call outside a catch block would terminate the process.
    // bad_alloc is caught before its base std::exception, or it would count as an internal
    // failure.
    throw;
  } catch (const PythonError&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& failure) {
    set_internal_failure(failure.what());
  } catch (...) {
    set_internal_failure("unknown C++ exception");
  }
}

void set_internal_failure(const char* message) noexcept {
  PyObject* type = nullptr;
  try {
    type = internal_failure_class();
  } catch (...) {
  }
  if (type == nullptr) {
    // The failed creation may have left its own exception pending; the built-in SystemError then
    // carries the message.
    PyErr_Clear();
    type = PyExc_SystemError;
  }
  PyErr_SetString(type, message);
}

}  // namespace velmir::py
