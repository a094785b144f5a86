#pragma once
// The consuming side of the native tensor capsule: velmir.from_velmir.

#include "binding/python.hpp"

namespace velmir::py {

// Registration: the function from_velmir.
void register_from_velmir(PyObject* module);

}  // namespace velmir::py
