#pragma once
// Filling a module: every public name is appended to the module's `__all__` and then
// set as an attribute, so `__all__` lists the names in the order they were added.

#include <string_view>

#include "binding/error.hpp"

namespace velmir::py {

// Appends `name` to `module.__all__` (made empty first when missing; a name already
// listed is not listed twice), then sets the attribute.
void add_public(PyObject* module, std::string_view name, PyObject* value);

// A function object for `def` whose `__module__` is the module's name.
void add_function(PyObject* module, PyMethodDef& def);

// A fresh module object with the bare name `name`.
Ref new_submodule(const char* name);

// Stores `submodule` in `sys.modules` under `qualified_name` ("velmir.dtype"), then
// adds it to `package` under the last dotted component of that name.
void publish_submodule(PyObject* package, PyObject* submodule, std::string_view qualified_name);

}  // namespace velmir::py
