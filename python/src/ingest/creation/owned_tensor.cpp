/*
 * Sizes, allocates and wraps the data of a new tensor. A caller first gets a DataSize, where
 * shapes that are too large are refused, then allocates that many bytes, fills them, and hands the
 * buffer to make_owned_tensor. That last step builds the descriptor and the Python objects before
 * it turns the buffer into a store.
 */
#include "ingest/creation/owned_tensor.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <new>
#include <optional>

#include "binding/error.hpp"
#include "binding/error_mapping.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/packed_size.hpp"
#include "velmir/core/shape.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::py {
namespace {

// A failed allocation leaves as std::bad_alloc, the C++ form of the MemoryError that callers
// promise.
OwnedBytes owned_or_raise(StoreResult<OwnedBytes> result) {
  if (!result) throw std::bad_alloc();
  return std::move(*result);
}

}  // namespace

DataSize data_size_of_count(core::ElementType type, std::uint64_t count) {
  // Packed size, so bools round up to whole bytes: 10 bools take 2 bytes, while 3 float32 elements
  // take 12.
  const std::optional<std::uint64_t> length = core::packed_byte_size(type, count);
  if (!length || *length > kMaxOwnedLength) {
    raise(PyExc_MemoryError, fmt::format("{} elements of {} take more than {} bytes, the largest buffer", count,
                                         element_type_name(type), kMaxOwnedLength));
  }
  return {count, static_cast<std::size_t>(*length)};
}

DataSize data_size(core::ElementType type, std::span<const std::uint64_t> shape) {
  // Looked for before multiplying, because the DYNAMIC marker is not an extent. One such dimension
  // is enough: [3, DYNAMIC] gives no elements and no bytes.
  for (const std::uint64_t dimension : shape) {
    if (core::is_dynamic(dimension)) return {0, 0};
  }
  const std::optional<std::uint64_t> count = core::element_count(shape);
  if (!count) raise(PyExc_MemoryError, fmt::format("the shape [{}] holds more than 2**64 - 1 elements", fmt::join(shape, ", ")));
  return data_size_of_count(type, *count);
}

OwnedBytes allocate_zeroed_data(std::size_t length) { return owned_or_raise(OwnedBytes::allocate_zeroed(length)); }

OwnedBytes allocate_data(std::size_t length) { return owned_or_raise(OwnedBytes::allocate(length)); }

Ref make_owned_tensor(OwnedBytes data, core::ElementType type, std::vector<std::uint64_t> shape,
                      const DeviceSelection& device) {
  // Read now because data is moved away below; the length is needed for the buffer entry.
  const std::uint64_t length = data.length();
  const core::BufferHandle entry = core::BufferHandle::from_wire(
      length, length == 0 ? 1 : core::kMinBufferAlignment, device.kind, core::SyncMode::ProducerSynced,
      device.memory_class);
  core::TensorDescriptor descriptor = core_value_or_raise(
      core::TensorDescriptor::create(
          {.element_type = type, .shape = std::move(shape), .layout = core::RowMajorLayout{}, .buffers = {entry}}),
      "invalid tensor descriptor");
  Ref dtype = dtype_to_py(type);
  Ref placement = device_to_py(Placement{device.kind, device.memory_class, 0});
  // The buffer is given up only after the descriptor and the objects exist, so a failure before
  // this point destroys it with the parameter.
  StorePtr store = store_or_raise(BufferStore::from_owned(std::move(data)));
  return create_tensor_object(
      TensorRecord{std::move(descriptor), {}, std::move(dtype), std::move(placement), std::move(store)});
}

}  // namespace velmir::py
