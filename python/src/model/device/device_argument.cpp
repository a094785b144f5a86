/*
 * Reduces the optional device argument of tensor constructors to a kind and memory class; the
 * ordinal is dropped, so Device("cuda", 1) selects the same as Device("cuda", 0).
 */
#include "model/device/device_argument.hpp"

#include "binding/exceptions.hpp"
#include "model/device/device.hpp"

namespace velmir::py {

DeviceSelection resolve_device(PyObject* object) {
  if (object == nullptr || object == Py_None) return {core::DeviceTag::cpu(), core::MemoryClass::standard()};
  if (!device_class.is_instance(object)) raise(ExceptionClass::InvalidDescriptorError, "device must be a velmir.Device");
  const Placement& placement = device_class.value(object);
  return {placement.kind, placement.memory_class};
}

}  // namespace velmir::py
