/*
 * Converts between Python objects and C++ values, turning interpreter failures into C++
 * exceptions. Integers share one path: `__index__` gives an exact int, which is read as a long
 * long with an overflow sign, and the callers then apply their own bounds. Several C API calls
 * return a value that can be either a result or a failure mark, so the pending exception decides
 * which it is.
 */
#include "binding/convert.hpp"

namespace velmir::py {
namespace {

[[noreturn]] void raise_out_of_range() { raise(PyExc_OverflowError, "out of range integral type conversion attempted"); }

struct Index {
  Ref value;
  // Holds the integer only when `overflow` is 0; otherwise it is -1.
  long long small;
  int overflow;  // -1 below, 1 above the range of long long
};

Index to_index(PyObject* object) {
  Index index{checked(PyNumber_Index(object)), 0, 0};
  index.small = PyLong_AsLongLongAndOverflow(index.value.get(), &index.overflow);
  // -1 may be the integer itself or the overflow result, so only a pending exception means
  // failure.
  if (index.small == -1 && PyErr_Occurred() != nullptr) throw PythonError{};
  return index;
}

bool is_numpy_bool(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  Ref module = checked(PyObject_GetAttrString(type, "__module__"));
  // The module is tested as well as the name, since Python's own bool type is also called "bool".
  if (!PyUnicode_Check(module.get()) || py_to_str(module.get()) != "numpy") return false;
  const std::string name = type_name(object);
  return name == "bool" || name == "bool_";
}

}  // namespace

std::int64_t py_to_i64_within(PyObject* object, std::int64_t min, std::int64_t max) {
  const Index index = to_index(object);
  if (index.overflow != 0 || index.small < min || index.small > max) raise_out_of_range();
  return index.small;
}

std::uint64_t py_to_u64_within(PyObject* object, std::uint64_t max) {
  const Index index = to_index(object);
  if (index.overflow < 0 || (index.overflow == 0 && index.small < 0)) raise_out_of_range();
  std::uint64_t value = static_cast<std::uint64_t>(index.small);
  // 2^63 is above long long, so it is read again as unsigned and gives 9223372036854775808; 2^64
  // fails that second read.
  if (index.overflow > 0) {
    value = PyLong_AsUnsignedLongLong(index.value.get());
    if (value == static_cast<std::uint64_t>(-1) && PyErr_Occurred() != nullptr) {
      // The interpreter's own error is dropped so that every range failure carries the same
      // message.
      PyErr_Clear();
      raise_out_of_range();
    }
  }
  // Catches what fits 64 bits but not a narrower target, such as 300 with a maximum of 255.
  if (value > max) raise_out_of_range();
  return value;
}

std::string_view py_to_str(PyObject* object) {
  if (!PyUnicode_Check(object)) raise_not_instance(object, "str");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) throw PythonError{};
  return {text, static_cast<std::size_t>(size)};
}

bool py_to_bool_strict(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  raise_not_instance(object, "bool");
}

bool py_to_bool(PyObject* object) {
  // Everything but a NumPy bool goes to the strict conversion, which also supplies the TypeError.
  if (object == Py_True || object == Py_False || !is_numpy_bool(object)) return py_to_bool_strict(object);
  const int truth = PyObject_IsTrue(object);
  checked(truth);
  return truth == 1;
}

double py_to_real(PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred() != nullptr) throw PythonError{};
  return value;
}

Ref py_to_sequence(PyObject* object) {
  // A str passes PySequence_Check, so without its own test "abc" would become three items.
  if (PyUnicode_Check(object) || !PySequence_Check(object)) {
    raise(PyExc_TypeError, "'" + type_name(object) + "' object is not a sequence");
  }
  return checked(PySequence_Tuple(object));
}

Ref int_to_py(std::int64_t value) { return checked(PyLong_FromLongLong(value)); }
Ref uint_to_py(std::uint64_t value) { return checked(PyLong_FromUnsignedLongLong(value)); }
Ref bool_to_py(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
Ref real_to_py(double value) { return checked(PyFloat_FromDouble(value)); }
Ref str_to_py(std::string_view text) {
  // The length is passed because a string_view need not end in a zero byte.
  return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

}  // namespace velmir::py
