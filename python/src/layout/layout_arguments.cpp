/*
 * Converts bools and byte strings given to the layout constructors, handling the special cases
 * here and handing everything else to the general converters, which also do the refusing. NumPy
 * bools are recognised by the text of their type's module and name.
 */
#include "layout/layout_arguments.hpp"

namespace velmir::py {
namespace {

bool is_numpy_bool(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  Ref module = checked(PyObject_GetAttrString(type, "__module__"));
  if (!PyUnicode_Check(module.get()) || py_to_str(module.get()) != "numpy") return false;
  const std::string name = type_name(object);
  return name == "bool" || name == "bool_";
}

}  // namespace

bool py_to_bool(PyObject* object) {
  // Only a NumPy bool goes on to the truth test, so an int such as 1 is left to the strict
  // converter.
  if (object == Py_True || object == Py_False || !is_numpy_bool(object)) return py_to_bool_strict(object);
  const int truth = PyObject_IsTrue(object);
  checked(truth);
  return truth == 1;
}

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
  // Other sequences are checked item by item, so 256 is refused rather than wrapped.
  return py_to_ints<std::uint8_t>(object);
}

}  // namespace velmir::py
