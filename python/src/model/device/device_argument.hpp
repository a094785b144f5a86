#pragma once
// The device argument that tensor constructors share.

#include "binding/python.hpp"
#include "velmir/core/device_tag.hpp"
#include "velmir/core/memory_class.hpp"

namespace velmir::py {

// Where new buffers go: a Device's kind and memory class. Its device id is not
// part of it.
struct DeviceSelection {
  core::DeviceTag kind;
  core::MemoryClass memory_class;

  friend bool operator==(const DeviceSelection&, const DeviceSelection&) = default;
};

// nullptr (absent) or None gives cpu with standard memory; a Device gives its kind
// and memory class; anything else raises InvalidDescriptorError.
DeviceSelection resolve_device(PyObject* object);

}  // namespace velmir::py
