#pragma once
// The consuming side of the native tensor capsule: velmir.from_velmir, and what a
// consumed capsule leaves behind: its buffer list and context, which hold
// whatever keeps the buffers' memory valid (the producer's owner reference and the
// buffers' release callbacks), and the object that produced the capsule. One such
// object is shared by every borrowed store of the tensor made from the capsule, so
// the list and then the context are destroyed only when the last store goes.

#include "abi/tensor_capsule.hpp"
#include "binding/fetched_exception.hpp"
#include "binding/type.hpp"

namespace velmir::py {

class ConsumedCapsule {
 public:
  ConsumedCapsule(VelmirBufferList* list, VelmirTensorContext* context, Ref producer)
      : producer_(std::move(producer)), context_(context), list_(list) {}
  ConsumedCapsule(ConsumedCapsule&&) noexcept = default;
  ConsumedCapsule& operator=(ConsumedCapsule&&) = delete;
  // Runs the producer's release callbacks, which may be Python code, while a tensor
  // is often dropped with an exception on its way up: that exception waits aside.
  ~ConsumedCapsule() {
    if (!list_ && !context_) return;
    FetchedException parked = FetchedException::take();
    list_.reset();
    context_.reset();
    parked.restore();
  }

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(producer_.get());
    return 0;
  }
  // Nothing is dropped to break a cycle: the producer may be what keeps the buffers'
  // memory alive, so it goes only with the stores that view that memory (the
  // tensor's own clear releases them).
  void clear() {}

 private:
  Ref producer_;
  TensorContextPtr context_;
  BufferListPtr list_;
};

extern ValueClass<ConsumedCapsule> consumed_capsule_class;

// Registration: the function from_velmir.
void register_from_velmir(PyObject* module);

}  // namespace velmir::py
