#pragma once
// The Python class Statistics: one core statistics section, fields valid by mask.

#include "binding/type.hpp"
#include "velmir/core/statistics.hpp"

namespace velmir::py {

extern ValueClass<core::Statistics> statistics_class;

// A new Statistics object holding a copy of `statistics`.
inline Ref statistics_to_py(const core::Statistics& statistics) { return statistics_class.create(statistics); }

// The core value of an argument that must be a Statistics (TypeError otherwise).
inline core::Statistics py_to_statistics(PyObject* object) {
  return statistics_class.py_to_value(object, "Statistics");
}

}  // namespace velmir::py
