/*
 * Makes a tensor that reads one buffer of another tensor in place. component_view checks the
 * source first, then builds a one-buffer descriptor and compares it with the bytes really present,
 * and borrows the memory last. A refusal by any of those checks therefore comes before a new
 * reference to the source is taken.
 */
#include "model/tensor/component_view.hpp"

#include <fmt/format.h>

#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/extent_rule.hpp"

namespace velmir::py {

void require_producer_synced(std::span<const core::BufferHandle> buffers, std::string_view operation) {
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const core::SyncMode mode = buffers[i].sync_mode();
    if (mode == core::SyncMode::ProducerSynced) continue;
    raise(ExceptionClass::UnsupportedError,
          fmt::format("{} cannot hand out the bytes of buffer {}: it declares sync_mode '{}', so a consumer must "
                      "wait on the producer's device event first, and this binding cannot. Relay the tensor "
                      "instead \u2014 __velmir__ and StreamWriter.write pass it on unchanged.",
                      operation, i, core::sync_mode_text(mode)));
  }
}

Ref component_view(PyObject* tensor, std::size_t index, std::vector<std::uint64_t> shape,
                   core::ElementType element_type) {
  const TensorRecord& source = tensor_record(tensor);
  // The whole table is checked, not just entry `index`, so one unsynced buffer blocks views of all
  // the others too. It also runs before the index check, so its error wins when both apply.
  require_producer_synced(source.descriptor.buffers(), "a component view");
  // Must come before source.store(index), which needs an index within the table.
  if (index >= source.buffer_count()) {
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("tensor has no buffer at index {}; it has {}", index, source.buffer_count()));
  }
  const StorePtr& store = source.store(index);
  const std::uint32_t alignment = BufferStore::alignment(store->address(), store->length());
  // BufferStore::alignment gives 1 for an empty buffer whatever its address, so the length test
  // keeps empty buffers from being refused for that placeholder.
  if (store->length() != 0 && alignment < core::kMinBufferAlignment) {
    raise_buffer_parameters_error(core::Error::alignment_below_minimum(alignment, core::kMinBufferAlignment));
  }

  const Placement placement = source.placement();
  // Length and alignment are measured from the store rather than taken from the source's table.
  // ProducerSynced holds because the guard above has refused every other mode.
  const core::BufferHandle entry = core::BufferHandle::from_wire(
      store->length(), alignment, placement.kind, core::SyncMode::ProducerSynced, placement.memory_class);
  // An element of a private type is only readable with its section, which the view
  // carries along.
  auto extension_type =
      element_type.is_extension() ? source.descriptor.extension_type() : std::optional<core::ExtensionTypeDescriptor>{};
  core::TensorDescriptor descriptor = core_value_or_raise(
      core::TensorDescriptor::create({.element_type = element_type,
                                      .shape = std::move(shape),
                                      .layout = core::RowMajorLayout{},
                                      .buffers = {entry},
                                      .extension_type = std::move(extension_type)}),
      "invalid tensor descriptor");
  // A store read from a file, stream or capsule may hold less than its tensor declares.
  if (const auto range = core::addressed_range(descriptor, store->length()); !range) {
    // For example, a shape of {4} with 4-byte elements needs 16 bytes, so a 12-byte store is
    // refused here.
    raise(ExceptionClass::BufferError, range.error().display());
  }

  // The owner is the tensor object itself, through a new strong reference, so the address stays
  // valid as long as the view's store lives. A view of a view keeps the middle tensor alive as
  // well, forming a chain.
  TensorRecord view{
      .descriptor = std::move(descriptor),
      .aux = {},
      .dtype = dtype_to_py(element_type),
      .device = device_to_py({placement.kind, placement.memory_class, 0}),
      // A view of read-only or foreign memory hands it on as it came.
      .data = store_or_raise(BufferStore::borrow(OwnerReference::steal(Py_NewRef(tensor)), store->address(),
                                                 store->length(),
                                                 {.read_only = store->read_only(),
                                                  .host_memory = store->in_host_memory(),
                                                  .device = store->device()})),
  };
  return create_tensor_object(std::move(view));
}

void no_such_attribute(std::string_view attribute, std::string_view layout_name) {
  // The exception type matters: hasattr() and getattr() with a default treat only AttributeError
  // as a missing attribute.
  raise(PyExc_AttributeError,
        fmt::format("'Tensor' object has no attribute '{}'; this is a {} tensor", attribute, layout_name));
}

}  // namespace velmir::py
