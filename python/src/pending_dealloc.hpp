#pragma once
// A dealloc for payloads that own something, until the binding layer's value
// classes run payload destructors themselves.

#include "binding/type.hpp"

namespace velmir::py {

template <class T, ValueClass<T>& cls, void (*release)(const T&)>
void dealloc_releasing(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  release(cls.value(self));
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

}  // namespace velmir::py
