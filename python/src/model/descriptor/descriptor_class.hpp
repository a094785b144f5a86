#pragma once
// The Python class Descriptor: one core TensorDescriptor, owned and never changed.

#include "binding/type.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::py {

extern ValueClass<core::TensorDescriptor> descriptor_class;

// A new Descriptor object holding `descriptor` (copied or moved in).
template <class D>
Ref descriptor_to_py(D&& descriptor) {
  return descriptor_class.create(std::forward<D>(descriptor));
}

// Registration: the class Descriptor.
void register_descriptor(PyObject* module);

}  // namespace velmir::py
