#pragma once
// velmir.from_numpy and velmir.from_torch: arrays and torch tensors as Tensors,
// sharing their memory where the 64-byte floor and the copy choice allow.

#include <string_view>

#include "binding/error.hpp"
#include "model/store/buffer_store.hpp"

namespace velmir::py {

// The from_numpy body: ingest_array with source "array", then tensor_from_array.
Ref tensor_from_numpy(PyObject* array, CopyMode copy);

// numpy.from_dlpack on `object`, then the from_numpy body. A borrowed store keeps
// NumPy's array alive, which keeps the producer's memory alive through its capsule.
// A torch bfloat16 tensor, and any producer NumPy refuses, has its capsule read
// here if it holds a type NumPy lacks (import_dlpack, `operation` naming the
// caller); otherwise NumPy's exception propagates.
Ref from_dlpack_object(PyObject* object, CopyMode copy, std::string_view operation = "from_dlpack");

// Registration: the functions from_numpy, then from_torch.
void register_numpy_ingest(PyObject* module);

}  // namespace velmir::py
