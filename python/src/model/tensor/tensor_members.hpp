#pragma once
// The methods and properties of Tensor, one table each (tensor_members.cpp). An
// accessor, view or export is written in its own source and gets one row here.

#include "binding/python.hpp"

namespace velmir::py {

extern PyMethodDef tensor_methods[];
extern PyGetSetDef tensor_properties[];

}  // namespace velmir::py
