#pragma once
// The Python classes of a descriptor's optional sections, each holding one core
// value: Statistics (fields valid by mask), Shard (a tensor's place inside a larger
// logical tensor) and ExtensionType (how to read a private element type, 0xF0-0xFE).

#include <utility>

#include "binding/type.hpp"
#include "velmir/core/extension_type_descriptor.hpp"
#include "velmir/core/shard_descriptor.hpp"
#include "velmir/core/statistics.hpp"

namespace velmir::py {

extern ValueClass<core::Statistics> statistics_class;
extern ValueClass<core::ShardDescriptor> shard_class;
extern ValueClass<core::ExtensionTypeDescriptor> extension_type_class;

// A new object holding a copy of the value.
inline Ref statistics_to_py(const core::Statistics& statistics) { return statistics_class.create(statistics); }
inline Ref shard_to_py(core::ShardDescriptor shard) { return shard_class.create(std::move(shard)); }
inline Ref extension_type_to_py(const core::ExtensionTypeDescriptor& type) { return extension_type_class.create(type); }

// The core value of an argument that must be of the class (TypeError otherwise).
inline core::Statistics py_to_statistics(PyObject* object) {
  return statistics_class.py_to_value(object, "Statistics");
}
inline core::ShardDescriptor py_to_shard(PyObject* object) { return shard_class.py_to_value(object, "Shard"); }
inline core::ExtensionTypeDescriptor py_to_extension_type(PyObject* object) {
  return extension_type_class.py_to_value(object, "ExtensionType");
}

// Registration: Statistics, Shard, ExtensionType, in this order.
void register_metadata(PyObject* module);

}  // namespace velmir::py
