#pragma once
// The methods and properties of Tensor, one table each (tensor_members.cpp). An
// accessor, view or export is written in its own source and gets one row there.

#include <cstdint>

#include "binding/ref.hpp"

namespace velmir::py {

extern PyMethodDef tensor_methods[];
extern PyGetSetDef tensor_properties[];

// The read-only properties that report the tensor's record (tensor_accessors.cpp).
// Each reads the record without changing it; those that build objects build new
// ones on every call.
Ref tensor_dtype(PyObject* self);           // the record's Dtype itself
Ref tensor_shape(PyObject* self);
Ref tensor_ndim(PyObject* self);
Ref tensor_size(PyObject* self);
Ref tensor_device(PyObject* self);          // the record's Device itself
Ref tensor_buffer_count(PyObject* self);
Ref tensor_handles(PyObject* self);
Ref tensor_layout(PyObject* self);
Ref tensor_nnz(PyObject* self);
Ref tensor_quantization(PyObject* self);
Ref tensor_descriptor(PyObject* self);
Ref tensor_statistics(PyObject* self);
Ref tensor_shard(PyObject* self);
Ref tensor_extension_type(PyObject* self);
Ref tensor_transpose(PyObject* self);       // T: not implemented

// The component views of sparse tensors and buffer(index), which hand out one
// buffer as a new tensor borrowing the source's memory (tensor_views.cpp). The
// named views: values, indices, col_indices, row_ptr, row_indices, col_ptr.
Ref tensor_values(PyObject* self);
Ref tensor_indices(PyObject* self);
Ref tensor_col_indices(PyObject* self);
Ref tensor_row_ptr(PyObject* self);
Ref tensor_row_indices(PyObject* self);
Ref tensor_col_ptr(PyObject* self);

// Tensor.buffer(index): a uint8 view of any buffer.
Ref tensor_buffer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The layout's stored nnz for coo, csr and csc; AttributeError for every other layout.
std::uint64_t sparse_nnz(PyObject* self, const char* attribute);

}  // namespace velmir::py
