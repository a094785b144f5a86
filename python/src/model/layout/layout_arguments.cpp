#include "model/layout/layout_arguments.hpp"

namespace velmir::py {

std::vector<std::uint8_t> py_to_byte_vector(PyObject* object) {
  if (PyBytes_Check(object)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    checked(PyBytes_AsStringAndSize(object, &data, &size));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
  }
  if (PyByteArray_Check(object)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(object));
    return {bytes, bytes + PyByteArray_Size(object)};
  }
  return py_to_ints<std::uint8_t>(object);
}

}  // namespace velmir::py
