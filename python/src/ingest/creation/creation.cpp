/*
 * Adds the construction functions to the module by walking a table of pointers to their method
 * records, so a new function needs an entry here.
 */
#include "ingest/creation/creation.hpp"

#include "binding/module.hpp"

namespace velmir::py {

void register_creation(PyObject* module) {
  PyMethodDef* const functions[] = {
      &zeros_def,      &ones_def,      &full_def,       &empty_def,  &zeros_like_def, &ones_like_def,
      &full_like_def,  &empty_like_def, &arange_def,    &linspace_def, &eye_def,        &asarray_def,
      &from_dlpack_def,
  };
  for (PyMethodDef* def : functions) add_function(module, *def);
}

}  // namespace velmir::py
