#pragma once
// asarray and from_dlpack: tensors over memory that NumPy or a DLPack producer holds.

#include "binding/python.hpp"

namespace velmir::py {

extern PyMethodDef asarray_def, from_dlpack_def;

}  // namespace velmir::py
