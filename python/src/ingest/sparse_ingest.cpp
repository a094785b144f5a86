/*
 * Holds the steps sparse_coo and from_scipy share: reading an array's attributes, checking its
 * memory order and element type, describing a store to the core, and wrapping descriptor and
 * stores as a Tensor. Shape and type come from __array_interface__ and the memory order from
 * flags, so an argument needs both.
 */
#include "ingest/sparse_ingest.hpp"

#include <fmt/format.h>

#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "ingest/array_ingest.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "model/tensor/tensor_class.hpp"

namespace velmir::py {

Ref array_attribute(PyObject* object, const char* name) { return checked(PyObject_GetAttrString(object, name)); }
// Uses the general item protocol, not a dict lookup, because NumPy's flags object is indexed by
// name without being a dict.
Ref array_item(PyObject* mapping, const char* key) {
  Ref name = str_to_py(key);
  return checked(PyObject_GetItem(mapping, name.get()));
}

void require_c_contiguous(PyObject* array, std::string_view name) {
  Ref flags = array_attribute(array, "flags");
  if (!py_to_bool_strict(array_item(flags.get(), "C_CONTIGUOUS").get()))
    raise(ExceptionClass::UnsupportedError,
          fmt::format("{} must be C-contiguous; call numpy.ascontiguousarray({}) first", name, name));
}

// The interface's shape; a negative entry counts as 0.
std::vector<std::uint64_t> array_shape(PyObject* array) {
  Ref interface = array_attribute(array, "__array_interface__");
  Ref shape = py_to_sequence(array_item(interface.get(), "shape").get());
  std::vector<std::uint64_t> dims;
  // A shape of (-1, 3) comes out as {0, 3}; the clamp keeps the cast from wrapping.
  for (const std::int64_t dim : sequence_items(shape.get(), py_to_int<std::int64_t>))
    dims.push_back(dim < 0 ? 0 : static_cast<std::uint64_t>(dim));
  return dims;
}

core::ElementType array_element_type(PyObject* array) {
  Ref interface = array_attribute(array, "__array_interface__");
  Ref typestr = array_item(interface.get(), "typestr");
  // `text` is a view into typestr, so typestr has to stay alive until the last use below, the
  // error message included.
  const std::string_view text = py_to_str(typestr.get());
  // NumPy's boolean is taken in as the format's bool by a packing copy.
  if (text.size() == 3 && text.substr(1) == "b1") return core::ElementType::named(core::ElementType::Kind::Bool);
  const auto type = numpy_typestr_to_element_type(text);
  if (!type) raise(ExceptionClass::UnsupportedError, fmt::format("NumPy dtype '{}' has no Velmir equivalent", text));
  return *type;
}

core::BufferHandle buffer_entry(const StorePtr& store, std::string_view label) {
  // Alignment is worked out from the store's actual address, so a borrowed array is described as
  // it lies in memory.
  auto entry = core::BufferHandle::create(store->length(), BufferStore::alignment(store->address(), store->length()),
                                          core::DeviceTag::cpu(), core::SyncMode::ProducerSynced);
  if (!entry) raise(ExceptionClass::BufferError, fmt::format("{}: {}", label, entry.error().display()));
  return *entry;
}

Ref make_sparse_tensor(core::TensorDescriptor descriptor, StorePtr values, std::vector<StorePtr> aux) {
  // The element type has to be read before the descriptor is moved into the record.
  Ref dtype = dtype_to_py(descriptor.element_type());
  Ref device = device_to_py({core::DeviceTag::cpu(), core::MemoryClass::standard(), 0});
  return create_tensor_object(
      TensorRecord{std::move(descriptor), std::move(aux), std::move(dtype), std::move(device), std::move(values)});
}

}  // namespace velmir::py
