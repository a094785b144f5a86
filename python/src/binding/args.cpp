#include "binding/args.hpp"

#include <fmt/format.h>

namespace velmir::py {
namespace {

void check_positional_count(const Signature& signature, std::size_t given) {
  std::size_t capacity = 0;
  while (capacity < signature.params.size() && !signature.params[capacity].keyword_only) ++capacity;
  if (given > capacity) {
    raise(PyExc_TypeError, fmt::format("{}() takes at most {} positional argument{} ({} given)", signature.function,
                                       capacity, capacity == 1 ? "" : "s", given));
  }
}

}  // namespace

Arguments Arguments::bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Arguments bound(signature);
  const std::size_t positional = static_cast<std::size_t>(nargs);
  check_positional_count(signature, positional);
  for (std::size_t i = 0; i < positional; ++i) bound.place(i, args[i]);
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) bound.place_keyword(PyTuple_GetItem(kwnames, k), args[nargs + k]);
  }
  bound.finish();
  return bound;
}

Arguments Arguments::bind(const Signature& signature, PyObject* args, PyObject* kwargs) {
  Arguments bound(signature);
  const Py_ssize_t nargs = PyTuple_Size(args);
  if (nargs < 0) throw PythonError{};
  check_positional_count(signature, static_cast<std::size_t>(nargs));
  for (Py_ssize_t i = 0; i < nargs; ++i) bound.place(static_cast<std::size_t>(i), PyTuple_GetItem(args, i));
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &position, &name, &value)) bound.place_keyword(name, value);
  }
  bound.finish();
  return bound;
}

void Arguments::place(std::size_t index, PyObject* value) {
  if (values_[index] != nullptr) {
    raise(PyExc_TypeError, fmt::format("{}() got multiple values for argument '{}'", signature_->function,
                                       signature_->params[index].name));
  }
  values_[index] = value;
}

void Arguments::place_keyword(PyObject* name, PyObject* value) {
  if (!PyUnicode_Check(name)) raise(PyExc_TypeError, "keywords must be strings");
  for (std::size_t i = 0; i < signature_->params.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(name, signature_->params[i].name) == 0) return place(i, value);
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (text == nullptr) throw PythonError{};
  raise(PyExc_TypeError, fmt::format("{}() got an unexpected keyword argument '{}'", signature_->function,
                                     std::string_view(text, static_cast<std::size_t>(size))));
}

void Arguments::finish() {
  for (std::size_t i = 0; i < signature_->params.size(); ++i) {
    const Param& param = signature_->params[i];
    if (values_[i] == Py_None && param.presence == Presence::NoneIsAbsent) values_[i] = nullptr;
    if (values_[i] == nullptr && param.presence == Presence::Required) {
      raise(PyExc_TypeError,
            fmt::format("{}() missing required argument '{}'", signature_->function, param.name));
    }
  }
}

void Arguments::note_and_rethrow(std::size_t index) const {
  add_note_to_pending(fmt::format("while processing '{}'", signature_->params[index].name));
  throw PythonError{};
}

}  // namespace velmir::py
