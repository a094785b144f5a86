#pragma once
// SciPy CSR and CSC matrices in and out without copying: velmir.from_scipy.

#include "binding/python.hpp"

namespace velmir::py {

// Registration: the function from_scipy.
void register_scipy(PyObject* module);

}  // namespace velmir::py
