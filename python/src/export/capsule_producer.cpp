#include "export/capsule_producer.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "abi/tensor_capsule.hpp"
#include "binding/args.hpp"
#include "binding/call_depth.hpp"
#include "binding/deferred_release.hpp"
#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/buffer_count.hpp"
#include "velmir/core/extent_rule.hpp"

namespace velmir::py {
namespace {

// The one strong reference a context holds on the producing tensor.
struct OwnerCell {
  PyObject* owner;
};

[[noreturn]] void raise_status(std::string_view what, std::int32_t status) {
  raise(ExceptionClass::BufferError, fmt::format("failed to {} (status {})", what, status));
}

BufferListPtr new_buffer_list(std::size_t count) {
  VelmirBufferList* list = nullptr;
  const std::int32_t status = velmir_buffer_list_new(count, &list);
  if (status != VELMIR_OK) raise_status("create VelmirBufferList", status);
  return BufferListPtr(list);
}

void push_buffer(VelmirBufferList& list, const CapsuleBuffer& buffer) {
  VelmirBuffer* made = nullptr;
  std::int32_t status = velmir_buffer_from_ptr(reinterpret_cast<void*>(buffer.address), buffer.byte_size,
                                               buffer.alignment, buffer.device_tag.byte(),
                                               static_cast<std::uint8_t>(buffer.sync_mode),
                                               buffer.memory_class.byte(), nullptr, nullptr, &made);
  if (status != VELMIR_OK) raise_status("create VelmirBuffer handle", status);
  BufferHandlePtr handle(made);
  status = velmir_buffer_list_push(&list, handle.get());
  if (status != VELMIR_OK) raise_status("append buffer to VelmirBufferList", status);
  handle.release();  // the list owns it now
}

// Takes over `owner`: into the context, or released on failure.
TensorContextPtr new_context(Ref owner, std::span<const std::uint8_t> encoded) {
  auto* cell = new (std::nothrow) OwnerCell{owner.get()};
  if (cell == nullptr) raise_status("build the capsule context", VELMIR_ERR_INTERNAL);
  owner.release();
  VelmirTensorContext* context = nullptr;
  const std::int32_t status = velmir_tensor_context_new(kTensorCapsuleAbiVersion, encoded.data(), encoded.size(),
                                                        cell, &capsule::release_owner, &context);
  if (status != VELMIR_OK || context == nullptr) {
    capsule::release_owner(cell);
    raise_status("build the capsule context", status);
  }
  return TensorContextPtr(context);
}

// The alignment a consumer may rely on: what the entry declares, but never more
// than the address has (a tensor read from a file declares 4096 while its store
// may be only 64-byte aligned). An empty buffer reports 1.
std::uint32_t honoured_alignment(std::uint32_t declared, std::uint64_t address, std::uint64_t length) {
  if (length == 0) return 1;
  const std::uint64_t lowest_bit = address & (~address + 1);
  return lowest_bit == 0 ? declared : static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, lowest_bit));
}

// The extent rule for dense tensors: a consumer must not be handed a data buffer
// shorter than what the descriptor addresses. Other layouts carry their own sizes,
// and a dynamic dimension addresses nothing yet: the whole descriptor travels, so
// the consumer sees it is dynamic.
void check_extent(const TensorRecord& record) {
  using Kind = core::ExtentFault::Kind;
  const auto range = core::addressed_range(record.descriptor, record.data->length());
  if (range || range.error().kind == Kind::NotDense || range.error().kind == Kind::DynamicDimension) return;
  raise(ExceptionClass::BufferError, range.error().display());
}

std::vector<CapsuleBuffer> capsule_buffers(const TensorRecord& record) {
  const auto entries = record.descriptor.buffers();
  const std::size_t count = std::min(entries.size(), record.buffer_count());
  std::vector<CapsuleBuffer> buffers;
  buffers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const BufferStore& store = *record.store(i);
    const core::BufferHandle& entry = entries[i];
    buffers.push_back({store.address(), store.length(),
                       honoured_alignment(entry.alignment(), store.address(), store.length()), entry.memory_class(),
                       entry.device(), entry.sync_mode()});
  }
  return buffers;
}

constexpr Param kVelmirParams[] = {{"stream", Presence::NoneIsAbsent}};
constexpr Signature kVelmir{"Tensor.__velmir__", kVelmirParams};

}  // namespace

Ref build_capsule(Ref owner, const core::TensorDescriptor& descriptor, std::span<const CapsuleBuffer> buffers) {
  if (const auto fault = core::buffer_count_fault(descriptor.buffers().size(), buffers.size())) {
    if (fault->none_supplied())
      raise(ExceptionClass::BufferError, "tensor has no buffers; cannot produce a native protocol capsule");
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("descriptor declares {} buffers but {} were supplied", fault->declared, fault->supplied));
  }
  const std::vector<std::uint8_t> encoded = core_value_or_raise(descriptor.encode(), "failed to encode descriptor");
  BufferListPtr list = new_buffer_list(buffers.size());
  for (const CapsuleBuffer& buffer : buffers) push_buffer(*list, buffer);
  TensorContextPtr context = new_context(std::move(owner), encoded);

  PyObject* made = PyCapsule_New(list.get(), kTensorCapsuleName, &capsule::velmir_tensor_capsule_destructor);
  if (made == nullptr) {
    PyErr_Clear();
    context.reset();
    list.reset();
    raise(PyExc_MemoryError, "failed to create velmir_tensor capsule");
  }
  list.release();  // the capsule's destructor frees it from here on
  Ref capsule = Ref::steal(made);
  if (PyCapsule_SetContext(capsule.get(), context.get()) != 0) {
    PyErr_Clear();
    context.reset();
    capsule = Ref();
    raise(PyExc_RuntimeError, "failed to attach context to velmir_tensor capsule");
  }
  context.release();
  return capsule;
}

namespace capsule {

void release_owner(void* cell) noexcept {
  if (cell == nullptr) return;
  auto* owned = static_cast<OwnerCell*>(cell);
  PyObject* owner = owned->owner;
  delete owned;
  // Dropped at once inside one of our calls, else queued for the next one: a C
  // consumer may destroy the context on a thread that does not hold the lock.
  py::release_owner(owner);
}

void velmir_tensor_capsule_destructor(PyObject* capsule) noexcept {
  CallScope scope;
  const char* name = PyCapsule_GetName(capsule);
  if (name == nullptr || std::strcmp(name, kTensorCapsuleName) != 0) return;
  VelmirBufferList* list = static_cast<VelmirBufferList*>(PyCapsule_GetPointer(capsule, name));
  VelmirTensorContext* context = static_cast<VelmirTensorContext*>(PyCapsule_GetContext(capsule));
  if (list != nullptr) velmir_buffer_list_destroy(&list);
  if (context != nullptr) velmir_tensor_context_destroy(&context);
}

}  // namespace capsule

Ref tensor_velmir(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Arguments::bind(kVelmir, args, nargs, kwnames);  // the stream is accepted and not used
  const TensorRecord& record = tensor_record(self);
  if (record.descriptor.buffers().empty()) {
    raise(ExceptionClass::BufferError, "tensor has no buffer handles; cannot produce a native protocol capsule");
  }
  check_extent(record);
  const std::vector<CapsuleBuffer> buffers = capsule_buffers(record);
  return build_capsule(Ref::borrow(self), record.descriptor, buffers);
}

}  // namespace velmir::py
