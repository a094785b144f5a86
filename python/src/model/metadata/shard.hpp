#pragma once
// The Python class Shard: a tensor's place inside a larger logical tensor.

#include <utility>

#include "binding/type.hpp"
#include "velmir/core/shard_descriptor.hpp"

namespace velmir::py {

extern ValueClass<core::ShardDescriptor> shard_class;

// A new Shard object holding `shard`.
inline Ref shard_to_py(core::ShardDescriptor shard) { return shard_class.create(std::move(shard)); }

// The core value of an argument that must be a Shard (TypeError otherwise).
inline core::ShardDescriptor py_to_shard(PyObject* object) { return shard_class.py_to_value(object, "Shard"); }

}  // namespace velmir::py
