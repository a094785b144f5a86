#pragma once
// The construction functions of the module.

#include "binding/python.hpp"

namespace velmir::py {

// Registration: zeros, ones, full, empty, zeros_like, ones_like, full_like,
// empty_like, arange, linspace, eye, asarray, from_dlpack, in this order.
void register_creation(PyObject* module);

}  // namespace velmir::py
