#pragma once
// The construction functions of the module: zeros, ones, full, empty and their _like
// forms (new dense tensors that own their data, filled_functions.cpp); arange,
// linspace and eye (one- and two-dimensional tensors computed here,
// range_functions.cpp); asarray and from_dlpack (tensors over memory that NumPy or a
// DLPack producer holds, conversion_functions.cpp).

#include "binding/python.hpp"

namespace velmir::py {

// The function records, in registration order.
extern PyMethodDef zeros_def, ones_def, full_def, empty_def;
extern PyMethodDef zeros_like_def, ones_like_def, full_like_def, empty_like_def;
extern PyMethodDef arange_def, linspace_def, eye_def;
extern PyMethodDef asarray_def, from_dlpack_def;

// Registration: zeros, ones, full, empty, zeros_like, ones_like, full_like,
// empty_like, arange, linspace, eye, asarray, from_dlpack, in this order.
void register_creation(PyObject* module);

}  // namespace velmir::py
