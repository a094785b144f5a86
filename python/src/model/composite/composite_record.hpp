#pragma once
// What every Composite object holds: the head, the member objects in member order
// with the descriptor the composite keeps for each, and the Dtype it presents.
// Never changed after creation.

#include <cstddef>
#include <vector>

#include "binding/ref.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::py {

// One member: the very Tensor or Composite object that was given.
struct Member {
  Ref object;
  bool composite;
};

struct CompositeRecord {
  core::TensorDescriptor head;
  std::vector<Member> members;
  // One per member: a tensor's descriptor or a nested composite's head, as the
  // composite holds it (an overlay's roles filled in).
  std::vector<core::TensorDescriptor> member_descriptors;
  Ref dtype;
  // Levels of heads in the tree: 1 when no member is a composite. Bounded by the
  // writers' nesting limit, so every walk over a tree may recurse.
  std::size_t depth;

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(dtype.get());
    for (const Member& member : members) Py_VISIT(member.object.get());
    return 0;
  }
  // Nothing to break here: members are tensors and composites, so a cycle through
  // a composite always runs through a tensor's borrowed owner, which the tensor's
  // own clear releases.
  void clear() {}
};

}  // namespace velmir::py
