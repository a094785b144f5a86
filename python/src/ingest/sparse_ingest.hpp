#pragma once
// The sparse constructors, sparse_coo (a COO tensor over a values array and one
// packed uint64 index array, sparse_coo.cpp) and from_scipy (SciPy CSR and CSC
// matrices, scipy_ingest.cpp), borrowing their arrays under the ingest rule:
// what they read from component arrays before they borrow them (through
// attributes, so any object with NumPy's array interface works), how they assemble
// the tensor, and their registration.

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

// Registration: the function sparse_coo.
void register_sparse(PyObject* module);

// Registration: the function from_scipy.
void register_scipy(PyObject* module);

}  // namespace velmir::py
