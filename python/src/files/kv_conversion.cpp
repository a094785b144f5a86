#include "files/kv_conversion.hpp"

#include <utility>

#include <fmt/format.h>

#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/file/kv_section.hpp"

namespace velmir::py {
namespace {

using io::KvValue;

KvValue py_to_kv_scalar(PyObject* value) {
  if (PyBool_Check(value)) return KvValue(value == Py_True);
  if (PyLong_Check(value)) {
    const long long number = PyLong_AsLongLong(value);
    if (number == -1 && PyErr_Occurred()) throw PythonError{};
    return KvValue(static_cast<std::int64_t>(number));
  }
  if (PyFloat_Check(value)) return KvValue(PyFloat_AsDouble(value));
  if (PyUnicode_Check(value)) return KvValue(std::string(py_to_str(value)));
  if (PyBytes_Check(value)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    checked(PyBytes_AsStringAndSize(value, &data, &size));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    return KvValue(KvValue::Bytes(bytes, bytes + size));
  }
  raise(ExceptionClass::FileError,
        fmt::format("unsupported KV value type: {} (expected bool, int, float, str, bytes, or list)",
                    qualified_type_name(value)));
}

// Every element is converted first, so the first one that is no scalar raises its
// own exception; only then does io judge the array. A list element is refused
// at once, whatever follows it, so no input recurses: it stands as an empty
// array, which io refuses before it compares kinds.
KvValue py_list_to_kv_array(PyObject* list) {
  const Py_ssize_t count = PyList_Size(list);
  if (count < 0) throw PythonError{};
  if (count == 0) raise(ExceptionClass::FileError, io::kKvArrayEmpty);
  std::vector<KvValue> elements;
  elements.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* element = PyList_GetItem(list, i);
    if (PyList_Check(element)) {
      elements.emplace_back(KvValue::Array{});
      break;
    }
    elements.push_back(py_to_kv_scalar(element));
  }
  auto array = io::make_kv_array(elements);
  // The writer refuses these arrays with the same texts; they are found here,
  // before the file is opened.
  if (!array) raise(ExceptionClass::FileError, array.error().display());
  return *std::move(array);
}

}  // namespace

KvValue py_to_kv_value(PyObject* value) {
  if (PyList_Check(value)) return py_list_to_kv_array(value);
  return py_to_kv_scalar(value);
}

std::vector<io::KvEntry> py_dict_to_kv(PyObject* dict) {
  std::vector<io::KvEntry> entries;
  entries.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // Nothing below runs Python code, so the dict cannot change during the walk.
  while (PyDict_Next(dict, &position, &key, &value)) {
    if (!PyUnicode_Check(key)) raise_not_instance(key, "str");
    try {
      std::string name(py_to_str(key));
      entries.emplace_back(std::move(name), py_to_kv_value(value));
    } catch (const PythonError&) {
      add_key_note_to_pending("kv", key);
      throw;
    }
  }
  return entries;
}

Ref kv_value_to_py(const KvValue& value) {
  struct ToPy {
    Ref operator()(const std::string& text) const { return str_to_py(text); }
    Ref operator()(std::int64_t number) const { return int_to_py(number); }
    Ref operator()(std::uint64_t number) const { return uint_to_py(number); }
    Ref operator()(double number) const { return real_to_py(number); }
    Ref operator()(bool flag) const { return bool_to_py(flag); }
    Ref operator()(const KvValue::Bytes& bytes) const {
      return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<Py_ssize_t>(bytes.size())));
    }
    Ref operator()(const KvValue::Array& array) const {
      return std::visit(
          [this](const auto& elements) {
            Ref list = checked(PyList_New(static_cast<Py_ssize_t>(elements.size())));
            Py_ssize_t i = 0;
            for (const auto& element : elements) {
              using Element = std::remove_cvref_t<decltype(element)>;
              checked(PyList_SetItem(list.get(), i++, (*this)(static_cast<const Element&>(element)).release()));
            }
            return list;
          },
          array);
    }
  };
  return std::visit(ToPy{}, value.value());
}

}  // namespace velmir::py
