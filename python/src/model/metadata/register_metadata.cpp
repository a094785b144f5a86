/*
 * Adds the metadata classes to the Python module under their public names. Their class objects are
 * globals from other sources, constructed before this runs.
 */
#include "model/metadata/register_metadata.hpp"

#include "binding/module.hpp"
#include "model/metadata/extension_type.hpp"
#include "model/metadata/shard.hpp"
#include "model/metadata/statistics.hpp"

namespace velmir::py {

void register_metadata(PyObject* module) {
  add_public(module, "Statistics", statistics_class.type_object());
  add_public(module, "Shard", shard_class.type_object());
  add_public(module, "ExtensionType", extension_type_class.type_object());
}

}  // namespace velmir::py
