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

// Registration: the class Tensor.
void register_tensor(PyObject* module);

}  // namespace velmir::py
