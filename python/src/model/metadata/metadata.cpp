/*
 * Publishes the metadata classes on the Python module, using class objects that static
 * initialization has already built.
 */
#include "model/metadata/metadata.hpp"

#include "binding/module.hpp"

namespace velmir::py {

void register_metadata(PyObject* module) {
  add_public(module, "Statistics", statistics_class.type_object());
  add_public(module, "Shard", shard_class.type_object());
  add_public(module, "ExtensionType", extension_type_class.type_object());
}

}  // namespace velmir::py
