#pragma once
// The Python class BufferHandle: one buffer-table entry with the Device object it is
// shown with, and the two builders of handle tuples.

#include "binding/type.hpp"
#include "velmir/core/buffer_handle.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::py {

// A Device holds no references, so a handle can be part of no cycle.
struct HandlePayload {
  Ref device;
  core::BufferHandle entry;
};

extern ValueClass<HandlePayload> buffer_handle_class;

// One handle per buffer-table entry of a tensor's descriptor, in table order. Each
// holds `device`, the tensor's own Device object, when the entry's device tag and
// memory class are the Device's; an entry placed elsewhere gets a new Device of its
// own (device id 0).
Ref tensor_buffer_handles(const core::TensorDescriptor& descriptor, PyObject* device);

// One handle per buffer-table entry of a bare descriptor, all holding one new Device
// (device id 0) placed as entry 0 (cpu, standard memory for an empty table).
Ref descriptor_buffer_handles(const core::TensorDescriptor& descriptor);

// Registration: BufferHandle, then MIN_BUFFER_ALIGNMENT and PAGE_ALIGNMENT.
void register_buffer_handles(PyObject* module);

}  // namespace velmir::py
