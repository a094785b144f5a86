#pragma once
// The Python layout classes: the base class Layout and one final subclass per
// core layout variant. Every layout object holds one core LayoutDescriptor,
// set when the object is made and never changed.

#include "binding/ref.hpp"
#include "velmir/core/layout.hpp"

namespace velmir::py {

// Whether `object` is an instance of Layout or of any class derived from it.
bool is_layout(PyObject* object);

// A new object of the class of the layout's variant, holding a copy of `layout`.
Ref layout_to_py(const core::LayoutDescriptor& layout);

// A copy of the value held by a Layout instance; TypeError "layout must be a
// velmir.Layout instance (e.g. velmir.CsrLayout(nnz=4)), got {type name}" otherwise.
core::LayoutDescriptor extract_layout(PyObject* object);

// Registration: layout_tag_kind, Layout, then the fourteen layout classes.
void register_layouts(PyObject* module);

}  // namespace velmir::py
