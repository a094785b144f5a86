#pragma once
// arange, linspace and eye: one- and two-dimensional tensors computed here.

#include "binding/python.hpp"

namespace velmir::py {

extern PyMethodDef arange_def, linspace_def, eye_def;

}  // namespace velmir::py
