#pragma once
// The read-only properties of Tensor that report its record. Each reads the record
// without changing it; those that build objects build new ones on every call.

#include "binding/ref.hpp"

namespace velmir::py {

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

}  // namespace velmir::py
