#pragma once
// The Python class Composite: a head descriptor over an ordered list of member
// tensors and composites, checked by the core composite rules when it is made.

#include <span>

#include "binding/type.hpp"
#include "model/composite/composite_record.hpp"

namespace velmir::py {

extern ValueClass<CompositeRecord> composite_class;

// Exactly a Composite (the class is final).
inline bool is_composite(PyObject* object) { return composite_class.is_instance(object); }

// The record of an object known to be a Composite.
inline const CompositeRecord& composite_record(PyObject* composite) { return composite_class.value(composite); }

// A tensor member for a Tensor, a composite member for a Composite; TypeError
// "members[{index}] must be a velmir.Tensor or a velmir.Composite, got {type}" otherwise.
Member extract_member(PyObject* object, std::size_t index);

// InvalidDescriptorError "composite nesting too deep: exceeded limit of 64" for
// a tree of more levels of heads than a Composite may hold.
void check_composite_levels(std::size_t levels);

// A new Composite from a decoded head and already-built member objects in member
// order, for the readers, which have checked the composite rules: each member's
// own descriptor is its member descriptor and the Dtype is a new object.
Ref composite_from_parts(core::TensorDescriptor head, std::span<const Ref> member_objects);

// Registration: the class Composite.
void register_composite(PyObject* module);

}  // namespace velmir::py
