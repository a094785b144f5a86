#pragma once
// The Python class Device: a buffer's placement as kind, device ordinal and memory class.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "binding/type.hpp"
#include "velmir/core/device_tag.hpp"
#include "velmir/core/memory_class.hpp"

namespace velmir::py {

struct Placement {
  core::DeviceTag kind;
  core::MemoryClass memory_class;
  std::int32_t device_id;  // never negative

  friend bool operator==(const Placement&, const Placement&) = default;
};

extern ValueClass<Placement> device_class;

inline Ref device_to_py(const Placement& placement) { return device_class.create(placement); }

// "velmir.Device(kind='cpu', device_id=0, memory_class='standard')"; other reprs embed it.
std::string device_repr(const Placement& placement);

// The named kind of one of the nine kind names, exact; none for any other text.
std::optional<core::DeviceTag> device_tag_from_str(std::string_view text);

// Where new buffers go, as the device argument of the tensor constructors gives
// it: a Device's kind and memory class. Its device id is not part of it.
struct DeviceSelection {
  core::DeviceTag kind;
  core::MemoryClass memory_class;

  friend bool operator==(const DeviceSelection&, const DeviceSelection&) = default;
};

// nullptr (absent) or None gives cpu with standard memory; a Device gives its kind
// and memory class; anything else raises InvalidDescriptorError.
DeviceSelection resolve_device(PyObject* object);

// Registration: Device and the device submodule with one constant per named kind.
void register_devices(PyObject* module);

}  // namespace velmir::py
