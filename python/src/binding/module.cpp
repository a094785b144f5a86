/*
 * Fills modules through one path: functions and submodules both end in add_public, which updates
 * the name list before the attribute.
 */
#include "binding/module.hpp"

#include "binding/convert.hpp"

namespace velmir::py {

void add_public(PyObject* module, std::string_view name, PyObject* value) {
  Ref key = str_to_py(name);
  Ref all;
  if (PyObject_HasAttrString(module, "__all__")) {
    all = checked(PyObject_GetAttrString(module, "__all__"));
  } else {
    all = checked(PyList_New(0));
    checked(PyObject_SetAttrString(module, "__all__", all.get()));
  }
  const int listed = PySequence_Contains(all.get(), key.get());
  // A failed search gives -1 and throws here, so the append below runs only on a definite 0.
  checked(listed);
  if (listed == 0) checked(PyList_Append(all.get(), key.get()));
  checked(PyObject_SetAttr(module, key.get(), value));
}

void add_function(PyObject* module, PyMethodDef& def) {
  Ref module_name = checked(PyModule_GetNameObject(module));
  // The function object keeps a pointer to def, not a copy, so def must outlive it.
  Ref function = checked(PyCFunction_NewEx(&def, nullptr, module_name.get()));
  add_public(module, def.ml_name, function.get());
}

Ref new_submodule(const char* name) { return checked(PyModule_New(name)); }

void publish_submodule(PyObject* package, PyObject* submodule, std::string_view qualified_name) {
  Ref sys = checked(PyImport_ImportModule("sys"));
  Ref modules = checked(PyObject_GetAttrString(sys.get(), "modules"));
  checked(PyObject_SetItem(modules.get(), str_to_py(qualified_name).get(), submodule));
  // For "velmir.dtype" rfind gives 6 and the name becomes "dtype"; without a dot, npos + 1 wraps
  // to 0 and the whole name is used.
  add_public(package, qualified_name.substr(qualified_name.rfind('.') + 1), submodule);
}

}  // namespace velmir::py
