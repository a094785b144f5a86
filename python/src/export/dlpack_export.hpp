#pragma once
// The producer side of DLPack 1.0: Tensor.__dlpack__ and Tensor.__dlpack_device__.
// Only what DLPack describes exactly leaves: one dense data buffer inside its store,
// an element type with a DLPack code, a device DLPack names, no synchronisation.

#include "abi/dlpack_abi.hpp"
#include "binding/error.hpp"
#include "velmir/core/device_tag.hpp"
#include "velmir/core/memory_class.hpp"

namespace velmir::py {

// The DLPack device type of a device kind and memory class; UnsupportedError
// naming the combination when DLPack has none.
dlpack::DeviceType device_to_dlpack(core::DeviceTag kind, core::MemoryClass memory_class);

// A "dltensor_versioned" capsule over the data buffer of `tensor` (a Tensor),
// holding a strong reference to it until the consumer's deleter runs. Refusals,
// first winning: a buffer not producer-synced, a layout without one dense buffer
// (both the built-in BufferError), the device (device_to_dlpack), a non-cpu device
// over host memory, an element type without a DLPack code (built-in BufferError),
// a layout without strides (tiled, Morton, Hilbert of rank 1 and up), a dynamic
// dimension (both UnsupportedError), bytes outside the data store (the module's
// BufferError). Element zero sits at the data pointer; byte_offset is 0. Memory
// borrowed read-only is exported with the read-only flag.
Ref export_dlpack(PyObject* tensor);

// The exported tensor inside a capsule made by export_dlpack (never consumed yet).
const dlpack::ManagedTensorVersioned& exported_tensor(PyObject* capsule);

// Tensor methods.
Ref tensor_dlpack(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
Ref tensor_dlpack_device(PyObject* self, PyObject*);

}  // namespace velmir::py
