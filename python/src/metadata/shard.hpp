#pragma once
// The Python class Shard: a tensor's place inside a larger logical tensor.

#include "binding/type.hpp"
#include "velmir/core/shard_descriptor.hpp"

namespace velmir::py {

// Owned by the object; freed by its dealloc.
struct ShardPayload {
  const core::ShardDescriptor* shard;
};

extern ValueClass<ShardPayload> shard_class;

// A new Shard object holding a copy of `shard`.
Ref shard_to_py(const core::ShardDescriptor& shard);

// The core value of an argument that must be a Shard (TypeError otherwise).
inline core::ShardDescriptor py_to_shard(PyObject* object) { return *shard_class.py_to_value(object, "Shard").shard; }

}  // namespace velmir::py
