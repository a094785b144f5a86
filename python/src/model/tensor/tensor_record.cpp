#include "model/tensor/tensor_record.hpp"

#include "model/dtype/dtype.hpp"

namespace velmir::py {
namespace {

PyObject* cycle_owner(const StorePtr& store) {
  return store && store.use_count() == 1 ? store->owner() : nullptr;
}

// What a cleared store becomes; made at load time so that clear never allocates.
const StorePtr cleared_store = BufferStore::empty().value();

}  // namespace

// Making an object can run a collection and with it other threads; one that
// filled the slot meanwhile wins, so every caller sees the same object.
Ref TensorRecord::dtype_object() const {
  if (!dtype) {
    Ref made = dtype_to_py(descriptor.element_type());
    if (!dtype) dtype = std::move(made);
  }
  return dtype;
}

Ref TensorRecord::device_object() const {
  if (!device) {
    Ref made = device_to_py(placement());
    if (!device) device = std::move(made);
  }
  return device;
}

Placement TensorRecord::placement() const {
  if (device) return device_class.value(device.get());
  const core::BufferHandle& first = descriptor.buffers().front();
  return {first.device(), first.memory_class(), 0};
}

int TensorRecord::traverse(visitproc visit, void* arg) const {
  Py_VISIT(dtype.get());
  Py_VISIT(device.get());
  Py_VISIT(cycle_owner(data));
  for (const StorePtr& store : aux) Py_VISIT(cycle_owner(store));
  return 0;
}

void TensorRecord::clear() {
  if (cycle_owner(data) != nullptr) data = cleared_store;
  for (StorePtr& store : aux) {
    if (cycle_owner(store) != nullptr) store = cleared_store;
  }
}

}  // namespace velmir::py
