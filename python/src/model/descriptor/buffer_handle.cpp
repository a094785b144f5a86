/*
 * Presents the rows of a descriptor's buffer table to Python as read-only handle objects, each
 * pairing one core entry with a Device object. Two entry points build the tuples and differ in how
 * they choose that Device: one starts from a tensor's actual Device, the other has just the
 * descriptor to go by. Both run through the same tuple builder, which asks a callback for the
 * Device of each entry. Comparison and hashing use the entry alone.
 */
#include "model/descriptor/buffer_handle.hpp"

#include <fmt/format.h>

#include "binding/convert.hpp"
#include "binding/module.hpp"
#include "model/device/device.hpp"
#include "velmir/core/buffer_handle_hash.hpp"

namespace velmir::py {
namespace {

using core::BufferHandle;

Ref buffer_handle_to_py(Ref device, const BufferHandle& entry) {
  return buffer_handle_class.create(HandlePayload{std::move(device), entry});
}

// The callback runs once per entry, in table order, and returns a reference that the new handle
// takes over. If a step throws, the partly filled tuple is released together with the handles
// already placed in it.
template <class DeviceFor>
Ref handle_tuple(std::span<const BufferHandle> entries, DeviceFor&& device_for) {
  Ref tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(entries.size())));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Ref handle = buffer_handle_to_py(device_for(entries[i]), entries[i]);
    checked(PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), handle.release()));
  }
  return tuple;
}

const BufferHandle& entry_of(PyObject* self) { return buffer_handle_class.value(self).entry; }

// The Device object plays no part in equality, and hash_of reads the same entry, so handles that
// compare equal also hash alike.
Ref richcompare(PyObject* self, PyObject* other, int op) {
  switch (op) {
    case Py_EQ:
      return bool_to_py(buffer_handle_class.is_instance(other) && entry_of(self) == entry_of(other));
    case Py_NE: {
      // Inequality is the negated answer of the equality case above, fetched through the
      // interpreter. A negative result means that the comparison itself raised, so the pending
      // Python error is passed on instead of being read as a truth value.
      const int equal = PyObject_RichCompareBool(self, other, Py_EQ);
      if (equal < 0) throw PythonError{};
      return bool_to_py(equal == 0);
    }
    default:
      return Ref::borrow(Py_NotImplemented);
  }
}

Py_hash_t hash_of(PyObject* self) {
  return hash_result(static_cast<std::int64_t>(core::buffer_handle_hash(entry_of(self))));
}

Ref repr_of(PyObject* self) {
  const HandlePayload& handle = buffer_handle_class.value(self);
  return str_to_py(fmt::format("BufferHandle(byte_size={}, alignment={}, sync_mode='{}', device={})",
                               handle.entry.byte_size(), handle.entry.alignment(),
                               core::sync_mode_text(handle.entry.sync_mode()),
                               device_repr(device_class.value(handle.device.get()))));
}

// The getter is a template argument of function pointer type, so the lambdas in the table below
// must stay without captures to convert to it.
template <Ref (*get)(const HandlePayload&)>
constexpr PyGetSetDef handle_property(const char* name, const char* doc) {
  return property<HandlePayload, buffer_handle_class, get>(name, doc);
}

PyGetSetDef buffer_handle_properties[] = {
    handle_property<[](const HandlePayload& h) { return uint_to_py(h.entry.byte_size()); }>(
        "byte_size", "The buffer's length in bytes."),
    handle_property<[](const HandlePayload& h) { return uint_to_py(h.entry.alignment()); }>(
        "alignment", "The alignment in bytes that the buffer's address honours."),
    handle_property<[](const HandlePayload& h) { return str_to_py(core::sync_mode_text(h.entry.sync_mode())); }>(
        "sync_mode", "When a consumer may read the buffer: \"producer_synced\", \"event\" or \"consumer_stream\"."),
    handle_property<[](const HandlePayload& h) { return h.device; }>(
        "device", "The Device the buffer lives on."),
    handle_property<[](const HandlePayload& h) { return bool_to_py(h.entry.byte_size() == 0); }>(
        "is_empty", "True exactly when byte_size is 0."),
    {},
};

// There is no constructor slot, matching the flags in the spec below; handles come into being
// through the tuple builder.
PyType_Slot buffer_handle_slots[] = {
    {Py_tp_doc, const_cast<char*>("One row of a tensor's buffer table: what a buffer declares about itself (its\n"
                                  "size, alignment, device and synchronisation). Obtained from a tensor or a\n"
                                  "descriptor; not constructible from Python.")},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&repr_of>)},
    {Py_tp_hash, reinterpret_cast<void*>(entry<&hash_of>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(entry<&richcompare>)},
    {Py_tp_getset, buffer_handle_properties},
    {},
};

PyType_Spec buffer_handle_spec{"velmir.BufferHandle", 0, 0, kFinalImmutableNoConstructor, buffer_handle_slots};

}  // namespace

ValueClass<HandlePayload> buffer_handle_class(buffer_handle_spec);

// An entry that matches the tensor's kind and memory class gets the tensor's own Device object,
// which keeps the third placement value that the entry does not supply. An entry that differs in
// either gets a new Device with 0 in that place.
Ref tensor_buffer_handles(const core::TensorDescriptor& descriptor, PyObject* device) {
  const Placement& tensor_placement = device_class.value(device);
  return handle_tuple(descriptor.buffers(), [&](const BufferHandle& entry) {
    if (entry.device() == tensor_placement.kind && entry.memory_class() == tensor_placement.memory_class) {
      return Ref::borrow(device);
    }
    return device_to_py({entry.device(), entry.memory_class(), 0});
  });
}

Ref descriptor_buffer_handles(const core::TensorDescriptor& descriptor) {
  const auto entries = descriptor.buffers();
  // The emptiness test guards the read of the first entry. For an empty table the CPU placement
  // merely gives device_to_py something valid to build, and no handle ever refers to it.
  const Placement placement = entries.empty()
                                  ? Placement{core::DeviceTag::cpu(), core::MemoryClass::standard(), 0}
                                  : Placement{entries[0].device(), entries[0].memory_class(), 0};
  const Ref device = device_to_py(placement);
  // The one Device made from the first entry is shared by the handles in the tuple, each holding
  // its own reference.
  return handle_tuple(entries, [&](const BufferHandle&) { return device; });
}

// Each temporary int stays alive until its add_public call has returned, since the Ref is
// destroyed at the end of the full expression.
void register_buffer_handles(PyObject* module) {
  add_public(module, "BufferHandle", buffer_handle_class.type_object());
  add_public(module, "MIN_BUFFER_ALIGNMENT", uint_to_py(core::kMinBufferAlignment).get());
  add_public(module, "PAGE_ALIGNMENT", uint_to_py(core::kPageAlignment).get());
}

}  // namespace velmir::py
