#pragma once
// SciPy CSR and CSC matrices in and out without copying: velmir.from_scipy.

#include "binding/ref.hpp"

namespace velmir::py {

// Tensor.to_scipy: a csr_matrix or csc_matrix over the tensor's component views,
// passed with copy=False (SciPy may still copy indices it does not take as uint64).
Ref tensor_to_scipy(PyObject* self, PyObject*);

// Registration: the function from_scipy.
void register_scipy(PyObject* module);

}  // namespace velmir::py
