#pragma once
// The Python class ExtensionType: how to read a private element type (0xF0-0xFE).

#include "binding/type.hpp"
#include "velmir/core/extension_type_descriptor.hpp"

namespace velmir::py {

extern ValueClass<core::ExtensionTypeDescriptor> extension_type_class;

// A new ExtensionType object holding a copy of `type`.
inline Ref extension_type_to_py(const core::ExtensionTypeDescriptor& type) { return extension_type_class.create(type); }

// The core value of an argument that must be an ExtensionType (TypeError otherwise).
inline core::ExtensionTypeDescriptor py_to_extension_type(PyObject* object) {
  return extension_type_class.py_to_value(object, "ExtensionType");
}

}  // namespace velmir::py
