#pragma once
// The producing side of the native tensor capsule: Tensor.__velmir__ and what the
// capsule needs to release itself.

#include <cstdint>
#include <span>

#include "binding/ref.hpp"
#include "velmir/core/device_tag.hpp"
#include "velmir/core/memory_class.hpp"
#include "velmir/core/sync_mode.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::py {

// One buffer as the capsule hands it out.
struct CapsuleBuffer {
  std::uint64_t address;
  std::uint64_t byte_size;
  std::uint32_t alignment;
  core::MemoryClass memory_class;
  core::DeviceTag device_tag;
  core::SyncMode sync_mode;
};

// A fresh "velmir_tensor" capsule over `buffers`, whose context keeps `owner` alive.
// The reference passes in: on failure it has been released.
Ref build_capsule(Ref owner, const core::TensorDescriptor& descriptor, std::span<const CapsuleBuffer> buffers);

namespace capsule {

// The owner release callback of every context the module makes: takes the strong
// reference out of `cell`, frees the cell and releases the reference through the
// deferred path, so it may run on any thread, with or without the lock.
void release_owner(void* cell) noexcept;

// The capsule's destructor: frees the list and the context of a fresh capsule only.
void velmir_tensor_capsule_destructor(PyObject* capsule) noexcept;

}  // namespace capsule

// Tensor.__velmir__(stream=None).
Ref tensor_velmir(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace velmir::py
