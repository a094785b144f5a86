#pragma once
// What every Tensor object holds: the descriptor and the bytes of every buffer it
// declares, with the Dtype and Device objects the tensor reports. Producers fill
// one and hand it to create_tensor_object; nothing in it changes afterwards but
// the Dtype and Device objects, when they are left to be made at first use.
//
// Invariants each producer keeps: the descriptor's buffer table has 1 + aux.size()
// entries, entry i describing store i (store 0 is `data`); `dtype`, when given, is a
// Dtype for the descriptor's element type; `device`, when given, is a Device whose
// kind and memory class are those of the table's entries.

#include <cstddef>
#include <vector>

#include "binding/ref.hpp"
#include "model/device/device.hpp"
#include "model/store/buffer_store.hpp"
#include "model/tensor/store_list.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::py {

struct TensorRecord {
  core::TensorDescriptor descriptor;
  StoreList aux;  // buffers 1 and up, in table order
  // The objects the tensor reports. A producer whose tensors each report objects
  // of their own may leave them empty: they are made from the descriptor (device
  // id 0) when first asked for, which most tensors read from files and streams
  // never are. Read and filled only with the lock held, through the accessors.
  mutable Ref dtype;
  mutable Ref device;
  StorePtr data;  // buffer 0

  Ref dtype_object() const;
  Ref device_object() const;
  // Where the buffers live, without making the Device object.
  Placement placement() const;

  std::size_t buffer_count() const { return 1 + aux.size(); }
  // Store `index` (0 is the data buffer); index < buffer_count().
  const StorePtr& store(std::size_t index) const { return index == 0 ? data : aux[index - 1]; }

  // Cyclic GC: a borrowed owner can lead back to the tensor. Only stores this record
  // alone holds are visited; a store shared with another holder is reachable from
  // outside anyway.
  int traverse(visitproc visit, void* arg) const;
  // Breaks such a cycle: each store that traverse visits is replaced by the empty
  // store, so a cleared tensor shows no bytes (the extent rule refuses them) but is
  // still a valid object.
  void clear();
};

}  // namespace velmir::py
