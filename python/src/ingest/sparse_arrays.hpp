#pragma once
// What the sparse constructors read from component arrays before they borrow
// them (through attributes, so any object with NumPy's array interface works),
// and how they assemble the tensor.

#include <cstdint>
#include <string_view>
#include <vector>

#include "binding/ref.hpp"
#include "model/store/buffer_store.hpp"
#include "velmir/core/buffer_handle.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::py {

Ref array_attribute(PyObject* object, const char* name);
Ref array_item(PyObject* mapping, const char* key);

// UnsupportedError "{name} must be C-contiguous; call numpy.ascontiguousarray({name}) first".
void require_c_contiguous(PyObject* array, std::string_view name);

// The interface's shape; a negative entry counts as 0.
std::vector<std::uint64_t> array_shape(PyObject* array);

// The element type of the interface's type string, NumPy's boolean as bool;
// UnsupportedError "NumPy dtype '{}' has no Velmir equivalent" otherwise.
core::ElementType array_element_type(PyObject* array);

// A cpu, producer-synced entry of the store's length and alignment; BufferError
// "{label}: {}" when the core refuses it.
core::BufferHandle buffer_entry(const StorePtr& store, std::string_view label);

// The Tensor over the stores, with new Dtype and cpu Device objects.
Ref make_sparse_tensor(core::TensorDescriptor descriptor, StorePtr values, std::vector<StorePtr> aux);

}  // namespace velmir::py
