#pragma once

#include "binding/python.hpp"

namespace velmir::py {

// Registration: Statistics, Shard, ExtensionType, in this order.
void register_metadata(PyObject* module);

}  // namespace velmir::py
