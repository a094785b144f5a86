#pragma once
// Tensor.__array__ and Tensor.to_torch: the data buffer handed to NumPy and torch
// through the DLPack export, without a copy unless one is asked for.

#include "binding/ref.hpp"

namespace velmir::py {

Ref tensor_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
Ref tensor_to_torch(PyObject* self, PyObject*);

}  // namespace velmir::py
