#pragma once
// The dtype argument that tensor constructors share, and the element types for
// which they can produce data.

#include "binding/python.hpp"
#include "velmir/core/element_type.hpp"

namespace velmir::py {

// nullptr (absent) or None gives float64; a Dtype gives its element type; anything
// else raises InvalidDescriptorError naming the object's type.
core::ElementType resolve_dtype(PyObject* object);

// UnsupportedError unless the construction functions can produce `type`: the Tier 1
// types, complex64 and complex128.
void check_tier1(core::ElementType type);

}  // namespace velmir::py
