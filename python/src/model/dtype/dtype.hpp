#pragma once
// The Python class Dtype: one core element type per object. The 26 named types have
// shared objects, made by the first registration and kept for the process.

#include "binding/type.hpp"
#include "velmir/core/element_type.hpp"

namespace velmir::py {

extern ValueClass<core::ElementType> dtype_class;

// A new Dtype object, equal to the shared one but not the same object.
inline Ref dtype_to_py(core::ElementType type) { return dtype_class.create(type); }

// The shared object of a named type once registration made them; otherwise a new object.
Ref shared_dtype(core::ElementType type);

// Conversion of an argument that must be a Dtype.
inline core::ElementType py_to_element_type(PyObject* object) { return dtype_class.py_to_value(object, "Dtype"); }

// The dtype argument that tensor constructors share (dtype_argument.cpp): nullptr
// (absent) or None gives float64; a Dtype gives its element type; anything else
// raises InvalidDescriptorError naming the object's type.
core::ElementType resolve_dtype(PyObject* object);

// UnsupportedError unless the construction functions can produce `type`: the Tier 1
// types, complex64 and complex128.
void check_tier1(core::ElementType type);

// Registration: Dtype, buffer_size_bytes, the dtype submodule and the Tier 1 names.
void register_dtypes(PyObject* module);

}  // namespace velmir::py
