#pragma once
// Tensor.__array__ and Tensor.to_torch: the data buffer handed to NumPy and torch
// through the DLPack export, without a copy unless one is asked for
// (array_handoff.cpp); Tensor.to_scipy (scipy_export.cpp).

#include "binding/ref.hpp"

namespace velmir::py {

Ref tensor_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
Ref tensor_to_torch(PyObject* self, PyObject*);

// A csr_matrix or csc_matrix over the tensor's component views, passed with
// copy=False (SciPy may still copy indices it does not take as uint64).
Ref tensor_to_scipy(PyObject* self, PyObject*);

}  // namespace velmir::py
