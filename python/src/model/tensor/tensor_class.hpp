#pragma once
// The Python class Tensor and the one way every producer makes its objects.

#include "binding/type.hpp"
#include "model/tensor/tensor_record.hpp"

namespace velmir::py {

extern ValueClass<TensorRecord> tensor_class;

// A new Tensor holding `record`. On failure the record is dropped (stores and
// references released) and the interpreter's error raised.
Ref create_tensor_object(TensorRecord record);

// Exactly a Tensor (the class is final).
inline bool is_tensor(PyObject* object) { return tensor_class.is_instance(object); }

// The record of an object known to be a Tensor.
inline const TensorRecord& tensor_record(PyObject* tensor) { return tensor_class.value(tensor); }

// The record of an argument that must be a Tensor: TypeError naming Tensor otherwise.
inline const TensorRecord& py_to_tensor_record(PyObject* object) { return tensor_class.py_to_value(object, "Tensor"); }

// Tensor(buffer, dtype, shape, device=None, *, aux_buffers=None, layout=None,
// quantization=None, statistics=None, shard=None, extension_type=None): a tensor
// from Python bytes, each buffer copied once into 64-byte-aligned memory of its own.
// The class's Py_tp_new (tensor_constructor.cpp).
Ref tensor_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs);

// Registration: the class Tensor.
void register_tensor(PyObject* module);

}  // namespace velmir::py
