#pragma once
// Tensor(buffer, dtype, shape, device=None, *, aux_buffers=None, layout=None,
// quantization=None, statistics=None, shard=None, extension_type=None): a tensor
// from Python bytes, each buffer copied once into 64-byte-aligned memory of its own.

#include "binding/ref.hpp"

namespace velmir::py {

// The class's Py_tp_new.
Ref tensor_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs);

}  // namespace velmir::py
