/*
 * Fills one slot per parameter from either calling convention. Both binders take the same path:
 * check the positional count, place positional arguments, place keywords, then settle absent and
 * required ones. The slots must start out null, since null is what marks a parameter as not yet
 * given. They hold borrowed pointers, so nothing here changes a reference count.
 */
#include "binding/args.hpp"

#include <fmt/format.h>

namespace velmir::py::detail {
namespace {

void check_positional_count(const SignatureView& signature, std::size_t given) {
  // Counting stops at the first keyword-only parameter, which is why those must come last in a
  // signature: an ordinary one after it could not be passed by position.
  std::size_t capacity = 0;
  while (capacity < signature.params.size() && !signature.params[capacity].keyword_only) ++capacity;
  if (given > capacity) {
    raise(PyExc_TypeError, fmt::format("{}() takes at most {} positional argument{} ({} given)", signature.function,
                                       capacity, capacity == 1 ? "" : "s", given));
  }
}

void place(const SignatureView& signature, std::span<PyObject*> values, std::size_t index, PyObject* value) {
  // An explicit None is not null, so it fills the slot and a second value for the same parameter
  // is still refused.
  if (values[index] != nullptr) {
    raise(PyExc_TypeError, fmt::format("{}() got multiple values for argument '{}'", signature.function,
                                       signature.params[index].name));
  }
  values[index] = value;
}

void place_keyword(const SignatureView& signature, std::span<PyObject*> values, PyObject* name, PyObject* value) {
  if (!PyUnicode_Check(name)) raise(PyExc_TypeError, "keywords must be strings");
  for (std::size_t i = 0; i < signature.params.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(name, signature.params[i].name) == 0) return place(signature, values, i, value);
  }
  Py_ssize_t size = 0;
  // Only a name that matched no parameter is encoded. If it has no UTF-8 form, such as a lone
  // surrogate, the encoding error is raised in place of the unknown-keyword message.
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (text == nullptr) throw PythonError{};
  raise(PyExc_TypeError, fmt::format("{}() got an unexpected keyword argument '{}'", signature.function,
                                     std::string_view(text, static_cast<std::size_t>(size))));
}

void finish(const SignatureView& signature, std::span<PyObject*> values) {
  for (std::size_t i = 0; i < signature.params.size(); ++i) {
    const Param& param = signature.params[i];
    // Done only after all arguments are placed: clearing None earlier would hide a repeated
    // argument. A Required parameter keeps None as its value.
    if (values[i] == Py_None && param.presence == Presence::NoneIsAbsent) values[i] = nullptr;
    if (values[i] == nullptr && param.presence == Presence::Required) {
      raise(PyExc_TypeError, fmt::format("{}() missing required argument '{}'", signature.function, param.name));
    }
  }
}

}  // namespace

void bind_fast(const SignatureView& signature, std::span<PyObject*> values, PyObject* const* args, Py_ssize_t nargs,
               PyObject* kwnames) {
  const std::size_t positional = static_cast<std::size_t>(nargs);
  // Must precede placing, because it keeps every positional index within `values`.
  check_positional_count(signature, positional);
  for (std::size_t i = 0; i < positional; ++i) place(signature, values, i, args[i]);
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_Size(kwnames);
    // Keyword values follow the positional ones in `args`: with two positional arguments, the
    // first keyword's value is args[2].
    for (Py_ssize_t k = 0; k < count; ++k) place_keyword(signature, values, PyTuple_GetItem(kwnames, k), args[nargs + k]);
  }
  finish(signature, values);
}

void bind_tuple(const SignatureView& signature, std::span<PyObject*> values, PyObject* args, PyObject* kwargs) {
  const Py_ssize_t nargs = PyTuple_Size(args);
  if (nargs < 0) throw PythonError{};
  check_positional_count(signature, static_cast<std::size_t>(nargs));
  for (Py_ssize_t i = 0; i < nargs; ++i) place(signature, values, static_cast<std::size_t>(i), PyTuple_GetItem(args, i));
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &name, &value)) place_keyword(signature, values, name, value);
  }
  finish(signature, values);
}

void note_and_rethrow(const SignatureView& signature, std::size_t index) {
  // Needs the failed conversion's Python exception still pending; the note is added to it, and the
  // new PythonError only carries the failure onward.
  add_note_to_pending(fmt::format("while processing '{}'", signature.params[index].name));
  throw PythonError{};
}

void index_out_of_range(const SignatureView& signature, std::size_t index) {
  throw InternalFailure(fmt::format("{}(): argument index {} past its {} parameters", signature.function, index,
                                    signature.params.size()));
}

}  // namespace velmir::py::detail
