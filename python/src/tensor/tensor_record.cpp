#include "tensor/tensor_record.hpp"

namespace velmir::py {
namespace {

PyObject* cycle_owner(const StorePtr& store) {
  return store && store.use_count() == 1 ? store->owner() : nullptr;
}

// What a cleared store becomes; made at load time so that clear never allocates.
const StorePtr cleared_store = BufferStore::empty().value();

}  // namespace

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
